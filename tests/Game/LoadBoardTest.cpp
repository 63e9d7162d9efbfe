// Loading board text: the boards that load, and the first message that applies to those that don't.
#include "Game/LoadBoard.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "Game/Format.h"
#include "Game/Render.h"
#include "Game/Texts.h"
#include "Game/Utf8.h"
#include "Game/Util.h"

namespace kelvaro {
namespace {

// Ten rows of a valid two-player board, row by row.
const std::string validRows[10] = {
    "++..................", "....XX..07..........", "........XX..........", "..........50........",
    "....................", "....00..............", "....................", "..........99........",
    "....................", "..................--",
};

std::string boardWith(std::string_view countLine, std::array<std::string, 10> rows = {}) {
  std::string text(countLine);
  text += '\n';
  for (std::size_t r = 0; r < 10; ++r) {
    text += rows[r].empty() ? validRows[r] : rows[r];
    text += '\n';
  }
  return text;
}

// Turns either outcome into text so that tests compare plain strings. A board that loads against
// expectation shows up as "(loaded)" in the failure output instead of throwing from std::get.
std::string messageOf(std::string_view text) {
  Either<Board> result = loadBoard(text);
  const std::string* message = std::get_if<std::string>(&result);
  return message != nullptr ? *message : "(loaded)";
}

// The reference points into the argument, so it must not outlive that result. A temporary may be
// passed only when the board is used or copied within the same full expression, as the comparisons
// below do.
const Board& boardOf(const Either<Board>& result) {
  if (const std::string* message = std::get_if<std::string>(&result)) {
    ADD_FAILURE() << "not loaded: " << *message;
    // A failed load is a non-fatal failure, so the caller carries on and still needs a Board to
    // refer to. The static one outlives the call, which a local one would not.
    static const Board none;
    return none;
  }
  return std::get<Board>(result);
}

TEST(LoadBoard, LoadsAValidBoard) {
  const Either<Board> result = loadBoard(boardWith("100"));
  const Board& b = boardOf(result);
  EXPECT_EQ(b.movesLeft, 100);
  EXPECT_EQ(b.onTurn, Player1);
  EXPECT_EQ(b.player1, (Player{1, 1, 0, 0}));
  EXPECT_EQ(b.player2, (Player{10, 10, 0, 0}));
  // Cells are addressed as row, column from 1, with two characters to a cell: in the second row
  // "....XX..07" the wall fills characters 5 and 6, hence column 3, and 07 is in column 5.
  EXPECT_EQ(b.cells.at({1, 1}), FieldBase);
  EXPECT_EQ(b.cells.at({2, 3}), FieldWall);
  EXPECT_EQ(b.cells.at({2, 5}), FieldTreasure(7));
  // A treasure worth 0 is a field of its own and must not be loaded as an empty cell.
  EXPECT_EQ(b.cells.at({6, 3}), FieldTreasure(0));
  EXPECT_EQ(b.cells.at({8, 6}), FieldTreasure(99));
  EXPECT_EQ(b.cells.at({10, 10}), FieldOpponentBase);
  EXPECT_EQ(b.cells.at({1, 2}), FieldEmpty);
}

TEST(LoadBoard, CountLineSyntax) {
  // Leading spaces, parentheses and hexadecimal are accepted, and so is a space after the minus
  // sign. The last case is 2^64 + 100, which has to wrap around to 100 instead of being refused.
  const struct {
    std::string_view line;
    std::int64_t moves;
  } cases[] = {{" 100", 100},    {"0x64", 100}, {"(100)", 100},
               {"( 100 )", 100}, {"-5", -5},    {"0", 0},
               {"100\r", 100},   {"- 5", -5},   {"18446744073709551716", 100}};
  for (const auto& c : cases) {
    EXPECT_EQ(boardOf(loadBoard(boardWith(c.line))).movesLeft, c.moves) << c.line;
  }
  // A space is fine before the number but not after it, and just one carriage return is dropped
  // from the end of the line, so "100\r\r" fails where "100\r" loads.
  for (std::string_view bad : {"", "100 ", "1e2", "1.0", "abc", "+100", "\ufeff100", "100\r\r", "(100"}) {
    EXPECT_EQ(messageOf(boardWith(bad)), msgBadMoveCount) << bad;
  }
}

TEST(LoadBoard, RowsAreReadWithoutTheirWhiteSpace) {
  // The white space goes beyond ASCII: the second row ends in U+3000 and the tenth holds U+00A0,
  // and both must vanish before the row is measured and cut into cells.
  const Either<Board> spaced =
      loadBoard(boardWith("7", {"+ + .. .. .. .. .. .. .. .. ..", "\t....XX..07..........\u3000", "", "", "",
                                "", "", "", "", ".. .. .. .. .. .. .. .. ..\u00a0--"}));
  EXPECT_EQ(boardOf(spaced), boardOf(loadBoard(boardWith("7"))));

  std::string crlf = boardWith("7");
  // Inserting "\r" at the newline's place pushes the newline to at + 1, so the search resumes at
  // at + 2. In "7\n" the newline moves from 1 to 2 and the search goes on from 3; from at + 1 it
  // would find the same newline forever.
  for (std::size_t at = crlf.find('\n'); at != std::string::npos; at = crlf.find('\n', at + 2)) {
    crlf.insert(at, "\r");
  }
  EXPECT_EQ(boardOf(loadBoard(crlf)), boardOf(loadBoard(boardWith("7"))));
}

TEST(LoadBoard, MessagesInTheirOrder) {
  const std::string rows9 = [] {
    std::string t = "100\n";
    for (int r = 0; r < 9; ++r) {
      t += validRows[r] + "\n";
    }
    return t;
  }();
  std::string noFinalNewline = boardWith("100");
  noFinalNewline.pop_back();
  const std::string wide = "++.................. .";
  const auto rowMsg = [](std::string_view row) { return formatText(fmtBadRowWidth, {row}); };
  const auto fieldMsg = [](std::string_view token) { return formatText(fmtBadField, {token}); };
  const std::string noBase = "....................";

  const struct {
    std::string name;
    std::string text;
    std::string message;
  } cases[] = {
      {"empty", "", std::string(msgMissingLine)},
      {"no newline", "100", std::string(msgMissingLine)},
      {"bad count before missing rows", "x\n", std::string(msgBadMoveCount)},
      {"nine rows", rows9, std::string(msgMissingLine)},
      {"last row without newline", noFinalNewline, std::string(msgMissingLine)},
      {"missing line beats a bad row", "1\n" + wide + "\n", std::string(msgMissingLine)},
      {"row too wide, quoted as read", boardWith("1", {wide}), rowMsg(wide)},
      {"row too narrow", boardWith("1", {"", "", "..XX"}), rowMsg("..XX")},
      {"empty row", boardWith("1", {"", "", "", "", "", "", "", "", "", "\r"}), rowMsg("")},
      {"U+2028 is not white space", boardWith("1", {"++..........\u2028......."}), fieldMsg("\u2028.")},
      {"U+0085 is not white space", boardWith("1", {"++.\u0085................"}), fieldMsg(".\u0085")},
      {"second token 0a", boardWith("1", {"++0a................"}), fieldMsg("0a")},
      {"lower-case wall", boardWith("1", {"++xx................"}), fieldMsg("xx")},
      {"token after white-space removal", boardWith("1", {"++.  a................"}), fieldMsg(".a")},
      {"non-ASCII digits", boardWith("1", {"++\u0661\u0662................"}), fieldMsg("\u0661\u0662")},
      {"token beats a later bad row", boardWith("1", {"++.x................", "."}), fieldMsg(".x")},
      {"token beats no base", boardWith("1", {"...x................"}), fieldMsg(".x")},
      {"no base", boardWith("1", {noBase}), std::string(msgNoBase)},
      {"no base, two opponent bases", boardWith("1", {noBase, "--.................."}),
       std::string(msgNoBase)},
      {"two bases", boardWith("1", {"++++................", "", "", "", "", "", "", "", "", noBase}),
       std::string(msgManyBases)},
      {"two opponent bases", boardWith("1", {"", "--.................."}), std::string(msgManyOpponentBases)},
      {"broken UTF-8 is quoted as U+FFFD", boardWith("1", {"++..\xff"}), rowMsg("++..\ufffd")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(messageOf(c.text), c.message) << c.name;
  }
}

TEST(LoadBoard, PlayersStandOnTheirBases) {
  // Blanking the first row removes the usual player 1 base, and the new last row replaces the
  // opponent's base as well. Player 1 must therefore start at x 1, y 10, and player 2 must be
  // absent, which is still a loadable board.
  std::array<std::string, 10> rows = {"....................", "", "", "", "", "", "", "", "",
                                      "++.................."};
  const Either<Board> result = loadBoard(boardWith("3", rows));
  EXPECT_EQ(boardOf(result).player1, (Player{1, 10, 0, 0}));
  EXPECT_FALSE(boardOf(result).player2.has_value());
}

TEST(LoadBoard, IgnoresEverythingAfterTheTenthRow) {
  const std::string text = boardWith("100");
  EXPECT_EQ(boardOf(loadBoard(text + "garbage\xff\n")), boardOf(loadBoard(text)));
  // The appended text has a row that is too narrow, which would be refused if it were read.
  // Neither its count of 5 nor that row may change the result.
  EXPECT_EQ(boardOf(loadBoard(text + boardWith("5", {"", "++"}))), boardOf(loadBoard(text)));
}

TEST(LoadBoard, RendersBackToTheSameText) {
  const std::string text = boardWith("100");
  const Board b = boardOf(loadBoard(text));
  // Text equality holds only because the input already has the renderer's form: a plain decimal
  // count and rows without white space. Other spellings of the same board come back changed.
  EXPECT_EQ(boardTextPlayer1(b), text);
  EXPECT_EQ(boardOf(loadBoard(boardTextPlayer1(b))), b);
}

// Whatever the bytes, the loader answers with a non-empty UTF-8 message or a board that renders
// back to text loading to an equal board. The inputs are prefixes of pseudo-random bytes (which
// fail) and a valid board with one byte replaced at every place (some of which still load).
TEST(LoadBoard, AnswersArbitraryBytesWithAMessageOrARoundTrippingBoard) {
  std::vector<std::string> inputs;
  std::string noise;
  for (int i = 0; i < 4096; ++i) {
    // The factor is odd, so the products run through all 256 byte values before they repeat,
    // starting 0, 239, 222.
    noise.push_back(static_cast<char>((i * 7919) % 256));
  }
  // The lengths run 0, 97, 194 and so on up to 4074, so the empty input is among them.
  for (std::size_t len = 0; len <= noise.size(); len += 97) {
    inputs.push_back(noise.substr(0, len));
  }
  const std::string valid = boardWith("25");
  for (std::size_t at = 0; at < valid.size(); ++at) {
    // The last two bytes break the UTF-8 wherever they are put, and the newline splits a line in
    // two. Where the replacement equals the byte already there, the text stays the valid board and
    // loads.
    for (const char replacement : {'0', '9', 'X', '.', '+', '-', '\n', ' ', '\xc3', '\xff'}) {
      std::string changed = valid;
      changed[at] = replacement;
      inputs.push_back(changed);
    }
  }

  int loaded = 0;
  int refused = 0;
  for (const std::string& input : inputs) {
    const Either<Board> result = loadBoard(input);
    if (const std::string* message = std::get_if<std::string>(&result)) {
      ++refused;
      EXPECT_FALSE(message->empty()) << input;
      EXPECT_TRUE(isValidUtf8(*message)) << *message;
      continue;
    }
    ++loaded;
    const Board& board = std::get<Board>(result);
    const Either<Board> again = loadBoard(boardTextPlayer1(board));
    // This has to stop the test on failure, since std::get on the next line would throw if the
    // rendered text had been refused.
    ASSERT_TRUE(std::holds_alternative<Board>(again)) << input;
    EXPECT_TRUE(std::get<Board>(again) == board) << input;
  }
  // Both answers must have been exercised for the properties above to mean anything.
  EXPECT_GT(loaded, 0);
  EXPECT_GT(refused, 0);
}

}  // namespace
}  // namespace kelvaro
