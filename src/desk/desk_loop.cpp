// The event loop of a desk window: every frame step in its fixed order, the
// configuration, file-drop and destroy events, and the process-wide state
// that the loops share (primary window, window counter, multi-monitor flag,
// re-attach queue, the end of the process).
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include <fmt/format.h>

#include "base/atomic_shared.hpp"
#include "base/ending.hpp"
#include "base/stdlog.hpp"
#include "base/strings.hpp"
#include "base/tasks.hpp"
#include "base/xdg.hpp"
#include "brand/brand.hpp"
#include "dbg/quiet.hpp"
#include "desk/text_log.hpp"
#include "desk/window.hpp"
#include "spanwin/spanwin.hpp"
#include "theme/palettes.hpp"
#include "uitext/uitext.hpp"
#include "viewerapp/session/uiscale.hpp"
#include "winplace/toolkit_window.hpp"
#include "wingeom/store.hpp"

namespace viewerapp {

namespace {

// The primary window as other threads may see it: who it is (compared, never
// followed) and its redraw request.
struct primaryRef {
  const deskWindow* win = nullptr;
  std::shared_ptr<gui::Invalidator> redraw;
};
base::AtomicShared<const primaryRef> primary;

std::atomic<std::int64_t> windowCounter{0};
std::atomic<bool> multiMonitorFlag{false};

std::mutex queueMu;
std::vector<tabPtr> reattachQueue;  // under queueMu

std::mutex exitMu;
std::function<void(int)> exitHook;  // under exitMu
// Raised with every new exit hook: an exit timer armed under one hook does
// not fire into the next (tests install one hook per test).
std::atomic<std::uint64_t> exitHookGen{0};
// When the exit timer of the last window fires (steady clock ticks; 0 while
// none is armed): the end of the process waits for its tasks until then.
std::atomic<std::chrono::steady_clock::rep> exitDeadline{0};
// How long the end of the process waits for its tasks when no window set
// the time (a window that could not open).
constexpr auto kEndPatience = std::chrono::seconds(1);
// How long a closing window waits for the Home's saves and writes. A write
// to the host component finishes with the Host's answer, which a slow Host
// may give well after the write's own time limit, and the next write of the
// same setting goes out only after it: two saves of a PIN to a Host that
// takes five seconds for each both reach it. The window is gone by then;
// the end of the process waits for this.
constexpr auto kHomeWritesWait = std::chrono::seconds(12);
// The time from the start of the last window's end (or the program's being
// asked to end) to the exit timer's.
constexpr auto kExitTimer = std::chrono::seconds(3);
// How often the exit timer looks for windows whose thread is parked.
constexpr auto kParkedLook = std::chrono::milliseconds(100);
// How long before its time the exit timer asks the sessions' links too: a
// goodbye not out by then will not be, and the links get time to end.
constexpr auto kLinksStopLead = std::chrono::milliseconds(750);

std::mutex deviceMu;
std::string device = "viewer-unknown";  // under deviceMu

std::once_flag firstRenderPanic;

std::mutex liveMu;
std::vector<std::weak_ptr<deskWindow>> live;  // under liveMu: windows whose loops run

std::mutex sessionsMu;
std::vector<std::weak_ptr<App>> sessions;  // under sessionsMu: every tab's session, those gone included

// The sessions of the program's tabs that are still there.
std::vector<AppPtr> liveSessions() {
  std::vector<AppPtr> out;
  std::lock_guard lk(sessionsMu);
  for (const auto& w : sessions)
    if (auto a = w.lock()) out.push_back(std::move(a));
  return out;
}

}  // namespace

// ---- Process-wide state.

std::string_view productName() {
  if (!embeddedHost) return "VYR Viewer";
  return viewerEnabled ? "VYR Combo" : "VYR Host";
}

std::string primaryWindowTitle() {
  if (viewerEnabled) return std::string(productName()) + std::string(uitext::T(" \u2014 connect to a computer"));
  return std::string(embeddedHost ? "VYR Host" : "VYR Viewer") + std::string(uitext::T(" \u2014 share this machine"));
}

void publishPrimary(const deskWindowPtr& dw) {
  primary.store(dw ? std::make_shared<const primaryRef>(primaryRef{dw.get(), dw->redraw}) : nullptr);
}
bool isPrimary(const deskWindow* dw) {
  auto p = primary.load();
  return p && p->win == dw;
}
bool primaryExists() { return primary.load() != nullptr; }
void invalidatePrimary() {
  if (auto p = primary.load()) p->redraw->invalidate();
}

std::int64_t windowCount() { return windowCounter.load(); }
bool multiMonitor() { return multiMonitorFlag.load(); }
void refreshMultiMonitor() { multiMonitorFlag.store(spanwin::MultiMonitor()); }

void setExitHook(std::function<void(int)> hook) {
  std::lock_guard lk(exitMu);
  exitHook = std::move(hook);
  exitHookGen.fetch_add(1);
}

void exitProcess(int code) {
  if (const auto asked = base::endRequested()) code = asked->status;
  std::function<void(int)> hook;
  {
    std::lock_guard lk(exitMu);
    hook = exitHook;
  }
  if (hook) {
    hook(code);
    return;
  }
  // Sessions may still be saying goodbye and the Home writing on tasks of
  // their own: they are asked to stop and get until the exit timer's time;
  // those still running then are named in the log. The process ends
  // without unwinding: the toolkit's loop still runs on the main thread.
  const auto armed = exitDeadline.load();
  const auto deadline = armed != 0 ? std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(armed))
                                   : std::chrono::steady_clock::now() + kEndPatience;
  base::endProcess(code, deadline);
}

void setDeviceID(std::string id) {
  std::lock_guard lk(deviceMu);
  device = std::move(id);
}
std::string deviceID() {
  std::lock_guard lk(deviceMu);
  return device;
}

bool queueForPrimary(const std::vector<tabPtr>& tabs) {
  std::lock_guard lk(queueMu);
  // Checked under the lock: a primary window clears its reference before it
  // takes this lock to collect the queue, so tabs queued here are either
  // adopted or ended with it, never left behind.
  if (!primaryExists()) return false;
  reattachQueue.insert(reattachQueue.end(), tabs.begin(), tabs.end());
  return true;
}

namespace testing {
std::size_t reattachQueued() {
  std::lock_guard lk(queueMu);
  return reattachQueue.size();
}
std::vector<deskWindowPtr> liveWindows() {
  std::vector<deskWindowPtr> out;
  std::lock_guard lk(liveMu);
  for (auto& w : live)
    if (auto p = w.lock()) out.push_back(p);
  std::stable_partition(out.begin(), out.end(), [](const deskWindowPtr& p) { return isPrimary(p.get()); });
  return out;
}
}  // namespace testing

bool safely(const char* name, const std::function<void()>& step) {
  try {
    step();
    return true;
  } catch (...) {
    base::stdlogf("viewer: recovered from a panic in {}", name);
    dbg::Quiet("panic recovered in {}", name);
    return false;
  }
}

void noteSession(const AppPtr& app) {
  std::lock_guard lk(sessionsMu);
  std::erase_if(sessions, [](const std::weak_ptr<App>& w) { return w.expired(); });
  sessions.push_back(app);
}

void disconnectAll(const std::vector<AppPtr>& apps, std::chrono::milliseconds limit) {
  if (apps.empty()) return;
  struct waitState {
    std::mutex mu;
    std::condition_variable cv;
    std::size_t left = 0;
  };
  auto st = std::make_shared<waitState>();
  st->left = apps.size();
  for (const AppPtr& a : apps) {
    std::string host;
    {
      std::lock_guard lk(a->mu);
      host = a->host;
    }
    base::spawn("disconnect from " + host, [a, st] {
      try {
        a->disconnect();
      } catch (...) {
      }
      std::lock_guard lk(st->mu);
      if (--st->left == 0) st->cv.notify_all();
    });
  }
  std::unique_lock lk(st->mu);
  st->cv.wait_for(lk, limit, [&] { return st->left == 0; });
}

// ---- Making and starting windows.

deskWindowPtr newDeskWindow(std::shared_ptr<gui::Window> w, std::vector<tabPtr> tabs, bool control) {
  auto dw = std::make_shared<deskWindow>();
  dw->w = std::move(w);
  dw->redraw = dw->w->invalidator();
  dw->tabs = std::move(tabs);
  dw->control = control;
  brand::ApplyTypography(dw->defaultTheme);
  auto inv = dw->redraw;
  for (auto& t : dw->tabs) t->app->setInvalidate([inv] { inv->invalidate(); });
  return dw;
}

namespace {

void runLoop(const deskWindowPtr& dw, bool counted);
void closeParkedWindows();

// The time as "2006-01-02 15:04:05" in local time.
std::string localStamp() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
  return buf;
}

void reportDestroyError(const std::string& err) {
  std::string line = localStamp() + " window destroyed: " + err + "\n";
  std::fputs(line.c_str(), stderr);
  dbg::Quiet("window destroyed: {}", err);
  auto dir = base::userConfigDir();
  if (!dir) return;
  std::string path = *dir + "/VYR/viewer-crash.log";
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  [[maybe_unused]] ssize_t n = ::write(fd, line.data(), line.size());
  ::close(fd);
}

void winLog(const gui::ConfigEvent& c) {
  const char* path = std::getenv("QEV_WINLOG");
  if (!path || !*path) return;
  static constexpr const char* names[] = {"windowed", "fullscreen", "minimized", "maximized"};
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  std::string line = fmt::format("{} mode={} size={}x{}\n", ms, names[static_cast<int>(c.mode) & 3], c.sizePx.w,
                                 c.sizePx.h);
  int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  [[maybe_unused]] ssize_t n = ::write(fd, line.data(), line.size());
  ::close(fd);
}

// Frame step 2: the primary window adopts the tabs handed back.
void adoptQueued(deskWindow& dw) {
  std::lock_guard lk(queueMu);
  if (reattachQueue.empty()) return;
  if (tab* t = dw.shownTab()) t->app->setScreenVisible(false);
  for (auto& t : reattachQueue) {
    dw.bindVYRTab(*t);
    resetScreenInput(*t->view, *t->app);
    dw.tabs.push_back(t);
  }
  dw.active = static_cast<int>(dw.tabs.size()) - 1;
  reattachQueue.clear();
}

bool safeLayout(deskWindow& dw, gui::Context& ctx) {
  try {
    dw.layout(ctx);
    return true;
  } catch (...) {
    base::stdlog("viewer: recovered from a render panic");
    std::call_once(firstRenderPanic, [] { dbg::Quiet("panic recovered in render (first this run)"); });
    return false;
  }
}

void onFrame(deskWindow& dw, const gui::FrameEvent& e) {
  // 1. Appearance.
  std::uint64_t rev = theme::Revision();
  if (rev != dw.sysThemeRev) {
    dw.sysThemeRev = rev;
    theme::Mode m = theme::Current();
    theme::setVYRHomeTheme(m);
    if (dw.home) theme::applyViewerPalette(dw.home->th, theme::viewerPalette());
    for (auto& t : dw.tabs) setTheme(*t->view, m);
  }
  // 2. Tabs handed back by detached windows; the title in the language
  // chosen since.
  if (isPrimary(&dw)) {
    adoptQueued(dw);
    if (std::string title = primaryWindowTitle(); title != dw.title) {
      dw.w->option({.title = title});
      dw.title = std::move(title);
    }
  }
  // 3. Size.
  dw.winPx = e.sizePx;
  dw.metric = e.metric;
  if (e.sizePx.w > 0 && e.metric.pxPerDp > 0) {
    int wDp = static_cast<int>(static_cast<float>(e.sizePx.w) / e.metric.pxPerDp + 0.5f);
    int hDp = static_cast<int>(static_cast<float>(e.sizePx.h) / e.metric.pxPerDp + 0.5f);
    if (dw.modeSwitchFrames > 0) --dw.modeSwitchFrames;
    if (!dw.sizeUnsettled()) {
      dw.rememberSize(wDp, hDp);
      // Only the normal size: a window opened from a maximised or full-screen
      // size would fill the screen once restored.
      if (tab* t = dw.shownTab(); t && !dw.spanned() && dw.winMode == wingeom::kWindowed) {
        std::lock_guard lk(t->app->mu);
        t->app->prefs.WinW = wDp;
        t->app->prefs.WinH = hDp;
      }
    }
  }
  // 4-9. The frame itself, handed to the toolkit at the end.
  const gui::Color bg = theme::viewerPalette().bg;
  auto st = dw.w->frame(
      e, dw.ops,
      [&](gui::Context& ctx) {
        // 5. Ctrl+Shift+0 forgets the remembered geometry and goes full screen;
        // Escape and F11 that no view took leave full screen.
        for (const auto& k : ctx.keyEvents(gui::KeyFilter{nullptr, gui::Key::D0, gui::ModCtrl | gui::ModShift}))
          if (k.press) {
            wingeom::Forget();
            dw.w->perform(gui::Action::Fullscreen);
            dw.expectMode(gui::WindowMode::Fullscreen);
          }
        for (const auto& k : ctx.unhandledKeys())
          if (k.press && !k.repeat && k.mods == gui::ModNone && (k.key == gui::Key::Escape || k.key == gui::Key::F11))
            dw.leaveFullscreen();
        // 6. The UI scale; the window's own metric stays unscaled.
        gui::Context sc(ctx);
        double s = effectiveUIScale(ctx);
        if (s > 1) {
          sc.metric.pxPerDp *= static_cast<float>(s);
          sc.metric.pxPerSp *= static_cast<float>(s);
        }
        // 7. The tab bar's clicks and gestures.
        safely("tab bar", [&] { dw.handleTabBar(sc); });
        // 8. The window's drawing; a failure leaves only the background.
        if (!safeLayout(dw, sc)) {
          dw.ops.reset();
          gui::paint(dw.ops, bg);
          ctx.invalidate();
        }
      },
      bg);
  (void)st;
  if (isPrimary(&dw)) logDrawnTexts(dw.ops);
  // 10. Spanning, once nothing else is pending.
  if (!dw.tabs.empty() && dw.active >= 0 && dw.active < static_cast<int>(dw.tabs.size())) {
    ui& v = *dw.tabs[static_cast<std::size_t>(dw.active)]->view;
    if (v.spanAll && !v.isSpanned && !v.isFullscreen && !v.wantFullscreen && dw.wantRedecorate == 0 &&
        !dw.wantResize) {
      auto r = spanwin::enter(winplace::fromToolkit(dw.w));
      if (!r) {
        v.spanAll = false;
      } else {
        v.isSpanned = true;
        v.spanToken = *r;
      }
    }
  }
  // 11. Full screen as the shown tab wants it.
  if (tab* t = dw.shownTab()) {
    ui& v = *t->view;
    if (v.wantFullscreen != v.isFullscreen) {
      v.isFullscreen = v.wantFullscreen;
      if (v.isFullscreen) {
        if (dw.metric.pxPerDp > 0 && dw.winPx.w > 0) {
          dw.preFSW = static_cast<int>(static_cast<float>(dw.winPx.w) / dw.metric.pxPerDp);
          dw.preFSH = static_cast<int>(static_cast<float>(dw.winPx.h) / dw.metric.pxPerDp);
        }
        dw.w->perform(gui::Action::Fullscreen);
        dw.expectMode(gui::WindowMode::Fullscreen);
      } else {
        dw.w->perform(gui::Action::Restore);
        dw.expectMode(gui::WindowMode::Windowed);
        dw.wantRedecorate = 2;
        if (dw.preFSW > 0 && dw.preFSH > 0) {
          dw.resizeW = dw.preFSW;
          dw.resizeH = dw.preFSH;
          dw.wantResize = true;
        }
      }
    }
  }
  // 12. The frameless style again after leaving full screen.
  if (dw.wantRedecorate > 0) {
    --dw.wantRedecorate;
    dw.w->option(gui::WindowOptions{.decorated = false});
    dw.w->invalidate();
  }
  // 13. Resize.
  if (dw.wantResize) {
    dw.wantResize = false;
    dw.w->option(gui::WindowOptions{.sizeDp = gui::Size{dw.resizeW, dw.resizeH}});
  }
  // 14. The remembered place, and the window on its monitor once back from
  // full screen or a maximised state.
  dw.applyRememberedPlace();
  dw.keepOnScreen();
  // 15. The tab-list changes the views asked for.
  safely("detach", [&] { dw.applyPendingDetach(); });
  safely("session close", [&] { dw.applyPendingSessionClose(); });
  safely("focus existing", [&] { dw.applyPendingFocus(); });
}

void onConfig(deskWindow& dw, const gui::ConfigEvent& c) {
  const bool wasOther = !dw.winMode.empty() && dw.winMode != wingeom::kWindowed;
  switch (c.mode) {
    case gui::WindowMode::Fullscreen: dw.winMode = wingeom::kFullscreen; break;
    case gui::WindowMode::Maximized: dw.winMode = wingeom::kMaximized; break;
    default: dw.winMode = wingeom::kWindowed; break;
  }
  winLog(c);
  refreshMultiMonitor();
  dw.configSeen(c);
  if (wasOther && dw.winMode == wingeom::kWindowed) {
    dw.fitPending = true;
    dw.fitMoves = 0;
    dw.w->invalidate();
  }
  // The frame this event reports, off its monitor, is fitted now: a frame
  // of a window that large may take long to draw.
  dw.keepOnScreen();
  // The size this event reports is remembered before the place: a window
  // restored and moved before its next frame would otherwise have its
  // place offered to a store that holds no record for it yet.
  if (dw.winMode == wingeom::kWindowed && dw.metric.pxPerDp > 0 && c.sizePx.w > 0 && !dw.sizeUnsettled())
    dw.rememberSize(static_cast<int>(static_cast<float>(c.sizePx.w) / dw.metric.pxPerDp + 0.5f),
                    static_cast<int>(static_cast<float>(c.sizePx.h) / dw.metric.pxPerDp + 0.5f));
  dw.rememberPlace();
  dw.maximized = dw.winMode == wingeom::kMaximized;
  if (tab* t = dw.shownTab()) {
    ui& v = *t->view;
    v.multiMonitor = multiMonitor();
    if (v.wantFullscreen == v.isFullscreen) {
      bool fs = dw.winMode == wingeom::kFullscreen;
      v.wantFullscreen = fs;
      v.isFullscreen = fs;
    }
  }
}

}  // namespace

void deskWindow::leaveFullscreen() {
  if (tab* t = shownTab(); t && (t->view->isFullscreen || t->view->wantFullscreen)) {
    // Frame step 11 switches the window and puts its size back.
    t->view->wantFullscreen = false;
    t->view->spanAll = false;
    w->invalidate();
    return;
  }
  if (winMode != wingeom::kFullscreen) return;
  w->perform(gui::Action::Restore);
  expectMode(gui::WindowMode::Windowed);
  wantRedecorate = 2;
  w->invalidate();
}

void deskWindow::fileDrop(gui::DropEvent d) {
  deskWindow& dw = *this;
  if (d.paths.empty()) return;
  tab* t = dw.shownTab();
  if (!t) return;
  bool live;
  {
    std::lock_guard lk(t->app->mu);
    live = t->app->cli != nullptr;
  }
  const std::size_t n = d.paths.size();
  if (!live) {
    t->app->notePane(true, "Files dropped, but the session is not connected — nothing was sent.");
    t->app->logf("{} file(s) dropped while disconnected — nothing sent", n);
    return;
  }
  if (t->view->hostNoFiles) {
    t->app->notePane(true, "This session may not send files — the drop was not sent.");
    t->app->logf("{} file(s) dropped, but this session may not send files", n);
    return;
  }
  t->view->pendingDrop = osDrop{std::move(d.paths), d.pos};
  dw.w->invalidate();
}

namespace {

// Ends the process (exitProcess) at the deadline, unless the end came
// first; the end of the process waits for its tasks until the earliest
// deadline armed.
void armExitTimer(std::chrono::steady_clock::time_point deadline) {
  const auto want = deadline.time_since_epoch().count();
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  auto armed = exitDeadline.load();
  // One armed earlier for this end stays (one long past is a test's before).
  while ((armed == 0 || armed < now || want < armed) && !exitDeadline.compare_exchange_weak(armed, want)) {
  }
  base::spawn("exit timer", [gen = exitHookGen.load(), deadline](std::stop_token stop) {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lk(mu);
    // A window whose own thread met the X server's loss is parked there for
    // good and never gets its destroy event: the timer carries out its close
    // steps (its sessions' goodbyes among them), looking again a few times
    // a second, as the loss may come after the end began.
    bool linksAsked = false;
    auto until = deadline;
    for (;;) {
      const auto next = std::min(until, std::chrono::steady_clock::now() + kParkedLook);
      (void)cv.wait_until(lk, stop, next, [] { return false; });
      if (stop.stop_requested()) return;  // the process is ending already
      lk.unlock();
      closeParkedWindows();
      const auto now = std::chrono::steady_clock::now();
      if (!linksAsked && now >= until - kLinksStopLead && base::endRequested()) {
        linksAsked = true;
        base::askTasksToStop(true);
      }
      lk.lock();
      if (now < until) continue;
      // The end may have been given more time meanwhile (holdExitTimer).
      const std::chrono::steady_clock::time_point later{std::chrono::steady_clock::duration(exitDeadline.load())};
      if (later <= until) break;
      until = later;
    }
    if (exitHookGen.load() == gen) exitProcess(0);
  });
}

// Gives the end under way (an armed exit timer that has not fired) until
// deadline, when that is later than its own time.
void holdExitTimer(std::chrono::steady_clock::time_point deadline) {
  const auto want = deadline.time_since_epoch().count();
  const auto now = std::chrono::steady_clock::now().time_since_epoch().count();
  auto armed = exitDeadline.load();
  while (armed != 0 && armed >= now && armed < want && !exitDeadline.compare_exchange_weak(armed, want)) {
  }
}

void onDestroy(const deskWindowPtr& dwp, const gui::DestroyEvent& d, bool threadParked) {
  deskWindow& dw = *dwp;
  // 1. A window the system took away is reported.
  if (d.error) reportDestroyError(*d.error);
  // 2. The last window bounds the whole sequence.
  if (windowCounter.load() == 1 && !embeddedHost) armExitTimer(std::chrono::steady_clock::now() + kExitTimer);
  // 3. The active tab's preferences.
  if (!dw.tabs.empty()) {
    std::size_t i = dw.active >= 0 && dw.active < static_cast<int>(dw.tabs.size()) ? dw.active : 0;
    safely("save prefs", [&] { dw.tabs[i]->app->savePrefs(); });
  }
  // 4. The geometry (a window whose thread is parked has no toolkit state
  // to ask). A window closed while the frames of a switch back to windowed
  // are still not taken for its size is remembered windowed, at the size
  // the system reported last: else the mode it left would be remembered.
  if (!threadParked && dw.winMode == wingeom::kWindowed && dw.sizeUnsettled() && dw.winPx.w > 0 &&
      dw.metric.pxPerDp > 0) {
    dw.modeSwitchFrames = 0;
    dw.rememberSize(static_cast<int>(static_cast<float>(dw.winPx.w) / dw.metric.pxPerDp + 0.5f),
                    static_cast<int>(static_cast<float>(dw.winPx.h) / dw.metric.pxPerDp + 0.5f));
  }
  if (!threadParked) dw.rememberPlace();
  wingeom::Flush();
  // 5. The sessions this window ends, with the queued ones of the primary.
  std::vector<AppPtr> apps;
  for (auto& t : dw.tabs) apps.push_back(t->app);
  if (isPrimary(&dw)) {
    publishPrimary(nullptr);
    std::lock_guard lk(queueMu);
    for (auto& t : reattachQueue) apps.push_back(t->app);
    reattachQueue.clear();
  }
  // 6. All together, within a bounded time.
  disconnectAll(apps);
  // 6a. The Home's saves and writes to the host component still under way,
  // after the sessions have said goodbye: waited for until each write has
  // its outcome (the end of the process waits that long too), and named,
  // with how far each got, when some are left.
  // Not once the user chose to close anyway, having been told which.
  if (dw.home && dw.home->state && !dw.home->state->flushSaves(std::chrono::milliseconds(0))) {
    if (!dw.closeAnyway) holdExitTimer(std::chrono::steady_clock::now() + kHomeWritesWait + kEndPatience);
    if (!dw.home->state->flushSaves(dw.closeAnyway ? std::chrono::milliseconds(0) : kHomeWritesWait)) {
      const std::vector<std::string> left = dw.home->state->unfinishedWrites();
      if (!left.empty())
        base::stdlogf("viewer: the window closes before these writes finished: {}", base::join(left, ", "));
    }
  }
  // 6b. What has no outcome yet (not sent, or sent and never answered) is
  // kept in the data folder: the next start says so and sends the user's
  // last value. Also a change kept from the last end that the Host did not
  // answer in this run either.
  if (dw.home && dw.home->state) safely("keep unsent changes", [&] { dw.home->state->keepUnfinished(); });
  // 7. No more redraws from the appearance watcher.
  if (dw.unwatch) dw.unwatch();
  if (dw.unwatchLang) dw.unwatchLang();
  // 8. The last window ends the process.
  if (windowCounter.fetch_sub(1) == 1 && !embeddedHost) exitProcess(0);
}

void closeParkedWindows() {
  std::vector<deskWindowPtr> parked;
  {
    std::lock_guard lk(liveMu);
    for (auto it = live.begin(); it != live.end();) {
      auto p = it->lock();
      if (p && base::threadParked(p->loopThread) && !p->closeStepsTaken.exchange(true)) {
        parked.push_back(std::move(p));
        it = live.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& p : parked) onDestroy(p, gui::DestroyEvent{"the connection to the X server broke"}, true);
}

void runLoop(const deskWindowPtr& dwp, bool counted) {
  deskWindow& dw = *dwp;
  dw.loopThread = std::this_thread::get_id();
  if (!counted) windowCounter.fetch_add(1);
  {
    std::lock_guard lk(liveMu);
    live.push_back(dwp);
  }
  // Listed first: a request to end either finds this window or is seen here.
  if (base::endRequested()) dw.w->perform(gui::Action::Close);
  auto unlist = [&dwp] {
    std::lock_guard lk(liveMu);
    std::erase_if(live, [&](const std::weak_ptr<deskWindow>& w) { return w.expired() || w.lock() == dwp; });
  };
  refreshMultiMonitor();
  // The system's close asks first where the Home may have changes on
  // their way.
  if (dw.home) dw.w->askBeforeClose(true);
  auto inv = dw.redraw;
  dw.unwatch = theme::Watch([inv] { inv->invalidate(); });
  // Every text is looked up as it is drawn: a new language needs a frame.
  dw.unwatchLang = uitext::Watch([inv] { inv->invalidate(); });
  // The palettes are per window thread: this one starts from the stored
  // mode, whatever thread made the window.
  theme::setVYRHomeTheme(theme::Current());
  while (true) {
    gui::Event ev = dw.w->nextEvent();
    if (auto* f = std::get_if<gui::FrameEvent>(&ev)) {
      onFrame(dw, *f);
    } else if (auto* c = std::get_if<gui::ConfigEvent>(&ev)) {
      onConfig(dw, *c);
    } else if (auto* d = std::get_if<gui::DropEvent>(&ev)) {
      dw.fileDrop(std::move(*d));
    } else if (std::get_if<gui::CloseRequestEvent>(&ev)) {
      safely("close request", [&] { dw.requestClose(); });
    } else if (auto* x = std::get_if<gui::DestroyEvent>(&ev)) {
      unlist();
      if (!dw.closeStepsTaken.exchange(true)) onDestroy(dwp, *x, false);
      return;
    }
  }
}

}  // namespace

void runDeskWindow(deskWindowPtr dw) { runLoop(dw, false); }

void endLikeClosingEveryWindow() {
  base::setOrderlyEnd([](const base::EndRequest&) {
    // What has no part in the close ends meanwhile, with the whole of the
    // end's time (a program given little CPU would otherwise name tasks
    // asked only at the last moment); the sessions' links stay for the
    // goodbyes. The timer is started after, so it is not asked.
    base::askTasksToStop();
    armExitTimer(std::chrono::steady_clock::now() + kExitTimer);
    // The sessions say goodbye first, here, rather than as each window's
    // close steps reach them: a program given little CPU takes seconds to
    // get its windows' threads through those steps (or has a window whose
    // loop has not even started), and its hosts would hear nothing. The
    // windows' own steps then find their sessions ended.
    disconnectAll(liveSessions());
    std::vector<deskWindowPtr> windows;
    {
      std::lock_guard lk(liveMu);
      for (auto& w : live)
        if (auto p = w.lock()) windows.push_back(std::move(p));
    }
    // Without the X server the toolkit has already given every window its
    // destroy event, and this asks nothing more of it.
    for (auto& w : windows) w->w->perform(gui::Action::Close);
  });
}

void startWindowLoop(deskWindowPtr dw) {
  windowCounter.fetch_add(1);
  base::spawn("window " + dw->title, [dw] { runLoop(dw, true); });
}

}  // namespace viewerapp
