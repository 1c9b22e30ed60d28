/*
 * Builds a path as two parallel streams, verbs and their floats, which stay in step because each
 * verb is pushed with exactly the count pathVerbArgs gives for it. The builders track the current
 * point and the start of the sub-path, so that segments connect and close() knows where to return.
 * PathView::bounds reads the streams back in the same order.
 */
#include "gui/path.hpp"

#include <cmath>
#include <numbers>

namespace gui {

void Path::push(PathVerb v, std::initializer_list<float> a) {
  verbs_.push_back(v);
  args_.insert(args_.end(), a.begin(), a.end());
}

Path& Path::moveTo(PointF p) {
  push(PathVerb::Move, {p.x, p.y});
  cur_ = start_ = p;
  hasCur_ = true;
  return *this;
}

Path& Path::lineTo(PointF p) {
  // With no current point the line becomes a move, so the first call only sets the start.
  if (!hasCur_) return moveTo(p);
  push(PathVerb::Line, {p.x, p.y});
  cur_ = p;
  return *this;
}

Path& Path::quadTo(PointF c, PointF to) {
  // With no current point the curve starts at its own control point.
  if (!hasCur_) moveTo(c);
  // The cubic that traces the same curve.
  PointF c1 = cur_ + (c - cur_) * (2.f / 3.f);
  // Each cubic control point lies two thirds of the way from its end towards c: for x values 0, 3
  // and 6 they land at 2 and 4.
  PointF c2 = to + (c - to) * (2.f / 3.f);
  return cubicTo(c1, c2, to);
}

Path& Path::cubicTo(PointF c1, PointF c2, PointF to) {
  if (!hasCur_) moveTo(c1);
  push(PathVerb::Cubic, {c1.x, c1.y, c2.x, c2.y, to.x, to.y});
  cur_ = to;
  return *this;
}

Path& Path::arc(PointF c, float r, float start, float sweep) {
  PointF from{c.x + r * std::cos(start), c.y + r * std::sin(start)};
  if (hasCur_)
    lineTo(from);
  else
    moveTo(from);
  float end = start + sweep;
  push(PathVerb::Arc, {c.x, c.y, r, start, end});
  // The verb holds only centre and angles, so the end point is computed here for the next segment
  // to start from.
  cur_ = {c.x + r * std::cos(end), c.y + r * std::sin(end)};
  return *this;
}

Path& Path::arcAround(PointF c, float sweep) {
  // Radius and start angle both come from the current point, so without one nothing is added.
  if (!hasCur_) return *this;
  PointF d = cur_ - c;
  float r = std::hypot(d.x, d.y);
  return arc(c, r, std::atan2(d.y, d.x), sweep);
}

Path& Path::close() {
  if (!hasCur_) return *this;
  push(PathVerb::Close, {});
  // The current point stays valid after closing, so a following lineTo starts from the sub-path's
  // start.
  cur_ = start_;
  return *this;
}

Path& Path::rect(RectF r) {
  moveTo(r.min).lineTo({r.max.x, r.min.y}).lineTo(r.max).lineTo({r.min.x, r.max.y});
  return close();
}

Path& Path::rrect(RectF r, Radii rad) {
  constexpr float pi = std::numbers::pi_v<float>;
  float w = r.width(), h = r.height();
  if (w <= 0 || h <= 0) return *this;
  // Half the shorter side is the limit at which neighbouring corners just meet: in a 100 by 20 box
  // a radius of 15 becomes 10.
  float lim = std::min(w, h) / 2;
  auto clamp = [&](float v) { return std::clamp(v, 0.f, lim); };
  float tl = clamp(rad.tl), tr = clamp(rad.tr), br = clamp(rad.br), bl = clamp(rad.bl);
  hasCur_ = false;
  moveTo({r.min.x + tl, r.min.y});
  lineTo({r.max.x - tr, r.min.y});
  // Each corner sweeps a quarter turn clockwise, this one from straight up to the right; a zero
  // radius leaves the corner to the lines alone.
  if (tr > 0) arc({r.max.x - tr, r.min.y + tr}, tr, -pi / 2, pi / 2);
  lineTo({r.max.x, r.max.y - br});
  if (br > 0) arc({r.max.x - br, r.max.y - br}, br, 0, pi / 2);
  lineTo({r.min.x + bl, r.max.y});
  if (bl > 0) arc({r.min.x + bl, r.max.y - bl}, bl, pi / 2, pi / 2);
  lineTo({r.min.x, r.min.y + tl});
  if (tl > 0) arc({r.min.x + tl, r.min.y + tl}, tl, pi, pi / 2);
  return close();
}

Path& Path::circle(PointF c, float r) {
  constexpr float pi = std::numbers::pi_v<float>;
  hasCur_ = false;
  moveTo({c.x + r, c.y});
  // A full turn ends where it began, so the current point set by moveTo is still right.
  push(PathVerb::Arc, {c.x, c.y, r, 0, 2 * pi});
  return close();
}

Path& Path::ellipse(RectF box) {
  // Four cubic quarters; k places the control points of a circle's quarter.
  constexpr float k = 0.5522847498f;
  float cx = (box.min.x + box.max.x) / 2, cy = (box.min.y + box.max.y) / 2;
  float rx = box.width() / 2, ry = box.height() / 2;
  hasCur_ = false;
  moveTo({cx + rx, cy});
  // The quarters run from the right through the bottom, left and top, clockwise on screen like the
  // other shapes.
  cubicTo({cx + rx, cy + k * ry}, {cx + k * rx, cy + ry}, {cx, cy + ry});
  cubicTo({cx - k * rx, cy + ry}, {cx - rx, cy + k * ry}, {cx - rx, cy});
  cubicTo({cx - rx, cy - k * ry}, {cx - k * rx, cy - ry}, {cx, cy - ry});
  cubicTo({cx + k * rx, cy - ry}, {cx + rx, cy - k * ry}, {cx + rx, cy});
  return close();
}

void Path::clear() {
  verbs_.clear();
  args_.clear();
  hasCur_ = false;
}

RectF PathView::bounds() const {
  bool any = false;
  RectF b;
  auto add = [&](float x, float y) {
    // The first point replaces the default box; merging with it could stretch the bounds to a
    // place the path never touches.
    if (!any) {
      b = {{x, y}, {x, y}};
      any = true;
      return;
    }
    b.min = {std::min(b.min.x, x), std::min(b.min.y, y)};
    b.max = {std::max(b.max.x, x), std::max(b.max.y, y)};
  };
  size_t i = 0;
  for (PathVerb v : verbs) {
    const float* a = args.data() + i;
    switch (v) {
      case PathVerb::Move:
      case PathVerb::Line: add(a[0], a[1]); break;
      case PathVerb::Cubic:
        // A cubic stays within the hull of its end and control points, so the box may be larger
        // than the curve but not smaller.
        add(a[0], a[1]);
        add(a[2], a[3]);
        add(a[4], a[5]);
        break;
      case PathVerb::Arc:
        add(a[0] - a[2], a[1] - a[2]);
        add(a[0] + a[2], a[1] + a[2]);
        break;
      case PathVerb::Close: break;
    }
    // Steps past this verb's floats; a wrong count would misread all later verbs.
    i += pathVerbArgs(v);
  }
  return b;
}

}  // namespace gui
