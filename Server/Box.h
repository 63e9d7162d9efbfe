// A blocking box that holds at most one value: the lock around the server's shared state, around
// each game, and the one-shot stop signal.
//
// take() waits while the box is empty and leaves it empty; put() waits while it is full and fills
// it. Threads waiting on one box are served in the order in which they began to wait: takers and
// readers in one queue, putters in another. hold() takes the value for the lifetime of a guard
// that puts it (or its replacement) back on every exit, exceptions included.
//
// Hand-off. A thread that finds the box as it needs it (full for a taker or reader, empty for a
// putter) does its part at once under the box's mutex; otherwise it queues a node of its own and
// sleeps on the node without holding the mutex. Whichever thread changes the box then, still under
// the mutex, serves the queues in order for as long as the front waiter can go on: a reader at
// the front gets a copy of the value in its node's slot, a taker gets the value moved into its
// slot (the box is then empty), a putter's value is moved from its slot into the box (the box is
// then full). Each waiter so served is unlinked from its queue and collected; after releasing the
// mutex, the thread that served them wakes each once. A woken waiter returns with what its slot
// holds and never takes the mutex again, so a put that releases a run of readers releases them
// all at once instead of one mutex hand-off after another.
//
// Invariant, whenever the mutex is free: takers and readers wait only while the box is empty,
// putters only while it is full (every change serves whoever it lets go on before unlocking). So
// the fast paths need only look at the box.
//
// Who touches what:
// - the value, both queues and every queued node's links and slot are guarded by mutex_;
// - the wake-up count is a relaxed atomic that wake() adds to for each notify it sends;
// - a node unlinked by a serving thread belongs to that thread alone until it sets the node's
//   `granted` flag (release); the waiter reads its slot only after seeing the flag (acquire), so
//   the slot's contents happen before its read;
// - the node is shared: the waiter and, from unlinking until its notify call has returned, the
//   serving thread each hold a std::shared_ptr to it, so a waiter that sees the flag early (before
//   or without the notify) and leaves cannot free the node under the serving thread's notify.
// A wake-up cannot be lost: the flag is set before the notify, and the waiter's wait returns as
// soon as the flag is set, whether it went to sleep before or after that.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace kelvaro {

template <class T>
class Box {
  // Moves happen while serving queued waiters, under the mutex, where a failure would leave the
  // box half-changed; copies (for readers) may fail, and the reader gets the failure.
  static_assert(std::is_nothrow_move_constructible_v<T>);

 public:
  // An empty box.
  Box() = default;
  // A full box.
  explicit Box(T value) : value_(std::move(value)) {}
  Box(const Box&) = delete;
  Box& operator=(const Box&) = delete;

  // Waits until the box is full and it is this caller's turn, then empties it.
  T take() {
    std::unique_lock lock(mutex_);
    if (!value_.has_value()) {
      return std::move(*wait(lock, takers_, Kind::Taker, std::nullopt)->slot);
    }
    T value = std::move(*value_);
    value_.reset();
    Queue served = serve();
    lock.unlock();
    wake(std::move(served));
    return value;
  }

  // Waits until the box is empty and it is this caller's turn, then fills it.
  void put(T value) {
    std::unique_lock lock(mutex_);
    if (value_.has_value()) {
      wait(lock, putters_, Kind::Putter, std::move(value));
      return;
    }
    value_.emplace(std::move(value));
    Queue served = serve();
    lock.unlock();
    wake(std::move(served));
  }

  // Waits like take(), copies the value out and leaves the box full. Readers that wait next to
  // each other in the queue read together, as reading changes nothing. Throws what copying the
  // value throws, leaving the box as it was.
  T read() {
    std::unique_lock lock(mutex_);
    if (!value_.has_value()) {
      return std::move(*wait(lock, takers_, Kind::Reader, std::nullopt)->slot);
    }
    return *value_;  // copied before the lock is released
  }

  // The value taken out of a box until the guard ends, when it goes back in.
  class Hold {
   public:
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;
    ~Hold() { box_.put(std::move(value_)); }
    T& value() { return value_; }
    const T& value() const { return value_; }
    // Puts `value` back instead of the value taken.
    void replace(T value) { value_ = std::move(value); }

   private:
    friend class Box;
    explicit Hold(Box& box) : box_(box), value_(box.take()) {}
    Box& box_;
    T value_;
  };

  // Takes the value; the guard puts it back.
  Hold hold() { return Hold(*this); }

  // The number of wake-ups sent to waiting threads so far: every notify counts, whether or not
  // its waiter can go on (for tests and diagnostics). A waiter is woken only once it has been
  // served, so this is one per waiter that had to wait. Wake-ups sent by calls that have not
  // returned to their caller yet may be missing.
  std::uint64_t wakeUps() const { return wakeUps_.load(std::memory_order_relaxed); }

  // The number of takers and readers waiting now (for tests and diagnostics).
  std::size_t waitingTakers() {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const Waiter* w = takers_.first.get(); w != nullptr; w = w->next.get()) {
      ++n;
    }
    return n;
  }

 private:
  enum class Kind { Taker, Reader, Putter };

  // A thread waiting in a queue; see "Who touches what" above.
  struct Waiter {
    Waiter(Kind k, std::optional<T> offer) : kind(k), slot(std::move(offer)) {}
    const Kind kind;
    // A putter's value until it is moved into the box; a taker's or reader's result once served.
    std::optional<T> slot;
    std::exception_ptr failure;  // a reader's, when copying the value for it failed
    std::shared_ptr<Waiter> next;
    std::atomic<std::uint32_t> granted{0};  // 1 once served; written last by the serving thread
  };

  // Waiters first come first: a queue of the box, or the waiters one change has served.
  struct Queue {
    std::shared_ptr<Waiter> first;
    Waiter* last = nullptr;

    void push(std::shared_ptr<Waiter> w) {
      Waiter* raw = w.get();
      (last != nullptr ? last->next : first) = std::move(w);
      last = raw;
    }
    std::shared_ptr<Waiter> pop() {
      std::shared_ptr<Waiter> w = std::move(first);
      first = std::move(w->next);
      if (first == nullptr) {
        last = nullptr;
      }
      return w;
    }
  };

  // Queues the caller (holding `lock`), releases the lock and sleeps until served; returns the
  // caller's node, whose slot holds a taker's or reader's result. Throws a reader's failure.
  static std::shared_ptr<Waiter> wait(std::unique_lock<std::mutex>& lock, Queue& queue, Kind kind,
                                      std::optional<T> offer) {
    auto self = std::make_shared<Waiter>(kind, std::move(offer));
    queue.push(self);
    lock.unlock();
    self->granted.wait(0, std::memory_order_acquire);
    if (self->failure) {
      std::rethrow_exception(self->failure);
    }
    return self;
  }

  // Serves, in queue order, every waiter that the box lets go on now, changing the box as each
  // one's turn does; returns them, unlinked, for wake(). Called with the mutex held, after every
  // change of the box.
  Queue serve() {
    Queue served;
    for (;;) {
      if (value_.has_value() && takers_.first != nullptr) {
        std::shared_ptr<Waiter> w = takers_.pop();
        if (w->kind == Kind::Reader) {
          try {
            w->slot.emplace(*value_);
          } catch (...) {
            w->failure = std::current_exception();
          }
        } else {
          w->slot.emplace(std::move(*value_));
          value_.reset();
        }
        served.push(std::move(w));
      } else if (!value_.has_value() && putters_.first != nullptr) {
        std::shared_ptr<Waiter> w = putters_.pop();
        value_.emplace(std::move(*w->slot));
        served.push(std::move(w));
      } else {
        return served;
      }
    }
  }

  // Wakes each served waiter once and counts the wake-up; called without the mutex. Each node's
  // reference is dropped only after its notify has returned. The only place a waiter is woken.
  void wake(Queue served) {
    while (served.first != nullptr) {
      std::shared_ptr<Waiter> w = std::move(served.first);
      served.first = std::move(w->next);
      w->granted.store(1, std::memory_order_release);
      w->granted.notify_one();
      wakeUps_.fetch_add(1, std::memory_order_relaxed);
    }
  }

  // State below is protected by mutex_.
  std::mutex mutex_;
  std::optional<T> value_;
  Queue takers_;   // takers and readers
  Queue putters_;  // putters

  std::atomic<std::uint64_t> wakeUps_{0};  // see wakeUps(); not guarded by mutex_
};

}  // namespace kelvaro
