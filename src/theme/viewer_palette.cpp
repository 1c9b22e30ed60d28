/*
 * Holds the two fixed colour tables and copies them into and out of the named members of
 * ViewerPalette. kRoles ties each table position to one member, and both load and table go through
 * it, so a loaded table reads back unchanged.
 */
#include "theme/viewer_palette.hpp"

namespace theme {

namespace {
constexpr Color c(uint32_t hex) { return Color::rgb(hex); }

// The members in table order.
constexpr Color ViewerPalette::* kRoles[18] = {
    &ViewerPalette::bg,        &ViewerPalette::surface,   &ViewerPalette::line,         &ViewerPalette::text,
    &ViewerPalette::muted,     &ViewerPalette::chip,      &ViewerPalette::chipText,     &ViewerPalette::chipLine,
    &ViewerPalette::track,     &ViewerPalette::fieldFill, &ViewerPalette::fieldLine,    &ViewerPalette::accent,
    &ViewerPalette::accentStrong, &ViewerPalette::ok,     &ViewerPalette::warn,         &ViewerPalette::danger,
    &ViewerPalette::warnDeep,  &ViewerPalette::dangerDeep,
};
}  // namespace

// Position alone gives a colour its role, so the order must match kRoles: the twelfth entry,
// 0x1096d7, is the accent here and in the light table.
const PaletteTable kDarkTable = {
    c(0x0b2238), c(0x102d48), c(0x244863), c(0xe8e9ee), c(0x9eb1c2), c(0x183b57), c(0xe8e9ee), c(0x2a506d), c(0x173955),
    c(0x0f1015), c(0x2a2c36), c(0x1096d7), c(0x0b6f9f), c(0x22c55e), c(0xf59e0b), c(0xef4444), c(0xb45309), c(0xb91c1c),
};

const PaletteTable kLightTable = {
    c(0xf4f7fa), c(0xffffff), c(0xdde5ec), c(0x102a43), c(0x637385), c(0xffffff), c(0x102a43), c(0xb6c9db), c(0xd9e5ec),
    c(0xffffff), c(0xb6c9db), c(0x1096d7), c(0x0b6f9f), c(0x1f9d4d), c(0xc97f09), c(0xd03939), c(0xb45309), c(0xb91c1c),
};

// Testing for Nightshine here but for Sunshine in chromeTable is what gives Sunrise light surfaces
// with dark chrome; making the two tests alike would lose that mix.
const PaletteTable& surfaceTable(Mode m) { return Resolve(m) == Nightshine ? kDarkTable : kLightTable; }
const PaletteTable& chromeTable(Mode m) { return Resolve(m) == Sunshine ? kLightTable : kDarkTable; }

void ViewerPalette::load(const PaletteTable& t) {
  for (size_t i = 0; i < t.size(); ++i) this->*kRoles[i] = t[i];
}

PaletteTable ViewerPalette::table() const {
  PaletteTable t;
  for (size_t i = 0; i < t.size(); ++i) t[i] = this->*kRoles[i];
  return t;
}

ViewerPalette viewerPaletteOf(const PaletteTable& t, Mode m) {
  ViewerPalette p{};
  p.load(t);
  p.mode = m;
  return p;
}

}  // namespace theme
