// Board text and game-state text for both viewers.
#include "Game/Render.h"

#include <gtest/gtest.h>

#include "Game/EngineTestSupport.h"
#include "Game/Texts.h"

namespace kelvaro {
namespace {

using testing::loadOrFail;

const std::string boardRows =
    "++..................\n"
    "....XX..07..........\n"
    "....................\n"
    "....................\n"
    "....................\n"
    "..........00........\n"
    "....................\n"
    "....................\n"
    "....................\n"
    "..................--\n";

const std::string boardRowsForPlayer2 =
    "--..................\n"
    "....XX..07..........\n"
    "....................\n"
    "....................\n"
    "....................\n"
    "..........00........\n"
    "....................\n"
    "....................\n"
    "....................\n"
    "..................++\n";

TEST(BoardText, NormalFormForBothViewers) {
  const Board b = loadOrFail("100\n" + boardRows);
  EXPECT_EQ(boardText(Player1, b.cells, b.movesLeft), "100\n" + boardRows);
  EXPECT_EQ(boardText(Player2, b.cells, b.movesLeft), "100\n" + boardRowsForPlayer2);
  EXPECT_EQ(boardTextFor(Player2, b), "100\n" + boardRowsForPlayer2);
  EXPECT_EQ(boardTextPlayer1(b), "100\n" + boardRows);
  Board p2 = b;
  p2.onTurn = Player2;
  EXPECT_EQ(boardTextOnTurn(p2), "100\n" + boardRowsForPlayer2);
  std::string out = "head\n";
  boardText(out, Player1, b.cells, -3);
  EXPECT_EQ(out, "head\n-3\n" + boardRows);
}

TEST(BoardText, CountLineInPlainDecimal) {
  const struct {
    std::string_view line;
    std::string_view rendered;
  } cases[] = {{"0", "0"},
               {"-3", "-3"},
               {"0x64", "100"},
               {"( 100 )", "100"},
               {"-9223372036854775808", "-9223372036854775808"}};
  for (const auto& c : cases) {
    const Board b = loadOrFail(std::string(c.line) + "\n" + boardRows);
    EXPECT_EQ(boardTextPlayer1(b), std::string(c.rendered) + "\n" + boardRows) << c.line;
  }
}

TEST(BoardText, NormalisesSpacesAndLineEnds) {
  std::string messy = "7\r\n";
  for (std::size_t at = 0; at < boardRows.size(); at += 21) {
    const std::string row = boardRows.substr(at, 20);
    messy += row.substr(0, 1) + " " + row.substr(1, 9) + "\t" + row.substr(10) + "\r\n";
  }
  EXPECT_EQ(boardTextPlayer1(loadOrFail(messy)), "7\n" + boardRows);
}

TEST(BoardText, OnePlayerBoardForPlayer2) {
  std::string rows = boardRows;
  rows.replace(rows.find("--"), 2, "..");
  const Board b = loadOrFail("5\n" + rows);
  std::string expected = rows;
  expected.replace(expected.find("++"), 2, "--");
  EXPECT_EQ(boardTextFor(Player2, b), "5\n" + expected);
}

TEST(StateText, FinishedGameIsItsMessageAlone) {
  // The newline inside the message must come out unchanged, and none is added at the end. Viewer
  // and round number have no effect.
  const GameState ended = std::string("Neznamy pohyb '\n'");
  for (PlayerSide viewer : {Player1, Player2}) {
    EXPECT_EQ(stateText(viewer, 7, ended), "Neznamy pohyb '\n'");
  }
  EXPECT_EQ(stateTextOnTurn(-1, ended), "Neznamy pohyb '\n'");
}

TEST(StateText, RunningTwoPlayerGame) {
  Board b = loadOrFail("100\n" + boardRows);
  b.player1 = Player{3, 10, 7, 25};
  const GameState running = b;
  EXPECT_EQ(stateText(Player1, 1, running), "1\n100\n" + boardRows + "3 10 7 25\n10 10 0 0\n");
  EXPECT_EQ(stateText(Player2, 1, running), "1\n100\n" + boardRowsForPlayer2 + "10 10 0 0\n3 10 7 25\n");
  std::string out = "x";
  stateText(out, Player1, -12, running);
  EXPECT_EQ(out, "x-12\n100\n" + boardRows + "3 10 7 25\n10 10 0 0\n");

  Game g;
  g.state = running;
  EXPECT_EQ(stateTextPlayer1(1, g), stateText(Player1, 1, running));
  EXPECT_EQ(stateTextOfRecord(1, g), stateText(Player1, 1, running));
  b.onTurn = Player2;
  g.state = b;
  EXPECT_EQ(stateTextOfRecord(1, g), stateText(Player2, 1, g.state));
}

TEST(StateText, RunningOnePlayerGame) {
  std::string rows = boardRows;
  rows.replace(rows.find("--"), 2, "..");
  const GameState running = loadOrFail("4\n" + rows);
  EXPECT_EQ(stateText(Player1, 2, running), "2\n4\n" + rows + "1 1 0 0\n");
  EXPECT_THROW((void)stateText(Player2, 2, running), InternalError);
}

}  // namespace
}  // namespace kelvaro
