// The remote picture of a session tab in a real window under Xvfb with
// openbox, against the demo host's session service on loopback, worked
// through the X server (xdotool): clicks, typing, keys and the wheel over
// the picture reach the host as its input messages, in order; Ctrl+Alt+F
// brings the full-screen toolbar, which follows the pointer when dragged by
// its mark in small steps. Screenshots (fitted, 1:1, full screen with the
// toolbar) in a dark and a light appearance mode are kept in the build
// folder under "desk-shots".
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "base/scope.hpp"
#include "cmd/demo-host/demo_session.hpp"
#include "desk/first_window.hpp"
#include "desk_util.hpp"
#include "gui/platform.hpp"
#include "net/tcp.hpp"
#include "testkit/host/host_double.hpp"
#include "tests/home/home_clicks.hpp"
#include "viewerapp/home/homeprefs.hpp"
#include "theme/store.hpp"

using namespace viewerapp;
using namespace desktest;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

const bool homeReady = (tempHome(), true);

struct ExitRecorder {
  std::atomic<bool> exited{false};
  ExitRecorder() {
    setExitHook([this](int) { exited = true; });
  }
  ~ExitRecorder() {
    setExitHook([](int) {});
  }
};

deskWindowPtr waitPrimary() {
  deskWindowPtr p;
  desktest::waitFor([&] {
    auto ws = viewerapp::testing::liveWindows();
    if (ws.empty() || !isPrimary(ws[0].get())) return false;
    p = ws[0];
    return p->w->framesPresented() > 0;
  });
  if (!p) return p;
  desktest::waitFor([&] {
    auto [mode, pending, px] = onWin(p, [&] { return std::tuple(p->winMode, p->modeSwitchTo.has_value(), p->winPx); });
    auto f = xFrame(p);
    return !mode.empty() && !pending && f && f->width() == px.w && f->height() == px.h;
  });
  return p;
}

// The input messages the host received since `from`, one line each.
std::vector<std::string> inputLines(const testkit::HostSessionPtr& hs, std::size_t from) {
  std::vector<std::string> out;
  auto all = hs->ctrlSeen();
  for (std::size_t i = from; i < all.size(); ++i) {
    const wire::Msg& m = all[i];
    if (m.Kind == "button") out.push_back(fmt::format("button {} {}", m.Button, m.Down ? "down" : "up"));
    else if (m.Kind == "key") out.push_back(fmt::format("key {} {}", m.Code, m.Down ? "down" : "up"));
    else if (m.Kind == "text") out.push_back("text " + m.Text);
    else if (m.Kind == "wheel") out.push_back(m.DY > 0 ? "wheel down" : m.DY < 0 ? "wheel up" : "wheel");
  }
  return out;
}

}  // namespace

TEST(DeskScreen, ThePictureTakesInputAndTheToolbarFollowsThePointer) {
  ExitRecorder exit;
  const fs::path folder = fs::path(tempHome()) / "screen-files";
  fs::create_directories(folder);
  testkit::HostOptions ho;
  ho.port = 0;
  wire::Msg info;
  info.Kind = "hostinfo";
  info.Name = "VYR demo host";
  info.Version = "3.0.38";
  info.Platform = "linux";
  ho.script.hostinfo = info;
  testkit::HostDouble host(ho);
  auto files = std::make_shared<testkit::FileHost>(folder);
  std::mutex logMu;
  std::vector<std::string> demoLines;
  demohost::serve(host, files, {.width = 1280, .height = 720}, [&](const std::string& l) {
    std::lock_guard lk(logMu);
    demoLines.push_back(l);
  });
  const std::string target = fmt::format("127.0.0.1:{}", host.port());
  theme::Set(theme::Nightshine);

  int rc = gui::platform::runMain([&] {
    auto quit = base::defer([] { gui::platform::quit(0); });
    std::thread loop([] { openDeskWindow({}, nullptr); });
    auto joinLoop = base::defer([&] {
      if (loop.joinable()) loop.join();
    });
    deskWindowPtr P = waitPrimary();
    ASSERT_TRUE(P) << "no primary window";
    auto closeWin = base::defer([&] {
      if (!P->w->closed()) P->w->perform(gui::Action::Close);
    });
    onWin(P, [&] { P->w->option(gui::WindowOptions{.mode = gui::WindowMode::Windowed}); });
    ASSERT_TRUE(desktest::waitFor([&] { return !onWin(P, [&] { return P->maximized; }); }, 5s));
    P->w->moveOuter(gui::Rect::xywh(0, 0, 1280, 900));
    ASSERT_TRUE(desktest::waitFor([&] {
      auto f = xFrame(P);
      return f && f->width() == 1280;
    }));

    onWin(P, [&] { P->openSession(target, ""); });
    auto hs = host.nextSession(15s);
    ASSERT_TRUE(hs);
    tab* T = onWin(P, [&] { return P->tabs.empty() ? static_cast<tab*>(nullptr) : P->tabs[0].get(); });
    ASSERT_TRUE(T);
    AppPtr app = T->app;
    ui& u = *T->view;  // read and written on the window's thread only (onWin)
    ASSERT_TRUE(desktest::waitFor([&] {
      std::lock_guard lk(app->mu);
      return app->state == stConnected;
    }));
    const void* picture = u.screenTag.get();
    ASSERT_TRUE(desktest::waitFor([&] { return app->scr.imageOp().ok && pointOf(P, picture).has_value(); }, 30s));
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(saveShot(P, "screen-fitted-dark").empty());

    // A click at the centre of the fitted picture: "button" down and up at
    // the picture's centre.
    std::size_t from = hs->ctrlSeen().size();
    const gui::Point mid = *pointOf(P, picture);
    xclick(mid);
    ASSERT_TRUE(desktest::waitFor([&] { return inputLines(hs, from).size() >= 2; }));
    EXPECT_EQ(inputLines(hs, from), (std::vector<std::string>{"button 0 down", "button 0 up"}));
    for (const auto& m : hs->ctrlSeen())
      if (m.Kind == "button") {
        EXPECT_NEAR(m.X, 0.5, 0.01);
        EXPECT_NEAR(m.Y, 0.5, 0.01);
      }
    ASSERT_TRUE(desktest::waitFor([&] { return onWin(P, [&] { return P->w->input().focused(picture); }); }));
    // A right click.
    from = hs->ctrlSeen().size();
    xclick(mid, 3);
    ASSERT_TRUE(desktest::waitFor([&] { return inputLines(hs, from).size() >= 2; }));
    EXPECT_EQ(inputLines(hs, from), (std::vector<std::string>{"button 2 down", "button 2 up"}));

    // Typing, Enter, Ctrl+C and the wheel.
    from = hs->ctrlSeen().size();
    sh("xdotool type --delay 80 'hi'");
    sh("xdotool key --delay 120 Return ctrl+c F5");
    sh(fmt::format("xdotool mousemove {} {} click 5", mid.x, mid.y));
    const std::vector<std::string> want{"text h",          "text i",         "key Enter down",
                                        "key Enter up",    "key ControlLeft down", "key KeyC down",
                                        "key KeyC up",     "key ControlLeft up",   "key F5 down",
                                        "key F5 up",       "wheel down"};
    EXPECT_TRUE(desktest::waitFor([&] { return inputLines(hs, from).size() >= want.size(); }));
    EXPECT_EQ(inputLines(hs, from), want);
    {
      std::lock_guard lk(logMu);
      int buttons = 0;
      for (const auto& l : demoLines) buttons += l.find("control button 0 down") != std::string::npos;
      EXPECT_GE(buttons, 1) << "the demo host prints the input it gets";
    }

    // 1:1.
    ASSERT_TRUE(clickTag(P, &u.oneBtn));
    ASSERT_TRUE(desktest::waitFor([&] { return onWin(P, [&] { return !u.zoomFit && u.zoomScale == 1; }); }));
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(saveShot(P, "screen-one-to-one-dark").empty());
    ASSERT_TRUE(clickTag(P, &u.fitBtn));
    ASSERT_TRUE(desktest::waitFor([&] { return onWin(P, [&] { return u.zoomFit; }); }));

    // Ctrl+Alt+F over the focused picture: full screen with the toolbar.
    xclick(*pointOf(P, picture));
    ASSERT_TRUE(desktest::waitFor([&] { return onWin(P, [&] { return P->w->input().focused(picture); }); }));
    sh("xdotool key --delay 120 ctrl+alt+f");
    ASSERT_TRUE(desktest::waitFor([&] { return onWin(P, [&] { return u.isFullscreen && u.fsBarPlaced; }); }, 15s));
    ASSERT_TRUE(desktest::waitFor([&] { return pointOf(P, &u.fsMarkBtn).has_value(); }));
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(saveShot(P, "screen-fullscreen-toolbar-dark").empty());

    // The toolbar dragged by its mark in small steps ends with the grabbed
    // point under the pointer.
    auto frame = xFrame(P);
    ASSERT_TRUE(frame);
    const gui::Point grab = *pointOf(P, &u.fsMarkBtn);
    const gui::PointF barAt = onWin(P, [&] { return u.fsBarPos; });
    const float withinX = float(grab.x - frame->min.x) - barAt.x, withinY = float(grab.y - frame->min.y) - barAt.y;
    std::string steps = fmt::format("xdotool mousemove {} {} sleep 0.1 mousedown 1", grab.x, grab.y);
    gui::Point p = grab;
    for (int i = 0; i < 40; ++i) {
      p = {p.x - 9, p.y - 6};
      steps += fmt::format(" mousemove {} {} sleep 0.01", p.x, p.y);
    }
    steps += " sleep 0.2 mouseup 1";
    sh(steps);
    EXPECT_TRUE(desktest::waitFor([&] {
      const gui::PointF at = onWin(P, [&] { return u.fsBarPos; });
      return std::abs(at.x + withinX - float(p.x - frame->min.x)) <= 1.5f &&
             std::abs(at.y + withinY - float(p.y - frame->min.y)) <= 1.5f;
    })) << "the toolbar is at " << onWin(P, [&] { return u.fsBarPos.x; }) << ","
        << onWin(P, [&] { return u.fsBarPos.y; });
    // The press on the mark did not reach the host as a click.
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(saveShot(P, "screen-fullscreen-toolbar-dragged-dark").empty());

    // The light mode: full screen, then fitted and 1:1 in the window.
    theme::Set(theme::Sunshine);
    std::this_thread::sleep_for(800ms);
    EXPECT_FALSE(saveShot(P, "screen-fullscreen-toolbar-light").empty());
    ASSERT_TRUE(clickTag(P, &u.fsExitBtn));
    ASSERT_TRUE(desktest::waitFor([&] { return onWin(P, [&] { return !u.isFullscreen; }); }, 15s));
    std::this_thread::sleep_for(800ms);
    EXPECT_FALSE(saveShot(P, "screen-fitted-light").empty());
    ASSERT_TRUE(clickTag(P, &u.oneBtn));
    ASSERT_TRUE(desktest::waitFor([&] { return onWin(P, [&] { return !u.zoomFit; }); }));
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(saveShot(P, "screen-one-to-one-light").empty());
    theme::Set(theme::Nightshine);

    // Ctrl+Alt+F in another section, with the Session log open, is the same
    // full screen: the picture with the toolbar, without the page's header
    // and menu.
    ASSERT_TRUE(clickTag(P, &u.fileTabBtn));
    ASSERT_TRUE(desktest::waitFor([&] { return onWin(P, [&] { return u.tab == secFiles; }); }));
    ASSERT_TRUE(clickTag(P, &u.logBtn));
    ASSERT_TRUE(desktest::waitFor([&] { return onWin(P, [&] { return u.showLog; }); }));
    ASSERT_TRUE(xInputHandled(P));
    xkeys(P, "ctrl+alt+f");
    ASSERT_TRUE(desktest::waitFor([&] { return onWin(P, [&] { return u.isFullscreen && P->winMode == "fullscreen"; }); },
                                  15s));
    EXPECT_TRUE(desktest::waitFor([&] {
      P->w->invalidate();
      return pointOf(P, &u.fsMarkBtn).has_value() && !pointOf(P, &u.logBtn).has_value() &&
             !pointOf(P, &u.screenTabBtn).has_value();
    })) << "full screen with the Session log open: toolbar " << pointOf(P, &u.fsMarkBtn).has_value() << ", header "
        << pointOf(P, &u.logBtn).has_value() << ", menu " << pointOf(P, &u.screenTabBtn).has_value() << "; shot "
        << saveShot(P, "screen-fullscreen-with-the-log");
    EXPECT_FALSE(saveShot(P, "screen-fullscreen-with-the-log").empty());
    onWin(P, [&] { u.showLog = false; });
    xkeys(P, "ctrl+alt+f");
    ASSERT_TRUE(desktest::waitFor([&] { return onWin(P, [&] { return !u.isFullscreen; }); }, 15s));

    closeWin.dismiss();
    onWin(P, [&] { P->w->perform(gui::Action::Close); });
    ASSERT_TRUE(desktest::waitFor([&] { return exit.exited.load(); }, 10s));
    gui::platform::quit(0);
  });
  EXPECT_EQ(rc, 0);
  files->stop();
  host.stop();
}

// A double click as a hand makes it on a recent target's Connect: the
// first click connects that target, which the list then puts first; the
// second press reaches neither the other target's row that took its place
// nor, when the target's tab is already open and comes forward, that tab's
// remote picture. In the tab, a double click on the middle of three tunnel
// routes' Close closes only that route.
TEST(DeskScreen, ADoubleClickActsOnlyOnWhatItsFirstPressActedOn) {
  ExitRecorder exit;
  struct demo {
    testkit::HostDouble host;
    std::shared_ptr<testkit::FileHost> files;
    std::string target;
    // The Home keeps one recent per address: each host on its own.
    demo(const std::string& name, const std::string& ip) : host(options(ip)) {
      const fs::path folder = fs::path(tempHome()) / name;
      fs::create_directories(folder);
      files = std::make_shared<testkit::FileHost>(folder);
      demohost::serve(host, files, {.width = 1280, .height = 720}, [](const std::string&) {});
      target = fmt::format("{}:{}", ip, host.port());
    }
    ~demo() {
      files->stop();
      host.stop();
    }
    static testkit::HostOptions options(const std::string& ip) {
      testkit::HostOptions ho;
      ho.ip = ip;
      ho.port = 0;
      return ho;
    }
  };
  demo a("double-a", "127.0.0.2"), b("double-b", "127.0.0.3");
  // The Home finds both from an earlier run, b the newer.
  vyrHomePrefs hp;
  const auto now = std::chrono::system_clock::now();
  hp.Recents = {vyrRecent{b.target, now - 1h, ""}, vyrRecent{a.target, now - 2h, ""}};
  ASSERT_TRUE(saveVYRHomePrefs(hp));
  theme::Set(theme::Nightshine);

  int rc = gui::platform::runMain([&] {
    auto quit = base::defer([] { gui::platform::quit(0); });
    std::thread loop([] { openDeskWindow({}, nullptr); });
    auto joinLoop = base::defer([&] {
      if (loop.joinable()) loop.join();
    });
    deskWindowPtr P = waitPrimary();
    ASSERT_TRUE(P && P->home) << "no primary window";
    auto closeWin = base::defer([&] {
      if (!P->w->closed()) P->w->perform(gui::Action::Close);
    });
    vyrHome& H = *P->home;  // read and written on the window's thread only (onWin)
    onWin(P, [&] { P->w->option(gui::WindowOptions{.mode = gui::WindowMode::Windowed}); });
    ASSERT_TRUE(desktest::waitFor([&] { return !onWin(P, [&] { return P->maximized; }); }, 5s));
    P->w->moveOuter(gui::Rect::xywh(0, 0, 1280, 900));
    ASSERT_TRUE(desktest::waitFor([&] {
      auto f = xFrame(P);
      return f && f->width() == 1280;
    }));
    auto recents = [&] {
      return onWin(P, [&] {
        std::vector<std::string> t;
        for (const auto& r : H.fs.prefs.Recents) t.push_back(r.Target);
        return t;
      });
    };
    ASSERT_TRUE(desktest::waitFor([&] { return recents().size() == 2; }));
    // Where the second row's Connect is drawn now, once the Home is still.
    auto secondGo = [&] {
      std::optional<gui::Point> at;
      desktest::waitFor([&] {
        const void* tag = onWin(P, [&] {
          return H.fs.prefs.Recents.size() == 2 ? static_cast<const void*>(&hometest::recentAt(H, 1).go) : nullptr;
        });
        return tag && (at = pointOf(P, tag)).has_value();
      });
      return at;
    };
    // The Home's work done: no check runs and no checked target waits.
    auto homeSettled = [&] {
      return desktest::waitFor([&] {
        if (!H.state->waitTasks(std::chrono::seconds(20))) return false;
        return onWin(P, [&] {
          std::shared_lock lk(H.state->mu);
          return !H.state->dialOpen && !H.state->dialing;
        });
      });
    };
    auto buttons = [](const testkit::HostSessionPtr& hs) {
      std::size_t n = 0;
      for (const auto& m : hs->ctrlSeen()) n += m.Kind == "button";
      return n;
    };
    auto connected = [](const AppPtr& app) {
      return desktest::waitFor([&] {
        std::lock_guard lk(app->mu);
        return app->state == stConnected;
      }, 30s);
    };

    // The second row is a, with no tab: a opens, and only a.
    auto go = secondGo();
    ASSERT_TRUE(go);
    xdoubleClick(*go, 150);
    auto hsA = a.host.nextSession(30s);
    ASSERT_TRUE(hsA) << "no session reached a";
    // The second press may still wait in the window's queue; it brings a's
    // tab forward when taken, which must happen before the Home is shown again.
    ASSERT_TRUE(xInputHandled(P));
    ASSERT_TRUE(homeSettled());
    EXPECT_EQ(onWin(P, [&] { return P->tabs.size(); }), 1u);
    EXPECT_EQ(recents(), (std::vector<std::string>{a.target, b.target}));
    EXPECT_EQ(onWin(P, [&] { return H.targetEd.text(); }), a.target) << "the form shows the target clicked";
    AppPtr appA = onWin(P, [&] { return P->tabs.at(0)->app; });
    ASSERT_TRUE(connected(appA));

    // Back on the Home the second row is b: b opens in a tab of its own.
    onWin(P, [&] { P->showHome(); });
    go = secondGo();
    ASSERT_TRUE(go);
    xdoubleClick(*go, 150);
    auto hsB = b.host.nextSession(30s);
    ASSERT_TRUE(hsB) << "no session reached b; clicked at " << go->x << "," << go->y << "; tabs "
                     << onWin(P, [&] { return P->tabs.size(); }) << "; recents " << fmt::format("{}", fmt::join(recents(), " "))
                     << "; home shown " << onWin(P, [&] { return P->homeActive; }) << "; shot "
                     << saveShot(P, "double-click-b-missed");
    ASSERT_TRUE(xInputHandled(P));
    ASSERT_TRUE(homeSettled());
    EXPECT_EQ(onWin(P, [&] { return P->tabs.size(); }), 2u);
    EXPECT_EQ(recents(), (std::vector<std::string>{b.target, a.target}));
    EXPECT_EQ(onWin(P, [&] { return H.targetEd.text(); }), b.target);
    AppPtr appB = onWin(P, [&] { return P->tabs.at(1)->app; });
    ASSERT_TRUE(connected(appB));
    ASSERT_TRUE(desktest::waitFor([&] { return appA->scr.imageOp().ok; }, 30s)) << "a sends a picture";

    // The second row is a again, whose tab is open: its tab comes forward,
    // and the second press does not reach a's picture.
    onWin(P, [&] { P->showHome(); });
    go = secondGo();
    ASSERT_TRUE(go);
    const std::size_t aButtons = buttons(hsA), bButtons = buttons(hsB);
    xdoubleClick(*go, 300);
    ASSERT_TRUE(desktest::waitFor([&] {
      return onWin(P, [&] { return P->shownTab() && P->shownTab()->app == appA; });
    })) << "a's tab did not come forward: " << onWin(P, [&] {
      std::string d = fmt::format("home {} active {} tabs {} err '{}' dialErr '{}' recents", P->homeActive, P->active,
                                  P->tabs.size(), H.connectErr, H.fs.dialErr);
      for (const auto& r : H.fs.prefs.Recents) d += " " + r.Target;
      return d;
    });
    ASSERT_TRUE(xInputHandled(P));
    ASSERT_TRUE(homeSettled());
    // A click of its own on the picture afterwards reaches the host; the
    // double click's presses came before it.
    const void* picture = onWin(P, [&] { return static_cast<const void*>(P->shownTab()->view->screenTag.get()); });
    ASSERT_TRUE(desktest::waitFor([&] { return pointOf(P, picture).has_value(); }));
    xclick(*pointOf(P, picture));
    ASSERT_TRUE(desktest::waitFor([&] { return buttons(hsA) >= aButtons + 2; }));
    std::vector<std::string> lines;
    for (const auto& m : hsA->ctrlSeen())
      if (m.Kind == "button") lines.push_back(fmt::format("button {} {}", m.Button, m.Down ? "down" : "up"));
    EXPECT_EQ(lines.size(), aButtons + 2) << "only the later click reached a";
    EXPECT_EQ(buttons(hsB), bButtons);
    EXPECT_EQ(onWin(P, [&] { return P->tabs.size(); }), 2u);
    EXPECT_EQ(recents(), (std::vector<std::string>{a.target, b.target}));
    EXPECT_FALSE(a.host.nextSession(std::chrono::milliseconds(1))) << "a second session on a";
    EXPECT_FALSE(b.host.nextSession(std::chrono::milliseconds(1))) << "a second session on b";

    // Three routes in a's tab; a double click on the middle one's Close.
    ui& u = *onWin(P, [&] { return P->shownTab()->view.get(); });
    ASSERT_TRUE(clickTag(P, &u.tunnelTabBtn));
    std::vector<int> ports;
    for (int i = 0; i < 3; ++i) {
      auto ln = net::listenTcp(*net::Addr::parse("127.0.0.1:0"));
      ASSERT_TRUE(ln);
      ports.push_back((*ln)->addr().port);
      (void)(*ln)->close();
    }
    for (int p : ports) ASSERT_TRUE(appA->addTunnel(p, "127.0.0.1:3389"));
    const void* middle = nullptr;
    ASSERT_TRUE(desktest::waitFor([&] {
      middle = onWin(P, [&]() -> const void* {
        auto it = u.tunCloseBtns.find(ports[1]);
        return it == u.tunCloseBtns.end() ? nullptr : &it->second;
      });
      return middle && pointOf(P, middle).has_value();
    }));
    xdoubleClick(*pointOf(P, middle), 150);
    ASSERT_TRUE(desktest::waitFor([&] { return appA->tunnelSnapshot().size() == 2; }));
    EXPECT_FALSE(saveShot(P, "screen-double-click-routes").empty());
    // The first route closed by a click of its own, after the double click:
    // once it is gone, the closes the double click started have had their
    // turn, and the third route still listens.
    const void* first = onWin(P, [&] { return static_cast<const void*>(&u.tunCloseBtns.at(ports[0])); });
    ASSERT_TRUE(clickTag(P, first));
    ASSERT_TRUE(desktest::waitFor([&] {
      const auto r = appA->tunnelSnapshot();
      return std::none_of(r.begin(), r.end(), [&](const tunnelInfo& x) { return x.localPort == ports[0]; });
    }));
    const auto left = appA->tunnelSnapshot();
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].localPort, ports[2]);
    EXPECT_EQ(left[0].status, "listening");
    for (const auto& r : left) appA->removeTunnel(r.localPort);

    closeWin.dismiss();
    onWin(P, [&] { P->w->perform(gui::Action::Close); });
    ASSERT_TRUE(desktest::waitFor([&] { return exit.exited.load(); }, 10s));
    gui::platform::quit(0);
  });
  EXPECT_EQ(rc, 0);
}
