/*
 * Chooses a window's opening rectangle from its remembered frame and the attached screens. The
 * frame's top-left grab area decides whether it is still usable. A usable frame is shrunk and
 * shifted onto its screen; otherwise a centred rectangle on the requested screen takes its place.
 * Sizes are computed in 64 bits, so subtracting far-apart corners cannot overflow.
 */
#include "wingeom/placement.hpp"

#include <algorithm>
#include <cstdint>

namespace wingeom {

namespace {
using i64 = std::int64_t;
i64 width(Rect r) { return i64(r.max.x) - r.min.x; }
i64 height(Rect r) { return i64(r.max.y) - r.min.y; }

// The screen that holds the frame's grab area, or screens.end().
std::span<const Rect>::iterator grabScreen(Rect frame, std::span<const Rect> screens) {
  i64 w = width(frame), h = height(frame);
  if (w <= 0 || h <= 0) return screens.end();
  i64 gx0 = frame.min.x, gy0 = frame.min.y;
  i64 gx1 = gx0 + std::min<i64>(w, kGrabWidth), gy1 = gy0 + std::min<i64>(h, kGrabHeight);
  return std::find_if(screens.begin(), screens.end(), [&](const Rect& s) {
    return gx0 >= s.min.x && gy0 >= s.min.y && gx1 <= s.max.x && gy1 <= s.max.y;
  });
}

// The area the frame and the screen share, px².
i64 overlap(Rect a, Rect b) {
  const i64 w = std::min<i64>(a.max.x, b.max.x) - std::max<i64>(a.min.x, b.min.x);
  const i64 h = std::min<i64>(a.max.y, b.max.y) - std::max<i64>(a.min.y, b.min.y);
  return w > 0 && h > 0 ? w * h : 0;
}

// v moved into [lo, hi] (hi below lo counts as lo).
i64 into(i64 v, i64 lo, i64 hi) { return std::max(lo, std::min(v, hi)); }

}  // namespace

bool Usable(Rect frame, std::span<const Rect> screens) { return grabScreen(frame, screens) != screens.end(); }

std::optional<Rect> Fit(Rect frame, std::span<const Rect> screens) {
  if (screens.empty()) return std::nullopt;
  auto home = grabScreen(frame, screens);
  if (home == screens.end()) {
    home = screens.begin();
    i64 most = 0;
    // The strict comparison leaves ties with the earlier screen, and a frame that overlaps none
    // with the first.
    for (auto it = screens.begin(); it != screens.end(); ++it)
      if (const i64 o = overlap(frame, *it); o > most) most = o, home = it;
  }
  const Rect s = *home;
  const i64 w = std::min(width(frame), width(s)), h = std::min(height(frame), height(s));
  // The size is cut first, so the upper bound is not below the screen's edge: on a screen 0 to
  // 1920, a 400 px wide frame at x 1800 moves to 1520.
  const i64 x = into(frame.min.x, s.min.x, s.max.x - w), y = into(frame.min.y, s.min.y, s.max.y - h);
  return Rect::xywh(int(x), int(y), int(w), int(h));
}

Rect Centred80(Rect screen) {
  i64 sw = width(screen), sh = height(screen);
  // Integer division rounds down: 1366 px gives 1092, with a left margin of 137; a 1 px side gives
  // 0 and so an empty result.
  i64 w = sw * 4 / 5, h = sh * 4 / 5;
  if (w <= 0 || h <= 0) return {};
  i64 x = screen.min.x + (sw - w) / 2, y = screen.min.y + (sh - h) / 2;
  return Rect::xywh(int(x), int(y), int(w), int(h));
}

std::optional<Rect> Place(const Geometry& g, int index, std::span<const Rect> screens) {
  if (screens.empty()) return std::nullopt;
  if (g.Placed()) {
    Rect f = g.Frame();
    // Tested before Fit, which would also accept a frame that is out of reach and pull it onto
    // some screen.
    if (Usable(f, screens)) return Fit(f, screens);
  }
  std::size_t i = index < 0 || std::size_t(index) >= screens.size() ? 0 : std::size_t(index);
  Rect c = Centred80(screens[i]);
  if (c.empty()) return std::nullopt;
  return c;
}

}  // namespace wingeom
