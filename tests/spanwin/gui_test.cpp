// The span over a real toolkit window on a private X server with openbox:
// the window covers the virtual desktop and stays above others, and goes
// back to its frame afterwards; the window that is spanned is the one named,
// not the one in front.
#include <gtest/gtest.h>

#include "base/scope.hpp"
#include "gui/platform.hpp"
#include "spanwin/spanwin.hpp"
#include "tests/winplace/gui_util.hpp"
#include "winplace/toolkit_window.hpp"

using namespace geomtest;
using gui::Rect;

namespace {

TEST(RealSpan, EnterCoversTheDesktopTopmostAndExitPutsTheNamedWindowBack) {
  int rc = gui::platform::runMain([&] {
    auto quit = base::defer([] { gui::platform::quit(0); });
    const Rect all = capture::virtualBounds();
    ASSERT_FALSE(all.empty());
    EXPECT_FALSE(spanwin::MultiMonitor()) << "Xvfb has one screen";

    WindowLoop back({.title = "geom-span", .sizeDp = gui::Size{500, 350}, .position = gui::Point{200, 150}});
    // Another window of ours, opened later, is the one in front.
    WindowLoop front({.title = "geom-front", .sizeDp = gui::Size{300, 200}, .position = gui::Point{900, 500}});
    ASSERT_TRUE(back.ok() && front.ok());
    unsigned long xb = 0, xf = 0;
    ASSERT_TRUE(waitFor([&] { return (xb = xWindow("geom-span")) && (xf = xWindow("geom-front")); }));
    const Rect before = Rect::xywh(200, 150, 500, 350);
    ASSERT_TRUE(waitFor([&] { return xGeometry(xb) == before; }));
    const Rect frontFrame = *xGeometry(xf);

    auto t = spanwin::enter(winplace::fromToolkit(back.win()));
    ASSERT_TRUE(t) << t.error().message();
    EXPECT_EQ(*t, back.win()->id());
    EXPECT_TRUE(waitFor([&] { return xGeometry(xb) == all; })) << "the named window covers the desktop";
    EXPECT_TRUE(waitFor([&] { return xAbove(xb); })) << "and stays above the others";
    EXPECT_EQ(xGeometry(xf), frontFrame) << "the window in front was not touched";
    EXPECT_FALSE(xAbove(xf));

    ASSERT_TRUE(spanwin::exit(*t));
    EXPECT_TRUE(waitFor([&] { return xGeometry(xb) == before; }));
    EXPECT_TRUE(waitFor([&] { return !xAbove(xb); }));
    auto again = spanwin::exit(*t);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message(), spanwin::kErrNoSaved);

    // A closed window cannot be spanned.
    auto w = winplace::fromToolkit(front.win());
    front.close();
    auto gone = spanwin::enter(w);
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().message(), spanwin::kErrNoWindow);
  });
  EXPECT_EQ(rc, 0);
}

}  // namespace
