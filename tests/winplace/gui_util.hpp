#pragma once
// Helpers of the real-window tests of placement and spanning: a toolkit
// window whose loop runs on a thread of its own, and what the X server
// itself says about a window (read with xdotool and xprop, independently of
// the toolkit).
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "gui/window.hpp"

namespace geomtest {

inline bool waitFor(const std::function<bool()>& cond, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return cond();
}

inline std::string run(const std::string& cmd) {
  std::string out;
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return out;
  char buf[256];
  while (size_t n = fread(buf, 1, sizeof buf, f)) out.append(buf, n);
  pclose(f);
  return out;
}

// The X window of that title, 0 when there is none.
inline unsigned long xWindow(const std::string& title) {
  std::string s = run("xdotool search --name '^" + title + "$' 2>/dev/null | head -n1");
  return s.empty() ? 0 : std::stoul(s);
}

// Where the X server has the window: its position and size on the root.
inline std::optional<gui::Rect> xGeometry(unsigned long id) {
  std::string s = run("xdotool getwindowgeometry --shell " + std::to_string(id) + " 2>/dev/null");
  int x, y, w, h;
  auto val = [&](const char* key, int& out) {
    auto p = s.find(key);
    if (p == std::string::npos) return false;
    out = std::stoi(s.substr(p + std::string(key).size()));
    return true;
  };
  if (!val("X=", x) || !val("Y=", y) || !val("WIDTH=", w) || !val("HEIGHT=", h)) return std::nullopt;
  return gui::Rect::xywh(x, y, w, h);
}

// The window manager keeps the window above others.
inline bool xAbove(unsigned long id) {
  return run("xprop -id " + std::to_string(id) + " _NET_WM_STATE").find("_NET_WM_STATE_ABOVE") != std::string::npos;
}

// A toolkit window with its event loop on a thread of its own, painting a
// plain colour on every frame.
class WindowLoop {
 public:
  explicit WindowLoop(gui::WindowOptions o) {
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
          (void)win_->frame(*f, ops, [](gui::Context& c) { gui::paint(c.ops, gui::Color::rgb(0x3366aa)); });
        } else if (std::get_if<gui::DestroyEvent>(&e)) {
          break;
        }
      }
    });
    ready.get_future().wait();
  }
  ~WindowLoop() { close(); }
  void close() {
    if (win_) win_->perform(gui::Action::Close);
    if (th_.joinable()) th_.join();
  }
  bool ok() const { return win_ != nullptr; }
  const std::string& error() const { return error_; }
  const std::shared_ptr<gui::Window>& win() const { return win_; }

 private:
  std::shared_ptr<gui::Window> win_;
  std::thread th_;
  std::string error_;
};

}  // namespace geomtest
