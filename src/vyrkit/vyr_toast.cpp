/*
 * Holds a notice text with a wall-clock deadline and draws it as a card over a view. Showing a
 * notice only stores state. Each layout compares the frame's time with the deadline, so an expired
 * text stays stored but draws nothing.
 */
#include "vyrkit/vyr_toast.hpp"

#include <algorithm>

#include "gui/label.hpp"
#include "gui/layout.hpp"
#include "theme/palettes.hpp"
#include "uikit/card.hpp"

namespace vyrkit {

void vyrToastState::showToastFor(std::string text, std::chrono::nanoseconds d, const base::Clock& clock) {
  toastText = std::move(text);
  toastUntil = clock.wallNow() + std::chrono::duration_cast<gui::Time::duration>(d);
}

gui::Dimensions vyrToastState::layoutToast(const gui::Theme& th, gui::Context& ctx) const {
  if (toastText.empty() || !(ctx.now < toastUntil)) return {};
  ctx.invalidateAt(toastUntil);

  const theme::HomePalette& h = theme::homePalette();
  uikit::Card card;
  card.Fill = h.chromeSurface;
  card.Border = h.chromeLine;
  card.Radius = 8;
  card.Padding = 4;
  card.Elevation = 3;
  auto text = [&](gui::Context& c) {
    return gui::Inset::uniform(6).layout(c, [&](gui::Context& t) {
      gui::LabelStyle st;
      st.font = th.font();
      st.sizeSp = th.textSizeSp * 14 / 16;
      st.color = h.chromeText;
      return gui::Label(t, *th.shaper, st, toastText);
    });
  };

  const gui::Size max = ctx.constraints.max;
  const int margin = top ? ctx.dp(10) : ctx.dp(72);
  gui::Context cc = ctx.with({{0, 0}, {max.w, std::max(0, max.h - margin)}});
  gui::Dimensions d;
  gui::CallOp call;
  {
    // The card's position depends on its size, so it is recorded first and replayed under the
    // offset.
    gui::Macro m = gui::Macro::record(ctx.ops);
    d = card.Layout(cc, text);
    call = m.stop();
  }
  const gui::Size area = ctx.constraints.constrain({d.size.w, d.size.h + margin});
  const int x = (area.w - d.size.w) / 2;
  // With a 40 px card and a 72 px bottom margin, an area 600 px high gives y = 488.
  const int y = top ? margin : std::max(0, area.h - margin - d.size.h);
  gui::ScopedOffset off(ctx.ops, {x, y});
  call.add(ctx.ops);
  return {area};
}

}  // namespace vyrkit
