/*
 * Paints a card around its content. The content is recorded first to get its size, then the
 * shadow, the border and the fill are painted, and the recording is replayed on top. The returned
 * size is that of the padded content; the shadow reaches beyond it without being counted.
 */
#include "uikit/card.hpp"

#include <utility>

#include "gui/layout.hpp"
#include "gui/ops.hpp"

namespace uikit {

gui::Dimensions Card::Layout(gui::Context& ctx, gui::Widget content) const {
  gui::Context inner = ctx.with(ctx.constraints);
  if (FullWidth) inner.constraints.min.w = inner.constraints.max.w;

  // The content is recorded first so it can be painted over the background.
  gui::Dimensions d;
  gui::CallOp call;
  {
    gui::Macro m = gui::Macro::record(ctx.ops);
    d = gui::Inset::uniform(Padding).layout(inner, content);
    call = m.stop();
  }
  const int w = d.size.w, h = d.size.h;
  const int r = ctx.dp(Radius);
  const float top = SquareTop ? 0.f : float(r), bottom = SquareBottom ? 0.f : float(r);
  const gui::Radii outer{top, top, bottom, bottom};

  if (Elevation > 0 && !SquareTop && !SquareBottom) {
    const int e = ctx.dp(Elevation);
    // Each layer grows by g on every side, moves down by d and is fainter than the one before,
    // which fakes a soft edge. For e = 6 they are {0, 2, 28}, {3, 6, 16} and {6, 12, 8}.
    struct Layer {
      int g, d, alpha;
    } layers[] = {{0, std::max(e / 3, 1), 28}, {e / 2, e, 16}, {e, 2 * e, 8}};
    for (const Layer& l : layers) {
      gui::RectF rect{{float(-l.g), float(l.d - l.g)}, {float(w + l.g), float(h + l.g + l.d)}};
      gui::fillRRect(ctx.ops, rect, gui::Radii::all(float(r + l.g / 2)), gui::Color{0, 0, 0, uint8_t(l.alpha)});
    }
  }

  const gui::RectF box{{0, 0}, {float(w), float(h)}};
  if (Border.a == 0) {
    gui::fillRRect(ctx.ops, box, outer, Fill);
  } else {
    const int b = BorderWidth > 0 ? ctx.dp(BorderWidth) : ctx.dp(1);
    // The border is the whole box in its colour; the fill then covers all but a rim of b pixels.
    gui::fillRRect(ctx.ops, box, outer, Border);
    // No inset along a square top edge, so stacked cards share one line.
    float x0 = float(b), x1 = float(w - b);
    float y0 = SquareTop ? 0.f : float(b), y1 = float(h - b);
    // On a card narrower than two borders the edges cross: w = 4 and b = 3 give 3 and 1, so they
    // are swapped to keep the rectangle the right way round.
    if (x0 > x1) std::swap(x0, x1);
    if (y0 > y1) std::swap(y0, y1);
    // Inner corners are tighter by the border's width, so the rim stays even around the bend.
    const float it = std::max(0.f, top - float(b)), ib = std::max(0.f, bottom - float(b));
    gui::fillRRect(ctx.ops, {{x0, y0}, {x1, y1}}, {it, it, ib, ib}, Fill);
  }
  call.add(ctx.ops);
  return d;
}

}  // namespace uikit
