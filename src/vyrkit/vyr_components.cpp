/*
 * Builds each component from the current palettes and the frame's constraints. Buttons and squares
 * choose their colours inside the clickable's layout and then draw through the one panel function,
 * which wraps the toolkit card and decides the shadow. Where a background or position depends on
 * the content's size, the content is recorded, measured and replayed. The progress bar keeps no
 * animation state: its segment is computed from the frame time alone.
 */
#include "vyrkit/vyr_components.hpp"

#include <algorithm>
#include <chrono>

#include "gui/layout.hpp"
#include "gui/ops.hpp"
#include "theme/home_palette.hpp"
#include "theme/palettes.hpp"
#include "uikit/card.hpp"
#include "vyrkit/fill.hpp"
#include "vyrkit/marks.hpp"
#include "vyrkit/shared_draw.hpp"

namespace vyrkit {

namespace {
constexpr gui::Color kWhite = gui::Color::rgb(0xffffff);
// A maximum at or above this counts as unbounded (a scrolling direction).
constexpr int kUnbounded = 1'000'000;
}  // namespace

ButtonInks buttonInks(vyrButtonStyle style, bool hovered) {
  const theme::HomePalette& h = theme::homePalette();
  const theme::ViewerPalette& v = theme::viewerPalette();
  switch (style) {
    case ButtonPrimary: return {h.homeAccentStrong, h.homeAccentStrong, kWhite};
    case ButtonBrand: return {gui::Color::rgb(0xffd300), gui::Color::rgb(0xffd300), gui::Color::rgb(0x0b2238)};
    case ButtonSoftDanger: return {gui::Color::rgb(0xffeeef), gui::Color::rgb(0xf7cfd2), v.danger};
    case ButtonDanger: return {v.danger, v.danger, kWhite};
    // Catches the plain style as well as any value outside the named ones.
    default:
      if (hovered) return {h.homeRaised, h.homeRaisedLine, h.homeHoverInk};
      return {h.homeBg, h.homeLine, h.homeText};
  }
}

// Active is tested first, so an active square looks the same whether or not the pointer is over
// it.
ButtonInks squareInks(bool active, bool hovered) {
  const theme::HomePalette& h = theme::homePalette();
  if (active) return {h.homeAccentStrong, h.homeAccentStrong, kWhite};
  if (hovered) return {h.homeRaised, h.homeLine, h.homeHoverInk};
  return {h.homeBg, h.homeLine, h.homeMuted};
}

gui::Dimensions vyrHomePanel(gui::Color fill, gui::Color border, int radiusDp, float paddingDp, gui::Context& ctx,
                             gui::Widget content) {
  uikit::Card card;
  card.Fill = fill;
  card.Border = border;
  card.Radius = float(radiusDp);
  card.Padding = paddingDp;
  // Both conditions matter: the buttons stay flat because their radius is 9 or 8, and the empty
  // state's badge, with radius 18, stays flat because its fill is translucent.
  card.Elevation = (radiusDp >= 14 && fill.a == 255) ? 3.f : 0.f;
  return card.Layout(ctx, content);
}

gui::Dimensions vyrCard(gui::Widget content, float paddingDp, gui::Context& ctx) {
  const theme::HomePalette& h = theme::homePalette();
  return vyrHomePanel(h.homeSurface, h.homeLine, 14, paddingDp, ctx, content);
}

LabelWidget vyrKicker(const gui::Theme& th, std::string_view text) {
  return vyrLabel(th, text, theme::homePalette().homeAccent, gui::weight::Bold, 9);
}

gui::Dimensions vyrButton(const gui::Theme& th, gui::Clickable& click, std::string_view label,
                          vyrButtonStyle style, gui::Context& ctx) {
  return click.layout(ctx, [&](gui::Context& c) {
    // The clickable has taken this frame's events: hovered() is current.
    ButtonInks k = buttonInks(style, click.hovered());
    auto text = vyrLabel(th, label, k.ink, gui::weight::Bold, 10);
    return vyrHomePanel(k.fill, k.border, 9, 9, c, text);
  });
}

gui::Dimensions vyrSquareButtonSized(const gui::Theme& th, gui::Clickable& click, std::string_view text,
                                     bool active, float textSizeSp, gui::Context& ctx) {
  gui::Context sq = ctx.with(ctx.constraints);
  // Only the minimum is raised; the maximum stays the caller's, which leaves room for a longer
  // text.
  sq.constraints.min = {ctx.dp(34), ctx.dp(34)};
  return click.layout(sq, [&](gui::Context& c) {
    ButtonInks k = squareInks(active, click.hovered());
    auto label = vyrLabel(th, text, k.ink, gui::weight::Bold, textSizeSp);
    return vyrHomePanel(k.fill, k.border, 8, 7, c,
                        [&](gui::Context& in) { return gui::Centered(in, gui::Direction::Center, label); });
  });
}

gui::Dimensions vyrSquareIcon(gui::Clickable& click, uiicon::Kind icon, bool active, gui::Context& ctx) {
  const int s = ctx.dp(icon == uiicon::iconPencil ? 28 : 34);
  // The smallest limit wins and the square stays square: at 1 px per dp, a 34 dp icon button in a
  // row 20 px high becomes 20 x 20. The outer max keeps the side from going negative.
  const int side = std::max(0, std::min({s, ctx.constraints.max.w, ctx.constraints.max.h}));
  gui::Context sq = ctx.with(gui::Constraints::exact({side, side}));
  return click.layout(sq, [&](gui::Context& c) {
    ButtonInks k = squareInks(active, click.hovered());
    return vyrHomePanel(k.fill, k.border, 8, 0, c, [&](gui::Context& in) -> gui::Dimensions {
      const int is = in.dp(16);
      // The panel has no padding here, so the offset counts from the square's own edge: a side of
      // 34 and an icon of 16 give 9 on both axes.
      gui::ScopedOffset off(in.ops, {(side - is) / 2, (side - is) / 2});
      uiicon::Draw(in, icon, k.ink, 16);
      return {{side, side}};
    });
  });
}

gui::Dimensions vyrHomeBand(gui::Color fill, int radiusDp, gui::Widget content, gui::Context& ctx) {
  gui::Context full = ctx.with(ctx.constraints);
  // Minimum equals maximum on both axes, so the content is asked to fill the area however little
  // it needs. The fill below takes its size from what the content returns.
  full.constraints.min = full.constraints.max;
  gui::Dimensions d;
  gui::CallOp call;
  {
    gui::Macro m = gui::Macro::record(ctx.ops);
    d = content(full);
    call = m.stop();
  }
  const float r = float(ctx.dp(float(radiusDp)));
  gui::fillRRect(ctx.ops, gui::RectF({0, 0}, {float(d.size.w), float(d.size.h)}), {0, 0, r, r}, fill);
  call.add(ctx.ops);
  return d;
}

gui::Dimensions vyrDivider(gui::Context& ctx) {
  const int w = ctx.constraints.max.w, h = ctx.dp(1);
  paintRect(w, h, theme::homePalette().homeLine, ctx);
  return {{w, h}};
}

gui::Dimensions vyrCentered(gui::Widget content, gui::Context& ctx) {
  gui::Context c = ctx.with(ctx.constraints);
  // Inside a scrolling list the maximum is a huge number; using it as the minimum would make the
  // content that long. Such an axis is left alone.
  if (c.constraints.max.w < kUnbounded) c.constraints.min.w = c.constraints.max.w;
  if (c.constraints.max.h < kUnbounded) c.constraints.min.h = c.constraints.max.h;
  return gui::Centered(c, gui::Direction::Center, content);
}

// P is the segment's leading edge, travelling from 0 to W + L, so the segment slides in from the
// left and out at the right. With W = 100 and minLen = 24, L is 24 and the travel 124. A tenth
// into the sweep P is 12 and the result [0, 12); halfway P is 62, giving [38, 62); at nine tenths
// P is 111, giving [87, 100).
WorkingSegment workingSegment(int W, int minLen, gui::Time now) {
  constexpr int64_t kSweepNs = 1'400'000'000;
  if (W <= 0) return {};
  const int L = std::max(W / 5, minLen);
  int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count() % kSweepNs;
  // The remainder of a negative time is negative in C++; one added sweep brings it back into
  // range.
  if (ns < 0) ns += kSweepNs;
  const double p = double(ns) / 1.4e9;
  const int P = int(double(W + L) * p);
  if (P - L >= 0) {
    const int x = P - L;
    const int len = P > W ? W - x : L;
    return {x, x + std::max(len, 0)};
  }
  return {0, std::max(P, 0)};
}

gui::Dimensions vyrWorking(gui::Color c, gui::Context& ctx) {
  const int W = ctx.constraints.max.w;
  if (W <= 0) return {};
  const int H = ctx.dp(3);
  const gui::Radii r = gui::Radii::all(float(H) / 2);
  gui::fillRRect(ctx.ops, gui::RectF({0, 0}, {float(W), float(H)}), r, c.withAlpha(28));
  const WorkingSegment s = workingSegment(W, ctx.dp(24), ctx.now);
  // At the start of a sweep the segment is empty and only the track shows.
  if (s.end > s.start) gui::fillRRect(ctx.ops, gui::RectF({float(s.start), 0}, {float(s.end), float(H)}), r, c);
  // Without this request the bar would stand still until something else caused a frame.
  ctx.invalidate();
  return {{W, H}};
}

// Lays the column out at its natural size, then places it in the caller's area. The widget holds
// the theme by pointer, so the theme must outlive it.
gui::Dimensions EmptyStateWidget::operator()(gui::Context& ctx) const {
  const theme::HomePalette& h = theme::homePalette();
  auto icon = [&](gui::Context& c) { return vyrWorkspaceIcon(c, section, h.homeAccent, 30); };
  auto badge = [&](gui::Context& c) {
    return vyrHomePanel(gui::Color{0x10, 0x96, 0xd7, 19}, gui::Color{}, 18, 16, c, icon);
  };
  auto gap13 = spacer(13), gap5 = spacer(5);
  auto t = vyrLabel(*th, std::string_view(title), h.homeText, gui::weight::Bold, 15);
  auto n = vyrLabel(*th, std::string_view(note), h.homeMuted, gui::weight::Normal, 10);
  // Dropping the caller's minimum lets the column report its natural width, which the centring
  // below needs. With a minimum width of 300 and a column of 200, the offset is 50.
  gui::Context col = ctx.with({{0, 0}, ctx.constraints.max});
  gui::Dimensions d;
  gui::CallOp call;
  {
    gui::Macro m = gui::Macro::record(ctx.ops);
    d = gui::Flex{gui::Axis::Vertical, gui::Spacing::SpaceEnd, gui::Alignment::Middle}.layout(
        col, {gui::Rigid(badge), gui::Rigid(gap13), gui::Rigid(t), gui::Rigid(gap5), gui::Rigid(n)});
    call = m.stop();
  }
  // A caller's minimum width centres the column in it.
  const gui::Size area = ctx.constraints.constrain(d.size);
  {
    gui::ScopedOffset off(ctx.ops, {std::max(0, (area.w - d.size.w) / 2), 0});
    call.add(ctx.ops);
  }
  // The column stays at the top, so height added by the caller's minimum lies below it and is
  // added to the baseline.
  return {area, d.baseline + area.h - d.size.h};
}

// The icon shows the present state, not what a click would do: an open eye while the text is
// visible.
uiicon::Kind eyeKind(bool shown) { return shown ? uiicon::iconEye : uiicon::iconEyeOff; }

gui::Color eyeInk(bool shown) {
  const theme::HomePalette& h = theme::homePalette();
  return shown ? h.homeText : h.homeMuted;
}

gui::Color saveInk(bool ready) {
  return ready ? theme::viewerPalette().ok : theme::homePalette().homeMuted;
}

}  // namespace vyrkit
