#pragma once
// The desk windows of the in-process window tests: the primary window's
// loop on a thread of its own, the process-exit hook recorded instead of
// ending the test, and waits for a window to settle.
#include <atomic>
#include <thread>
#include <tuple>

#include "desk/first_window.hpp"
#include "desk_util.hpp"
#include "theme/store.hpp"

namespace desktest {

// The process-exit hook of the windows, recorded instead of ending the test.
struct ExitRecorder {
  std::atomic<bool> exited{false};
  std::atomic<int> code{-1};
  std::chrono::steady_clock::time_point at{};
  ExitRecorder() {
    viewerapp::setExitHook([this](int c) {
      if (exited.exchange(true)) return;
      at = std::chrono::steady_clock::now();
      code = c;
    });
  }
  // Disarms what is still pending of this test (an exit timer of its last
  // window) without ending the test program.
  ~ExitRecorder() {
    viewerapp::setExitHook([](int) {});
  }
};

inline viewerapp::connState stateOf(const viewerapp::AppPtr& a) {
  std::lock_guard lk(a->mu);
  return a->state;
}

inline viewerapp::deskWindowPtr waitPrimary() {
  viewerapp::deskWindowPtr p;
  waitFor([&] {
    auto ws = viewerapp::testing::liveWindows();
    if (ws.empty() || !viewerapp::isPrimary(ws[0].get())) return false;
    p = ws[0];
    return p->w->framesPresented() > 0;
  });
  if (!p) return p;
  // The window manager has applied the mode the window opened in, and the
  // X server's frame is the size the window draws at: clicks land where
  // the last frame put its controls.
  waitFor([&] {
    auto [mode, pending, px] = onWin(p, [&] { return std::tuple(p->winMode, p->modeSwitchTo.has_value(), p->winPx); });
    auto f = xFrame(p);
    return !mode.empty() && !pending && f && f->width() == px.w && f->height() == px.h;
  });
  return p;
}

// The primary window's loop on a thread of its own, as the start-up runs it.
struct Primary {
  std::thread t;
  viewerapp::deskWindowPtr dw;
  explicit Primary(viewerapp::startOpts o = {}, viewerapp::tabPtr first = nullptr) {
    t = std::thread([o, first] { viewerapp::openDeskWindow(o, first); });
    dw = waitPrimary();
  }
  ~Primary() {
    if (dw && !dw->w->closed()) dw->w->perform(gui::Action::Close);
    if (t.joinable()) t.join();
  }
};


// Waits until the window has applied the current appearance mode and a
// frame drawn with it is on the screen.
inline bool settled(const viewerapp::deskWindowPtr& dw) {
  const std::uint64_t rev = theme::Revision();
  if (!waitFor([&] { return onWin(dw, [&] { return dw->sysThemeRev; }) == rev; }, std::chrono::seconds(10))) return false;
  const std::uint64_t n = dw->w->framesPresented();
  dw->w->invalidate();
  return waitFor([&] { return dw->w->framesPresented() > n; }, std::chrono::seconds(10));
}

}  // namespace desktest
