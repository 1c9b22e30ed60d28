// The dialogs of a session tab in a real window under Xvfb with openbox,
// against the demo host's session service with its second viewer, worked
// with the mouse through the X server (xdotool): the second viewer's
// request for control opens "Who is on this machine" by itself and each of
// the three answers reaches the host; this viewer asks for control back;
// the session log opens from the header; a new folder and a delete go
// through their dialogs and change the host's folder. Screenshots of the
// handover, log and delete dialogs are kept in the build folder under
// "desk-shots" and checked by their pixels.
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
#include "testkit/host/host_double.hpp"
#include "theme/palettes.hpp"
#include "viewerapp/views/dialogs/dialogs.hpp"
#include "x11_shot.hpp"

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
    return desktest::waitFor([&] { return count(part) >= atLeast; }, 30s);
  }
  std::string all() {
    std::lock_guard lk(mu);
    std::string s;
    for (const auto& l : lines) s += l + "\n";
    return s;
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

// Pixels of the window's screenshot near a colour.
int pixelsNear(const deskWindowPtr& P, gui::Color c) {
  auto frame = xFrame(P);
  if (!frame) return 0;
  auto px = grabScreen(*frame);
  if (!px) return 0;
  int n = 0;
  for (int y = 0; y < px->height(); ++y)
    for (int x = 0; x < px->width(); ++x) {
      const gui::Color v = px->at(x, y);
      if (std::abs(v.r - c.r) + std::abs(v.g - c.g) + std::abs(v.b - c.b) <= 16) ++n;
    }
  return n;
}

}  // namespace

TEST(DeskDialogs, HandoverLogAndFileDialogsWithTheDemoHost) {
  ExitRecorder exit;
  const fs::path folder = fs::path(tempHome()) / "dialog-files";
  fs::create_directories(folder / "Documents");
  std::ofstream(folder / "hello.txt") << "hello from the demo host\n";
  testkit::HostOptions ho;
  ho.port = 0;
  testkit::HostDouble host(ho);
  auto files = std::make_shared<testkit::FileHost>(folder);
  DemoLog demo;
  demohost::visitorOpts visitor;
  visitor.name = "Sam at the front desk";
  visitor.askEvery = 1500ms;
  demohost::serve(host, files, {.width = 640, .height = 360, .visitor = visitor}, [&](const std::string& l) { demo.add(l); });
  const std::string target = fmt::format("127.0.0.1:{}", host.port());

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
    ASSERT_TRUE(demo.waitFor("a viewer connected"));
    tab* T = onWin(P, [&] { return P->tabs.empty() ? static_cast<tab*>(nullptr) : P->tabs[0].get(); });
    ASSERT_TRUE(T);
    AppPtr app = T->app;
    ui& u = *T->view;  // read and written on the window's thread only (onWin)
    auto control = [&] {
      std::lock_guard lk(app->mu);
      return app->control;
    };
    auto click = [&](const void* tag) { return clickTag(P, tag); };
    auto drawn = [&](const void* tag) { return pointOf(P, tag).has_value(); };
    const auto& vp = theme::viewerPalette();
    // The window's own moment from which the request the dialog shows takes
    // an answer: the dialog's guard and the request's coming into view (both
    // by the window's frame clock, which a busy window reads late), and then
    // that moment passed.
    auto whenAnswersCount = [&] {
      gui::Time from{};
      const bool shown = desktest::waitFor([&] {
        return onWin(P, [&] {
          const auto ask = app->hand.Ask();
          if (!ask || u.dialogShownAsk != ask) return false;
          from = std::max(u.dialogGuardUntil, u.hoAskShownSince + kSelfOpenGuard);
          return true;
        });
      }, 30s);
      return shown && desktest::waitFor([&] { return std::chrono::system_clock::now() > from; }, 30s);
    };
    // A frame drawn whole after the call, for a picture of it: asked for
    // twice, the second time once the first was presented (which may have
    // been under way at the call).
    auto freshFrame = [&] {
      for (int i = 0; i < 2; ++i) {
        const std::uint64_t before = P->w->framesPresented();
        P->w->invalidate();
        if (!desktest::waitFor([&] { return P->w->framesPresented() > before; }, 30s)) return false;
      }
      return true;
    };

    // 1. The second viewer asks: the dialog opens by itself; "Keep control".
    ASSERT_TRUE(demo.waitFor("a second viewer, Sam at the front desk, is listed")) << demo.all();
    ASSERT_TRUE(demo.waitFor("the second viewer asks for control"));
    ASSERT_TRUE(desktest::waitFor([&] { return onWin(P, [&] { return u.pendHandover; }) && drawn(&u.hoRefuseBtn); }));
    ASSERT_TRUE(freshFrame());
    EXPECT_FALSE(saveShot(P, "dialog-handover").empty());
    // The destructive answer's fill and the "has control" line are on the card.
    EXPECT_GT(pixelsNear(P, vp.danger), 300);
    EXPECT_GT(pixelsNear(P, vp.ok), 10);
    // A dialog that opened by itself takes no press in its first half second.
    ASSERT_TRUE(whenAnswersCount()) << "the dialog never showed the request";
    ASSERT_TRUE(click(&u.hoRefuseBtn));
    EXPECT_TRUE(demo.waitFor("control control-response answer refuse"));
    EXPECT_TRUE(demo.waitFor("the second viewer got the answer refuse"));

    // 2. It asks again: "Give up, keep watching" moves control to it.
    ASSERT_TRUE(demo.waitFor("the second viewer asks for control", 2));
    ASSERT_TRUE(desktest::waitFor([&] { return app->hand.Ask().has_value() && drawn(&u.hoWatchBtn); }));
    ASSERT_TRUE(whenAnswersCount()) << "the dialog never showed the new request";
    ASSERT_TRUE(click(&u.hoWatchBtn));
    EXPECT_TRUE(demo.waitFor("control control-response answer watch"));
    ASSERT_TRUE(desktest::waitFor([&] { return !control(); })) << "control did not move to the second viewer";
    // Nothing waits now: Close closes the dialog.
    ASSERT_TRUE(click(&u.handoverCloseBtn));
    ASSERT_TRUE(desktest::waitFor([&] { return !onWin(P, [&] { return u.pendHandover; }); }));

    // 3. The session log from the header.
    ASSERT_TRUE(click(&u.logBtn));
    ASSERT_TRUE(desktest::waitFor([&] { return drawn(&u.logCopyBtn); }));
    ASSERT_TRUE(freshFrame());
    EXPECT_FALSE(saveShot(P, "dialog-log").empty());
    EXPECT_GT(pixelsNear(P, vp.accent), 300);  // the primary "Close"
    ASSERT_TRUE(click(&u.logCloseBtn));
    ASSERT_TRUE(desktest::waitFor([&] { return !onWin(P, [&] { return u.showLog; }); }));

    // 4. Files: a new folder on the host through the name input.
    ASSERT_TRUE(click(&u.fileTabBtn));
    ASSERT_TRUE(desktest::waitFor([&] {
      return onWin(P, [&] { return u.remoteSorted.entries.size(); }) == 2;
    }, 30s)) << "the demo host's folder was not listed";
    ASSERT_TRUE(click(&u.remoteNewBtn));
    const void* field = static_cast<gui::Editor*>(&u.textEd);
    ASSERT_TRUE(waitKeyboardFocus(P, field)) << "the name field did not take the focus";
    sh("xdotool type --delay 30 'Reports'");
    ASSERT_TRUE(desktest::waitFor([&] { return onWin(P, [&] { return u.textEd.text() == "Reports"; }); }));
    ASSERT_TRUE(click(&u.textOkBtn));
    EXPECT_TRUE(desktest::waitFor([&] { return fs::is_directory(folder / "Reports"); }, 30s));
    ASSERT_TRUE(desktest::waitFor([&] {
      return onWin(P, [&] { return u.remoteSorted.entries.size(); }) == 3;
    }, 30s));

    // 5. Select all and Delete, through the confirmation with its folder warning:
    // "Select all", then a row's click gives the pane the keyboard, Ctrl+A and
    // the Delete key.
    ASSERT_TRUE(click(&u.remoteAllBtn));
    ASSERT_TRUE(desktest::waitFor([&] { return onWin(P, [&] { return u.remoteSel.size(); }) == 3; }));
    ASSERT_TRUE(click(&u.remoteRows.front()));
    ASSERT_TRUE(desktest::waitFor([&] { return onWin(P, [&] { return u.remoteSel.size(); }) == 1; }));
    sh("xdotool key --delay 120 ctrl+a");
    ASSERT_TRUE(desktest::waitFor([&] { return onWin(P, [&] { return u.remoteSel.size(); }) == 3; }));
    sh("xdotool key Delete");
    ASSERT_TRUE(desktest::waitFor([&] { return drawn(&u.delConfirmBtn); }));
    EXPECT_EQ(onWin(P, [&] {
                auto s = u.pendDel ? u.pendDel->summary(0) : std::nullopt;
                return s ? s->count : 0;
              }),
              3u);
    ASSERT_TRUE(freshFrame());
    EXPECT_FALSE(saveShot(P, "dialog-delete").empty());
    EXPECT_GT(pixelsNear(P, vp.danger), 300);  // the "Delete" button and the folder warning
    ASSERT_TRUE(click(&u.delConfirmBtn));
    EXPECT_TRUE(desktest::waitFor([&] {
      return !fs::exists(folder / "hello.txt") && !fs::exists(folder / "Documents") && !fs::exists(folder / "Reports");
    }, 30s)) << "the delete did not reach the host";

    // 6. Control back: the pill, "Ask for control"; the second viewer lets
    // go, asks once more, and "Give up and leave" ends this session.
    ASSERT_TRUE(click(&u.screenTabBtn));
    ASSERT_TRUE(click(&u.controlPillBtn));
    ASSERT_TRUE(click(&u.hoAskBtn));
    EXPECT_TRUE(demo.waitFor("control control-request"));
    ASSERT_TRUE(desktest::waitFor([&] { return control(); }, 30s)) << "control did not come back";
    ASSERT_TRUE(desktest::waitFor([&] { return app->hand.Ask().has_value() && drawn(&u.hoLeaveBtn); }, 30s));
    ASSERT_TRUE(whenAnswersCount()) << "the dialog never showed the new request";
    ASSERT_TRUE(click(&u.hoLeaveBtn));
    EXPECT_TRUE(demo.waitFor("control control-response answer leave"));
    EXPECT_TRUE(desktest::waitFor([&] {
      std::lock_guard lk(app->mu);
      return app->state != stConnected;
    }, 30s)) << "the host did not end the session after the handover";
    {
      std::lock_guard lk(app->mu);
      EXPECT_EQ(app->errMsg, std::string(kLeftSessionText));
    }

    closeWin.dismiss();
    onWin(P, [&] { P->w->perform(gui::Action::Close); });
    ASSERT_TRUE(desktest::waitFor([&] { return exit.exited.load(); }, 10s));
    gui::platform::quit(0);
  });
  EXPECT_EQ(rc, 0);
  files->stop();
  host.stop();
}
