// Connection threads parked between two connections: the futex wait with its deadline and the
// list they wait in.
#include "Server/ParkedThreads.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <ctime>

namespace kelvaro {

namespace {

using HandOff = ParkedThreads::HandOff;

// The futex calls take the word as the 32-bit integer it holds.
static_assert(sizeof(std::atomic<HandOff>) == sizeof(std::uint32_t));

// Waits while `word` holds `expected`, until `deadline` (CLOCK_MONOTONIC) when there is one.
// Returns on a wake-up, a change of the word, a signal or the deadline; the caller looks again.
void futexWait(std::atomic<HandOff>& word, HandOff expected, const timespec* deadline) {
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_BITSET_PRIVATE,
            static_cast<std::uint32_t>(expected), deadline, nullptr, FUTEX_BITSET_MATCH_ANY);
}

void futexWakeOne(std::atomic<HandOff>& word) {
  ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

// Sets the word of a place taken off the list and wakes its thread if it sleeps: one wake-up of
// one thread, with no lock held.
void setWord(std::atomic<HandOff>& word, HandOff state) {
  if (word.exchange(state, std::memory_order_acq_rel) == HandOff::Sleeping) {
    futexWakeOne(word);
  }
}

}  // namespace

std::optional<ParkedThreads::Connection> ParkedThreads::await(Place& place,
                                                              std::chrono::nanoseconds lifetime) {
  const auto outcome = [&place](HandOff word) -> std::optional<Connection> {
    if (word != HandOff::Filled) {
      return std::nullopt;
    }
    return place.connection_;
  };
  place.word_.store(HandOff::Waiting, std::memory_order_relaxed);
  if (!park(place)) {
    return std::nullopt;
  }
  // Asleep at once, with no spin on the word first: a thread that has closed its connection takes
  // a waiting one itself and parks only when none is waiting, so a hand-off found a spinning thread
  // for under 1 % of the connections at 64 and 256 connections, and no spin gave 2 to 5 % more
  // requests/s at 256 connections than 200 spins (about 7 us), and no worse a p99.
  HandOff word = HandOff::Waiting;
  if (!place.word_.compare_exchange_strong(word, HandOff::Sleeping, std::memory_order_acq_rel)) {
    return outcome(word);
  }
  timespec deadline{};
  ::clock_gettime(CLOCK_MONOTONIC, &deadline);
  const long long nanoseconds = deadline.tv_nsec + lifetime.count() % 1'000'000'000;
  deadline.tv_sec += static_cast<time_t>(lifetime.count() / 1'000'000'000 + nanoseconds / 1'000'000'000);
  deadline.tv_nsec = static_cast<long>(nanoseconds % 1'000'000'000);
  bool expired = false;
  while ((word = place.word_.load(std::memory_order_acquire)) == HandOff::Sleeping) {
    if (expired) {
      if (leave(place)) {
        return std::nullopt;
      }
      // Taken just now: the word is set at once, without any lock held.
      futexWait(place.word_, HandOff::Sleeping, nullptr);
      continue;
    }
    futexWait(place.word_, HandOff::Sleeping, &deadline);
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    expired =
        now.tv_sec > deadline.tv_sec || (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec);
  }
  return outcome(word);
}

bool ParkedThreads::handOff(Connection connection) {
  Place* parked = nullptr;
  {
    const std::lock_guard lock(mutex_);
    parked = newest_;
    if (parked == nullptr) {
      return false;
    }
    unlink(*parked);
  }
  parked->connection_ = connection;
  setWord(parked->word_, HandOff::Filled);
  return true;
}

void ParkedThreads::close() {
  Place* parked = nullptr;
  {
    const std::lock_guard lock(mutex_);
    closed_ = true;
    parked = newest_;
    for (Place* p = newest_; p != nullptr; p = p->older_) {
      p->listed_ = false;
    }
    newest_ = nullptr;
  }
  while (parked != nullptr) {
    Place* const older = parked->older_;  // read before the thread may end
    setWord(parked->word_, HandOff::Stop);
    parked = older;
  }
}

std::size_t ParkedThreads::count() {
  const std::lock_guard lock(mutex_);
  std::size_t n = 0;
  for (const Place* p = newest_; p != nullptr; p = p->older_) {
    ++n;
  }
  return n;
}

// Puts `place` at the front; false (and not listed) once the list has closed.
bool ParkedThreads::park(Place& place) {
  const std::lock_guard lock(mutex_);
  if (closed_) {
    return false;
  }
  place.older_ = newest_;
  place.newer_ = nullptr;
  if (newest_ != nullptr) {
    newest_->newer_ = &place;
  }
  newest_ = &place;
  place.listed_ = true;
  return true;
}

// Takes `place` off the list when it is still on it (its time ran out before anyone took it);
// false when it has been taken, and its word is about to be set.
bool ParkedThreads::leave(Place& place) {
  const std::lock_guard lock(mutex_);
  if (!place.listed_) {
    return false;
  }
  unlink(place);
  return true;
}

void ParkedThreads::unlink(Place& place) {
  if (place.newer_ != nullptr) {
    place.newer_->older_ = place.older_;
  } else {
    newest_ = place.older_;
  }
  if (place.older_ != nullptr) {
    place.older_->newer_ = place.newer_;
  }
  place.listed_ = false;
}

}  // namespace kelvaro
