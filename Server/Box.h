// A blocking box that holds at most one value: the lock around the server's shared state, around
// each game, and the one-shot stop signal.
//
// take() waits while the box is empty and leaves it empty; put() waits while it is full and fills
// it. Threads waiting on one box are served in the order in which they began to wait: takers and
// readers in one queue, putters in another. hold() takes the value for the lifetime of a guard
// that puts it (or its replacement) back on every exit, exceptions included.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>

namespace kelvaro {

template <class T>
class Box {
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
    Turn turn(*this, takers_, lock, [this] { return value_.has_value(); });
    T value = std::move(*value_);
    value_.reset();
    return value;
  }

  // Waits until the box is empty and it is this caller's turn, then fills it.
  void put(T value) {
    std::unique_lock lock(mutex_);
    Turn turn(*this, putters_, lock, [this] { return !value_.has_value(); });
    value_.emplace(std::move(value));
  }

  // Waits like take(), copies the value out and leaves the box full.
  T read() {
    std::unique_lock lock(mutex_);
    Turn turn(*this, takers_, lock, [this] { return value_.has_value(); });
    return *value_;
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

 private:
  // One waiting caller, with a wake-up of its own: only the caller first in its queue is ever
  // woken, so a hand-over costs one wake-up however many threads wait (waking every waiter on
  // every change makes a busy box collapse under a few hundred waiters).
  struct Waiter {
    std::condition_variable wake;
  };

  // A caller's turn in its queue: waits until the caller is first and `ready` holds, and on
  // leaving, however it leaves, drops the caller from the queue and wakes the callers now first
  // in both queues, as the box may have changed.
  class Turn {
   public:
    template <class Ready>
    Turn(Box& box, std::deque<Waiter*>& queue, std::unique_lock<std::mutex>& lock, Ready ready)
        : box_(box), queue_(queue) {
      queue_.push_back(&self_);
      try {
        self_.wake.wait(lock, [&] { return queue_.front() == &self_ && ready(); });
      } catch (...) {
        leave();
        throw;
      }
    }
    ~Turn() { leave(); }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

   private:
    void leave() {
      queue_.erase(std::find(queue_.begin(), queue_.end(), &self_));
      box_.wakeFirst();
    }

    Box& box_;
    std::deque<Waiter*>& queue_;
    Waiter self_;
  };

  // Wakes the first taker when there is a value, the first putter when there is none.
  void wakeFirst() {
    if (value_.has_value() && !takers_.empty()) {
      takers_.front()->wake.notify_one();
    }
    if (!value_.has_value() && !putters_.empty()) {
      putters_.front()->wake.notify_one();
    }
  }

  // State below is protected by mutex_.
  std::mutex mutex_;
  std::optional<T> value_;
  std::deque<Waiter*> takers_;   // takers and readers, in the order they began to wait
  std::deque<Waiter*> putters_;  // in the order they began to wait
};

}  // namespace kelvaro
