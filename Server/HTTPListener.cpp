// The HTTP server's socket side: the listening socket, the accepting thread, the connection
// threads (reused while they are idle) and closing a connection, and runServer under limits.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <optional>
#include <stdexcept>
#include <string>

#include "Game/Build.h"
#include "Game/Failure.h"
#include "Server/ConnectionCap.h"
#include "Server/FreedMemory.h"
#include "Server/HTTPListener.h"
#include "Server/HTTPServer.h"
#include "Server/ParkedThreads.h"

namespace kelvaro {

// What every connection thread of one listener needs; it outlives the listener.
//
// The listening socket stays open while a connection thread may still accept on it: the thread
// counts itself in `accepting` before it looks at `closing` (or gives up when too many are in
// theirs already), and the listener's destructor sets `closing` before it waits for `accepting`
// to come down to 0. So a thread either sees `closing` and leaves the socket alone, or is
// counted, and the socket is closed only after it is done.
struct Listener::Context {
  Context(RequestHandler handler_, std::shared_ptr<StopVar> stopVar_, ServerLimits limits_, int listening_)
      : handler(std::move(handler_)),
        stopVar(std::move(stopVar_)),
        limits(limits_),
        listening(listening_),
        connections(limits_.maxConnections) {}

  RequestHandler handler;
  std::shared_ptr<StopVar> stopVar;
  ServerLimits limits;
  int listening;                             // the listening socket, owned by the listener
  mutable ParkedThreads parked;              // synchronized by itself
  mutable std::atomic<bool> closing{false};  // set once, by the listener's destructor
  mutable std::atomic<int> accepting{0};     // connection threads in their own accept (see above)
  mutable ConnectionCap connections;         // synchronized by itself
};

namespace {

// The most bytes of an answer left waiting unsent in the system's buffers. A peer that takes
// nothing so costs the server no more than this (and a batch) of any answer, where the system
// would otherwise take up to its send buffer's limit (4 MiB by default) of a big one; a peer that
// takes its answer still gets it as fast, for the bytes in flight are not bounded by this.
constexpr int unsentAnswerBytes = 128 * 1024;

inline constexpr std::string_view acceptEndedMessage = "Server prestal prijimat spojeni";
inline constexpr std::string_view threadFailedMessage = "Nelze spustit vlakno pro spojeni, spojeni se zavira";
inline constexpr std::string_view closeFailedMessage = "Nelze zavrit spojeni";

// The system caps it at net.core.somaxconn.
inline constexpr int listenBacklog = SOMAXCONN;
// A connection is accepted once its first bytes have come, or when this has passed without any
// (rounded up by the system to its first resend of the handshake's answer, about a second). A
// peer's request is then there when its thread first reads, which saves a wait and a wake-up for
// nearly every connection; and a peer that connects and sends nothing takes no place under the
// cap for that second. The request's time limit counts from the accept.
inline constexpr int deferAcceptSeconds = 1;
// The most connection threads that accept on the listening socket at once. Each accept holds the
// socket's lock, and threads that find it held sleep until it is free: measured, 8 x 256
// connections at a time gave 10 % more requests/s with 4 at once than with no bound (and than
// with 1, 2 or 8). The others park and are handed connections by the accepting thread.
inline constexpr int maxSelfAccepting = 4;
// The pause after an accept failure that passes by itself (out of descriptors or memory, a
// connection aborted before it was taken, ...).
inline constexpr std::chrono::milliseconds acceptRetryDelay{50};
// After its answer a connection reads and drops what the peer still sends, until the peer
// closes, for this long and this much at most, so that the close does not reset the connection
// and destroy an answer the peer has not read yet.
inline constexpr std::chrono::milliseconds lingerTime{2000};
inline constexpr std::size_t lingerBytes = 256 * 1024;

// Sanitizers make every frame several times larger.
inline constexpr std::size_t stackScale = sanitizedBuild ? 8 : 1;

// Closes a connection's socket; a failure is reported, the descriptor is gone either way.
void closeReporting(int fd) {
  if (::close(fd) != 0) {
    logError(closeFailedMessage, IOError(errno, "close"));
  }
}

// Closes a connection. Closing a socket with input unread resets the connection, and a reset can
// destroy an answer the peer has not read yet. So unless the request was read to its end and
// nothing more has come, the answer is ended with a FIN first, and what the peer still sends is
// read and dropped until it closes too, within lingerTime and lingerBytes.
void closeConnection(int fd, bool requestRead) {
  int pending = 0;
  if (!requestRead || ::ioctl(fd, FIONREAD, &pending) != 0 || pending != 0) {
    ::shutdown(fd, SHUT_WR);
    const auto until = std::chrono::steady_clock::now() + lingerTime;
    std::array<char, 4096> sink{};
    std::size_t dropped = 0;
    while (dropped < lingerBytes) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        break;
      }
      pollfd pfd{fd, POLLIN, 0};
      const int ready = ::poll(&pfd, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) {
        continue;
      }
      if (ready <= 0) {
        break;
      }
      const ssize_t got = ::recv(fd, sink.data(), sink.size(), 0);
      if (got < 0 && errno == EINTR) {
        continue;
      }
      if (got <= 0) {
        break;
      }
      dropped += static_cast<std::size_t>(got);
    }
  }
  closeReporting(fd);
}

// Closes a connection whose answer cannot be delivered whole at once, with a reset: the peer
// stopped taking it, and the reset frees the system's buffers held for what is left; or what went
// out is not the answer its length announced, and the reset tells the peer so, where an orderly
// end could make what came look whole.
void abortConnection(int fd) {
  const linger reset{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  closeReporting(fd);
}

void serveConnection(int fd, std::chrono::steady_clock::time_point accepted,
                     const Listener::Context& context) {
  bool requestRead = false;
  bool abandoned = false;
  {
    const auto& limits = context.limits.request;
    SocketStream stream(fd, accepted + limits.timeout, limits.timeout);
    const auto report = [] {
      try {
        requestErrorHandler(std::current_exception());
      } catch (...) {
        // Standard error itself failed; the connection is still closed below.
      }
    };
    try {
      requestRead = processRequest(stream, context.stopVar, context.handler, limits);
    } catch (const SendTimeoutError&) {
      abandoned = true;
      report();
    } catch (const BodyLengthError&) {
      abandoned = true;
      report();
    } catch (...) {
      report();
    }
  }
  if (abandoned) {
    abortConnection(fd);
  } else {
    closeConnection(fd, requestRead);
  }
}

struct ConnectionTask {
  int fd;
  std::chrono::steady_clock::time_point accepted;
  std::shared_ptr<const Listener::Context> context;
};

// Takes a connection waiting in the listen backlog, if there is one: a thread that has just
// closed its connection serves the next one itself, at once, instead of waiting for the accepting
// thread to hand it over. Nothing when none is waiting, maxSelfAccepting threads are accepting
// already, the cap is reached, the listener is closing, or the accept fails: the accepting thread
// then meets the failure too, and reports it.
std::optional<ParkedThreads::Connection> acceptWaiting(const Listener::Context& context) {
  const auto leave = [&context] {
    if (context.accepting.fetch_sub(1) == 1 && context.closing) {
      context.accepting.notify_all();  // the listener's destructor waits for this
    }
  };
  if (context.accepting.fetch_add(1) >= maxSelfAccepting || !context.connections.tryAdmit()) {
    leave();
    return std::nullopt;
  }
  const int fd = context.closing ? -1 : ::accept4(context.listening, nullptr, nullptr, SOCK_CLOEXEC);
  const auto accepted = std::chrono::steady_clock::now();
  leave();
  if (fd < 0) {
    context.connections.release();
    return std::nullopt;
  }
  return ParkedThreads::Connection{fd, accepted};
}

// Serves the task's connection, then the ones it takes from the backlog itself or is handed
// while it is parked, until its idle lifetime runs out or the listener closes.
void* connectionThread(void* argument) {
  std::shared_ptr<const Listener::Context> context;
  std::optional<ParkedThreads::Connection> connection;
  {
    const std::unique_ptr<ConnectionTask> task(static_cast<ConnectionTask*>(argument));
    context = task->context;
    connection = ParkedThreads::Connection{task->fd, task->accepted};
  }
  ParkedThreads::Place place;
  do {
    try {
      serveConnection(connection->fd, connection->accepted, *context);
    } catch (...) {
      // Only a failed report of a failed close gets here; there is nowhere left to report it.
    }
    context->connections.release();  // its descriptor is closed either way
  } while ((connection = acceptWaiting(*context)) ||
           (connection = context->parked.await(place, context->limits.idleLifetime)));
  // The thread ends: its idle lifetime passed without a connection (or the listener closed).
  handBackFreedMemory(context->limits.idleLifetime / 2);
  return nullptr;
}

// Starts a connection thread for `task` with a small stack; the errno value on failure, when the
// task (and its connection) are still the caller's.
int startConnectionThread(const ThreadStarter& startThread, std::unique_ptr<ConnectionTask> task,
                          std::size_t stackBytes) {
  const int error = startThread(connectionThread, task.get(), stackBytes * stackScale);
  if (error == 0) {
    task.release();  // the thread owns it now
  }
  return error;
}

bool isTransientAcceptError(int error) {
  switch (error) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
    case ECONNABORTED:
    case EINTR:
    case EPROTO:
    case EPERM:
      return true;
    default:
      return false;
  }
}

}  // namespace

int startDetachedThread(ThreadBody body, void* argument, std::size_t stackBytes) {
  pthread_attr_t attributes;
  int error = pthread_attr_init(&attributes);
  if (error != 0) {
    return error;
  }
  error = pthread_attr_setstacksize(&attributes, stackBytes);
  if (error == 0) {
    error = pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  }
  pthread_t thread;
  if (error == 0) {
    error = pthread_create(&thread, &attributes, body, argument);
  }
  pthread_attr_destroy(&attributes);
  return error;
}

Listener::Listener(std::uint16_t port, RequestHandler handler, std::shared_ptr<StopVar> stopVar,
                   ServerLimits limits, ThreadStarter startThread)
    : startThread_(std::move(startThread)) {
  // A failure below throws, and the socket is closed as the member goes. Accepts on it never
  // block: the accepting thread waits for connections in poll(), connection threads not at all.
  fd_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd_) {
    throw IOError(errno, "socket");
  }
  const int on = 1;
  if (::setsockopt(fd_.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
    throw IOError(errno, "setSocketOption");
  }
  // Accepted connections take this over from the listening socket. The system's default stays
  // when it fails.
  ::setsockopt(fd_.get(), IPPROTO_TCP, TCP_NOTSENT_LOWAT, &unsentAnswerBytes, sizeof unsentAnswerBytes);
  // Without it connections are accepted as soon as they are made; only slower.
  ::setsockopt(fd_.get(), IPPROTO_TCP, TCP_DEFER_ACCEPT, &deferAcceptSeconds, sizeof deferAcceptSeconds);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(port);
  if (::bind(fd_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    throw IOError(errno, "bind");
  }
  if (::listen(fd_.get(), listenBacklog) != 0) {
    throw IOError(errno, "listen");
  }
  socklen_t length = sizeof address;
  if (::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw IOError(errno, "getSocketName");
  }
  port_ = ntohs(address.sin_port);
  context_ = std::make_shared<const Context>(std::move(handler), std::move(stopVar), limits, fd_.get());
  thread_ = std::thread([this] {
    std::exception_ptr failure;
    try {
      acceptLoop();
    } catch (...) {
      failure = std::current_exception();
    }
    if (context_->closing) {
      return;
    }
    signalStop(*context_->stopVar);
    try {
      logError(acceptEndedMessage, failure);
    } catch (...) {
      // Standard error failed too; the stop signal is what matters.
    }
  });
}

Listener::~Listener() {
  context_->closing = true;
  // Wakes the accepting thread from poll(), after which its accept() fails and it sees
  // `closing`, or from its wait for room under the cap.
  context_->connections.close();
  ::shutdown(fd_.get(), SHUT_RDWR);
  thread_.join();
  for (int accepting = context_->accepting.load(); accepting != 0; accepting = context_->accepting.load()) {
    context_->accepting.wait(accepting);
  }
  fd_.reset();
  context_->parked.close();
}

std::size_t Listener::parkedThreads() const {
  return context_->parked.count();
}

std::size_t Listener::openConnections() const {
  return context_->connections.count();
}

std::optional<std::string> AcceptRetryReport::failed(std::string_view failureText, Clock::time_point now) {
  ++pending_;
  lastFailure_ = failureText;
  return due(now);
}

std::optional<std::string> AcceptRetryReport::due(Clock::time_point now) {
  if (pending_ == 0 || (lastLine_ && now - *lastLine_ < interval_)) {
    return std::nullopt;
  }
  lastLine_ = now;
  return line();
}

std::optional<AcceptRetryReport::Clock::time_point> AcceptRetryReport::dueAt() const {
  if (pending_ == 0) {
    return std::nullopt;
  }
  return lastLine_ ? *lastLine_ + interval_ : Clock::time_point::min();
}

std::string AcceptRetryReport::line() {
  std::string text = lastFailure_;
  if (pending_ > 1) {
    text += " (" + std::to_string(pending_) + " failed accepts since the last report)";
  }
  pending_ = 0;
  return text;
}

namespace {

// Hands an accepted connection to the most recently parked thread, or else to a thread started
// for it; returns 0, or the errno value when no thread could be started. `connection` is given
// up only once a thread has it: when this fails or throws (no memory for the task, a starter
// that throws), the caller still owns it.
int handOffConnection(FileDescriptor& connection, std::chrono::steady_clock::time_point accepted,
                      const std::shared_ptr<const Listener::Context>& context,
                      const ThreadStarter& startThread) {
  if (context->parked.handOff({connection.get(), accepted})) {
    connection.release();  // the thread closes it
    return 0;
  }
  const int error = startConnectionThread(
      startThread, std::make_unique<ConnectionTask>(ConnectionTask{connection.get(), accepted, context}),
      context->limits.stackBytes);
  if (error == 0) {
    connection.release();  // the thread closes it
  }
  return error;
}

}  // namespace

void Listener::acceptLoop() {
  AcceptRetryReport retryReport;
  ConnectionCap& connections = context_->connections;
  const std::string atCapFailure = IOError(EMFILE, "accept").what();
  // A report that cannot be written (standard error is gone) is dropped: accepting goes on.
  const auto report = [](const std::optional<std::string>& text) {
    if (text) {
      try {
        logError(acceptRetryMessage, std::runtime_error(*text));
      } catch (...) {
        // Standard error failed; the report is lost, not the server.
      }
    }
  };
  bool idle = false;  // the last accept found no connection waiting
  while (true) {
    // Waits for the next connection. Failures counted but not reported yet are reported when
    // their time comes, also when no further accept fails: the wait is cut at that time.
    const auto dueAt = retryReport.dueAt();
    if (idle || dueAt) {
      int timeout = -1;
      if (dueAt) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(*dueAt - std::chrono::steady_clock::now());
        timeout = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
      }
      pollfd pfd{fd_.get(), POLLIN, 0};
      const int ready = timeout == 0 ? 0 : ::poll(&pfd, 1, timeout);
      if (ready == 0) {
        report(retryReport.due(std::chrono::steady_clock::now()));
      }
      if (ready <= 0) {
        continue;
      }
      idle = false;
    }
    // At the cap nothing is accepted until a connection is closed; the connections that come
    // meanwhile wait in the backlog. A look that finds one waiting there counts as an accept that
    // found no descriptor, which is what it would be without the cap.
    if (!connections.tryAdmit()) {
      if (context_->closing) {
        return;
      }
      const auto now = std::chrono::steady_clock::now();
      pollfd pfd{fd_.get(), POLLIN, 0};
      report(::poll(&pfd, 1, 0) > 0 ? retryReport.failed(atCapFailure, now) : retryReport.due(now));
      connections.waitForRoom(now + acceptRetryDelay);
      continue;
    }
    // The connection accepted now is counted; every way on that leaves no connection thread
    // holding it gives its place back.
    FileDescriptor connection(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    const auto accepted = std::chrono::steady_clock::now();
    if (!connection) {
      const int error = errno;
      connections.release();
      if (context_->closing) {
        return;
      }
      if (error == EAGAIN || error == EWOULDBLOCK) {
        idle = true;  // none waiting, or a connection thread took it first
        continue;
      }
      if (!isTransientAcceptError(error)) {
        throw IOError(error, "accept");
      }
      report(retryReport.failed(IOError(error, "accept").what(), accepted));
      std::this_thread::sleep_for(acceptRetryDelay);
      continue;
    }
    // A failure of this one connection's hand-off is reported once and closes it; accepting goes
    // on.
    std::exception_ptr failure;
    try {
      if (const int error = handOffConnection(connection, accepted, context_, startThread_)) {
        failure = std::make_exception_ptr(IOError(error, "createThread"));
      }
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      try {
        logError(threadFailedMessage, failure);
      } catch (...) {
        // Standard error failed too; the connection is still closed.
      }
      connection.reset();  // the report comes first, so a peer that sees the end finds it written
      connections.release();
    }
  }
}

void runServer(std::uint16_t port, RequestHandler handler,
               const std::function<void(std::uint16_t)>& listening, ServerLimits limits) {
  std::signal(SIGPIPE, SIG_IGN);
  auto stopVar = std::make_shared<StopVar>();
  const Listener listener(port, std::move(handler), stopVar, limits);
  listening(listener.port());
  stopVar->take();
}

}  // namespace kelvaro
