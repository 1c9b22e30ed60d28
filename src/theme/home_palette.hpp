#pragma once
// The Home palette: the colours of the Home pages, the Home-style
// components and the session chrome, filled for an appearance mode from the
// viewer palette's two tables so that surfaces and chrome can follow
// different ones (Sunrise: light pages, dark rail and popovers).
#include "gui/color.hpp"
#include "theme/mode.hpp"
#include "theme/viewer_palette.hpp"

namespace theme {

inline constexpr Color vyrGold = Color::rgb(0xFFD300);
inline constexpr Color vyrGoldDeep = Color::rgb(0x9C6208);
inline constexpr Color vyrGoldInk = Color::rgb(0x0B2238);

struct HomePalette {
  // Surface roles.
  Color homeBg, homeSurface, homeLine, homeText, homeMuted, homeField, homeFieldLine, homeAccent, homeAccentStrong,
      homeRaised, homeHoverInk, homeRaisedLine, homeGold;
  // Chrome roles.
  Color chromeBg, chromeSurface, chromeLine, chromeText, chromeMuted, chromeChip, chromeChipText, chromeChipLine,
      chromeOk, chromeGold;
  friend bool operator==(const HomePalette&, const HomePalette&) = default;
};

// The colour with amount added to red, green and blue, each saturating at
// 255; alpha unchanged.
Color lift(Color c, int amount);

// a when the flag is set, else b.
template <class T>
T mapVYR(bool flag, T a, T b) {
  return flag ? a : b;
}

// The Home palette for a mode already resolved (0, 1 or 2).
HomePalette homePaletteFor(Mode resolved);

}  // namespace theme
