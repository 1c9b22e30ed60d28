/*
 * Pointer events become clicks in a queue, each stamped with a frame serial, which clicked() and
 * clicks() drain. Every reader and layout call goes through update() first, so a view may ask for
 * clicks before or after drawing the area. A release is tested against the rectangle registered
 * last, which is the previous frame's when clicks are read before layout.
 */
#include "gui/clickable.hpp"

#include <cmath>

namespace gui {

namespace {
constexpr uint16_t kKinds = PointerKind::Press | PointerKind::Release | PointerKind::Enter | PointerKind::Leave |
                            PointerKind::Cancel | PointerKind::Drag;
}

Dimensions Clickable::layout(Context& ctx, Widget content) {
  update(ctx);
  Dimensions d = content(ctx);
  add(ctx, RectF(Rect::fromSize(d.size)));
  return d;
}

void Clickable::add(Context& ctx, RectF r, Radii radii) {
  // A measurement neither moves the area nor registers it.
  if (ctx.isMeasuring()) return;
  update(ctx);
  rect_ = r;
  pointerArea(ctx.ops, r, radii, this, kKinds, passThrough);
  if (cursor) cursorArea(ctx.ops, r, *cursor);
}

void Clickable::update(Context& ctx) {
  // Measuring leaves press, hover and pending clicks as they are: the real
  // layout of the same frame (or the next) reads them.
  if (ctx.isMeasuring()) return;
  uint64_t serial = ctx.frame() ? ctx.frame()->serial : 0;
  // A click stamped 5 can still be read in frame 6 and is dropped at the first update in frame 7.
  if (serial != serial_) {
    // Clicks nobody read for a whole frame are stale.
    while (!pending_.empty() && pending_.front().serial + 1 < serial) pending_.pop_front();
    serial_ = serial;
  }
  if (!ctx.input()) {
    // Only disabling resets hover and press; an enabled context without an input layer keeps them.
    if (!ctx.enabled()) hovered_ = pressed_ = false;
    return;
  }
  for (const PointerEvent& e : ctx.pointerEvents(this, kKinds)) {
    switch (e.kind) {
      case PointerKind::Enter: hovered_ = true; break;
      case PointerKind::Leave: hovered_ = false; break;
      case PointerKind::Cancel:
        pressed_ = false;
        pressButton_ = 0;
        break;
      case PointerKind::Press: {
        if (!(e.button & buttons) || pressed_) break;
        pressed_ = true;
        pressButton_ = e.button;
        pressPos_ = e.pos;
        float dx = e.pos.x - lastPressPos_.x, dy = e.pos.y - lastPressPos_.y;
        // Time and distance run from the previous press, not the first of the series, so three
        // presses 300 ms apart on one spot count 1, 2, 3.
        bool again = count_ > 0 && e.time - lastPress_ <= multiClickTime &&
                     std::hypot(dx, dy) <= multiClickDistancePx;
        count_ = again ? count_ + 1 : 1;
        lastPress_ = e.time;
        lastPressPos_ = e.pos;
        break;
      }
      case PointerKind::Release: {
        if (!pressed_ || e.button != pressButton_) break;
        pressed_ = false;
        pressButton_ = 0;
        // A release outside the area is no click.
        if (!rect_.contains(e.pos)) break;
        pending_.push_back({{e.mods, count_, e.button, e.pos, e.time}, serial_});
        break;
      }
      default: break;
    }
  }
}

bool Clickable::clicked(Context& ctx) {
  if (ctx.isMeasuring()) return false;
  update(ctx);
  if (pending_.empty()) return false;
  pending_.pop_front();
  return true;
}

// The span points into taken_, so it holds only until the next call that gets past the measuring
// check.
std::span<const Click> Clickable::clicks(Context& ctx) {
  if (ctx.isMeasuring()) return {};
  update(ctx);
  taken_.clear();
  for (auto& p : pending_) taken_.push_back(p.click);
  pending_.clear();
  return taken_;
}

void Clickable::click(Context& ctx, Mods mods) {
  click(mods);
  ctx.invalidate();
}

void Clickable::click(Mods mods) {
  Click c;
  c.mods = mods;
  // Stamped one frame ahead: made in frame 5, it carries 6 and stays readable through frame 7.
  pending_.push_back({c, serial_ + 1});
}

}  // namespace gui
