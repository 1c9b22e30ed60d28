// The compact slider of a setting that the host may choose by itself, and
// the "Auto" chip beside it. The slider takes the arrow, Home and End keys
// while it holds the keyboard focus (touching it gives the focus), and
// hands a keyed change to the next frame's picture step through
// sliderKeyed; while the setting is automatic an "A" rides on the thumb.
#include <algorithm>
#include <cmath>

#include "gui/input.hpp"
#include "gui/layout.hpp"
#include "gui/ops.hpp"
#include "theme/home_palette.hpp"
#include "theme/palettes.hpp"
#include "viewerapp/views/panels/session_controls.hpp"
#include "viewerapp/views/common/draw.hpp"
#include "vyrkit/marks.hpp"

namespace viewerapp {

namespace {

constexpr gui::Color kDarkWash{0, 0, 0, 22};

// "Auto" is the same word in every language: drawn as it is.
draw::dataLabel autoWord(const ui& u, gui::Color c) { return {&u.th, "Auto", c, 9, gui::weight::Bold}; }

// Applies the frame's key presses for the slider in the order they came.
void takeKeys(ui& u, gui::Context& ctx, gui::FloatSlider& s, const void* tag, int steps) {
  (void)ctx.focusEvents(tag);  // focus changes move nothing
  std::vector<gui::KeyEvent> keys;
  for (gui::Key k : {gui::Key::Left, gui::Key::Right, gui::Key::Home, gui::Key::End})
    for (const auto& e : ctx.keyEvents({tag, k, gui::ModNone, gui::ModNone})) keys.push_back(e);
  std::sort(keys.begin(), keys.end(), [](const gui::KeyEvent& a, const gui::KeyEvent& b) { return a.seq < b.seq; });
  const float step = 1.0f / float(steps);
  for (const auto& e : keys) {
    if (!e.press) continue;
    switch (e.key) {
      case gui::Key::Left: s.value -= step; break;
      case gui::Key::Right: s.value += step; break;
      case gui::Key::Home: s.value = 0; break;
      default: s.value = 1; break;
    }
    s.value = std::clamp(s.value, 0.0f, 1.0f);
    u.sliderKeyed = &s;
    // The change is sent by the next frame's picture step: that frame comes
    // now, not with whatever event happens next.
    ctx.invalidate();
  }
}

}  // namespace

int sliderBadgeOverhang(const gui::Context& ctx) { return (ctx.dp(22) - 2 * ctx.dp(6)) / 2; }

gui::Dimensions autoSlider(ui& u, gui::Context& ctx, gui::FloatSlider& s, const void* focusTag, bool isAuto,
                           int steps) {
  const auto& h = theme::homePalette();
  steps = std::max(1, steps);
  const int W = std::min(ctx.dp(180), std::max(ctx.constraints.max.w, ctx.dp(70)));
  takeKeys(u, ctx, s, focusTag, steps);
  if (s.dragging()) ctx.requestFocus(focusTag);
  const int o = sliderBadgeOverhang(ctx);
  const int t = std::max(1, W - 2 * o);
  gui::Context pc = ctx.with({{0, 0}, {W + 2 * ctx.dp(5), std::max(ctx.constraints.max.h, ctx.dp(40))}});
  return vyrkit::vyrViewerPanel(pc, kDarkWash, 8, 5, [&](gui::Context& c) -> gui::Dimensions {
    gui::ScopedOffset shift(c.ops, {o, 0});
    const int areaH = c.dp(22);
    gui::keyArea(c.ops, gui::RectF(gui::Rect::xywh(0, 0, t, areaH)), focusTag);
    gui::SliderStyle st;
    st.track = h.chromeGold.withAlpha(96);
    st.fill = h.chromeGold;
    st.thumb = h.chromeGold;
    st.thumbDp = 12;  // a 6 dp thumb radius
    st.touchDp = 20;
    gui::Context sc = c.with(gui::Constraints::exact({t, std::max(c.dp(20), c.dp(st.thumbDp))}));
    const gui::Dimensions ds = s.layout(sc, st, 0);
    if (isAuto) {
      const int r = c.dp(6), side = c.dp(22);
      const int left =
          r + static_cast<int>(std::floor(float(t - 2 * r) * std::clamp(s.value, 0.0f, 1.0f) + 0.5f)) - side / 2;
      gui::CallOp call;
      gui::Dimensions dl;
      {
        gui::Macro m = gui::Macro::record(c.ops);
        gui::Context lc = c.with({{0, 0}, {side, side}});
        dl = draw::dataLabel{&u.th, "A", h.chromeSurface, 9, gui::weight::Bold}(lc);
        call = m.stop();
      }
      gui::ScopedOffset at(c.ops, {left + (side - dl.size.w) / 2, (side - dl.size.h) / 2});
      call.add(c.ops);
    }
    return {{t + 2 * o, std::max({areaH, ds.size.h, isAuto ? c.dp(22) : 0})}};
  });
}

gui::Dimensions autoChip(ui& u, gui::Context& ctx, gui::Clickable& c, bool isAuto) {
  const auto& h = theme::homePalette();
  if (isAuto) return vyrkit::vyrViewerPanel(ctx, h.chromeGold, 8, 6, autoWord(u, h.chromeSurface));
  return c.layout(ctx, [&](gui::Context& k) { return vyrkit::vyrViewerPanel(k, kDarkWash, 8, 6, autoWord(u, h.chromeMuted)); });
}

}  // namespace viewerapp
