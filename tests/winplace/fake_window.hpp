#pragma once
// A window for placement tests: owned by a thread of its own that runs
// what Run() hands it, like a window's event loop, and that records what
// was asked of it and from which thread.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "winplace/os_window.hpp"

namespace winplace::test {

class FakeWindow : public OsWindow {
 public:
  explicit FakeWindow(std::optional<Rect> frame, std::uintptr_t handle = 42) : frame_(frame), handle_(handle) {
    th_ = std::thread([this] { loop(); });
  }
  ~FakeWindow() override {
    {
      std::lock_guard l(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    th_.join();
  }

  bool Run(std::function<void()> f) override {
    if (closing) return false;
    if (runInline) {  // a broken owner that does not hop to its thread
      f();
      return true;
    }
    std::packaged_task<void()> task(std::move(f));
    auto done = task.get_future();
    {
      std::lock_guard l(mu_);
      q_.push_back(std::move(task));
    }
    cv_.notify_all();
    done.get();
    return true;
  }
  std::uintptr_t handle() const override { return handle_; }
  bool onScreen() override { return shown; }
  bool ownedByCallingThread() override { return std::this_thread::get_id() == th_.get_id(); }
  std::optional<Rect> outerRect() override {
    std::lock_guard l(mu_);
    readOnOwner.push_back(ownedByCallingThread());
    return frame_;
  }
  bool setOuterRect(Rect r) override {
    std::lock_guard l(mu_);
    movedOnOwner.push_back(ownedByCallingThread());
    if (refuseMoves) return false;
    moves.push_back(r);
    frame_ = r;
    return true;
  }
  void setTopmost(bool on) override {
    std::lock_guard l(mu_);
    topmost.push_back(on);
  }
  std::optional<Rect> frame() {
    std::lock_guard l(mu_);
    return frame_;
  }

  // What the test sets.
  std::atomic<bool> closing{false}, shown{true}, runInline{false}, refuseMoves{false};
  // What the window saw.
  std::vector<bool> readOnOwner, movedOnOwner, topmost;
  std::vector<Rect> moves;

 private:
  void loop() {
    std::unique_lock l(mu_);
    while (true) {
      cv_.wait(l, [&] { return stop_ || !q_.empty(); });
      if (q_.empty()) return;
      auto t = std::move(q_.front());
      q_.pop_front();
      l.unlock();
      t();
      l.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::packaged_task<void()>> q_;
  bool stop_ = false;
  std::optional<Rect> frame_;
  std::uintptr_t handle_;
  std::thread th_;
};

}  // namespace winplace::test
