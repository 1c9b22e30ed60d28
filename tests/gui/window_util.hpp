#pragma once
// Helpers of the real-window tests: a window with its own thread running a
// view, xdotool, and screenshots read back from the X server.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "gui/headless.hpp"
#include "gui/window.hpp"

namespace guitest {

// Waits (polling) until cond holds or the time is up; true if it held.
inline bool waitFor(const std::function<bool()>& cond, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return cond();
}

inline int sh(const std::string& cmd) {
  return std::system(cmd.c_str());
}

// One window and the thread its loop runs on.
class WindowThread {
 public:
  using View = std::function<void(gui::Context&)>;

  WindowThread(gui::WindowOptions o, View view) : view_(std::move(view)) {
    std::promise<void> ready;
    th_ = std::thread([this, o, &ready] {
      auto w = gui::Window::open(o);
      if (!w) {
        error_ = w.error().message();
        ready.set_value();
        return;
      }
      win_ = *w;
      ready.set_value();
      gui::Ops ops;
      while (true) {
        gui::Event e = win_->nextEvent();
        if (auto* f = std::get_if<gui::FrameEvent>(&e)) {
          auto st = win_->frame(*f, ops, [&](gui::Context& c) { view_(c); });
          frames_.fetch_add(1);
        } else if (auto* c = std::get_if<gui::ConfigEvent>(&e)) {
          std::lock_guard l(mu_);
          configs_.push_back(*c);
        } else if (auto* d = std::get_if<gui::DropEvent>(&e)) {
          std::lock_guard l(mu_);
          drops_.push_back(*d);
        } else if (auto* x = std::get_if<gui::DestroyEvent>(&e)) {
          std::lock_guard l(mu_);
          destroyError_ = x->error;
          break;
        }
      }
      destroyed_ = true;
    });
    ready.get_future().wait();
  }
  // A test that gave up early still ends the window's loop.
  ~WindowThread() {
    if (win_ && !destroyed_) win_->perform(gui::Action::Close);
    join();
  }
  void join() {
    if (th_.joinable()) th_.join();
  }

  gui::Window& win() { return *win_; }
  std::shared_ptr<gui::Window> shared() { return win_; }
  bool ok() const { return win_ != nullptr; }
  const std::string& error() const { return error_; }
  int frames() const { return frames_.load(); }
  bool destroyed() const { return destroyed_.load(); }
  std::vector<gui::DropEvent> drops() {
    std::lock_guard l(mu_);
    return drops_;
  }
  // The error the window was destroyed with, if any.
  std::optional<std::string> destroyError() {
    std::lock_guard l(mu_);
    return destroyError_;
  }
  std::optional<gui::ConfigEvent> lastConfig() {
    std::lock_guard l(mu_);
    if (configs_.empty()) return std::nullopt;
    return configs_.back();
  }
  // The window's client area on the desktop.
  gui::Rect frame() { return win_->outerFrame().value_or(gui::Rect{}); }
  void release() { win_.reset(); }

 private:
  View view_;
  std::shared_ptr<gui::Window> win_;
  std::thread th_;
  std::string error_;
  std::atomic<int> frames_{0};
  std::atomic<bool> destroyed_{false};
  std::mutex mu_;
  std::vector<gui::DropEvent> drops_;
  std::vector<gui::ConfigEvent> configs_;
  std::optional<std::string> destroyError_;
};

// Clicks at a desktop point with the real pointer (xdotool), as a hand
// does: the button comes up a little after it went down, so the press and
// the release reach the window in different frames.
inline void xclick(gui::Point p) {
  sh(fmt::format("xdotool mousemove {} {} sleep 0.05 mousedown 1 sleep 0.15 mouseup 1", p.x, p.y));
}

}  // namespace guitest
