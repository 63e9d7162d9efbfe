// The count of a listener's open connections and the cap on it.
#include "Server/ConnectionCap.h"

#include <algorithm>

namespace kelvaro {

ConnectionCap::ConnectionCap(std::size_t cap) : cap_(std::max<std::size_t>(cap, 1)) {}

bool ConnectionCap::tryAdmit() {
  std::size_t counted = count_.load(std::memory_order_relaxed);
  do {
    if (counted >= cap_) {
      return false;
    }
  } while (!count_.compare_exchange_weak(counted, counted + 1, std::memory_order_acq_rel,
                                         std::memory_order_relaxed));
  return true;
}

void ConnectionCap::release() {
  if (count_.fetch_sub(1, std::memory_order_acq_rel) < cap_) {
    return;  // there was room already: nobody waits for it
  }
  // A waiter looks at the count under the mutex and then waits, letting it go: once this has
  // taken the mutex, every waiter that saw no room is waiting, and is woken below.
  { const std::lock_guard<std::mutex> lock(mutex_); }
  room_.notify_all();
}

bool ConnectionCap::waitForRoom(std::chrono::steady_clock::time_point until) {
  std::unique_lock<std::mutex> lock(mutex_);
  const auto room = [this] { return count_.load(std::memory_order_acquire) < cap_; };
  room_.wait_until(lock, until, [&] { return closed_ || room(); });
  return room();
}

void ConnectionCap::close() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
  }
  room_.notify_all();
}

}  // namespace kelvaro
