// The socket stream's send bound: a peer that stops taking its answer cannot hold the
// connection's thread for ever.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "Server/HTTPConnection.h"

namespace kelvaro {
namespace {

using namespace std::chrono_literals;

// Writes `body` on a stream over one end of a socket pair whose other end never reads; the
// text of the failure, or "sent" when the write went through.
std::string writeToSilentPeer(std::chrono::milliseconds sendTimeout, const std::string& body,
                              std::chrono::milliseconds patience) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    return "socketpair failed";
  }
  auto result = std::async(std::launch::async, [&] {
    SocketStream stream(ends[0], std::chrono::steady_clock::now() + 60s, 60s, sendTimeout);
    try {
      stream.write({body});
      return std::string("sent");
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
  });
  const bool ended = result.wait_for(patience) == std::future_status::ready;
  ::close(ends[1]);  // a write still blocked fails now, so the test never hangs
  std::string text = result.get();
  ::close(ends[0]);
  return ended ? text : "still blocked after the patience: " + text;
}

TEST(SocketStream, WriteGivesUpWhenThePeerTakesNothing) {
  // Far more than the socket buffers hold, so the write must wait for the peer.
  const std::string body(16 << 20, 'x');
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(writeToSilentPeer(200ms, body, 10s), "answer not taken by the peer within 200 ms");
  EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
}

TEST(SocketStream, AnswerThatFitsTheBuffersIsSentWithoutTheBoundComingIntoPlay) {
  EXPECT_EQ(writeToSilentPeer(200ms, std::string(1000, 'x'), 10s), "sent");
}

TEST(SocketStream, BoundRunsFromTheLastByteThePeerTook) {
  // The peer takes a part of the answer every 0.9 bounds, three times, then nothing. The write
  // must fail one bound after that last part, not one bound after its last send call began.
  constexpr auto bound = 1000ms;
  int ends[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  const std::string body(64 << 20, 'x');
  const auto start = std::chrono::steady_clock::now();
  auto result = std::async(std::launch::async, [&] {
    SocketStream stream(ends[0], start + 60s, 60s, bound);
    try {
      stream.write({"head", body});
      return std::string("sent");
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
  });
  std::vector<char> sink(1 << 20);
  auto lastTaken = start;
  for (int part = 1; part <= 3; ++part) {
    std::this_thread::sleep_until(start + part * bound * 9 / 10);
    // More than the sender's buffers, so that the writer is sure to make progress.
    std::size_t taken = 0;
    while (taken < sink.size()) {
      const ssize_t got = ::recv(ends[1], sink.data(), sink.size() - taken, 0);
      ASSERT_GT(got, 0);
      taken += static_cast<std::size_t>(got);
    }
    lastTaken = std::chrono::steady_clock::now();
  }
  const bool ended = result.wait_for(10s) == std::future_status::ready;
  const auto failedAfter = std::chrono::steady_clock::now() - lastTaken;
  ::close(ends[1]);
  EXPECT_TRUE(ended);
  EXPECT_EQ(result.get(), "answer not taken by the peer within 1 s");
  ::close(ends[0]);
  EXPECT_GE(failedAfter, bound - 50ms);
  // Room made by the peer is seen within a retry slice of a quarter second.
  EXPECT_LT(failedAfter, bound + 450ms);
}

}  // namespace
}  // namespace kelvaro
