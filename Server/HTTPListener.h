// The serving side of the HTTP server: one request over a connection stream, the per-request
// error report, and the listening socket with its accepting thread and connection threads.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string_view>
#include <thread>

#include "Server/HTTPConnection.h"
#include "Server/HTTPServer.h"

namespace kelvaro {

inline constexpr std::string_view requestErrorMessage =
    "Pri zpracovani pozadavku doslo k chybe (ale server bude dal bezet)";

// The stack of each connection thread. A request runs the application (game, opponent and page
// building) on it; the deepest request measured with bench/StackDepthTool.cpp needs about 9 KiB,
// so this leaves ample room while thousands of threads still fit in memory.
inline constexpr std::size_t connectionStackBytes = 256 * 1024;

// How the listener serves its connections; tests shorten the bounds.
struct ServerLimits {
  RequestLimits request;
  std::size_t stackBytes = connectionStackBytes;
};

// Serves the one request of a connection: reads the request line (and, for HTTP/1.x, the header
// lines), answers 400, 501, a front-end file, the handler's reply or 404, and returns whether the
// request was read to its end (the input ended, or the header lines did). Returns without writing
// when the input ends, or the time-out passes, before any byte of the request arrived. Throws when
// reading or writing fails, when the request goes past `limits` (after answering 400 with the
// request line, cut at its bound when it is the line that is too long), or when the handler
// throws; nothing is written after the throw.
bool processRequest(ConnectionStream& stream, const std::shared_ptr<StopVar>& stopVar,
                    const RequestHandler& handler, const RequestLimits& limits = {});

// Reports a failed request: requestErrorMessage, ": " and the failure's text, as one line on
// standard error.
void requestErrorHandler(const std::exception_ptr& failure);

// Fills the stop signal; waits while it is full.
void signalStop(StopVar& stopVar);

// A listening IPv4 socket on every local address and the thread that accepts its connections,
// each served in a thread of its own. The constructor throws IOError when the socket cannot be
// set up, before any thread is started. When accepting fails for good, the accepting thread
// fills `stopVar` and reports the failure on standard error. The destructor stops accepting and
// closes the socket; connections being served go on by themselves.
class Listener {
 public:
  Listener(std::uint16_t port, RequestHandler handler, std::shared_ptr<StopVar> stopVar,
           ServerLimits limits = {});
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // The port listened on (the one chosen by the system when 0 was asked for).
  std::uint16_t port() const { return port_; }

  struct Context;

 private:
  void acceptLoop();

  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::shared_ptr<const Context> context_;  // shared with every connection thread
  std::atomic<bool> closing_{false};        // set by the destructor before it wakes the loop
  std::thread thread_;
};

// runServer(port, handler) under `limits`, calling `listening` with the port listened on (the
// one chosen by the system for port 0) before it waits for the stop signal.
void runServer(std::uint16_t port, RequestHandler handler,
               const std::function<void(std::uint16_t)>& listening, ServerLimits limits = {});

}  // namespace kelvaro
