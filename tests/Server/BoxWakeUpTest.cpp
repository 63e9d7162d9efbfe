// The cost of a hand-over of the blocking box with many waiters: only the waiter whose turn it is
// is woken. Waking every waiter on every change made the state lock collapse under the soak
// suite's 200 concurrent bots (a tenth of the answers).
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "Server/Box.h"

namespace kelvaro {
namespace {

using namespace std::chrono_literals;

// Waits until `count` takers are queued in `box` (each one is then asleep in its wait, as it
// queues and sleeps under the box's lock); false when that has not happened within a few seconds.
bool waitForTakers(Box<int>& box, std::size_t count) {
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (box.waitingTakers() < count) {
    if (std::chrono::steady_clock::now() >= until) {
      return false;
    }
    std::this_thread::sleep_for(100us);
  }
  return true;
}

TEST(BoxWakeUp, HandOverWakesOnlyTheWaiterWhoseTurnItIs) {
  // With n takers queued and served one by one, waking every waiter on every change costs about
  // n * n / 2 wake-ups (20,000 for 200); waking only the first about two per hand-over (the
  // taker, and the putter waiting for the box to empty). The box counts them itself, so the
  // machine's load does not enter the figure.
  constexpr int waiters = 200;
  Box<int> box;
  std::vector<int> got(waiters, -1);
  std::vector<std::thread> threads;
  bool queued = true;
  for (int i = 0; i < waiters && queued; ++i) {
    threads.emplace_back([&, i] { got[static_cast<std::size_t>(i)] = box.take(); });
    // Each has begun to wait before the next one starts, so the queue order is known.
    queued = waitForTakers(box, static_cast<std::size_t>(i) + 1);
  }
  const std::uint64_t before = box.wakeUps();
  for (std::size_t value = 0; value < threads.size(); ++value) {
    box.put(static_cast<int>(value));  // waits while the box is full, so one taker gets each value
  }
  for (auto& t : threads) {
    t.join();
  }
  ASSERT_TRUE(queued) << "taker " << threads.size() << " did not begin to wait within 10 s";
  EXPECT_LT(box.wakeUps() - before, 4u * waiters);
  for (int i = 0; i < waiters; ++i) {
    EXPECT_EQ(got[static_cast<std::size_t>(i)], i);
  }
}

}  // namespace
}  // namespace kelvaro
