#pragma once
// Helpers of the design-system tests: a themed harness, record filters and
// pixel reads.
#include <cstdint>
#include <deque>
#include <vector>

#include "gui/clickable.hpp"
#include "gui/headless.hpp"
#include "gui/inspect.hpp"
#include "gui/vyr_sans.hpp"
#include "theme/palettes.hpp"

namespace vyrkit::testing {

// Clickables at addresses no earlier test used (hover state is keyed by
// address in some kit tables); they live to the end of the program.
inline gui::Clickable& freshClickable() {
  static std::deque<gui::Clickable> keep;
  return keep.emplace_back();
}

inline gui::Theme themed() {
  gui::Theme th;
  gui::vyrsans::ApplyTypography(th);
  return th;
}

inline std::vector<gui::DrawRecord> ofKind(const std::vector<gui::DrawRecord>& all, gui::DrawKind k) {
  std::vector<gui::DrawRecord> out;
  for (auto& r : all)
    if (r.kind == k) out.push_back(r);
  return out;
}

inline bool isShadow(const gui::DrawRecord& r) {
  return r.kind == gui::DrawKind::RRect && r.color.r == 0 && r.color.g == 0 && r.color.b == 0 && r.color.a < 60;
}

inline int shadowLayers(const std::vector<gui::DrawRecord>& all) {
  int n = 0;
  for (auto& r : all) n += isShadow(r);
  return n;
}

inline std::vector<gui::DrawRecord> withColor(const std::vector<gui::DrawRecord>& all, gui::Color c) {
  std::vector<gui::DrawRecord> out;
  for (auto& r : all)
    if (r.color == c && r.kind != gui::DrawKind::Area) out.push_back(r);
  return out;
}

inline std::vector<std::string> textsOf(const std::vector<gui::DrawRecord>& all) {
  std::vector<std::string> out;
  for (auto& r : all)
    if (r.kind == gui::DrawKind::Text) out.push_back(r.text);
  return out;
}

inline uint32_t pixel(const gui::Pixels& px, int x, int y) {
  return reinterpret_cast<const uint32_t*>(px.data() + y * px.stride())[x] & 0xffffff;
}
inline uint32_t rgb(gui::Color c) { return (uint32_t(c.r) << 16) | (uint32_t(c.g) << 8) | c.b; }

// A widget of a fixed size (within the constraints) that draws nothing.
struct Box {
  gui::Size s;
  gui::Dimensions operator()(gui::Context& c) const { return {c.constraints.constrain(s), 0}; }
};

// Sets the calling thread's palettes to a mode for one test.
struct ModeScope {
  explicit ModeScope(theme::Mode m) { theme::setVYRHomeTheme(m); }
  ~ModeScope() { theme::setVYRHomeTheme(theme::Nightshine); }
};

}  // namespace vyrkit::testing
