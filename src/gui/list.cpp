/*
 * Lays out only the rows that cover the view, then replays their recorded operations at final
 * offsets inside a clip. List turns queued requests and wheel events into a first item and a pixel
 * offset, walks to the item that really holds that offset, fills the view and writes the result
 * back to the state. ScrollbarList wraps it, setting the position from a drag before List runs and
 * drawing the indicator from the updated position afterwards. Both rely on the average item size
 * and view length kept in the state, because the total length is only an estimate.
 */
#include "gui/list.hpp"

#include <cmath>
#include <deque>

namespace gui {

namespace {

// These helpers let the layout be written once for both directions: a size 30 wide and 200 high is
// 200 along and 30 across when vertical, the reverse when horizontal.
int along(Axis a, Size s) { return a == Axis::Vertical ? s.h : s.w; }
int across(Axis a, Size s) { return a == Axis::Vertical ? s.w : s.h; }
Size make(Axis a, int main, int cross) { return a == Axis::Vertical ? Size{cross, main} : Size{main, cross}; }
Point at(Axis a, int main, int cross) { return a == Axis::Vertical ? Point{cross, main} : Point{main, cross}; }

// An item laid out but not yet placed; call stays empty when the item was only measured.
struct Laid {
  int index;
  Dimensions d;
  CallOp call;
};

}  // namespace

Dimensions List(Context& ctx, ListState& st, int n, ListItem item) {
  // A measurement lays out a copy: the scroll requests, the position and
  // the averages stay for the real layout.
  if (ctx.isMeasuring() && !st.measuringCopy_) {
    ListState copy = st;
    // The flag stops the nested call from copying again, which would recurse without end.
    copy.measuringCopy_ = true;
    return List(ctx, copy, n, item);
  }
  const Axis ax = st.axis;
  const int view = along(ax, ctx.constraints.max);
  const int maxCross = across(ax, ctx.constraints.max);
  const int minCross = across(ax, ctx.constraints.min);
  n = std::max(n, 0);

  // Scrolling from the wheel and from the program.
  float delta = std::exchange(st.pending_, 0.f);
  for (const PointerEvent& e : ctx.pointerEvents(&st, uint16_t(PointerKind::Scroll))) {
    if (ax == Axis::Vertical)
      delta += e.scroll.y;
    else
      delta += e.scroll.x != 0 ? e.scroll.x : e.scroll.y;
  }
  ListPosition& pos = st.pos;
  bool toEnd = std::exchange(st.jumpEnd_, false);
  // Following the end needs an earlier layout (lastN_ is -1 before the first), a changed count and
  // nothing left after the view last time.
  if (st.scrollToEnd && st.lastN_ >= 0 && n != st.lastN_ && !pos.beforeEnd) toEnd = true;
  st.lastN_ = n;
  if (int row = std::exchange(st.jumpRow_, -1); row >= 0) {
    pos.first = row;
    pos.offset = 0;
  }
  if (toEnd) {
    // One past the last item is a valid start: the forward pass finds nothing and the back fill
    // below pulls items in. With ten items of 40 and a view of 100, offset goes from -100 to -60,
    // -20 and 20, so the view starts 20 px into item 7.
    pos.first = n;
    pos.offset = 0;
  }
  // The item count may have shrunk since the position was stored.
  pos.first = std::clamp(pos.first, 0, n);
  float off = float(pos.offset) + delta;

  // Along the axis items are practically unbounded and choose their own length; across they may
  // not exceed the list's maximum.
  Context ic = ctx.with({make(ax, 0, 0), make(ax, 1 << 24, maxCross)});
  // Kept items are recorded as macros, since their place is known only once the view is filled. An
  // item can be measured here and laid out again in the same frame, so the callback must bear
  // repeated calls.
  auto lay = [&](int i, bool keep) -> Laid {
    Laid l{i, {}, {}};
    if (keep) {
      Macro m = Macro::record(ctx.ops);
      l.d = item(ic, i);
      l.call = m.stop();
    } else {
      l.d = measure(ic, [&](Context& c) { return item(c, i); });
    }
    return l;
  };

  // Back up while the view starts before the first item.
  int first = pos.first;
  // An offset of -30 with a previous item of 50 becomes that item with offset 20.
  while (off < 0 && first > 0) {
    --first;
    off += float(along(ax, lay(first, false).d.size));
  }
  if (off < 0) off = 0;
  // Skip items scrolled wholly past.
  while (first < n) {
    int s = along(ax, lay(first, false).d.size);
    // The last item is never skipped, even if scrolled past; the overshoot stays in off and the
    // back fill corrects it.
    if (off < float(s) || first == n - 1) break;
    off -= float(s);
    ++first;
  }
  // Lay out what is in view.
  std::deque<Laid> laid;
  int offset = int(std::lround(off));
  int end = -offset;  // where the next item starts, relative to the view
  int i = first;
  for (; i < n && end < view; ++i) {
    laid.push_back(lay(i, true));
    end += along(ax, laid.back().d.size);
  }
  // Space left at the end: pull earlier items in.
  if (end < view) {
    // Shifts the content so that its last item ends at the view's end; a negative offset is then
    // the gap to fill before the first item.
    int shift = view - end;
    offset -= shift;
    end = view;
    while (offset < 0 && first > 0) {
      --first;
      Laid l = lay(first, true);
      offset += along(ax, l.d.size);
      laid.push_front(std::move(l));
    }
    // All items together are shorter than the view, so they start at its top or left edge and the
    // gap moves to the end.
    if (offset < 0) {
      end -= offset;
      offset = 0;
    }
    if (!laid.empty()) {
      int total = -offset;
      for (auto& l : laid) total += along(ax, l.d.size);
      end = total;
    } else {
      end = 0;
    }
  }

  int cross = minCross;
  int sum = 0;
  for (auto& l : laid) {
    cross = std::max(cross, across(ax, l.d.size));
    sum += along(ax, l.d.size);
  }
  cross = std::min(cross, std::max(maxCross, minCross));
  Size size = ctx.constraints.constrain(make(ax, view, cross));
  // An empty layout keeps the previous average and avoids dividing by zero.
  if (!laid.empty()) st.avg_ = float(sum) / float(laid.size());
  st.viewport_ = view;

  pos.first = first;
  pos.offset = offset;
  pos.count = int(laid.size());
  pos.offsetLast = view - end;
  pos.beforeEnd = (first + int(laid.size()) < n) || end > view;
  pos.length = int(std::lround(st.avg_ * float(n)));

  {
    ScopedClip clip(ctx.ops, RectF(Rect::fromSize(size)));
    int p = -offset;
    for (auto& l : laid) {
      ScopedOffset o(ctx.ops, at(ax, p, 0));
      l.call.add(ctx.ops);
      p += along(ax, l.d.size);
    }
  }
  // The wheel range: what is left before and after, so nested scrollers
  // get what this one cannot use.
  bool atStart = first == 0 && offset == 0;
  // The remaining length is not known exactly, so a side with content left gets a huge limit and
  // an exhausted side gets zero.
  float before = atStart ? 0.f : -1e9f, after = pos.beforeEnd ? 1e9f : 0.f;
  ScrollRange r;
  if (ax == Axis::Vertical) {
    r.minY = before;
    r.maxY = after;
  } else {
    r.minX = r.minY = before;
    r.maxX = r.maxY = after;
  }
  // The state's address is the tag that the event loop above asks for, so a ListState must stay at
  // one address between frames.
  pointerArea(ctx.ops, RectF(Rect::fromSize(size)), &st, uint16_t(PointerKind::Scroll), false, r);
  return {size};
}

Dimensions ScrollbarList(Context& ctx, ListState& st, const ScrollbarStyle& style, int n, ListItem item) {
  if (ctx.isMeasuring() && !st.measuringCopy_) {
    ListState copy = st;
    copy.measuringCopy_ = true;
    return ScrollbarList(ctx, copy, style, n, item);
  }
  const Axis ax = st.axis;
  // Moving the indicator: a press on the track or a drag sets a fraction.
  ScrollbarState& sb = st.sb;
  // These figures come from the previous layout, as a drag must move the position before List uses
  // it.
  int view = st.viewport_;
  float len = float(st.pos.length);
  float scrollable = std::max(0.f, len - float(view));
  int trackLen = along(ax, ctx.constraints.max) - 2 * ctx.dp(style.paddingAlongDp);
  // With a track of 200, a view of 100 and a length of 1000 the proportional size is 20, which a
  // minimum of 24 px raises to 24.
  float indLen = len > 0 ? std::max(float(ctx.dp(style.minLenDp)), float(trackLen) * float(view) / len)
                         : float(trackLen);
  indLen = std::min(indLen, float(trackLen));
  float done = st.avg_ * float(st.pos.first) + float(st.pos.offset);
  float frac = scrollable > 0 ? std::clamp(done / scrollable, 0.f, 1.f) : 0.f;
  bool moved = !sb.drag.events(ctx).empty();
  // An indicator as long as the track has no room to move, and the division for target below would
  // be by zero.
  if ((sb.drag.pressed() || moved) && scrollable > 0 && trackLen > indLen) {
    float p = float(along(ax, Size{int(sb.drag.pos().x), int(sb.drag.pos().y)})) - float(ctx.dp(style.paddingAlongDp));
    float startP = float(along(ax, Size{int(sb.drag.start().x), int(sb.drag.start().y)})) -
                   float(ctx.dp(style.paddingAlongDp));
    float indStart = frac * (float(trackLen) - indLen);
    if (!sb.drag.dragging() && !moved) {
      // A press on the indicator keeps its grip; on the track it centres it there.
      bool onIndicator = startP >= indStart && startP <= indStart + indLen;
      // A press at 70 on an indicator that starts at 60 and is 40 long stores 0.25, so the same
      // spot stays under the pointer.
      sb.grabFraction = onIndicator ? (startP - indStart) / indLen : 0.5f;
    }
    // Inverse of the indicator's placement: with p at 90, a grip of 0.25, an indicator of 40 and a
    // track of 200 this is (90 - 10) / 160 = 0.5.
    float target = std::clamp((p - sb.grabFraction * indLen) / (float(trackLen) - indLen), 0.f, 1.f);
    float px = target * scrollable;
    if (st.avg_ > 0) {
      // Splits the distance by the average size: 250 px at 40 per item gives item 6 and offset 10.
      // List then corrects this against the real sizes.
      st.pos.first = int(px / st.avg_);
      st.pos.offset = int(px - float(st.pos.first) * st.avg_);
    }
  }

  Dimensions d = List(ctx, st, n, item);
  if (!st.pos.beforeEnd && st.pos.first == 0 && st.pos.offset == 0) return d;  // all in view
  // List has changed the position, average and view length, so the geometry is worked out again to
  // draw this frame's state.
  len = float(st.pos.length);
  view = st.viewport_;
  scrollable = std::max(0.f, len - float(view));
  done = st.avg_ * float(st.pos.first) + float(st.pos.offset);
  frac = scrollable > 0 ? std::clamp(done / scrollable, 0.f, 1.f) : 0.f;
  trackLen = along(ax, d.size) - 2 * ctx.dp(style.paddingAlongDp);
  indLen = len > 0 ? std::max(float(ctx.dp(style.minLenDp)), float(trackLen) * float(view) / len) : float(trackLen);
  indLen = std::min(indLen, float(trackLen));
  int width = ctx.dp(style.widthDp) + 2 * ctx.dp(style.paddingAcrossDp);
  int crossAt = across(ax, d.size) - width;
  Point origin = at(ax, 0, crossAt);
  ScopedOffset o(ctx.ops, origin);
  Size track = make(ax, along(ax, d.size), width);
  fillRect(ctx.ops, RectF(Rect::fromSize(track)), style.track);
  float a0 = float(ctx.dp(style.paddingAlongDp)) + frac * (float(trackLen) - indLen);
  float c0 = float(ctx.dp(style.paddingAcrossDp));
  RectF ind = ax == Axis::Vertical ? RectF({c0, a0}, {c0 + float(ctx.dp(style.widthDp)), a0 + indLen})
                                   : RectF({a0, c0}, {a0 + indLen, c0 + float(ctx.dp(style.widthDp))});
  for (const PointerEvent& e : ctx.pointerEvents(&sb, PointerKind::Enter | PointerKind::Leave))
    sb.hovered = e.kind == PointerKind::Enter;
  bool hot = sb.hovered || sb.drag.pressed();
  fillRRect(ctx.ops, ind, Radii::all(float(ctx.dp(style.radiusDp))), hot ? style.indicatorHover : style.indicator);
  pointerArea(ctx.ops, RectF(Rect::fromSize(track)), &sb, PointerKind::Enter | PointerKind::Leave);
  sb.drag.slopPx = 0;
  sb.drag.add(ctx, RectF(Rect::fromSize(track)));
  return d;
}

}  // namespace gui
