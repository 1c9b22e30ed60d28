// A session tab in a real window under Xvfb with openbox, against the demo
// host's session service on loopback, worked with the mouse and keyboard
// through the X server (xdotool): every section is reached from the strip,
// and every control that talks to the host is clicked and its message
// arrives at the demo host, which prints a line for it. Screenshots of the
// sections are kept in the build folder under "desk-shots". With the demo's
// Local Host API, what its Home sets is what the demo's sessions do.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <tuple>

#include "base/scope.hpp"
#include "cmd/demo-host/demo_session.hpp"
#include "desk/first_window.hpp"
#include "desk_util.hpp"
#include "gui/platform.hpp"
#include "net/addr.hpp"
#include "net/tcp.hpp"
#include "testkit/host/host_double.hpp"
#include "testkit/hostapi/local_api.hpp"
#include "theme/palettes.hpp"
#include "viewerapp/home/localhost.hpp"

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

// The demo host's lines, as it would print them.
struct DemoLog {
  std::mutex mu;
  std::vector<std::string> lines;
  void add(const std::string& l) {
    std::lock_guard lk(mu);
    lines.push_back(l);
  }
  int count(std::string_view part) {
    std::lock_guard lk(mu);
    int n = 0;
    for (const auto& l : lines) n += l.find(part) != std::string::npos;
    return n;
  }
  bool waitFor(std::string_view part, int atLeast = 1) {
    return desktest::waitFor([&] { return count(part) >= atLeast; }, 15s);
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

}  // namespace

TEST(DeskSession, TheDemoSessionsTabReachesEveryControl) {
  ExitRecorder exit;
  const fs::path folder = fs::path(tempHome()) / "demo-files";
  fs::create_directories(folder / "Documents");
  std::ofstream(folder / "hello.txt") << "hello from the demo host\n";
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
  DemoLog demo;
  demohost::serve(host, files, {.width = 640, .height = 360}, [&](const std::string& l) { demo.add(l); });
  const std::string target = fmt::format("127.0.0.1:{}", host.port());

  int rc = gui::platform::runMain([&] {
    auto quit = base::defer([] { gui::platform::quit(0); });
    std::thread loop([] { openDeskWindow({}, nullptr); });
    auto joinLoop = base::defer([&] {
      if (loop.joinable()) loop.join();
    });
    deskWindowPtr P = waitPrimary();
    ASSERT_TRUE(P) << "no primary window";
    // However the test ends, the window goes, so that its loop can end.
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
    ASSERT_TRUE(demo.waitFor("a viewer connected"));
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
    auto tabNow = [&] { return onWin(P, [&] { return u.tab; }); };
    auto click = [&](const void* tag) { return clickTag(P, tag); };
    // A click into a text field, and the wait until it has the focus, so
    // that what is typed next goes there.
    auto focusField = [&](vyrkit::vyrInput& field) {
      const void* tag = static_cast<gui::Editor*>(&field);
      return clickTag(P, tag) && waitKeyboardFocus(P, tag);
    };

    // Every section from the strip, in the strip's order.
    struct Sec {
      gui::Clickable* btn;
      int want;
      const char* shot;
    } secs[] = {{&u.fileTabBtn, secFiles, "session-files"},
                {&u.tunnelTabBtn, secTunnel, "session-tunnel"},
                {&u.driveTabBtn, secDrive, "session-drive"},
                {&u.chatTabBtn, secChat, "session-chat"},
                {&u.screenTabBtn, secScreen, "session-screen"}};
    for (const auto& s : secs) {
      ASSERT_TRUE(click(s.btn)) << s.shot;
      ASSERT_TRUE(desktest::waitFor([&] { return tabNow() == s.want; })) << s.shot;
      P->w->invalidate();
      std::this_thread::sleep_for(300ms);
      EXPECT_FALSE(saveShot(P, s.shot).empty());
    }

    // The Screen section's controls that talk to the host.
    ASSERT_TRUE(click(&u.audioBtn));
    EXPECT_TRUE(demo.waitFor("control audio value 1"));
    ASSERT_TRUE(click(&u.winKeyBtn));
    EXPECT_TRUE(demo.waitFor("control key", 2));
    ASSERT_TRUE(click(&u.cadBtn));
    EXPECT_TRUE(demo.waitFor("control cad"));
    // Two monitors reported: each monitor button switches.
    wire::Msg mons;
    mons.Kind = "monitors";
    mons.Count = 2;
    ASSERT_TRUE(hs->sendCtrl(mons));
    ASSERT_TRUE(desktest::waitFor([&] { return onWin(P, [&] { return u.monBtns.size() == 2; }); }));
    ASSERT_TRUE(click(onWin(P, [&] { return static_cast<const void*>(&u.monBtns[1]); })));
    EXPECT_TRUE(demo.waitFor("control monitor index 1"));
    ASSERT_TRUE(click(&u.monAllBtn));
    EXPECT_TRUE(demo.waitFor("control monitor index -1"));
    // Picture settings: the quality slider pressed half-way, its Auto chip,
    // a colour tile and the colours' Auto chip.
    ASSERT_TRUE(click(&u.pictureBtn));
    {
      // Held for a moment, as a hand does: the press and the release reach
      // the window in different frames.
      // The panel opens on the next frame: wait until the slider is laid out.
      std::optional<gui::Point> p;
      ASSERT_TRUE(desktest::waitFor([&] { return (p = pointOf(P, u.qualitySlider.tag())).has_value(); }));
      sh(fmt::format("xdotool mousemove {} {} sleep 0.1 mousedown 1 sleep 0.3 mouseup 1", p->x, p->y));
    }
    EXPECT_TRUE(demo.waitFor("control quality value 5"));  // about half-way: 55 to 59
    ASSERT_TRUE(click(&u.qualityKnob));
    EXPECT_TRUE(demo.waitFor("control quality value -1"));
    ASSERT_TRUE(click(&u.colorTileBtns[2]));
    EXPECT_TRUE(demo.waitFor("control colors value 16"));
    ASSERT_TRUE(click(&u.colorsKnob));
    EXPECT_TRUE(demo.waitFor("control colors value -1"));
    EXPECT_FALSE(saveShot(P, "session-picture-panel").empty());
    // Restart, through its confirmation.
    ASSERT_TRUE(click(&u.restartBtn));
    ASSERT_TRUE(click(&u.restartOkBtn));
    EXPECT_TRUE(demo.waitFor("control restart"));
    // Zoom, fit and the statistics stay in the tab.
    ASSERT_TRUE(click(&u.oneBtn));
    EXPECT_TRUE(desktest::waitFor([&] { return onWin(P, [&] { return !u.zoomFit && u.zoomScale == 1; }); }));
    ASSERT_TRUE(click(&u.fitBtn));
    EXPECT_TRUE(desktest::waitFor([&] { return onWin(P, [&] { return u.zoomFit; }); }));
    // The picture is shown and reported as seen.
    EXPECT_TRUE(demo.waitFor("control viewing value 1"));

    // Chat: typed, sent, echoed back as the user's own line.
    ASSERT_TRUE(click(&u.chatTabBtn));
    ASSERT_TRUE(focusField(u.chatEd));
    sh("xdotool type --delay 30 'hello demo'");
    ASSERT_TRUE(desktest::waitFor([&] { return onWin(P, [&] { return u.chatEd.text() == "hello demo"; }); }));
    ASSERT_TRUE(click(&u.chatSendBtn));
    EXPECT_TRUE(demo.waitFor("control chat"));
    EXPECT_TRUE(desktest::waitFor([&] {
      std::lock_guard lk(app->mu);
      return !app->chat.empty() && app->chat.back().self && app->chat.back().text == "hello demo";
    }));

    // Tunnel: a route opened from the form, then closed.
    ASSERT_TRUE(click(&u.tunnelTabBtn));
    ASSERT_TRUE(focusField(u.tunLocalEd));
    sh("xdotool type --delay 30 '0'");
    ASSERT_TRUE(desktest::waitFor([&] { return onWin(P, [&] { return u.tunLocalEd.text() == "0"; }); }));
    ASSERT_TRUE(click(&u.tunAddBtn));
    EXPECT_TRUE(desktest::waitFor([&] { return onWin(P, [&] { return u.tunErr; }) == "Local port must be 1..65535."; }));
    auto ln = net::listenTcp(*net::Addr::parse("127.0.0.1:0"));
    ASSERT_TRUE(ln);
    const int port = (*ln)->addr().port;
    (void)(*ln)->close();
    onWin(P, [&] { u.tunLocalEd.setText(std::to_string(port)); });
    ASSERT_TRUE(focusField(u.tunTargetEd));
    sh("xdotool type --delay 30 '3389'");
    ASSERT_TRUE(desktest::waitFor([&] { return onWin(P, [&] { return u.tunTargetEd.text() == "3389"; }); }));
    ASSERT_TRUE(click(&u.tunAddBtn));
    ASSERT_TRUE(desktest::waitFor([&] { return app->tunnelSnapshot().size() == 1; }));
    EXPECT_FALSE(saveShot(P, "session-tunnel-route").empty());
    ASSERT_TRUE(desktest::waitFor([&] { return onWin(P, [&] { return u.tunCloseBtns.contains(port); }); }));
    ASSERT_TRUE(click(onWin(P, [&] { return static_cast<const void*>(&u.tunCloseBtns.at(port)); })));
    EXPECT_TRUE(desktest::waitFor([&] { return app->tunnelSnapshot().empty(); }));

    // Files: the demo host's folder is listed; a file selected and downloaded.
    ASSERT_TRUE(click(&u.fileTabBtn));
    // The row of the file, as the pane shows it (folders first).
    const void* rowTag = nullptr;
    ASSERT_TRUE(desktest::waitFor([&] {
      rowTag = onWin(P, [&]() -> const void* {
        const auto& rows = u.remoteSorted.entries;
        for (std::size_t i = 0; i < rows.size() && i < u.remoteRows.size(); ++i)
          if (rows[i].Name == "hello.txt") return &u.remoteRows[i];
        return nullptr;
      });
      return rowTag != nullptr;
    })) << "the demo host's folder was not listed";
    ASSERT_TRUE(click(rowTag));
    ASSERT_TRUE(desktest::waitFor([&] { return onWin(P, [&] { return u.remoteSel.contains("hello.txt"); }); }));
    std::string localDir;
    {
      std::lock_guard lk(app->mu);
      localDir = app->files.localPath;
    }
    ASSERT_FALSE(localDir.empty());
    ASSERT_TRUE(click(&u.downloadBtn));
    EXPECT_TRUE(desktest::waitFor([&] {
      std::ifstream f(fs::path(localDir) / "hello.txt");
      std::string s((std::istreambuf_iterator<char>(f)), {});
      return s == "hello from the demo host\n";
    }, 30s)) << "the download did not arrive in " << localDir;
    EXPECT_FALSE(saveShot(P, "session-files-downloaded").empty());

    // Drive: the section probes for FUSE once and says what is missing.
    ASSERT_TRUE(click(&u.driveTabBtn));
    EXPECT_TRUE(onWin(P, [&] { return u.driveProbed && (u.driveDrvOK == u.driveDrvHint.empty()); }));

    // Disconnect, through its confirmation: the window closes the tab, and
    // the host hears the farewell.
    ASSERT_TRUE(click(&u.disconnectBtn));
    ASSERT_TRUE(click(&u.discOkBtn));
    EXPECT_TRUE(hs->waitCtrl("bye", 10s).has_value());
    EXPECT_TRUE(desktest::waitFor([&] { return onWin(P, [&] { return P->tabs.empty(); }); }));

    closeWin.dismiss();
    onWin(P, [&] { P->w->perform(gui::Action::Close); });
    ASSERT_TRUE(desktest::waitFor([&] { return exit.exited.load(); }, 10s));
    gui::platform::quit(0);
  });
  EXPECT_EQ(rc, 0);
  files->stop();
  host.stop();
}

// The demo host does what its Home sets, in a real window worked with the
// mouse and keyboard: a PIN saved in Settings is asked by the next session,
// which the PIN card lets in; the Share page says that this viewer holds
// control; a message sent in its host chat reaches the session's chat;
// Stop sharing ends the session as stopped by the host, and a new
// connection of the tab is refused while sharing is off.
TEST(DeskSession, TheDemoHostDoesWhatItsHomeSets) {
  ExitRecorder exit;
  const fs::path folder = fs::path(tempHome()) / "demo-files-home";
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
  auto api = std::make_shared<testkit::hostapi::LocalApi>();
  api->setStatus("name", info.Name);
  host.serveLocalApi(api);
  auto files = std::make_shared<testkit::FileHost>(folder);
  DemoLog demo;
  demohost::serve(host, files, {.width = 640, .height = 360, .api = api}, [&](const std::string& l) { demo.add(l); });
  const std::string target = fmt::format("127.0.0.1:{}", host.port());
  // The Home follows the demo host as the demo's does.
  ::setenv("VYR_DEMO_HOST_INSIDE", "1", 1);
  ::setenv(kEnvHostApiPort, std::to_string(host.port()).c_str(), 1);
  auto unset = base::defer([] {
    ::unsetenv("VYR_DEMO_HOST_INSIDE");
    ::unsetenv(kEnvHostApiPort);
  });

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
    onWin(P, [&] { P->w->option(gui::WindowOptions{.mode = gui::WindowMode::Windowed}); });
    ASSERT_TRUE(desktest::waitFor([&] { return !onWin(P, [&] { return P->maximized; }); }, 5s));
    P->w->moveOuter(gui::Rect::xywh(0, 0, 1280, 900));
    ASSERT_TRUE(desktest::waitFor([&] {
      auto f = xFrame(P);
      return f && f->width() == 1280;
    }));
    vyrHome& h = *P->home;
    // A frame drawn after what the test waited for, for a screenshot.
    auto drawn = [&] {
      const std::uint64_t n = P->w->framesPresented();
      P->w->invalidate();
      return desktest::waitFor([&] { return P->w->framesPresented() > n; });
    };
    auto fs = [&] { return onWin(P, [&] { return h.fs; }); };
    ASSERT_TRUE(desktest::waitFor([&] { return fs().online; }, 30s)) << "the Home never found the demo host";
    auto typeInto = [&](vyrkit::vyrInput& field, const std::string& text) {
      const void* tag = static_cast<gui::Editor*>(&field);
      if (!clickTag(P, tag) || !waitKeyboardFocus(P, tag)) return false;
      xkeys(P, "ctrl+a BackSpace");
      sh("xdotool type --delay 60 '" + text + "'");
      return desktest::waitFor([&] { return onWin(P, [&] { return field.text(); }) == text; });
    };

    // A PIN saved in Settings.
    ASSERT_TRUE(clickTag(P, &h.settingsNav));
    ASSERT_TRUE(desktest::waitFor([&] { return onWin(P, [&] { return h.section == pageSettings; }); }));
    ASSERT_TRUE(typeInto(h.pinEd, "2468"));
    ASSERT_TRUE(clickTag(P, &h.savePINBtn));
    ASSERT_TRUE(desktest::waitFor([&] { return api->pin() == "2468"; })) << "the Home's PIN did not reach the demo host";
    ASSERT_TRUE(desktest::waitFor([&] { return fs().host.PinSet; }, 15s));

    // The next session asks for it; the PIN card lets it in.
    onWin(P, [&] { P->openSession(target, ""); });
    ASSERT_TRUE(demo.waitFor("the PIN for unattended access is asked"));
    tab* T = onWin(P, [&] { return P->tabs.empty() ? static_cast<tab*>(nullptr) : P->tabs[0].get(); });
    ASSERT_TRUE(T);
    AppPtr app = T->app;
    ui& u = *T->view;
    auto appState = [&] {
      std::lock_guard lk(app->mu);
      return std::tuple(app->state, app->needPin, app->errMsg);
    };
    ASSERT_TRUE(desktest::waitFor([&] { return std::get<1>(appState()); })) << "no PIN asked";
    ASSERT_TRUE(drawn());
    EXPECT_FALSE(saveShot(P, "demo-home-pin-asked").empty());
    ASSERT_TRUE(typeInto(u.pinEd, "2468"));
    ASSERT_TRUE(clickTag(P, &u.pinBtn));
    ASSERT_TRUE(desktest::waitFor([&] { return std::get<0>(appState()) == stConnected; }, 20s))
        << std::get<2>(appState());

    // The Share page: this viewer holds control, and the host chat reaches it.
    ASSERT_TRUE(clickTag(P, &P->homeBtn));
    ASSERT_TRUE(desktest::waitFor([&] { return onWin(P, [&] { return P->homeActive; }); }));
    ASSERT_TRUE(clickTag(P, &h.shareNav));
    ASSERT_TRUE(desktest::waitFor([&] { return onWin(P, [&] { return h.section == pageShare; }); }));
    ASSERT_TRUE(desktest::waitFor([&] { return fs().host.InControl == viewerDisplayName(); }, 15s))
        << fs().host.InControl;
    ASSERT_TRUE(typeInto(h.hostChatEd, "Hello from the desk"));
    ASSERT_TRUE(clickTag(P, &h.sendHostChatBtn));
    ASSERT_TRUE(desktest::waitFor([&] {
      std::lock_guard lk(app->mu);
      for (const auto& l : app->chat)
        if (l.fromHost && l.text == "Hello from the desk") return true;
      return false;
    }, 15s)) << "the host chat never reached the session";
    ASSERT_TRUE(drawn());
    EXPECT_FALSE(saveShot(P, "demo-home-share-in-control").empty());
    onWin(P, [&] { P->setActive(0); });
    ASSERT_TRUE(clickTag(P, &u.chatTabBtn));
    ASSERT_TRUE(desktest::waitFor([&] { return onWin(P, [&] { return u.tab; }) == secChat; }));
    ASSERT_TRUE(drawn());
    EXPECT_FALSE(saveShot(P, "demo-session-host-chat").empty());

    // Stop sharing: the session ends as stopped by the host, and a new
    // connection is refused before any session starts.
    ASSERT_TRUE(clickTag(P, &P->homeBtn));
    ASSERT_TRUE(desktest::waitFor([&] { return onWin(P, [&] { return P->homeActive; }); }));
    ASSERT_TRUE(desktest::waitFor([&] { return fs().host.Sharing; }));
    ASSERT_TRUE(clickTag(P, &h.shareSwitchBtn));
    ASSERT_TRUE(desktest::waitFor([&] { return !api->sharing(); })) << "the switch did not reach the demo host";
    ASSERT_TRUE(desktest::waitFor([&] { return std::get<0>(appState()) == stEnded; }, 15s)) << std::get<2>(appState());
    EXPECT_EQ(std::get<2>(appState()),
              "That device stopped sharing. It will be reachable again when the person there starts sharing.");
    const std::size_t served = host.sessions().size();
    onWin(P, [&] { P->setActive(0); });
    ASSERT_TRUE(clickTag(P, &u.connectBtn));
    ASSERT_TRUE(desktest::waitFor([&] { return std::get<0>(appState()) == stError; }, 20s)) << std::get<2>(appState());
    EXPECT_NE(std::get<2>(appState()).find("not sharing"), std::string::npos) << std::get<2>(appState());
    EXPECT_EQ(host.sessions().size(), served) << "a session started while sharing was off";
    ASSERT_TRUE(drawn());
    EXPECT_FALSE(saveShot(P, "demo-session-refused-while-not-sharing").empty());

    closeWin.dismiss();
    onWin(P, [&] { P->w->perform(gui::Action::Close); });
    ASSERT_TRUE(desktest::waitFor([&] { return exit.exited.load(); }, 30s));
    gui::platform::quit(0);
  });
  EXPECT_EQ(rc, 0);
  files->stop();
  host.stop();
}
