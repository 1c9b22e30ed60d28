#pragma once
// The lock that keeps each frame whole on the wire. A waiter may give up at
// a deadline, so a close or a pong is not held forever behind a writer stuck
// on a peer that stopped reading. (Built on a condition variable rather than
// std::timed_mutex, whose timed wait ThreadSanitizer cannot follow.)
#include <condition_variable>
#include <mutex>

#include "base/clock.hpp"

namespace ws {

class WriteLock {
 public:
  void lock() {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return !held_; });
    held_ = true;
  }
  bool try_lock_until(base::TimePoint deadline) {
    std::unique_lock lk(mu_);
    if (!cv_.wait_until(lk, deadline, [&] { return !held_; })) return false;
    held_ = true;
    return true;
  }
  void unlock() {
    {
      std::lock_guard lk(mu_);
      held_ = false;
    }
    cv_.notify_one();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool held_ = false;
};

}  // namespace ws
