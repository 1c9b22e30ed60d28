#pragma once
// Helpers of the kit's tests: a themed harness frame, pixel reads and
// draw-record filters.
#include <cstdint>
#include <deque>
#include <vector>

#include "gui/clickable.hpp"
#include "gui/headless.hpp"
#include "gui/inspect.hpp"
#include "gui/vyr_sans.hpp"

namespace uikit::testing {

// A clickable at an address no earlier test used: the kit's hover state is
// keyed by a clickable's address, and a new one on a reused stack slot would
// carry an old fade on. They live to the end of the program.
inline gui::Clickable& freshClickable() {
  static std::deque<gui::Clickable> keep;
  return keep.emplace_back();
}

inline gui::Theme themed() {
  gui::Theme th;
  gui::vyrsans::ApplyTypography(th);
  return th;
}

inline uint32_t pixel(const gui::Pixels& px, int x, int y) {
  return reinterpret_cast<const uint32_t*>(px.data() + y * px.stride())[x] & 0xffffff;
}

inline uint32_t rgb(gui::Color c) { return (uint32_t(c.r) << 16) | (uint32_t(c.g) << 8) | c.b; }

inline std::vector<gui::DrawRecord> ofKind(const std::vector<gui::DrawRecord>& all, gui::DrawKind k) {
  std::vector<gui::DrawRecord> out;
  for (auto& r : all)
    if (r.kind == k) out.push_back(r);
  return out;
}

}  // namespace uikit::testing
