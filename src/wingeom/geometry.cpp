/*
 * Reads and writes a window record as JSON without range checks of its own; size, frame and mode
 * are judged or corrected by separate calls.
 */
#include "wingeom/geometry.hpp"

#include "base/json.hpp"

#include <algorithm>
#include <cstdint>

namespace wingeom {

namespace {
// The widest held frame is 2 * (2^30 - 1) = 2147483646 px, which still fits a 32-bit int.
constexpr std::int64_t kCoordLimit = (std::int64_t(1) << 30) - 1;

int held(std::int64_t v) { return int(std::clamp(v, -kCoordLimit, kCoordLimit)); }
}  // namespace

Mode normaliseMode(std::string_view m) {
  if (m.empty() || m == kWindowed || m == kMaximized || m == kFullscreen) return Mode(m);
  return Mode(kWindowed);
}

bool Geometry::Valid() const { return W >= 320 && W <= 12000 && H >= 240 && H <= 8000; }

Rect Geometry::Frame() const {
  // Summed in 64 bits because X + PW can pass the int range; X 100 with PW -30 spans 70 to 100.
  std::int64_t x0 = X, y0 = Y, x1 = std::int64_t(X) + PW, y1 = std::int64_t(Y) + PH;
  return {{held(std::min(x0, x1)), held(std::min(y0, y1))}, {held(std::max(x0, x1)), held(std::max(y0, y1))}};
}

bool Geometry::Placed() const { return PW >= 1 && PH >= 1; }

void to_json(base::JsonWriter& w, const Geometry& g) {
  w.put("w", g.W);
  w.put("h", g.H);
  w.opt("x", g.X);
  w.opt("y", g.Y);
  w.opt("pw", g.PW);
  w.opt("ph", g.PH);
  w.opt("mode", g.Mode);
}

void from_json(base::JsonReader& r, Geometry& g) {
  r.get("w", g.W);
  r.get("h", g.H);
  r.get("x", g.X);
  r.get("y", g.Y);
  r.get("pw", g.PW);
  r.get("ph", g.PH);
  r.get("mode", g.Mode);
}

}  // namespace wingeom
