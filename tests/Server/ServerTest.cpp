// The request dispatch, the start, reset and move routes, and the stop route, called straight
// through the handler.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "Server/Pages.h"
#include "Server/Server.h"
#include "ServerTestSupport.h"

namespace kelvaro {
namespace {

using testing::AppTest;
using testing::parseAnswer;

// A board on which the two opponents go different ways: the trivial one down to the near 10, the
// simple one left towards the 90, which is worth more per move.
constexpr std::string_view twoWaysBoard =
    "10\n"
    "++XX..........90..--\n"
    "XX................10\n"
    "....................\n"
    "....................\n"
    "....................\n"
    "....................\n"
    "....................\n"
    "....................\n"
    "....................\n"
    "....................\n";

using DispatchTest = AppTest;

// Paths match exactly, including case, slashes and spaces. An unknown one yields an empty optional
// rather than an error page, even when the parameters would suit a known route.
TEST_F(DispatchTest, UnknownPathsHaveNoPage) {
  for (const char* path : {"Tah", "index", "tah/", "START", "hra/", "/", "jsklient ", "x"}) {
    EXPECT_FALSE(request(path, {{"id", "1"}}).has_value()) << path;
  }
}

// When both arguments are missing, "id" is the one named, since it is looked for before "pohyb".
// Names are case-sensitive, so "Id" does not count as "id".
TEST_F(DispatchTest, MissingArgumentsAreNamedInOrder) {
  struct Case {
    const char* path;
    QueryParams params;
    const char* missing;
  } cases[] = {
      {"tah", {}, "id"},
      {"tah", {{"pohyb", "P"}}, "id"},
      {"tah", {{"id", "1"}}, "pohyb"},
      {"tah", {{"Id", "1"}, {"pohyb", "P"}}, "id"},
      {"hra", {}, "id"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text(c.path, c.params), std::string("Chyba: Chybi HTTP argument ") + c.missing + ".\n")
        << c.path;
  }
}

TEST_F(DispatchTest, FirstPairOfANameCountsAndOthersAreIgnored) {
  // Two games are started so that the ignored second id would also name a real one. Had the last
  // pairs counted, the answer would come from game 2, or be the error for the two-letter move
  // "NN".
  text("start");
  text("start");
  const auto answer =
      parseAnswer(text("tah", {{"x", "y"}, {"id", "1"}, {"id", "2"}, {"pohyb", "P"}, {"pohyb", "NN"}}));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->id, 1);
  EXPECT_EQ(answer->movesLeft, 99);
}

TEST_F(DispatchTest, RoutesAnswerTheirKindOfPage) {
  for (const char* path : {"", "jsklient", "reset", "nastav"}) {
    const auto reply = request(path, {});
    ASSERT_TRUE(reply) << path;
    EXPECT_EQ(reply->contentType, htmlContentType) << path;
    EXPECT_EQ(reply->body.text().back(), '\n') << path;
  }
}

using StartTest = AppTest;

// A start ignores its parameters, so "id=7" still gets 2. After the reset the number 1 names
// nothing until a new game takes it, and that game begins with all its moves: 99 are left after
// one.
TEST_F(StartTest, IdsCountUpAndRestartAfterReset) {
  EXPECT_EQ(parseAnswer(text("start"))->id, 1);
  EXPECT_EQ(parseAnswer(text("start", {{"id", "7"}}))->id, 2);
  EXPECT_EQ(parseAnswer(text("start"))->id, 3);
  const auto reset = request("reset", {{"x", "1"}});
  ASSERT_TRUE(reset);
  EXPECT_EQ(reset->body, homeRedirectPage());
  EXPECT_EQ(move("1", "P"), "Chyba: Nezname identifikacni cislo hry.\n");
  EXPECT_EQ(parseAnswer(text("start"))->id, 1);
  EXPECT_EQ(parseAnswer(move("1", "P"))->movesLeft, 99);
}

TEST_F(StartTest, AnswerIsTheStateTextAndAnEmptyLine) {
  useBoard(testing::onePlayerBoard);
  const std::string answer = text("start");
  // The answer is the id, the board text with its count of moves left, and one line per player
  // with x, y, carried and score.
  EXPECT_EQ(answer, "1\n" + std::string(testing::onePlayerBoard) + "1 1 0 0\n\n");
}

TEST_F(StartTest, BoardWithoutMovesGivesAFinishedGameThatTakesAnId) {
  struct Case {
    std::string_view board;
    const char* answer;
  } cases[] = {{testing::onePlayerBoard, "Konec hry: 0\n"}, {testing::opponentBoard, "Konec hry: 0 0\n"}};
  for (const Case& c : cases) {
    std::string board(c.board);
    // Swaps the first line, the number of moves, for 0 and keeps the rest of the board. The start
    // then answers with the final scores, one per player, instead of a state.
    board.replace(0, board.find('\n'), "0");
    useBoard(board);
    EXPECT_EQ(text("start"), c.answer);
    EXPECT_EQ(move("1", "P"), "Chyba: Hra s timto identifikacnim cislem uz skoncila.\n");
    EXPECT_EQ(text("start"), c.answer);
    // Even an empty move is answered with "the game has ended", so that check comes before the one
    // on the move text. Ids begin at 1 in both cases because useBoard makes a new App each time.
    EXPECT_EQ(move("2", ""), "Chyba: Hra s timto identifikacnim cislem uz skoncila.\n");
  }
}

// Moves left tell whether an opponent played: one request costs one move with player 1 alone (100
// to 99), and two when player 2 answers it (100 to 98).
TEST_F(StartTest, OpponentOnlyForBoardsWithPlayerTwo) {
  ASSERT_TRUE(request("nastav", {{"protihrac", "simple"}}));
  text("start");
  EXPECT_EQ(parseAnswer(move("1", "P"))->movesLeft, 99);  // built-in board: player 1 alone
  useBoard(testing::botBoard);
  text("start");
  const auto answer = parseAnswer(move("1", "D"));
  EXPECT_EQ(answer->movesLeft, 98);
  EXPECT_EQ(answer->players.size(), 2u);
}

// The setting is back at "simple" when the moves are played, so game 2 going down for the 10 shows
// that the opponent was fixed at its start and not looked up at each move.
TEST_F(StartTest, GameKeepsTheOpponentItStartedWith) {
  useBoard(twoWaysBoard);
  ASSERT_TRUE(request("nastav", {{"protihrac", "simple"}}));
  text("start");
  ASSERT_TRUE(request("nastav", {{"protihrac", "trivial"}}));
  text("start");
  ASSERT_TRUE(request("nastav", {{"protihrac", "simple"}}));
  EXPECT_EQ(parseAnswer(move("1", "N"))->players.at(1), "9 1 0 0");    // simple: left, for the 90
  EXPECT_EQ(parseAnswer(move("2", "N"))->players.at(1), "10 2 10 0");  // trivial: down to the 10
}

using MoveTest = AppTest;

// All these texts read as the number 1. The last is 2^64 + 1, which wraps round to 1 in 64 bits.
// Each one plays a move in the same game, so the moves left must drop by one every time.
TEST_F(MoveTest, IdTextsNamingGameOne) {
  text("start");
  std::int64_t left = 100;
  for (const char* id : {"1", " 1", "01", "0x1", "(1)", "( 1 )", "0o1", "18446744073709551617"}) {
    const auto answer = parseAnswer(move(id, "P"));
    ASSERT_TRUE(answer) << id;
    EXPECT_EQ(answer->id, 1) << id;
    EXPECT_EQ(answer->movesLeft, --left) << id;
  }
}

TEST_F(MoveTest, UnknownIdTexts) {
  text("start");
  for (const char* id : {"1 ", "+1", "1.0", "", "0", "-1", "2", "x"}) {
    EXPECT_EQ(move(id, "P"), "Chyba: Nezname identifikacni cislo hry.\n") << "'" << id << "'";
  }
  // The first successful move leaves 99, so none of the refused requests above cost game 1 a move.
  EXPECT_EQ(parseAnswer(move("1", "P"))->movesLeft, 99);
}

// Length is counted in characters, not bytes: "žž" is refused for being two characters, while a
// single "ž", two bytes long, gets as far as being judged as a move in the next test.
TEST_F(MoveTest, MoveTextChecksLeaveTheGameUnchanged) {
  text("start");
  EXPECT_EQ(move("1", ""), "Chyba: Nebyl zadan zadny pohyb.\n");
  EXPECT_EQ(move("1", "NN"), "Chyba: Byl zadan vic nez jeden pohyb.\n");
  EXPECT_EQ(move("1", "žž"), "Chyba: Byl zadan vic nez jeden pohyb.\n");
  EXPECT_EQ(parseAnswer(move("1", "p"))->movesLeft, 99);
}

TEST_F(MoveTest, MoveIsUpperCasedByTheSimpleMapping) {
  struct Case {
    const char* sent;
    const char* answer;
  } cases[] = {
      {"x", "Neznamy pohyb 'X'\n"}, {" ", "Neznamy pohyb ' '\n"},
      {"ž", "Neznamy pohyb 'Ž'\n"}, {"ß", "Neznamy pohyb 'ß'\n"},  // no single-character upper case
      {"ǆ", "Neznamy pohyb 'Ǆ'\n"},                                // the upper case, not the title case 'ǅ'
      {"<", "Neznamy pohyb '<'\n"},
  };
  // An unknown move ends its game, so each case needs a new one, and this counter follows the ids
  // the starts give out.
  std::int64_t id = 0;
  for (const Case& c : cases) {
    text("start");
    EXPECT_EQ(move(std::to_string(++id), c.sent), c.answer) << c.sent;
    EXPECT_EQ(move(std::to_string(id), "P"), "Chyba: Hra s timto identifikacnim cislem uz skoncila.\n");
  }
  text("start");
  const auto answer = parseAnswer(move(std::to_string(++id), "d"));
  // The player stays at (1, 10), as y grows downwards and 10 is the last row. Unlike an unknown
  // letter, a blocked move does not end the game: the "p" after it still takes the player to x =
  // 2.
  EXPECT_EQ(answer->players.at(0), "1 10 0 0");  // "D" from the base at the bottom row: blocked
  EXPECT_EQ(parseAnswer(move(std::to_string(id), "p"))->players.at(0), "2 10 0 0");
}

// Each request uses two of the 6 moves, the player's and the opponent's, so three requests end the
// game. The opponent first steps onto the 50 and carries it, then steps back to its base, where
// the 50 passes from carried to score.
TEST_F(MoveTest, OpponentAnswersEveryMoveAndPlaysTheLast) {
  useBoard(testing::opponentBoard);
  text("start");
  auto answer = parseAnswer(move("1", "D"));
  EXPECT_EQ(answer->movesLeft, 4);
  EXPECT_EQ(answer->players, (std::vector<std::string>{"1 1 0 0", "10 2 50 0"}));
  answer = parseAnswer(move("1", "P"));
  EXPECT_EQ(answer->players, (std::vector<std::string>{"1 1 0 0", "10 1 0 50"}));
  EXPECT_EQ(move("1", "N"), "Konec hry: 0 50\n");
  EXPECT_EQ(move("1", "N"), "Chyba: Hra s timto identifikacnim cislem uz skoncila.\n");
}

// The treasure is carried at (2, 1) and scored on returning to the base. These two moves and seven
// "N" make nine of the ten, so the game still runs and the last "N" ends it.
TEST_F(MoveTest, OnePlayerGameToItsEnd) {
  useBoard(testing::onePlayerBoard);
  text("start");
  EXPECT_EQ(parseAnswer(move("1", "P"))->players.at(0), "2 1 5 0");
  EXPECT_EQ(parseAnswer(move("1", "L"))->players.at(0), "1 1 0 5");
  for (int i = 0; i < 7; ++i) {
    ASSERT_TRUE(parseAnswer(move("1", "N")));
  }
  EXPECT_EQ(move("1", "N"), "Konec hry: 5\n");
}

TEST_F(MoveTest, SlowMoveEndsTheGameAndTheOpponentDoesNotMove) {
  useBoard(testing::opponentBoard);
  ASSERT_TRUE(request("nastav", {{"timeout", "1"}}));
  text("start");
  clock->advanceMillis(1000);
  EXPECT_EQ(parseAnswer(move("1", "N"))->movesLeft, 4);  // exactly at the limit: in time
  clock->advanceMillis(1500);
  EXPECT_EQ(move("1", "N"), "Chyba: Tah trval moc dlouho (1500ms > 1s).\n");
  const std::shared_ptr<GameSlot> slot = readState(app->stateLock).stateGames.find(1);
  const Game game = *slot->read().game;
  EXPECT_EQ(game.rounds.front().playedMove, U'N');
  EXPECT_EQ(game.rounds.size(), 3u);
}

TEST_F(MoveTest, ResetDuringAMoveLetsItFinishOnTheDroppedGame) {
  text("start");
  const std::shared_ptr<GameSlot> slot = readState(app->stateLock).stateGames.find(1);
  std::string answer;
  std::atomic<bool> answered{false};
  std::thread mover;
  {
    auto held = slot->hold();  // as if another move of game 1 were being played
    mover = std::thread([&] {
      answer = move("1", "P");
      answered = true;
    });
    EXPECT_TRUE(testing::waitForWaiters(*slot, 1));  // the move waits for the slot
    EXPECT_TRUE(request("reset"));
    EXPECT_FALSE(answered);
  }
  mover.join();
  // The waiting move played on the game that reset dropped; the id now names nothing.
  EXPECT_EQ(parseAnswer(answer)->movesLeft, 99);
  EXPECT_EQ(slot->read().game->rounds.size(), 2u);
  EXPECT_EQ(move("1", "P"), "Chyba: Nezname identifikacni cislo hry.\n");
}

TEST_F(MoveTest, LogsAreClosedWhenGamesEndOrAreDropped) {
  useBoard(testing::opponentBoard);
  // Counted after useBoard and before the first start, so the differences below come from the
  // games' logs alone: one open descriptor for each running game.
  const std::size_t before = testing::openDescriptors();
  text("start");
  clock->advanceMillis(1);  // log files are named after the time of day
  text("start");
  EXPECT_EQ(testing::openDescriptors(), before + 2);
  // Three requests use up the 6 moves of this board, because the opponent answers each one.
  for (const char* pohyb : {"N", "N", "N"}) {
    move("1", pohyb);
  }
  EXPECT_EQ(testing::openDescriptors(), before + 1);  // game 1 has ended
  std::shared_ptr<GameSlot> held = readState(app->stateLock).stateGames.find(2);
  EXPECT_TRUE(request("reset"));
  EXPECT_EQ(testing::openDescriptors(), before + 1);  // game 2 is dropped but still in use here
  // Gives up the last reference to game 2; its log is closed with the game, not by the reset.
  held.reset();
  EXPECT_EQ(testing::openDescriptors(), before);
}

using StopTest = AppTest;

TEST_F(StopTest, StopFillsTheStopSignalASecondLater) {
  const auto started = std::chrono::steady_clock::now();
  const auto reply = request("konec", {{"x", "1"}});
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, goodbyePage());
  // The goodbye page must come back at once. Were the delay spent inside the handler, the reply
  // would take about a second.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(500));
  // Blocks until the signal is filled. The bound below is 990 ms instead of a full second, which
  // leaves a little room for timer inaccuracy.
  stopVar->take();
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(990));
}

}  // namespace
}  // namespace kelvaro
