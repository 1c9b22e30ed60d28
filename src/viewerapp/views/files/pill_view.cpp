// The transfer pill over the remote picture: a small dark label with the
// queue's summary and a green fill of its progress, which the user can drag
// anywhere in the picture area and click to open the Files section. Its
// text and fill are set by the frame (xferPillUpdate); where it sits and
// how a drag moves it are xferPill's.
#include <algorithm>
#include <cmath>

#include "gui/input.hpp"
#include "theme/palettes.hpp"
#include "viewerapp/views/common/draw.hpp"
#include "viewerapp/views/views.hpp"

namespace viewerapp {

namespace {

// The drag gesture's events of this frame, local to the pill as it was last
// drawn.
void pillUpdate(ui& u, gui::Context& ctx) {
  xferPill& p = u.xferPillState;
  const int slop = int(std::lround(ctx.metric.dpf(kPillDragSlopDp)));
  for (const gui::DragEvent& e : u.xferPillDrag.events(ctx)) {
    switch (e.kind) {
      case gui::DragEvent::Start:
        p.press(e.start);
        p.dragTo(e.pos, slop);
        break;
      case gui::DragEvent::Move: p.dragTo(e.pos, slop); break;
      case gui::DragEvent::End:
      case gui::DragEvent::Cancel: p.release(); break;
      default: break;
    }
  }
}

gui::Dimensions pillBody(ui& u, gui::Context& ctx) {
  const auto& vp = theme::viewerPalette();
  const xferPill& p = u.xferPillState;
  const gui::Dimensions d = u.xferPeekBtn.layout(ctx, [&](gui::Context& c) {
    gui::Macro m = gui::Macro::record(c.ops);
    const gui::Dimensions d = gui::Inset::uniform(8).layout(c, [&](gui::Context& k) {
      return draw::hostText(u, u.xferQuiet, gui::Color::rgb(0xE7EAF1), 11, 0, 1)(k);
    });
    gui::CallOp label = m.stop();
    const float w = float(d.size.w), h = float(d.size.h);
    const gui::Radii r = gui::Radii::all(c.metric.dpf(8));
    gui::fillRRect(c.ops, gui::RectF({0, 0}, {w, h}), r,
                   gui::Color::rgb(0x14161D).withAlpha(u.xferPeekBtn.hovered() ? 238 : 216));
    const float fw = p.determinate ? std::round(w * std::clamp(p.ratio, 0.f, 1.f)) : w;
    if (fw > 0) {
      // The same rounded shape cut straight at the fill's end.
      gui::ScopedClip clip(c.ops, gui::RectF({0, 0}, {fw, h}));
      gui::fillRRect(c.ops, gui::RectF({0, 0}, {w, h}), r, vp.ok.withAlpha(p.determinate ? 112 : 46));
    }
    label.add(c.ops);
    return d;
  });
  // The drag covers the whole pill, over its clickable (which still hears
  // a press that never travels far enough to move it).
  const gui::RectF box(gui::Rect::fromSize(d.size));
  u.xferPillDrag.add(ctx, box);
  gui::cursorArea(ctx.ops, box, u.xferPillDrag.pressed() ? gui::Cursor::Grabbing : gui::Cursor::Grab);
  return d;
}

}  // namespace

gui::Dimensions xferPillOverlay(ui& u, gui::Context& ctx) {
  const gui::Size area = ctx.constraints.max;
  u.xferPillDrag.slopPx = ctx.metric.dpf(kPillDragSlopDp);
  pillUpdate(u, ctx);
  gui::Context loose = ctx.with(gui::Constraints::loose(area));
  gui::Macro m = gui::Macro::record(loose.ops);
  const gui::Dimensions body = pillBody(u, loose);
  gui::CallOp call = m.stop();
  const gui::Point at = u.xferPillState.place(body.size, area, ctx.dp(kPillMarginDp));
  {
    gui::ScopedOffset off(ctx.ops, at);
    call.add(ctx.ops);
  }
  return {area, 0};
}

}  // namespace viewerapp
