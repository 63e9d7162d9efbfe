// The HTTP server: request processing, the accepting loop, connection threads and runServer.
#include "Server/HTTPServer.h"

#include <malloc.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <optional>
#include <string>

#include "Server/HTTPListener.h"
#include "Server/HTTPRequest.h"
#include "Server/HTTPResponse.h"
#include "assets/Assets.h"

namespace kelvaro {

// What every connection thread of one listener needs; it outlives the listener.
struct Listener::Context {
  RequestHandler handler;
  std::shared_ptr<StopVar> stopVar;
  ServerLimits limits;
};

namespace {

inline constexpr std::string_view acceptEndedMessage = "Server prestal prijimat spojeni";
inline constexpr std::string_view acceptRetryMessage = "Nelze prijmout spojeni, server to zkusi znovu";
inline constexpr std::string_view threadFailedMessage = "Nelze spustit vlakno pro spojeni, spojeni se zavira";
inline constexpr std::string_view closeFailedMessage = "Nelze zavrit spojeni";

inline constexpr int listenBacklog = 128;
// The pause after an accept failure that passes by itself (out of descriptors or memory, a
// connection aborted before it was taken, ...).
inline constexpr std::chrono::milliseconds acceptRetryDelay{50};
// After its answer a connection reads and drops what the peer still sends, until the peer
// closes, for this long and this much at most, so that the close does not reset the connection
// and destroy an answer the peer has not read yet.
inline constexpr std::chrono::milliseconds lingerTime{2000};
inline constexpr std::size_t lingerBytes = 256 * 1024;
// An answer body at least this big has its memory handed back to the system once it is gone.
inline constexpr std::size_t releaseAfterBytes = 1024 * 1024;

// Sanitizers make every frame several times larger.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr std::size_t stackScale = 8;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr std::size_t stackScale = 8;
#else
inline constexpr std::size_t stackScale = 1;
#endif
#else
inline constexpr std::size_t stackScale = 1;
#endif

struct FrontEndFile {
  std::string_view path;
  std::string_view contentType;
  std::string wireBody;  // the text and "\n", as it goes on the wire
};

// The front-end files, in the order they are looked up; built once.
const std::array<FrontEndFile, 3>& frontEndFiles() {
  static const std::array<FrontEndFile, 3> files = {{
      {"bootstrap.min.css", "text/css", toWire(std::string(themeStylesheet) + "\n")},
      {"bootstrap.min.js", "text/javascript", toWire(std::string(bootstrapScript) + "\n")},
      {"jquery.min.js", "text/javascript", toWire(std::string(jqueryScript) + "\n")},
  }};
  return files;
}

const FrontEndFile* findFrontEndFile(std::string_view path) {
  for (const auto& file : frontEndFiles()) {
    if (file.path == path) {
      return &file;
    }
  }
  return nullptr;
}

// Reads and drops the header lines up to the empty line or the end of the input. A line past its
// bound, or header lines past theirs, get the 400 answer showing the request line.
void skipHeaders(ConnectionStream& stream, LineReader& reader, std::string_view requestLine,
                 const RequestLimits& limits) {
  std::size_t total = 0;
  while (!reader.atEnd()) {
    const ReceivedLine line = reader.readLine(limits.lineBytes);
    if (line.tooLong) {
      badRequest(stream, requestLine);
      throw RequestLimitError("header line longer than " + std::to_string(limits.lineBytes) + " bytes");
    }
    if (line.text.empty()) {
      return;
    }
    total += line.bytes;
    if (total > limits.headerBytes) {
      badRequest(stream, requestLine);
      throw RequestLimitError("header lines longer than " + std::to_string(limits.headerBytes) + " bytes");
    }
  }
}

// Hands the memory freed around a big answer back to the system: the scratch of building it, on
// now(), and the answer's own once it is gone, sent or not. So peers that fetch big pages do not
// leave the process holding their peak for good.
class BigAnswerRelease {
 public:
  BigAnswerRelease() = default;
  BigAnswerRelease(const BigAnswerRelease&) = delete;
  BigAnswerRelease& operator=(const BigAnswerRelease&) = delete;
  ~BigAnswerRelease() { now(); }
  // Hands back what is free now, when the answer noted is a big one.
  void now() const {
    if (bytes_ >= releaseAfterBytes) {
      ::malloc_trim(0);
    }
  }
  void note(std::size_t bytes) { bytes_ = bytes; }

 private:
  std::size_t bytes_ = 0;
};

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
  if (::close(fd) != 0) {
    logError(closeFailedMessage, IOError(errno, "close"));
  }
}

// Closes a connection whose answer the peer stopped taking at once, with a reset: what is left of
// the answer can never be delivered, and the reset frees the system's buffers held for it.
void abortConnection(int fd) {
  const linger reset{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  if (::close(fd) != 0) {
    logError(closeFailedMessage, IOError(errno, "close"));
  }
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

void* connectionThread(void* argument) {
  const std::unique_ptr<ConnectionTask> task(static_cast<ConnectionTask*>(argument));
  try {
    serveConnection(task->fd, task->accepted, *task->context);
  } catch (...) {
    // Only a failed report of a failed close gets here; there is nowhere left to report it.
  }
  return nullptr;
}

// Starts a detached thread with a small stack for one connection; the errno value on failure.
int startConnectionThread(std::unique_ptr<ConnectionTask> task, std::size_t stackBytes) {
  pthread_attr_t attributes;
  int error = pthread_attr_init(&attributes);
  if (error != 0) {
    return error;
  }
  error = pthread_attr_setstacksize(&attributes, stackBytes * stackScale);
  if (error == 0) {
    error = pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  }
  pthread_t thread;
  if (error == 0) {
    error = pthread_create(&thread, &attributes, connectionThread, task.get());
  }
  pthread_attr_destroy(&attributes);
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

bool processRequest(ConnectionStream& stream, const std::shared_ptr<StopVar>& stopVar,
                    const RequestHandler& handler, const RequestLimits& limits) {
  LineReader reader(stream);
  try {
    if (reader.atEnd()) {
      return true;
    }
  } catch (const RequestLimitError&) {
    // Nothing arrived before the time-out: closed in silence, like a peer that closes at once.
    return true;
  }
  const ReceivedLine requestLine = reader.readLine(limits.lineBytes);
  if (requestLine.tooLong) {
    badRequest(stream, requestLine.text);
    throw RequestLimitError("request line longer than " + std::to_string(limits.lineBytes) + " bytes");
  }
  const auto words = splitWords(requestLine.text);
  const auto version = requestVersion(words);
  if (!version) {
    badRequest(stream, requestLine.text);
    return false;
  }
  const auto target = parseTarget(words[1]);
  if (!target) {
    badRequest(stream, requestLine.text);
    return false;
  }
  if (words[0] != "GET") {
    std::string body = "Method ";
    body += words[0];
    body += " not implemented.\n";
    sendResponse(stream, *version, statusNotImplemented, textContentType, body);
    return false;
  }
  // An HTTP/0.9 request ends with its request line, but a peer that sends more is not ruled out.
  const bool requestRead = *version != http09;
  if (requestRead) {
    skipHeaders(stream, reader, requestLine.text, limits);
  }
  if (const FrontEndFile* file = findFrontEndFile(target->path)) {
    sendWireResponse(stream, *version, statusOk, file->contentType, file->wireBody);
    return requestRead;
  }
  BigAnswerRelease release;  // outlives the reply
  if (const auto reply = handler(target->path, target->params, stopVar)) {
    // The scratch memory of building a big answer goes back before the answer is sent, which
    // may take as long as the send bound; the answer's own memory goes back after it.
    release.note(reply->body.size());
    release.now();
    sendResponse(stream, *version, statusOk, reply->contentType, reply->body);
  } else {
    sendResponse(stream, *version, statusNotFound, textContentType,
                 "Document " + formatTarget(*target) + " not found.\n");
  }
  return requestRead;
}

void requestErrorHandler(const std::exception_ptr& failure) {
  logError(requestErrorMessage, failure);
}

void signalStop(StopVar& stopVar) {
  stopVar.put(Unit{});
}

Listener::Listener(std::uint16_t port, RequestHandler handler, std::shared_ptr<StopVar> stopVar,
                   ServerLimits limits)
    : context_(std::make_shared<const Context>(Context{std::move(handler), std::move(stopVar), limits})) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) {
    throw IOError(errno, "socket");
  }
  const auto fail = [this](const char* operation) {
    const int error = errno;
    ::close(fd_);
    throw IOError(error, operation);
  };
  const int on = 1;
  if (::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
    fail("setSocketOption");
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(port);
  if (::bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    fail("bind");
  }
  if (::listen(fd_, listenBacklog) != 0) {
    fail("listen");
  }
  socklen_t length = sizeof address;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    fail("getSocketName");
  }
  port_ = ntohs(address.sin_port);
  try {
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
  } catch (...) {
    ::close(fd_);
    throw;
  }
}

Listener::~Listener() {
  closing_ = true;
  // Wakes the accepting thread from accept(), which then fails and sees closing_.
  ::shutdown(fd_, SHUT_RDWR);
  thread_.join();
  ::close(fd_);
}

void Listener::acceptLoop() {
  while (true) {
    const int connection = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    const auto accepted = std::chrono::steady_clock::now();
    if (connection < 0) {
      const int error = errno;
      if (closing_) {
        return;
      }
      if (!isTransientAcceptError(error)) {
        throw IOError(error, "accept");
      }
      logError(acceptRetryMessage, IOError(error, "accept"));
      std::this_thread::sleep_for(acceptRetryDelay);
      continue;
    }
    const int error = startConnectionThread(
        std::make_unique<ConnectionTask>(ConnectionTask{connection, accepted, context_}),
        context_->limits.stackBytes);
    if (error != 0) {
      logError(threadFailedMessage, IOError(error, "createThread"));
      ::close(connection);
    }
  }
}

void runServer(std::uint16_t port, RequestHandler handler,
               const std::function<void(std::uint16_t)>& listening, ServerLimits limits) {
  std::signal(SIGPIPE, SIG_IGN);
  raiseOpenFileLimit();
  auto stopVar = std::make_shared<StopVar>();
  const Listener listener(port, std::move(handler), stopVar, limits);
  listening(listener.port());
  stopVar->take();
}

void runServer(std::uint16_t port, RequestHandler handler) {
  runServer(port, std::move(handler), [](std::uint16_t) {});
}

}  // namespace kelvaro
