// The cost of hand-overs of the blocking box with many waiters: a change of the box wakes only the
// waiters it lets go on, once each, however many others wait behind them.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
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
  // n takers queue on an empty box, then n puts serve them one at a time: each put finds the box
  // empty again (the previous value went straight into a taker's slot) and hands its value to
  // the front taker, so exactly n wake-ups are sent. Waking every queued waiter on every change
  // would send about n * n / 2 (20,000 for 200). The box counts every notify it sends, so the
  // machine's load does not enter the figure.
  constexpr std::uint64_t waiters = 200;
  Box<int> box;
  std::vector<std::thread> threads;
  bool queued = true;
  for (std::size_t i = 0; i < waiters && queued; ++i) {
    threads.emplace_back([&box] { (void)box.take(); });
    queued = waitForTakers(box, i + 1);
  }
  const std::uint64_t before = box.wakeUps();
  for (std::size_t value = 0; value < threads.size(); ++value) {
    box.put(static_cast<int>(value));  // waits while the box is full, so one taker gets each value
  }
  for (auto& t : threads) {
    t.join();
  }
  ASSERT_TRUE(queued) << "taker " << threads.size() << " did not begin to wait within 10 s";
  EXPECT_EQ(box.wakeUps() - before, waiters);
}

}  // namespace
}  // namespace kelvaro
