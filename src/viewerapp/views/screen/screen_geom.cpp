/*
 * Pure functions turn view size, picture size, zoom and pan into the whole-pixel layout and
 * derived values of a remote picture. They share no state, so the results depend on the arguments
 * alone. A layout's scaled side feeds the origin, and origin and side together turn a pointer
 * position into a fraction of the picture. The scrollbar functions use one thumb length, which
 * keeps drawing, jumping and dragging on the same scale.
 */
#include "viewerapp/views/screen/screen_geom.hpp"

#include <algorithm>
#include <cmath>
#include <string>

namespace viewerapp {

namespace {

int scaledSide(int len, double scale) {
  const double v = double(len) * scale + 1e-6;
  // The negated test also catches NaN; this and the cap below matter because converting an
  // out-of-range double to int is undefined.
  if (!(v > 0) || !std::isfinite(v)) return 0;
  return v >= 2147483647.0 ? 2147483647 : int(v);
}

}  // namespace

screenGeom geomOf(int W, int H, int w, int h, bool zoomFit, double zoomScale) {
  screenGeom g;
  double fit = 0;
  if (w > 0 && h > 0) fit = std::min(double(W) / double(w), double(H) / double(h));
  g.fit = fit > 0 && std::isfinite(fit) ? fit : 1;
  g.scale = zoomFit ? g.fit : zoomScale;
  g.m = scaledSide(w, g.scale);
  g.t = scaledSide(h, g.scale);
  g.ox = std::max(0.0, (double(g.m) - double(W)) * 0.5);
  g.oy = std::max(0.0, (double(g.t) - double(H)) * 0.5);
  return g;
}

int originOf(int viewLen, int scaledLen, double pan) {
  const double p = std::isfinite(pan) ? std::trunc(pan) : 0;
  // The clamp keeps the conversion to int defined for a huge pan.
  return (viewLen - scaledLen) / 2 + int(std::clamp(p, -1e9, 1e9));
}

double edgePanSpeed(double p, double extent) {
  // At p = 12 the speed is (1 - 12/48) * 20 = 15. The start band is tested first, so it wins where
  // the bands overlap.
  if (p < kEdgeBand) return (1 - p / kEdgeBand) * kEdgeMaxStep;
  if (p > extent - kEdgeBand) return -(1 - (extent - p) / kEdgeBand) * kEdgeMaxStep;
  return 0;
}

int zoomPercent(bool zoomFit, double lastFitScale, double zoomScale) {
  const double s = zoomFit ? (lastFitScale > 0 ? lastFitScale : 1) : zoomScale;
  return int(s * 100 + 0.5);
}

std::optional<double> normOf(double p, int origin, int scaledLen) {
  if (scaledLen <= 0) return std::nullopt;
  const double v = (p - double(origin)) / double(scaledLen);
  if (!std::isfinite(v)) return std::nullopt;
  // A pointer beside the picture is pinned to its nearest edge.
  return std::clamp(v, 0.0, 1.0);
}

int cursorShape(std::string_view name) {
  if (name == "text" || name == "vertical-text") return shapeIBeam;
  if (name == "pointer" || name == "grab" || name == "grabbing") return shapeHand;
  if (name == "cell" || name == "crosshair") return shapeCross;
  if (name == "move" || name == "all-scroll") return shapeMove;
  constexpr std::string_view suffix = "-resize";
  // The size test makes a bare "-resize" an arrow.
  if (name.size() <= suffix.size() || !name.ends_with(suffix)) return shapeArrow;
  const std::string_view dir = name.substr(0, name.size() - suffix.size());
  if (dir == "e" || dir == "w" || dir == "ew" || dir == "col") return shapeResizeEW;
  if (dir == "n" || dir == "s" || dir == "ns" || dir == "row") return shapeResizeNS;
  if (dir == "ne" || dir == "sw" || dir == "nesw") return shapeResizeNESW;
  if (dir == "nw" || dir == "se" || dir == "nwse") return shapeResizeNWSE;
  return shapeArrow;
}

namespace {

int thumbLength(int a, int b, int c, int d) {
  // The product is taken in 64 bits, since two int lengths can overflow. The cap comes last, so a
  // track shorter than the minimum is filled exactly.
  long long len = (long long)a * b / c;
  if (len < d) len = d;
  if (len > a) len = a;
  return int(len);
}

}  // namespace

thumbPlace scrollbarThumb(int a, int b, int c, int d, double p) {
  if (b >= c || a < 1) return {a, 0};
  const int length = thumbLength(a, b, c, d);
  const int room = a - length;
  const double half = 0.5 * (double(c) - double(b));
  // With a = 100, b = 200, c = 800 and d = 20, the thumb is 25 and room 75; pan 300 gives 0, pan 0
  // gives 38.
  double pos = std::round((half - p) * double(room) / (double(c) - double(b)));  // halves away from zero
  if (!std::isfinite(pos)) pos = 0;
  return {length, int(std::clamp(pos, 0.0, double(room)))};
}

double scrollbarPan(int a, int b, int c, int d, double start) {
  if (b >= c || a < 1) return 0;
  const int room = a - thumbLength(a, b, c, d);
  const double half = 0.5 * (double(c) - double(b));
  // A thumb filling the track leaves no room to divide by.
  if (room <= 0) return half;
  return std::clamp(half - start * (double(c) - double(b)) / double(room), -half, half);
}

double scrollbarDrag(int a, int b, int c, int d, double startPan, double delta) {
  if (b >= c || a < 1) return 0;
  const int room = a - thumbLength(a, b, c, d);
  const double half = 0.5 * (double(c) - double(b));
  if (room <= 0) return std::clamp(startPan, -half, half);
  // Working from the starting pan avoids the thumb's rounding: a zero delta keeps pan 0, where
  // position 38 would give -4.
  return std::clamp(startPan - delta * (double(c) - double(b)) / double(room), -half, half);
}

}  // namespace viewerapp
