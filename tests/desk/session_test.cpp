// A session tab in a real window under Xvfb with openbox, against the demo
// host's session service on loopback, worked with the mouse and keyboard
// through the X server (xdotool): every section is reached from the strip,
// and every control that talks to the host is clicked and its message
// arrives at the demo host, which prints a line for it. Screenshots of the
// sections are kept in the build folder under "desk-shots".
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
#include "theme/palettes.hpp"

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
