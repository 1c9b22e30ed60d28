/*
 * Draws the shared shapes straight into the frame's operation list and keeps nothing between
 * frames. The card and the modal both record their content first, because the background and the
 * position depend on a height known only after layout, and replay it on top. The modal builds on
 * the card, adding a dimmed area and press handling beneath it.
 */
#include "vyrkit/shared_draw.hpp"

#include <algorithm>

#include "gui/input.hpp"
#include "gui/layout.hpp"
#include "gui/ops.hpp"
#include "theme/palettes.hpp"

namespace vyrkit {

gui::Dimensions SpaceWidget::operator()(gui::Context& ctx) const { return gui::Spacer(ctx, wDp, hDp); }

void paintRect(int w, int h, gui::Color c, gui::Context& ctx) {
  if (w <= 0 || h <= 0) return;
  gui::fillRect(ctx.ops, gui::RectF({0, 0}, {float(w), float(h)}), c);
}

void fillRect(int left, int top, int right, int bottom, gui::Color c, gui::Context& ctx) {
  if (right <= left || bottom <= top) return;
  gui::fillRect(ctx.ops, gui::RectF({float(left), float(top)}, {float(right), float(bottom)}), c);
}

gui::Dimensions panel(gui::Widget content, gui::Context& ctx) {
  const theme::ViewerPalette& v = theme::viewerPalette();
  gui::Context inner = ctx.with(ctx.constraints);
  // The minimum width is raised to the maximum so the card spans what it is given. modalOver
  // passes a minimum of 0 and relies on this for its fixed card width.
  inner.constraints.min.w = inner.constraints.max.w;
  gui::Dimensions d;
  gui::CallOp call;
  {
    gui::Macro m = gui::Macro::record(ctx.ops);
    d = gui::Inset::uniform(12).layout(inner, content);
    call = m.stop();
  }
  const gui::RectF box{{0, 0}, {float(d.size.w), float(d.size.h)}};
  gui::fillRRect(ctx.ops, box, gui::Radii::all(ctx.metric.dpf(14)), v.surface);
  call.add(ctx.ops);
  // The border goes over the fill; its corners are tighter than the fill's.
  const float bw = float(std::max(1, ctx.dp(1)));
  gui::Path outline;
  // A stroke straddles its path, so the outline is pulled in by half the border width to keep the
  // border inside the box.
  outline.rrect({{bw / 2, bw / 2}, {box.max.x - bw / 2, box.max.y - bw / 2}}, gui::Radii::all(ctx.metric.dpf(8)));
  gui::StrokeStyle st;
  st.width = bw;
  gui::stroke(ctx.ops, outline, st, v.line);
  return d;
}

// At 1 px per dp, an area of 400 gives 368, one of 1000 gives 460 and one of 20 gives 0.
int modalCardWidth(int areaW, const gui::Metric& m) { return std::max(0, std::min(areaW - m.dp(32), m.dp(460))); }

gui::Dimensions modalOver(gui::Clickable& scrim, const void* cardTag, gui::Widget content, gui::Context& ctx) {
  const gui::Size area = ctx.constraints.max;
  // The scrim and its one click target.
  gui::fillRect(ctx.ops, gui::RectF(gui::Rect::fromSize(area)), gui::Color{0, 0, 0, 170});
  scrim.cursor.reset();  // the scrim is no button
  scrim.layout(ctx, [&](gui::Context&) { return gui::Dimensions{area, 0}; });
  // The card: fixed width, the content's height, never taller than the area.
  const int w = modalCardWidth(area.w, ctx.metric);
  gui::CallOp call;
  gui::Dimensions d;
  {
    gui::Macro m = gui::Macro::record(ctx.ops);
    gui::Context cc = ctx.with({{w, 0}, {w, area.h}});
    d = panel(content, cc);
    call = m.stop();
  }
  const gui::Size card{w, std::min(d.size.h, area.h)};
  gui::ScopedOffset off(ctx.ops, {(area.w - card.w) / 2, std::max(0, (area.h - card.h) / 2)});
  const gui::RectF box(gui::Rect::fromSize(card));
  // The card takes the presses that land on it, so none reaches the scrim;
  // its controls, drawn above, take their own.
  gui::pointerArea(ctx.ops, box, cardTag, gui::kAllPointerKinds);
  // The clip cuts off content taller than the area, since the card's height was limited above.
  gui::ScopedClip clip(ctx.ops, box);
  call.add(ctx.ops);
  return {area, 0};
}

gui::Dimensions entryIcon(bool folder, gui::Context& ctx) {
  auto r = [&](float l, float t, float rr, float b, gui::Color c) {
    fillRect(ctx.dp(l), ctx.dp(t), ctx.dp(rr), ctx.dp(b), c, ctx);
  };
  if (folder) {
    const gui::Color amber{230, 176, 77, 255};
    // The tab reaches down to 6.5 while the body starts at 6, so rounding to pixels leaves no gap
    // between them.
    r(1, 4, 8, 6.5f, amber);
    r(1, 6, 17, 15, amber);
  } else {
    const gui::Color page{184, 192, 208, 255};
    r(3, 1, 15, 16, page);
    // The corner is painted over in the surface colour, so the glyph suits a surface background;
    // the next strip restores its lowest dp.
    r(11, 1, 15, 5, theme::viewerPalette().surface);
    r(11, 4, 15, 5, page);
  }
  return {{ctx.dp(18), ctx.dp(16)}};
}

}  // namespace vyrkit
