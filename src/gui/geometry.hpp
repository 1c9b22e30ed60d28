#pragma once
// Pixel geometry of the toolkit: integer points, sizes and rectangles for
// layout, float points and rectangles for drawing, per-corner radii and the
// affine transform that offsets and scales what is drawn.
#include <algorithm>
#include <cmath>

namespace gui {

struct Point {
  int x = 0, y = 0;
  friend Point operator+(Point a, Point b) { return {a.x + b.x, a.y + b.y}; }
  friend Point operator-(Point a, Point b) { return {a.x - b.x, a.y - b.y}; }
  friend bool operator==(Point, Point) = default;
};

struct PointF {
  float x = 0, y = 0;
  PointF() = default;
  constexpr PointF(float x_, float y_) : x(x_), y(y_) {}
  constexpr PointF(Point p) : x(float(p.x)), y(float(p.y)) {}
  friend PointF operator+(PointF a, PointF b) { return {a.x + b.x, a.y + b.y}; }
  friend PointF operator-(PointF a, PointF b) { return {a.x - b.x, a.y - b.y}; }
  friend PointF operator*(PointF a, float s) { return {a.x * s, a.y * s}; }
  friend bool operator==(PointF, PointF) = default;
};

struct Size {
  int w = 0, h = 0;
  bool empty() const { return w <= 0 || h <= 0; }
  friend bool operator==(Size, Size) = default;
};

// A rectangle from min (inclusive) to max (exclusive).
struct Rect {
  Point min, max;
  static Rect fromSize(Size s) { return {{0, 0}, {s.w, s.h}}; }
  static Rect xywh(int x, int y, int w, int h) { return {{x, y}, {x + w, y + h}}; }
  int width() const { return max.x - min.x; }
  int height() const { return max.y - min.y; }
  Size size() const { return {width(), height()}; }
  bool empty() const { return max.x <= min.x || max.y <= min.y; }
  bool contains(Point p) const { return p.x >= min.x && p.x < max.x && p.y >= min.y && p.y < max.y; }
  Rect offset(Point d) const { return {min + d, max + d}; }
  Rect intersect(Rect o) const {
    Rect r{{std::max(min.x, o.min.x), std::max(min.y, o.min.y)}, {std::min(max.x, o.max.x), std::min(max.y, o.max.y)}};
    if (r.empty()) return {};
    return r;
  }
  friend bool operator==(Rect, Rect) = default;
};

struct RectF {
  PointF min, max;
  RectF() = default;
  constexpr RectF(PointF a, PointF b) : min(a), max(b) {}
  constexpr RectF(Rect r) : min(r.min), max(r.max) {}
  float width() const { return max.x - min.x; }
  float height() const { return max.y - min.y; }
  bool empty() const { return max.x <= min.x || max.y <= min.y; }
  RectF intersect(RectF o) const {
    RectF r{{std::max(min.x, o.min.x), std::max(min.y, o.min.y)}, {std::min(max.x, o.max.x), std::min(max.y, o.max.y)}};
    if (r.empty()) return {};
    return r;
  }
  // The smallest integer rectangle that covers this one.
  Rect roundOut() const {
    return {{int(std::floor(min.x)), int(std::floor(min.y))}, {int(std::ceil(max.x)), int(std::ceil(max.y))}};
  }
  bool contains(PointF p) const { return p.x >= min.x && p.x < max.x && p.y >= min.y && p.y < max.y; }
  friend bool operator==(RectF, RectF) = default;
};

// Corner radii in px, clockwise from the top-left.
struct Radii {
  float tl = 0, tr = 0, br = 0, bl = 0;
  static constexpr Radii all(float r) { return {r, r, r, r}; }
  bool zero() const { return tl <= 0 && tr <= 0 && br <= 0 && bl <= 0; }
  friend bool operator==(Radii, Radii) = default;
};

// x' = xx*x + xy*y + x0, y' = yx*x + yy*y + y0 (Cairo's matrix layout).
struct Affine {
  float xx = 1, yx = 0, xy = 0, yy = 1, x0 = 0, y0 = 0;

  static Affine offset(PointF d) { return {1, 0, 0, 1, d.x, d.y}; }
  static Affine scale(PointF origin, PointF factor) {
    return {factor.x, 0, 0, factor.y, origin.x - origin.x * factor.x, origin.y - origin.y * factor.y};
  }
  static Affine rotate(PointF origin, float radians) {
    float c = std::cos(radians), s = std::sin(radians);
    Affine r{c, s, -s, c, 0, 0};
    return offset(origin) * r * offset({-origin.x, -origin.y});
  }
  // (a * b) applies b first, then a.
  friend Affine operator*(const Affine& a, const Affine& b) {
    return {a.xx * b.xx + a.xy * b.yx,       a.yx * b.xx + a.yy * b.yx,
            a.xx * b.xy + a.xy * b.yy,       a.yx * b.xy + a.yy * b.yy,
            a.xx * b.x0 + a.xy * b.y0 + a.x0, a.yx * b.x0 + a.yy * b.y0 + a.y0};
  }
  PointF apply(PointF p) const { return {xx * p.x + xy * p.y + x0, yx * p.x + yy * p.y + y0}; }
  // The bounding box of a transformed rectangle.
  RectF apply(RectF r) const {
    PointF c[4] = {apply(r.min), apply({r.max.x, r.min.y}), apply(r.max), apply({r.min.x, r.max.y})};
    RectF out{c[0], c[0]};
    for (auto& p : c) {
      out.min = {std::min(out.min.x, p.x), std::min(out.min.y, p.y)};
      out.max = {std::max(out.max.x, p.x), std::max(out.max.y, p.y)};
    }
    return out;
  }
  // The inverse transform (the identity for a singular one).
  Affine inverse() const {
    float det = xx * yy - xy * yx;
    if (det == 0) return {};
    float ixx = yy / det, ixy = -xy / det, iyx = -yx / det, iyy = xx / det;
    return {ixx, iyx, ixy, iyy, -(ixx * x0 + ixy * y0), -(iyx * x0 + iyy * y0)};
  }
  bool isTranslation() const { return xx == 1 && yx == 0 && xy == 0 && yy == 1; }
  friend bool operator==(const Affine&, const Affine&) = default;
};

}  // namespace gui
