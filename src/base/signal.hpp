#pragma once
// A one-shot event: once fired it stays fired, and every waiter, present or
// future, sees it. Used where a closed channel announces "stop" or "done".
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace base {

class Signal {
 public:
  Signal() : s_(std::make_shared<State>()) {}

  // Fires the signal; later calls do nothing. Returns true for the call that fired it.
  bool fire() const {
    std::lock_guard lk(s_->mu);
    if (s_->fired) return false;
    s_->fired = true;
    s_->cv.notify_all();
    return true;
  }
  bool fired() const {
    std::lock_guard lk(s_->mu);
    return s_->fired;
  }
  void wait() const {
    std::unique_lock lk(s_->mu);
    s_->cv.wait(lk, [&] { return s_->fired; });
  }
  // True if the signal fired before the deadline.
  template <class Clock, class Dur>
  bool waitUntil(std::chrono::time_point<Clock, Dur> deadline) const {
    std::unique_lock lk(s_->mu);
    return s_->cv.wait_until(lk, deadline, [&] { return s_->fired; });
  }
  template <class Rep, class Per>
  bool waitFor(std::chrono::duration<Rep, Per> d) const {
    return waitUntil(std::chrono::steady_clock::now() + d);
  }

  // Copies share one state, so a Signal can be handed to another thread by value.
  friend bool operator==(const Signal& a, const Signal& b) { return a.s_ == b.s_; }

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    bool fired = false;
  };
  std::shared_ptr<State> s_;
};

}  // namespace base
