// Handing freed memory back to the system: malloc_trim, once the connection threads that end
// together have ended.
#include "Server/FreedMemory.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>

namespace kelvaro {

namespace {

using Clock = std::chrono::steady_clock;

std::int64_t nowNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// When a connection thread last ended, in Clock's nanoseconds since its epoch.
std::atomic<std::int64_t> lastEnd{0};
// Whether an ending thread waits to trim; the one that sets it trims, and clears it first.
std::atomic<bool> trimWaiting{false};

}  // namespace

void handBackFreedMemory() {
  const std::int64_t began = nowNanoseconds();
  lastEnd.store(began, std::memory_order_relaxed);
  if (trimWaiting.exchange(true, std::memory_order_relaxed)) {
    return;
  }
  const std::int64_t settle = std::chrono::nanoseconds(freedMemorySettle).count();
  const std::int64_t longest = std::chrono::nanoseconds(freedMemoryLongestWait).count();
  for (;;) {
    const std::int64_t now = nowNanoseconds();
    const std::int64_t quietAt = lastEnd.load(std::memory_order_relaxed) + settle;
    if (now >= quietAt || now - began >= longest) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::nanoseconds(std::min(quietAt, began + longest) - now));
  }
  // A thread that ends from now on waits for a trim of its own.
  trimWaiting.store(false, std::memory_order_relaxed);
  ::malloc_trim(0);
}

}  // namespace kelvaro
