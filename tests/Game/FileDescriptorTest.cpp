// The descriptor owner: exactly one close per descriptor, whichever way ownership moves.
#include "Game/FileDescriptor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <utility>

namespace kelvaro {
namespace {

bool isOpen(int fd) {
  return ::fcntl(fd, F_GETFD) != -1;
}

// A fresh pipe's two ends, each owned.
std::array<FileDescriptor, 2> pipeEnds() {
  std::array<int, 2> fds{};
  EXPECT_EQ(::pipe(fds.data()), 0);
  return {FileDescriptor(fds[0]), FileDescriptor(fds[1])};
}

TEST(FileDescriptor, ClosesOnceWhereverOwnershipEnds) {
  auto [a, b] = pipeEnds();
  const int fdA = a.get();
  const int fdB = b.get();
  {
    FileDescriptor moved(std::move(a));
    EXPECT_FALSE(a);  // the moved-from owner holds nothing
    EXPECT_EQ(a.get(), -1);
    EXPECT_EQ(moved.get(), fdA);
    EXPECT_TRUE(isOpen(fdA));
  }
  EXPECT_FALSE(isOpen(fdA));  // closed with the owner it was moved to

  auto [c, d] = pipeEnds();
  const int fdC = c.get();
  const int fdD = d.get();
  b = std::move(c);  // b's old descriptor is closed, c's taken over
  EXPECT_FALSE(isOpen(fdB));
  EXPECT_EQ(b.get(), fdC);
  FileDescriptor& same = b;
  b = std::move(same);  // a self-move keeps the descriptor
  EXPECT_TRUE(isOpen(fdC));

  const int released = d.release();
  EXPECT_EQ(released, fdD);
  EXPECT_FALSE(d);
  d.reset();
  EXPECT_TRUE(isOpen(fdD));  // released: no longer the owner's to close
  d.reset(released);
  EXPECT_TRUE(d);
  d.reset();
  EXPECT_FALSE(isOpen(fdD));
  EXPECT_FALSE(d);
}

TEST(FileDescriptor, NegativeMeansNone) {
  const FileDescriptor none;
  EXPECT_FALSE(none);
  const FileDescriptor failedOpen(::open("/nonexistent/kelvaro-none", O_RDONLY | O_CLOEXEC));
  EXPECT_FALSE(failedOpen);
  EXPECT_EQ(failedOpen.get(), -1);
}

}  // namespace
}  // namespace kelvaro
