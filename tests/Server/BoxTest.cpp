// The blocking box: its full and empty states, the order of its waiters, and the hold guard.
#include "Server/Box.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kelvaro {
namespace {

using namespace std::chrono_literals;

// Waits until `condition` holds (up to a few seconds).
template <class F>
bool eventually(F condition) {
  for (int i = 0; i < 500 && !condition(); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  return condition();
}

TEST(BoxTest, TakeEmptiesPutFillsReadLeavesFull) {
  Box<std::string> box("a");
  EXPECT_EQ(box.read(), "a");
  EXPECT_EQ(box.take(), "a");
  box.put("b");
  EXPECT_EQ(box.read(), "b");
  EXPECT_EQ(box.take(), "b");
}

TEST(BoxTest, WaitersAreServedInTheOrderTheyCame) {
  Box<int> box;
  std::mutex orderMutex;
  std::vector<int> order;
  std::vector<std::thread> takers;
  bool queued = true;
  for (int i = 0; i < 5 && queued; ++i) {
    takers.emplace_back([&, i] {
      const int value = box.take();
      std::lock_guard lock(orderMutex);
      order.push_back(i * 100 + value);
    });
    // Each taker waits in the queue before the next one comes.
    queued = eventually([&] { return box.waitingTakers() == static_cast<std::size_t>(i + 1); });
  }
  // As many values as takers started, so that every one of them returns and can be joined.
  for (std::size_t value = 0; value < takers.size(); ++value) {
    box.put(static_cast<int>(value));
  }
  for (std::thread& t : takers) {
    t.join();
  }
  ASSERT_TRUE(queued) << "taker " << takers.size() << " did not begin to wait";
  // Taker i, the i-th to wait, got the i-th value put.
  std::sort(order.begin(), order.end());
  EXPECT_EQ(order, (std::vector<int>{0, 101, 202, 303, 404}));
}

TEST(BoxTest, PutWaitsWhileTheBoxIsFull) {
  Box<int> box(1);
  std::atomic<bool> putDone{false};
  std::thread putter([&] {
    box.put(2);
    putDone = true;
  });
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(putDone);
  EXPECT_EQ(box.take(), 1);
  putter.join();
  EXPECT_EQ(box.read(), 2);
}

TEST(BoxTest, ReaderDoesNotOvertakeAnEarlierTaker) {
  Box<int> box(1);
  std::atomic<int> taken{0};
  std::atomic<int> read{0};
  std::thread taker;
  std::thread reader;
  {
    auto held = box.hold();
    taker = std::thread([&] { taken = box.take(); });
    EXPECT_TRUE(eventually([&] { return box.waitingTakers() == 1; }));
    reader = std::thread([&] { read = box.read(); });
    EXPECT_TRUE(eventually([&] { return box.waitingTakers() == 2; }));
    held.replace(3);
  }
  taker.join();
  EXPECT_EQ(taken, 3);
  EXPECT_TRUE(eventually([&] { return box.waitingTakers() == 1; }));
  EXPECT_EQ(read, 0);  // the taker emptied the box first; the reader still waits
  box.put(4);
  reader.join();
  EXPECT_EQ(read, 4);
}

TEST(BoxTest, PutServesTheQueueInOrderUpToTheFirstTaker) {
  // Queued while the box is held, in this order: two readers, a taker that puts back its value
  // plus one, two more readers. The put that ends the hold releases the first readers and the
  // taker; the readers behind the taker read what it puts back.
  constexpr int readersBefore = 2;
  constexpr int readersAfter = 2;
  Box<int> box(0);
  std::vector<int> reads(readersBefore + readersAfter, -1);
  std::atomic<int> taken{-1};
  std::vector<std::thread> threads;
  std::atomic<bool> release{false};
  std::uint64_t before = 0;
  {
    auto held = box.hold();
    before = box.wakeUps();
    const auto queue = [&](auto body) {
      threads.emplace_back(body);
      return eventually([&, n = threads.size()] { return box.waitingTakers() == n; });
    };
    for (int i = 0; i < readersBefore + readersAfter; ++i) {
      if (i == readersBefore) {
        EXPECT_TRUE(queue([&] {
          auto takerHold = box.hold();
          taken = takerHold.value();
          while (!release) {
            std::this_thread::yield();
          }
          takerHold.replace(takerHold.value() + 1);
        }));
      }
      EXPECT_TRUE(queue([&, i] { reads[static_cast<std::size_t>(i)] = box.read(); }));
    }
    held.replace(5);
  }
  // The taker holds the box now; only the readers behind it still wait.
  EXPECT_TRUE(eventually([&] { return taken == 5; }));
  EXPECT_TRUE(eventually([&] { return box.waitingTakers() == readersAfter; }));
  release = true;
  for (std::thread& t : threads) {
    t.join();
  }
  EXPECT_EQ(reads, (std::vector<int>{5, 5, 6, 6}));
  EXPECT_EQ(box.read(), 6);
  // One wake-up per waiter: each is woken once, when it can go on.
  EXPECT_EQ(box.wakeUps() - before, static_cast<std::uint64_t>(readersBefore + readersAfter + 1));
}

// A value whose copy fails when it is negative; moves never fail.
struct Fragile {
  int n = 0;
  explicit Fragile(int value) : n(value) {}
  Fragile(const Fragile& other) : n(other.n) {
    if (n < 0) {
      throw std::runtime_error("copy failed");
    }
  }
  Fragile(Fragile&&) noexcept = default;
  Fragile& operator=(const Fragile&) = default;
  Fragile& operator=(Fragile&&) noexcept = default;
};

TEST(BoxTest, AQueuedReaderWhoseCopyFailsGetsTheFailureAndLosesNothing) {
  Box<Fragile> box;
  std::atomic<bool> failed{false};
  std::atomic<int> taken{0};
  std::thread reader([&] {
    try {
      (void)box.read();
    } catch (const std::runtime_error&) {
      failed = true;
    }
  });
  EXPECT_TRUE(eventually([&] { return box.waitingTakers() == 1; }));
  std::thread taker([&] { taken = box.take().n; });
  EXPECT_TRUE(eventually([&] { return box.waitingTakers() == 2; }));
  box.put(Fragile(-1));
  reader.join();
  taker.join();
  EXPECT_TRUE(failed);
  EXPECT_EQ(taken, -1);  // the taker behind the reader still got the value
  box.put(Fragile(2));
  EXPECT_EQ(box.read().n, 2);
}

TEST(BoxTest, HoldPutsTheValueBackWhenAnExceptionLeaves) {
  Box<int> box(7);
  try {
    auto held = box.hold();
    held.replace(8);
    throw std::runtime_error("failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(box.read(), 8);
}

TEST(BoxTest, ManyHoldersLoseNoUpdate) {
  Box<int> box(0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 16; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 2000; ++i) {
        if (i % 3 == 0) {
          (void)box.read();
        } else {
          auto held = box.hold();
          held.replace(held.value() + 1);
        }
      }
    });
  }
  for (std::thread& t : threads) {
    t.join();
  }
  int expected = 0;
  for (int i = 0; i < 2000; ++i) {
    expected += i % 3 == 0 ? 0 : 1;
  }
  EXPECT_EQ(box.read(), 16 * expected);
}

}  // namespace
}  // namespace kelvaro
