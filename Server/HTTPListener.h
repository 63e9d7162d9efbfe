// The HTTP server's socket side: the listening socket with its accepting thread, the connection
// threads (parked between connections) and runServer under limits that tests shorten.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "Game/FileDescriptor.h"
#include "Server/HTTPConnection.h"
#include "Server/HTTPServer.h"

namespace kelvaro {

// The stack of each connection thread. A request runs the application (game, opponent and page
// building) on it; the deepest request measured with bench/StackDepthTool.cpp needs about 9 KiB,
// so this leaves ample room while thousands of threads still fit in memory.
inline constexpr std::size_t connectionStackBytes = 256 * 1024;

// How long a connection thread that has closed its connection waits for the next one before it
// ends. Under a steady load the threads are reused; once the load ends, they are gone after this.
inline constexpr std::chrono::milliseconds idleThreadLifetime{2000};

// How the listener serves its connections; tests shorten the bounds.
struct ServerLimits {
  RequestLimits request;
  std::size_t stackBytes = connectionStackBytes;
  std::chrono::milliseconds idleLifetime = idleThreadLifetime;
  // The most connections open at once (see ConnectionCap); the program sets it below its
  // open-file limit. By default there is no cap but the limit itself.
  std::size_t maxConnections = std::numeric_limits<std::size_t>::max();
};

inline constexpr std::string_view acceptRetryMessage = "Nelze prijmout spojeni, server to zkusi znovu";

// The report of accepts that fail but may pass by themselves (out of descriptors, ...): at most
// one line per `interval`. The first failure is reported at once; the failures that follow
// within the interval are counted and reported together once it has passed, by the next failure
// or by due(). A line is acceptRetryMessage, ": " and the last failure's text, followed by
// " (N failed accepts since the last report)" when it stands for more than one failure. Not
// synchronized: the accepting thread alone uses it.
class AcceptRetryReport {
 public:
  using Clock = std::chrono::steady_clock;

  explicit AcceptRetryReport(Clock::duration interval = std::chrono::seconds(1)) : interval_(interval) {}

  // Counts one failure at `now`; the line to write now, if one is due.
  std::optional<std::string> failed(std::string_view failureText, Clock::time_point now);

  // The line of the failures not reported yet, once the interval since the last line has passed.
  std::optional<std::string> due(Clock::time_point now);

  // When the failures not reported yet become due; nothing when there are none.
  std::optional<Clock::time_point> dueAt() const;

 private:
  std::string line();

  Clock::duration interval_;
  std::optional<Clock::time_point> lastLine_;
  std::uint64_t pending_ = 0;  // failures since the last line
  std::string lastFailure_;
};

// The body of a thread and its argument.
using ThreadBody = void* (*)(void* argument);

// Starts a detached thread running `body(argument)` on a stack of `stackBytes`; returns 0, or the
// errno value when no thread was started. The listener starts its connection threads through one.
using ThreadStarter = std::function<int(ThreadBody body, void* argument, std::size_t stackBytes)>;

// The system's thread starter: a detached POSIX thread.
int startDetachedThread(ThreadBody body, void* argument, std::size_t stackBytes);

// A listening IPv4 socket on every local address and the thread that accepts its connections,
// each served in a thread of its own from accept to close. A connection thread that has closed
// its connection first takes the next connection waiting in the backlog itself, if there is one,
// and serves it: under load, connections are taken by a few threads at once, each served by the
// thread that took it. A connection waits in the backlog until its first bytes come, or about a
// second when none do. A thread that finds none waiting waits up to `limits.idleLifetime` to
// be handed the next connection by the accepting thread (the most recently idle one first, so
// that surplus threads run out their time and end); a thread is started only when none is idle.
// There is no bound on the threads and no queue: a connection never waits for a thread. At most
// `limits.maxConnections` connections are open at once: at that cap nothing is accepted, and new
// connections wait in the listen backlog until one is closed, reported on standard error as
// accepts that found no descriptor (at most a line a second, as for an accept that fails so).
// The constructor throws IOError when the socket cannot be set up, before any thread is started.
// When accepting fails for good, the accepting thread fills `stopVar` and reports the failure on
// standard error; a connection thread whose own accept fails leaves the connection to it.
// Connection threads are started through `startThread`. The destructor stops accepting, closes
// the socket and ends the idle threads; connections being served go on by themselves, and so does
// one that a connection thread accepted as the listener closed.
class Listener {
 public:
  Listener(std::uint16_t port, RequestHandler handler, std::shared_ptr<StopVar> stopVar,
           ServerLimits limits = {}, ThreadStarter startThread = startDetachedThread);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // The port listened on (the one chosen by the system when 0 was asked for).
  std::uint16_t port() const { return port_; }

  // The number of connection threads parked now, waiting to be handed a connection (for tests
  // and diagnostics).
  std::size_t parkedThreads() const;
  // The number of connections open now, accepts under way included (for tests and diagnostics).
  std::size_t openConnections() const;

  struct Context;

 private:
  void acceptLoop();

  FileDescriptor fd_;  // the listening socket
  std::uint16_t port_ = 0;
  std::shared_ptr<const Context> context_;  // shared with every connection thread
  ThreadStarter startThread_;               // used by the accepting thread alone
  std::thread thread_;
};

// runServer(port, handler) under `limits`, calling `listening` with the port listened on (the
// one chosen by the system for port 0) before it waits for the stop signal.
void runServer(std::uint16_t port, RequestHandler handler,
               const std::function<void(std::uint16_t)>& listening, ServerLimits limits = {});

}  // namespace kelvaro
