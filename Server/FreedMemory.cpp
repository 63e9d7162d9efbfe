// Handing freed memory back to the system: malloc_trim, at most once in a while.
#include "Server/FreedMemory.h"

#include <malloc.h>

#include <atomic>
#include <cstdint>

namespace kelvaro {

namespace {

using Clock = std::chrono::steady_clock;

// When the latest trim began, in Clock's nanoseconds since its epoch; the earliest value when
// none has.
std::atomic<std::int64_t> lastTrim{INT64_MIN};

}  // namespace

void handBackFreedMemory(std::chrono::nanoseconds atMostEvery) {
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
  std::int64_t last = lastTrim.load(std::memory_order_relaxed);
  // Of the threads that find the time come, the one that wins the exchange trims.
  if (last != INT64_MIN && now - last < atMostEvery.count()) {
    return;
  }
  if (!lastTrim.compare_exchange_strong(last, now, std::memory_order_relaxed)) {
    return;
  }
  ::malloc_trim(0);
}

}  // namespace kelvaro
