#include "wingeom/placement.hpp"

#include <algorithm>
#include <cstdint>

namespace wingeom {

namespace {
using i64 = std::int64_t;
i64 width(Rect r) { return i64(r.max.x) - r.min.x; }
i64 height(Rect r) { return i64(r.max.y) - r.min.y; }
}  // namespace

bool Usable(Rect frame, std::span<const Rect> screens) {
  i64 w = width(frame), h = height(frame);
  if (w <= 0 || h <= 0 || screens.empty()) return false;
  i64 gx0 = frame.min.x, gy0 = frame.min.y;
  i64 gx1 = gx0 + std::min<i64>(w, kGrabWidth), gy1 = gy0 + std::min<i64>(h, kGrabHeight);
  return std::any_of(screens.begin(), screens.end(), [&](const Rect& s) {
    return gx0 >= s.min.x && gy0 >= s.min.y && gx1 <= s.max.x && gy1 <= s.max.y;
  });
}

Rect Centred80(Rect screen) {
  i64 sw = width(screen), sh = height(screen);
  i64 w = sw * 4 / 5, h = sh * 4 / 5;
  if (w <= 0 || h <= 0) return {};
  i64 x = screen.min.x + (sw - w) / 2, y = screen.min.y + (sh - h) / 2;
  return Rect::xywh(int(x), int(y), int(w), int(h));
}

std::optional<Rect> Place(const Geometry& g, int index, std::span<const Rect> screens) {
  if (screens.empty()) return std::nullopt;
  if (g.Placed()) {
    Rect f = g.Frame();
    if (Usable(f, screens)) return f;
  }
  std::size_t i = index < 0 || std::size_t(index) >= screens.size() ? 0 : std::size_t(index);
  Rect c = Centred80(screens[i]);
  if (c.empty()) return std::nullopt;
  return c;
}

}  // namespace wingeom
