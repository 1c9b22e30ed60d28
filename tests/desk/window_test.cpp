// Desk windows in this process under Xvfb with openbox, with the host
// double on loopback: the primary window and its Home, sessions in tabs,
// the rule that keeps one target in one tab, detach into a window of its
// own and back, file drops, a failing layout, the bounded end of sessions
// when the last window closes, and screenshots in every appearance mode.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <tuple>

#include <signal.h>
#include <unistd.h>

#include "base/ending.hpp"
#include "base/scope.hpp"
#include "base/stdlog.hpp"
#include "desk/first_window.hpp"
#include "desk_util.hpp"
#include "desk_windows.hpp"
#include "tests/gui/x11_util.hpp"
#include "gui/platform.hpp"
#include "net/tcp.hpp"
#include "base/signal.hpp"
#include "testkit/host/host_double.hpp"
#include "testkit/hostapi/local_api.hpp"
#include "testkit/media/log_capture.hpp"
#include "testkit/host/screen_host.hpp"
#include "theme/palettes.hpp"
#include "theme/store.hpp"
#include "viewerapp/home/hoststart.hpp"
#include "viewerapp/home/localhost.hpp"
#include "viewerapp/session/prefs.hpp"
#include "viewerapp/session/registry.hpp"

using namespace viewerapp;
using namespace desktest;
using namespace std::chrono_literals;

namespace {

const bool homeReady = (tempHome(), true);

constexpr const char* kElsewhere = "That machine is already open in another VYR window.";

// The window's first session tab, opened on the host double as the Home's
// connect does, once connected: the host's session and the tab's model
// (empty ones after a failure, reported).
struct liveTab {
  testkit::HostSessionPtr hs;
  AppPtr app;
};
liveTab openLiveTab(const deskWindowPtr& P, testkit::HostDouble& host) {
  const std::string target = fmt::format("127.0.0.1:{}", host.port());
  onWin(P, [&] { P->openSession(target, ""); });
  liveTab t;
  t.hs = host.nextSession(15s);
  EXPECT_TRUE(t.hs) << "the host double saw no session";
  if (!t.hs) return {};
  t.app = onWin(P, [&] { return P->tabs.empty() ? AppPtr() : P->tabs[0]->app; });
  EXPECT_TRUE(t.app && waitFor([&] { return stateOf(t.app) == stConnected; })) << "not connected";
  return t.app && stateOf(t.app) == stConnected ? t : liveTab{};
}

}  // namespace

TEST(DeskWindows, SessionsMoveBetweenWindowsAndEndWhenTheLastOneCloses) {
  ExitRecorder exit;
  testkit::HostDouble host;
  const std::string target = fmt::format("127.0.0.1:{}", host.port());
  int rc = gui::platform::runMain([&] {
    auto quit = base::defer([] { gui::platform::quit(0); });
    Primary primary;
    deskWindowPtr P = primary.dw;
    ASSERT_TRUE(P) << "no primary window";
    EXPECT_EQ(windowCount(), 1);
    EXPECT_TRUE(onWin(P, [&] { return P->homeActive && P->tabs.empty() && P->home != nullptr; }));

    // A session from the Home's connect action.
    onWin(P, [&] { P->openSession(target, ""); });
    auto hs = host.nextSession(15s);
    ASSERT_TRUE(hs) << "the host double saw no session";
    AppPtr app1 = onWin(P, [&] { return P->tabs.empty() ? AppPtr() : P->tabs[0]->app; });
    ASSERT_TRUE(app1);
    ASSERT_TRUE(waitFor([&] { return stateOf(app1) == stConnected; })) << String(stateOf(app1));
    EXPECT_FALSE(onWin(P, [&] { return P->homeActive; }));

    // The same target again brings the tab forward instead of a second one.
    onWin(P, [&] { P->showHome(); });
    onWin(P, [&] { P->openSession(target, ""); });
    EXPECT_EQ(onWin(P, [&] { return P->tabs.size(); }), 1u);
    EXPECT_FALSE(onWin(P, [&] { return P->homeActive; }));

    // A second tab from the new-tab button.
    const auto newAt = pointOf(P, &P->newBtn);
    ASSERT_TRUE(clickTag(P, &P->newBtn));
    ASSERT_TRUE(waitFor([&] { return onWin(P, [&] { return P->tabs.size() == 2 && P->active == 1; }); }))
        << "no second tab: tabs " << onWin(P, [&] { return P->tabs.size(); }) << ", active "
        << onWin(P, [&] { return P->active; }) << ", home " << onWin(P, [&] { return P->homeActive; })
        << ", button at " << (newAt ? fmt::format("{},{}", newAt->x, newAt->y) : std::string("nowhere"))
        << ", then at "
        << [&] {
             const auto p = pointOf(P, &P->newBtn);
             return p ? fmt::format("{},{}", p->x, p->y) : std::string("nowhere");
           }()
        << "; shot " << saveShot(P, "new-tab-missed");

    // The first tab is dragged straight down off the strip: it moves into a
    // window of its own, with its session.
    const void* chip = onWin(P, [&] { return static_cast<const void*>(P->tabs[0].get()); });
    std::optional<gui::Point> c;
    ASSERT_TRUE(waitFor([&] { return (c = pointOf(P, chip)).has_value(); }));
    sh(fmt::format("xdotool mousemove {} {} sleep 0.1 mousedown 1 sleep 0.1 mousemove {} {} sleep 0.1 mousemove {} {} "
                   "sleep 0.1 mouseup 1",
                   c->x, c->y, c->x, c->y + 30, c->x, c->y + 70));
    ASSERT_TRUE(waitFor([&] { return viewerapp::testing::liveWindows().size() == 2; })) << "no detached window";
    deskWindowPtr D = viewerapp::testing::liveWindows()[1];
    ASSERT_TRUE(waitFor([&] { return D->w->framesPresented() > 0; }));
    EXPECT_TRUE(onWin(D, [&] { return D->detached && D->tabs.size() == 1 && D->tabs[0]->app == app1; }));
    EXPECT_TRUE(onWin(P, [&] { return P->tabs.size() == 1 && P->tabs[0]->app != app1; }));
    EXPECT_EQ(windowCount(), 2);
    auto pt = onWin(P, [] { return std::this_thread::get_id(); });
    auto dt = onWin(D, [] { return std::this_thread::get_id(); });
    EXPECT_NE(pt, dt);
    EXPECT_NE(dt, std::this_thread::get_id());
    EXPECT_EQ(stateOf(app1), stConnected);
    EXPECT_FALSE(hs->ended());

    // Live in the detached window: the Home refuses it, and so does the
    // connect form of a tab of the primary window.
    onWin(P, [&] { P->openSession(target, ""); });
    EXPECT_EQ(onWin(P, [&] { return P->home->connectErr; }), kElsewhere);
    EXPECT_EQ(onWin(P, [&] { return P->tabs.size(); }), 1u);
    AppPtr fresh = onWin(P, [&] { return P->tabs[0]->app; });
    bool handled = onWin(P, [&] { return P->tabs[0]->view->vyrFocusExisting("127.0.0.1", host.port()); });
    EXPECT_TRUE(handled);
    {
      std::lock_guard lk(fresh->mu);
      EXPECT_EQ(fresh->state, stError);
      EXPECT_EQ(fresh->errMsg, kElsewhere);
    }

    // "« Back to tabs": the tab returns to the primary window, still live.
    ASSERT_TRUE(clickTag(D, &D->reattachBtn));
    ASSERT_TRUE(waitFor([&] { return viewerapp::testing::liveWindows().size() == 1; })) << "the detached window stayed";
    ASSERT_TRUE(waitFor([&] {
      return onWin(P, [&] { return P->tabs.size() == 2 && P->tabs[1]->app == app1 && P->active == 1; });
    }));
    EXPECT_TRUE(waitFor([] { return windowCount() == 1; }));
    EXPECT_EQ(stateOf(app1), stConnected);
    EXPECT_FALSE(hs->ended());
    // The tab is the primary window's own again: its view can ask to close.
    EXPECT_TRUE(onWin(P, [&] { return bool(P->tabs[1]->view->vyrCloseSession); }));

    // Closing the last window ends its sessions ("bye" reaches the host)
    // and then the process, within the bounded time.
    auto closeAt = std::chrono::steady_clock::now();
    ASSERT_TRUE(clickTag(P, &P->closeWinBtn));
    ASSERT_TRUE(waitFor([&] { return exit.exited.load(); }, 10s)) << "the process was not ended";
    EXPECT_EQ(exit.code.load(), 0);
    EXPECT_LT(exit.at - closeAt, 3s);
    EXPECT_TRUE(hs->waitCtrl("bye", 5s).has_value()) << "no bye at the host";
    EXPECT_TRUE(hs->waitEnded(5s));
    EXPECT_EQ(windowCount(), 0);
    EXPECT_FALSE(targetIsLive(liveTargetKey("127.0.0.1", host.port())));
    primary.t.join();
    gui::platform::quit(0);
  });
  EXPECT_EQ(rc, 0);
}

// A signal to end says the sessions' goodbyes before the windows get to
// their close steps: a window whose thread is busy (a program given little
// CPU takes seconds to get it there) holds nobody's goodbye, and its host
// hears it while the window is still held.
TEST(DeskWindows, ASignalToEndSaysTheGoodbyesWhileAWindowIsBusy) {
  testkit::HostDouble host;
  const std::string target = fmt::format("127.0.0.1:{}", host.port());
  std::atomic<bool> exited{false};
  std::atomic<int> exitCode{-1};
  base::Signal release, holding;
  std::thread holder;
  auto cleanup = base::defer([&] {
    release.fire();
    if (holder.joinable()) holder.join();
    setExitHook([](int) {});
    base::testing::forgetEndRequest();
  });
  setExitHook([&](int code) {
    if (exited.exchange(true)) return;
    exitCode = code;
  });
  int rc = gui::platform::runMain([&] {
    auto quit = base::defer([] { gui::platform::quit(0); });
    Primary primary;
    deskWindowPtr P = primary.dw;
    ASSERT_TRUE(P);
    onWin(P, [&] { P->openSession(target, ""); });
    auto hs = host.nextSession(15s);
    ASSERT_TRUE(hs) << "the host double saw no session";
    AppPtr app = onWin(P, [&] { return P->tabs.empty() ? AppPtr() : P->tabs[0]->app; });
    ASSERT_TRUE(app);
    ASSERT_TRUE(waitFor([&] { return stateOf(app) == stConnected; })) << String(stateOf(app));
    // The window's thread is held in a step of its own.
    holder = std::thread([&] {
      onWin(P, [&] {
        holding.fire();
        release.waitFor(60s);
      });
    });
    ASSERT_TRUE(holding.waitFor(10s));
    base::endOnSignals();
    ::kill(::getpid(), SIGTERM);
    EXPECT_TRUE(hs->waitCtrl("bye", 10s).has_value()) << "no goodbye while the window was busy";
    EXPECT_FALSE(exited.load());
    release.fire();
    ASSERT_TRUE(waitFor([&] { return exited.load(); }, 20s)) << "the process was not ended";
    holder.join();
    primary.t.join();
    gui::platform::quit(0);
  });
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(exitCode.load(), 128 + SIGTERM);
}

TEST(DeskWindows, ClosingThePrimaryEndsQueuedTabsAndTheDetachedWindowGoesOnAlone) {
  ExitRecorder exit;
  testkit::HostDouble host;
  int rc = gui::platform::runMain([&] {
    auto quit = base::defer([] { gui::platform::quit(0); });
    Primary primary;
    deskWindowPtr P = primary.dw;
    ASSERT_TRUE(P);
    auto [hs, app1] = openLiveTab(P, host);
    ASSERT_TRUE(app1);
    // The detach button of the only tab moves it out and shows the Home.
    ASSERT_TRUE(clickTag(P, &P->tabs[0]->detachBtn));
    ASSERT_TRUE(waitFor([&] { return viewerapp::testing::liveWindows().size() == 2; }));
    deskWindowPtr D = viewerapp::testing::liveWindows()[1];
    EXPECT_TRUE(onWin(P, [&] { return P->tabs.empty() && P->homeActive; }));
    ASSERT_TRUE(waitFor([&] { return D->w->framesPresented() > 0; }));
    // The detached window's only tab has no detach (a window without a Home
    // keeps its last tab).
    onWin(D, [&] { D->detachIdx = 0; D->applyPendingDetach(); });
    EXPECT_EQ(onWin(D, [&] { return D->tabs.size(); }), 1u);

    // The primary window closes: the process goes on with the detached one,
    // which no longer offers "« Back to tabs".
    onWin(P, [&] { P->w->perform(gui::Action::Close); });
    primary.t.join();
    EXPECT_FALSE(primaryExists());
    EXPECT_FALSE(exit.exited.load());
    EXPECT_EQ(windowCount(), 1);
    D->w->invalidate();
    EXPECT_TRUE(waitFor([&] { return !pointOf(D, &D->reattachBtn).has_value(); }, 5s));
    EXPECT_FALSE(queueForPrimary(onWin(D, [&] { return D->tabs; })));
    EXPECT_EQ(stateOf(app1), stConnected);

    // Closing its only tab gives a fresh "New tab" tab; the window stays.
    onWin(D, [&] { D->closeTab(0); });
    EXPECT_TRUE(onWin(D, [&] { return D->tabs.size() == 1 && D->tabs[0]->app != app1; }));
    EXPECT_TRUE(hs->waitCtrl("bye", 5s).has_value());

    // Closing it ends the process.
    onWin(D, [&] { D->w->perform(gui::Action::Close); });
    ASSERT_TRUE(waitFor([&] { return exit.exited.load(); }, 10s));
    EXPECT_EQ(exit.code.load(), 0);
    gui::platform::quit(0);
  });
  EXPECT_EQ(rc, 0);
}

// A host's name reaches the window manager only as the session's header
// shows it: the title of a detached tab's window, read back from the X
// server in both its names, holds the name through the display filter (no
// direction override, line break, escape or bell of the host's), and the
// tab's chip shows the same.
TEST(DeskWindows, ADetachedWindowsTitleHoldsTheHostsNameAsTheHeaderShowsIt) {
  ExitRecorder exit;
  testkit::HostDouble host;
  int rc = gui::platform::runMain([&] {
    auto quit = base::defer([] { gui::platform::quit(0); });
    Primary primary;
    deskWindowPtr P = primary.dw;
    ASSERT_TRUE(P);
    auto [hs, app] = openLiveTab(P, host);
    ASSERT_TRUE(app);
    wire::Msg info;
    info.Kind = "hostinfo";
    info.Name = "Mallory\u202Etxt.exe\nsecond line\x1b]0;Bank\x07 \x1b[31mred";
    ASSERT_TRUE(hs->sendCtrl(info));
    ASSERT_TRUE(waitFor([&] {
      std::lock_guard lk(app->mu);
      return app->remoteName == info.Name;
    }));
    const std::string shown = "Mallorytxt.exe second line]0;Bank [31mred";
    EXPECT_EQ(onWin(P, [&] { return P->tabs[0]->title(); }), shown);
    const std::vector<unsigned long> before = guitest::xWindowsOf(long(::getpid()));
    ASSERT_TRUE(clickTag(P, &P->tabs[0]->detachBtn));
    ASSERT_TRUE(waitFor([&] { return viewerapp::testing::liveWindows().size() == 2; })) << "no detached window";
    deskWindowPtr D = viewerapp::testing::liveWindows()[1];
    ASSERT_TRUE(waitFor([&] { return D->w->framesPresented() > 0; }));
    const std::string title = "VYR Viewer \u2014 " + shown;
    std::optional<guitest::xText> net, old;
    EXPECT_TRUE(waitFor([&] {
      for (unsigned long w : guitest::xWindowsOf(long(::getpid()))) {
        if (std::find(before.begin(), before.end(), w) != before.end()) continue;
        net = guitest::xTextProperty(w, "_NET_WM_NAME");
        old = guitest::xTextProperty(w, "WM_NAME");
        return net && old;
      }
      return false;
    }, 10s)) << "the detached window has no names";
    ASSERT_TRUE(net && old);
    EXPECT_EQ(net->type, "UTF8_STRING");
    EXPECT_EQ(net->bytes, title);
    EXPECT_EQ(old->type, "UTF8_STRING");
    EXPECT_EQ(old->bytes, title);
    onWin(D, [&] { D->w->perform(gui::Action::Close); });
    ASSERT_TRUE(waitFor([&] { return viewerapp::testing::liveWindows().size() == 1; }));
  });
  EXPECT_EQ(rc, 0);
}

TEST(DeskWindows, FileDropsGoToTheShownSessionTabOnly) {
  ExitRecorder exit;
  testkit::HostDouble host;
  const std::string target = fmt::format("127.0.0.1:{}", host.port());
  int rc = gui::platform::runMain([&] {
    auto quit = base::defer([] { gui::platform::quit(0); });
    Primary primary;
    deskWindowPtr P = primary.dw;
    ASSERT_TRUE(P);
    const std::vector<std::string> files = {"/tmp/a.txt", "/tmp/b.txt"};
    // The Home is shown: ignored, nothing anywhere.
    onWin(P, [&] { P->fileDrop({files, {10, 10}}); });
    // A tab without a live session: the remote pane's note and a log line.
    onWin(P, [&] { P->addTab(); });
    AppPtr idle = onWin(P, [&] { return P->tabs[0]->app; });
    onWin(P, [&] { P->fileDrop({files, {10, 10}}); });
    {
      std::lock_guard lk(idle->mu);
      EXPECT_EQ(idle->files.remoteNote, "Files dropped, but the session is not connected — nothing was sent.");
      ASSERT_FALSE(idle->logLines.empty());
      EXPECT_NE(idle->logLines.back().find("2 file(s) dropped while disconnected — nothing sent"), std::string::npos);
    }
    // A live session whose host refuses files.
    onWin(P, [&] { P->openSession(target, ""); });
    AppPtr live = onWin(P, [&] { return P->tabs[1]->app; });
    ASSERT_TRUE(waitFor([&] { return stateOf(live) == stConnected; }));
    // The session's first remote listing clears the pane's note when it is
    // asked for; let it be answered so it cannot wipe the note of the drop.
    // (A new host's pane counts a listing before one is asked for, so the
    // count alone does not say the request went out.)
    ASSERT_TRUE(waitFor([&] {
      std::lock_guard lk(live->mu);
      const auto& f = live->files;
      return !f.remotePending && (!f.remotePath.empty() || !f.remoteErr.empty());
    }));
    onWin(P, [&] {
      P->tabs[1]->view->hostNoFiles = true;
      P->fileDrop({files, {10, 10}});
    });
    {
      std::lock_guard lk(live->mu);
      EXPECT_EQ(live->files.remoteNote, "This session may not send files — the drop was not sent.");
      EXPECT_NE(live->logLines.back().find("2 file(s) dropped, but this session may not send files"),
                std::string::npos);
    }
    // Otherwise the view gets it; a second drop before its frame replaces it.
    bool replaced = onWin(P, [&] {
      auto& v = *P->tabs[1]->view;
      v.hostNoFiles = false;
      P->fileDrop({{"/tmp/first"}, {1, 1}});
      P->fileDrop({files, {20, 30}});
      return v.pendingDrop && v.pendingDrop->paths == files && v.pendingDrop->pos == gui::PointF{20, 30};
    });
    EXPECT_TRUE(replaced);
    // The view routes it at the end of its next frame.
    EXPECT_TRUE(waitFor([&] { return onWin(P, [&] { return !P->tabs[1]->view->pendingDrop.has_value(); }); }));
    onWin(P, [&] { P->w->perform(gui::Action::Close); });
    ASSERT_TRUE(waitFor([&] { return exit.exited.load(); }, 10s));
    gui::platform::quit(0);
  });
  EXPECT_EQ(rc, 0);
}

// The Home's quick connect checks a typed target before a tab opens for
// it: nothing answering at an address is said under the form and opens no
// tab; a reachable address opens its session.
TEST(DeskWindows, TheHomeChecksATargetBeforeItsTabOpens) {
  ExitRecorder exit;
  testkit::HostDouble host;
  int closed = 0;
  {
    auto l = net::listenTcp(net::Addr(net::IP::loopbackV4(), 0));
    ASSERT_TRUE(l);
    closed = (*l)->addr().port;
    (void)(*l)->close();
  }
  int rc = gui::platform::runMain([&] {
    auto quit = base::defer([] { gui::platform::quit(0); });
    Primary primary;
    deskWindowPtr P = primary.dw;
    ASSERT_TRUE(P);
    // Press and release in frames of their own, as a mouse does.
    auto press = [&] {
      std::optional<gui::Point> at;
      ASSERT_TRUE(waitFor([&] { return (at = pointOf(P, &P->home->connectBtn)).has_value(); }));
      sh(fmt::format("xdotool mousemove {} {} sleep 0.1 mousedown 1 sleep 0.15 mouseup 1", at->x, at->y));
    };
    const std::string nowhere = fmt::format("127.0.0.1:{}", closed);
    onWin(P, [&] { P->home->targetEd.setText(nowhere); });
    press();
    // The check's answer is the model's, shown under the form.
    auto dialErr = [&] { return P->home->state->frame().dialErr; };
    ASSERT_TRUE(waitFor([&] { return !dialErr().empty(); }, 20s));
    EXPECT_EQ(dialErr(),
              "Nothing answered at " + nowhere + " — check the address, and that VYR is running and sharing on that "
              "machine.");
    EXPECT_TRUE(onWin(P, [&] { return P->tabs.empty() && P->homeActive; }));
    // The line under the form shows it in the palette's danger colour.
    const gui::Color danger = theme::viewerPalette().danger;
    auto dangerPixels = [&] {
      auto f = xFrame(P);
      auto px = f ? grabScreen(*f) : nullptr;
      int n = 0;
      for (int y = 0; px && y < px->height(); ++y)
        for (int x = 0; x < px->width(); ++x) {
          const uint32_t v = px->row(y)[x];
          if (std::abs(int((v >> 16) & 0xff) - danger.r) + std::abs(int((v >> 8) & 0xff) - danger.g) +
                  std::abs(int(v & 0xff) - danger.b) <=
              30)
            ++n;
        }
      return n;
    };
    EXPECT_TRUE(waitFor([&] { return dangerPixels() >= 50; })) << dangerPixels();
    EXPECT_FALSE(saveShot(P, "home-target-check").empty());

    onWin(P, [&] { P->home->targetEd.setText(fmt::format(" 127.0.0.1:{} ", host.port())); });
    press();
    ASSERT_TRUE(waitFor([&] { return onWin(P, [&] { return P->tabs.size() == 1 && !P->homeActive; }); }, 20s));
    AppPtr a = onWin(P, [&] { return P->tabs[0]->app; });
    EXPECT_TRUE(waitFor([&] { return stateOf(a) == stConnected; }, 20s));
    EXPECT_EQ(onWin(P, [&] { return P->home->connectErr; }), "");
    onWin(P, [&] { P->w->perform(gui::Action::Close); });
    ASSERT_TRUE(waitFor([&] { return exit.exited.load(); }, 10s));
    gui::platform::quit(0);
  });
  EXPECT_EQ(rc, 0);
}

// The primary window's title is in the language chosen, also when the
// choice changes while it is open: the window manager reads it back so.
TEST(DeskWindows, ThePrimaryWindowsTitleFollowsTheLanguage) {
  ExitRecorder exit;
  int rc = gui::platform::runMain([&] {
    auto quit = base::defer([] { gui::platform::quit(0); });
    auto english = base::defer([] { viewerapp::useLang("en"); });
    Primary primary;
    deskWindowPtr P = primary.dw;
    ASSERT_TRUE(P) << "no primary window";
    struct Case {
      const char* lang;
      std::string title;
    } const cases[] = {{"en", "VYR Viewer \u2014 connect to a computer"},
                       {"mk", "VYR Viewer \u2014 поврзете се со компјутер"},
                       {"es", "VYR Viewer \u2014 conectar con un equipo"},
                       {"en", "VYR Viewer \u2014 connect to a computer"}};
    for (const auto& c : cases) {
      SCOPED_TRACE(c.lang);
      viewerapp::useLang(c.lang);
      std::vector<unsigned long> ours;
      std::optional<guitest::xText> name;
      EXPECT_TRUE(waitFor([&] {
        ours = guitest::xWindowsOf(long(::getpid()));
        if (ours.size() != 1) return false;
        name = guitest::xTextProperty(ours.front(), "_NET_WM_NAME");
        return name && name->type == "UTF8_STRING" && name->bytes == c.title;
      }, 10s)) << ours.size() << " windows; _NET_WM_NAME " << (name ? name->type + " \"" + name->bytes + "\"" : "none");
    }
  });
  EXPECT_EQ(rc, 0);
}

TEST(DeskWindows, AFailingLayoutShowsTheBackgroundAndTheLoopGoesOn) {
  ExitRecorder exit;
  std::mutex logMu;
  std::vector<std::string> log;
  base::setStdlogOutput([&](std::string_view line) {
    std::lock_guard lk(logMu);
    log.emplace_back(line);
  });
  auto logged = [&](std::string_view what) {
    std::lock_guard lk(logMu);
    for (auto& l : log)
      if (l.find(what) != std::string::npos) return true;
    return false;
  };
  int rc = gui::platform::runMain([&] {
    auto quit = base::defer([] { gui::platform::quit(0); });
    Primary primary;
    deskWindowPtr P = primary.dw;
    ASSERT_TRUE(P);
    // A point inside the strip, away from its chips and controls.
    auto frame = xFrame(P);
    ASSERT_TRUE(frame);
    gui::Point stripPoint{frame->min.x + frame->width() / 2, frame->min.y + 4};
    const uint32_t surface = rgbOf(theme::homePaletteFor(theme::Resolve(theme::Current())).homeSurface);
    const uint32_t bg = rgbOf(theme::viewerPaletteOf(theme::surfaceTable(theme::Current())).bg);
    ASSERT_NE(surface, bg);
    ASSERT_TRUE(waitFor([&] { return pixelAt(stripPoint) == surface; })) << std::hex << pixelAt(stripPoint);

    onWin(P, [&] { P->beforeLayout = [](gui::Context&) { throw std::runtime_error("layout fault"); }; });
    P->w->invalidate();
    ASSERT_TRUE(waitFor([&] { return logged("viewer: recovered from a render panic"); }));
    EXPECT_TRUE(waitFor([&] { return pixelAt(stripPoint) == bg; })) << std::hex << pixelAt(stripPoint);
    // Redrawing, paced by the display: not stopped, not spinning.
    uint64_t before = P->w->framesPresented();
    auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(1s);
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    uint64_t frames = P->w->framesPresented() - before;
    EXPECT_GE(frames, 5u);
    EXPECT_LE(double(frames), gui::platform::displayRate() * secs * 1.2 + 5);
    // The tab bar and the rest of the loop still work; the fault gone, the
    // window draws again.
    onWin(P, [&] { P->beforeLayout = nullptr; });
    EXPECT_TRUE(waitFor([&] { return pixelAt(stripPoint) == surface; }));
    onWin(P, [&] { P->w->perform(gui::Action::Close); });
    ASSERT_TRUE(waitFor([&] { return exit.exited.load(); }, 10s));
    gui::platform::quit(0);
  });
  base::setStdlogOutput(nullptr);
  EXPECT_EQ(rc, 0);
}

namespace {

// The host's picture: a blue left half and an orange right half.
openh264::RGBAImage twoHalves() {
  openh264::RGBAImage img;
  (void)img.resize(640, 400);
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) {
      std::uint8_t* p = img.row(y) + x * 4;
      const bool left = x < img.width / 2;
      p[0] = left ? 30 : 240;
      p[1] = left ? 90 : 140;
      p[2] = left ? 200 : 20;
      p[3] = 255;
    }
  return img;
}

bool near(uint32_t rgb, int r, int g, int b) {
  return std::abs(int((rgb >> 16) & 255) - r) < 24 && std::abs(int((rgb >> 8) & 255) - g) < 24 &&
         std::abs(int(rgb & 255) - b) < 24;
}

// The window shows the host's picture: along a row well below the strip
// and the session's header, its blue half and then its orange half (the
// picture stands in the page's stage, which the menu column may narrow).
bool showsPicture(const deskWindowPtr& dw) {
  auto f = xFrame(dw);
  if (!f) return false;
  const int y = f->min.y + f->height() * 3 / 5;
  auto px = grabScreen(gui::Rect::xywh(f->min.x, y, f->width(), 1));
  if (!px) return false;
  int blueAt = -1, orangeAt = -1;
  for (int x = 0; x < px->width(); ++x) {
    const uint32_t rgb = px->row(0)[x] & 0xffffff;
    if (blueAt < 0 && near(rgb, 30, 90, 200)) blueAt = x;
    if (near(rgb, 240, 140, 20)) orangeAt = x;
  }
  return blueAt >= 0 && orangeAt > blueAt + 20;
}

}  // namespace

// The screenshots for a person to look at (saved in the build folder under
// "desk-shots"): the primary window with two tabs, one of them showing the
// host's picture, the window menu open, and a detached window, in every
// appearance mode.
TEST(DeskWindows, ScreenshotsInEveryAppearanceMode) {
  ExitRecorder exit;
  testkit::HostDouble host;
  const std::string target = fmt::format("127.0.0.1:{}", host.port());
  int rc = gui::platform::runMain([&] {
    auto quit = base::defer([] { gui::platform::quit(0); });
    Primary primary;
    deskWindowPtr P = primary.dw;
    ASSERT_TRUE(P);
    onWin(P, [&] { P->w->option(gui::WindowOptions{.mode = gui::WindowMode::Windowed}); });
    onWin(P, [&] { P->openSession(target, ""); });
    AppPtr app1 = onWin(P, [&] { return P->tabs[0]->app; });
    ASSERT_TRUE(waitFor([&] { return stateOf(app1) == stConnected; }));
    testkit::HostSessionPtr hs = host.nextSession(std::chrono::seconds(5));
    ASSERT_TRUE(hs);
    testkit::ScreenSender tx(hs);
    onWin(P, [&] { P->addTab(); });
    onWin(P, [&] { P->openSession(target, ""); });  // brings the live tab forward
    ASSERT_TRUE(waitFor([&] { return !onWin(P, [&] { return P->maximized; }); }, 3s));
    // The picture is sent until the window shows it (the encoder may need a
    // second unit to settle on a still picture).
    const openh264::RGBAImage pic = twoHalves();
    EXPECT_TRUE(waitFor([&] {
      (void)tx.sendPicture(pic);
      return waitFor([&] { return showsPicture(P); }, 1s);
    }));
    struct M {
      theme::Mode m;
      const char* name;
    };
    for (M m : {M{theme::Nightshine, "nightshine"}, M{theme::Sunshine, "sunshine"}, M{theme::Sunrise, "sunrise"},
                M{theme::FollowSystem, "system"}}) {
      theme::Set(m.m);
      ASSERT_TRUE(settled(P));
      EXPECT_FALSE(saveShot(P, fmt::format("primary-two-tabs-{}", m.name)).empty());
      // The window menu, opened by a right click on the strip background.
      auto f = xFrame(P);
      ASSERT_TRUE(f);
      xclick({f->max.x - 260, f->min.y + 8}, 3);
      ASSERT_TRUE(waitFor([&] { return onWin(P, [&] { return P->winMenuOpen; }); }, 5s));
      ASSERT_TRUE(settled(P));
      EXPECT_FALSE(saveShot(P, fmt::format("primary-window-menu-{}", m.name)).empty());
      xclick({f->max.x - 300, f->min.y + 8}, 1);
      ASSERT_TRUE(waitFor([&] { return !onWin(P, [&] { return P->winMenuOpen; }); }, 5s));
    }
    // A detached window with the live session and its picture.
    onWin(P, [&] { P->detachIdx = P->active; });
    P->w->invalidate();
    ASSERT_TRUE(waitFor([&] { return viewerapp::testing::liveWindows().size() == 2; }));
    deskWindowPtr D = viewerapp::testing::liveWindows()[1];
    ASSERT_TRUE(waitFor([&] { return D->w->framesPresented() > 0; }));
    EXPECT_TRUE(waitFor([&] { return showsPicture(D); }));
    // Side by side, so that each shot shows one window whole.
    P->w->moveOuter(gui::Rect::xywh(0, 0, 1040, 680));
    D->w->moveOuter(gui::Rect::xywh(1000, 470, 920, 600));
    EXPECT_TRUE(waitFor([&] {
      auto p = xFrame(P), d = xFrame(D);
      return p && d && p->min.x == 0 && d->min.x == 1000 && d->min.y == 470;
    }));
    for (M m : {M{theme::Nightshine, "nightshine"}, M{theme::Sunshine, "sunshine"}, M{theme::Sunrise, "sunrise"},
                M{theme::FollowSystem, "system"}}) {
      theme::Set(m.m);
      ASSERT_TRUE(settled(D));
      ASSERT_TRUE(settled(P));
      EXPECT_FALSE(saveShot(D, fmt::format("detached-{}", m.name)).empty());
      EXPECT_FALSE(saveShot(P, fmt::format("primary-after-detach-{}", m.name)).empty());
    }
    theme::Set(theme::Nightshine);
    onWin(D, [&] { D->w->perform(gui::Action::Close); });
    onWin(P, [&] { P->w->perform(gui::Action::Close); });
    ASSERT_TRUE(waitFor([&] { return exit.exited.load(); }, 10s));
    gui::platform::quit(0);
  });
  EXPECT_EQ(rc, 0);
}
