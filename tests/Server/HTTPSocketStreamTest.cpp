// The socket stream's send bound: a peer that stops taking its answer cannot hold the
// connection's thread for ever.
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>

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

}  // namespace
}  // namespace kelvaro
