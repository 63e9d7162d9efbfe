// The board picture, the status of a game and the record table.
#include "HTML/GameView.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Game/EngineTestSupport.h"
#include "Game/LoadBoard.h"
#include "Game/Progress.h"
#include "Game/Texts.h"
#include "assets/Assets.h"

namespace kelvaro {
namespace {

// Each call parses the text anew and returns its own Board, so a test can change the result
// without touching the board of another test. Text that does not load is left to loadOrFail.
Board load(std::string_view text) {
  return testing::loadOrFail(text);
}

// The picture: the moves-left line and the ten rows, inside the monospace block.
std::string picture(std::int64_t movesLeft, const std::vector<std::string>& rows) {
  // The count goes through std::to_string, so -12 is printed with its minus sign and no padding.
  // The rows are taken as given: neither their number nor their width is checked here, and each
  // one, the last included, ends with a newline before the closing div.
  std::string out =
      "<div style='font-family: monospace; white-space: pre'>Zbývá " + std::to_string(movesLeft) + " tahů\n";
  for (const auto& row : rows) {
    out += row + "\n";
  }
  return out + "</div>\n";
}

// Collects the output of boardHtml in a fresh string. The tests of states, rows and records use it
// inside their expected texts, so they prove only that the right board is shown in the right
// place. The drawing itself is pinned by the BoardHtml tests, which spell the rows out through
// picture().
std::string boardPicture(const Board& board) {
  std::string out;
  boardHtml(out, board);
  return out;
}

// Each span stands for one cell of two characters, the same width as "..", so a row keeps its
// twenty visible characters when a player is drawn on it. The hollow mark means that nothing is
// carried.
const std::string p1 = "<span style='color:blue'>□□</span>";
// The filled mark appears when the carried amount is not 0. Standing on a treasure is not enough,
// as the case with player 1 on the 00 cell shows.
const std::string p1Carrying = "<span style='color:blue'>■■</span>";
const std::string p2 = "<span style='color:red'>○○</span>";
const std::string p2Carrying = "<span style='color:red'>●●</span>";
// A base is drawn only when no player stands on it, because a player's mark replaces whatever its
// cell holds.
const std::string base = "<span style='color:blue'>++</span>";
const std::string opponentBase = "<span style='color:red'>--</span>";

TEST(BoardHtml, BuiltInBoardAtTheStart) {
  // Player 1 starts on its base in the last row, so the expected picture has its mark there and no
  // ++. The treasures are printed with two digits, so 101010 is three neighbouring cells of 10.
  // The count 100 comes from the head of the map.
  const std::string expected = picture(100, {
                                                "XXXXXXXXXXXXXXXXXXXX",
                                                "....................",
                                                "XX..XXXXXXXX........",
                                                "..........XX........",
                                                "XXXXXXXX..XX........",
                                                "..........XX......99",
                                                "XX..XXXXXXXXXXXXXXXX",
                                                "..............101010",
                                                "XXXXXXXX..XX..101010",
                                                p1 + "........XX..101099",
                                            });
  EXPECT_EQ(boardPicture(load(defaultMap)), expected);
}

// A two-player board: player 1's base at row 1 column 1, player 2's at row 10 column 10.
constexpr std::string_view twoPlayers =
    "7\n"
    "++..00..07..XX......\n"
    "....................\n"
    "....................\n"
    "....................\n"
    "....................\n"
    "....................\n"
    "....................\n"
    "....................\n"
    "....................\n"
    "..................--\n";

// Every case starts from the same freshly loaded board, applies one change to it and names only
// the rows that differ from an empty one. Row 1 is nine cells after its first cell, so a player
// moved inside it has to replace exactly two characters of the text. With x = 3 the mark takes the
// place of 00, and ".." remains between the base and the player.
TEST(BoardHtml, PlayersBasesAndTreasures) {
  const std::string empty = "....................";
  const std::string row1 = "..00..07..XX......";   // row 1 after its first cell
  const std::string row10 = "..................";  // row 10 before its last cell
  const struct {
    const char* what;
    // Edits the loaded board directly instead of playing moves, which allows states such as a
    // negative count of moves or two players on one cell.
    std::function<void(Board&)> change;
    std::int64_t movesLeft;
    // The keys are row numbers counted from 1, as in Player. They must stay within 1 to 10,
    // because they index a vector of ten rows below.
    std::map<int, std::string> rows;  // the rows that are not empty
  } cases[] = {
      {"both on their bases hide them", [](Board&) {}, 7, {{1, p1 + row1}, {10, row10 + p2}}},
      {"player 1 off its base on a treasure of 0, carrying 0",
       [](Board& b) { b.player1.x = 3; },
       7,
       {{1, base + ".." + p1 + "..07..XX......"}, {10, row10 + p2}}},
      {"player 1 carrying",
       [](Board& b) {
         // The values of Player are the column, the row, the amount carried and the amount
         // delivered. Here that is column 2 of row 1 with 35 carried, so the filled mark is
         // expected there and the base becomes visible in column 1.
         b.player1 = Player{2, 1, 35, 0};
       },
       7,
       {{1, base + p1Carrying + "00..07..XX......"}, {10, row10 + p2}}},
      {"player 2 carrying, off its base",
       [](Board& b) {
         // The column comes first here too: column 10 of row 9, directly above player 2's base,
         // which is therefore drawn as -- in row 10.
         b.player2 = Player{10, 9, 1, 0};
       },
       7,
       {{1, p1 + row1}, {9, row10 + p2Carrying}, {10, row10 + opponentBase}}},
      {"a shared cell shows player 1",
       [](Board& b) {
         b.player1 = Player{2, 1, 0, 0};
         // Player 2 carries 5 on the shared cell, yet neither its mark nor the filled form may
         // appear. Both bases are uncovered, so both are expected in the picture.
         b.player2 = Player{2, 1, 5, 0};
       },
       7,
       {{1, base + p1 + "00..07..XX......"}, {10, row10 + opponentBase}}},
      {"no moves left", [](Board& b) { b.movesLeft = 0; }, 0, {{1, p1 + row1}, {10, row10 + p2}}},
      {"negative moves left", [](Board& b) { b.movesLeft = -12; }, -12, {{1, p1 + row1}, {10, row10 + p2}}},
  };
  for (const auto& c : cases) {
    // Loaded inside the loop so that the change of one case cannot leak into the next.
    Board board = load(twoPlayers);
    c.change(board);
    std::vector<std::string> rows(10, empty);
    for (const auto& [row, text] : c.rows) {
      // Turns the row number into an index: row 1 is element 0 and row 10 is element 9.
      rows[static_cast<std::size_t>(row - 1)] = text;
    }
    EXPECT_EQ(boardPicture(board), picture(c.movesLeft, rows)) << c.what;
  }
}

TEST(BoardHtml, WithoutPlayer2OnlyPlayer1IsDrawn) {
  // The map has no -- cell, so the loaded board has no second player and nothing red may be drawn.
  // Its first line also shows that a negative number of moves is accepted by the loader and
  // reaches the picture as -3.
  Board board = load(
      "-3\n"
      "XX..................\n"
      "....................\n"
      "....................\n"
      "....................\n"
      "......++............\n"
      "....................\n"
      "....................\n"
      "....................\n"
      "....................\n"
      "..................01\n");
  // Moves player 1 from its base in row 5, column 4 to row 10, column 9. Eight empty cells, which
  // are sixteen dots, come before the mark, and the treasure 01 in column 10 stays visible.
  board.player1.y = 10;
  board.player1.x = 9;
  const std::string empty = "....................";
  EXPECT_EQ(boardPicture(board),
            picture(-3, {"XX..................", empty, empty, empty, "......" + base + "............", empty,
                         empty, empty, empty, "................" + p1 + "01"}));
}

// A state holds either a board, while the game runs, or the message that ended it. The message is
// escaped, but the <br> before it is markup and must stay a tag. A finished game shows no board.
TEST(ShowState, RunningAndFinished) {
  const Board board = load(defaultMap);
  const struct {
    GameState state;
    std::string expected;
  } cases[] = {
      {board, "Hra probíhá:\n" + boardPicture(board)},
      {std::string("Konec hry: 12 7"), "Hra skončila zprávou:<br>Konec hry: 12 7"},
      {std::string("Neznamy pohyb '<'"), "Hra skončila zprávou:<br>Neznamy pohyb &#39;&lt;&#39;"},
      {std::string("Chyba: Tah trval moc dlouho (1500ms > 1s)."),
       "Hra skončila zprávou:<br>Chyba: Tah trval moc dlouho (1500ms &gt; 1s)."},
  };
  for (const auto& c : cases) {
    std::string shown;
    showState(shown, c.state);
    EXPECT_EQ(shown, c.expected);
    std::string ofGame;
    // The game has no rounds at all, so this also shows that the status is taken from the state
    // alone. The record table, in contrast, fails for such a game.
    showGame(ofGame, Game{c.state, {}, 0, nullptr});
    EXPECT_EQ(ofGame, c.expected);
  }
}

// The move cell is built from up to three parts: the escaped move, " po " with the time the move
// took, and the extra text after a <br>. The time needs both a move and a next round, and the <br>
// appears only when there is something on both sides of it.
TEST(RoundRow, CellsAndTheMoveText) {
  // The two limits give the widest possible difference. From min to max it is
  // 18446744073709551615, which does not fit into a signed 64-bit number, so a plain signed
  // subtraction would overflow.
  constexpr auto min = std::numeric_limits<std::int64_t>::min();
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  const struct {
    std::optional<char32_t> move;
    std::int64_t time;
    // The time at which the following round began. The time shown is next minus time, so 1250 -
    // 1000 gives 250ms. A clock that went back gives a negative number: 993 - 1000 is -7ms.
    std::optional<std::int64_t> next;
    // Markup that goes into the cell unchanged, unlike the move. A caller with plain text has to
    // escape it first.
    std::string extra;
    std::string cell;
  } cases[] = {
      {std::nullopt, 1000, std::nullopt, "", ""},
      {std::nullopt, 1000, std::nullopt, "Hra stále probíhá", "Hra stále probíhá"},
      {std::nullopt, 1000, 2000, "", ""},
      {U'P', 1000, std::nullopt, "", "P"},
      {U'P', 1000, std::nullopt, "Konec hry: 3", "P<br>Konec hry: 3"},
      {U'P', 1000, 1250, "", "P po 250ms"},
      {U'D', 1000, 1250, "Hra stále probíhá", "D po 250ms<br>Hra stále probíhá"},
      {U'N', 1000, 1000, "", "N po 0ms"},
      {U'L', 1000, 993, "", "L po -7ms"},
      {U'<', 0, 5, "", "&lt; po 5ms"},
      {U'\'', 0, std::nullopt, "", "&#39;"},
      {U'&', 0, std::nullopt, "", "&amp;"},
      {U'ž', 0, 1, "", "ž po 1ms"},
      {U'P', min, max, "", "P po 18446744073709551615ms"},
      {U'P', max, min, "", "P po -18446744073709551615ms"},
      {U'P', 0, std::nullopt, "<b>&</b>", "P<br><b>&</b>"},  // the extra text is inserted as it is
  };
  const Board board = load(defaultMap);
  for (const auto& c : cases) {
    const TableRow row = roundRow(3, c.time, board, c.move, c.next, c.extra);
    // ASSERT rather than EXPECT, because the lines below read row[2] and must not run on a shorter
    // row.
    ASSERT_EQ(row.size(), 3u);
    EXPECT_EQ(render(row[2].content), c.cell) << c.cell;
    EXPECT_EQ(row[2].alignment, TableAlignLeft);
  }
}

TEST(RoundRow, IsNumberBoardAndMoveInThatOrder) {
  const Board board = load(defaultMap);
  // The move took 15 - 10 = 5 ms, hence "P po 5ms" in the last cell.
  const TableRow row = roundRow(1, 10, board, U'P', 15, "");
  std::string out;
  // The flag false says that no rows were written above this one. As the row is also the last, its
  // cells get neither top nor bottom padding, only the padding between columns.
  tableRows(out, false, std::vector<TableRow>{row});
  EXPECT_EQ(out,
            "<tr style='vertical-align: middle'><td style='text-align:center; padding-right: 7.5px'>Kolo "
            "1</td><td style='text-align:center; padding-left: 7.5px; padding-right: 7.5px'>" +
                boardPicture(board) +
                "</td><td style='text-align:left; padding-left: 7.5px'>P po 5ms</td></tr>\n");
  // The largest unsigned 64-bit number must be printed in full. If the round number passed through
  // a signed type on the way, it would come out as -1.
  EXPECT_EQ(render(roundRow(18446744073709551615u, 0, board, std::nullopt, std::nullopt, "")[0].content),
            "Kolo 18446744073709551615");
}

// One row of a record as the table writes it: the board of the round and its move cell.
struct ExpectedRow {
  // Only pointed to, not copied, so the board must outlive the row. The tests point to their own
  // local boards.
  const Board* board;
  // Compared as markup, so the text here must already be escaped.
  std::string cell;
};

// Builds the expected table by hand rather than with the table functions, so an error in those
// cannot hide itself. Rounds are numbered from 1 in the order given, which makes the oldest round
// the first row.
std::string expectedRecord(const std::vector<ExpectedRow>& rows) {
  std::string out = "<table style='width: 100%'>";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    std::string pads;
    // Vertical padding goes only between rows. With three rows the first gets bottom, the second
    // top and bottom, the third top, and a single row gets neither. Top is written before bottom,
    // and both before left and right, because the text is compared exactly.
    if (i > 0) {
      pads += "; padding-top: 7.5px";
    }
    if (i + 1 < rows.size()) {
      pads += "; padding-bottom: 7.5px";
    }
    out += "<tr style='vertical-align: middle'><td style='text-align:center" + pads +
           "; padding-right: 7.5px'>Kolo " + std::to_string(i + 1) + "</td><td style='text-align:center" +
           pads + "; padding-left: 7.5px; padding-right: 7.5px'>" + boardPicture(*rows[i].board) +
           "</td><td style='text-align:left" + pads + "; padding-left: 7.5px'>" + rows[i].cell +
           "</td></tr>\n";
  }
  return out + "</table>\n";
}

// A running game has no message and endMessage gives a null pointer for it. The substitute text
// lets a comparison fail with a readable value instead of reading through null.
std::string messageOf(const Game& game) {
  const std::string* message = endMessage(game.state);
  return message != nullptr ? *message : "(running)";
}

std::string record(const Game& game) {
  std::string out;
  gameRecordTable(out, game);
  return out;
}

// Builds the rounds by hand, without the engine. The closing text belongs to the newest round
// only: "Hra stále probíhá" for a running game, the escaped message for a finished one.
TEST(GameRecordTable, RoundsOldestFirstWithTheClosingTextLast) {
  const Board start = load(defaultMap);
  Board after = start;
  after.player1.x = 2;
  after.movesLeft = 99;
  // push leaves the old list as it is and returns a longer one, so its result has to be used. The
  // last round pushed is the newest. A round holds its start time, its board and the move made in
  // it, if there was one.
  const RoundList opened = RoundList().push(Round{1000, start, std::nullopt});
  const RoundList played = RoundList().push(Round{1000, start, U'P'}).push(Round{1042, after, std::nullopt});
  // The newest round has a move here, as after a refused move. No later round exists to measure it
  // against, so its cell shows the move without a time.
  const RoundList badMove = RoundList().push(Round{1000, start, U'P'}).push(Round{1042, after, U'\''});

  EXPECT_EQ(record(Game{start, opened, 0, nullptr}), expectedRecord({{&start, "Hra stále probíhá"}}));
  EXPECT_EQ(record(Game{after, played, 0, nullptr}),
            expectedRecord({{&start, "P po 42ms"}, {&after, "Hra stále probíhá"}}));
  EXPECT_EQ(record(Game{std::string("Neznamy pohyb '''"), badMove, 0, nullptr}),
            expectedRecord({{&start, "P po 42ms"}, {&after, "&#39;<br>Neznamy pohyb &#39;&#39;&#39;"}}));
  // A round without a move that is not the newest gets an empty move cell.
  const RoundList gap =
      RoundList().push(Round{1000, start, std::nullopt}).push(Round{1042, after, std::nullopt});
  EXPECT_EQ(record(Game{after, gap, 0, nullptr}),
            expectedRecord({{&start, ""}, {&after, "Hra stále probíhá"}}));
}

TEST(GameRecordTable, AGameWithoutRoundsRaisesTheInternalFailure) {
  try {
    // Even a finished game, which has a message to show, needs at least one round to put it in.
    record(Game{std::string("Konec hry: 0"), RoundList(), 0, nullptr});
    // Reached only if nothing was thrown. FAIL returns from the test, so the catch below does not
    // take it for the expected exception.
    FAIL() << "no failure raised";
  } catch (const InternalError& e) {
    EXPECT_EQ(std::string(e.what()), errShowRounds.message());
  }
}

TEST(GameRecordTable, ALongGameIsWrittenWithoutRecursion) {
  const Board start = load(defaultMap);
  RoundList rounds;
  // Enough rounds that one nested call per round would risk running out of stack.
  constexpr int count = 50000;
  for (int i = 0; i < count; ++i) {
    // Each round but the newest has a move, so the last cell holds the closing text alone. The
    // explicit optional gives both branches of the conditional a common type.
    rounds = rounds.push(Round{i, start, i + 1 < count ? std::optional<char32_t>(U'N') : std::nullopt});
  }
  const std::string out = record(Game{start, rounds, 0, nullptr});
  EXPECT_NE(out.find(">Kolo 50000</td>"), std::string::npos);
  EXPECT_TRUE(out.ends_with("'>Hra stále probíhá</td></tr>\n</table>\n"));
}

// The rows measured so far by countingMeasure, which is a plain function as a measure must be.
std::size_t measuredRows = 0;

std::size_t countingMeasure(std::string_view text) {
  ++measuredRows;
  return text.size();
}

TEST(RecordIndex, MeasuresEachRowOnceAndSumsThemAcrossItsChunks) {
  const Board start = load(defaultMap);
  const auto index = std::make_shared<RecordIndex>(countingMeasure);
  measuredRows = 0;
  RoundList rounds;
  std::vector<const Round*> oldestFirst;
  std::int64_t time = 1000;
  // A round at a time past the edges of the first chunks (16 and 48 entries), then many at once.
  std::vector<std::size_t> sizes;
  for (std::size_t size = 1; size <= 60; ++size) {
    sizes.push_back(size);
  }
  sizes.insert(sizes.end(), {300, 1000});
  std::size_t indexed = 0;
  for (const std::size_t size : sizes) {
    while (rounds.size() < size) {
      time += static_cast<std::int64_t>(rounds.size() % 13) * 37;  // times of one to four digits apart
      rounds = rounds.push(Round{time, start, rounds.size() % 5 == 4 ? std::nullopt : std::optional(U'N')});
      oldestFirst.push_back(&rounds.front());
    }
    const std::size_t measuredBefore = measuredRows;
    const GameRecord record(Game{start, rounds, 0, nullptr}, index);
    ASSERT_EQ(record.rows(), size);
    // Only the rows that were not indexed yet: every row but the newest, once.
    EXPECT_EQ(measuredRows - measuredBefore, size - 1 - indexed) << size;
    indexed = size - 1;
    const std::size_t measuredAfter = measuredRows;
    EXPECT_EQ(index->cover(rounds), indexed);
    EXPECT_EQ(measuredRows, measuredAfter) << "covering the same rounds again measures nothing, " << size;

    // bytesBefore(k) is the size of rows 0..k-1 as the record writes them, right at the chunk
    // edges too, and round(k) is the k-th oldest round.
    std::vector<std::size_t> writtenBefore = {0};
    for (std::size_t k = 0; k < size; ++k) {
      std::string row;
      record.writeRow(row, k);
      writtenBefore.push_back(writtenBefore.back() + row.size());
    }
    for (const std::size_t k :
         {std::size_t{0}, std::size_t{1}, std::size_t{15}, std::size_t{16}, std::size_t{17}, std::size_t{47},
          std::size_t{48}, std::size_t{49}, size - 1}) {
      if (k < size) {
        EXPECT_EQ(index->bytesBefore(k), writtenBefore[k]) << k << " of " << size;
      }
      if (k + 1 < size) {
        EXPECT_EQ(&index->round(k), oldestFirst[k]) << k << " of " << size;
      }
    }
    EXPECT_EQ(record.bytes(), writtenBefore.back()) << size;
  }
}

// Short games played through the engine, with a clock set by hand and no log.
struct Played {
  testing::FakeWorld world;
  // Built from world, so world must be declared first: members are initialized in the order of
  // their declaration.
  EngineEnv env = world.env("/nonexistent/kelvaro/logy");

  // The timeout is in seconds, while the clock is moved in milliseconds. The tests that pass 0
  // play without a limit.
  Game start(std::string_view boardText, std::int64_t timeout = 0) {
    return newGame(load(boardText), timeout, env);
  }
  Game play(const Game& game, std::int64_t afterMillis, char32_t move) {
    // The clock must move before the move is played: the time passed here is what the move took,
    // and it is what the record shows after "po".
    world.advanceMillis(afterMillis);
    return playMove(game, move, env);
  }
};

// Works on its own copy of the board, so the caller's start board stays usable as the first
// expected row. The cells are kept, and a board on which player 2 is next, or a treasure was
// taken, must be adjusted by the caller afterwards.
Board moved(Board board, std::int64_t movesLeft, Player player1,
            std::optional<Player> player2 = std::nullopt) {
  board.movesLeft = movesLeft;
  board.player1 = player1;
  // Without the argument the board keeps the player 2 it had, including having none.
  if (player2) {
    board.player2 = player2;
  }
  board.onTurn = Player1;
  return board;
}

std::string status(const Game& game) {
  std::string out;
  showGame(out, game);
  return out;
}

TEST(GameViews, ARunningOnePlayerGame) {
  Played p;
  const Board start = load(defaultMap);
  const Game created = p.start(defaultMap);
  // Creating a game already records one round, with the first board and no move.
  EXPECT_EQ(record(created), expectedRecord({{&start, "Hra stále probíhá"}}));
  EXPECT_EQ(status(created), "Hra probíhá:\n" + boardPicture(start));

  const Game after = p.play(created, 42, U'P');
  // P takes player 1 from column 1 to column 2 of row 10 and uses one of the 100 moves.
  const Board afterP = moved(start, 99, Player{2, 10, 0, 0});
  EXPECT_EQ(record(after), expectedRecord({{&start, "P po 42ms"}, {&afterP, "Hra stále probíhá"}}));
  EXPECT_EQ(status(after), "Hra probíhá:\n" + boardPicture(afterP));
}

TEST(GameViews, ATwoPlayerGameEndedNormally) {
  Played p;
  const Board start = load(testing::twoPlayerBoard);
  Game g = p.start(testing::twoPlayerBoard);
  g = p.play(g, 10, U'D');  // player 1 picks up 7
  g = p.play(g, 0, U'D');   // player 2 picks up 9
  Board afterTwo = moved(start, 2, Player{1, 2, 7, 0}, Player{3, 2, 9, 0});
  afterTwo.cells = afterTwo.cells.with({2, 1}, FieldEmpty).with({2, 3}, FieldEmpty);
  Board afterOne = afterTwo;
  afterOne.cells = start.cells.with({2, 1}, FieldEmpty);
  afterOne.player2 = start.player2;
  afterOne.movesLeft = 3;
  afterOne.onTurn = Player2;
  EXPECT_EQ(
      record(g),
      expectedRecord({{&start, "D po 10ms"}, {&afterOne, "D po 0ms"}, {&afterTwo, "Hra stále probíhá"}}));

  g = p.play(g, 5, U'N');  // player 1 delivers 7
  g = p.play(g, 7, U'N');  // player 2 delivers 9: no moves left
  ASSERT_EQ(messageOf(g), "Konec hry: 7 9");
  Board afterThree = afterTwo;
  afterThree.player1 = Player{1, 1, 0, 7};
  afterThree.movesLeft = 1;
  afterThree.onTurn = Player2;
  Board final = afterThree;
  final.player2 = Player{3, 1, 0, 9};
  final.movesLeft = 0;
  final.onTurn = Player1;
  EXPECT_EQ(record(g), expectedRecord({{&start, "D po 10ms"},
                                       {&afterOne, "D po 0ms"},
                                       {&afterTwo, "N po 5ms"},
                                       {&afterThree, "N po 7ms"},
                                       {&final, "Konec hry: 7 9"}}));
  EXPECT_NE(record(g).find("Zbývá 0 tahů\n"), std::string::npos);
  EXPECT_EQ(status(g), "Hra skončila zprávou:<br>Konec hry: 7 9");
}

// A refused or late move adds no new round. The record stays at one row with the unchanged start
// board, and its cell shows the move and then the message, without a time. The late move took 1500
// ms against a limit of 1 s.
TEST(GameViews, GamesEndedByABadMoveOrTheTimeLimitQuoteItEscaped) {
  const struct {
    char32_t move;
    std::int64_t timeout;
    std::int64_t afterMillis;
    std::string message;
    std::string cell;
  } cases[] = {
      {U'<', 0, 3, "Neznamy pohyb '<'", "&lt;<br>Neznamy pohyb &#39;&lt;&#39;"},
      {U'\'', 0, 3, "Neznamy pohyb '''", "&#39;<br>Neznamy pohyb &#39;&#39;&#39;"},
      {U'&', 0, 3, "Neznamy pohyb '&'", "&amp;<br>Neznamy pohyb &#39;&amp;&#39;"},
      {U'P', 1, 1500, "Chyba: Tah trval moc dlouho (1500ms > 1s).",
       "P<br>Chyba: Tah trval moc dlouho (1500ms &gt; 1s)."},
  };
  for (const auto& c : cases) {
    Played p;
    const Board start = load(defaultMap);
    const Game g = p.play(p.start(defaultMap, c.timeout), c.afterMillis, c.move);
    ASSERT_EQ(messageOf(g), c.message);
    EXPECT_EQ(record(g), expectedRecord({{&start, c.cell}})) << c.message;
    // The status is compared through escapeHtml, whose own output is pinned in its test. The cells
    // above spell the escaped text out.
    EXPECT_EQ(status(g), "Hra skončila zprávou:<br>" + escapeHtml(c.message));
  }
}

TEST(GameViews, AGameOverAtItsCreationHasOneRow) {
  Played p;
  // Replaces the three characters of 100 at the head of the map with 0, leaving the newline and
  // the ten rows as they were.
  const std::string text = "0" + std::string(defaultMap.substr(3));
  const Board start = load(text);
  const Game g = p.start(text);
  ASSERT_EQ(messageOf(g), "Konec hry: 0");
  // The single round has no move, so the message stands in the cell without a <br> before it.
  EXPECT_EQ(record(g), expectedRecord({{&start, "Konec hry: 0"}}));
  EXPECT_NE(record(g).find("Zbývá 0 tahů\n"), std::string::npos);
}

}  // namespace
}  // namespace kelvaro
