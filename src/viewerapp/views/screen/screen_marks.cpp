// The drawn pointer over the remote picture, in the shape the host reports,
// and the scrollbars of a picture larger than the view. Sizes are device
// pixels where they must match the picture (the pointer), dp for the bars.
#include <cmath>
#include <numbers>

#include "gui/input.hpp"
#include "gui/path.hpp"
#include "viewerapp/views/screen/screen.hpp"
#include "vyrkit/shared_draw.hpp"

namespace viewerapp {

namespace {

constexpr gui::Color kWhite{255, 255, 255, 255};
constexpr gui::Color kBlack{0, 0, 0, 255};

// Edges are whole device pixels, with r and b exclusive: l = x - 1 and r = x + 1 give a bar two
// pixels wide.
void box(int l, int t, int r, int b, gui::Color c, gui::Context& ctx) {
  gui::fillRect(ctx.ops, gui::RectF{{float(l), float(t)}, {float(r), float(b)}}, c);
}

// The stroke goes first because it is centred on the path: of its 3 pixels, 1.5 fall inside the
// shape, and the fill then covers them. In the other order the outline would eat into the thin
// shafts.
void outlinedFill(const gui::Path& p, gui::Color fill, gui::Color outline, gui::Context& ctx) {
  gui::StrokeStyle st;
  st.width = 3;
  gui::stroke(ctx.ops, p, st, outline);
  gui::fill(ctx.ops, p, fill);
}

// The tip is the first point, {0, 0}, so it lies exactly on the pointer's position.
void arrow(float x, float y, gui::Context& ctx) {
  static constexpr gui::PointF pts[] = {{0, 0}, {0, 17}, {4.5f, 12.5f}, {7.5f, 19}, {9.5f, 18}, {6.5f, 11.5f}, {11.5f, 11.5f}};
  gui::Path p;
  p.moveTo({x + pts[0].x, y + pts[0].y});
  for (std::size_t i = 1; i < std::size(pts); ++i) p.lineTo({x + pts[i].x, y + pts[i].y});
  p.close();
  outlinedFill(p, kBlack, kWhite, ctx);
}

}  // namespace

void drawDoubleArrow(gui::Color fill, gui::Color outline, float x, float y, double angleDeg, gui::Context& ctx) {
  static constexpr gui::PointF pts[] = {{-11, 0}, {-5, -5}, {-5, -2}, {5, -2}, {5, -5},
                                        {11, 0},  {5, 5},   {5, 2},   {-5, 2}, {-5, 5}};
  const double th = angleDeg * std::numbers::pi / 180.0;
  const double c = std::cos(th), s = std::sin(th);
  gui::Path p;
  for (std::size_t i = 0; i < std::size(pts); ++i) {
    // Turned about the shape's own centre, then moved to x, y. As y grows downwards, a positive
    // angle turns clockwise: at 45 the end {11, 0} lands near {7.8, 7.8}, lower right, which gives
    // the NWSE arrow.
    const gui::PointF q{float(pts[i].x * c - pts[i].y * s + x), float(pts[i].x * s + pts[i].y * c + y)};
    if (i == 0) p.moveTo(q);
    else p.lineTo(q);
  }
  p.close();
  outlinedFill(p, fill, outline, ctx);
}

// The box shapes use the position cut to whole pixels, which keeps their edges sharp; the path
// shapes keep its fraction. A shape without a case here is drawn as the arrow.
void drawPrecisionCursor(std::string_view name, float fx, float fy, gui::Context& ctx) {
  const int x = int(fx), y = int(fy);
  switch (cursorShape(name)) {
    case shapeIBeam:
      box(x - 2, y - 10, x + 2, y + 10, kWhite, ctx);
      box(x - 1, y - 9, x + 1, y + 9, kBlack, ctx);
      box(x - 3, y - 9, x + 3, y - 7, kBlack, ctx);
      box(x - 3, y + 7, x + 3, y + 9, kBlack, ctx);
      break;
    case shapeHand:
      box(x - 2, y - 1, x + 3, y + 10, kWhite, ctx);
      box(x - 6, y + 6, x + 7, y + 17, kWhite, ctx);
      box(x - 1, y, x + 2, y + 9, kBlack, ctx);
      box(x - 5, y + 7, x + 6, y + 16, kBlack, ctx);
      break;
    case shapeCross:
      // Both white bars come before both black ones, or the second white bar would cut the first
      // black one at the centre.
      box(x - 10, y - 2, x + 10, y + 2, kWhite, ctx);
      box(x - 2, y - 10, x + 2, y + 10, kWhite, ctx);
      box(x - 9, y - 1, x + 9, y + 1, kBlack, ctx);
      box(x - 1, y - 9, x + 1, y + 9, kBlack, ctx);
      break;
    case shapeMove:
      drawDoubleArrow(kBlack, kWhite, fx, fy, 0, ctx);
      drawDoubleArrow(kBlack, kWhite, fx, fy, 90, ctx);
      break;
    case shapeResizeEW: drawDoubleArrow(kBlack, kWhite, fx, fy, 0, ctx); break;
    case shapeResizeNS: drawDoubleArrow(kBlack, kWhite, fx, fy, 90, ctx); break;
    case shapeResizeNESW: drawDoubleArrow(kBlack, kWhite, fx, fy, -45, ctx); break;
    case shapeResizeNWSE: drawDoubleArrow(kBlack, kWhite, fx, fy, 45, ctx); break;
    default: arrow(fx, fy, ctx); break;
  }
}

namespace {

// Refers straight to the fields of ui, so one routine serves both bars. startPan and pan have the
// same type: swapped in the initializer, they would still compile.
struct barRef {
  const void* tag;
  bool& grab;
  float& from;
  double& startPan;
  double& pan;
};

void barEvents(barRef b, int len, int content, double over, int d, bool vertical, gui::Context& ctx) {
  // With nothing sticking out there is no bar, so a grab from before the picture shrank must not
  // live on.
  if (over <= 0) {
    b.grab = false;
    return;
  }
  constexpr uint16_t kinds =
      gui::PointerKind::Press | gui::PointerKind::Release | gui::PointerKind::Drag | gui::PointerKind::Cancel;
  for (const gui::PointerEvent& e : ctx.pointerEvents(b.tag, kinds)) {
    const float g = vertical ? e.pos.y : e.pos.x;
    switch (e.kind) {
      case gui::PointerKind::Release:
      case gui::PointerKind::Cancel: b.grab = false; break;
      case gui::PointerKind::Press: {
        const thumbPlace th = scrollbarThumb(len, len, content, d, b.pan);
        // A press beside the thumb centres it on the pointer: with a thumb 40 long, a press at 200
        // asks for a start at 180.
        if (g < th.position || g > th.position + th.length)
          b.pan = scrollbarPan(len, len, content, d, g - th.length * 0.5);
        b.grab = true;
        b.from = g;
        // Taken after the jump above, so a drag goes on from where the thumb now is.
        b.startPan = b.pan;
        break;
      }
      case gui::PointerKind::Drag:
        // Measured from the press, not from the previous event: pressed at 200 and now at 230, the
        // shift is 30 however many events came between, so no rounding adds up.
        if (b.grab) b.pan = scrollbarDrag(len, len, content, d, b.startPan, g - b.from);
        break;
      default: break;
    }
  }
}

constexpr gui::Color kTrack{14, 20, 28, 140};
constexpr gui::Color kThumb{200, 212, 228, 204};
constexpr gui::Color kThumbHeld{255, 255, 255, 240};

}  // namespace

// Runs before the picture's origin is worked out, so a drag moves the picture in the same frame.
void scrollbarEvents(ui& u, int W, int H, int m, int t, double ox, double oy, gui::Context& ctx) {
  // Must equal the d in drawScrollbars, or presses would be tested against another thumb than the
  // one drawn.
  const int d = ctx.dp(30);
  barEvents({u.vbarTag.get(), u.vbarGrab, u.vbarFrom, u.vbarPan, u.panY}, H, t, oy, d, true, ctx);
  barEvents({u.hbarTag.get(), u.hbarGrab, u.hbarFrom, u.hbarPan, u.panX}, W, m, ox, d, false, ctx);
}

void drawScrollbars(ui& u, int W, int H, int m, int t, double ox, double oy, gui::Context& ctx) {
  const int g = ctx.dp(11), d = ctx.dp(30), i = ctx.dp(2);
  if (!(g > 0 && g < W && g < H)) return;
  // The bars show the ordinary pointer while the picture hides it.
  constexpr uint16_t kinds =
      gui::PointerKind::Press | gui::PointerKind::Release | gui::PointerKind::Drag | gui::PointerKind::Cancel;
  if (oy > 0) {
    const thumbPlace th = scrollbarThumb(H, H, t, d, u.panY);
    box(W - g, 0, W, H, kTrack, ctx);
    box(W - g + i, th.position + i, W - i, th.position + th.length - i, u.vbarGrab ? kThumbHeld : kThumb, ctx);
    const gui::RectF area{{float(W - g), 0}, {float(W), float(H)}};
    // Covers the whole track, as barEvents also answers presses beside the thumb.
    gui::pointerArea(ctx.ops, area, u.vbarTag.get(), kinds);
    gui::cursorArea(ctx.ops, area, gui::Cursor::Default);
  }
  if (ox > 0) {
    const thumbPlace th = scrollbarThumb(W, W, m, d, u.panX);
    // With both bars shown, this one is drawn later and covers the shared bottom right corner.
    box(0, H - g, W, H, kTrack, ctx);
    box(th.position + i, H - g + i, th.position + th.length - i, H - i, u.hbarGrab ? kThumbHeld : kThumb, ctx);
    const gui::RectF area{{0, float(H - g)}, {float(W), float(H)}};
    gui::pointerArea(ctx.ops, area, u.hbarTag.get(), kinds);
    gui::cursorArea(ctx.ops, area, gui::Cursor::Default);
  }
}

}  // namespace viewerapp
