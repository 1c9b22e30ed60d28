/*
 * Draws the window-control glyphs as stroked polylines whose points are fractions of one square's
 * side, so they scale with the display. winCtrlIcon picks the points by kind and polyline strokes
 * them.
 */
#include "desk/win_glyphs.hpp"

#include <algorithm>
#include <initializer_list>

#include "gui/ops.hpp"
#include "gui/path.hpp"

namespace viewerapp {

namespace {

// The path is not closed by itself: an outline has to repeat its first point at the end.
void polyline(gui::Context& ctx, std::initializer_list<gui::PointF> pts, float width, gui::Color c) {
  gui::Path p;
  bool first = true;
  for (gui::PointF q : pts) {
    if (first) p.moveTo(q);
    else p.lineTo(q);
    first = false;
  }
  gui::StrokeStyle st;
  st.width = width;
  gui::stroke(ctx.ops, p, st, c);
}

}  // namespace

gui::Dimensions winCtrlIcon(int kind, gui::Color c, gui::Context& ctx) {
  const int side = ctx.dp(11);
  const float s = static_cast<float>(side);
  // At least one pixel, so the line cannot vanish at a small scale.
  const float w = static_cast<float>(std::max(1, ctx.dp(1)));
  switch (kind) {
    case kCtrlMinimize: polyline(ctx, {{0, 0.72f * s}, {s, 0.72f * s}}, w, c); break;
    // Corners sit one line width inside: with side 11 and width 1 they run from 1 to 10.
    case kCtrlMaximize: polyline(ctx, {{w, w}, {s - w, w}, {s - w, s - w}, {w, s - w}, {w, w}}, w, c); break;
    case kCtrlRestore:
      // The rear window stays open where the front one, drawn next, overlaps it.
      polyline(ctx, {{0.3f * s, 0.22f * s}, {s - w, 0.22f * s}, {s - w, 0.7f * s}, {0.78f * s, 0.7f * s}}, w, c);
      polyline(ctx, {{w, 0.42f * s}, {0.62f * s, 0.42f * s}, {0.62f * s, s - w}, {w, s - w}, {w, 0.42f * s}}, w, c);
      break;
    case kCtrlSpan:
      polyline(ctx, {{0, 0.46f * s}, {0.5f * s, 0.04f * s}, {s, 0.46f * s}}, w, c);
      polyline(ctx, {{0, 0.96f * s}, {0.5f * s, 0.54f * s}, {s, 0.96f * s}}, w, c);
      break;
    default:
      polyline(ctx, {{0, 0}, {s, s}}, w, c);
      polyline(ctx, {{s, 0}, {0, s}}, w, c);
      break;
  }
  return {{side, side}, 0};
}

}  // namespace viewerapp
