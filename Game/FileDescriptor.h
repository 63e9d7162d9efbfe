// An owner of a POSIX file descriptor that closes it when it goes out of scope.
#pragma once

#include <unistd.h>

#include <utility>

namespace kelvaro {

// Owns one descriptor (or none, -1) and closes it in its destructor; move-only, never throws.
// Errors of close() are not reported: the descriptor is gone either way.
class FileDescriptor {
 public:
  FileDescriptor() noexcept = default;
  // Takes ownership of `fd`; a negative value means none.
  explicit FileDescriptor(int fd) noexcept : fd_(fd < 0 ? -1 : fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept {
    reset(other.release());
    return *this;
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() { reset(); }

  // The descriptor, or -1 when none is owned.
  int get() const noexcept { return fd_; }
  // Whether a descriptor is owned.
  explicit operator bool() const noexcept { return fd_ >= 0; }
  // Gives up ownership without closing; returns the descriptor (or -1).
  int release() noexcept { return std::exchange(fd_, -1); }
  // Closes the owned descriptor (if any) and takes `fd` instead.
  void reset(int fd = -1) noexcept {
    const int old = std::exchange(fd_, fd < 0 ? -1 : fd);
    if (old >= 0 && old != fd_) {
      ::close(old);
    }
  }

 private:
  int fd_ = -1;
};

}  // namespace kelvaro
