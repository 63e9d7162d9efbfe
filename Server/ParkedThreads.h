// Connection threads parked between two connections: their hand-off words, the list of the parked
// ones and the wait for the next connection with its deadline.
//
// A connection thread that has closed its connection parks at a Place of its own (on its stack)
// and waits up to its lifetime to be handed the next accepted connection. The accepting thread
// hands each connection to the most recently parked thread, so that surplus threads run out their
// time and end. A parked thread sleeps on its word with a futex until its deadline.
//
// The word's states during one park, in the only orders they are taken:
//   waiting -> filled | stop              handed a connection, or told to end, before it slept;
//   waiting -> sleeping -> filled | stop  the same while asleep (or just before it fell asleep);
//   waiting -> sleeping, left             the lifetime ran out while asleep and the thread took
//                                         itself off the list: nobody sets its word any more.
// The owner stores waiting before it parks, and it alone moves waiting -> sleeping (a
// compare-exchange, which fails when the word has been set meanwhile). filled or stop is set once
// per park, with one exchange, by the thread that took the place off the list: the accepting
// thread in handOff(), or close().
//
// Who touches what:
// - the list (its newest place, every listed place's links and `listed_` flag) and `closed_` are
//   guarded by mutex_; a place leaves the list once per park, under the mutex, through handOff(),
//   close() or the owner's own leave when its deadline has passed;
// - a place's connection is written by the thread that took the place off the list, before its
//   exchange (release), and read by the owner only after it has seen filled (acquire);
// - an owner whose leave finds its place already taken knows its word is about to be set, without
//   any lock held, and waits for that with no deadline.
//
// A wake-up that arrives after the thread has returned is harmless. The setter calls futex wake
// only when its exchange found the owner asleep, and by then the owner may already have seen the
// new state (it looks at its word again after every return from its wait: a timeout, a signal, a
// spurious wake-up) and returned; its place may be gone with its stack. The wake touches no
// memory: a private futex wake looks waiters up by the word's address alone, so at worst it wakes
// some other waiter at that address, and every futex waiter (this one, std::atomic::wait, the C
// library's mutexes and condition variables) takes a wake-up only as a reason to look at its word
// again. The setter reads nothing of the place after its exchange (close() reads the next link
// before it).
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>

namespace kelvaro {

class ParkedThreads {
 public:
  using Clock = std::chrono::steady_clock;

  // The states of a place's word (see above).
  enum class HandOff : std::uint32_t {
    Waiting,   // parked, not asleep yet
    Sleeping,  // parked, asleep in futex_wait on the word
    Filled,    // a connection is in the place
    Stop,      // the list has closed: end
  };

  // An accepted connection handed to a parked thread: its socket and when it was accepted.
  struct Connection {
    int fd = -1;
    Clock::time_point accepted;
  };

  // A connection thread's place while it is parked. The thread keeps it (on its stack) for as
  // long as it parks, and uses it for one await() at a time.
  class Place {
   public:
    Place() = default;
    Place(const Place&) = delete;
    Place& operator=(const Place&) = delete;

   private:
    friend class ParkedThreads;
    std::atomic<HandOff> word_{HandOff::Waiting};
    Connection connection_;
    // The links of the list, guarded by its mutex.
    Place* newer_ = nullptr;
    Place* older_ = nullptr;
    bool listed_ = false;
  };

  ParkedThreads() = default;
  ParkedThreads(const ParkedThreads&) = delete;
  ParkedThreads& operator=(const ParkedThreads&) = delete;

  // Parks the calling thread at `place` until it is handed a connection, which it returns, or is
  // to end (nothing): `lifetime` passed first, or close() was called before or while it waited.
  std::optional<Connection> await(Place& place, std::chrono::nanoseconds lifetime);

  // Hands `connection` to the most recently parked thread and wakes it; false, with the
  // connection still the caller's, when no thread is parked.
  bool handOff(Connection connection);

  // Refuses further parking and tells every parked thread to end.
  void close();

  // The number of threads parked now (for tests and diagnostics).
  std::size_t count();

 private:
  bool park(Place& place);
  bool leave(Place& place);
  void unlink(Place& place);

  std::mutex mutex_;
  // State below is protected by mutex_, and so are the links of the listed places.
  Place* newest_ = nullptr;
  bool closed_ = false;
};

}  // namespace kelvaro
