// The window's part of the remembered geometry: its size on every frame,
// its outer frame once placed, and putting it back where it was.
#include "desk/window.hpp"
#include "winplace/placer.hpp"
#include "winplace/toolkit_window.hpp"
#include "wingeom/store.hpp"

namespace viewerapp {

bool deskWindow::spanned() const {
  if (active < 0 || active >= static_cast<int>(tabs.size())) return false;
  const ui& v = *tabs[static_cast<std::size_t>(active)]->view;
  return v.spanAll || v.isSpanned;
}

void deskWindow::expectMode(gui::WindowMode m) {
  modeSwitchTo = m;
  modeSwitchFrames = 30;
  modeSwitchFromPx = winPx;
  modeSwitchSince = std::chrono::system_clock::now();
}

bool deskWindow::waitingForMode() {
  if (!modeSwitchTo) return false;
  const auto until = modeSwitchSince + kModeSwitchWait;
  if (std::chrono::system_clock::now() >= until) return false;
  w->invalidateAt(until);
  return true;
}

void deskWindow::configSeen(const gui::ConfigEvent& c) {
  if (!modeSwitchTo) return;
  const bool windowedNow = c.mode == gui::WindowMode::Windowed || c.mode == gui::WindowMode::Minimized;
  const bool reached = *modeSwitchTo == gui::WindowMode::Windowed ? windowedNow : c.mode == *modeSwitchTo;
  // Back to windowed, the system may first report the old size: only a new
  // size says the switch is done.
  if (reached && (!windowedNow || c.sizePx != modeSwitchFromPx)) modeSwitchTo.reset();
}

void deskWindow::rememberSize(int wDp, int hDp) {
  if (detached || spanned()) return;
  // Before the first configuration event the mode is unknown, and a window
  // opened full screen or maximised may still show its first size.
  if (winMode.empty()) return;
  wingeom::Geometry g;
  if (winMode == wingeom::kWindowed) {
    g.W = wDp;
    g.H = hDp;
  } else {
    auto old = wingeom::Get(kGeomName);
    if (old && old->Mode == wingeom::kWindowed) {
      g.W = old->W;
      g.H = old->H;
    } else {
      g.W = 1040;
      g.H = 680;
    }
  }
  g.Mode = winMode;
  wingeom::Put(kGeomName, g);
}

void deskWindow::rememberPlace() {
  if (!placeDone || detached || spanned()) return;
  if (winMode != wingeom::kWindowed) return;
  winplace::fromToolkit(w).Remember(kGeomName);
}

void deskWindow::applyRememberedPlace() {
  if (placeDone) return;
  if (winPx.w <= 0 || metric.pxPerDp <= 0) return;
  // The mode is known from the first configuration event on.
  if (!detached && winMode.empty()) return;
  // A window opened maximised or full screen may first be reported windowed
  // at its opening size, before the window manager has applied the mode:
  // moving it then would fight the manager. The placement waits for the
  // mode (a bounded time: a system that never confirms it gets the window
  // placed as it is).
  if (!detached && waitingForMode()) return;
  if (detached || winMode != wingeom::kWindowed) {
    placeDone = true;
    return;
  }
  ++placeTries;
  const bool last = placeTries >= 30;
  if (last) placeDone = true;
  if (winplace::fromToolkit(w).Restore(kGeomName)) {
    placeDone = true;
    return;
  }
  if (!last) {
    w->invalidate();
    return;
  }
  if (wingeom::Fresh(kGeomName)) {
    if (auto s = winplace::FirstSize(metric.pxPerDp)) w->option(gui::WindowOptions{.sizeDp = gui::Size{s->w, s->h}});
  }
}

void deskWindow::keepOnScreen() {
  if (!fitPending) return;
  if (winMode != wingeom::kWindowed || spanned()) {
    fitPending = false;
    return;
  }
  // Every frame reported while the window comes back is fitted at once:
  // the window manager may first put it where a size larger than its
  // monitor stood, centred with its title bar off the monitor. A frame
  // that lies on its monitor whole (the size the window is leaving, among
  // them) is left as it is. The watch ends once the switch is done and the
  // window lies on its monitor, or after a bounded number of moves a
  // window manager did not follow.
  const winplace::Window win = winplace::fromToolkit(w);
  const auto frame = win.Frame();
  const auto at = win.KeepOnScreen();
  const bool lies = frame && at && *at == *frame;
  if (!lies && at) ++fitMoves;
  if (waitingForMode() && fitMoves < kFitMoves) return;
  if (lies || !at || fitMoves >= kFitMoves) {
    fitPending = false;
    fitMoves = 0;
  }
}

}  // namespace viewerapp
