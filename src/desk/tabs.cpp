// The tab list of a desk window: making a tab, bringing a tab forward,
// showing the Home, opening a session with the rule that keeps one target
// in one tab, closing, detaching into a window of its own and handing tabs
// back to the primary window.
#include "desk/tabs.hpp"

#include <algorithm>
#include <thread>

#include "base/strings.hpp"
#include "dbg/quiet.hpp"
#include "theme/palettes.hpp"
#include "desk/window.hpp"
#include "spanwin/spanwin.hpp"
#include "viewerapp/session/e2e_viewer.hpp"
#include "viewerapp/session/prefs.hpp"
#include "viewerapp/session/registry.hpp"
#include "viewerapp/session/target.hpp"

namespace viewerapp {

namespace {

std::mutex optMu;
std::function<appOptions()> makeAppOptions;  // under optMu

constexpr const char* kOpenElsewhere = "That machine is already open in another VYR window.";

// The live key of a typed target; a missing port is the one a new model
// would take for it.
std::string liveKeyForTarget(const std::string& host, std::int64_t port) {
  if (port == 0) {
    int remembered = loadPrefs().Port;
    port = remembered != 0 ? remembered : 9150;
  }
  return liveTargetKey(host, port);
}

// Adjusts the active index after the tab at i left a list that had n tabs.
int activeAfterRemoval(int active, int i, int remaining) {
  if (i < active) --active;
  if (active >= remaining) active = remaining - 1;
  if (active < 0) active = 0;
  return active;
}

}  // namespace

std::string tab::title() const {
  std::lock_guard lk(app->mu);
  // The host's name as the session's header shows it, through the display
  // filter: no control character or reordering mark of the host's reaches
  // the chip or a window title (the task bar, the window switcher).
  if (std::string name = base::displaySafe(app->remoteName); !name.empty()) return name;
  if (std::string host = base::displaySafe(app->host); !host.empty()) return host;
  return "New tab";
}

void setTabAppOptions(std::function<appOptions()> make) {
  std::lock_guard lk(optMu);
  makeAppOptions = std::move(make);
}

tabPtr newTab(const std::string& host, int port, bool control) {
  appOptions opt;
  {
    std::lock_guard lk(optMu);
    if (makeAppOptions) opt = makeAppOptions();
  }
  auto t = std::make_shared<tab>();
  t->app = newApp(host, port, deviceID(), control, std::move(opt));
  noteSession(t->app);
  std::string h;
  int p = 0;
  viewerapp::prefs pr;
  {
    std::lock_guard lk(t->app->mu);
    h = t->app->host;
    p = t->app->port;
    pr = t->app->prefs;
  }
  t->view = newUI(h, p);
  ui& v = *t->view;
  v.localSort = {pr.LocalSortKey, pr.LocalSortAsc};
  v.remoteSort = {pr.RemoteSortKey, pr.RemoteSortAsc};
  v.localCols.W = columnWidthsFrom(pr.LocalCols);
  v.remoteCols.W = columnWidthsFrom(pr.RemoteCols);
  // No host text is a lone NUL, so the key field fills on the first frame.
  v.keyFieldHost = std::string(1, '\0');
  return t;
}

void deskWindow::addTab() {
  if (!viewerEnabled) return;
  tabPtr t = newTab("", 0, control);
  bindVYRTab(*t);
  setTheme(*t->view, theme::Current());
  tabs.push_back(t);
  setActive(static_cast<int>(tabs.size()) - 1);
}

void deskWindow::setActive(int i) {
  if (i < 0 || i >= static_cast<int>(tabs.size())) return;
  if (!homeActive) {
    if (i == active) return;
    if (tab* old = shownTab()) {
      old->app->setScreenVisible(false);
      resetScreenInput(*old->view, *old->app);
    }
  }
  homeActive = false;
  active = i;
  tab& t = *tabs[static_cast<std::size_t>(i)];
  resetScreenInput(*t.view, *t.app);
  if (home) setTheme(*t.view, theme::Current());
}

void deskWindow::showHome() {
  if (!home || homeActive) return;
  if (tab* t = shownTab()) {
    t->app->setScreenVisible(false);
    resetScreenInput(*t->view, *t->app);
  }
  homeActive = true;
  theme::setVYRHomeTheme(theme::Current());
  w->invalidate();
}

deskWindow::focusResult deskWindow::focusExisting(const std::string& target) {
  vyrTarget t = splitVYRTarget(target);
  std::string key = t.host.empty() ? std::string() : liveKeyForTarget(t.host, t.port);
  if (key.empty()) return {};
  for (std::size_t i = 0; i < tabs.size(); ++i) {
    if (tabs[i]->app->liveKeyOf() == key) {
      setActive(static_cast<int>(i));
      w->invalidate();
      return {true, false};
    }
  }
  return {false, targetIsLive(key)};
}

void deskWindow::openSession(const std::string& target, const std::string& key) {
  if (!viewerEnabled) return;
  focusResult r = focusExisting(target);
  if (r.focused) return;
  if (r.liveElsewhere) {
    if (home) home->connectErr = kOpenElsewhere;
    return;
  }
  vyrTarget t = splitVYRTarget(target);
  tabPtr nt = newTab(t.host, static_cast<int>(t.port), control);
  bindVYRTab(*nt);
  setTheme(*nt->view, theme::Current());
  std::string host;
  {
    std::lock_guard lk(nt->app->mu);
    host = nt->app->host;
  }
  tabs.push_back(nt);
  setActive(static_cast<int>(tabs.size()) - 1);
  // The key is stored before the dial starts; both write or wait, so both
  // run off the window's task.
  nt->app->background([host, key](App& a) {
    a.rememberConnectKey(host, key);
    a.connect();
  });
}

void deskWindow::bindVYRTab(tab& t) {
  auto inv = redraw;
  t.app->setInvalidate([inv] { inv->invalidate(); });
  ui& v = *t.view;
  if (!home) {
    v.vyrCloseSession = nullptr;
    v.vyrFocusExisting = nullptr;
    return;
  }
  // The callbacks live in the tab's own view, so they never outlive the
  // tab; the window is alive whenever its loop draws the view that calls
  // them, and a detach clears them.
  deskWindow* win = this;
  v.vyrCloseSession = [win, &t] {
    for (auto& p : win->tabs)
      if (p.get() == &t) win->closeTabReq = p;
    win->w->invalidate();
  };
  v.vyrFocusExisting = [win, &t](const std::string& host, int port) -> bool {
    std::string key = host.empty() ? std::string() : liveKeyForTarget(host, port);
    if (key.empty()) return false;
    if (t.app->liveKeyOf() == key) return false;
    for (auto& p : win->tabs) {
      if (p.get() == &t) continue;
      if (p->app->liveKeyOf() == key) {
        win->focusReqTab = p;
        win->w->invalidate();
        return true;
      }
    }
    if (targetIsLive(key)) {
      t.app->setState(stError, kOpenElsewhere);
      return true;
    }
    return false;
  };
}

void deskWindow::closeTab(int i) {
  if (i < 0 || i >= static_cast<int>(tabs.size())) return;
  tabPtr t = tabs[static_cast<std::size_t>(i)];
  // The target can be opened again at once, before the farewell is done.
  t->app->releaseLive();
  t->app->background([](App& a) { a.disconnect(); });
  if (tabs.size() == 1) {
    if (home) {
      tabs.clear();
      active = 0;
      homeActive = true;
    } else {
      tabPtr fresh = newTab("", 0, control);
      auto inv = redraw;
      fresh->app->setInvalidate([inv] { inv->invalidate(); });
      setTheme(*fresh->view, theme::Current());
      tabs[0] = fresh;
      active = 0;
    }
    return;
  }
  tabs.erase(tabs.begin() + i);
  active = activeAfterRemoval(active, i, static_cast<int>(tabs.size()));
}

void deskWindow::applyPendingFocus() {
  tabPtr t = std::exchange(focusReqTab, {}).lock();
  if (!t) return;
  for (std::size_t i = 0; i < tabs.size(); ++i)
    if (tabs[i] == t) setActive(static_cast<int>(i));
}

void deskWindow::applyPendingSessionClose() {
  tabPtr t = std::exchange(closeTabReq, {}).lock();
  if (!t) return;
  for (std::size_t i = 0; i < tabs.size(); ++i)
    if (tabs[i] == t) {
      closeTab(static_cast<int>(i));
      return;
    }
}

void deskWindow::applyPendingDetach() {
  int i = std::exchange(detachIdx, -1);
  if (i < 0) return;
  if (i >= static_cast<int>(tabs.size()) || (tabs.size() <= 1 && !home)) return;
  tabPtr t = tabs[static_cast<std::size_t>(i)];
  const int oldActive = active;
  const bool oldHome = homeActive;
  resetScreenInput(*t->view, *t->app);
  t->view->vyrCloseSession = nullptr;
  t->view->vyrFocusExisting = nullptr;
  tabs.erase(tabs.begin() + i);
  active = activeAfterRemoval(active, i, static_cast<int>(tabs.size()));
  if (home && tabs.empty()) {
    active = 0;
    homeActive = true;
  }
  std::string title = fmt::format("{} — {}", productName(), t->title());
  auto nw = gui::Window::open(gui::WindowOptions{.title = title,
                                                 .sizeDp = gui::Size{920, 600},
                                                 .minSizeDp = gui::Size{680, 420},
                                                 .decorated = false});
  if (!nw) {
    // No new window: the tab stays here rather than vanish with its session.
    std::fprintf(stderr, "viewer: detach failed: %s\n", nw.error().message().c_str());
    dbg::Quiet("detach failed: {}", nw.error().message());
    tabs.insert(tabs.begin() + i, t);
    active = oldActive;
    homeActive = oldHome;
    bindVYRTab(*t);
    return;
  }
  auto nd = newDeskWindow(*nw, {t}, control);
  nd->detached = true;
  nd->title = title;
  startWindowLoop(nd);
}

void deskWindow::reattachAll() {
  if (!queueForPrimary(tabs)) return;
  tabs.clear();
  active = 0;
  invalidatePrimary();
  w->perform(gui::Action::Close);
}

}  // namespace viewerapp
