#pragma once
// A published immutable value: one shared_ptr that readers copy and writers
// replace whole, with no mutex on either side.
//
// This is what std::atomic<std::shared_ptr<T>> offers, spelt out because the
// standard library of g++ 12 releases its internal lock bit with relaxed
// ordering after a load, which ThreadSanitizer reports as a race with the
// next store. The technique is the same: a one-bit lock held only for the
// copy of a pointer and a reference-count increment, so a reader never
// waits for a writer's work, only (at most) for another thread's copy. The
// value a store replaces is released after the lock is dropped.
#include <atomic>
#include <memory>
#include <thread>
#include <utility>

namespace base {

template <class T>
class AtomicShared {
 public:
  AtomicShared() = default;
  explicit AtomicShared(std::shared_ptr<T> v) : v_(std::move(v)) {}
  AtomicShared(const AtomicShared&) = delete;
  AtomicShared& operator=(const AtomicShared&) = delete;

  std::shared_ptr<T> load() const {
    Hold h(busy_);
    return v_;
  }

  void store(std::shared_ptr<T> v) {
    {
      Hold h(busy_);
      v_.swap(v);
    }
    // v, the old value, is released here, outside the lock.
  }

  std::shared_ptr<T> exchange(std::shared_ptr<T> v) {
    Hold h(busy_);
    v_.swap(v);
    return v;
  }

  // Replaces the value with desired when it is (the same pointer as)
  // expected; otherwise expected becomes the current value.
  bool compare_exchange_strong(std::shared_ptr<T>& expected, std::shared_ptr<T> desired) {
    std::shared_ptr<T> old;  // released outside the lock
    {
      Hold h(busy_);
      if (v_ != expected) {
        old = std::move(expected);
        expected = v_;
        return false;
      }
      old = std::exchange(v_, std::move(desired));
    }
    return true;
  }

 private:
  class Hold {
   public:
    explicit Hold(std::atomic<bool>& b) : b_(b) {
      for (int spins = 0; b_.exchange(true, std::memory_order_acquire);) {
        while (b_.load(std::memory_order_relaxed)) {
          if (++spins > 64) std::this_thread::yield();
        }
      }
    }
    ~Hold() { b_.store(false, std::memory_order_release); }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    std::atomic<bool>& b_;
  };

  mutable std::atomic<bool> busy_{false};
  std::shared_ptr<T> v_;
};

}  // namespace base
