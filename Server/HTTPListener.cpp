// The HTTP server's socket side: the listening socket, the accepting thread, the connection
// threads (reused while they are idle) and closing a connection, and runServer.
#include <linux/futex.h>
#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <ctime>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

#include "Game/Failure.h"
#include "Server/HTTPListener.h"
#include "Server/HTTPServer.h"

namespace kelvaro {

namespace {

// The states of a parked thread's hand-off word.
enum HandOff : std::uint32_t {
  handOffWaiting,   // parked, spinning on the word
  handOffSleeping,  // parked, asleep in futex_wait on the word
  handOffFilled,    // a connection is in the slot
  handOffStop,      // the listener has closed: end
};

// A connection thread between two connections, on its own stack. The accepting thread fills
// `fd` and `accepted` and then sets `word` to handOffFilled (release), so that the parked thread
// reads them after it sees the word (acquire).
struct ParkedThread {
  std::atomic<std::uint32_t> word{handOffWaiting};
  int fd = -1;
  std::chrono::steady_clock::time_point accepted;
  // The list of IdleThreads, guarded by its mutex.
  ParkedThread* newer = nullptr;
  ParkedThread* older = nullptr;
  bool listed = false;
};

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));

// Waits while `word` holds `expected`, until `deadline` (CLOCK_MONOTONIC) when there is one.
// Returns on a wake-up, a change of the word, a signal or the deadline; the caller looks again.
void futexWait(std::atomic<std::uint32_t>& word, std::uint32_t expected, const timespec* deadline) {
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_BITSET_PRIVATE, expected, deadline,
            nullptr, FUTEX_BITSET_MATCH_ANY);
}

void futexWakeOne(std::atomic<std::uint32_t>& word) {
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

// Sets the word of a thread taken off the idle list and wakes it if it sleeps: one wake-up of
// one thread, with no lock held.
void handOff(ParkedThread& parked, std::uint32_t state) {
  if (parked.word.exchange(state, std::memory_order_acq_rel) == handOffSleeping) {
    futexWakeOne(parked.word);
  }
}

// The connection threads waiting for a connection, the most recently parked first. Parked
// threads live on their own stacks; a thread leaves the list only through take(), close() or
// leave(), and stays alive until its word is set once it has been taken.
class IdleThreads {
 public:
  // Puts `parked` at the front; false (and not listed) once the listener has closed.
  bool park(ParkedThread& parked) {
    const std::lock_guard lock(mutex_);
    if (closed_) {
      return false;
    }
    parked.older = newest_;
    parked.newer = nullptr;
    if (newest_ != nullptr) {
      newest_->newer = &parked;
    }
    newest_ = &parked;
    parked.listed = true;
    return true;
  }

  // Takes the most recently parked thread off the list; nullptr when none is parked.
  ParkedThread* take() {
    const std::lock_guard lock(mutex_);
    ParkedThread* const parked = newest_;
    if (parked != nullptr) {
      unlink(*parked);
    }
    return parked;
  }

  // Takes `parked` off the list when it is still on it (its time ran out before anyone took it);
  // false when it has been taken, and its word is about to be set.
  bool leave(ParkedThread& parked) {
    const std::lock_guard lock(mutex_);
    if (!parked.listed) {
      return false;
    }
    unlink(parked);
    return true;
  }

  // Refuses further parking and tells every parked thread to end.
  void close() {
    ParkedThread* parked = nullptr;
    {
      const std::lock_guard lock(mutex_);
      closed_ = true;
      parked = newest_;
      for (ParkedThread* p = newest_; p != nullptr; p = p->older) {
        p->listed = false;
      }
      newest_ = nullptr;
    }
    while (parked != nullptr) {
      ParkedThread* const older = parked->older;  // read before the thread may end
      handOff(*parked, handOffStop);
      parked = older;
    }
  }

 private:
  void unlink(ParkedThread& parked) {
    if (parked.newer != nullptr) {
      parked.newer->older = parked.older;
    } else {
      newest_ = parked.older;
    }
    if (parked.older != nullptr) {
      parked.older->newer = parked.newer;
    }
    parked.listed = false;
  }

  std::mutex mutex_;
  // State below is protected by mutex_, and so are the links of the listed threads.
  ParkedThread* newest_ = nullptr;
  bool closed_ = false;
};

}  // namespace

// What every connection thread of one listener needs; it outlives the listener.
struct Listener::Context {
  Context(RequestHandler handler_, std::shared_ptr<StopVar> stopVar_, ServerLimits limits_)
      : handler(std::move(handler_)), stopVar(std::move(stopVar_)), limits(limits_) {}

  RequestHandler handler;
  std::shared_ptr<StopVar> stopVar;
  ServerLimits limits;
  mutable IdleThreads idle;  // synchronized by itself
};

namespace {

inline constexpr std::string_view acceptEndedMessage = "Server prestal prijimat spojeni";
inline constexpr std::string_view threadFailedMessage = "Nelze spustit vlakno pro spojeni, spojeni se zavira";
inline constexpr std::string_view closeFailedMessage = "Nelze zavrit spojeni";

// The system caps it at net.core.somaxconn.
inline constexpr int listenBacklog = SOMAXCONN;
// How many times a parked thread looks at its word before it goes to sleep: about 7 us on the
// x86 machines measured (35 ns a pause). A hand-off that comes within this short while costs the
// accepting thread no wake-up system call, which is most of its time otherwise. Measured on
// /tah side by side: 200 spins gave about 10 % more requests/s than none at 64 and 256
// connections for under 8 % more CPU per request; 2,000 and more gave less under a loaded machine.
inline constexpr int parkSpins = 200;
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

// Closes a connection whose answer the peer stopped taking at once, with a reset: what is left of
// the answer can never be delivered, and the reset frees the system's buffers held for it.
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

void spinPause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Parks the thread until it is handed a connection (true, with it in `parked`) or is to end:
// its lifetime ran out or the listener closed.
bool awaitConnection(ParkedThread& parked, const Listener::Context& context) {
  parked.word.store(handOffWaiting, std::memory_order_relaxed);
  if (!context.idle.park(parked)) {
    return false;
  }
  std::uint32_t word = handOffWaiting;
  for (int spin = 0; spin < parkSpins; ++spin) {
    word = parked.word.load(std::memory_order_acquire);
    if (word != handOffWaiting) {
      return word == handOffFilled;
    }
    spinPause();
  }
  if (!parked.word.compare_exchange_strong(word, handOffSleeping, std::memory_order_acq_rel)) {
    return word == handOffFilled;
  }
  timespec deadline{};
  ::clock_gettime(CLOCK_MONOTONIC, &deadline);
  const auto lifetime = std::chrono::duration_cast<std::chrono::nanoseconds>(context.limits.idleLifetime);
  const long long nanoseconds = deadline.tv_nsec + lifetime.count() % 1'000'000'000;
  deadline.tv_sec += static_cast<time_t>(lifetime.count() / 1'000'000'000 + nanoseconds / 1'000'000'000);
  deadline.tv_nsec = static_cast<long>(nanoseconds % 1'000'000'000);
  bool expired = false;
  while ((word = parked.word.load(std::memory_order_acquire)) == handOffSleeping) {
    if (expired) {
      if (context.idle.leave(parked)) {
        return false;
      }
      // Taken just now: the word is set at once, without any lock held.
      futexWait(parked.word, handOffSleeping, nullptr);
      continue;
    }
    futexWait(parked.word, handOffSleeping, &deadline);
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    expired =
        now.tv_sec > deadline.tv_sec || (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec);
  }
  return word == handOffFilled;
}

// Serves the task's connection, then the connections it is handed while it is parked, until its
// idle lifetime runs out or the listener closes.
void* connectionThread(void* argument) {
  std::shared_ptr<const Listener::Context> context;
  ParkedThread parked;
  {
    const std::unique_ptr<ConnectionTask> task(static_cast<ConnectionTask*>(argument));
    context = task->context;
    parked.fd = task->fd;
    parked.accepted = task->accepted;
  }
  do {
    try {
      serveConnection(parked.fd, parked.accepted, *context);
    } catch (...) {
      // Only a failed report of a failed close gets here; there is nowhere left to report it.
    }
  } while (awaitConnection(parked, *context));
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

// Every allocation of this size or more gets pages of its own from the system and gives them back
// when it is freed. The allocator's own threshold grows with the largest block freed, after which
// big answers (a main page of many games is megabytes) come from the per-thread heaps, whose free
// tops malloc_trim does not hand back: measured, 20 readers of a 6.7 MB page left the process
// about 110 MiB above its level for good; with this, about 3 MiB.
void keepBigAllocationsApart() {
  // The default policy stays when this fails.
  ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(bigAnswerBytes));
}

// Lets the process open as many files as its hard limit allows: every connection and every
// game log takes one.
void raiseOpenFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);  // the old limit stays when this fails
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
    : context_(std::make_shared<const Context>(std::move(handler), std::move(stopVar), limits)),
      startThread_(std::move(startThread)) {
  // A failure below throws, and the socket is closed as the member goes.
  fd_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd_) {
    throw IOError(errno, "socket");
  }
  const int on = 1;
  if (::setsockopt(fd_.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
    throw IOError(errno, "setSocketOption");
  }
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
  thread_ = std::thread([this] {
    std::exception_ptr failure;
    try {
      acceptLoop();
    } catch (...) {
      failure = std::current_exception();
    }
    if (closing_) {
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
  closing_ = true;
  // Wakes the accepting thread from accept(), which then fails and sees closing_.
  ::shutdown(fd_.get(), SHUT_RDWR);
  thread_.join();
  fd_.reset();
  context_->idle.close();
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
  if (ParkedThread* const parked = context->idle.take()) {
    // Nothing below throws: a thread taken off the list is always handed its word.
    parked->fd = connection.release();
    parked->accepted = accepted;
    handOff(*parked, handOffFilled);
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
  while (true) {
    // Failures counted but not reported yet are reported when their time comes, also when no
    // further accept fails: the wait for the next connection is cut at that time.
    if (const auto dueAt = retryReport.dueAt()) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(*dueAt - std::chrono::steady_clock::now());
      pollfd pfd{fd_.get(), POLLIN, 0};
      const int ready = left.count() <= 0 ? 0 : ::poll(&pfd, 1, static_cast<int>(left.count()));
      if (ready == 0) {
        report(retryReport.due(std::chrono::steady_clock::now()));
      }
      if (ready <= 0) {
        continue;
      }
    }
    FileDescriptor connection(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    const auto accepted = std::chrono::steady_clock::now();
    if (!connection) {
      const int error = errno;
      if (closing_) {
        return;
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
    }
  }
}

void runServer(std::uint16_t port, RequestHandler handler,
               const std::function<void(std::uint16_t)>& listening, ServerLimits limits) {
  std::signal(SIGPIPE, SIG_IGN);
  raiseOpenFileLimit();
  keepBigAllocationsApart();
  auto stopVar = std::make_shared<StopVar>();
  const Listener listener(port, std::move(handler), stopVar, limits);
  listening(listener.port());
  stopVar->take();
}

void runServer(std::uint16_t port, RequestHandler handler) {
  runServer(port, std::move(handler), [](std::uint16_t) {});
}

}  // namespace kelvaro
