#pragma once
// The viewer palette: 18 colours named by role, loaded whole from the dark
// or the light table for an appearance mode. Session views and the
// design-system components read it while they draw.
#include <array>

#include "gui/color.hpp"
#include "theme/mode.hpp"

namespace theme {

using gui::Color;

// One of the two fixed tables, in role order (bg first, dangerDeep last).
using PaletteTable = std::array<Color, 18>;
extern const PaletteTable kDarkTable;
extern const PaletteTable kLightTable;

// The table surfaces use for a mode: light unless the mode resolves to
// Nightshine. The table chrome uses: light only when it resolves to
// Sunshine. They differ only for Sunrise.
const PaletteTable& surfaceTable(Mode m);
const PaletteTable& chromeTable(Mode m);

struct ViewerPalette {
  Color bg, surface, line, text, muted, chip, chipText, chipLine, track, fieldFill, fieldLine, accent, accentStrong,
      ok, warn, danger, warnDeep, dangerDeep;
  Mode mode = Nightshine;  // the mode last given to setViewerTheme

  // Loads all 18 colours from a table (the mode is left as it is).
  void load(const PaletteTable& t);
  PaletteTable table() const;
  friend bool operator==(const ViewerPalette&, const ViewerPalette&) = default;
};

// The palette of a table, with Nightshine as its mode.
ViewerPalette viewerPaletteOf(const PaletteTable& t, Mode m = Nightshine);

}  // namespace theme
