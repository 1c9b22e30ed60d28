// The arithmetic of the remote picture: fit, zoom and pan, the glide at
// the edges, the zoom percentage, picture coordinates, cursor names and the
// scrollbar thumb, each from a table of cases.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "viewerapp/views/frame.hpp"
#include "viewerapp/views/screen/screen_geom.hpp"

namespace {

using namespace viewerapp;

TEST(ScreenGeom, FitZoomOverflowAndOrigin) {
  struct row {
    const char* what;
    int W, H, w, h;
    bool fit;
    double zoom;
    int m, t;
    double ox, oy;
    int originX, originY;  // with no pan
  };
  const row rows[] = {
      {"1920x1080 fitted into 1280x800", 1280, 800, 1920, 1080, true, 1, 1280, 720, 0, 0, 0, 40},
      {"the same at 1:1", 1280, 800, 1920, 1080, false, 1, 1920, 1080, 320, 140, -320, -140},
      {"smaller than the view at 1:1", 1280, 800, 640, 480, false, 1, 640, 480, 0, 0, 320, 160},
      // Floating error of the fit factor must not lose the side that fits:
      // 1366 × (719 / 1366) is 718.99999… in doubles; the side is 719.
      {"1366 wide fitted into 719", 719, 800, 1366, 768, true, 1, 719, 404, 0, 0, 0, 198},
      {"odd sizes centre by integer division", 101, 51, 50, 50, false, 1, 50, 50, 0, 0, 25, 0},
      {"an empty view fits by 1", 0, 0, 1920, 1080, true, 1, 1920, 1080, 960, 540, -960, -540},
      {"zoomed to 8", 1280, 800, 1920, 1080, false, 8, 15360, 8640, 7040, 3920, -7040, -3920},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    const screenGeom g = geomOf(r.W, r.H, r.w, r.h, r.fit, r.zoom);
    EXPECT_EQ(g.m, r.m);
    EXPECT_EQ(g.t, r.t);
    EXPECT_DOUBLE_EQ(g.ox, r.ox);
    EXPECT_DOUBLE_EQ(g.oy, r.oy);
    EXPECT_EQ(originOf(r.W, g.m, 0), r.originX);
    EXPECT_EQ(originOf(r.H, g.t, 0), r.originY);
  }
  const screenGeom fitted = geomOf(1280, 800, 1920, 1080, true, 1);
  EXPECT_NEAR(fitted.fit, 0.6667, 1e-4);
  EXPECT_EQ(fitted.scale, fitted.fit);
  // A picture side of 0 gives the substitute factor, never a division by 0.
  EXPECT_EQ(geomOf(1280, 800, 0, 1080, true, 1).fit, 1);
  // The pan is added truncated toward zero.
  EXPECT_EQ(originOf(1280, 1920, 100.9), -220);
  EXPECT_EQ(originOf(1280, 1920, -100.9), -420);
  EXPECT_EQ(originOf(1280, 1920, std::numeric_limits<double>::quiet_NaN()), -320);
}

TEST(ScreenGeom, ZoomStepsFitAndPercent) {
  // From fitted 0.6667 one step in gives 0.8333, shown as 83; 67 while fitted.
  const double in = zoomStep(true, 1280.0 / 1920.0, 1, 1.25);
  EXPECT_NEAR(in, 0.8333, 1e-4);
  EXPECT_EQ(zoomPercent(false, 0, in), 83);
  EXPECT_EQ(zoomPercent(true, 1280.0 / 1920.0, 3), 67);
  EXPECT_EQ(zoomPercent(true, 0, 3), 100);  // no picture drawn yet
  double z = 0.1;
  for (int i = 0; i < 8; ++i) z = zoomStep(false, 0, z, 0.8);
  EXPECT_DOUBLE_EQ(z, 0.1);
  EXPECT_DOUBLE_EQ(zoomStep(false, 0, 7, 1.25), 8);
  EXPECT_DOUBLE_EQ(zoomStep(true, 0, 5, 1.25), 1.25);  // base 1 while fitted without a fit factor
}

TEST(ScreenGeom, EdgePanSpeeds) {
  struct row {
    double p, extent, speed;
  };
  const row rows[] = {
      {0, 1920, 20}, {24, 1920, 10}, {47.999, 1920, 20 * (1 - 47.999 / 48)}, {48, 1920, 0},
      {960, 1920, 0}, {1919, 1920, -(1 - 1.0 / 48) * 20}, {1920 - 24, 1920, -10}, {1872, 1920, 0},
  };
  for (const row& r : rows) EXPECT_NEAR(edgePanSpeed(r.p, r.extent), r.speed, 1e-9) << "p " << r.p;
  EXPECT_NEAR(edgePanSpeed(1919, 1920), -19.58, 0.01);
}

TEST(ScreenGeom, PictureCoordinatesNeverNaN) {
  struct row {
    double p;
    int origin, len;
    std::optional<double> want;
  };
  const row rows[] = {
      {640, 0, 1280, 0.5}, {0, 0, 1280, 0.0}, {-30, 0, 1280, 0.0}, {2000, 0, 1280, 1.0},
      {10, 40, 720, 0.0},  // the black bar above a fitted picture
      {400, 40, 720, 0.5}, {5, 0, 0, std::nullopt}, {5, 3, -2, std::nullopt},
  };
  for (const row& r : rows) {
    const auto got = normOf(r.p, r.origin, r.len);
    ASSERT_EQ(got.has_value(), r.want.has_value()) << r.p;
    if (got) {
      EXPECT_DOUBLE_EQ(*got, *r.want) << r.p;
    }
  }
}

TEST(ScreenGeom, CursorShapeNames) {
  struct row {
    const char* name;
    int shape;
  };
  const row rows[] = {
      {"", shapeArrow},           {"default", shapeArrow},       {"Pointer", shapeArrow},
      {"zoom-in", shapeArrow},    {"resize", shapeArrow},         {"-resize", shapeArrow},
      {"text", shapeIBeam},       {"vertical-text", shapeIBeam}, {"pointer", shapeHand},
      {"grab", shapeHand},        {"grabbing", shapeHand},       {"cell", shapeCross},
      {"crosshair", shapeCross},  {"move", shapeMove},           {"all-scroll", shapeMove},
      {"ew-resize", shapeResizeEW}, {"col-resize", shapeResizeEW}, {"e-resize", shapeResizeEW},
      {"w-resize", shapeResizeEW}, {"ns-resize", shapeResizeNS}, {"row-resize", shapeResizeNS},
      {"n-resize", shapeResizeNS}, {"s-resize", shapeResizeNS},  {"nesw-resize", shapeResizeNESW},
      {"ne-resize", shapeResizeNESW}, {"sw-resize", shapeResizeNESW}, {"nwse-resize", shapeResizeNWSE},
      {"nw-resize", shapeResizeNWSE}, {"se-resize", shapeResizeNWSE}, {"EW-resize", shapeArrow},
      {"x-resize", shapeArrow},
  };
  for (const row& r : rows) EXPECT_EQ(cursorShape(r.name), r.shape) << '"' << r.name << '"';
}

TEST(ScreenGeom, ScrollbarThumbJumpAndDrag) {
  // A view 800 px high over a picture 1080 px high, 30 px minimum thumb.
  struct row {
    double pan;
    int position;
  };
  for (const row& r : {row{0, 104}, row{140, 0}, row{-140, 208}, row{70, 52}, row{500, 0}, row{-500, 208}}) {
    const thumbPlace th = scrollbarThumb(800, 800, 1080, 30, r.pan);
    EXPECT_EQ(th.length, 592);
    EXPECT_EQ(th.position, r.position) << "pan " << r.pan;
  }
  // A press at y = 700 (below the thumb) centres the thumb there: clamped to −140.
  const double jumped = scrollbarPan(800, 800, 1080, 30, 700 - 592 * 0.5);
  EXPECT_DOUBLE_EQ(jumped, -140);
  // Dragging from there 50 px up.
  EXPECT_NEAR(scrollbarDrag(800, 800, 1080, 30, jumped, -50), -72.69, 0.01);
  // The jump is the inverse of the thumb position.
  EXPECT_NEAR(scrollbarPan(800, 800, 1080, 30, 52), 70, 1e-9);
  // A picture 40 times taller than the view: the minimum thumb.
  EXPECT_EQ(scrollbarThumb(800, 800, 32000, 30, 0).length, 30);
  // Nothing to scroll, or no track.
  EXPECT_EQ(scrollbarThumb(800, 800, 800, 30, 0).length, 800);
  EXPECT_EQ(scrollbarThumb(0, 0, 800, 30, 0).position, 0);
  EXPECT_EQ(scrollbarPan(800, 800, 600, 30, 100), 0);
  EXPECT_EQ(scrollbarDrag(800, 800, 600, 30, 5, 100), 0);
  // A thumb as long as the track: the jump shows the start, a drag keeps the pan.
  EXPECT_DOUBLE_EQ(scrollbarPan(20, 20, 1000, 30, 5), 490);
  EXPECT_DOUBLE_EQ(scrollbarDrag(20, 20, 1000, 30, 100, 7), 100);
  EXPECT_DOUBLE_EQ(scrollbarDrag(20, 20, 1000, 30, 900, 7), 490);
}

}  // namespace
