// The window's own chrome in real windows under Xvfb with openbox, driven
// through the X server (xdotool): leaving full screen from the window
// itself, the move area of the title bar, the resize grip's pointer shape,
// the size a tab remembers, the interface language redrawn in every window,
// and a window the system takes away with an error.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/scope.hpp"
#include "desk_util.hpp"
#include "desk_windows.hpp"
#include "gui/inspect.hpp"
#include "gui/platform.hpp"
#include "testkit/host/host_double.hpp"
#include "theme/palettes.hpp"
#include "theme/store.hpp"
#include "uitext/uitext.hpp"
#include "viewerapp/session/prefs.hpp"
#include "wingeom/store.hpp"

using namespace viewerapp;
using namespace desktest;
using namespace std::chrono_literals;

namespace {
const bool homeReady = (tempHome(), true);
}  // namespace

namespace {

gui::Size screenSize() {
  std::string out = capture("xdotool getdisplaygeometry 2>/dev/null");
  int w = 0, h = 0;
  if (std::sscanf(out.c_str(), "%d %d", &w, &h) != 2) return {};
  return {w, h};
}

std::string modeOf(const deskWindowPtr& dw) { return onWin(dw, [&] { return dw->winMode; }); }

// The window fills the screen, in the mode asked for, and a frame drawn in
// that mode is on the screen.
bool reached(const deskWindowPtr& dw, std::string_view mode) {
  const gui::Size scr = screenSize();
  bool ok = waitFor([&] {
    if (modeOf(dw) != mode) return false;
    auto f = xFrame(dw);
    if (!f) return false;
    const bool fills = f->min.x == 0 && f->min.y == 0 && f->width() == scr.w && f->height() == scr.h;
    return mode == "windowed" ? !fills : fills;
  });
  return ok && settled(dw);
}

// A point in the middle of the window's top 4 px: the strip when it is drawn.
gui::Point stripPoint(const deskWindowPtr& dw) {
  auto f = xFrame(dw);
  return f ? gui::Point{f->min.x + f->width() / 2, f->min.y + 4} : gui::Point{-1, -1};
}

// A point inside the product mark at the left of a strip without a Home:
// the mark's square, above the monitor it draws (1 px per dp).
gui::Point markPoint(const deskWindowPtr& dw) {
  auto f = xFrame(dw);
  return f ? gui::Point{f->min.x + 8 + 2 + 16, f->min.y + 6 + 4} : gui::Point{-1, -1};
}

}  // namespace

// Full screen entered with Ctrl+Shift+0 is left again from the window
// itself: with the Home shown by the maximise control, the window menu's
// "Maximize", Escape and F11; with a session tab shown (no strip) by
// Escape and F11; in a detached window the same. Screenshots of each state
// go to the build folder ("desk-shots/fullscreen-*").
TEST(DeskWindows, FullScreenIsLeftFromTheHomeAndFromSessionTabsInEveryWindow) {
  ExitRecorder exit;
  testkit::HostDouble host;
  const std::string target = fmt::format("127.0.0.1:{}", host.port());
  theme::Set(theme::Nightshine);
  const auto& home = theme::homePaletteFor(theme::Nightshine);
  const auto vp = theme::viewerPaletteOf(theme::surfaceTable(theme::Nightshine));
  const uint32_t surface = rgbOf(home.homeSurface), accent = rgbOf(vp.accent);
  int rc = gui::platform::runMain([&] {
    auto quit = base::defer([] { gui::platform::quit(0); });
    Primary primary;
    deskWindowPtr P = primary.dw;
    ASSERT_TRUE(P);
    onWin(P, [&] { P->w->option(gui::WindowOptions{.mode = gui::WindowMode::Windowed}); });
    ASSERT_TRUE(reached(P, "windowed"));

    // The Home: in with Ctrl+Shift+0, out with the maximise control.
    xkeys(P, "ctrl+shift+0");
    ASSERT_TRUE(reached(P, "fullscreen")) << modeOf(P);
    EXPECT_EQ(pixelAt(stripPoint(P)), surface) << "the Home keeps its strip in full screen";
    saveShot(P, "fullscreen-home");
    ASSERT_TRUE(clickTag(P, &P->maxBtn));
    ASSERT_TRUE(reached(P, "maximized")) << modeOf(P);
    EXPECT_TRUE(onWin(P, [&] { return P->maximized; }));
    saveShot(P, "fullscreen-home-left-by-maximise");
    ASSERT_TRUE(clickTag(P, &P->maxBtn));
    ASSERT_TRUE(reached(P, "windowed")) << modeOf(P);

    // The window menu's "Maximize".
    xkeys(P, "ctrl+shift+0");
    ASSERT_TRUE(reached(P, "fullscreen"));
    {
      auto f = xFrame(P);
      ASSERT_TRUE(f);
      xclick({f->max.x - 300, f->min.y + 8}, 3);
      ASSERT_TRUE(waitFor([&] { return onWin(P, [&] { return P->winMenuOpen; }); }));
      ASSERT_TRUE(settled(P));
      ASSERT_TRUE(clickTag(P, &P->wmMax));
      ASSERT_TRUE(reached(P, "maximized")) << modeOf(P);
      EXPECT_FALSE(onWin(P, [&] { return P->winMenuOpen; }));
      ASSERT_TRUE(clickTag(P, &P->maxBtn));
      ASSERT_TRUE(reached(P, "windowed"));
    }

    // Escape and F11 leave it too.
    for (const char* key : {"Escape", "F11"}) {
      xkeys(P, "ctrl+shift+0");
      ASSERT_TRUE(reached(P, "fullscreen")) << key;
      xkeys(P, key);
      EXPECT_TRUE(reached(P, "windowed")) << key << " " << modeOf(P);
    }

    // A session tab: full screen shows the tab alone, without strip; Escape
    // and F11 bring the strip back.
    onWin(P, [&] { P->openSession(target, ""); });
    AppPtr app = onWin(P, [&] { return P->tabs.empty() ? AppPtr() : P->tabs[0]->app; });
    ASSERT_TRUE(app);
    ASSERT_TRUE(waitFor([&] { return stateOf(app) == stConnected; }));
    for (const char* key : {"Escape", "F11"}) {
      xkeys(P, "ctrl+shift+0");
      ASSERT_TRUE(reached(P, "fullscreen")) << key;
      ASSERT_TRUE(waitFor([&] { return onWin(P, [&] { return P->tabs[0]->view->isFullscreen; }); }));
      ASSERT_TRUE(settled(P));
      // The picture's backdrop fills the whole screen where the strip was.
      EXPECT_NE(pixelAt(stripPoint(P)), surface) << key << ": a full-screen tab has no strip";
      EXPECT_EQ(pixelAt(stripPoint(P)), 0u) << key;
      if (std::string(key) == "Escape") saveShot(P, "fullscreen-session-tab");
      xkeys(P, key);
      ASSERT_TRUE(reached(P, "windowed")) << key << " " << modeOf(P);
      EXPECT_FALSE(onWin(P, [&] { return P->tabs[0]->view->isFullscreen || P->tabs[0]->view->wantFullscreen; }));
      EXPECT_TRUE(waitFor([&] { return pixelAt(stripPoint(P)) == surface; })) << key;
    }
    saveShot(P, "fullscreen-session-tab-left");

    // The tab in a window of its own: the same there.
    onWin(P, [&] { P->detachIdx = 0; });
    P->w->invalidate();
    ASSERT_TRUE(waitFor([&] { return viewerapp::testing::liveWindows().size() == 2; }));
    deskWindowPtr D = viewerapp::testing::liveWindows()[1];
    ASSERT_TRUE(waitFor([&] { return D->w->framesPresented() > 0 && !modeOf(D).empty(); }));
    ASSERT_TRUE(reached(D, "windowed"));
    EXPECT_TRUE(waitFor([&] { return pixelAt(markPoint(D)) == accent; })) << std::hex << pixelAt(markPoint(D));
    for (const char* key : {"Escape", "F11"}) {
      xkeys(D, "ctrl+shift+0");
      ASSERT_TRUE(reached(D, "fullscreen")) << key;
      ASSERT_TRUE(waitFor([&] { return onWin(D, [&] { return D->tabs[0]->view->isFullscreen; }); }));
      ASSERT_TRUE(settled(D));
      EXPECT_NE(pixelAt(markPoint(D)), accent) << key << ": a full-screen tab has no title bar";
      EXPECT_EQ(pixelAt(markPoint(D)), 0u) << key;
      if (std::string(key) == "Escape") saveShot(D, "fullscreen-detached-tab");
      xkeys(D, key);
      ASSERT_TRUE(reached(D, "windowed")) << key << " " << modeOf(D);
      EXPECT_TRUE(waitFor([&] { return pixelAt(markPoint(D)) == accent; })) << key;
    }
    saveShot(D, "fullscreen-detached-tab-left");

    onWin(D, [&] { D->w->perform(gui::Action::Close); });
    onWin(P, [&] { P->w->perform(gui::Action::Close); });
    ASSERT_TRUE(waitFor([&] { return exit.exited.load(); }, 10s));
    gui::platform::quit(0);
  });
  EXPECT_EQ(rc, 0);
}

namespace {

// The texts the window's last frame drew (read on its own thread).
std::vector<std::string> textsOf(const deskWindowPtr& dw) {
  return onWin(dw, [&] {
    std::vector<std::string> out;
    for (auto& r : gui::inspect(dw->ops))
      if (r.kind == gui::DrawKind::Text) out.push_back(r.text);
    return out;
  });
}

bool draws(const deskWindowPtr& dw, std::string_view text) {
  for (auto& t : textsOf(dw))
    if (t == text) return true;
  return false;
}

// Drags with the primary button from a desktop point by (dx, dy), in steps.
void xdrag(gui::Point from, int dx, int dy) {
  sh(fmt::format("xdotool mousemove {} {} sleep 0.1 mousedown 1 sleep 0.15 mousemove {} {} sleep 0.1 "
                 "mousemove {} {} sleep 0.1 mousemove {} {} sleep 0.15 mouseup 1",
                 from.x, from.y, from.x + dx / 3, from.y + dy / 3, from.x + 2 * dx / 3, from.y + 2 * dy / 3,
                 from.x + dx, from.y + dy));
}

// A desktop point in the window at a window-px position.
std::optional<gui::Point> at(const deskWindowPtr& dw, float x, float y) {
  auto f = xFrame(dw);
  if (!f) return std::nullopt;
  return gui::Point{f->min.x + int(x), f->min.y + int(y)};
}

std::optional<gui::RectF> areaOf(const deskWindowPtr& dw, const void* tag) {
  return onWin(dw, [&] { return dw->w->input().areaOf(tag); });
}

}  // namespace

// A tab keeps in its preferences the window's normal size only: a maximised
// or full-screen window leaves "winW" and "winH" at the size it had before,
// so a window opened from them after the geometry was forgotten is not as
// large as the screen. The remembered geometry keeps the windowed size too.
TEST(DeskWindows, OnlyTheNormalSizeIsRemembered) {
  ExitRecorder exit;
  testkit::HostDouble host;
  const std::string target = fmt::format("127.0.0.1:{}", host.port());
  int rc = gui::platform::runMain([&] {
    auto quit = base::defer([] { gui::platform::quit(0); });
    Primary primary;
    deskWindowPtr P = primary.dw;
    ASSERT_TRUE(P);
    onWin(P, [&] { P->w->option(gui::WindowOptions{.mode = gui::WindowMode::Windowed}); });
    ASSERT_TRUE(reached(P, "windowed"));
    onWin(P, [&] { P->w->option(gui::WindowOptions{.sizeDp = gui::Size{1000, 640}}); });
    onWin(P, [&] { P->openSession(target, ""); });
    AppPtr app = onWin(P, [&] { return P->tabs.empty() ? AppPtr() : P->tabs[0]->app; });
    ASSERT_TRUE(app);
    auto winSize = [&] {
      std::lock_guard lk(app->mu);
      return gui::Size{app->prefs.WinW, app->prefs.WinH};
    };
    ASSERT_TRUE(waitFor([&] { return winSize() == gui::Size{1000, 640}; }))
        << winSize().w << "x" << winSize().h;
    ASSERT_TRUE(clickTag(P, &P->maxBtn));
    ASSERT_TRUE(reached(P, "maximized"));
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(settled(P));
    EXPECT_EQ(winSize(), (gui::Size{1000, 640})) << winSize().w << "x" << winSize().h;
    auto g = wingeom::Get(kGeomName);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->W, 1000);
    EXPECT_EQ(g->H, 640);
    EXPECT_EQ(g->Mode, "maximized");
    xkeys(P, "ctrl+shift+0");
    ASSERT_TRUE(reached(P, "fullscreen"));
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(settled(P));
    EXPECT_EQ(winSize(), (gui::Size{1000, 640})) << winSize().w << "x" << winSize().h;
    onWin(P, [&] { P->w->perform(gui::Action::Close); });
    ASSERT_TRUE(waitFor([&] { return exit.exited.load(); }, 10s));
    gui::platform::quit(0);
  });
  EXPECT_EQ(rc, 0);
  // Saved with the tab's preferences when the window closed.
  prefs p = loadPrefs();
  EXPECT_EQ(p.WinW, 1000);
  EXPECT_EQ(p.WinH, 640);
}

// A language chosen while windows are open shows in all of them at once,
// without waiting for something else to redraw them.
TEST(DeskWindows, AChosenLanguageShowsInEveryWindowAtOnce) {
  ExitRecorder exit;
  ASSERT_TRUE(setLang("en"));
  int rc = gui::platform::runMain([&] {
    auto quit = base::defer([] { gui::platform::quit(0); });
    Primary primary;
    deskWindowPtr P = primary.dw;
    ASSERT_TRUE(P);
    onWin(P, [&] {
      P->addTab();
      P->addTab();
      P->detachIdx = 1;
    });
    P->w->invalidate();
    ASSERT_TRUE(waitFor([&] { return viewerapp::testing::liveWindows().size() == 2; }));
    deskWindowPtr D = viewerapp::testing::liveWindows()[1];
    ASSERT_TRUE(waitFor([&] { return D->w->framesPresented() > 0 && draws(D, "+ New tab"); }));
    ASSERT_TRUE(waitFor([&] { return draws(P, "New tab"); }));
    // Both windows idle, then the language changes on another thread.
    ASSERT_TRUE(settled(P));
    ASSERT_TRUE(settled(D));
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(setLang("mk"));
    EXPECT_TRUE(waitFor([&] { return draws(P, "Ново јазиче"); }, 5s));
    EXPECT_TRUE(waitFor([&] { return draws(D, "+ Ново јазиче") && draws(D, "« Назад кон јазичињата"); }, 5s));
    saveShot(D, "language-mk-detached");
    ASSERT_TRUE(setLang("en"));
    EXPECT_TRUE(waitFor([&] { return draws(D, "+ New tab"); }, 5s));
    onWin(D, [&] { D->w->perform(gui::Action::Close); });
    onWin(P, [&] { P->w->perform(gui::Action::Close); });
    ASSERT_TRUE(waitFor([&] { return exit.exited.load(); }, 10s));
    gui::platform::quit(0);
  });
  EXPECT_EQ(rc, 0);
}

// The whole strip moves the window wherever no chip, button or control
// takes the press: also the gaps between the chips and between the window
// controls, and also while the window menu is open (the press then closes
// the menu as well).
TEST(DeskWindows, TheTitleBarMovesTheWindowFromEveryGapAndWithTheMenuOpen) {
  ExitRecorder exit;
  int rc = gui::platform::runMain([&] {
    auto quit = base::defer([] { gui::platform::quit(0); });
    Primary primary;
    deskWindowPtr P = primary.dw;
    ASSERT_TRUE(P);
    onWin(P, [&] { P->w->option(gui::WindowOptions{.mode = gui::WindowMode::Windowed}); });
    ASSERT_TRUE(reached(P, "windowed"));
    onWin(P, [&] { P->w->moveOuter(gui::Rect::xywh(200, 150, 1040, 680)); });
    ASSERT_TRUE(waitFor([&] {
      auto f = xFrame(P);
      return f && f->min.x == 200 && f->min.y == 150;
    }));
    onWin(P, [&] {
      P->addTab();
      P->addTab();
    });
    ASSERT_TRUE(settled(P));
    const void* chip0 = onWin(P, [&] { return static_cast<const void*>(P->tabs[0].get()); });
    const void* chip1 = onWin(P, [&] { return static_cast<const void*>(P->tabs[1].get()); });
    auto c0 = areaOf(P, chip0), c1 = areaOf(P, chip1), home = areaOf(P, &P->homeBtn);
    auto minB = areaOf(P, &P->minBtn), maxB = areaOf(P, &P->maxBtn);
    ASSERT_TRUE(c0 && c1 && home && minB && maxB);
    const float midY = (c0->min.y + c0->max.y) / 2;
    struct Gap {
      const char* what;
      gui::PointF p;
    } gaps[] = {
        {"between the Home chip and the first tab", {(home->max.x + c0->min.x) / 2, midY}},
        {"between two tabs", {(c0->max.x + c1->min.x) / 2, midY}},
        {"between minimise and maximise", {(minB->max.x + maxB->min.x) / 2, (minB->min.y + minB->max.y) / 2}},
    };
    for (const Gap& g : gaps) {
      for (auto& r : {*c0, *c1, *home, *minB, *maxB}) ASSERT_FALSE(r.contains(g.p)) << g.what;
      auto before = xFrame(P);
      auto from = at(P, g.p.x, g.p.y);
      ASSERT_TRUE(before && from) << g.what;
      xdrag(*from, 60, 40);
      EXPECT_TRUE(waitFor([&] {
        auto f = xFrame(P);
        return f && f->min.x == before->min.x + 60 && f->min.y == before->min.y + 40;
      }, 5s)) << g.what;
      EXPECT_EQ(onWin(P, [&] { return P->tabs.size(); }), 2u) << g.what;
    }
    // With the window menu open: the strip still moves the window, and the
    // press closes the menu.
    auto f = xFrame(P);
    ASSERT_TRUE(f);
    auto gap = at(P, gaps[1].p.x, gaps[1].p.y);
    xclick(*gap, 3);
    ASSERT_TRUE(waitFor([&] { return onWin(P, [&] { return P->winMenuOpen; }); }));
    ASSERT_TRUE(settled(P));
    xdrag(*gap, -50, 30);
    EXPECT_TRUE(waitFor([&] {
      auto g = xFrame(P);
      return g && g->min.x == f->min.x - 50 && g->min.y == f->min.y + 30;
    }, 5s));
    EXPECT_TRUE(waitFor([&] { return !onWin(P, [&] { return P->winMenuOpen; }); }, 5s));
    onWin(P, [&] { P->w->perform(gui::Action::Close); });
    ASSERT_TRUE(waitFor([&] { return exit.exited.load(); }, 10s));
    gui::platform::quit(0);
  });
  EXPECT_EQ(rc, 0);
}

// Over the resize grip the pointer takes the system's south-east resize
// shape (the cursor font's bottom-right corner), not the move shape.
TEST(DeskWindows, TheResizeGripShowsTheSouthEastResizeShape) {
  ExitRecorder exit;
  int rc = gui::platform::runMain([&] {
    auto quit = base::defer([] { gui::platform::quit(0); });
    Primary primary;
    deskWindowPtr P = primary.dw;
    ASSERT_TRUE(P);
    onWin(P, [&] { P->w->option(gui::WindowOptions{.mode = gui::WindowMode::Windowed}); });
    ASSERT_TRUE(reached(P, "windowed"));
    constexpr unsigned kBottomRightCorner = 14, kFleur = 52;
    auto se = fontCursor(kBottomRightCorner, {5, 5});
    auto move = fontCursor(kFleur, {5, 5});
    ASSERT_TRUE(se && move);
    ASSERT_FALSE(*se == *move);
    std::optional<gui::Point> grip;
    ASSERT_TRUE(waitFor([&] { return (grip = pointOf(P, P->gripTag.get())).has_value(); }));
    sh(fmt::format("xdotool mousemove {} {}", grip->x - 20, grip->y - 20));
    sh(fmt::format("xdotool mousemove {} {}", grip->x, grip->y));
    EXPECT_TRUE(waitFor([&] {
      auto c = currentCursor();
      return c && *c == *se;
    }, 5s)) << "the grip does not show the south-east resize shape";
    onWin(P, [&] { P->w->perform(gui::Action::Close); });
    ASSERT_TRUE(waitFor([&] { return exit.exited.load(); }, 10s));
    gui::platform::quit(0);
  });
  EXPECT_EQ(rc, 0);
}

// A window the system takes away with an error leaves the error on the
// standard error stream and in "viewer-crash.log" of the configuration
// folder (made for the user alone), and the process still ends as after
// its last window.
TEST(DeskWindows, AWindowLostWithAnErrorWritesTheCrashLog) {
  ExitRecorder exit;
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(tempHome()) / "config" / "VYR";
  fs::create_directories(dir);
  const fs::path log = dir / "viewer-crash.log";
  fs::remove(log);
  int rc = gui::platform::runMain([&] {
    auto quit = base::defer([] { gui::platform::quit(0); });
    Primary primary;
    deskWindowPtr P = primary.dw;
    ASSERT_TRUE(P);
    gui::test::loseSurface(*P->w, "the display took the window's surface away");
    ASSERT_TRUE(waitFor([&] { return exit.exited.load(); }, 10s)) << "the process did not end";
    EXPECT_EQ(exit.code.load(), 0);
    primary.t.join();
    gui::platform::quit(0);
  });
  EXPECT_EQ(rc, 0);
  std::ifstream in(log);
  std::stringstream ss;
  ss << in.rdbuf();
  const std::string text = ss.str();
  // "2006-01-02 15:04:05 window destroyed: ..." and a line break.
  ASSERT_GE(text.size(), 20u) << text;
  EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(text[0])) && text[4] == '-' && text[10] == ' ' &&
              text[13] == ':')
      << text;
  EXPECT_NE(text.find(" window destroyed: gui: cannot show the window: the display took the window's surface away\n"),
            std::string::npos)
      << text;
  struct stat st {};
  ASSERT_EQ(::stat(log.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}
