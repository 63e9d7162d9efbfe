// The value types: cell equality, the order of positions, the grid and the list of rounds.
#include "Game/Board.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <map>
#include <stdexcept>
#include <thread>
#include <vector>

namespace kelvaro {
namespace {

// Treasure 0 is a real treasure, so it must differ from an empty cell, while a default-made Field
// must equal one. The kind alone does not settle equality: treasures 7 and 8 share it and still
// differ.
TEST(Field, Equality) {
  EXPECT_NE(FieldTreasure(0), FieldEmpty);
  EXPECT_NE(FieldBase, FieldOpponentBase);
  EXPECT_EQ(FieldTreasure(7), FieldTreasure(7));
  EXPECT_NE(FieldTreasure(7), FieldTreasure(8));
  EXPECT_EQ(FieldTreasure(99).kind(), Field::Kind::Treasure);
  EXPECT_EQ(FieldTreasure(99).treasureValue(), 99);
  EXPECT_EQ(Field{}, FieldEmpty);
  EXPECT_FALSE(FieldWall.isTreasure());
}

// The preconditions that would otherwise turn into another cell without a word.
TEST(BoardValuesDeathTest, PreconditionsAreCheckedInDebugBuilds) {
#ifdef NDEBUG
  GTEST_SKIP() << "assertions are compiled out of this build";
#else
  // Each death check runs its statement in a child process and matches the text on stderr, so the
  // failed assertion does not end the test run.
  EXPECT_DEATH((void)Field::treasure(100), "a treasure is worth 0..99");
  EXPECT_DEATH((void)Field::treasure(-1), "a treasure is worth 0..99");
  EXPECT_DEATH((void)FieldWall.treasureValue(), "only a treasure cell has a value");
  EXPECT_DEATH((void)Grid().with({1, 11}, FieldWall), "a grid cell lies in");
  EXPECT_DEATH((void)Grid().with({0, 1}, FieldWall), "a grid cell lies in");
  EXPECT_DEATH((void)Grid::indexOf({11, 1}), "a grid cell lies in");
#endif
}

TEST(Position, OrderedByRowThenColumn) {
  EXPECT_LT((Position{1, 10}), (Position{2, 1}));
  EXPECT_LT((Position{3, 4}), (Position{3, 5}));
  // Filled out of order, so the walk shows the map's own ordering: (1,10) before (2,1) because the
  // row decides, and (1,2) before (1,10) because columns compare as numbers.
  std::map<Position, int> m = {{{2, 1}, 0}, {{1, 10}, 0}, {{1, 2}, 0}};
  std::vector<Position> order;
  for (const auto& [p, v] : m) {
    order.push_back(p);
  }
  EXPECT_EQ(order, (std::vector<Position>{{1, 2}, {1, 10}, {2, 1}}));
}

TEST(Grid, ReadsOnlyOnTheBoard) {
  Grid::Cells cells;
  cells.fill(FieldEmpty);
  cells[Grid::indexOf({10, 1})] = FieldBase;
  const Grid g(cells);
  EXPECT_EQ(g.at({10, 1}), FieldBase);
  // One position past each of the four edges. Reading there throws, whereas `with` and `indexOf`
  // assert.
  for (Position outside : {Position{0, 1}, Position{11, 1}, Position{1, 0}, Position{1, 11}}) {
    EXPECT_THROW((void)g.at(outside), std::out_of_range);
  }
  const Grid changed = g.with({10, 1}, FieldEmpty);
  EXPECT_EQ(g.at({10, 1}), FieldBase);
  EXPECT_EQ(changed.at({10, 1}), FieldEmpty);
  EXPECT_FALSE(changed.sharesStorageWith(g));
  const Grid copy = g;
  EXPECT_TRUE(copy.sharesStorageWith(g));
}

TEST(Game, RunningAndSecondPlayer) {
  Game g;
  // The state holds either an end message or a board, and a game runs exactly while it holds a
  // board.
  g.state = std::string("Konec hry: 1 2");
  EXPECT_FALSE(isRunning(g));
  EXPECT_FALSE(hasSecondPlayer(g));
  Board b;
  b.movesLeft = -3;  // a valid value
  g.state = b;
  EXPECT_TRUE(isRunning(g));
  EXPECT_FALSE(hasSecondPlayer(g));
  b.player2 = Player{1, 1, 0, 0};
  g.state = b;
  EXPECT_TRUE(hasSecondPlayer(g));
}

TEST(RoundList, SharesItsTailAndSurvivesSelfAssignment) {
  const RoundList one = RoundList{}.push(Round{1, Board{}, std::nullopt});
  const RoundList two = one.push(Round{2, Board{}, U'N'});
  EXPECT_EQ(one.size(), 1u);
  EXPECT_EQ(two.size(), 2u);
  EXPECT_EQ(two.front().roundTime, 2);
  // Comparing addresses shows that the tail is the same node, not an equal copy.
  EXPECT_EQ(&two.rest().front(), &one.front());
  RoundList a = two;
  const RoundList& alias = a;
  a = alias;
  EXPECT_EQ(a.size(), 2u);
  RoundList& sameList = a;
  a = std::move(sameList);  // a self-move keeps the list usable
  EXPECT_EQ(a.size(), 2u);
  RoundList b;
  b = a;
  EXPECT_EQ(b.size(), a.size());
  b = RoundList{};
  EXPECT_TRUE(b.empty());
  EXPECT_EQ(two.size(), 2u);
}

// The stack of a connection thread (connectionStackBytes in Server/HTTPListener.h, which the
// engine's tests cannot include). Sanitized builds give connection threads more; freeing a list
// needs only a few frames, so every build tests with this size.
constexpr std::size_t connectionThreadStack = 256 * 1024;

// Drops every list of `lists` at the same moment, each in a thread of its own on a stack of
// `stackBytes`, and waits for the threads. Returns 0, or pthread_create's error when a thread could
// not be started (the threads started still drop theirs). The threads spin until all are ready, so
// that they let go within a few instructions of one another.
int dropTogether(std::vector<RoundList>& lists, std::size_t stackBytes) {
  struct Start {
    std::atomic<std::size_t> ready{0};
    std::atomic<bool> go{false};
  };
  struct Dropper {
    RoundList* list = nullptr;
    Start* start = nullptr;
    pthread_t thread{};
  };
  Start start;
  std::vector<Dropper> droppers;
  pthread_attr_t attributes;
  int error = pthread_attr_init(&attributes);
  if (error == 0) {
    error = pthread_attr_setstacksize(&attributes, stackBytes);
  }
  droppers.reserve(lists.size());
  for (std::size_t i = 0; i < lists.size() && error == 0; ++i) {
    Dropper& dropper = droppers.emplace_back(Dropper{&lists[i], &start});
    error = pthread_create(
        &dropper.thread, &attributes,
        +[](void* argument) -> void* {
          Dropper& self = *static_cast<Dropper*>(argument);
          self.start->ready.fetch_add(1);
          while (!self.start->go.load()) {
          }
          *self.list = RoundList{};
          return nullptr;
        },
        &dropper);
    if (error != 0) {
      droppers.pop_back();
    }
  }
  pthread_attr_destroy(&attributes);
  while (start.ready.load() < droppers.size()) {
    std::this_thread::yield();
  }
  start.go.store(true);
  for (Dropper& dropper : droppers) {
    pthread_join(dropper.thread, nullptr);
  }
  return error;
}

TEST(RoundList, LongListsDropIteratively) {
  // In threads on a connection thread's stack, which one nested call per round would overflow.
  std::vector<RoundList> lists(1);
  for (int i = 0; i < 200'000; ++i) {
    lists[0] = lists[0].push(Round{i, Board{}, std::nullopt});
  }
  std::vector<RoundList> rest = {lists[0].rest()};
  ASSERT_EQ(dropTogether(lists, connectionThreadStack), 0);  // drops one node; the rest is still held
  EXPECT_EQ(rest[0].front().roundTime, 199'998);
  ASSERT_EQ(dropTogether(rest, connectionThreadStack), 0);  // the last holder drops them all
  EXPECT_TRUE(rest[0].empty());
}

// The last holders of a long list letting go at the same moment, in threads on connection-thread
// stacks, many times over: whichever frees the list must free it without one nested call per
// round, or 20,000 rounds overflow the stack.
TEST(RoundList, LastHoldersLettingGoTogetherFreeIteratively) {
  constexpr int roundCount = 20'000;
  constexpr std::size_t holderCount = 4;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  for (int attempt = 0; attempt < 200 && std::chrono::steady_clock::now() < deadline; ++attempt) {
    RoundList list;
    for (int i = 0; i < roundCount; ++i) {
      list = list.push(Round{i, Board{}, std::nullopt});
    }
    std::vector<RoundList> copies(holderCount, list);
    list = RoundList{};  // the copies are all that is left
    ASSERT_EQ(dropTogether(copies, connectionThreadStack), 0) << "attempt " << attempt;
  }
}

}  // namespace
}  // namespace kelvaro
