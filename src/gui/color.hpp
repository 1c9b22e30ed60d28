#pragma once
// Colours as the views pass them: 8-bit sRGB, not premultiplied.
#include <cstdint>

namespace gui {

struct Color {
  uint8_t r = 0, g = 0, b = 0, a = 0;

  static constexpr Color rgb(uint32_t hex) {
    return {uint8_t(hex >> 16), uint8_t(hex >> 8), uint8_t(hex), 0xff};
  }
  static constexpr Color argb(uint32_t hex) {
    return {uint8_t(hex >> 16), uint8_t(hex >> 8), uint8_t(hex), uint8_t(hex >> 24)};
  }
  constexpr Color withAlpha(uint8_t alpha) const { return {r, g, b, alpha}; }
  // Scales the alpha, as fading a colour does (opacity 0..1).
  constexpr Color mulAlpha(float opacity) const {
    float v = float(a) * (opacity < 0 ? 0 : opacity > 1 ? 1 : opacity);
    return {r, g, b, uint8_t(v + 0.5f)};
  }
  constexpr bool transparent() const { return a == 0; }
  friend constexpr bool operator==(Color, Color) = default;
};

}  // namespace gui
