#include "gui/gesture.hpp"

#include <algorithm>
#include <cmath>

namespace gui {

namespace {
constexpr uint16_t kKinds = PointerKind::Press | PointerKind::Drag | PointerKind::Release | PointerKind::Cancel;
}

void Drag::add(Context& ctx, RectF r) {
  if (ctx.isMeasuring()) return;
  update(ctx);
  // Pass-through until it has a drag of its own: a clickable beneath still
  // gets its press.
  pointerArea(ctx.ops, r, this, kKinds, !dragging_);
  if (cursor) cursorArea(ctx.ops, r, *cursor);
}

std::span<const DragEvent> Drag::events(Context& ctx) {
  // A measurement sees no gesture and leaves the frame's events to the
  // real layout.
  if (ctx.isMeasuring()) return {};
  update(ctx);
  return events_;
}

void Drag::update(Context& ctx) {
  if (ctx.isMeasuring()) return;
  uint64_t serial = ctx.frame() ? ctx.frame()->serial : 0;
  if (serial != serial_) {
    events_.clear();
    serial_ = serial;
  }
  for (const PointerEvent& e : ctx.pointerEvents(this, kKinds)) {
    switch (e.kind) {
      case PointerKind::Press:
        if (pressed_ || !(e.button & buttons)) break;
        pressed_ = true;
        dragging_ = false;
        start_ = pos_ = e.pos;
        break;
      case PointerKind::Drag:
        if (!pressed_) break;
        pos_ = e.pos;
        if (!dragging_ && std::hypot(pos_.x - start_.x, pos_.y - start_.y) >= slopPx) {
          dragging_ = true;
          ctx.grab(this);
          events_.push_back({DragEvent::Start, start_, pos_, e.mods});
        }
        if (dragging_) events_.push_back({DragEvent::Move, start_, pos_, e.mods});
        break;
      case PointerKind::Release:
        if (!pressed_ || (e.buttons & buttons)) break;
        pos_ = e.pos;
        if (dragging_) events_.push_back({DragEvent::End, start_, pos_, e.mods});
        pressed_ = dragging_ = false;
        break;
      case PointerKind::Cancel:
        if (dragging_) events_.push_back({DragEvent::Cancel, start_, pos_, e.mods});
        pressed_ = dragging_ = false;
        break;
      default: break;
    }
  }
}

Dimensions FloatSlider::layout(Context& ctx, const SliderStyle& st, float widthDp) {
  int w = widthDp > 0 ? ctx.dp(widthDp) : ctx.constraints.max.w;
  int h = std::max({ctx.dp(st.thumbDp), ctx.dp(st.trackDp), ctx.dp(st.touchDp)});
  Size sz = ctx.constraints.constrain({w, h});
  float pad = float(ctx.dp(st.thumbDp)) / 2;
  widthPx_ = std::max(1.f, float(sz.w) - 2 * pad);
  padPx_ = pad;
  float range = max - min;
  auto toValue = [&](float x) {
    float t = std::clamp((x - pad) / widthPx_, 0.f, 1.f);
    return min + t * range;
  };
  // A press anywhere moves the thumb there; dragging follows the pointer.
  // A release in this frame still moves the thumb to where it was let go.
  bool moved = !drag_.events(ctx).empty();
  if (drag_.pressed() || moved) {
    float v = toValue(drag_.pos().x);
    if (v != value) {
      value = v;
      changed_ = true;
      // Whoever reads changed() does so in the next frame: it comes at once,
      // also after the release, when no other event may follow.
      ctx.invalidate();
    }
  }
  value = range > 0 ? std::clamp(value, min, max) : min;
  float t = range > 0 ? (value - min) / range : 0;
  float cy = float(sz.h) / 2, th = float(ctx.dp(st.trackDp));
  float x = pad + t * widthPx_;
  fillRRect(ctx.ops, RectF({pad, cy - th / 2}, {pad + widthPx_, cy + th / 2}), Radii::all(th / 2), st.track);
  fillRRect(ctx.ops, RectF({pad, cy - th / 2}, {x, cy + th / 2}), Radii::all(th / 2), st.fill);
  Path thumb;
  thumb.circle({x, cy}, pad);
  fill(ctx.ops, thumb, st.thumb);
  drag_.slopPx = 0;
  drag_.add(ctx, RectF(Rect::fromSize(sz)));
  return {sz};
}

}  // namespace gui
