// The parked threads alone: hand-offs that race with lifetimes running out.
#include "Server/ParkedThreads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace kelvaro {
namespace {

using namespace std::chrono_literals;

// Threads that park again and again until the list closes, and what they were handed.
struct HandOffRun {
  explicit HandOffRun(int handOffs) : received(static_cast<std::size_t>(handOffs)) {}
  ParkedThreads parked;
  std::atomic<bool> closing = false;
  std::vector<std::atomic<int>> received;  // how often each connection was received
  std::atomic<long> expired = 0;           // lifetimes that ran out
  int handed = 0;
};

// Hands connections 0 .. handOffs - 1 to threads parking with `lifetimes`, then closes the list
// and joins them. The threads share nothing with the caller but `run`, so a run that does not end
// can be left behind.
void handOffAll(const std::shared_ptr<HandOffRun>& run,
                const std::vector<std::chrono::nanoseconds>& lifetimes) {
  std::vector<std::thread> threads;
  for (const auto lifetime : lifetimes) {
    threads.emplace_back([run, lifetime] {
      ParkedThreads::Place place;
      while (true) {
        if (const auto connection = run->parked.await(place, lifetime)) {
          run->received[static_cast<std::size_t>(connection->fd)]++;
        } else if (run->closing) {
          return;
        } else {
          ++run->expired;
        }
      }
    });
  }
  const auto until = std::chrono::steady_clock::now() + 20s;
  const int handOffs = static_cast<int>(run->received.size());
  while (run->handed < handOffs && std::chrono::steady_clock::now() < until) {
    if (run->parked.handOff({run->handed, std::chrono::steady_clock::now()})) {
      ++run->handed;
    } else {
      std::this_thread::yield();  // no thread parked just now
    }
  }
  run->closing = true;
  run->parked.close();
  for (auto& thread : threads) {
    thread.join();
  }
}

TEST(ParkedThreads, EveryHandOffReachesExactlyOneThreadWhileLifetimesRunOut) {
  // Lifetimes so short that many run out just as a connection is handed over: the thread then
  // finds itself taken off the list and must still wait for its connection. Lifetime 0 runs out
  // as soon as the thread is asleep; 50 us a little later.
  constexpr int handOffs = 20'000;
  const auto run = std::make_shared<HandOffRun>(handOffs);
  std::packaged_task<void()> task([run] { handOffAll(run, {0ns, 0ns, 50us, 50us}); });
  auto done = task.get_future();
  std::thread driver(std::move(task));
  if (done.wait_for(30s) != std::future_status::ready) {
    driver.detach();
    FAIL() << "the run did not end within 30 s: a thread is stuck, or the list is broken";
  }
  driver.join();
  ASSERT_EQ(run->handed, handOffs) << "hand-offs not taken within 20 s";
  int lost = 0;
  int twice = 0;
  for (const auto& count : run->received) {
    lost += count == 0 ? 1 : 0;
    twice += count > 1 ? 1 : 0;
  }
  EXPECT_EQ(lost, 0) << run->expired << " lifetimes ran out";
  EXPECT_EQ(twice, 0) << run->expired << " lifetimes ran out";
  EXPECT_EQ(run->parked.count(), 0u);
}

}  // namespace
}  // namespace kelvaro
