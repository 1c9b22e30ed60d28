/*
 * Checks the pure rules that decide where a window opens, using tables of frames and monitor
 * layouts, with no real window or desktop involved. Usable says whether a remembered frame can
 * still be reached, Centred80 works out a default frame for one screen, and Fit makes a frame no
 * larger than its monitor and moves it on. Place ties these together: a usable stored frame goes
 * through fitting, otherwise the indexed screen supplies a centred one. An empty optional means
 * there is nothing sensible to place.
 */
#include "wingeom/placement.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

namespace wingeom {
namespace {

// Takes a corner and a size, while a braced Rect takes its two corners; the overflow test needs
// the second form because its extents do not fit an int.
Rect R(int x, int y, int w, int h) { return Rect::xywh(x, y, w, h); }

// Monitor layouts the rules are checked over.
const std::vector<Rect> kOne = {R(0, 0, 1920, 1080)};
// A second monitor right of the first.
const std::vector<Rect> kSideBySide = {R(0, 0, 1920, 1080), R(1920, 0, 1920, 1080)};
// Mixed resolution (a 4K panel beside a 1080p one, left of the primary, at
// negative coordinates and lower down).
const std::vector<Rect> kMixedLeft = {R(0, 0, 1920, 1080), R(-3840, 300, 3840, 2160)};
// A monitor above the primary.
const std::vector<Rect> kStacked = {R(0, 0, 2560, 1440), R(320, -1080, 1920, 1080)};

// The rows pin the grab area to the frame's top left 160 x 48 pixels, cut down to the frame if
// that is smaller. At x 1760 it ends at 1760 + 160 = 1920, which still counts as inside, and 1761
// does not; likewise 1032 + 48 = 1080 passes and 1033 fails. A 100 px wide frame at 1820 ends at
// 1920 and passes.
TEST(Usable, TheGrabAreaMustLieWhollyInOneScreen) {
  struct Case {
    const char* name;
    Rect frame;
    std::vector<Rect> screens;
    bool usable;
  } cases[] = {
      {"well inside", R(100, 100, 800, 600), kOne, true},
      {"exactly at the corner", R(0, 0, 800, 600), kOne, true},
      {"grab area touching the right edge", R(1760, 1032, 800, 600), kOne, true},
      {"one px too far right", R(1761, 100, 800, 600), kOne, false},
      {"one px too low", R(100, 1033, 800, 600), kOne, false},
      {"only the lower part off screen", R(100, 900, 800, 600), kOne, true},
      {"left of the desktop", R(-1, 100, 800, 600), kOne, false},
      {"above the desktop", R(100, -1, 800, 600), kOne, false},
      {"on a monitor that is gone", R(2100, 100, 800, 600), kOne, false},
      {"on the second monitor", R(2100, 100, 800, 600), kSideBySide, true},
      {"straddling the border of two monitors", R(1850, 100, 800, 600), kSideBySide, false},
      {"straddling, though a narrow frame would fit", R(1900, 100, 100, 600), kSideBySide, false},
      {"narrow frame: its grab area is as wide as it", R(1820, 100, 100, 600), kSideBySide, true},
      {"negative coordinates on the left monitor", R(-3000, 500, 1200, 900), kMixedLeft, true},
      {"left monitor starts lower", R(-3000, 200, 1200, 900), kMixedLeft, false},
      {"monitor above", R(400, -1000, 1000, 700), kStacked, true},
      {"straddling top and bottom monitor", R(400, -20, 1000, 700), kStacked, false},
      {"zero width", R(100, 100, 0, 600), kOne, false},
      {"zero height", R(100, 100, 800, 0), kOne, false},
      {"no screens", R(100, 100, 800, 600), {}, false},
      {"short frame: grab area as high as it", R(100, 1060, 800, 20), kOne, true},
  };
  for (const auto& c : cases) EXPECT_EQ(Usable(c.frame, c.screens), c.usable) << c.name;
}

TEST(Usable, ExtremeCoordinatesDoNotOverflow) {
  // Adding the grab area's size to a corner this close to INT_MAX would overflow an int.
  EXPECT_FALSE(Usable(Rect{{INT_MAX - 10, INT_MAX - 10}, {INT_MAX, INT_MAX}}, kOne));
  // The width of this frame, INT_MAX - INT_MIN, does not fit an int either, so it must be worked
  // out in a wider type or not at all.
  EXPECT_FALSE(Usable(Rect{{INT_MIN, INT_MIN}, {INT_MAX, INT_MAX}}, kOne));
  // Here the screen has the oversized extent, and the small frame inside it must still be
  // accepted.
  EXPECT_TRUE(Usable(R(10, 10, 100, 100), std::vector<Rect>{Rect{{INT_MIN, INT_MIN}, {INT_MAX, INT_MAX}}}));
}

// The size is rounded down first and the margin is then half of what remains. For 1366 x 768 the
// size is 1092 x 614, so the corner is (1366 - 1092) / 2 = 137 and (768 - 614) / 2 = 77; a plain
// tenth of the width would give 136. If either side rounds to 0, the result is the empty Rect.
TEST(Centred80, EightyPercentCentredInWholePixels) {
  struct Case {
    Rect screen, want;
  } cases[] = {
      {R(0, 0, 1920, 1080), R(192, 108, 1536, 864)},
      {R(1920, 0, 1920, 1080), R(2112, 108, 1536, 864)},
      {R(-3840, 300, 3840, 2160), R(-3456, 516, 3072, 1728)},
      {R(0, 0, 1366, 768), R(137, 77, 1092, 614)},  // 1092.8 and 614.4 round down
      {R(0, 0, 1, 1), Rect{}},                      // 0.8 px is nothing
      {R(0, 0, 2, 100), R(0, 10, 1, 80)},
      {R(0, 0, 0, 1080), Rect{}},
      {Rect{}, Rect{}},
  };
  for (const auto& c : cases) EXPECT_EQ(Centred80(c.screen), c.want) << c.screen.min.x << "," << c.screen.min.y;
}

TEST(Place, StoredFrameWhenUsableElseCentredOnTheGivenScreen) {
  // X, Y, PW and PH make up the frame that is placed; W and H are a separate size that does not
  // show in the result.
  Geometry placed{.W = 1040, .H = 680, .X = 2100, .Y = 100, .PW = 1298, .PH = 874, .Mode = "windowed"};
  Geometry noFrame{.W = 1040, .H = 680, .Mode = "windowed"};
  struct Case {
    const char* name;
    Geometry g;
    // Matters only when the stored frame is missing or unusable; an index outside the list falls
    // back to screen 0.
    int index;
    std::vector<Rect> screens;
    // Also empty when the chosen screen is too small to centre on, even if another screen would
    // do.
    std::optional<Rect> want;
  } cases[] = {
      {"no screens", placed, 0, {}, std::nullopt},
      {"usable frame kept", placed, 0, kSideBySide, R(2100, 100, 1298, 874)},
      {"usable frame kept whatever the index", placed, 1, kSideBySide, R(2100, 100, 1298, 874)},
      {"monitor gone: centred on the given screen", placed, 0, kOne, R(192, 108, 1536, 864)},
      {"no frame: centred on screen 1", noFrame, 1, kSideBySide, R(2112, 108, 1536, 864)},
      {"index 5 of two screens: screen 0", noFrame, 5, kSideBySide, R(192, 108, 1536, 864)},
      {"negative index: screen 0", noFrame, -1, kMixedLeft, R(192, 108, 1536, 864)},
      {"centred on a monitor at negative coordinates", noFrame, 1, kMixedLeft, R(-3456, 516, 3072, 1728)},
      {"the chosen screen too small to centre on", noFrame, 1, {R(0, 0, 1920, 1080), R(1920, 0, 1, 1)}, std::nullopt},
      // Remembered from a larger display: fitted to the monitor its title
      // bar is on, the controls at its right and bottom in reach.
      {"larger than an 800 x 600 screen", {.W = 1600, .H = 1000, .X = 0, .Y = 0, .PW = 1600, .PH = 1000},
       0, {R(0, 0, 800, 600)}, R(0, 0, 800, 600)},
      {"larger than a 1024 x 768 screen and off its bottom right",
       {.W = 1600, .H = 1000, .X = 300, .Y = 200, .PW = 1600, .PH = 1000}, 0, {R(0, 0, 1024, 768)},
       R(0, 0, 1024, 768)},
      {"wider than its monitor only", {.W = 1600, .H = 600, .X = 2000, .Y = 300, .PW = 2400, .PH = 600}, 0,
       kSideBySide, R(1920, 300, 1920, 600)},
      {"on the second monitor, past its right edge", placed, 0, {R(0, 0, 1920, 1080), R(1920, 0, 1280, 1024)},
       R(1920, 100, 1280, 874)},
  };
  for (const auto& c : cases) EXPECT_EQ(Place(c.g, c.index, c.screens), c.want) << c.name;
}

// A frame is fitted to the monitor it belongs on: the one that holds its
// grab area, else the one it overlaps most, else the first. It is made no
// larger than that monitor and moved onto it as far as needed; a frame that
// lies on its monitor whole stays as it is.
TEST(Fit, AFrameIsFittedToItsMonitor) {
  // The grab area of a frame at x 1800 spans two monitors, so overlap decides: 120 px lie on the
  // first and 680 on the second, and x becomes 1920. Moving left works from the far edge: at x
  // 1500 the 800 px frame ends up at 1920 - 800 = 1120. Size is limited before position, so a
  // frame larger than its screen lands on the screen's own corner.
  struct Case {
    const char* name;
    Rect frame;
    std::vector<Rect> screens;
    std::optional<Rect> want;
  } cases[] = {
      {"no screens", R(0, 0, 800, 600), {}, std::nullopt},
      {"wholly on its monitor: kept", R(100, 100, 800, 600), kOne, R(100, 100, 800, 600)},
      {"the whole monitor: kept", R(0, 0, 1920, 1080), kOne, R(0, 0, 1920, 1080)},
      {"centred larger than the screen after full screen", R(-288, -116, 1600, 1000), {R(0, 0, 1024, 768)},
       R(0, 0, 1024, 768)},
      {"larger than an 800 x 600 screen", R(0, 0, 1600, 1000), {R(0, 0, 800, 600)}, R(0, 0, 800, 600)},
      {"its lower part off screen: moved up", R(100, 900, 800, 600), kOne, R(100, 480, 800, 600)},
      {"its title bar above the screen: moved down", R(100, -50, 800, 600), kOne, R(100, 0, 800, 600)},
      {"past the left edge", R(-300, 100, 800, 600), kOne, R(0, 100, 800, 600)},
      {"mostly on the second monitor", R(1800, 100, 800, 600), kSideBySide, R(1920, 100, 800, 600)},
      {"mostly on the first monitor", R(1500, 100, 800, 600), kSideBySide, R(1120, 100, 800, 600)},
      {"on a monitor left of the primary, at negative coordinates", R(-4000, 250, 5000, 3000), kMixedLeft,
       R(-3840, 300, 3840, 2160)},
      {"on no monitor: onto the first", R(5000, 5000, 800, 600), kSideBySide, R(1120, 480, 800, 600)},
      {"a monitor above", R(400, -1200, 1000, 700), kStacked, R(400, -1080, 1000, 700)},
      {"far beyond any desktop", R(INT_MIN / 4, INT_MIN / 4, 800, 600), kOne, R(0, 0, 800, 600)},
  };
  for (const auto& c : cases) EXPECT_EQ(Fit(c.frame, c.screens), c.want) << c.name;
}

}  // namespace
}  // namespace wingeom
