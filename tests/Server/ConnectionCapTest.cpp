// The cap on open connections: admitting up to it, room made by a release, waits that end, and
// threads racing for the last places.
#include "Server/ConnectionCap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace kelvaro {
namespace {

using namespace std::chrono_literals;

TEST(ConnectionCap, AdmitsUpToTheCapAndAReleaseMakesRoom) {
  ConnectionCap cap(2);
  EXPECT_TRUE(cap.tryAdmit());
  EXPECT_TRUE(cap.tryAdmit());
  EXPECT_FALSE(cap.tryAdmit());
  EXPECT_EQ(cap.count(), 2u);
  cap.release();
  EXPECT_TRUE(cap.tryAdmit());
  EXPECT_FALSE(cap.tryAdmit());

  ConnectionCap one(0);  // counts as 1
  EXPECT_EQ(one.cap(), 1u);
  EXPECT_TRUE(one.tryAdmit());
  EXPECT_FALSE(one.tryAdmit());
}

TEST(ConnectionCap, AWaitForRoomEndsWithAReleaseItsDeadlineOrClose) {
  ConnectionCap cap(1);
  ASSERT_TRUE(cap.tryAdmit());
  EXPECT_FALSE(cap.waitForRoom(std::chrono::steady_clock::now() - 1s));
  EXPECT_FALSE(cap.waitForRoom(std::chrono::steady_clock::now() + 20ms));  // nobody released

  const auto waited = [&cap](auto makeRoom) {
    const auto start = std::chrono::steady_clock::now();
    std::thread other([&] {
      std::this_thread::sleep_for(20ms);
      makeRoom();
    });
    const bool room = cap.waitForRoom(start + 60s);
    other.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    return room;
  };
  EXPECT_TRUE(waited([&] { cap.release(); }));
  ASSERT_TRUE(cap.tryAdmit());
  EXPECT_FALSE(waited([&] { cap.close(); }));                             // closed, still no room
  EXPECT_FALSE(cap.waitForRoom(std::chrono::steady_clock::now() + 60s));  // ends at once now
}

TEST(ConnectionCap, ThreadsRacingForPlacesNeverHoldMoreThanTheCap) {
  constexpr std::size_t places = 3;
  ConnectionCap cap(places);
  std::atomic<std::size_t> holding{0};
  std::atomic<std::size_t> most{0};
  std::atomic<std::size_t> admitted{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        if (!cap.tryAdmit()) {
          cap.waitForRoom(std::chrono::steady_clock::now() + 1ms);
          continue;
        }
        const std::size_t now = ++holding;
        std::size_t seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        ++admitted;
        --holding;
        cap.release();
      }
    });
  }
  for (auto& thread : threads) {
    thread.join();
  }
  EXPECT_LE(most.load(), places);
  EXPECT_GT(admitted.load(), 0u);
  EXPECT_EQ(cap.count(), 0u);
}

}  // namespace
}  // namespace kelvaro
