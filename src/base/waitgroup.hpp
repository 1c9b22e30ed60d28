#pragma once
// Waits for a set of tasks to finish.
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace base {

class WaitGroup {
 public:
  void add(int n = 1) {
    std::lock_guard lk(mu_);
    count_ += n;
    if (count_ <= 0) cv_.notify_all();
  }
  void done() { add(-1); }
  void wait() {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return count_ <= 0; });
  }
  // True if every task finished in time.
  template <class Rep, class Per>
  bool waitFor(std::chrono::duration<Rep, Per> d) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, d, [&] { return count_ <= 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int count_ = 0;
};

}  // namespace base
