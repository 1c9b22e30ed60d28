/*
 * Draws a rounded fill, skipping an empty size, and measures a widget under a separate context so
 * the caller's constraints stay as they were.
 */
#include "vyrkit/fill.hpp"

#include "gui/input.hpp"
#include "gui/ops.hpp"

namespace vyrkit {

void roundedFill(int w, int h, gui::Color c, float radiusDp, gui::Context& ctx) {
  if (w <= 0 || h <= 0) return;
  gui::fillRRect(ctx.ops, gui::RectF({0, 0}, {float(w), float(h)}), gui::Radii::all(ctx.metric.dpf(radiusDp)), c);
}

int widthOf(gui::Widget w, gui::Context& ctx) {
  gui::Context m = ctx.with({{0, 0}, {1 << 20, ctx.constraints.max.h}});
  return gui::measure(m, w).size.w;
}

}  // namespace vyrkit
