#pragma once
// A vector path in px for fills, strokes and clips. Built by the view each
// frame; it keeps a small inline buffer so that short paths (icons, rounded
// outlines) cost no heap allocation, and clear() keeps what it has.
#include <cstdint>
#include <span>

#include <boost/container/small_vector.hpp>

#include "gui/geometry.hpp"

namespace gui {

enum class PathVerb : uint8_t {
  Move,   // x y
  Line,   // x y
  Cubic,  // x1 y1 x2 y2 x y
  Arc,    // cx cy r start end (radians; clockwise when end > start)
  Close,
};

// How many floats a verb carries.
constexpr int pathVerbArgs(PathVerb v) {
  switch (v) {
    case PathVerb::Move:
    case PathVerb::Line: return 2;
    case PathVerb::Cubic: return 6;
    case PathVerb::Arc: return 5;
    case PathVerb::Close: return 0;
  }
  return 0;
}

// A read-only view of path data, as stored in a path or in the operation list.
struct PathView {
  std::span<const PathVerb> verbs;
  std::span<const float> args;
  bool empty() const { return verbs.empty(); }
  RectF bounds() const;  // of the control points (arcs: their circle's box)
};

class Path {
 public:
  Path& moveTo(PointF p);
  Path& lineTo(PointF p);
  Path& quadTo(PointF ctrl, PointF to);
  Path& cubicTo(PointF c1, PointF c2, PointF to);
  // An arc of a circle; connected by a line from the current point if there
  // is one. Angles in radians, 0 along +x; a positive sweep runs clockwise
  // on screen (y grows downwards).
  Path& arc(PointF centre, float radius, float start, float sweep);
  // An arc from the current point around centre, by sweep radians.
  Path& arcAround(PointF centre, float sweep);
  Path& close();

  // Closed shapes, each its own sub-path.
  Path& rect(RectF r);
  Path& rrect(RectF r, Radii radii);  // radii are clamped to fit
  Path& circle(PointF centre, float radius);
  Path& ellipse(RectF box);

  void clear();
  bool empty() const { return verbs_.empty(); }
  PathView view() const { return {{verbs_.data(), verbs_.size()}, {args_.data(), args_.size()}}; }
  RectF bounds() const { return view().bounds(); }

 private:
  void push(PathVerb v, std::initializer_list<float> a);

  boost::container::small_vector<PathVerb, 16> verbs_;
  boost::container::small_vector<float, 64> args_;
  PointF cur_{}, start_{};
  bool hasCur_ = false;
};

}  // namespace gui
