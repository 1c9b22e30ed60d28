// Placement over real toolkit windows on a private X server with openbox
// (scripts/with-display): the monitors the desktop reports, a window's frame
// read and moved through its own thread and checked against what the X
// server says, the remembered geometry restored, and Shift held at launch.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/scope.hpp"
#include "capture/capture.hpp"
#include "gui/platform.hpp"
#include "gui_util.hpp"
#include "wingeom/placement.hpp"
#include "wingeom/store.hpp"
#include "winplace/placer.hpp"
#include "winplace/toolkit_window.hpp"

using namespace geomtest;
using gui::Rect;
namespace fs = std::filesystem;

namespace {

Rect R(int x, int y, int w, int h) { return Rect::xywh(x, y, w, h); }

TEST(RealWindow, PlacementReadsMovesAndRestoresAToolkitWindow) {
  fs::path cfg = fs::temp_directory_path() / ("winplace-gui-" + std::to_string(::getpid()));
  fs::remove_all(cfg);
  int rc = gui::platform::runMain([&] {
    // A failed assertion returns early: the platform loop still ends.
    auto quit = base::defer([] { gui::platform::quit(0); });
    // The desktop's one monitor, as the toolkit reports it.
    auto mons = capture::enumerateMonitorsH();
    ASSERT_EQ(mons.rects.size(), 1u);
    const Rect screen = mons.rects[0];
    EXPECT_EQ(screen.min, (gui::Point{0, 0}));
    EXPECT_GE(screen.width(), 1024);
    EXPECT_EQ(winplace::screens(), std::vector<Rect>{screen});
    EXPECT_EQ(capture::virtualBounds(), screen);

    WindowLoop loop({.title = "geom-place", .sizeDp = gui::Size{400, 300}, .position = gui::Point{100, 120}});
    ASSERT_TRUE(loop.ok()) << loop.error();
    unsigned long xid = 0;
    ASSERT_TRUE(waitFor([&] { return (xid = xWindow("geom-place")) != 0; }));
    winplace::Window w = winplace::fromToolkit(loop.win());

    // Frame agrees with the X server.
    std::optional<Rect> f;
    ASSERT_TRUE(waitFor([&] {
      f = w.Frame();
      return f && f->min == gui::Point{100, 120};
    })) << "frame never read at (100, 120)";
    EXPECT_EQ(f, xGeometry(xid));

    // Moved from this thread, which does not own the window: the move hops
    // to the window's own thread.
    ASSERT_TRUE(w.Move(R(300, 200, 640, 480)));
    EXPECT_TRUE(waitFor([&] { return xGeometry(xid) == R(300, 200, 640, 480); })) << "X server never saw the move";
    EXPECT_TRUE(waitFor([&] { return w.Frame() == R(300, 200, 640, 480); }));

    // And from the window's own thread, where it runs inline.
    base::Status inner = std::unexpected(base::Error("not run"));
    ASSERT_TRUE(loop.win()->run([&] { inner = w.Move(R(320, 220, 600, 400)); }));
    ASSERT_TRUE(inner) << inner.error().message();
    EXPECT_TRUE(waitFor([&] { return xGeometry(xid) == R(320, 220, 600, 400); }));

    // Remember and Restore through a store in a folder of the test's own.
    fs::create_directories(cfg / "VYR");
    std::ofstream(cfg / "VYR" / "windows.json")
        << R"({"viewer": {"w": 1040, "h": 680, "x": 150, "y": 90, "pw": 700, "ph": 500, "mode": "windowed"},)"
        << R"( "gone": {"w": 1040, "h": 680, "x": 5000, "y": 90, "pw": 700, "ph": 500, "mode": "windowed"}})";
    wingeom::Store store({.configDir = [cfg] { return std::optional<fs::path>(cfg); }});
    winplace::Placer placer({.store = &store});

    auto r = placer.Restore(w, "viewer");
    ASSERT_EQ(r, R(150, 90, 700, 500));
    EXPECT_TRUE(waitFor([&] { return xGeometry(xid) == R(150, 90, 700, 500); }));

    // A frame on a monitor that is not attached: 80 % of the monitor under
    // the pointer (the only one here, wherever the pointer is).
    EXPECT_TRUE(gui::platform::globalPointer());
    EXPECT_EQ(placer.Focused(), 0);
    r = placer.Restore(w, "gone");
    ASSERT_EQ(r, wingeom::Centred80(screen));
    EXPECT_TRUE(waitFor([&] { return xGeometry(xid) == wingeom::Centred80(screen); }));

    // The frame the window has now is remembered.
    placer.Remember(w, "viewer");
    EXPECT_EQ(store.Get("viewer")->Frame(), wingeom::Centred80(screen));
    store.Flush();
    wingeom::Store reread({.configDir = [cfg] { return std::optional<fs::path>(cfg); }});
    EXPECT_EQ(reread.Get("viewer")->Frame(), wingeom::Centred80(screen));
    EXPECT_EQ(reread.Get("gone")->X, 5000) << "the other record stays as it was";

    // The first-run size on this monitor at scale 1.
    auto first = placer.FirstSize(1);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->w, wingeom::Centred80(screen).width());

    // Once the window is closed nothing is read or moved.
    loop.close();
    EXPECT_FALSE(w.Frame());
    auto st = w.Move(R(10, 10, 100, 100));
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().message(), winplace::kErrNeverRan);
  });
  EXPECT_EQ(rc, 0);
  fs::remove_all(cfg);
}

TEST(RealDesktop, ShiftHeldAtLaunchReadsTheKeyboardNow) {
  // No window and no platform loop needed: this is asked before either.
  EXPECT_FALSE(wingeom::ShiftHeldAtLaunch());
  run("xdotool keydown Shift_L");
  EXPECT_TRUE(waitFor([] { return wingeom::ShiftHeldAtLaunch(); }, std::chrono::seconds(5)));
  run("xdotool keyup Shift_L");
  EXPECT_TRUE(waitFor([] { return !wingeom::ShiftHeldAtLaunch(); }, std::chrono::seconds(5)));
  run("xdotool keydown Shift_R");
  EXPECT_TRUE(waitFor([] { return wingeom::ShiftHeldAtLaunch(); }, std::chrono::seconds(5)));
  run("xdotool keyup Shift_R");
}

}  // namespace
