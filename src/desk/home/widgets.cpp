// The small widgets that the Home's pages share.
#include "desk/home/home_parts.hpp"
#include "gui/layout.hpp"
#include "gui/ops.hpp"
#include "theme/palettes.hpp"
#include "uikit/button.hpp"
#include "uikit/hover.hpp"
#include "uitext/uitext.hpp"
#include "vyrkit/vyr_components.hpp"

namespace viewerapp {

// Builds the labels, headings and buttons of the Home's pages. Colours are read from the Home
// palette on each call, so a theme change shows in the next frame. The clickables are passed in by
// the caller and must live across frames, because a press is read from them later.
vyrkit::LabelWidget vyrHomeLabel(const gui::Theme& th, std::string_view text, gui::Color c, int weight,
                                 float sizeSp) {
  return vyrkit::vyrLabel(th, text, c, weight, sizeSp);
}

// The heading ends with its own 22 dp gap, so a page adds its first card directly after it.
gui::Dimensions pageHeading(const vyrHome& h, std::string_view kicker, std::string_view title,
                            std::string_view subtitle, gui::Context& ctx) {
  const auto& p = theme::homePalette();
  auto k = vyrHomeLabel(h.th, kicker, p.homeAccent, gui::weight::Bold, 10);
  auto t = vyrHomeLabel(h.th, title, p.homeText, gui::weight::Bold, 30);
  auto s = vyrHomeLabel(h.th, subtitle, p.homeMuted, gui::weight::Normal, 13);
  gui::Flex col{gui::Axis::Vertical};
  return col.layout(ctx, {gui::Rigid(k), gui::Rigid([](gui::Context& c) { return gui::Spacer(c, 0, 8); }),
                          gui::Rigid(t), gui::Rigid([](gui::Context& c) { return gui::Spacer(c, 0, 6); }),
                          gui::Rigid(s), gui::Rigid([](gui::Context& c) { return gui::Spacer(c, 0, 22); })});
}

gui::Dimensions vyrRailButton(const gui::Theme& th, gui::Clickable& click, std::string_view text,
                              gui::Context& ctx) {
  const auto& p = theme::homePalette();
  auto label = vyrHomeLabel(th, text, p.chromeChipText, gui::weight::Bold, 11);
  // The panel is laid out inside the clickable, so its padding takes clicks as well as the text.
  return click.layout(ctx, [&](gui::Context& c) { return vyrkit::vyrHomePanel(p.chromeChip, p.chromeChipLine, 14, 10, c, label); });
}

gui::Dimensions vyrHomeButton(const gui::Theme& th, gui::Clickable& click, std::string_view label, gui::Color fill,
                              gui::Color ink, gui::Context& ctx) {
  uikit::Button b;
  b.Variant = 0;
  // The label is translated here, so callers pass the plain English key.
  b.Label = uitext::T(label);
  // Button wants a pointer to a non-const theme. The theme is shared, so a write through this
  // pointer would reach the other widgets.
  b.Theme = const_cast<gui::Theme*>(&th);
  b.Click = &click;
  return b.Layout(ctx, {.Fill = fill, .Text = ink, .AltFill = {}, .AltText = {}, .AltBorder = {}, .ThirdFill = {}});
}

gui::Dimensions shadedClick(gui::Clickable& click, gui::Color wash, float radiusDp, gui::Context& ctx,
                            gui::Widget content) {
  return click.layout(ctx, [&](gui::Context& c) {
    // The fade is asked for even while pressed, so it keeps following the pointer.
    const float t = uikit::HoverFade(click, c);
    // A press has a fixed strength that overrides the hover. Halfway through the fade, 28 * 0.5
    // gives 14; a result that truncates to 0 paints nothing.
    const int a = click.pressed() ? 48 : int(28 * t);
    return gui::Background(
        c,
        [&](gui::Context& b) {
          if (a > 0)
            gui::fillRRect(b.ops, gui::RectF(gui::Rect::fromSize(b.constraints.min)),
                           gui::Radii::all(float(b.dp(radiusDp))), wash.withAlpha(uint8_t(a)));
          return gui::Dimensions{b.constraints.min, 0};
        },
        content);
  });
}

}  // namespace viewerapp
