/*
 * Opens the program's primary window and runs its loop on the calling thread. The remembered
 * geometry, or else the first tab's preferences, gives size and mode, and the mode is then
 * adjusted for this start. The window gets its Home and optional tab before it is published, and
 * openDeskWindow returns only after the loop ends.
 */
#include "desk/first_window.hpp"

#include <cstdio>
#include <mutex>

#include "dbg/quiet.hpp"
#include "winplace/placer.hpp"
#include "wingeom/store.hpp"

namespace viewerapp {

std::string viewerOpenMode(const std::string& remembered, bool autoConnect, std::span<const gui::Rect> screens) {
  if (wingeom::resetRequested()) return std::string(wingeom::kFullscreen);
  // Full screen is kept only for a start that connects by itself: a remembered "fullscreen"
  // without autoConnect opens "maximized".
  if (remembered == wingeom::kFullscreen) return std::string(autoConnect ? wingeom::kFullscreen : wingeom::kMaximized);
  if (remembered == wingeom::kMaximized || wingeom::OpenMaximized(kGeomName, screens))
    return std::string(wingeom::kMaximized);
  return std::string(wingeom::kWindowed);
}

firstGeometry firstWindowGeometry(const tabPtr& first) {
  firstGeometry g;
  if (auto rec = wingeom::Get(kGeomName)) {
    g.w = rec->W;
    g.h = rec->H;
    g.mode = rec->Mode;
    return g;
  }
  if (first) {
    int w, h;
    {
      std::lock_guard lk(first->app->mu);
      w = first->app->prefs.WinW;
      h = first->app->prefs.WinH;
    }
    // Both sides must be in range or neither is used: 1920x300 leaves the default 1040x680.
    if (w >= 480 && w <= 12000 && h >= 360 && h <= 8000) {
      g.w = w;
      g.h = h;
    }
  }
  return g;
}

namespace {
std::mutex homeDepsMu;
homeDeps homeDepsForTests;  // under homeDepsMu
}  // namespace

namespace testing {
void setHomeDeps(homeDeps deps) {
  std::lock_guard lk(homeDepsMu);
  homeDepsForTests = std::move(deps);
}
}  // namespace testing

void openDeskWindow(const startOpts& opts, tabPtr first) {
  // Set before the window exists: a request to end that arrives during opening is then seen by
  // runLoop, which closes the window.
  endLikeClosingEveryWindow();
  firstGeometry g = firstWindowGeometry(first);
  std::string title = primaryWindowTitle();
  gui::WindowOptions o{.title = title,
                       .sizeDp = gui::Size{g.w, g.h},
                       .minSizeDp = gui::Size{680, 420},
                       .decorated = false};
  const bool autoConnect = first && opts.autoConnect;
  auto screens = winplace::screens();
  std::string mode = viewerOpenMode(g.mode, autoConnect, screens);
  if (mode == wingeom::kMaximized) o.mode = gui::WindowMode::Maximized;
  if (mode == wingeom::kFullscreen) o.mode = gui::WindowMode::Fullscreen;
  auto w = gui::Window::open(o);
  if (!w) {
    std::fprintf(stderr, "viewer: cannot open the window: %s\n", w.error().message().c_str());
    dbg::Quiet("cannot open the window: {}", w.error().message());
    exitProcess(1);
    // Reached when an exit hook is set, since exitProcess then returns.
    return;
  }
  std::vector<tabPtr> tabs;
  if (first) tabs.push_back(first);
  deskWindowPtr dw = newDeskWindow(*w, std::move(tabs), !opts.view);
  dw->title = title;
  // The mode asked for at opening is pending until the system reports it.
  if (o.mode) dw->expectMode(*o.mode);
  // The window owns its Home, so a shared pointer in the Home's callback could keep both alive for
  // good.
  deskWindow* raw = dw.get();
  homeDeps deps;
  {
    std::lock_guard lk(homeDepsMu);
    deps = homeDepsForTests;
  }
  dw->home = newVYRHome(
      *w, [raw](const std::string& target, const std::string& key) { raw->openSession(target, key); }, std::move(deps));
  if (first) {
    setTheme(*first->view, theme::Current());
    dw->bindVYRTab(*first);
  }
  dw->homeActive = !autoConnect;
  // From here queueForPrimary accepts tabs from other windows, which the next frame adopts.
  publishPrimary(dw);
  runDeskWindow(dw);
}

}  // namespace viewerapp
