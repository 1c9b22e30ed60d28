/*
 * Draws the button inside the clickable's own layout, which reads the pointer events first, so the
 * colour picked here already reflects this frame's hover and press.
 */
#include "gui/button.hpp"

namespace gui {

namespace {
// Truncates each channel and keeps alpha: at 0.75 a channel of 63 becomes 47.
Color shade(Color c, float f) {
  auto m = [&](uint8_t v) { return uint8_t(float(v) * f); };
  return {m(c.r), m(c.g), m(c.b), c.a};
}
}  // namespace

Dimensions Button(Context& ctx, const Theme& th, Clickable& click, const ButtonStyle& st, std::string_view text) {
  return click.layout(ctx, [&](Context& c) {
    auto bg = [&](Context& b) {
      Size s = b.constraints.min;
      RectF r(Rect::fromSize(s));
      float rad = b.metric.dpf(st.cornerDp);
      Color fillC = click.pressed() ? shade(st.background, 0.75f) : click.hovered() ? shade(st.background, 0.88f)
                                                                                     : st.background;
      if (st.outline) {
        Path p;
        // Half a pixel in from each edge, the 1 px stroke covers whole pixels: at width 100 its
        // right side is centred on 99.5 and fills 99 to 100.
        p.rrect(RectF({0.5f, 0.5f}, {float(s.w) - 0.5f, float(s.h) - 0.5f}), Radii::all(rad));
        if (click.hovered() || click.pressed()) fillRRect(b.ops, r, Radii::all(rad), fillC.withAlpha(40));
        stroke(b.ops, p, StrokeStyle{1}, st.text);
      } else {
        fillRRect(b.ops, r, Radii::all(rad), fillC);
      }
      return Dimensions{s};
    };
    return Background(c, bg, [&](Context& cc) {
      return st.inset.layout(cc, [&](Context& l) {
        return Label(l, *th.shaper, {th.font(st.weight), st.textSizeSp, st.text, 1}, text);
      });
    });
  });
}

}  // namespace gui
