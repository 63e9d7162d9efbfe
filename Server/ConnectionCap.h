// The count of a listener's open connections and the cap on it, below the open-file limit.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace kelvaro {

// Counts the connections that hold a descriptor and keeps them at or under a cap, so that the
// descriptors the rest of the process needs are never taken by connections. An accepting thread
// admits a connection before it accepts it (an accept holds its descriptor from the start), and
// the connection is released once its descriptor is closed, or when the accept failed. At the cap
// nothing is accepted: new connections wait in the listen backlog until one is released.
//
// Contract: any thread may call any member at any time. tryAdmit and release are one atomic
// operation each, with no lock, except that a release at the cap takes mutex_ to wake the threads
// waiting for room. mutex_ is a leaf: it is never held while waiting for another lock.
class ConnectionCap {
 public:
  // `cap` connections at most (0 counts as 1).
  explicit ConnectionCap(std::size_t cap);
  ConnectionCap(const ConnectionCap&) = delete;
  ConnectionCap& operator=(const ConnectionCap&) = delete;

  // Counts one more connection, unless the cap is reached; whether it was counted.
  bool tryAdmit();
  // Uncounts a connection that tryAdmit counted; wakes the threads waiting for room.
  void release();
  // Waits until fewer connections than the cap are counted, until `until`, or until close();
  // whether there is room then (a tryAdmit of another thread may still take it first).
  bool waitForRoom(std::chrono::steady_clock::time_point until);
  // Ends every wait for room, now and later.
  void close();

  std::size_t count() const { return count_.load(std::memory_order_relaxed); }
  std::size_t cap() const { return cap_; }

 private:
  std::size_t cap_;  // fixed at construction
  std::atomic<std::size_t> count_{0};
  std::mutex mutex_;
  // State below is guarded by mutex_.
  std::condition_variable room_;  // notified by a release at the cap and by close()
  bool closed_ = false;
};

}  // namespace kelvaro
