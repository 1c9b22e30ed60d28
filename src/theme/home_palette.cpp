/*
 * Builds the Home palette by picking two tables, s for pages and ch for chrome, and copying fixed
 * slots from them. Nightshine takes dark for both, Sunshine light for both, Sunrise light pages
 * with dark chrome. Raised shades and golds are set apart from the slots.
 */
#include "theme/home_palette.hpp"

#include <algorithm>

namespace theme {

Color lift(Color c, int amount) {
  // The sum is made in int so that 250 + 20 is clamped to 255 instead of wrapping to 14.
  auto up = [amount](uint8_t v) { return uint8_t(std::clamp(int(v) + amount, 0, 255)); };
  return {up(c.r), up(c.g), up(c.b), c.a};
}

HomePalette homePaletteFor(Mode r) {
  const PaletteTable& s = r == Nightshine ? kDarkTable : kLightTable;
  const PaletteTable& ch = r == Sunshine ? kLightTable : kDarkTable;
  HomePalette p{};
  p.homeBg = s[0];
  p.homeSurface = s[1];
  p.homeLine = s[2];
  p.homeText = s[3];
  p.homeMuted = s[4];
  p.homeField = s[9];
  p.homeFieldLine = s[10];
  p.homeAccent = s[11];
  p.homeAccentStrong = s[12];
  p.chromeBg = ch[0];
  p.chromeSurface = ch[1];
  p.chromeLine = ch[2];
  p.chromeText = ch[3];
  p.chromeMuted = ch[4];
  p.chromeChip = ch[5];
  p.chromeChipText = ch[6];
  p.chromeChipLine = ch[7];
  p.chromeOk = ch[13];
  if (r == Nightshine) {
    p.homeRaised = lift(p.homeSurface, 20);
    p.homeHoverInk = p.homeText;
    p.homeRaisedLine = lift(p.homeLine, 24);
  } else {
    p.homeRaised = Color::rgb(0xE8F5FB);
    p.homeHoverInk = p.homeAccent;
    p.homeRaisedLine = Color::rgb(0xB9DDEE);
  }
  p.homeGold = r == Nightshine ? vyrGold : vyrGoldDeep;
  p.chromeGold = r == Sunshine ? vyrGoldDeep : vyrGold;
  return p;
}

}  // namespace theme
