// Distance maps: the neighbour step, the breadth-first search and the moves read off a map.
#include "Game/Distance.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "Game/EngineTestSupport.h"
#include "Game/Texts.h"

namespace kelvaro {
namespace {

// The cells of a board drawn as text (the move count line is added here).
Grid::Cells gridOf(std::string_view rows) {
  return testing::loadOrFail("10\n" + std::string(rows)).cells.cells();
}

DistanceInfo entry(Field field, std::int64_t distance, std::string path) {
  return DistanceInfo{field, distance, std::move(path)};
}

std::string describe(const std::vector<Position>& ps) {
  std::string out;
  for (Position p : ps) {
    out += "(" + std::to_string(p.row) + "," + std::to_string(p.column) + ")";
  }
  return out;
}

// An open board with player 1's base at (1, 1); a search from there reaches every cell.
const std::string openFrom11 = testing::padRows("++ .. .. .. .. .. .. .. .. ..\n");

// The same with the base at (5, 5).
const std::string openFrom55 = testing::padRows(
    ".. .. .. .. .. .. .. .. .. ..\n"
    ".. .. .. .. .. .. .. .. .. ..\n"
    ".. .. .. .. .. .. .. .. .. ..\n"
    ".. .. .. .. .. .. .. .. .. ..\n"
    ".. .. .. .. ++ .. .. .. .. ..\n");

// ---- The neighbour step ----

struct StepCase {
  const char* name;
  std::string rows;
  Position start;
  int expansions;  // cells taken off the queue and expanded, the start first
  std::vector<Position> queueAfter;
  std::vector<std::pair<Position, DistanceInfo>> entries;  // entries that must be in the map
  std::size_t mapSize;
};

TEST(ExpandNeighbours, EntersAndQueuesNeighboursInOrder) {
  const std::vector<StepCase> cases = {
      {"corner (1,1): N and L are off the board",
       openFrom11,
       {1, 1},
       1,
       {{2, 1}, {1, 2}},
       {{{2, 1}, entry(FieldEmpty, 1, "D")}, {{1, 2}, entry(FieldEmpty, 1, "P")}},
       3},
      {"corner (10,10): D and P are off the board",
       openFrom11,
       {10, 10},
       1,
       {{9, 10}, {10, 9}},
       {{{9, 10}, entry(FieldEmpty, 1, "N")}, {{10, 9}, entry(FieldEmpty, 1, "L")}},
       3},
      {"a wall and player 1's base are never entered",
       testing::padRows(".. .. .. .. .. .. .. .. .. ..\n"
                        ".. .. .. .. .. .. .. .. .. ..\n"
                        ".. .. .. .. .. .. .. .. .. ..\n"
                        ".. .. .. .. XX .. .. .. .. ..\n"
                        ".. .. .. .. .. .. .. .. .. ..\n"
                        ".. .. .. .. ++ .. .. .. .. ..\n"),
       {5, 5},
       1,
       {{5, 4}, {5, 6}},
       {{{5, 4}, entry(FieldEmpty, 1, "L")}, {{5, 6}, entry(FieldEmpty, 1, "P")}},
       3},
      {"player 2's base and treasures are entered with their fields",
       ".. .. .. .. .. .. .. .. .. ..\n"
       ".. .. .. .. .. .. .. .. .. ..\n"
       ".. .. .. .. .. .. .. .. .. ..\n"
       ".. .. .. .. 42 .. .. .. .. ..\n"
       ".. .. .. -- .. 00 .. .. .. ..\n"
       ".. .. .. .. .. .. .. .. .. ..\n"
       ".. .. .. .. .. .. .. .. .. ..\n"
       ".. .. .. .. .. .. .. .. .. ..\n"
       ".. .. .. .. .. .. .. .. .. ..\n"
       "++ .. .. .. .. .. .. .. .. ..\n",
       {5, 5},
       1,
       {{4, 5}, {6, 5}, {5, 4}, {5, 6}},
       {{{5, 5}, entry(FieldEmpty, 0, "")},
        {{4, 5}, entry(FieldTreasure(42), 1, "N")},
        {{6, 5}, entry(FieldEmpty, 1, "D")},
        {{5, 4}, entry(FieldOpponentBase, 1, "L")},
        {{5, 6}, entry(FieldTreasure(0), 1, "P")}},
       5},
      {"all four neighbours skipped",
       testing::padRows("++ .. .. .. .. .. .. .. .. ..\n"
                        ".. XX .. .. .. .. .. .. .. ..\n"
                        "XX .. .. .. .. .. .. .. .. ..\n"),
       {2, 1},
       1,
       {},
       {{{2, 1}, entry(FieldEmpty, 0, "")}},
       1},
      // From (5, 5): the start, then (4, 5), (6, 5) and (5, 4) are expanded. (4, 4) is found from
      // (4, 5) first, so its way goes up, then left; (5, 4) finding it again changes nothing, and
      // nothing re-enters the start.
      {"cells already found keep their entries",
       openFrom55,
       {5, 5},
       4,
       {{5, 6}, {3, 5}, {4, 4}, {4, 6}, {7, 5}, {6, 4}, {6, 6}, {5, 3}},
       {{{5, 5}, entry(FieldBase, 0, "")},
        {{4, 4}, entry(FieldEmpty, 2, "LN")},
        {{6, 4}, entry(FieldEmpty, 2, "LD")},
        {{6, 6}, entry(FieldEmpty, 2, "PD")},
        {{5, 3}, entry(FieldEmpty, 2, "LL")}},
       12},
  };
  for (const StepCase& c : cases) {
    const Grid::Cells cells = gridOf(c.rows);
    DistanceSearch search(cells, c.start);
    for (int i = 0; i < c.expansions; ++i) {
      const Position parent = search.pop();
      search.expandNeighbours(parent);
    }
    EXPECT_EQ(describe(search.queue()), describe(c.queueAfter)) << c.name;
    for (const auto& [p, want] : c.entries) {
      EXPECT_EQ(search.map().info(p), want) << c.name << " at " << describe({p});
    }
    EXPECT_EQ(search.map().size(), c.mapSize) << c.name;
  }
}

TEST(VisitNeighbour, PassesOverCellsOffTheBoardOrAlreadyFound) {
  const Grid::Cells cells = gridOf(openFrom55);
  DistanceSearch search(cells, {5, 5});
  const Position start = search.pop();
  search.visitNeighbour(start, 'L');
  search.visitNeighbour(start, 'L');  // found already: the entry stays and nothing is queued
  EXPECT_EQ(search.map().info({5, 4}), entry(FieldEmpty, 1, "L"));
  EXPECT_EQ(describe(search.queue()), describe({{5, 4}}));

  DistanceSearch corner(cells, {10, 1});
  for (char move : {'D', 'L'}) {
    corner.visitNeighbour({10, 1}, move);
  }
  EXPECT_EQ(corner.map().size(), 1u);
  EXPECT_EQ(describe(corner.queue()), describe({{10, 1}}));
  corner.visitNeighbour({10, 1}, 'P');
  EXPECT_EQ(corner.map().info({10, 2}), entry(FieldEmpty, 1, "P"));

  EXPECT_THROW(search.visitNeighbour({9, 9}, 'N'), InternalError);  // not in the map
  EXPECT_THROW(search.visitNeighbour(start, 'X'), InternalError);
}

// ---- The search ----

TEST(ComputeDistances, TreasuresEndWaysUnlessExpanded) {
  const Grid::Cells cells =
      gridOf(testing::padRows("++ 05 .. .. .. .. .. .. .. ..\n"
                              "07 .. .. .. .. .. .. .. .. ..\n"));
  const DistanceMap stopped = computeDistances(cells, {1, 1}, false);
  const std::vector<std::pair<Position, DistanceInfo>> want = {
      {{1, 1}, entry(FieldBase, 0, "")},
      {{1, 2}, entry(FieldTreasure(5), 1, "P")},
      {{2, 1}, entry(FieldTreasure(7), 1, "D")},
  };
  EXPECT_EQ(stopped.infos(), want);

  const DistanceMap expanded = computeDistances(cells, {1, 1}, true);
  EXPECT_EQ(expanded.size(), 100u);
  EXPECT_EQ(expanded.info({1, 3}), entry(FieldEmpty, 2, "PP"));
  EXPECT_EQ(expanded.info({2, 2}), entry(FieldEmpty, 2, "PD"));
}

TEST(ComputeDistances, OpenBoardWorkedCases) {
  const DistanceMap from11 = computeDistances(gridOf(openFrom11), {1, 1}, false);
  EXPECT_EQ(from11.size(), 100u);
  EXPECT_EQ(from11.info({1, 1}), entry(FieldBase, 0, ""));
  EXPECT_EQ(from11.info({1, 2}), entry(FieldEmpty, 1, "P"));
  EXPECT_EQ(from11.info({2, 1}), entry(FieldEmpty, 1, "D"));
  EXPECT_EQ(from11.info({2, 2}), entry(FieldEmpty, 2, "PD"));  // (2, 1) was queued before (1, 2)
  EXPECT_EQ(from11.info({10, 10}), entry(FieldEmpty, 18, "PPPPPPPPPDDDDDDDDD"));

  const DistanceMap from55 = computeDistances(gridOf(openFrom55), {5, 5}, false);
  EXPECT_EQ(from55.info({4, 4}), entry(FieldEmpty, 2, "LN"));
  EXPECT_EQ(from55.info({6, 4}), entry(FieldEmpty, 2, "LD"));
  EXPECT_EQ(from55.info({6, 6}), entry(FieldEmpty, 2, "PD"));
  EXPECT_EQ(from55.info({1, 1})->distance, 8);

  // The map walks in position order: row 1 first, each row from column 1 up.
  std::vector<Position> order;
  from55.forEach([&](Position p, const DistanceEntry&) { order.push_back(p); });
  ASSERT_EQ(order.size(), 100u);
  for (std::size_t i = 0; i < order.size(); ++i) {
    EXPECT_EQ(order[i], (Position{static_cast<int>(i / 10) + 1, static_cast<int>(i % 10) + 1}));
  }
}

TEST(ComputeDistances, StartCells) {
  constexpr std::string_view rows =
      ".. .. .. .. .. .. .. .. .. ..\n"
      ".. 33 .. .. .. .. .. .. .. ..\n"
      ".. .. .. .. .. .. .. .. .. ..\n"
      ".. .. .. .. .. .. .. .. .. ..\n"
      ".. .. .. .. XX .. .. .. .. ..\n"
      ".. .. .. .. .. .. .. .. .. ..\n"
      ".. .. .. .. .. .. .. .. .. ..\n"
      ".. .. .. .. .. .. .. .. .. ..\n"
      ".. .. .. .. .. .. .. .. .. ..\n"
      ".. .. .. .. .. .. .. .. .. ++\n";
  const Grid::Cells cells = gridOf(rows);
  // A treasure start is not searched from unless treasures are expanded.
  EXPECT_EQ(computeDistances(cells, {2, 2}, false).infos(),
            (std::vector<std::pair<Position, DistanceInfo>>{{{2, 2}, entry(FieldTreasure(33), 0, "")}}));
  EXPECT_EQ(computeDistances(cells, {2, 2}, true).size(), 98u);
  // A wall start is recorded as such and searched from as usual.
  const DistanceMap fromWall = computeDistances(cells, {5, 5}, false);
  EXPECT_EQ(fromWall.info({5, 5}), entry(FieldWall, 0, ""));
  EXPECT_EQ(fromWall.info({4, 5}), entry(FieldEmpty, 1, "N"));
  EXPECT_FALSE(fromWall.contains({10, 10}));
}

TEST(ComputeDistances, PlayerTwosBaseIsCrossedPlayerOnesIsNot) {
  const Grid::Cells cells =
      gridOf(testing::padRows(".. XX .. .. XX .. .. .. .. ..\n"
                              ".. -- .. .. ++ .. .. .. .. ..\n"
                              ".. XX .. .. XX .. .. .. .. ..\n"
                              "XX XX XX XX XX XX XX XX XX XX\n"));
  for (bool expand : {false, true}) {
    const DistanceMap map = computeDistances(cells, {2, 1}, expand);
    EXPECT_EQ(map.info({2, 2}), entry(FieldOpponentBase, 1, "P")) << expand;
    EXPECT_EQ(map.info({2, 4}), entry(FieldEmpty, 3, "PPP")) << expand;
    EXPECT_FALSE(map.contains({2, 5})) << expand;  // player 1's base
    EXPECT_FALSE(map.contains({2, 6})) << expand;  // only reachable across it
    EXPECT_EQ(map.size(), 10u) << expand;
  }
}

// Replays an entry's path from the start: it must lead to the entry's cell through cells the
// search may enter, one move per step.
void expectPathLeadsTo(const Grid::Cells& cells, const DistanceMap& map, Position p,
                       const DistanceInfo& info) {
  ASSERT_EQ(info.path.size(), static_cast<std::size_t>(info.distance));
  Position at = map.start();
  for (auto m = info.path.rbegin(); m != info.path.rend(); ++m) {
    switch (*m) {
      case 'N':
        --at.row;
        break;
      case 'D':
        ++at.row;
        break;
      case 'L':
        --at.column;
        break;
      case 'P':
        ++at.column;
        break;
      default:
        FAIL() << "bad move " << *m;
    }
    ASSERT_TRUE(Grid::onBoard(at));
    const Field f = cells[Grid::indexOf(at)];
    ASSERT_NE(f, FieldWall);
    ASSERT_NE(f, FieldBase);
    ASSERT_TRUE(map.contains(at));
  }
  EXPECT_EQ(at, p);
  EXPECT_EQ(info.field, cells[Grid::indexOf(p)]);
}

// On boards without walls, with player 1's base on the start and treasures searched through,
// every cell is reached at its Manhattan distance by a way that makes all its vertical moves
// before the horizontal ones.
TEST(ComputeDistances, OpenBoardsGiveManhattanDistancesVerticalFirst) {
  std::mt19937 rng(20261221);
  for (int r = 1; r <= 10; ++r) {
    for (int c = 1; c <= 10; ++c) {
      const Position start{r, c};
      const Position other{11 - r, 11 - c};
      const Grid::Cells cells = gridOf(
          testing::randomRows(rng, 0, 25, start, other == start ? std::nullopt : std::optional(other)));
      const DistanceMap map = computeDistances(cells, start, true);
      ASSERT_EQ(map.size(), 100u);
      for (const auto& [p, info] : map.infos()) {
        SCOPED_TRACE(describe({start}) + " -> " + describe({p}));
        EXPECT_EQ(info.distance, std::abs(p.row - r) + std::abs(p.column - c));
        expectPathLeadsTo(cells, map, p, info);
        // Newest first, so the horizontal moves come first in the string.
        const std::size_t firstVertical = info.path.find_first_of("ND");
        if (firstVertical != std::string::npos) {
          EXPECT_EQ(info.path.find_first_of("LP", firstVertical), std::string::npos) << info.path;
        }
      }
    }
  }
}

// The cell a recorded entry was entered from: one step back against its newest move.
Position parentOf(Position p, char move) {
  switch (move) {
    case 'N':
      return Position{p.row + 1, p.column};
    case 'D':
      return Position{p.row - 1, p.column};
    case 'L':
      return Position{p.row, p.column + 1};
    default:
      return Position{p.row, p.column - 1};
  }
}

// On random walled boards every recorded way leads to its cell, and with treasures not searched
// through no way continues from a treasure cell.
TEST(ComputeDistances, RandomBoardsRecordValidWays) {
  std::mt19937 rng(7);
  for (int round = 0; round < 200; ++round) {
    const Position base{static_cast<int>(rng() % 10) + 1, static_cast<int>(rng() % 10) + 1};
    const Grid::Cells cells = gridOf(testing::randomRows(rng, 25, 25, base, std::nullopt));
    const Position start{static_cast<int>(rng() % 10) + 1, static_cast<int>(rng() % 10) + 1};
    for (bool expand : {false, true}) {
      const DistanceMap map = computeDistances(cells, start, expand);
      for (const auto& [p, info] : map.infos()) {
        SCOPED_TRACE("round " + std::to_string(round) + " at " + describe({p}));
        expectPathLeadsTo(cells, map, p, info);
        if (!expand && info.distance > 0) {
          EXPECT_FALSE(cells[Grid::indexOf(parentOf(p, info.path[0]))].isTreasure());
        }
      }
    }
  }
}

// ---- Moves read off a map ----

TEST(MoveTowards, StepsBackOrTowardsTheTarget) {
  const DistanceMap map = computeDistances(gridOf(openFrom55), {5, 5}, false);
  struct Case {
    Position from, to;
    char32_t want;
  };
  const Case cases[] = {
      {{4, 4}, {1, 1}, U'P'},                          // way "L", "N": back by the opposite of "L"
      {{6, 4}, {1, 1}, U'P'}, {{4, 4}, {0, 0}, U'P'},  // `to` is not looked at when `from` is not the start
      {{5, 6}, {5, 5}, U'L'},                          // distance 1: back onto the start
      {{5, 5}, {4, 4}, U'N'},                          // from the start: the first move of the way to `to`
      {{5, 5}, {6, 6}, U'D'}, {{5, 5}, {4, 5}, U'N'}, {{5, 5}, {10, 1}, U'D'},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(moveTowards(map, c.from, c.to), c.want) << describe({c.from, c.to});
  }
}

TEST(MoveTowards, UnreachedMoverGetsN) {
  const Grid::Cells cells = gridOf(
      ".. XX .. .. .. .. .. .. .. ..\n"
      "XX .. .. .. .. .. .. .. .. ..\n"
      ".. .. .. .. .. .. .. .. .. ..\n"
      ".. .. .. .. .. .. .. .. .. ..\n"
      ".. .. .. .. .. .. .. .. .. ..\n"
      ".. .. .. .. .. .. .. .. .. ..\n"
      ".. .. .. .. .. .. .. .. .. ..\n"
      ".. .. .. .. .. .. .. .. .. ..\n"
      ".. .. .. .. .. .. .. .. .. ..\n"
      ".. .. .. .. .. .. .. .. .. ++\n");
  const DistanceMap map = computeDistances(cells, {5, 5}, false);
  EXPECT_EQ(moveTowards(map, {1, 1}, {5, 5}), U'N');    // walled off, at the top edge
  EXPECT_EQ(moveTowards(map, {10, 10}, {5, 5}), U'N');  // player 1's base is never entered
}

TEST(MoveTowards, FromTheStartWithoutAWayIsAnInternalError) {
  const DistanceMap map = computeDistances(gridOf(openFrom11), {1, 1}, true);
  const DistanceMap alone = computeDistances(gridOf(".. XX .. .. .. .. .. .. .. ..\n"
                                                    "XX .. .. .. .. .. .. .. .. ..\n"
                                                    ".. .. .. .. .. .. .. .. .. ..\n"
                                                    ".. .. .. .. .. .. .. .. .. ..\n"
                                                    ".. .. .. .. .. .. .. .. .. ..\n"
                                                    ".. .. .. .. .. .. .. .. .. ..\n"
                                                    ".. .. .. .. .. .. .. .. .. ..\n"
                                                    ".. .. .. .. .. .. .. .. .. ..\n"
                                                    ".. .. .. .. .. .. .. .. .. ..\n"
                                                    ".. .. .. .. .. .. .. .. .. ++\n"),
                                             {1, 1}, false);
  EXPECT_THROW((void)moveTowards(map, {1, 1}, {1, 1}), InternalError);
  EXPECT_THROW((void)moveTowards(alone, {1, 1}, {5, 5}), InternalError);
}

TEST(ReverseMove, GivesTheOppositeMove) {
  const std::pair<char32_t, char32_t> cases[] = {{U'N', U'D'}, {U'D', U'N'}, {U'L', U'P'}, {U'P', U'L'}};
  for (const auto& [move, opposite] : cases) {
    EXPECT_EQ(reverseMove(move), opposite);
  }
  for (char32_t bad : {U'n', U'X', U'\0', U'Ž'}) {
    try {
      (void)reverseMove(bad);
      ADD_FAILURE() << "no failure for " << static_cast<std::uint32_t>(bad);
    } catch (const InternalError& e) {
      EXPECT_EQ(e.what(), errReverseMove.message());
    }
  }
}

}  // namespace
}  // namespace kelvaro
