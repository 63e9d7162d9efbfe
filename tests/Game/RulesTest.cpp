// The rules of one move: steps, blocks, picking up and delivering, and the shared grid.
#include "Game/Rules.h"

#include <gtest/gtest.h>

#include "Game/EngineTestSupport.h"
#include "Game/Format.h"
#include "Game/Texts.h"
#include "Game/Util.h"

namespace kelvaro {
namespace {

// A two-player board: player 1 at (2,2) next to a wall, treasures and player 2's base.
//   col: 1 2 3 4 5 6 7 8 9 10
const std::string sampleBoard = "20\n" + testing::padRows(
                                             "..37..............50\n"
                                             "..++XX..............\n"
                                             "..--00..............\n");

using testing::loadOrFail;

// Unwraps an accepted move. A rejected one is reported as a failure and gives an empty result, so
// the calling test can go on without std::get throwing.
MoveResult moved(const Either<MoveResult>& r) {
  if (const std::string* message = std::get_if<std::string>(&r)) {
    ADD_FAILURE() << "rejected: " << *message;
    return {};
  }
  return std::get<MoveResult>(r);
}

// Moves from player 1's side: the first field is the mover's own base, where treasure is
// delivered, and the second the base that may not be entered. For player 2 the tests call
// applyMove with the two exchanged.
Either<MoveResult> move1(char32_t m, const Board& b, Player p, std::optional<Player> other) {
  return applyMove(m, b.cells, p, FieldBase, FieldOpponentBase, other);
}

TEST(ApplyMove, RejectsEverythingButTheFourMoves) {
  const Board b = loadOrFail(sampleBoard);
  for (char32_t c : {U'n', U'Q', U' ', U'7', U'\n', U'\u017e', U'\0'}) {
    EXPECT_EQ(move1(c, b, b.player1, b.player2), failWith<MoveResult>(formatText(fmtUnknownMove, {c})));
    EXPECT_EQ(applyMove(c, b.cells, *b.player2, FieldOpponentBase, FieldBase, b.player1),
              failWith<MoveResult>(formatText(fmtUnknownMove, {c})));
  }
}

TEST(ApplyMove, BlockedSteps) {
  const Board b = loadOrFail(sampleBoard);
  const struct {
    std::string name;
    char32_t move;
    Player mover;
    std::optional<Player> other;
  } cases[] = {
      {"north edge", U'N', {4, 1, 0, 0}, std::nullopt},
      {"south edge", U'D', {4, 10, 0, 0}, std::nullopt},
      {"west edge", U'L', {1, 5, 0, 0}, std::nullopt},
      {"east edge", U'P', {10, 5, 0, 0}, std::nullopt},
      {"wall", U'P', {2, 2, 0, 0}, std::nullopt},
      {"other base", U'D', {2, 2, 0, 0}, std::nullopt},
      {"other player on an empty cell", U'L', {2, 2, 0, 0}, Player{1, 2, 0, 0}},
      {"other player on a treasure", U'N', {2, 2, 0, 0}, Player{2, 1, 40, 0}},
  };
  for (const auto& c : cases) {
    const MoveResult r = moved(move1(c.move, b, c.mover, c.other));
    EXPECT_EQ(r.first, c.mover) << c.name;
    EXPECT_TRUE(r.second.sharesStorageWith(b.cells)) << c.name;
  }
  // Player 2 cannot enter player 1's base.
  const MoveResult p2 = moved(applyMove(U'N', b.cells, *b.player2, FieldOpponentBase, FieldBase, b.player1));
  EXPECT_EQ(p2.first, *b.player2);
}

TEST(ApplyMove, OnlyEdgesAndWallsBlockWithoutPlayer2) {
  const Board b = loadOrFail(sampleBoard);
  EXPECT_EQ(moved(move1(U'L', b, {2, 2, 0, 0}, std::nullopt)).first, (Player{1, 2, 0, 0}));
  EXPECT_EQ(moved(move1(U'D', b, {3, 4, 0, 0}, std::nullopt)).first, (Player{3, 5, 0, 0}));
}

TEST(ApplyMove, PicksUpIntoANewGrid) {
  const Board b = loadOrFail(sampleBoard);
  const MoveResult r = moved(move1(U'N', b, {2, 2, 0, 5}, b.player2));
  EXPECT_EQ(r.first, (Player{2, 1, 37, 5}));
  EXPECT_EQ(r.second.at({1, 2}), FieldEmpty);
  EXPECT_EQ(b.cells.at({1, 2}), FieldTreasure(37));  // the grid passed in is untouched
  EXPECT_FALSE(r.second.sharesStorageWith(b.cells));
  for (int k = 0; k < 100; ++k) {
    if (k != 1) {
      EXPECT_EQ(r.second.cells()[static_cast<std::size_t>(k)], b.cells.cells()[static_cast<std::size_t>(k)]);
    }
  }
}

TEST(ApplyMove, CarryingWalksOverTreasures) {
  const Board b = loadOrFail(sampleBoard);
  const MoveResult onto = moved(move1(U'P', b, {9, 1, 12, 0}, std::nullopt));
  EXPECT_EQ(onto.first, (Player{10, 1, 12, 0}));
  EXPECT_TRUE(onto.second.sharesStorageWith(b.cells));
  const MoveResult off = moved(move1(U'D', b, onto.first, std::nullopt));
  EXPECT_EQ(off.first, (Player{10, 2, 12, 0}));
  EXPECT_EQ(off.second.at({1, 10}), FieldTreasure(50));
}

TEST(ApplyMove, DeliversAtTheOwnBase) {
  const Board b = loadOrFail(sampleBoard);
  EXPECT_EQ(moved(move1(U'D', b, {2, 1, 37, 5}, std::nullopt)).first, (Player{2, 2, 0, 42}));
  EXPECT_EQ(moved(move1(U'D', b, {2, 1, 0, 5}, std::nullopt)).first, (Player{2, 2, 0, 5}));
  // Player 2 delivers at its own base, the "--" cell.
  const MoveResult p2 =
      moved(applyMove(U'L', b.cells, {3, 3, 9, 1}, FieldOpponentBase, FieldBase, b.player1));
  EXPECT_EQ(p2.first, (Player{2, 3, 0, 10}));
}

TEST(ApplyMove, ZeroTreasureIsPickedUpAndLeavesHandsFree) {
  const Board b = loadOrFail(sampleBoard);
  const MoveResult onZero = moved(move1(U'L', b, {4, 3, 0, 0}, std::nullopt));
  EXPECT_EQ(onZero.first, (Player{3, 3, 0, 0}));
  EXPECT_EQ(onZero.second.at({3, 3}), FieldEmpty);
  EXPECT_FALSE(onZero.second.sharesStorageWith(b.cells));
  // Still empty-handed: the next treasure is picked up.
  const MoveResult next =
      moved(applyMove(U'P', onZero.second, {1, 1, 0, 0}, FieldBase, FieldOpponentBase, std::nullopt));
  EXPECT_EQ(next.first, (Player{2, 1, 37, 0}));
}

TEST(ApplyMove, BlockedOnOwnGroundChangesNothing) {
  const Board b = loadOrFail(sampleBoard);
  const MoveResult onBase = moved(move1(U'P', b, b.player1, b.player2));  // wall to the east
  EXPECT_EQ(onBase.first, b.player1);
  EXPECT_TRUE(onBase.second.sharesStorageWith(b.cells));
  const MoveResult onTreasure = moved(move1(U'N', b, {10, 1, 12, 3}, std::nullopt));
  EXPECT_EQ(onTreasure.first, (Player{10, 1, 12, 3}));
  EXPECT_TRUE(onTreasure.second.sharesStorageWith(b.cells));
}

}  // namespace
}  // namespace kelvaro
