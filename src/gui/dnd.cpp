#include "gui/dnd.hpp"

namespace gui {

void Draggable::update(Context& ctx) {
  if (ctx.isMeasuring()) return;
  drag_.buttons = buttons;
  drag_.slopPx = slopPx;
  // Called by layout and by requested in the same frame: the frame's drag
  // events are taken once, so a drag never starts or drops twice.
  const uint64_t serial = ctx.frame() ? ctx.frame()->serial : 0;
  const bool fresh = serial != seen_;
  seen_ = serial;
  for (const DragEvent& e : fresh ? drag_.events(ctx) : std::span<const DragEvent>{}) {
    switch (e.kind) {
      case DragEvent::Start:
        if (!wasDragging_) ctx.dragStarted(this, mime);
        wasDragging_ = true;
        break;
      case DragEvent::End:
        if (wasDragging_) {
          ctx.dropAt(this, mime);
          ctx.dragEnded(this);
        }
        wasDragging_ = false;
        break;
      case DragEvent::Cancel:
        if (wasDragging_) ctx.dragEnded(this);
        wasDragging_ = false;
        break;
      default: break;
    }
  }
  for (const TransferEvent& t : ctx.transferEvents(this))
    if (t.kind == TransferEvent::Request) request_ = t.mime;
}

Dimensions Draggable::layout(Context& ctx, Widget content, Widget preview) {
  update(ctx);
  Dimensions d = content(ctx);
  drag_.add(ctx, RectF(Rect::fromSize(d.size)));
  if (drag_.dragging()) {
    Macro m = Macro::record(ctx.ops);
    {
      PointF p = drag_.pos();
      ScopedOffset o(ctx.ops, {int(p.x), int(p.y)});
      // The preview only shows the drag: it takes no input and leaves the
      // state of the widgets it draws alone.
      ScopedInputMute mute(ctx.ops);
      Context pc = ctx.with(Constraints::loose(ctx.constraints.max)).measuring();
      preview(pc);
    }
    defer(ctx.ops, m.stop());
  }
  return d;
}

std::optional<std::string> Draggable::requested(Context& ctx) {
  if (ctx.isMeasuring()) return std::nullopt;
  update(ctx);
  return std::exchange(request_, std::nullopt);
}

}  // namespace gui
