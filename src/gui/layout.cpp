/*
 * Measures child widgets under derived constraints, then places them. Where a position depends on
 * sizes not yet known, the child's operations are first recorded as a call and replayed later
 * under an offset; Inset knows its offset beforehand and runs its child directly. Replay order,
 * not measuring order, decides what lies on top. Baselines are distances from the bottom edge, so
 * each container adds the space it leaves below the child.
 */
#include "gui/layout.hpp"

#include <boost/container/small_vector.hpp>

namespace gui {

namespace {

struct Placed {
  CallOp call;
  Dimensions dims;
};
using PlacedList = boost::container::small_vector<Placed, 16>;

// Main and cross components of a size for an axis.
int mainOf(Axis a, Size s) { return a == Axis::Horizontal ? s.w : s.h; }
int crossOf(Axis a, Size s) { return a == Axis::Horizontal ? s.h : s.w; }
Size fromAxes(Axis a, int main, int cross) { return a == Axis::Horizontal ? Size{main, cross} : Size{cross, main}; }
Point pointFromAxes(Axis a, int main, int cross) {
  return a == Axis::Horizontal ? Point{main, cross} : Point{cross, main};
}

// Runs the widget without drawing it: its operations go into a macro, and the caller must add the
// returned call or the child never appears.
Dimensions record(Context& ctx, Constraints c, Widget w, CallOp& call) {
  Context child = ctx.with(c);
  Macro m = Macro::record(ctx.ops);
  Dimensions d = w(child);
  call = m.stop();
  return d;
}

}  // namespace

Dimensions Flex::layout(Context& ctx, std::span<const FlexChild> children) const {
  const Constraints& cs = ctx.constraints;
  int mainMin = mainOf(axis, cs.min), mainMax = mainOf(axis, cs.max);
  int crossMin = crossOf(axis, cs.min), crossMax = crossOf(axis, cs.max);
  int remaining = mainMax, size = 0;
  float totalWeight = 0;
  PlacedList placed(children.size());

  auto lay = [&](size_t i, int lo, int hi) {
    Constraints c{fromAxes(axis, lo, crossMin), fromAxes(axis, hi, crossMax)};
    placed[i].dims = record(ctx, c, children[i].widget, placed[i].call);
    int sz = mainOf(axis, placed[i].dims.size);
    size += sz;
    // A child that reports more than was left stops this at 0, so later children never get a
    // negative maximum; size still counts the full overrun.
    remaining = std::max(remaining - sz, 0);
  };

  for (size_t i = 0; i < children.size(); ++i) {
    if (children[i].flex)
      totalWeight += children[i].weight;
    else
      lay(i, 0, remaining);
  }
  // A sum larger than the children's weights leaves part of the space unshared: one child of
  // weight 1 with a sum of 4 gets a quarter.
  if (weightSum != 0) totalWeight = weightSum;

  // Shares are rounded; the rounding error carries to the next flexed child.
  float fraction = 0;
  // Shares are taken from this fixed total, since remaining shrinks with each flexed child.
  int flexTotal = remaining;
  for (size_t i = 0; i < children.size(); ++i) {
    if (!children[i].flex) continue;
    int flexSize = 0;
    if (remaining > 0 && totalWeight > 0) {
      // Three equal weights over 100 px: each share is 33.33. The first rounds to 33 and carries
      // 0.33, the second becomes 34 and carries -0.67, the third becomes 33, which adds up to 100.
      float share = float(flexTotal) * children[i].weight / totalWeight;
      flexSize = int(share + fraction + 0.5f);
      fraction = share - float(flexSize);
      // Keeps rounding, or a weightSum below the real sum, from handing out more than is left.
      flexSize = std::min(flexSize, remaining);
    }
    lay(i, flexSize, flexSize);
  }

  // maxBaseline is the greatest height above a baseline, which is the line that baseline alignment
  // brings the children to.
  int maxCross = crossMin, maxBaseline = 0;
  for (auto& p : placed) {
    maxCross = std::max(maxCross, crossOf(axis, p.dims.size));
    maxBaseline = std::max(maxBaseline, p.dims.size.h - p.dims.baseline);
  }
  // Free space is measured against the minimum, not the maximum: with a minimum of 0 the children
  // are packed tightly whatever the spacing. With minimum 300, three children totalling 240 leave
  // 60; SpaceAround then puts 10 at each end and 20 between, SpaceEvenly 15 in all four gaps.
  int space = mainMin > size ? mainMin - size : 0;
  int n = int(children.size());
  int pos = 0;
  switch (spacing) {
    case Spacing::SpaceSides: pos += space / 2; break;
    case Spacing::SpaceStart: pos += space; break;
    case Spacing::SpaceEvenly: pos += space / (1 + n); break;
    case Spacing::SpaceAround:
      if (n > 0) pos += space / (n * 2);
      break;
    default: break;
  }
  for (int i = 0; i < n; ++i) {
    const Dimensions& d = placed[i].dims;
    int cross = 0;
    switch (alignment) {
      case Alignment::End: cross = maxCross - crossOf(axis, d.size); break;
      case Alignment::Middle: cross = (maxCross - crossOf(axis, d.size)) / 2; break;
      case Alignment::Baseline:
        // A child reaching 15 above its baseline, where the greatest is 30, moves down by 15. In a
        // column this alignment acts like Start.
        if (axis == Axis::Horizontal) cross = maxBaseline - (d.size.h - d.baseline);
        break;
      case Alignment::Start: break;
    }
    {
      ScopedOffset off(ctx.ops, pointFromAxes(axis, pos, cross));
      placed[i].call.add(ctx.ops);
    }
    pos += mainOf(axis, d.size);
    if (i < n - 1) {
      switch (spacing) {
        case Spacing::SpaceEvenly: pos += space / (1 + n); break;
        case Spacing::SpaceAround: pos += space / n; break;
        case Spacing::SpaceBetween:
          if (n > 1) pos += space / (n - 1);
          break;
        default: break;
      }
    }
  }
  switch (spacing) {
    case Spacing::SpaceSides: pos += space / 2; break;
    case Spacing::SpaceEnd: pos += space; break;
    case Spacing::SpaceEvenly: pos += space / (1 + n); break;
    case Spacing::SpaceAround:
      if (n > 0) pos += space / (n * 2);
      break;
    default: break;
  }
  // Integer division may have dropped a few pixels of spacing; constraining brings the size back
  // up to the minimum.
  Size sz = cs.constrain(fromAxes(axis, pos, maxCross));
  return {sz, sz.h - maxBaseline};
}

// Settles x and y separately; directions missing from a switch stay at 0, the left or top edge. A
// 40 by 20 box in 100 by 60 lands at (30, 40) for S and (60, 20) for E. An inner box larger than
// the outer one gets negative offsets.
Point position(Direction dir, Size inner, Size outer) {
  Point p;
  switch (dir) {
    case Direction::N:
    case Direction::S:
    case Direction::Center: p.x = (outer.w - inner.w) / 2; break;
    case Direction::NE:
    case Direction::E:
    case Direction::SE: p.x = outer.w - inner.w; break;
    default: break;
  }
  switch (dir) {
    case Direction::W:
    case Direction::E:
    case Direction::Center: p.y = (outer.h - inner.h) / 2; break;
    case Direction::SW:
    case Direction::S:
    case Direction::SE: p.y = outer.h - inner.h; break;
    default: break;
  }
  return p;
}

// Measures the stacked layers first, because their largest size is the minimum for the expanded
// ones. Results are stored by child index, so the last loop still draws in the order given.
Dimensions Stack::layout(Context& ctx, std::span<const StackChild> children) const {
  Size maxSz;
  PlacedList placed(children.size());
  Constraints c = ctx.constraints;
  c.min = {};
  for (size_t i = 0; i < children.size(); ++i) {
    if (children[i].expanded) continue;
    placed[i].dims = record(ctx, c, children[i].widget, placed[i].call);
    maxSz = {std::max(maxSz.w, placed[i].dims.size.w), std::max(maxSz.h, placed[i].dims.size.h)};
  }
  for (size_t i = 0; i < children.size(); ++i) {
    if (!children[i].expanded) continue;
    // Capped at the maximum, since a layer may report a larger size and the minimum must not
    // exceed the maximum. An expanded layer that grows raises the minimum for those after it.
    c.min = {std::min(maxSz.w, c.max.w), std::min(maxSz.h, c.max.h)};
    placed[i].dims = record(ctx, c, children[i].widget, placed[i].call);
    maxSz = {std::max(maxSz.w, placed[i].dims.size.w), std::max(maxSz.h, placed[i].dims.size.h)};
  }
  maxSz = ctx.constraints.constrain(maxSz);
  int baseline = 0;
  for (auto& p : placed) {
    Size sz = p.dims.size;
    Point at = position(alignment, sz, maxSz);
    {
      ScopedOffset off(ctx.ops, at);
      p.call.add(ctx.ops);
    }
    // The first layer with a baseline sets the stack's. In a stack 50 high, a layer 20 high at y
    // 10 with baseline 5 has 20 below it, giving 25.
    if (baseline == 0 && p.dims.baseline != 0) baseline = p.dims.baseline + maxSz.h - sz.h - at.y;
  }
  return {maxSz, baseline};
}

Dimensions Inset::layout(Context& ctx, Widget w) const {
  int t = ctx.dp(top), r = ctx.dp(right), b = ctx.dp(bottom), l = ctx.dp(left);
  Constraints c = ctx.constraints;
  c.max.w = std::max(c.max.w - l - r, 0);
  c.max.h = std::max(c.max.h - t - b, 0);
  // The maximum is already at least 0 here, so the clamp's bounds are in order. Padding wider than
  // the space leaves the child 0, and the result below can then exceed the constraints.
  c.min.w = std::clamp(c.min.w - l - r, 0, c.max.w);
  c.min.h = std::clamp(c.min.h - t - b, 0, c.max.h);
  Dimensions d;
  {
    ScopedOffset off(ctx.ops, {l, t});
    Context child = ctx.with(c);
    d = w(child);
  }
  return {{d.size.w + l + r, d.size.h + t + b}, d.baseline + b};
}

Dimensions Spacer(Context& ctx, float widthDp, float heightDp) {
  return {ctx.constraints.constrain({ctx.dp(widthDp), ctx.dp(heightDp)}), 0};
}

Dimensions Centered(Context& ctx, Direction dir, Widget w) {
  Constraints c = ctx.constraints;
  // Saved before the switch relaxes it, because the area must still span the full minimum.
  Size minimum = c.min;
  switch (dir) {
    case Direction::N:
    case Direction::S: c.min.h = 0; break;
    case Direction::E:
    case Direction::W: c.min.w = 0; break;
    default: c.min = {}; break;
  }
  CallOp call;
  Dimensions d = record(ctx, c, w, call);
  Size sz{std::max(d.size.w, minimum.w), std::max(d.size.h, minimum.h)};
  Point at = position(dir, d.size, sz);
  {
    ScopedOffset off(ctx.ops, at);
    call.add(ctx.ops);
  }
  // Adds the gap between the child's bottom and the area's bottom.
  return {sz, d.baseline + sz.h - d.size.h - at.y};
}

// The content must run first, as its size fixes the background's constraints, but its call is
// added last so that it lies on top. The size bg returns is ignored.
Dimensions Background(Context& ctx, Widget bg, Widget content) {
  CallOp call;
  Dimensions d = record(ctx, ctx.constraints, content, call);
  Context b = ctx.with(Constraints::exact(d.size));
  bg(b);
  call.add(ctx.ops);
  return d;
}

}  // namespace gui
