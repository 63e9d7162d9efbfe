// The cost of a hand-over of the blocking box with many waiters: only the waiter whose turn it is
// is woken. Waking every waiter on every change made the state lock collapse under the soak
// suite's 200 concurrent bots (a tenth of the answers).
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "Server/Box.h"

namespace kelvaro {
namespace {

using namespace std::chrono_literals;

// Waits until thread `tid` of this process sleeps (blocked in its wait), at most a few seconds.
void waitUntilBlocked(long tid) {
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (std::chrono::steady_clock::now() < until) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    if (close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S') {
      return;
    }
    std::this_thread::sleep_for(1ms);
  }
}

long voluntarySwitches() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_nvcsw;
}

TEST(BoxWakeUp, HandOverWakesOnlyTheWaiterWhoseTurnItIs) {
  // With n takers queued and served one by one, waking every waiter on every change costs about
  // n * n / 2 voluntary context switches (22,000 for 200); waking only the first about n.
  constexpr int waiters = 200;
  Box<int> box;
  std::vector<int> got(waiters, -1);
  std::vector<std::thread> threads;
  for (int i = 0; i < waiters; ++i) {
    std::atomic<long> tid{0};
    threads.emplace_back([&, i] {
      tid = static_cast<long>(::syscall(SYS_gettid));
      got[static_cast<std::size_t>(i)] = box.take();
    });
    while (tid == 0) {
      std::this_thread::yield();
    }
    waitUntilBlocked(tid);  // each has begun to wait before the next one starts
  }
  const long before = voluntarySwitches();
  for (int value = 0; value < waiters; ++value) {
    box.put(value);  // waits while the box is full, so one taker gets each value
  }
  for (auto& t : threads) {
    t.join();
  }
  EXPECT_LT(voluntarySwitches() - before, 10 * waiters);
  for (int i = 0; i < waiters; ++i) {
    EXPECT_EQ(got[static_cast<std::size_t>(i)], i);
  }
}

}  // namespace
}  // namespace kelvaro
