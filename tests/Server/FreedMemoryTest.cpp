// Memory that connection threads freed goes back to the system once the threads run out.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Game/Build.h"
#include "Server/FreedMemory.h"
#include "Server/HTTPListener.h"
#include "Server/HTTPServer.h"

namespace kelvaro {
namespace {

using namespace std::chrono_literals;

// The resident memory of this process, in bytes.
std::size_t residentBytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  std::size_t resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// Sends `request` to the server on 127.0.0.1 and returns all it answers until it closes.
std::string fetch(std::uint16_t port, const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char buffer[4096];
    for (ssize_t got; (got = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
      answer.append(buffer, static_cast<std::size_t>(got));
    }
  }
  ::close(fd);
  return answer;
}

// A crowd of requests served at once, each of which allocates and touches `blocks` blocks of
// `blockBytes` in its thread, then a small value that outlives it (as a game started by a request
// does), and frees the blocks once every request of the crowd has allocated its own.
class Crowd {
 public:
  Crowd(int requests, int blocks, std::size_t blockBytes)
      : requests_(requests), blocks_(blocks), blockBytes_(blockBytes) {}

  std::optional<Reply> serve() {
    std::vector<std::unique_ptr<char[]>> held;
    held.reserve(static_cast<std::size_t>(blocks_));  // nothing is freed before the small value
    for (int i = 0; i < blocks_; ++i) {
      held.push_back(std::make_unique<char[]>(blockBytes_));
      std::memset(held.back().get(), 1, blockBytes_);
    }
    std::unique_lock lock(mutex_);
    kept_.push_back(std::make_unique<char[]>(64));
    ++allocated_;
    changed_.notify_all();
    if (!changed_.wait_for(lock, 10s, [this] { return allocated_ == requests_; })) {
      throw std::runtime_error("the crowd did not gather");
    }
    return textResponse("ahoj");
  }

 private:
  const int requests_;
  const int blocks_;
  const std::size_t blockBytes_;
  std::mutex mutex_;
  std::condition_variable changed_;
  int allocated_ = 0;                          // guarded by mutex_
  std::vector<std::unique_ptr<char[]>> kept_;  // guarded by mutex_
};

TEST(FreedMemory, ConnectionThreadsThatRunOutHandBackWhatTheirRequestsFreed) {
  if (sanitizedBuild) {
    GTEST_SKIP() << "a sanitizer's allocator keeps freed memory by design";
  }
  constexpr int requests = 16;
  constexpr std::size_t crowdBytes = requests * 64 * 32 * 1024;  // 32 MiB
  Crowd crowd(requests, 64, 32 * 1024);
  ServerLimits limits;
  limits.idleLifetime = 100ms;
  Listener listener(
      0,
      [&crowd](const std::string&, const QueryParams&, const std::shared_ptr<StopVar>&) {
        return crowd.serve();
      },
      std::make_shared<StopVar>(), limits);
  const std::size_t before = residentBytes();
  std::vector<std::future<std::string>> answers;
  for (int i = 0; i < requests; ++i) {
    answers.push_back(
        std::async(std::launch::async, [&] { return fetch(listener.port(), "GET /crowd\r\n"); }));
  }
  for (auto& answer : answers) {
    ASSERT_EQ(answer.get(), "ahoj\r\n");
  }
  // The crowd's threads run out 100 ms after their connections; what they freed is gone soon after.
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (residentBytes() > before + crowdBytes / 4 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_LE(residentBytes(), before + crowdBytes / 4)
      << "before the crowd " << before / 1024 << " KiB, of the crowd's " << crowdBytes / 1024 << " KiB";
}

}  // namespace
}  // namespace kelvaro
