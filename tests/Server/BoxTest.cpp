// The blocking box behind the state lock, every game's lock and the stop signal: waiters served
// in the order they began to wait, and a hand-over that wakes only the waiter whose turn it is.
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

// Starts `count` threads that each take one value from `box`, one after another: each has begun
// to wait before the next starts. Thread i stores what it took in got[i].
std::vector<std::thread> queueTakers(Box<int>& box, std::vector<int>& got, int count) {
  std::vector<std::thread> threads;
  for (int i = 0; i < count; ++i) {
    std::atomic<long> tid{0};
    threads.emplace_back([&, i] {
      tid = static_cast<long>(::syscall(SYS_gettid));
      got[static_cast<std::size_t>(i)] = box.take();
    });
    while (tid == 0) {
      std::this_thread::yield();
    }
    waitUntilBlocked(tid);
  }
  return threads;
}

TEST(Box, TakersAreServedInTheOrderTheyBeganToWait) {
  Box<int> box;
  std::vector<int> got(8, -1);
  auto threads = queueTakers(box, got, 8);
  for (int value = 0; value < 8; ++value) {
    box.put(value);  // waits while the box is full, so one taker gets each value
  }
  for (auto& t : threads) {
    t.join();
  }
  EXPECT_EQ(got, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
}

TEST(Box, HandOverWakesOnlyTheWaiterWhoseTurnItIs) {
  // Waking every waiter on every change costs each hand-over one wake-up per waiter, so a busy
  // lock with a few hundred waiters spends its time in wake-ups: with n waiters served one by
  // one that is about n * n / 2 voluntary context switches; waking only the first is about n.
  constexpr int waiters = 200;
  Box<int> box;
  std::vector<int> got(waiters, -1);
  auto threads = queueTakers(box, got, waiters);
  const long before = voluntarySwitches();
  for (int value = 0; value < waiters; ++value) {
    box.put(value);
  }
  for (auto& t : threads) {
    t.join();
  }
  const long switches = voluntarySwitches() - before;
  EXPECT_LT(switches, 10 * waiters);
  EXPECT_EQ(got[waiters - 1], waiters - 1);
}

TEST(Box, HoldPutsTheValueBackWhenTheHolderThrows) {
  Box<int> box(1);
  try {
    auto held = box.hold();
    held.replace(2);
    throw std::runtime_error("while holding");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(box.read(), 2);
  EXPECT_EQ(box.take(), 2);
}

}  // namespace
}  // namespace kelvaro
