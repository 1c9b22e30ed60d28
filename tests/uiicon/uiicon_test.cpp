/*
 * Checks the icons by drawing them into an off-screen frame and reading back what was recorded.
 * Most tests go through drawAt, which lays out one icon and hands the frame's operations to
 * collect, which sorts them into stroke points and fill bounds. Those are compared with numbers
 * worked out from a grid of 24 units. The last two tests render real pixels instead and write
 * pictures to the shot folder.
 */
#include "uiicon/uiicon.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "gui/headless.hpp"
#include "gui/inspect.hpp"

namespace uiicon {
namespace {

using gui::Color;

// The points of every path of the frame's stroke and fill operations.
struct Drawn {
  // Whole operations are kept because the tests also read the stroke width, cap and join from
  // them.
  std::vector<gui::Op> strokes, fills;
  std::vector<std::vector<gui::PointF>> strokePoints;  // per sub-path, end points only
  std::vector<gui::RectF> fillBounds;
};

// Points are copied out, so the results of two draws on the same frame can be compared side by
// side. Sub-paths of all strokes go into one flat list: strokePoints[1] is the second sub-path,
// not the second operation.
Drawn collect(const gui::Ops& ops) {
  Drawn d;
  for (const gui::Op& op : ops.ops()) {
    if (op.kind == gui::OpKind::StrokePath) {
      d.strokes.push_back(op);
      gui::PathView pv = ops.path(op);
      size_t a = 0;
      for (gui::PathVerb v : pv.verbs) {
        int n = gui::pathVerbArgs(v);
        // A Move opens a new sub-path. Lines and curves append to the last one, so a path has to
        // begin with a Move.
        if (v == gui::PathVerb::Move) d.strokePoints.emplace_back();
        if (v == gui::PathVerb::Move || v == gui::PathVerb::Line)
          d.strokePoints.back().push_back({pv.args[a], pv.args[a + 1]});
        // The first four numbers are the two control points; the end point is the third pair.
        if (v == gui::PathVerb::Cubic) d.strokePoints.back().push_back({pv.args[a + 4], pv.args[a + 5]});
        // The arguments lie in one flat array, so the position must advance for every verb,
        // including those that record no point, or later points would be read from the wrong
        // place.
        a += n;
      }
    } else if (op.kind == gui::OpKind::FillPath) {
      d.fills.push_back(op);
      d.fillBounds.push_back(ops.path(op).bounds());
    }
  }
  return d;
}

Drawn drawAt(gui::test::Frame& f, Kind k, float sizeDp, gui::Dimensions* dims = nullptr) {
  gui::Dimensions d = f.layout(gui::Constraints::loose(f.size()), [&](gui::Context& c) {
    return Draw(c, k, Color::rgb(0x102a43), sizeDp);
  });
  if (dims) *dims = d;
  return collect(f.ops());
}

TEST(Icons, UnknownKindsDrawNothingAndKeepTheirSquare) {
  gui::test::Frame f({100, 100}, {2, 2});
  // 0 and 39 lie just outside the valid range of 1 to 38. The square is still 16 dp at 2 px per
  // dp, so 32 px.
  for (Kind k : {0, 39, -1, 1000}) {
    gui::Dimensions d;
    Drawn dr = drawAt(f, k, 16, &d);
    EXPECT_EQ(d.size, (gui::Size{32, 32})) << k;
    EXPECT_EQ(f.ops().size(), 0u) << k;
  }
  gui::Dimensions d;
  drawAt(f, iconLock, 0, &d);
  EXPECT_EQ(d.size, (gui::Size{0, 0}));
  EXPECT_EQ(f.ops().size(), 0u);
}

TEST(Icons, StrokeWidthHasAOnePixelMinimum) {
  gui::test::Frame f({100, 100});
  // The width is 0.09 of the icon's size in pixels: 16 px gives 1.44, and 16 dp at scale 2 gives
  // 2.88. 8 and 10 px would give 0.72 and 0.9, so both are raised to 1.
  struct Case {
    float dp, scale, width;
  } cases[] = {{16, 1, 1.44f}, {8, 1, 1.f}, {10, 1, 1.f}, {24, 1, 2.16f}, {16, 2, 2.88f}};
  for (auto& c : cases) {
    f.metric = {c.scale, c.scale};
    Drawn d = drawAt(f, iconClose, c.dp);
    ASSERT_EQ(d.strokes.size(), 1u);
    EXPECT_NEAR(d.strokes[0].f, c.width, 1e-4) << c.dp << " dp at " << c.scale;
    EXPECT_EQ(d.strokes[0].u8a, uint8_t(gui::Cap::Round));
    EXPECT_EQ(d.strokes[0].u8b, uint8_t(gui::Join::Round));
  }
}

TEST(Icons, GridUnitsArePixelsAt24) {
  // Grid fractions are held to three decimals: 4.7 / 24 = 0.1958 becomes 0.196, and the tie 10.5 /
  // 24 = 0.4375 goes down to 0.437. This is why the positions below allow 0.01: grid 2 lands on
  // 1.992 px.
  EXPECT_NEAR(gridToPx(2, 24) / 24, 0.083f, 1e-6);
  EXPECT_NEAR(gridToPx(10.5f, 24) / 24, 0.437f, 1e-6);
  EXPECT_NEAR(gridToPx(4.7f, 24) / 24, 0.196f, 1e-6);

  gui::test::Frame f({100, 100});
  Drawn d = drawAt(f, iconMonitor, 24);
  ASSERT_EQ(d.strokePoints.size(), 3u);  // screen outline, stand, base
  float minX = 1e9, minY = 1e9, maxX = -1e9, maxY = -1e9;
  for (auto p : d.strokePoints[0]) {
    minX = std::min(minX, p.x), minY = std::min(minY, p.y);
    maxX = std::max(maxX, p.x), maxY = std::max(maxY, p.y);
  }
  EXPECT_NEAR(minX, 2, 0.01);
  EXPECT_NEAR(minY, 4, 0.01);
  EXPECT_NEAR(maxX, 22, 0.01);
  EXPECT_NEAR(maxY, 16, 0.01);
  // The outline starts at (a.x + r, a.y) and runs clockwise.
  EXPECT_NEAR(d.strokePoints[0][0].x, 4, 0.01);
  // The left edge is at 2 and the outline starts at 4, so the corner radius is 2. The top edge
  // then ends at 22 - 2 = 20, and the next corner curve ends at 4 + 2 = 6.
  EXPECT_NEAR(d.strokePoints[0][0].y, 4, 0.01);
  EXPECT_NEAR(d.strokePoints[0][1].x, 20, 0.01);
  EXPECT_NEAR(d.strokePoints[0][2].y, 6, 0.01);
  EXPECT_NEAR(d.strokePoints[1][0].x, 12, 0.01);
  EXPECT_NEAR(d.strokePoints[1][1].y, 20, 0.01);
}

TEST(Icons, DotsAreWholePixels) {
  gui::test::Frame f({100, 100});
  // The padlock's dot: radius trunc(0.048 x 16) = 0 at 16 px, gone.
  Drawn small = drawAt(f, iconLock, 16);
  EXPECT_TRUE(small.fills.empty());
  // At 48 px: radius 2 around (trunc(0.5 x 48), trunc(0.687 x 48)) = (24, 32).
  Drawn big = drawAt(f, iconLock, 48);
  ASSERT_EQ(big.fills.size(), 1u);
  // 0.687 x 48 is 32.976, so a centre that was rounded instead of cut would move these bounds down
  // by one pixel.
  gui::RectF b = big.fillBounds[0];
  EXPECT_NEAR(b.min.x, 22, 1e-3);
  EXPECT_NEAR(b.max.x, 26, 1e-3);
  EXPECT_NEAR(b.min.y, 30, 1e-3);
  EXPECT_NEAR(b.max.y, 34, 1e-3);
  // The unlocked padlock lacks only the last shackle segment.
  Drawn open = drawAt(f, iconUnlock, 48);
  EXPECT_EQ(open.strokePoints[1].size() + 1, big.strokePoints[1].size());
}

TEST(Icons, SizesAreGeometricallySimilar) {
  gui::test::Frame f({200, 200});
  for (Kind k = kFirstKind; k <= kLastKind; ++k) {
    SCOPED_TRACE(k);
    // Both sizes give strokes above the one pixel minimum, 2.16 and 6.48 px, so the widths keep
    // the ratio of 3 too. Dots are not compared, since cutting to whole pixels breaks the ratio.
    Drawn a = drawAt(f, k, 24);
    Drawn b = drawAt(f, k, 72);
    // The loops index b by a's counts, so a mismatch must end the test here.
    ASSERT_EQ(a.strokePoints.size(), b.strokePoints.size());
    ASSERT_FALSE(a.strokes.empty());
    for (size_t i = 0; i < a.strokePoints.size(); ++i) {
      ASSERT_EQ(a.strokePoints[i].size(), b.strokePoints[i].size());
      for (size_t j = 0; j < a.strokePoints[i].size(); ++j) {
        EXPECT_NEAR(a.strokePoints[i][j].x * 3, b.strokePoints[i][j].x, 1e-3);
        EXPECT_NEAR(a.strokePoints[i][j].y * 3, b.strokePoints[i][j].y, 1e-3);
      }
    }
    EXPECT_NEAR(a.strokes[0].f * 3, b.strokes[0].f, 1e-4);
    // Every shape stays in its square, give or take half a stroke.
    float half = b.strokes[0].f / 2 + 0.01f;
    for (auto& sp : b.strokePoints)
      for (auto p : sp) {
        EXPECT_GE(p.x, -half);
        EXPECT_LE(p.x, 72 + half);
        EXPECT_GE(p.y, -half);
        EXPECT_LE(p.y, 72 + half);
      }
  }
}

TEST(Icons, PixelsFollowTheStrokes) {
  // The check mark at 24 dp and 2 px per dp: the stroke covers its corner
  // point and leaves the far corner of the square untouched.
  gui::test::Frame f({48, 48}, {2, 2});
  f.layout([&](gui::Context& c) { return Widget(iconCheck, Color::rgb(0xff0000), 24)(c); });
  auto px = f.render(Color::rgb(0xffffff));
  auto at = [&](int x, int y) {
    // Rows are found by the stride, which may be longer than the visible width. The mask drops the
    // top byte and leaves the colour.
    const uint32_t* row = reinterpret_cast<const uint32_t*>(px->data() + y * px->stride());
    return row[x] & 0xffffff;
  };
  // (10, 18) on the grid is (20, 36) at 48 px.
  EXPECT_EQ(at(int(gridToPx(10, 48)), int(gridToPx(18, 48))), 0xff0000u);
  EXPECT_EQ(at(2, 2), 0xffffffu);
  EXPECT_EQ(at(45, 45), 0xffffffu);
  gui::writePNG(*px, gui::test::shotDir() + "/uiicon-check.png");
}

TEST(Icons, SheetOfAllIcons) {
  // All 38 at 24 dp and 2 px per dp, for a person to look at.
  gui::test::Frame f({10 * 56, 4 * 56}, {2, 2});
  f.layout([&](gui::Context& c) {
    for (Kind k = kFirstKind; k <= kLastKind; ++k) {
      // A cell is 56 px: a 48 px icon with 4 px on either side. Kinds start at 1, so kind 11 opens
      // the second row at (4, 60).
      gui::ScopedOffset off(c.ops, {((k - 1) % 10) * 56 + 4, ((k - 1) / 10) * 56 + 4});
      Draw(c, k, Color::rgb(0x102a43), 24);
    }
    return gui::Dimensions{f.size(), 0};
  });
  auto px = f.render(Color::rgb(0xffffff));
  ASSERT_TRUE(gui::writePNG(*px, gui::test::shotDir() + "/uiicon-sheet.png"));
}

}  // namespace
}  // namespace uiicon
