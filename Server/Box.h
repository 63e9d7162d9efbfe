// A blocking box that holds at most one value: the lock around the server's shared state, around
// each game, and the one-shot stop signal.
//
// take() waits while the box is empty and leaves it empty; put() waits while it is full and fills
// it. Threads waiting on one box are served in the order in which they began to wait: takers and
// readers in one queue, putters in another. hold() takes the value for the lifetime of a guard
// that puts it (or its replacement) back on every exit, exceptions included.
#pragma once

#include <condition_variable>
#include <cstdint>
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
    const std::uint64_t ticket = takeTickets_++;
    Turn turn(*this, takeServing_);
    takersChanged_.wait(lock, [&] { return value_.has_value() && takeServing_ == ticket; });
    T value = std::move(*value_);
    value_.reset();
    return value;
  }

  // Waits until the box is empty and it is this caller's turn, then fills it.
  void put(T value) {
    std::unique_lock lock(mutex_);
    const std::uint64_t ticket = putTickets_++;
    Turn turn(*this, putServing_);
    puttersChanged_.wait(lock, [&] { return !value_.has_value() && putServing_ == ticket; });
    value_.emplace(std::move(value));
  }

  // Waits like take(), copies the value out and leaves the box full.
  T read() {
    std::unique_lock lock(mutex_);
    const std::uint64_t ticket = takeTickets_++;
    Turn turn(*this, takeServing_);
    takersChanged_.wait(lock, [&] { return value_.has_value() && takeServing_ == ticket; });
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
  // Ends a caller's turn in its queue when its wait (or what it does after) finishes, however it
  // finishes, and wakes the waiters of both queues, as the box may have changed.
  class Turn {
   public:
    Turn(Box& box, std::uint64_t& serving) : box_(box), serving_(serving) {}
    ~Turn() {
      ++serving_;
      box_.takersChanged_.notify_all();
      box_.puttersChanged_.notify_all();
    }

   private:
    Box& box_;
    std::uint64_t& serving_;
  };

  // State below is protected by mutex_.
  std::mutex mutex_;
  std::condition_variable takersChanged_;
  std::condition_variable puttersChanged_;
  std::optional<T> value_;
  std::uint64_t takeTickets_ = 0;
  std::uint64_t takeServing_ = 0;
  std::uint64_t putTickets_ = 0;
  std::uint64_t putServing_ = 0;
};

}  // namespace kelvaro
