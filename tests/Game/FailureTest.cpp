// Failure texts and their one-line report on standard error.
#include "Game/Failure.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>

#include "Game/Texts.h"

namespace kelvaro {
namespace {

TEST(FailureText, OperatingSystemErrors) {
  EXPECT_STREQ(IOError(ENOENT, "openFile", "mapy/x").what(),
               "mapy/x: openFile: does not exist (No such file or directory)");
  EXPECT_STREQ(IOError(EBADF, "hGetLine", {}, "socket: 5").what(),
               "{handle: socket: 5}: hGetLine: invalid argument (Bad file descriptor)");
  EXPECT_STREQ(IOError(EADDRINUSE, "bind").what(), "bind: resource busy (Address already in use)");
  EXPECT_STREQ(IOError::withKind("end of file", "", "hGetLine", "x").what(), "x: hGetLine: end of file");
  const struct {
    int errnum;
    std::string_view kind;
  } kinds[] = {{ENOENT, "does not exist"},
               {EEXIST, "already exists"},
               {EACCES, "permission denied"},
               {EPERM, "permission denied"},
               {EBUSY, "resource busy"},
               {EMFILE, "resource exhausted"},
               {ENFILE, "resource exhausted"},
               {ENOSPC, "resource exhausted"},
               {ENOMEM, "resource exhausted"},
               {EINVAL, "invalid argument"},
               {EPIPE, "resource vanished"},
               {ECONNRESET, "resource vanished"},
               {EINTR, "interrupted"},
               {ETIMEDOUT, "timeout"},
               {EISDIR, "inappropriate type"},
               {EIO, "hardware fault"},
               {12345, "failed"}};
  for (const auto& k : kinds) {
    EXPECT_EQ(errorKindText(k.errnum), k.kind) << k.errnum;
  }
}

TEST(FailureText, OfCaughtFailures) {
  EXPECT_EQ(failureText(std::make_exception_ptr(UserInterrupt())), "user interrupt");
  EXPECT_EQ(failureText(std::make_exception_ptr(std::runtime_error("Nelze nacist timeout."))),
            "Nelze nacist timeout.");
  EXPECT_EQ(failureText(std::make_exception_ptr(42)), "unknown failure");
  try {
    errReverseMove.raise();
  } catch (...) {
    EXPECT_EQ(failureText(std::current_exception()),
              "Kelvaro/Game:(384,8)-(387,28): Non-exhaustive patterns in function reverseMove\n");
  }
}

// Runs `report` with standard error sent to a temporary file and gives what was written.
template <class F>
std::string captureStderr(F report) {
  char path[] = "/tmp/kelvaro-stderr-XXXXXX";
  const int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  const int saved = dup(STDERR_FILENO);
  dup2(fd, STDERR_FILENO);
  report();
  dup2(saved, STDERR_FILENO);
  close(saved);
  close(fd);
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  unlink(path);
  return text.str();
}

TEST(LogError, WritesOneLine) {
  EXPECT_EQ(captureStderr(
                [] { logError("Pri behu serveru doslo k chybe", std::make_exception_ptr(UserInterrupt())); }),
            "Pri behu serveru doslo k chybe: user interrupt\n");
  EXPECT_EQ(captureStderr([] {
              logError("Pri zpracovani pozadavku doslo k chybe (ale server bude dal bezet)",
                       IOError(ENOENT, "openFile", "mapy/x"));
            }),
            "Pri zpracovani pozadavku doslo k chybe (ale server bude dal bezet): mapy/x: openFile: does not "
            "exist (No such file or directory)\n");
  // An internal failure's message ends with its own newline: an empty line follows the report.
  EXPECT_EQ(captureStderr([] {
              try {
                errShowRounds.raise();
              } catch (...) {
                logError("E", std::current_exception());
              }
            }),
            "E: Kelvaro/Game:(256,3)-(257,93): Non-exhaustive patterns in function showRounds\n\n");
}

TEST(LogError, FailsWhenStandardErrorIsClosed) {
  const int saved = dup(STDERR_FILENO);
  close(STDERR_FILENO);
  EXPECT_THROW(logError("x", std::runtime_error("y")), IOError);
  dup2(saved, STDERR_FILENO);
  close(saved);
}

}  // namespace
}  // namespace kelvaro
