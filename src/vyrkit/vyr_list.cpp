#include "vyrkit/vyr_list.hpp"

#include <algorithm>

namespace vyrkit {

gui::ScrollbarStyle vyrScrollbarStyle(const gui::Theme& th) {
  gui::ScrollbarStyle s;
  s.track = gui::Color{};
  s.paddingAlongDp = 2;
  s.paddingAcrossDp = 2;
  s.minLenDp = th.fingerSizeDp;
  s.widthDp = 6;
  s.radiusDp = 3;
  s.indicator = th.palette.fg.withAlpha(150);
  s.indicatorHover = th.palette.fg.withAlpha(200);
  return s;
}

gui::Dimensions vyrList(const gui::Theme& th, gui::ListState& list, int n, gui::ListItem element,
                        gui::Context& ctx) {
  const gui::ListPosition& p = list.pos;
  if (p.first == 0 && p.offset <= 0 && !p.beforeEnd) return gui::List(ctx, list, n, element);

  const gui::ScrollbarStyle style = vyrScrollbarStyle(th);
  const int bar = ctx.dp(style.widthDp) + 2 * ctx.dp(style.paddingAcrossDp);
  // The list spans the whole width so that the bar sits at its right edge,
  // and every element is narrowed by the bar's room so it never lies under.
  gui::Context lc = ctx.with(ctx.constraints);
  lc.constraints.min.w = lc.constraints.max.w;
  const int itemMax = std::max(0, ctx.constraints.max.w - bar);
  auto narrowed = [&](gui::Context& c, int i) {
    gui::Context ic = c.with(c.constraints);
    ic.constraints.max.w = std::min(ic.constraints.max.w, itemMax);
    ic.constraints.min.w = std::min(ic.constraints.min.w, ic.constraints.max.w);
    return element(ic, i);
  };
  return gui::ScrollbarList(lc, list, style, n, narrowed);
}

}  // namespace vyrkit
