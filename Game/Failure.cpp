// Failure texts and their one-line report on standard error.
#include "Game/Failure.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kelvaro {

namespace {

// strerror_r comes in two flavours; both overloads below make either one give a text.
[[maybe_unused]] const char* errorDescription(int /*rc*/, const char* buffer) {
  return buffer;
}
[[maybe_unused]] const char* errorDescription(const char* text, const char* /*buffer*/) {
  return text;
}

std::string systemDescription(int errnum) {
  char buffer[256] = {};
  return errorDescription(strerror_r(errnum, buffer, sizeof buffer), buffer);
}

std::string ioErrorText(std::string_view path, std::string_view handle, std::string_view operation,
                        std::string_view kind, std::string_view description) {
  std::string text;
  if (!path.empty()) {
    text.append(path).append(": ");
  } else if (!handle.empty()) {
    text.append("{handle: ").append(handle).append("}: ");
  }
  if (!operation.empty()) {
    text.append(operation).append(": ");
  }
  text.append(kind);
  if (!description.empty()) {
    text.append(" (").append(description).append(")");
  }
  return text;
}

}  // namespace

IOError::IOError(int errnum, std::string operation, std::string path, std::string handle)
    : errnum_(errnum),
      text_(ioErrorText(path, handle, operation, errorKindText(errnum), systemDescription(errnum))) {}

IOError IOError::withKind(std::string kind, std::string description, std::string operation,
                          std::string path) {
  IOError e;
  e.text_ = ioErrorText(path, {}, operation, kind, description);
  return e;
}

std::string_view errorKindText(int errnum) {
  switch (errnum) {
    case EEXIST:
      return "already exists";
    case ENOENT:
    case ENXIO:
    case ESRCH:
    case ECHILD:
    case ECONNREFUSED:
    case EHOSTUNREACH:
    case ENETUNREACH:
      return "does not exist";
    case EBUSY:
    case ETXTBSY:
    case EADDRINUSE:
    case EDEADLK:
      return "resource busy";
    case EMFILE:
    case ENFILE:
    case ENOSPC:
    case ENOMEM:
    case EAGAIN:
    case ENOBUFS:
    case EMLINK:
    case EDQUOT:
    case EFBIG:
    case ERANGE:
      return "resource exhausted";
    case EACCES:
    case EPERM:
    case EROFS:
      return "permission denied";
    case EINVAL:
    case EBADF:
    case ENAMETOOLONG:
    case ELOOP:
    case EDOM:
    case EFAULT:
    case EADDRNOTAVAIL:
      return "invalid argument";
    case ENOTDIR:
    case EISDIR:
    case ENOTSOCK:
    case ENOTTY:
      return "inappropriate type";
    case ENOTEMPTY:
      return "unsatisified constraints";
    case EIO:
      return "hardware fault";
    case ENOSYS:
    case EOPNOTSUPP:
    case EAFNOSUPPORT:
    case EPROTONOSUPPORT:
    case ESOCKTNOSUPPORT:
    case ESPIPE:
    case EXDEV:
    case ENODEV:
      return "unsupported operation";
    case EPROTO:
    case EPROTOTYPE:
    case ENOPROTOOPT:
      return "protocol error";
    case ETIMEDOUT:
      return "timeout";
    case EPIPE:
    case ECONNRESET:
    case ECONNABORTED:
    case ENETRESET:
    case ENOTCONN:
      return "resource vanished";
    case EINTR:
      return "interrupted";
    default:
      return "failed";
  }
}

std::string failureText(const std::exception_ptr& failure) {
  if (!failure) {
    return "unknown failure";
  }
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown failure";
  }
}

namespace {

void writeReport(std::string_view message, std::string_view text) {
  std::string line;
  line.reserve(message.size() + text.size() + 3);
  line.append(message).append(": ").append(text).push_back('\n');
  // One write(2) for the whole line keeps lines of different threads apart; the loop only
  // continues after a partial write.
  std::size_t done = 0;
  while (done < line.size()) {
    const ssize_t n = ::write(STDERR_FILENO, line.data() + done, line.size() - done);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      throw IOError(errno, "hPutStr", {}, "<stderr>");
    }
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

void logError(std::string_view message, const std::exception_ptr& failure) {
  writeReport(message, failureText(failure));
}

void logError(std::string_view message, const std::exception& failure) {
  writeReport(message, failure.what());
}

}  // namespace kelvaro
