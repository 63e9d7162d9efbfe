// The computer opponents: the frame, the trivial and the simple policy on drawn boards.
#include "Game/Opponent.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Game/EngineTestSupport.h"
#include "Game/Texts.h"

namespace kelvaro {
namespace {

// A board drawn as text (count line included), loaded by the real loader, with player 2 on
// turn, moved to `p2` when given and carrying `carried`.
Board p2Turn(std::string_view text, std::optional<Position> p2 = std::nullopt, int carried = 0) {
  // The loader puts player 2 on its base; the turn, position and load are then changed directly,
  // so states that would take several moves to reach can be set up at once. Only the player moves:
  // the base stays where the text has it. Without a "--" in the text there is no player 2, and
  // both p2 and carried are ignored.
  Board b = testing::loadOrFail(text);
  b.onTurn = Player2;
  if (b.player2) {
    if (p2) {
      // Players keep x and y while positions are row and column, so the row goes to y and the
      // column to x. Swapping them would go unnoticed on the diagonal, as at (5, 5).
      b.player2->y = p2->row;
      b.player2->x = p2->column;
    }
    b.player2->carried = carried;
  }
  return b;
}

// Formats a position for failure messages and for the text lists compared below.
std::string at(Position p) {
  return "(" + std::to_string(p.row) + "," + std::to_string(p.column) + ")";
}

// Passes only if the call throws an InternalError whose text is that of the given failure, so a
// check that fires in the wrong function is caught too. Exceptions of other types are not handled
// here and reach the test framework.
void expectFailure(const std::function<void()>& call, const InternalFailure& failure,
                   const std::string& context) {
  try {
    call();
    ADD_FAILURE() << context << ": no failure";
  } catch (const InternalError& e) {
    EXPECT_EQ(e.what(), failure.message()) << context;
  }
}

// In the policy examples player 2's base is at (5, 5) and player 1 with its base far away at
// (10, 10); only the treasures differ.
constexpr std::string_view tieAt35And57 =
    "20\n"
    ".. .. .. .. .. .. .. .. .. ..\n"
    ".. .. .. .. .. .. .. .. .. ..\n"
    ".. .. .. .. 30 .. .. .. .. ..\n"
    ".. .. .. .. .. .. .. .. .. ..\n"
    ".. .. .. .. -- .. 30 .. .. ..\n"
    ".. .. .. .. .. .. .. .. .. ..\n"
    ".. .. .. .. .. .. .. .. .. ..\n"
    ".. .. .. .. .. .. .. .. .. ..\n"
    ".. .. .. .. .. .. .. .. .. ..\n"
    ".. .. .. .. .. .. .. .. .. ++\n";

constexpr std::string_view onlyAt44 =
    "20\n"
    ".. .. .. .. .. .. .. .. .. ..\n"
    ".. .. .. .. .. .. .. .. .. ..\n"
    ".. .. .. .. .. .. .. .. .. ..\n"
    ".. .. .. 50 .. .. .. .. .. ..\n"
    ".. .. .. .. -- .. .. .. .. ..\n"
    ".. .. .. .. .. .. .. .. .. ..\n"
    ".. .. .. .. .. .. .. .. .. ..\n"
    ".. .. .. .. .. .. .. .. .. ..\n"
    ".. .. .. .. .. .. .. .. .. ..\n"
    ".. .. .. .. .. .. .. .. .. ++\n";

constexpr std::string_view noTreasure =
    "20\n"
    ".. .. .. .. .. .. .. .. .. ..\n"
    ".. .. .. .. .. .. .. .. .. ..\n"
    ".. .. .. .. .. .. .. .. .. ..\n"
    ".. .. .. .. .. .. .. .. .. ..\n"
    ".. .. .. .. -- .. .. .. .. ..\n"
    ".. .. .. .. .. .. .. .. .. ..\n"
    ".. .. .. .. .. .. .. .. .. ..\n"
    ".. .. .. .. .. .. .. .. .. ..\n"
    ".. .. .. .. .. .. .. .. .. ..\n"
    ".. .. .. .. .. .. .. .. .. ++\n";

// 20 at (3, 5) and 30 at (5, 7), both 2 moves away; 60 at (5, 2), 3 moves away.
constexpr std::string_view threeTreasures =
    "9\n"
    ".. .. .. .. .. .. .. .. .. ..\n"
    ".. .. .. .. .. .. .. .. .. ..\n"
    ".. .. .. .. 20 .. .. .. .. ..\n"
    ".. .. .. .. .. .. .. .. .. ..\n"
    ".. 60 .. .. -- .. 30 .. .. ..\n"
    ".. .. .. .. .. .. .. .. .. ..\n"
    ".. .. .. .. .. .. .. .. .. ..\n"
    ".. .. .. .. .. .. .. .. .. ..\n"
    ".. .. .. .. .. .. .. .. .. ..\n"
    ".. .. .. .. .. .. .. .. .. ++\n";

// Player 2's base below a wall whose one gap is (3, 5).
constexpr std::string_view wallWithGap =
    "20\n"
    ".. .. .. .. .. .. .. .. .. ..\n"
    ".. .. .. .. .. 40 .. .. .. ..\n"
    "XX XX XX XX .. XX XX XX XX XX\n"
    ".. .. .. .. .. .. .. .. .. ..\n"
    ".. .. .. .. -- .. .. .. .. ..\n"
    ".. .. .. .. .. .. .. .. .. ..\n"
    ".. .. .. .. .. .. .. .. .. ..\n"
    ".. .. .. .. .. .. .. .. .. ..\n"
    ".. .. .. .. .. .. .. .. .. ..\n"
    ".. .. .. .. .. .. .. .. .. ++\n";

// The same board with player 1 moved into the gap.
Board gapBlocked(std::optional<Position> p2, int carried) {
  Board b = p2Turn(wallWithGap, p2, carried);
  b.player1.y = 3;
  b.player1.x = 5;
  return b;
}

// One row of a policy table: the state to decide on and the single move expected from it.
struct PolicyCase {
  const char* name;
  Board board;
  // Moves are letters: N goes up a row, D down a row, L left a column and P right a column.
  char32_t want;
};

// Runs one opponent over a table, so that the trivial and the simple one are checked in the same
// way. A wrong answer is reported under the case's name and the remaining cases still run.
void expectMoves(const std::vector<PolicyCase>& cases, char32_t (*opponent)(const GameState&)) {
  for (const PolicyCase& c : cases) {
    EXPECT_EQ(opponent(GameState(c.board)), c.want) << c.name;
  }
}

// ---- The frame ----

TEST(OpponentUsingPolicy, RefusesStatesWithoutPlayerTwoOnTurn) {
  Board p1OnTurn = p2Turn(noTreasure);
  p1OnTurn.onTurn = Player1;
  Board noPlayer2 = p2Turn(
      "20\n"
      ".. .. .. .. .. .. .. .. .. ..\n"
      ".. .. .. .. .. .. .. .. .. ..\n"
      ".. .. .. .. .. .. .. .. .. ..\n"
      ".. .. .. .. .. .. .. .. .. ..\n"
      ".. .. .. .. .. .. .. .. .. ..\n"
      ".. .. .. .. .. .. .. .. .. ..\n"
      ".. .. .. .. .. .. .. .. .. ..\n"
      ".. .. .. .. .. .. .. .. .. ..\n"
      ".. .. .. .. .. .. .. .. .. ..\n"
      ".. .. .. .. .. .. .. .. .. ++\n");
  struct Case {
    const char* name;
    GameState state;
    const InternalFailure* trivial;  // what opponentTrivial and opponentSimple raise
    const InternalFailure* simple;
  };
  const Case cases[] = {
      {"finished game", GameState(std::string("Konec hry: 3 4")), &errOpponentTrivial, &errOpponentSimple},
      {"player 1 on turn", GameState(p1OnTurn), &errOpponentUsingPolicy, &errOpponentUsingPolicy},
      {"no player 2", GameState(noPlayer2), &errOpponentTrivial, &errOpponentSimple},
  };
  for (const Case& c : cases) {
    bool called = false;
    const OpponentPolicy policy = [&](Position, Position, const DistanceMap&, const DistanceMap&) {
      called = true;
      return U'N';
    };
    expectFailure([&] { (void)opponentUsingPolicy(c.state, policy); }, errOpponentUsingPolicy, c.name);
    EXPECT_FALSE(called) << c.name;
    expectFailure([&] { (void)opponentTrivial(c.state); }, *c.trivial, c.name);
    expectFailure([&] { (void)opponentSimple(c.state); }, *c.simple, c.name);
  }
}

TEST(OpponentUsingPolicy, HandsPositionHomeAndBothMapsToThePolicy) {
  // Player 2 (x 3, y 8) stands at row 8, column 3; player 1 at (2, 5) is a wall in both maps.
  Board b = p2Turn(onlyAt44, Position{8, 3});
  b.player1.y = 2;
  b.player1.x = 5;
  int calls = 0;
  const char32_t move = opponentUsingPolicy(
      GameState(b),
      [&](Position position, Position home, const DistanceMap& fromMe, const DistanceMap& fromHome) {
        ++calls;
        EXPECT_EQ(position, (Position{8, 3}));
        EXPECT_EQ(home, (Position{5, 5}));
        EXPECT_EQ(fromMe.start(), position);
        EXPECT_EQ(fromHome.start(), home);
        EXPECT_FALSE(fromMe.contains({2, 5}));
        EXPECT_FALSE(fromHome.contains({2, 5}));
        // fromMe stops at the treasure; fromHome searches through it.
        EXPECT_EQ(fromMe.size(), 98u);
        EXPECT_EQ(fromHome.size(), 98u);
        EXPECT_EQ(fromHome.info({4, 4})->field, FieldTreasure(50));
        return U'Q';
      });
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(move, U'Q');  // the policy's answer, unchanged
}

TEST(OpponentUsingPolicy, PlayerOneInTheOnlyGapSeparatesTheMaps) {
  (void)opponentUsingPolicy(
      GameState(gapBlocked(Position{1, 5}, 0)),
      [](Position position, Position home, const DistanceMap& fromMe, const DistanceMap& fromHome) {
        // Player 2 stands above the wall and its base lies below it. With player 1 in the gap
        // neither search gets across, so a policy must be ready for a home that is missing from
        // fromMe and a position that is missing from fromHome.
        EXPECT_FALSE(fromHome.contains(position));
        EXPECT_FALSE(fromMe.contains(home));
        // The treasure is on player 2's side and stays reachable, so a missing home does not mean
        // an empty map.
        EXPECT_TRUE(fromMe.contains({2, 6}));
        return U'N';
      });
}

TEST(BlockPlayer1, WallsPlayerOnesCellOnly) {
  const Board b = p2Turn(threeTreasures);
  for (Position p1 : {Position{10, 10}, Position{3, 5}, Position{1, 1}}) {
    Player player1 = b.player1;
    player1.y = p1.row;
    player1.x = p1.column;
    const Grid::Cells blocked = blockPlayer1(b.cells.cells(), player1);
    for (std::size_t i = 0; i < blocked.size(); ++i) {
      const bool isP1 = i == Grid::indexOf(p1);
      EXPECT_EQ(blocked[i], isP1 ? FieldWall : b.cells.cells()[i]) << at(p1) << " cell " << i;
    }
  }
  EXPECT_EQ(b.cells.at({10, 10}), FieldBase);  // the board's own cells stay as they were
  EXPECT_THROW((void)blockPlayer1(b.cells.cells(), Player{11, 1, 0, 0}), InternalError);
  EXPECT_THROW((void)blockPlayer1(b.cells.cells(), Player{1, 0, 0, 0}), InternalError);
}

TEST(OpponentHome, FirstOpponentBaseInRowMajorOrder) {
  const Board b = p2Turn(
      "20\n"
      ".. .. .. .. .. .. .. .. .. ..\n"
      ".. .. .. .. .. .. .. .. .. ..\n"
      ".. .. .. .. .. .. .. .. .. ..\n"
      ".. .. .. .. .. .. .. .. .. ..\n"
      ".. -- .. .. .. .. .. .. .. ..\n"
      ".. .. .. .. .. .. .. .. .. ..\n"
      ".. .. .. .. .. .. .. .. .. ..\n"
      ".. .. .. .. .. .. .. .. .. ..\n"
      ".. .. .. .. .. .. .. .. .. ..\n"
      ".. .. .. .. .. .. .. .. .. ++\n");
  EXPECT_EQ(opponentHome(b.cells.cells()), (Position{5, 2}));
  // A second base of player 2 never comes from the loader, but the frame accepts any grid.
  EXPECT_EQ(opponentHome(b.cells.with({4, 9}, FieldOpponentBase).cells()), (Position{4, 9}));
  // The grid's with returns a changed grid and leaves the board as it was, so (5, 2) is still the
  // only base here, and clearing it leaves none to find.
  EXPECT_THROW((void)opponentHome(b.cells.with({5, 2}, FieldEmpty).cells()), InternalError);
}

// ---- The trivial policy ----

TEST(OpponentTrivial, PicksTheNearestTreasureOrWalksHome) {
  expectMoves(
      {
          {"tie between (3,5) and (5,7) goes to the lower row", p2Turn(tieAt35And57), U'N'},
          {"the way to (4,4) goes up first", p2Turn(onlyAt44), U'N'},
          // Carrying from (3, 7): the search from home reached it by N, N, P, P.
          {"carrying home from (3,7)", p2Turn(noTreasure, Position{3, 7}, 20), U'L'},
          {"carrying home from (3,6)", p2Turn(noTreasure, Position{3, 6}, 20), U'L'},
          {"carrying home from (3,5)", p2Turn(noTreasure, Position{3, 5}, 20), U'D'},
          {"carrying home from (4,5)", p2Turn(noTreasure, Position{4, 5}, 20), U'D'},
          // Not carrying, the way from (3, 7) to (4, 4) goes down first; carrying, it would go home "L".
          {"a carried treasure of value 0 counts as nothing", p2Turn(onlyAt44, Position{3, 7}, 0), U'D'},
          {"no treasure: N", p2Turn(noTreasure, Position{1, 1}), U'N'},
          {"the only treasure walled off: N",
           p2Turn("20\n"
                  ".. .. .. .. .. .. .. .. XX 77\n"
                  ".. .. .. .. .. .. .. .. .. XX\n"
                  ".. .. .. .. .. .. .. .. .. ..\n"
                  ".. .. .. .. .. .. .. .. .. ..\n"
                  ".. .. .. .. .. .. .. .. .. ..\n"
                  ".. .. .. .. .. .. .. .. .. ..\n"
                  ".. .. .. .. .. .. .. .. .. ..\n"
                  ".. .. .. .. .. .. .. .. .. ..\n"
                  ".. .. .. .. .. .. .. .. .. ..\n"
                  ".. -- .. .. .. .. .. .. .. ++\n"),
           U'N'},
          {"the only treasure behind player 1: N", gapBlocked(Position{4, 3}, 0), U'N'},
          {"the same treasure with the gap free", p2Turn(wallWithGap, Position{4, 3}), U'P'},
          {"carrying with player 1 on the only way home: N", gapBlocked(Position{2, 5}, 40), U'N'},
          {"carrying with the way home free", p2Turn(wallWithGap, Position{2, 5}, 40), U'D'},
          {"value plays no part: 00 at distance 1 beats 99 at distance 2",
           p2Turn("20\n"
                  ".. .. .. .. .. .. .. .. .. ..\n"
                  ".. .. .. .. .. .. .. .. .. ..\n"
                  ".. .. .. .. 99 .. .. .. .. ..\n"
                  ".. .. .. .. .. .. .. .. .. ..\n"
                  ".. .. .. 00 -- .. .. .. .. ..\n"
                  ".. .. .. .. .. .. .. .. .. ..\n"
                  ".. .. .. .. .. .. .. .. .. ..\n"
                  ".. .. .. .. .. .. .. .. .. ..\n"
                  ".. .. .. .. .. .. .. .. .. ..\n"
                  ".. .. .. .. .. .. .. .. .. ++\n"),
           U'L'},
          {"the nearest treasure even with too few moves left",
           p2Turn("1\n"
                  ".. .. .. .. .. .. .. .. .. ..\n"
                  ".. .. .. .. .. .. .. .. .. ..\n"
                  ".. .. .. .. .. .. .. .. .. ..\n"
                  ".. .. .. .. .. .. .. .. .. ..\n"
                  ".. .. .. .. -- .. .. 90 .. ..\n"
                  ".. .. .. .. .. .. .. .. .. ..\n"
                  ".. .. .. .. .. .. .. .. .. ..\n"
                  ".. .. .. .. .. .. .. .. .. ..\n"
                  ".. .. .. .. .. .. .. .. .. ..\n"
                  ".. .. .. .. .. .. .. .. .. ++\n"),
           U'P'},
      },
      opponentTrivial);
}

TEST(TreasureCells, OnlyTreasuresReachedWithoutCrossingAnother) {
  // 99 at (5, 7) is reachable only across 01 at (5, 6).
  const Board b = p2Turn(
      "20\n"
      ".. .. .. .. .. .. .. .. .. ..\n"
      ".. .. 05 .. .. .. .. .. .. ..\n"
      ".. .. .. .. .. .. .. .. .. ..\n"
      ".. .. .. .. XX XX XX .. .. ..\n"
      ".. .. .. .. -- 01 99 XX .. ..\n"
      ".. .. .. .. XX XX XX .. .. ..\n"
      ".. .. .. .. .. .. .. .. .. ..\n"
      ".. .. .. .. .. .. .. .. .. ..\n"
      ".. .. .. .. .. .. .. .. .. ..\n"
      "00 .. .. .. .. .. .. .. .. ++\n");
  // The last argument tells whether the search goes on past a treasure. With false it ends at 01,
  // and since walls close the other three sides of (5, 7), the 99 is not reached at all. Player 2
  // would pick up the 01 on the way, so the 99 is no target yet.
  const DistanceMap fromMe = computeDistances(b.cells.cells(), {5, 5}, false);
  const std::vector<MapCell> treasures = treasureCells(fromMe);
  std::vector<std::string> found;
  // Each treasure becomes text such as "(2,3)=5@5", meaning value 5 at distance 5, so one
  // comparison covers position, value, distance and order and a failure is readable.
  for (const MapCell& t : treasures) {
    found.push_back(at(t.position) + "=" + std::to_string(t.entry.field.treasureValue()) + "@" +
                    std::to_string(t.entry.distance));
  }
  // The list follows row order, not distance: (2, 3) at 5 moves comes before (5, 6) at 1. Choosing
  // by distance is left to nearestTreasure, and the tie rules of the policies rest on this order.
  EXPECT_EQ(found, (std::vector<std::string>{"(2,3)=5@5", "(5,6)=1@1", "(10,1)=0@9"}));
  EXPECT_EQ(nearestTreasure(treasures).position, (Position{5, 6}));
  // An empty list has no nearest treasure, so callers must handle that case before they ask.
  EXPECT_THROW((void)nearestTreasure({}), InternalError);
  // A start on a treasure is in the list too.
  EXPECT_EQ(treasureCells(computeDistances(b.cells.cells(), {5, 6}, false)).size(), 1u);
}

// ---- The simple policy ----

TEST(OpponentMovesLeft, FloorDivision) {
  constexpr std::int64_t largest = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t smallest = std::numeric_limits<std::int64_t>::min();
  const std::pair<std::int64_t, std::int64_t> cases[] = {
      {1, 1},
      {2, 1},
      {3, 2},
      {10, 5},
      {0, 0},
      {-1, 0},
      {-2, -1},
      {-3, -1},
      {largest, largest / 2 + 1},
      {smallest, smallest / 2},
  };
  for (const auto& [movesLeft, budget] : cases) {
    EXPECT_EQ(opponentMovesLeft(movesLeft), budget) << movesLeft;
  }
}

TEST(OpponentSimple, BestValuePerMoveWithinTheBudget) {
  auto withMoves = [](std::string_view text, std::int64_t movesLeft, std::optional<Position> p2 = {},
                      int carried = 0) {
    Board b = p2Turn(text, p2, carried);
    b.movesLeft = movesLeft;
    return b;
  };
  constexpr std::string_view equalPerMove =
      "20\n"
      ".. .. .. .. .. .. .. .. .. ..\n"
      ".. .. .. .. .. .. .. .. .. ..\n"
      ".. .. .. .. 20 .. .. .. .. ..\n"
      ".. .. .. .. .. .. .. .. .. ..\n"
      ".. .. .. .. -- .. .. 30 .. ..\n"
      ".. .. .. .. .. .. .. .. .. ..\n"
      ".. .. .. .. .. .. .. .. .. ..\n"
      ".. .. .. .. .. .. .. .. .. ..\n"
      ".. .. .. .. .. .. .. .. .. ..\n"
      ".. .. .. .. .. .. .. .. .. ++\n";
  constexpr std::string_view oneAt57 =
      "20\n"
      ".. .. .. .. .. .. .. .. .. ..\n"
      ".. .. .. .. .. .. .. .. .. ..\n"
      ".. .. .. .. .. .. .. .. .. ..\n"
      ".. .. .. .. .. .. .. .. .. ..\n"
      ".. .. .. .. -- .. 40 .. .. ..\n"
      ".. .. .. .. .. .. .. .. .. ..\n"
      ".. .. .. .. .. .. .. .. .. ..\n"
      ".. .. .. .. .. .. .. .. .. ..\n"
      ".. .. .. .. .. .. .. .. .. ..\n"
      ".. .. .. .. .. .. .. .. .. ++\n";
  constexpr std::string_view oneAt56 =
      "20\n"
      ".. .. .. .. .. .. .. .. .. ..\n"
      ".. .. .. .. .. .. .. .. .. ..\n"
      ".. .. .. .. .. .. .. .. .. ..\n"
      ".. .. .. .. .. .. .. .. .. ..\n"
      ".. .. .. .. -- 40 .. .. .. ..\n"
      ".. .. .. .. .. .. .. .. .. ..\n"
      ".. .. .. .. .. .. .. .. .. ..\n"
      ".. .. .. .. .. .. .. .. .. ..\n"
      ".. .. .. .. .. .. .. .. .. ..\n"
      ".. .. .. .. .. .. .. .. .. ++\n";
  constexpr std::string_view allZero =
      "20\n"
      ".. .. .. .. .. .. .. .. .. ..\n"
      ".. .. .. .. .. .. .. .. .. ..\n"
      ".. .. .. .. 00 .. .. .. .. ..\n"
      ".. .. .. .. .. .. .. .. .. ..\n"
      ".. .. 00 .. -- .. .. .. .. ..\n"
      ".. .. .. .. .. .. .. .. .. ..\n"
      ".. .. .. .. 00 .. .. .. .. ..\n"
      ".. .. .. .. .. .. .. .. .. ..\n"
      ".. .. .. .. .. .. .. .. .. ..\n"
      ".. .. .. .. .. .. .. .. .. ++\n";
  expectMoves(
      {
          {"budget 5: (5,2) too far, 30/4 beats 20/4", withMoves(threeTreasures, 9), U'P'},
          {"budget 6: 60/6 beats 20/4 and 30/4", withMoves(threeTreasures, 11), U'L'},
          {"equal fractions go to the later candidate", withMoves(tieAt35And57, 8), U'P'},
          {"20/4 equals 30/6: the later one", withMoves(equalPerMove, 12), U'P'},
          {"cost equal to the budget is affordable", withMoves(oneAt57, 7), U'P'},
          {"cost one above the budget is not", withMoves(oneAt57, 6), U'N'},
          {"movesLeft 1: budget 1 buys nothing", withMoves(oneAt56, 1), U'N'},
          {"movesLeft 2: budget 1 buys nothing", withMoves(oneAt56, 2), U'N'},
          {"movesLeft 3: budget 2 buys cost 2", withMoves(oneAt56, 3), U'P'},
          {"all worth 0: the last in position order", withMoves(allZero, 20), U'D'},
          // Away from home at (3, 5): 40 at (5, 7) is 4 moves from player 2 and 2 from home.
          {"away from home: cost counts both ways", withMoves(oneAt57, 12, Position{3, 5}), U'D'},
          {"away from home: one move short", withMoves(oneAt57, 10, Position{3, 5}), U'N'},
          {"the way home along the same map as trivial", withMoves(oneAt57, 1, Position{3, 7}, 20), U'L'},
          {"treasure next to player 2 but player 1 blocks its way home", gapBlocked(Position{2, 5}, 0), U'N'},
          {"the same with the gap free", withMoves(wallWithGap, 20, Position{2, 5}), U'P'},
      },
      opponentSimple);
  // The trivial opponent breaks the same tie the other way.
  EXPECT_EQ(opponentTrivial(GameState(withMoves(tieAt35And57, 8))), U'N');
}

TEST(TreasureScore, ValueAndBothDistances) {
  // Player 2 at (3, 5), home (5, 5): the treasure at (1, 5) is 2 moves away and 4 from home.
  const Board b = p2Turn(
      "20\n"
      ".. .. .. .. 15 .. .. .. .. ..\n"
      ".. .. .. .. .. .. .. .. .. ..\n"
      ".. .. .. .. .. .. .. .. .. ..\n"
      ".. .. .. .. .. .. .. .. .. ..\n"
      ".. .. .. .. -- .. .. .. .. ..\n"
      ".. .. .. .. .. .. .. .. .. ..\n"
      ".. .. .. .. .. .. .. .. .. ..\n"
      ".. .. .. .. .. .. .. .. .. ..\n"
      ".. .. .. .. .. .. .. .. .. ..\n"
      ".. .. .. .. .. .. .. .. .. ++\n");
  // The searches use different settings, as in the frame: the one from player 2 ends at treasures,
  // the one from home goes through them.
  const DistanceMap fromMe = computeDistances(b.cells.cells(), {3, 5}, false);
  const DistanceMap fromHome = computeDistances(b.cells.cells(), {5, 5}, true);
  const DistanceEntry mine = fromMe.find({1, 5}).value();
  EXPECT_TRUE(isTreasureInfo({1, 5}, mine));
  // An empty cell is in the map as well, so being found there is not enough to count as a
  // treasure.
  EXPECT_FALSE(isTreasureInfo({1, 5}, *fromMe.find({1, 4})));
  // The score holds the value and the sum of both ways, 2 + 4 = 6, and leaves the division undone
  // so that nothing is lost to rounding.
  EXPECT_EQ(treasureScore({1, 5}, *fromHome.find({1, 5}), mine), (TreasureScore{15, 6}));
  // The entry from player 2's search is still that of the treasure; only the position and the home
  // entry belong to an empty cell. That alone must raise the failure.
  expectFailure(
      [&] {
        (void)treasureScore({1, 4}, *fromHome.find({1, 4}), mine);
      },
      errTreasureScore, "empty cell scored");
}

TEST(BestTreasure, CrossMultipliedTiesToTheLater) {
  // The candidates are written out as position, value and cost, so the choice is tested without
  // any board or search.
  struct Case {
    const char* name;
    std::vector<ScoredTreasure> candidates;
    Position want;
  };
  // Fractions are compared by multiplying crosswise: 20/4 against 60/6 becomes 20 * 6 = 120
  // against 60 * 4 = 240. Whole-number division would fail on 1/198 against 0/2, as both give 0
  // and the tie would go to the later one; crosswise it is 2 against 0. On a tie the later
  // candidate wins, so the order of the list matters.
  const Case cases[] = {
      {"single", {{{1, 1}, {5, 4}}}, {1, 1}},
      {"larger fraction", {{{1, 1}, {20, 4}}, {{1, 2}, {60, 6}}, {{1, 3}, {30, 6}}}, {1, 2}},
      {"equal fractions: later", {{{1, 1}, {20, 4}}, {{1, 2}, {30, 6}}}, {1, 2}},
      {"zero never beats a positive value", {{{1, 1}, {1, 198}}, {{1, 2}, {0, 2}}}, {1, 1}},
      {"all zero: the last", {{{1, 1}, {0, 2}}, {{1, 2}, {0, 4}}, {{1, 3}, {0, 8}}}, {1, 3}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bestTreasure(c.candidates).first, c.want) << c.name;
  }
  // As with nearestTreasure, the caller has to deal with an empty list first, which is what
  // remains when nothing is affordable.
  EXPECT_THROW((void)bestTreasure({}), InternalError);
  const std::vector<ScoredTreasure> scored = {{{1, 1}, {5, 4}}, {{1, 2}, {5, 5}}, {{1, 3}, {5, 3}}};
  // A cost equal to the budget is kept and 5 is dropped from a budget of 4. The rest keep their
  // order, which bestTreasure needs for its ties.
  EXPECT_EQ(affordableTreasures(scored, 4),
            (std::vector<ScoredTreasure>{{{1, 1}, {5, 4}}, {{1, 3}, {5, 3}}}));
  // A negative budget, which a negative move count produces, is no error; it simply buys nothing.
  EXPECT_TRUE(affordableTreasures(scored, -1).empty());
}

// The opponents keep no state: calls from many threads at once give the answers of calls made
// one after another.
TEST(Opponents, SafeFromManyThreadsAtOnce) {
  const std::vector<Board> boards = {p2Turn(threeTreasures), p2Turn(tieAt35And57),
                                     p2Turn(noTreasure, Position{3, 7}, 20), gapBlocked(Position{2, 5}, 0)};
  std::vector<char32_t> want;
  for (const Board& b : boards) {
    want.push_back(opponentTrivial(GameState(b)));
    want.push_back(opponentSimple(GameState(b)));
  }
  std::vector<std::vector<char32_t>> got(8);
  std::vector<std::thread> threads;
  for (auto& mine : got) {
    threads.emplace_back([&boards, &mine] {
      for (int round = 0; round < 200; ++round) {
        mine.clear();
        for (const Board& b : boards) {
          mine.push_back(opponentTrivial(GameState(b)));
          mine.push_back(opponentSimple(GameState(b)));
        }
      }
    });
  }
  for (std::thread& t : threads) {
    t.join();
  }
  for (const auto& mine : got) {
    EXPECT_EQ(mine, want);
  }
}

}  // namespace
}  // namespace kelvaro
