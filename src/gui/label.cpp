/*
 * Shapes and paints text within the context's limits, then reports its constrained size and
 * baseline.
 */
#include "gui/label.hpp"

namespace gui {

Dimensions Label(Context& ctx, Shaper& shaper, const LabelStyle& style, std::string_view text) {
  TextParams p;
  p.font = style.font;
  p.sizePx = ctx.metric.spf(style.sizeSp);
  p.maxWidth = ctx.constraints.max.w;
  p.minWidth = ctx.constraints.min.w;
  p.maxLines = style.maxLines;
  p.truncator = style.truncator;
  p.align = style.align;
  p.lineHeightScale = style.lineHeightScale;
  const TextLayout& l = shaper.layout(p, text);
  shaper.paint(ctx.ops, l, style.color);
  Size sz = ctx.constraints.constrain(l.size);
  // Baselines count from the bottom: height 40 with the first baseline at 15 gives 25.
  return {sz, sz.h - l.firstBaseline};
}

}  // namespace gui
