// A blocking box that holds at most one value: the lock around the server's shared state, around
// each game, and the one-shot stop signal.
//
// take() waits while the box is empty and leaves it empty; put() waits while it is full and fills
// it. Threads waiting on one box are served in the order in which they began to wait: takers and
// readers in one queue, putters in another. hold() takes the value for the lifetime of a guard
// that puts it (or its replacement) back on every exit, exceptions included.
//
// Each waiting thread sleeps on a condition variable of its own and is woken only when it has
// come to the front of its queue, so a change of the box wakes one waiter per queue (or the run of
// readers at the front): many threads waiting on one box cost nothing while they wait.
#pragma once

#include <condition_variable>
#include <cstddef>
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
    Turn turn(*this, takers_, lock, Turn::Kind::Taker);
    T value = std::move(*value_);
    value_.reset();
    return value;
  }

  // Waits until the box is empty and it is this caller's turn, then fills it.
  void put(T value) {
    std::unique_lock lock(mutex_);
    Turn turn(*this, putters_, lock, Turn::Kind::Putter);
    value_.emplace(std::move(value));
  }

  // Waits like take(), copies the value out and leaves the box full. Readers that wait next to
  // each other in the queue read together, as reading changes nothing.
  T read() {
    std::unique_lock lock(mutex_);
    Turn turn(*this, takers_, lock, Turn::Kind::Reader);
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

  // The number of times a waiting thread has been woken so far, whether or not it could go on
  // (for tests and diagnostics).
  std::uint64_t wakeUps() {
    std::lock_guard lock(mutex_);
    return wakeUps_;
  }

  // The number of takers and readers waiting now (for tests and diagnostics).
  std::size_t waitingTakers() {
    std::lock_guard lock(mutex_);
    std::size_t n = 0;
    for (const Waiter* w = takers_.first; w != nullptr; w = w->next) {
      ++n;
    }
    return n;
  }

 private:
  // A thread waiting in a queue.
  struct Waiter {
    std::condition_variable wake;
    Waiter* next = nullptr;
    bool reader = false;
  };

  // The threads waiting for one kind of change, first come first.
  struct Queue {
    Waiter* first = nullptr;
    Waiter* last = nullptr;
    std::size_t writers = 0;  // waiters that are not readers

    void push(Waiter* w) {
      (last ? last->next : first) = w;
      last = w;
      writers += w->reader ? 0 : 1;
    }
    void remove(Waiter* w) {
      Waiter** link = &first;
      Waiter* before = nullptr;
      while (*link != nullptr && *link != w) {
        before = *link;
        link = &(*link)->next;
      }
      if (*link == w) {
        *link = w->next;
        if (last == w) {
          last = before;
        }
        writers -= w->reader ? 0 : 1;
      }
    }
    // Whether `w` is first, or a reader with only readers before it.
    bool isFront(const Waiter* w) const {
      for (const Waiter* v = first; v != nullptr; v = v->next) {
        if (v == w) {
          return true;
        }
        if (!v->reader || !w->reader) {
          return false;
        }
      }
      return false;
    }
    // Wakes the first waiter, or every reader before the first waiter that is not one.
    void wakeFront() {
      for (Waiter* v = first; v != nullptr; v = v->next) {
        v->wake.notify_one();
        if (!v->reader) {
          return;
        }
      }
    }
  };

  // A caller's turn in its queue: the constructor returns once the caller is at the front of its
  // queue and the box is as it needs it (at once, without queueing, when nobody it must let go
  // first is waiting). However the turn ends, the destructor leaves the queue and wakes the front
  // of the queue that the box now lets go on.
  class Turn {
   public:
    enum class Kind { Taker, Reader, Putter };

    Turn(Box& box, Queue& queue, std::unique_lock<std::mutex>& lock, Kind kind)
        : box_(box), queue_(queue), kind_(kind) {
      const auto ready = [&] {
        return kind == Kind::Putter ? !box.value_.has_value() : box.value_.has_value();
      };
      const bool nobodyFirst = kind == Kind::Reader ? queue.writers == 0 : queue.first == nullptr;
      if (nobodyFirst && ready()) {
        return;
      }
      self_.reader = kind == Kind::Reader;
      queue.push(&self_);
      queued_ = true;
      // The predicate runs once before the first sleep and once after every wake-up.
      bool first = true;
      self_.wake.wait(lock, [&] {
        box.wakeUps_ += first ? 0 : 1;
        first = false;
        return queue.isFront(&self_) && ready();
      });
    }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    ~Turn() {
      if (queued_) {
        queue_.remove(&self_);
      } else if (kind_ == Kind::Reader) {
        return;  // neither the box nor a queue has changed
      }
      // Only the queue that can go on now needs waking: the takers when the box is full, the
      // putters when it is empty.
      if (box_.value_.has_value()) {
        box_.takers_.wakeFront();
      } else {
        box_.putters_.wakeFront();
      }
    }

   private:
    Box& box_;
    Queue& queue_;
    Kind kind_;
    Waiter self_;
    bool queued_ = false;
  };

  // State below is protected by mutex_.
  std::mutex mutex_;
  std::optional<T> value_;
  Queue takers_;   // takers and readers
  Queue putters_;  // putters
  std::uint64_t wakeUps_ = 0;
};

}  // namespace kelvaro
