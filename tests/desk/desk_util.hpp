#pragma once
// Helpers of the desk window tests: a home folder of the test's own, waits,
// running code on a window's own thread, and real pointer input through
// the X server (xdotool).
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "desk/window.hpp"
#include "gui/headless.hpp"
#include "gui/image.hpp"
#include "gui/input_router.hpp"
#include "gui/platform.hpp"
#include "x11_shot.hpp"

namespace desktest {

// Points HOME and the XDG folders at a fresh folder, once per process,
// before any store is made.
inline const std::string& tempHome() {
  static const std::string dir = [] {
    char t[] = "/tmp/desk-home-XXXXXX";
    std::string d = mkdtemp(t);
    for (auto [var, sub] : {std::pair{"HOME", ""}, {"XDG_CONFIG_HOME", "/config"}, {"XDG_CACHE_HOME", "/cache"},
                            {"XDG_DATA_HOME", "/data"}, {"XDG_STATE_HOME", "/state"}, {"XDG_RUNTIME_DIR", "/run"}}) {
      std::string p = d + sub;
      std::system(("mkdir -p -m 700 " + p).c_str());
      setenv(var, p.c_str(), 1);
    }
    return d;
  }();
  return dir;
}

inline bool waitFor(const std::function<bool()>& cond, std::chrono::milliseconds limit = std::chrono::seconds(15)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return cond();
}

// Runs fn on the window's own thread (between its events) and returns its
// result.
template <class F>
auto onWin(const viewerapp::deskWindowPtr& dw, F fn) -> decltype(fn()) {
  using R = decltype(fn());
  if constexpr (std::is_void_v<R>) {
    dw->w->run([&] { fn(); });
  } else {
    std::optional<R> r;
    dw->w->run([&] { r = fn(); });
    return r ? std::move(*r) : R{};
  }
}

inline std::string capture(const std::string& cmd) {
  std::string out;
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return out;
  char buf[256];
  while (fgets(buf, sizeof buf, f)) out += buf;
  pclose(f);
  return out;
}

// The X window of a desk window, found by the window's title ("" when it
// is not on the screen).
inline std::string xWindowId(const viewerapp::deskWindowPtr& dw) {
  std::string title = onWin(dw, [&] { return dw->title; });
  // xdotool's patterns do not take every UTF-8 title: compare names here.
  std::string id;
  std::string ids = capture("xdotool search --name 'VYR' 2>/dev/null");
  for (std::size_t at = 0; at < ids.size() && id.empty();) {
    std::size_t end = ids.find('\n', at);
    std::string one = ids.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? ids.size() : end + 1;
    std::string name = capture("xdotool getwindowname " + one + " 2>/dev/null");
    if (!name.empty() && name.back() == '\n') name.pop_back();
    if (name == title) id = one;
  }
  return id;
}

// The window's frame as the X server has it (the toolkit's own position can
// lag behind a window manager's maximise).
inline std::optional<gui::Rect> xFrame(const viewerapp::deskWindowPtr& dw) {
  std::string id = xWindowId(dw);
  if (id.empty()) return std::nullopt;
  std::string out = capture("xdotool getwindowgeometry --shell " + id + " 2>/dev/null");
  int x = 0, y = 0, w = 0, h = 0, n = 0;
  for (std::size_t at = 0; at < out.size();) {
    std::size_t end = out.find('\n', at);
    std::string line = out.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? out.size() : end + 1;
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string k = line.substr(0, eq);
    int v = std::atoi(line.c_str() + eq + 1);
    if (k == "X") x = v, ++n;
    if (k == "Y") y = v, ++n;
    if (k == "WIDTH") w = v, ++n;
    if (k == "HEIGHT") h = v, ++n;
  }
  if (n < 4) return std::nullopt;
  return gui::Rect::xywh(x, y, w, h);
}

// The desktop point at the centre of a tag's area as the last frame drew it.
inline std::optional<gui::Point> pointOf(const viewerapp::deskWindowPtr& dw, const void* tag) {
  std::optional<gui::RectF> r = onWin(dw, [&] { return dw->w->input().areaOf(tag); });
  auto frame = xFrame(dw);
  if (!r || !frame) return std::nullopt;
  return gui::Point{frame->min.x + int((r->min.x + r->max.x) / 2), frame->min.y + int((r->min.y + r->max.y) / 2)};
}

inline void sh(const std::string& cmd) { [[maybe_unused]] int rc = std::system(cmd.c_str()); }

// A hand's separate clicks at one spot are more than a double click's time
// apart, or the window takes the later press as the second press of a
// double click: the helpers below wait that long since their last press
// there (a pause of the hand, not a wait for the program).
struct handClock {
  std::optional<gui::Point> at;
  std::chrono::steady_clock::time_point last{};
};
inline handClock& lastHandPress() {
  static handClock c;
  return c;
}
inline void handApart(gui::Point p) {
  handClock& c = lastHandPress();
  const auto pause = gui::InputRouter::kMultiPressTime;
  if (c.at && std::abs(c.at->x - p.x) <= gui::InputRouter::kMultiPressSlopPx &&
      std::abs(c.at->y - p.y) <= gui::InputRouter::kMultiPressSlopPx) {
    const auto since = std::chrono::steady_clock::now() - c.last;
    if (since < pause) std::this_thread::sleep_for(pause - since);
  }
}
inline void handPressed(gui::Point p) {
  lastHandPress() = {p, std::chrono::steady_clock::now()};
}

// A click as a hand makes it: the button goes down and comes up a little
// later, so the press and the release reach the window in different frames.
inline void xclick(gui::Point p, int button = 1) {
  handApart(p);
  sh(fmt::format("xdotool mousemove {} {} sleep 0.1 mousedown {} sleep 0.15 mouseup {}", p.x, p.y, button, button));
  handPressed(p);
}

// A double click as a hand makes it: the button goes down and up, and
// again, the second press gapMs after the first (each press held 40 ms).
inline void xdoubleClick(gui::Point p, int gapMs) {
  handApart(p);
  sh(fmt::format("xdotool mousemove {} {} sleep 0.1 mousedown 1 sleep 0.04 mouseup 1 sleep {:.3f} mousedown 1 "
                 "sleep 0.04 mouseup 1",
                 p.x, p.y, std::max(0, gapMs - 40) / 1000.0));
  handPressed(p);
}

// Waits until the window has handled every pointer event sent so far: the
// pointer moves to a spot of the window it is not at, and the window's input
// has it there only after the events before the move. A test that reads
// what a click did must not read it before the window took the click.
inline bool xInputHandled(const viewerapp::deskWindowPtr& dw) {
  auto frame = xFrame(dw);
  if (!frame) return false;
  const auto was = onWin(dw, [&] { return dw->w->input().pointer(); });
  gui::PointF to{20, static_cast<float>(frame->height() - 20)};
  if (was && std::abs(was->x - to.x) < 4 && std::abs(was->y - to.y) < 4) to.x += 30;
  sh(fmt::format("xdotool mousemove {} {}", frame->min.x + int(to.x), frame->min.y + int(to.y)));
  return waitFor([&] {
    dw->w->invalidate();
    const auto p = onWin(dw, [&] { return dw->w->input().pointer(); });
    return p && std::abs(p->x - to.x) < 2 && std::abs(p->y - to.y) < 2;
  });
}

// Waits until a tag has the window's keyboard focus and the platform took
// what the frame that gave it asked for. The window's thread asks the
// platform's thread to turn text input on after that frame; a key the
// platform reads before it turns it on makes no text, so keys sent as soon
// as the focus moved can lose their letters on a busy machine. A user types
// once the field shows the focus, and the platform turns text input on in
// the turn that shows it.
inline bool waitKeyboardFocus(const viewerapp::deskWindowPtr& dw, const void* tag) {
  if (!waitFor([&] { return onWin(dw, [&] { return dw->w->input().focused(tag); }); })) return false;
  // The frame posted its requests before the window's thread ran the
  // check above; a call posted now runs after them.
  return gui::platform::call([] {});
}

// Gives the window the keyboard focus and types keys into it (xdotool's
// names: "Escape", "F11", "ctrl+shift+0").
inline void xkeys(const viewerapp::deskWindowPtr& dw, const std::string& keys) {
  std::string id = xWindowId(dw);
  if (!id.empty()) sh("xdotool windowactivate --sync " + id + " 2>/dev/null; xdotool windowfocus --sync " + id);
  sh("xdotool key --delay 120 " + keys);
}

// Waits until a tag has an area (a frame drew it) and clicks it.
inline bool clickTag(const viewerapp::deskWindowPtr& dw, const void* tag, int button = 1) {
  std::optional<gui::Point> p;
  if (!waitFor([&] { return (p = pointOf(dw, tag)).has_value(); }, std::chrono::seconds(5))) return false;
  xclick(*p, button);
  return true;
}

// The window's outer frame as a screenshot, saved in the build folder.
inline std::string saveShot(const viewerapp::deskWindowPtr& dw, const std::string& name) {
  auto frame = xFrame(dw);
  if (!frame) return {};
  auto px = grabScreen(*frame);
  if (!px) return {};
  const char* b = std::getenv("VYR_BUILD_DIR");
  std::string dir = std::string(b ? b : "/tmp") + "/desk-shots";
  sh("mkdir -p " + dir);
  std::string path = dir + "/" + name + ".png";
  (void)gui::writePNG(*px, path);
  return path;
}

// One pixel of the screen.
inline uint32_t pixelAt(gui::Point p) {
  auto px = grabScreen(gui::Rect::xywh(p.x, p.y, 1, 1));
  return px ? px->row(0)[0] & 0xffffff : 0xdeadbeef;
}

inline uint32_t rgbOf(gui::Color c) { return (uint32_t(c.r) << 16) | (uint32_t(c.g) << 8) | c.b; }

}  // namespace desktest
