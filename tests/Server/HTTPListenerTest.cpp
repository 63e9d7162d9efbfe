// The server over loopback sockets: connection threads, failures of single requests, the
// bounds on what a peer sends, the stop signal and start-up failures.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <new>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "Game/Build.h"
#include "Game/Failure.h"
#include "Server/HTTPListener.h"
#include "Server/HTTPServer.h"

namespace kelvaro {
namespace {

using namespace std::chrono_literals;

// A client socket connected to the server on 127.0.0.1.
class Client {
 public:
  explicit Client(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    if (fd_ < 0) {
      throw std::runtime_error("socket");
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      ::close(fd_);
      throw std::runtime_error("connect");
    }
  }
  ~Client() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  void send(std::string_view data) const {
    while (!data.empty()) {
      const ssize_t sent = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (sent <= 0) {
        return;  // the server may close early; what it answered is checked by the caller
      }
      data.remove_prefix(static_cast<std::size_t>(sent));
    }
  }
  void endOutput() const { ::shutdown(fd_, SHUT_WR); }

  // The port this end of the connection has.
  std::uint16_t localPort() const {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
  }

  // The number of bytes received and not read yet.
  std::size_t unread() const {
    int count = 0;
    return ::ioctl(fd_, FIONREAD, &count) == 0 ? static_cast<std::size_t>(count) : 0;
  }

  // Everything the server sends until it closes, or what came before `timeout` passed.
  std::string receiveAll(std::chrono::milliseconds timeout = 5s) const {
    std::string received;
    const auto until = std::chrono::steady_clock::now() + timeout;
    char buffer[4096];
    while (true) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      pollfd pfd{fd_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) {
        timedOut_ = true;
        return received;
      }
      const ssize_t got = ::recv(fd_, buffer, sizeof buffer, 0);
      if (got < 0 && errno == ECONNRESET) {
        wasReset_ = true;
      }
      if (got <= 0) {
        return received;
      }
      received.append(buffer, static_cast<std::size_t>(got));
    }
  }
  bool timedOut() const { return timedOut_; }
  // Whether receiveAll ended on a reset from the server rather than on its orderly end.
  bool wasReset() const { return wasReset_; }

  // Closes with a reset instead of an orderly end.
  void reset() {
    const linger abort{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
  mutable bool timedOut_ = false;
  mutable bool wasReset_ = false;
};

std::string request(std::uint16_t port, std::string_view text) {
  Client client(port);
  client.send(text);
  return client.receiveAll();
}

std::string bodyOf(const std::string& answer) {
  const std::size_t end = answer.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

// A handler with a page "ok", a page "boom" that throws and nothing else.
std::optional<Reply> stubHandler(const std::string& path, const QueryParams&,
                                 const std::shared_ptr<StopVar>&) {
  if (path == "ok") {
    return textResponse("ahoj");
  }
  if (path == "boom") {
    throw std::runtime_error("boom");
  }
  return std::nullopt;
}

// Waits up to `limit` until `count()` is at least `expected`; the failure says what `what` stayed
// at.
template <class Count>
testing::AssertionResult countReaches(std::string_view what, Count count, std::size_t expected,
                                      std::chrono::milliseconds limit = 5s) {
  const auto until = std::chrono::steady_clock::now() + limit;
  std::size_t now = count();
  while (now < expected) {
    if (std::chrono::steady_clock::now() >= until) {
      return testing::AssertionFailure()
             << what << " stayed at " << now << " for " << limit.count() << " ms, short of " << expected;
    }
    std::this_thread::sleep_for(1ms);
    now = count();
  }
  return testing::AssertionSuccess();
}

// Sends standard error to a file of its own while it lives; lines() are the lines written so
// far, and come() waits for them.
class StderrLines {
 public:
  StderrLines() : file_(std::tmpfile()), saved_(::dup(STDERR_FILENO)) {
    EXPECT_NE(file_, nullptr);
    ::dup2(::fileno(file_), STDERR_FILENO);
  }
  ~StderrLines() {
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    std::fclose(file_);
  }
  StderrLines(const StderrLines&) = delete;
  StderrLines& operator=(const StderrLines&) = delete;

  std::vector<std::string> lines() const {
    std::string text;
    char buffer[4096];
    for (ssize_t got;
         (got = ::pread(::fileno(file_), buffer, sizeof buffer, static_cast<off_t>(text.size()))) > 0;) {
      text.append(buffer, static_cast<std::size_t>(got));
    }
    std::vector<std::string> result;
    std::size_t start = 0;
    while (start < text.size()) {
      const std::size_t end = text.find('\n', start);
      result.push_back(text.substr(start, end - start));
      start = end == std::string::npos ? text.size() : end + 1;
    }
    return result;
  }

  // Waits until `count` lines have been written (by other threads).
  testing::AssertionResult come(std::size_t count) const {
    return countReaches(
        "the lines on standard error", [this] { return lines().size(); }, count);
  }

 private:
  std::FILE* file_;
  int saved_;
};

const std::string requestFailure = std::string(requestErrorMessage) + ": ";

TEST(Listener, ServesOneRequestPerConnection) {
  Listener listener(0, stubHandler, std::make_shared<StopVar>());
  const std::string answer =
      request(listener.port(), "GET /ok HTTP/1.1\r\nHost: x\r\n\r\nGET /nic HTTP/1.1\r\n\r\n");
  EXPECT_EQ(answer.substr(0, 17), "HTTP/1.1 200 OK\r\n");
  EXPECT_EQ(bodyOf(answer), "ahoj\r\n");  // the second request on the connection is never read
  EXPECT_EQ(request(listener.port(), "GET /nic\r\n"), "Document /nic not found.\r\n");
}

TEST(Listener, PeerThatSendsNothingGetsNothingAndNothingIsLogged) {
  StderrLines errors;
  Listener listener(0, stubHandler, std::make_shared<StopVar>());
  {
    Client client(listener.port());
    client.endOutput();
    EXPECT_EQ(client.receiveAll(), "");
    EXPECT_FALSE(client.timedOut());
  }
  EXPECT_EQ(bodyOf(request(listener.port(), "GET /ok HTTP/1.0\r\n\r\n")), "ahoj\r\n");
  EXPECT_TRUE(errors.lines().empty());
}

TEST(Listener, IdlePeersDoNotHoldUpOthers) {
  Listener listener(0, stubHandler, std::make_shared<StopVar>());
  Client idle(listener.port());
  Client halfway(listener.port());
  halfway.send("GET /ok HTTP/1.1\r\nHost:");
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(bodyOf(request(listener.port(), "GET /ok HTTP/1.1\r\n\r\n")), "ahoj\r\n");
  }
  halfway.send(" x\r\n\r\n");
  EXPECT_EQ(bodyOf(halfway.receiveAll()), "ahoj\r\n");
}

TEST(Listener, ConnectionsAreServedInParallel) {
  constexpr int count = 8;
  std::mutex mutex;
  std::condition_variable changed;
  int inside = 0;
  // Each request waits until all of them are in the handler at once, which only parallel
  // connection threads can bring about.
  const RequestHandler meet = [&](const std::string&, const QueryParams&,
                                  const std::shared_ptr<StopVar>&) -> std::optional<Reply> {
    std::unique_lock lock(mutex);
    ++inside;
    changed.notify_all();
    const bool met = changed.wait_for(lock, 10s, [&] { return inside >= count; });
    return textResponse(met ? "met" : "alone");
  };
  Listener listener(0, meet, std::make_shared<StopVar>());
  std::vector<std::future<std::string>> answers;
  for (int i = 0; i < count; ++i) {
    answers.push_back(std::async(std::launch::async, [&] { return request(listener.port(), "GET /x\r\n"); }));
  }
  for (auto& answer : answers) {
    EXPECT_EQ(answer.get(), "met\r\n");
  }
}

TEST(Listener, InvalidUtf8IsLoggedAndClosedWithoutAnAnswer) {
  StderrLines errors;
  Listener listener(0, stubHandler, std::make_shared<StopVar>());
  EXPECT_EQ(request(listener.port(), "GET /ok HTTP/1.1\r\nUser-Agent: \xFF\r\n\r\n"), "");
  EXPECT_EQ(bodyOf(request(listener.port(), "GET /ok HTTP/1.1\r\n\r\n")), "ahoj\r\n");
  EXPECT_EQ(errors.lines(), std::vector<std::string>{
                                requestFailure + "readLine: invalid argument (invalid UTF-8 byte sequence)"});
}

TEST(Listener, HandlerFailureIsLoggedAndTheServerGoesOn) {
  StderrLines errors;
  Listener listener(0, stubHandler, std::make_shared<StopVar>());
  EXPECT_EQ(request(listener.port(), "GET /boom HTTP/1.1\r\n\r\n"), "");
  EXPECT_EQ(bodyOf(request(listener.port(), "GET /ok HTTP/1.1\r\n\r\n")), "ahoj\r\n");
  EXPECT_EQ(errors.lines(), std::vector<std::string>{requestFailure + "boom"});
}

TEST(Listener, PeerGoneBeforeTheAnswerIsLogged) {
  StderrLines errors;
  std::promise<void> entered;
  std::promise<void> gone;
  auto goneFuture = gone.get_future().share();
  const RequestHandler late = [&](const std::string& path, const QueryParams&,
                                  const std::shared_ptr<StopVar>&) -> std::optional<Reply> {
    if (path == "late") {
      entered.set_value();
      goneFuture.wait();
      return textResponse(std::string(1 << 20, 'x'));
    }
    return textResponse("ahoj");
  };
  Listener listener(0, late, std::make_shared<StopVar>());
  {
    Client client(listener.port());
    client.send("GET /late HTTP/1.1\r\n\r\n");
    entered.get_future().wait();
    client.reset();
  }
  // Whether the reset arrives before the answer is written or while it is, the write fails: the
  // peer's system answers every segment of it with a reset.
  gone.set_value();
  ASSERT_TRUE(errors.come(1));  // the failed write has been reported
  EXPECT_EQ(bodyOf(request(listener.port(), "GET /ok HTTP/1.1\r\n\r\n")), "ahoj\r\n");
  const auto lines = errors.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].substr(0, requestFailure.size() + 6), requestFailure + "send: ");
}

// Leaves a thread running, detached, when the test ends without having joined it (a failed
// bounded wait): the thread must hold shared ownership of all it uses.
class LeftIfNotJoined {
 public:
  explicit LeftIfNotJoined(std::thread& thread) : thread_(thread) {}
  ~LeftIfNotJoined() {
    if (thread_.joinable()) {
      thread_.detach();
    }
  }
  LeftIfNotJoined(const LeftIfNotJoined&) = delete;
  LeftIfNotJoined& operator=(const LeftIfNotJoined&) = delete;

 private:
  std::thread& thread_;
};

TEST(Listener, StopVarEndsRunServer) {
  // What the server thread and its handler share with the test.
  struct Shared {
    std::promise<std::uint16_t> port;
    std::promise<void> slowEntered;
    std::promise<void> releaseSlow;
    std::promise<void> returned;
  };
  const auto shared = std::make_shared<Shared>();
  auto port = shared->port.get_future();
  auto slowEntered = shared->slowEntered.get_future();
  const auto slowReleased = shared->releaseSlow.get_future().share();
  auto returned = shared->returned.get_future();
  std::thread server([shared, slowReleased] {
    runServer(
        0,
        [shared, slowReleased](const std::string& path, const QueryParams&,
                               const std::shared_ptr<StopVar>& stopVar) -> std::optional<Reply> {
          if (path == "konec") {
            signalStop(*stopVar);
            return textResponse("Sbohem");
          }
          if (path == "slow") {
            shared->slowEntered.set_value();
            slowReleased.wait_for(10s);
          }
          return textResponse("ahoj");
        },
        [shared](std::uint16_t listening) { shared->port.set_value(listening); });
    shared->returned.set_value();
  });
  const LeftIfNotJoined leftIfNotJoined(server);
  ASSERT_EQ(port.wait_for(10s), std::future_status::ready) << "runServer did not listen within 10 s";
  const std::uint16_t listening = port.get();
  EXPECT_EQ(request(listening, "GET /ok\r\n"), "ahoj\r\n");
  EXPECT_EQ(returned.wait_for(0s), std::future_status::timeout) << "runServer returned before the stop";
  auto slow = std::async(std::launch::async, [&] { return request(listening, "GET /slow\r\n"); });
  ASSERT_EQ(slowEntered.wait_for(10s), std::future_status::ready) << "the slow request did not arrive";
  EXPECT_EQ(request(listening, "GET /konec\r\n"), "Sbohem\r\n");
  ASSERT_EQ(returned.wait_for(10s), std::future_status::ready)
      << "runServer did not return within 10 s of the stop signal";
  server.join();
  // A request in progress when the server stopped still ends by itself (in a program, the
  // process ends with it); the port is free again at once.
  shared->releaseSlow.set_value();
  EXPECT_EQ(slow.get(), "ahoj\r\n");
  EXPECT_THROW(Client{listening}, std::runtime_error);
}

TEST(Listener, PortInUseFailsAtStartUp) {
  Listener first(0, stubHandler, std::make_shared<StopVar>());
  try {
    runServer(first.port(), stubHandler);
    FAIL() << "a second server started on the same port";
  } catch (const IOError& error) {
    EXPECT_EQ(std::string(error.what()).substr(0, 20), "bind: resource busy ");
  }
}

TEST(Listener, RequestTimeIsBounded) {
  StderrLines errors;
  ServerLimits limits;
  limits.request.timeout = 300ms;
  Listener listener(0, stubHandler, std::make_shared<StopVar>(), limits);
  const auto start = std::chrono::steady_clock::now();
  Client silent(listener.port());
  Client slow(listener.port());
  slow.send("GET /ok HTTP/1.1\r\nHost: x\r\n");
  EXPECT_EQ(silent.receiveAll(), "");
  EXPECT_EQ(slow.receiveAll(), "");
  EXPECT_FALSE(silent.timedOut());
  EXPECT_FALSE(slow.timedOut());
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 3s);
  // Only the connection that sent part of a request is reported; the silent one is not.
  EXPECT_EQ(errors.lines(),
            std::vector<std::string>{requestFailure + "request line and headers not received within "
                                                      "300 ms of the connection"});
}

TEST(Listener, TooLongRequestLineGetsBadRequestThenTheConnectionCloses) {
  StderrLines errors;
  Listener listener(0, stubHandler, std::make_shared<StopVar>());
  Client client(listener.port());
  const std::string line = "GET /" + std::string(maxLineBytes, 'a') + " HTTP/1.1";
  client.send(line + "\r\n\r\n");
  const std::string answer = client.receiveAll();
  EXPECT_EQ(answer.substr(0, 26), "HTTP/1.1 400 Bad Request\r\n");
  EXPECT_EQ(bodyOf(answer), "Bad request " + line.substr(0, maxLineBytes) + ".\r\n");
  EXPECT_EQ(errors.lines(),
            std::vector<std::string>{requestFailure + "request line longer than 65536 bytes"});
}

TEST(Listener, HeaderBlockIsBounded) {
  StderrLines errors;
  Listener listener(0, stubHandler, std::make_shared<StopVar>());
  Client client(listener.port());
  std::string input = "GET /ok HTTP/1.1\r\n";
  const std::string header = "X-Padding: " + std::string(60'000, 'p') + "\r\n";
  while (input.size() < maxHeaderBytes + header.size()) {
    input += header;
  }
  client.send(input + "\r\n");
  const std::string answer = client.receiveAll();
  EXPECT_FALSE(client.timedOut());
  EXPECT_EQ(answer.substr(0, 26), "HTTP/1.1 400 Bad Request\r\n");
  EXPECT_EQ(bodyOf(answer), "Bad request GET /ok HTTP/1.1.\r\n");
  EXPECT_EQ(errors.lines(),
            std::vector<std::string>{requestFailure + "header lines longer than 1048576 bytes"});
}

TEST(Listener, AnswerSurvivesWhatThePeerStillSends) {
  // The 501 answer goes out before the header lines are read; closing with them unread must
  // not reset the connection before the peer has read the answer.
  Listener listener(0, stubHandler, std::make_shared<StopVar>());
  Client client(listener.port());
  client.send("PUT / HTTP/1.1\r\n");
  ASSERT_TRUE(countReaches(
      "the answer's bytes at the peer", [&] { return client.unread(); }, 1));
  client.send("X-Padding: " + std::string(200'000, 'p') + "\r\n\r\n");
  const std::string answer = client.receiveAll();
  EXPECT_EQ(answer.substr(0, 30), "HTTP/1.1 501 Not Implemented\r\n");
  EXPECT_EQ(bodyOf(answer), "Method PUT not implemented.\r\n");
}

TEST(Listener, AnswerThatMissesItsLengthEndsWithAReset) {
  // Two batches' worth by its length; the pieces write a batch, then the rest of what they write.
  constexpr std::size_t length = 2 * answerBatchBytes;
  for (const std::size_t written : {length + 1, length + 5000, length - 1, length / 2}) {
    StderrLines errors;
    const RequestHandler broken = [written](const std::string&, const QueryParams&,
                                            const std::shared_ptr<StopVar>&) -> std::optional<Reply> {
      return Reply{std::string(textContentType),
                   Body::inPieces(length, 2, [written](std::string& out, std::size_t k) {
                     out.append(k == 0 ? answerBatchBytes : written - answerBatchBytes, 'a');
                   })};
    };
    Listener listener(0, broken, std::make_shared<StopVar>());
    Client client(listener.port());
    client.send("GET /x HTTP/1.1\r\n\r\n");
    const std::string answer = client.receiveAll();
    EXPECT_FALSE(client.timedOut()) << written;
    // Never a whole answer's worth, and no orderly end that would make what came look whole.
    EXPECT_LT(bodyOf(answer).size(), length) << written;
    EXPECT_TRUE(client.wasReset()) << written;
    ASSERT_TRUE(errors.come(1)) << written;
    EXPECT_EQ(errors.lines()[0].substr(0, requestFailure.size() + 20),
              requestFailure + "an answer body wrote")
        << written;
  }
}

// The descriptor of this process's socket on local `port` connected to `peerPort` on the other
// end (the server's end of a test's connection); -1 when there is none.
int socketBetween(std::uint16_t port, std::uint16_t peerPort) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    sockaddr_in local{};
    sockaddr_in peer{};
    socklen_t localLength = sizeof local;
    socklen_t peerLength = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) == 0 &&
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) == 0 &&
        local.sin_family == AF_INET && ntohs(local.sin_port) == port && ntohs(peer.sin_port) == peerPort) {
      return fd;
    }
  }
  return -1;
}

TEST(Listener, AcceptedConnectionsLeaveAtMost128KiBOfAnAnswerUnsent) {
  std::atomic<std::uint16_t> port{0};
  std::atomic<std::uint16_t> peerPort{0};
  // Answers the unsent bound of its own connection, as the server's end of it has it.
  const RequestHandler unsentBound = [&](const std::string&, const QueryParams&,
                                         const std::shared_ptr<StopVar>&) -> std::optional<Reply> {
    const int fd = socketBetween(port, peerPort);
    int bound = 0;
    socklen_t length = sizeof bound;
    if (fd < 0 || ::getsockopt(fd, IPPROTO_TCP, TCP_NOTSENT_LOWAT, &bound, &length) != 0) {
      return textResponse("no socket");
    }
    return textResponse(std::to_string(bound));
  };
  Listener listener(0, unsentBound, std::make_shared<StopVar>());
  port = listener.port();
  Client client(listener.port());
  peerPort = client.localPort();
  client.send("GET /x HTTP/1.0\r\n\r\n");
  EXPECT_EQ(bodyOf(client.receiveAll()), std::to_string(128 * 1024) + "\r\n");
}

TEST(Listener, ConnectionWhoseThreadCannotStartIsClosedAndReported) {
  StderrLines errors;
  ServerLimits limits;
  limits.stackBytes = std::size_t{1} << 50;  // no system gives a thread this much
  Listener listener(0, stubHandler, std::make_shared<StopVar>(), limits);
  for (int i = 0; i < 2; ++i) {
    Client client(listener.port());
    client.send("GET /ok HTTP/1.1\r\n\r\n");
    EXPECT_EQ(client.receiveAll(), "");
    EXPECT_FALSE(client.timedOut());
  }
  const auto lines = errors.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].substr(0, 50), "Nelze spustit vlakno pro spojeni, spojeni se zavir");
}

// Sends standard error to /dev/full while it lives, so that every report fails.
class BrokenStderr {
 public:
  BrokenStderr() : saved_(::dup(STDERR_FILENO)) {
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    EXPECT_GE(full, 0);
    ::dup2(full, STDERR_FILENO);
    ::close(full);
  }
  ~BrokenStderr() {
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
  }
  BrokenStderr(const BrokenStderr&) = delete;
  BrokenStderr& operator=(const BrokenStderr&) = delete;

 private:
  int saved_;
};

TEST(Listener, ConnectionWhoseHandOffFailsIsClosedAndTheNextIsServed) {
  const std::string threadFailed = "Nelze spustit vlakno pro spojeni, spojeni se zavira: ";
  // How starting the first connection's thread fails; the threads after it start.
  struct Case {
    const char* name;
    std::function<int()> fail;
    bool stderrBroken;
    std::vector<std::string> lines;
  };
  const auto throws = []() -> int { throw std::bad_alloc(); };
  const auto refuses = [] { return EAGAIN; };
  const Case cases[] = {
      {"the hand-off throws", throws, false, {threadFailed + "std::bad_alloc"}},
      {"the hand-off throws, the report fails", throws, true, {}},
      {"no thread, the report fails", refuses, true, {}},
  };
  for (const auto& c : cases) {
    StderrLines errors;
    std::string firstAnswer;
    bool firstTimedOut = true;
    std::string second;
    {
      std::optional<BrokenStderr> broken;
      if (c.stderrBroken) {
        broken.emplace();
      }
      const ThreadStarter failFirst = [&c, failed = false](ThreadBody body, void* argument,
                                                           std::size_t stackBytes) mutable {
        if (!std::exchange(failed, true)) {
          return c.fail();
        }
        return startDetachedThread(body, argument, stackBytes);
      };
      Listener listener(0, stubHandler, std::make_shared<StopVar>(), {}, failFirst);
      {
        Client first(listener.port());
        firstAnswer = first.receiveAll(2s);  // the peer sees its connection end
        firstTimedOut = first.timedOut();
      }
      second = bodyOf(request(listener.port(), "GET /ok HTTP/1.1\r\n\r\n"));
    }
    EXPECT_EQ(firstAnswer, "") << c.name;
    EXPECT_FALSE(firstTimedOut) << c.name;
    EXPECT_EQ(second, "ahoj\r\n") << c.name;
    EXPECT_EQ(errors.lines(), c.lines) << c.name;
  }
}

TEST(Listener, RunningOutOfDescriptorsOnlyDelaysAccepting) {
  if (sanitizedBuild) {
    // The test takes every descriptor of the process, as no server under its budget would let
    // happen, and the sanitizer's runtime needs some of its own to check a thread's start.
    GTEST_SKIP() << "the sanitizer runtime needs descriptors of its own to start a thread";
  }
  StderrLines errors;
  const auto started = std::make_shared<std::atomic<std::size_t>>(0);
  const ThreadStarter countingStarts = [started](ThreadBody body, void* argument, std::size_t stackBytes) {
    const int error = startDetachedThread(body, argument, stackBytes);
    *started += error == 0 ? 1 : 0;
    return error;
  };
  Listener listener(0, stubHandler, std::make_shared<StopVar>(), {}, countingStarts);
  rlimit old{};
  ::getrlimit(RLIMIT_NOFILE, &old);
  int highest = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    highest = std::max(highest, std::stoi(entry.path().filename().string()));
  }
  rlimit tight = old;
  tight.rlim_cur = static_cast<rlim_t>(highest + 64);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
  std::vector<int> fillers;
  std::string first;
  std::string second;
  {
    Client one(listener.port());
    // The server has accepted it. (No assertion may leave this block: the limit must come back.)
    EXPECT_TRUE(countReaches(
        "the connection threads started", [&] { return started->load(); }, 1));
    // Take every descriptor left but one, which the second client takes. The server's pending
    // accept already holds the descriptor for that client; its next accept finds none left.
    for (int fd = ::dup(0); fd >= 0; fd = ::dup(0)) {
      fillers.push_back(fd);
    }
    ::close(fillers.back());
    fillers.pop_back();
    Client two(listener.port());
    EXPECT_TRUE(errors.come(1));  // the server has taken it, and its next accept has failed
    // Accepts go on failing, one every 50 ms, counted for the next report: a few of them, well
    // within its second. This is a span of the server's time, not a wait for an event.
    std::this_thread::sleep_for(200ms);
    one.send("GET /ok HTTP/1.1\r\n\r\n");
    first = one.receiveAll();  // the server closes its side of it, which frees a descriptor
    two.send("GET /ok HTTP/1.1\r\n\r\n");
    second = two.receiveAll();
  }
  for (const int fd : fillers) {
    ::close(fd);
  }
  ::setrlimit(RLIMIT_NOFILE, &old);
  EXPECT_EQ(bodyOf(first), "ahoj\r\n");
  EXPECT_EQ(bodyOf(second), "ahoj\r\n");
  // The first failure is reported at once, the ones after it within the second together once
  // the second has passed, although no accept fails any more by then.
  ASSERT_TRUE(errors.come(2));
  const auto lines = errors.lines();
  const std::string report =
      "Nelze prijmout spojeni, server to zkusi znovu: accept: resource exhausted (Too many open files)";
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], report);
  EXPECT_EQ(lines[1].substr(0, report.size()), report);
}

TEST(Listener, AtItsConnectionCapNewConnectionsWaitInTheBacklog) {
  StderrLines errors;
  ServerLimits limits;
  limits.maxConnections = 2;
  Listener listener(0, stubHandler, std::make_shared<StopVar>(), limits);
  const auto open = [&] { return listener.openConnections(); };
  std::string first;
  std::string waited;
  bool waitedAtCap = false;
  {
    // The two that take the places have begun their requests, so they are accepted at once.
    Client one(listener.port());
    one.send("GET /ok HTTP/1.1\r\n");
    Client two(listener.port());
    two.send("G");
    Client three(listener.port());  // the system completes it in the backlog
    three.send("GET /ok HTTP/1.1\r\n\r\n");
    EXPECT_TRUE(errors.come(1));  // at once: a connection waits at the cap
    EXPECT_EQ(three.receiveAll(300ms), "");
    waitedAtCap = three.timedOut();
    EXPECT_EQ(open(), 2u);
    one.send("\r\n");
    first = one.receiveAll();  // its close makes room for the third
    waited = three.receiveAll();
  }
  EXPECT_TRUE(waitedAtCap);
  EXPECT_EQ(bodyOf(first), "ahoj\r\n");
  EXPECT_EQ(bodyOf(waited), "ahoj\r\n");
  // Every connection gives its place back once closed.
  EXPECT_TRUE(countReaches(
      "the free places", [&] { return open() == 0 ? 1u : 0u; }, 1));
  // Reported as an accept that finds no descriptor, at most a line a second.
  const std::string report =
      "Nelze prijmout spojeni, server to zkusi znovu: accept: resource exhausted (Too many open files)";
  const auto lines = errors.lines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], report);
  EXPECT_LE(lines.size(), 2u);
  for (const auto& line : lines) {
    EXPECT_EQ(line.substr(0, report.size()), report);
  }
}

// A connection that has sent nothing is taken only after about a second, so for that second it
// holds no place under the cap; it is still served once it speaks.
TEST(Listener, APeerThatHasSentNothingTakesNoPlaceForASecondAndIsServedLater) {
  ServerLimits limits;
  limits.maxConnections = 1;
  Listener listener(0, stubHandler, std::make_shared<StopVar>(), limits);
  Client silent(listener.port());
  Client asking(listener.port());
  asking.send("GET /ok HTTP/1.1\r\n\r\n");
  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(bodyOf(asking.receiveAll()), "ahoj\r\n");
  EXPECT_LT(std::chrono::steady_clock::now() - began, 500ms);  // not behind the silent one
  std::this_thread::sleep_for(1500ms);
  silent.send("GET /ok HTTP/1.1\r\n\r\n");
  EXPECT_EQ(bodyOf(silent.receiveAll()), "ahoj\r\n");
}

TEST(AcceptRetryReport, IsAtMostOneLineASecondWithTheCountSinceTheLastLine) {
  const std::string failure = "accept: resource exhausted (Too many open files)";
  const std::string counted = failure + " (3 failed accepts since the last report)";
  // A failure (fail) or a look at the due report (due) at a time in ms, and the line it gives.
  struct Step {
    bool fail;
    int ms;
    std::optional<std::string> line;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"one-off failure: one line, nothing due later",
       {{true, 0, failure}, {false, 1000, {}}, {false, 9000, {}}}},
      {"failures within the second wait for it",
       {{true, 0, failure},
        {true, 50, {}},
        {true, 100, {}},
        {false, 999, {}},
        {true, 999, {}},
        {false, 1000, counted},
        {false, 5000, {}}}},
      {"a failure after the second is reported with the ones before it",
       {{true, 0, failure}, {true, 400, {}}, {true, 800, {}}, {true, 1000, counted}}},
      {"a line stands for one failure: no count",
       {{true, 0, failure}, {true, 10, {}}, {false, 1500, failure}, {true, 3000, failure}}},
  };
  for (const auto& c : cases) {
    AcceptRetryReport report;
    const auto start = AcceptRetryReport::Clock::now();
    for (const auto& step : c.steps) {
      const auto now = start + std::chrono::milliseconds(step.ms);
      const auto line = step.fail ? report.failed(failure, now) : report.due(now);
      EXPECT_EQ(line, step.line) << c.name << ", " << (step.fail ? "failure" : "due") << " at " << step.ms;
    }
  }
}

TEST(AcceptRetryReport, DueAtIsWhenTheCountedFailuresMayBeReported) {
  AcceptRetryReport report;
  const auto start = AcceptRetryReport::Clock::now();
  EXPECT_EQ(report.dueAt(), std::nullopt);
  ASSERT_TRUE(report.failed("x", start));
  EXPECT_EQ(report.dueAt(), std::nullopt);  // nothing left to report
  EXPECT_FALSE(report.failed("x", start + 300ms));
  EXPECT_EQ(report.dueAt(), start + 1s);
}

// The number of threads of this process.
std::size_t threadCount() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    ++count;
  }
  return count;
}

// Starts a thread, joins it and waits up to `limit` for its task to leave /proc/self/task, which
// it does a little after the join has returned; whether it left.
bool aThreadRunsToItsEnd(std::chrono::milliseconds limit) {
  pid_t task = 0;
  std::thread([&] { task = ::gettid(); }).join();
  const std::filesystem::path entry = "/proc/self/task/" + std::to_string(task);
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::filesystem::exists(entry)) {
    if (std::chrono::steady_clock::now() > until) {
      return false;
    }
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Waits up to `limit` for the process to have at most `count` threads; whether it came about.
bool threadsComeDownTo(std::size_t count, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (threadCount() > count) {
    if (std::chrono::steady_clock::now() > until) {
      return false;
    }
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// A handler whose page "id" answers the id of the thread it runs in.
std::optional<Reply> threadIdHandler(const std::string&, const QueryParams&,
                                     const std::shared_ptr<StopVar>&) {
  std::ostringstream id;
  id << std::this_thread::get_id();
  return textResponse(id.str());
}

TEST(Listener, AnIdleConnectionThreadServesTheNextConnection) {
  Listener listener(0, threadIdHandler, std::make_shared<StopVar>());
  const auto parked = [&] { return listener.parkedThreads(); };
  const std::string first = request(listener.port(), "GET /id\r\n");
  ASSERT_TRUE(countReaches("the parked threads", parked, 1));  // its connection closed, the thread parked
  EXPECT_EQ(request(listener.port(), "GET /id\r\n"), first);
  ASSERT_TRUE(countReaches("the parked threads", parked, 1));
  EXPECT_EQ(request(listener.port(), "GET /id\r\n"), first);
}

TEST(Listener, TheMostRecentlyIdleThreadIsTakenFirst) {
  // Two connections are served at once; the one whose thread became idle last gets the next.
  std::mutex mutex;
  std::condition_variable changed;
  int inside = 0;
  bool releaseFirst = false;
  bool releaseSecond = false;
  const RequestHandler hold = [&](const std::string& path, const QueryParams&,
                                  const std::shared_ptr<StopVar>& stopVar) -> std::optional<Reply> {
    if (path == "id") {
      return threadIdHandler(path, {}, stopVar);
    }
    std::unique_lock lock(mutex);
    ++inside;
    changed.notify_all();
    bool& release = path == "first" ? releaseFirst : releaseSecond;
    changed.wait_for(lock, 10s, [&] { return release; });
    return threadIdHandler(path, {}, stopVar);
  };
  Listener listener(0, hold, std::make_shared<StopVar>());
  auto first = std::async(std::launch::async, [&] { return request(listener.port(), "GET /first\r\n"); });
  auto second = std::async(std::launch::async, [&] { return request(listener.port(), "GET /second\r\n"); });
  const auto release = [&](bool& flag) {
    const std::lock_guard lock(mutex);
    flag = true;
    changed.notify_all();
  };
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return inside == 2; }));
  }
  const auto parked = [&] { return listener.parkedThreads(); };
  release(releaseFirst);
  const std::string firstThread = first.get();
  ASSERT_TRUE(countReaches("the parked threads", parked, 1));
  release(releaseSecond);
  const std::string secondThread = second.get();
  ASSERT_TRUE(countReaches("the parked threads", parked, 2));
  EXPECT_NE(firstThread, secondThread);
  EXPECT_EQ(request(listener.port(), "GET /id\r\n"), secondThread);
  // Past the close, which waits for the peer's end: the thread has parked again.
  ASSERT_TRUE(countReaches("the parked threads", parked, 2));
  EXPECT_EQ(request(listener.port(), "GET /id\r\n"), secondThread);  // and again, the newest
}

TEST(Listener, AThreadThatClosedItsConnectionTakesTheNextWaitingOneItself) {
  // The accepting thread is held while it starts a thread for a second connection, so a third
  // one waits in the backlog; the first connection's thread takes it once it is done, with the
  // accepting thread still held.
  std::promise<void> inHandler;
  std::promise<void> releaseHandler;
  const auto handlerReleased = releaseHandler.get_future().share();
  std::promise<void> inStarter;
  std::promise<void> releaseStarter;
  const auto starterReleased = releaseStarter.get_future().share();
  const RequestHandler hold = [&](const std::string& path, const QueryParams& params,
                                  const std::shared_ptr<StopVar>& stopVar) -> std::optional<Reply> {
    if (path == "hold") {
      inHandler.set_value();
      handlerReleased.wait_for(10s);
    }
    return threadIdHandler(path, params, stopVar);
  };
  const ThreadStarter holdSecond = [&, starts = 0](ThreadBody body, void* argument,
                                                   std::size_t stackBytes) mutable {
    if (++starts == 2) {
      inStarter.set_value();
      starterReleased.wait_for(10s);
    }
    return startDetachedThread(body, argument, stackBytes);
  };
  Listener listener(0, hold, std::make_shared<StopVar>(), {}, holdSecond);
  auto first = std::async(std::launch::async,
                          [&] { return bodyOf(request(listener.port(), "GET /hold HTTP/1.0\r\n\r\n")); });
  ASSERT_EQ(inHandler.get_future().wait_for(10s), std::future_status::ready);
  Client second(listener.port());
  second.send("GET /id HTTP/1.0\r\n\r\n");
  ASSERT_EQ(inStarter.get_future().wait_for(10s), std::future_status::ready);
  Client third(listener.port());  // completed by the system, in the backlog
  third.send("GET /id HTTP/1.0\r\n\r\n");
  releaseHandler.set_value();
  const std::string firstThread = first.get();
  const std::string thirdThread = bodyOf(third.receiveAll());
  releaseStarter.set_value();
  const std::string secondThread = bodyOf(second.receiveAll());
  EXPECT_FALSE(firstThread.empty());
  EXPECT_EQ(thirdThread, firstThread);
  EXPECT_FALSE(secondThread.empty());
  EXPECT_NE(secondThread, firstThread);
}

TEST(Listener, ConnectionsComingAsTheListenerClosesGetTheirWholeAnswerOrNone) {
  // Clients connect without pause while the listener closes. A connection taken before the close,
  // by the accepting thread or by a connection thread for itself, is answered whole; one still in
  // the backlog is reset, and later ones are refused. None is cut short or left hanging.
  const std::string whole = "HTTP/1.0 200 OK\r\n";
  for (int round = 0; round < 20; ++round) {
    auto listener = std::make_unique<Listener>(0, stubHandler, std::make_shared<StopVar>());
    const std::uint16_t port = listener->port();
    std::atomic<bool> closed{false};
    std::atomic<int> answered{0};
    std::mutex mutex;
    std::vector<std::string> wrong;  // guarded by mutex
    std::vector<std::thread> clients;
    for (int i = 0; i < 4; ++i) {
      clients.emplace_back([&] {
        // Bounded: a few hundred connections after the close at most, each of at most 2 s.
        for (int after = 0; after < 200; after += closed ? 1 : 0) {
          try {
            Client client(port);
            client.send("GET /ok HTTP/1.0\r\n\r\n");
            const std::string answer = client.receiveAll(2s);
            const bool ok =
                !client.timedOut() &&
                (answer.empty() || (answer.substr(0, whole.size()) == whole && bodyOf(answer) == "ahoj\r\n"));
            if (!ok) {
              const std::lock_guard lock(mutex);
              wrong.push_back(client.timedOut() ? "timed out after: " + answer : answer);
            }
            answered += answer.empty() ? 0 : 1;
          } catch (const std::runtime_error&) {
            if (closed) {
              return;  // refused: the listener is gone
            }
          }
        }
      });
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2 + round % 5 * 3));
    listener.reset();
    closed = true;
    for (auto& client : clients) {
      client.join();
    }
    EXPECT_GT(answered.load(), 0) << "round " << round;
    EXPECT_EQ(wrong, std::vector<std::string>{}) << "round " << round;
  }
}

TEST(Listener, IdleConnectionThreadsEndAfterTheirLifetimeAndWhenTheListenerCloses) {
  // A sanitizer runtime starts a helper thread with the first thread; the thread started for it
  // must be gone before the count.
  ASSERT_TRUE(aThreadRunsToItsEnd(3s));
  const std::size_t before = threadCount();
  ServerLimits limits;
  limits.idleLifetime = 200ms;
  {
    Listener listener(0, stubHandler, std::make_shared<StopVar>(), limits);
    std::vector<std::future<std::string>> answers;
    for (int i = 0; i < 8; ++i) {
      answers.push_back(
          std::async(std::launch::async, [&] { return request(listener.port(), "GET /ok\r\n"); }));
    }
    for (auto& answer : answers) {
      EXPECT_EQ(answer.get(), "ahoj\r\n");
    }
    EXPECT_TRUE(threadsComeDownTo(before + 1, 3s)) << threadCount() << " threads, " << before << " before";
    EXPECT_EQ(request(listener.port(), "GET /ok\r\n"), "ahoj\r\n");  // a thread is started again
  }
  limits.idleLifetime = std::chrono::hours(1);
  {
    Listener listener(0, stubHandler, std::make_shared<StopVar>(), limits);
    EXPECT_EQ(request(listener.port(), "GET /ok\r\n"), "ahoj\r\n");
    EXPECT_TRUE(countReaches(
        "the parked threads", [&] { return listener.parkedThreads(); }, 1));
    EXPECT_GE(threadCount(), before + 2);  // the accepting thread and the idle one
  }
  EXPECT_TRUE(threadsComeDownTo(before, 3s)) << threadCount() << " threads, " << before << " before";
}

}  // namespace
}  // namespace kelvaro
