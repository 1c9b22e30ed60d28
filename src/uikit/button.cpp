/*
 * Lays out and paints a button. Layout picks the colours, then `face` records the row of icon and
 * label to learn its size, paints the background and border, and replays the row centred on top.
 * With a clickable, `face` is handed to it to run; without one it is called directly and the
 * button is only a picture.
 */
#include "uikit/button.hpp"

#include "gui/layout.hpp"
#include "gui/ops.hpp"
#include "gui/path.hpp"
#include "uikit/hover.hpp"
#include "uikit/text.hpp"

namespace uikit {

gui::Dimensions Button::Layout(gui::Context& ctx, const ButtonColors& c) const {
  gui::Color fill = c.Fill, ink = c.Text, border{};
  switch (Variant) {
    case 1: fill = c.AltFill, ink = c.AltText, border = c.AltBorder; break;
    case 2: fill = {}, ink = c.AltText, border = c.AltBorder; break;
    case 3: fill = c.ThirdFill, ink = c.Text; break;
    default: break;
  }
  // The tint comes from AltText whichever variant is chosen. Without a clickable the fade is 0.
  fill = HoverWash(fill, c.AltText, Click ? HoverFade(*Click, ctx) : 0.f);

  const int height = ctx.dp(Height > 0 ? Height : 38);
  const float textSp = TextSize > 0 ? TextSize : 12.5f;
  const int pad = ctx.dp(14);

  auto face = [&](gui::Context& cc) -> gui::Dimensions {
    // The row of icon and label, recorded so it can be centred.
    gui::Context rc = cc.with({{0, 0}, {std::max(cc.constraints.max.w - 2 * pad, 0), height}});
    gui::Dimensions row;
    gui::CallOp rowCall;
    {
      gui::Macro m = gui::Macro::record(cc.ops);
      auto icon = uiicon::Widget(Icon, ink, 15);
      auto gap = [&](gui::Context& g) { return gui::Spacer(g, 8, 0); };
      auto label = [&](gui::Context& l) {
        return detail::text(l, *Theme, Label, textSp, gui::weight::SemiBold, ink, 0);
      };
      gui::Flex f{gui::Axis::Horizontal, gui::Spacing::SpaceEnd, gui::Alignment::Middle};
      if (Icon != 0)
        row = f.layout(rc, {gui::Rigid(icon), gui::Rigid(gap), gui::Rigid(label)});
      else
        row = f.layout(rc, {gui::Rigid(label)});
      rowCall = m.stop();
    }
    // Natural width plus padding, raised to the minimum and then capped; if the limits conflict,
    // the minimum wins. A row of 100 with pad 14 wants 128 and gets 120 when the maximum is 120.
    const int w = std::min(std::max(row.size.w + 2 * pad, cc.constraints.min.w), std::max(cc.constraints.max.w,
                                                                                           cc.constraints.min.w));
    const gui::RectF box{{0, 0}, {float(w), float(height)}};
    const gui::Radii radii = gui::Radii::all(ctx.metric.dpf(9));
    if (fill.a != 0) gui::fillRRect(cc.ops, box, radii, fill);
    if (border.a != 0) {
      gui::Path outline;
      outline.rrect(box, radii);
      gui::StrokeStyle st;
      st.width = float(ctx.dp(1));
      gui::stroke(cc.ops, outline, st, border);
    }
    {
      gui::ScopedOffset off(cc.ops, {(w - row.size.w) / 2, (height - row.size.h) / 2});
      rowCall.add(cc.ops);
    }
    // The baseline counts from the bottom edge, so the space below the row is added. With height
    // 38 and a row of 17, 10 px lie above and 11 below.
    int baseline = row.baseline + (height - row.size.h) - (height - row.size.h) / 2;
    return {{w, height}, baseline};
  };

  gui::Context bc = ctx.with(ctx.constraints);
  // Equal minimum and maximum give the clickable the same height that `face` draws.
  bc.constraints.min.h = bc.constraints.max.h = height;
  if (FullWidth) bc.constraints.min.w = bc.constraints.max.w;
  if (!Click) return face(bc);
  gui::Dimensions d = Click->layout(bc, face);
  return d;
}

}  // namespace uikit
