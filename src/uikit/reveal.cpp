/*
 * Shows a card above an anchor while the pointer rests on either of them. Reveal first lets
 * RevealFade step the state kept under the tag's address, then draws the anchor and, if the
 * opacity is above 0, the card. Both register pointer areas under the same tag, and those areas
 * supply the enter and leave events for later frames.
 */
#include "uikit/reveal.hpp"

#include <cmath>

#include "gui/ops.hpp"
#include "uikit/hover.hpp"
#include "gui/input.hpp"
#include "uikit/state_table.hpp"

namespace uikit {

namespace {

using namespace std::chrono_literals;

constexpr uint16_t kRevealKinds = gui::PointerKind::Enter | gui::PointerKind::Leave;

struct revealState {
  float t = 0;
  bool open = false;
  gui::Time leftAt{};
  bool hovering = false;
  gui::Time enteredAt{};
  gui::Time lastSeen{}, lastStep{};
};

StateTable<revealState>& revealTable() {
  static StateTable<revealState> table;
  return table;
}

}  // namespace

namespace detail {
std::size_t revealEntries() { return revealTable().size(); }
}  // namespace detail

void RevealOpen(const RevealTag& tag, gui::Context& ctx) {
  auto entry = revealTable().find(&tag, ctx.now);
  // Hovering is left as it is, so a popover opened this way waits for a leave event before it
  // closes.
  entry.state.open = true;
}

float RevealFade(const RevealTag& tag, gui::Context& ctx) {
  const gui::Time now = ctx.now;
  std::span<const gui::PointerEvent> edges = ctx.pointerEvents(&tag, kRevealKinds);
  float t, target;
  bool lingering, pending;
  gui::Time lingerEnd, dwellEnd;
  {
    auto entry = revealTable().find(&tag, now);
    revealState& s = entry.state;
    s.lastSeen = now;
    for (const gui::PointerEvent& e : edges) {
      if (e.kind == gui::PointerKind::Enter) {
        s.hovering = true;
        s.enteredAt = now;
      } else {
        s.hovering = false;
        s.open = false;
        s.leftAt = now;
      }
    }
    pending = s.hovering && !s.open;
    if (pending && now - s.enteredAt >= 1s) {
      s.open = true;
      pending = false;
    }
    std::chrono::milliseconds duration;
    lingering = false;
    if (s.open) {
      target = 1, duration = 120ms;
    } else {
      // Requiring t > 0 keeps a short pass over the anchor from showing a card that was not yet
      // visible.
      lingering = s.t > 0 && now - s.leftAt < 800ms;
      if (lingering)
        target = 1, duration = 120ms;
      else
        target = 0, duration = 160ms;
    }
    detail::fadeStep(s.t, s.lastStep, now, target, duration);
    t = s.t;
    lingerEnd = s.leftAt + 800ms;
    dwellEnd = s.enteredAt + 1s;
  }
  // A moving fade needs the next frame at once. A resting one needs a single wake-up, when the
  // linger or the dwell runs out, since no pointer event marks that moment.
  if (t != target)
    ctx.invalidate();
  else if (lingering)
    ctx.invalidateAt(lingerEnd);
  else if (pending)
    ctx.invalidateAt(dwellEnd);
  return t;
}

gui::Dimensions Reveal(gui::Context& ctx, const RevealTag& tag, gui::Widget anchor, gui::Widget body,
                       const Card& card) {
  float t = RevealFade(tag, ctx);
  gui::Dimensions a = anchor(ctx);
  const int aw = a.size.w, ah = a.size.h;
  // Pass-through, so the anchor's own controls keep working.
  gui::pointerArea(ctx.ops, gui::RectF{{0, 0}, {float(aw), float(ah)}}, &tag, kRevealKinds, true);
  // The return comes after the anchor's area is registered; otherwise a hidden popover would get
  // no enter event to open it.
  if (t <= 0) return a;

  // The card, recorded apart at its own size.
  gui::CallOp cardCall;
  gui::Size c;
  {
    gui::Context cc = ctx.with({{0, 0}, {ctx.dp(600), ctx.dp(600)}});
    // Recorded before it is placed, because the position depends on the measured size.
    gui::Macro m = gui::Macro::record(ctx.ops);
    c = card.Layout(cc, body).size;
    gui::pointerArea(cc.ops, gui::RectF{{0, 0}, {float(c.w), float(c.h)}}, &tag, kRevealKinds, true);
    cardCall = m.stop();
  }
  const int W = ctx.constraints.max.w;
  // With a 40 px anchor, a 200 px card and W = 100, centring gives -80 and the right edge -100, so
  // the card starts at -100.
  const int x = std::min((aw - c.w) / 2, W - c.w);
  // The first term shrinks from 4 dp to 0 as t grows, so the card rises while it fades in.
  const int y = int(std::trunc(ctx.metric.dpf(4) * (1 - t))) - c.h - ctx.dp(4);

  gui::Macro m = gui::Macro::record(ctx.ops);
  {
    gui::ScopedOffset off(ctx.ops, {x, y});
    if (t < 1) {
      gui::ScopedOpacity op(ctx.ops, t);
      cardCall.add(ctx.ops);
    } else {
      cardCall.add(ctx.ops);
    }
  }
  gui::defer(ctx.ops, m.stop());
  return a;
}

}  // namespace uikit
