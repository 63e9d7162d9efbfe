// The program's failures and their report: OS errors, the user interrupt, one line on standard error.
#pragma once

#include <exception>
#include <string>
#include <string_view>

namespace kelvaro {

// An operating-system error of a file or socket operation. Its text is the file name and ": "
// (or "{handle: NAME}: "), the operation and ": " when known, the kind of error in words
// ("does not exist", "permission denied", ...) and, when the system describes the error, a blank
// and that description in parentheses: "mapy/x: openFile: does not exist (No such file or directory)".
class IOError : public std::exception {
 public:
  // From an errno value; `path` and `handle` may be empty.
  IOError(int errnum, std::string operation, std::string path = {}, std::string handle = {});
  // With a kind and a description of our own (for errors that have no errno).
  static IOError withKind(std::string kind, std::string description, std::string operation,
                          std::string path = {});

  const char* what() const noexcept override { return text_.c_str(); }
  // The errno value; 0 for an error made withKind.
  int errnum() const { return errnum_; }

 private:
  IOError() = default;
  int errnum_ = 0;
  std::string text_;
};

// The interrupt signal, raised in the main thread. Its text is "user interrupt".
class UserInterrupt : public std::exception {
 public:
  const char* what() const noexcept override { return "user interrupt"; }
};

// The kind of an errno value in words, e.g. ENOENT gives "does not exist".
std::string_view errorKindText(int errnum);

// The text of a caught failure: the message of an exception, or "unknown failure" for anything
// that is not a std::exception.
std::string failureText(const std::exception_ptr& failure);

// Writes `message`, ": ", the failure's text and "\n" to standard error, in one write so that
// reports of different threads stay apart. Throws if writing to standard error fails.
void logError(std::string_view message, const std::exception_ptr& failure);
void logError(std::string_view message, const std::exception& failure);

}  // namespace kelvaro
