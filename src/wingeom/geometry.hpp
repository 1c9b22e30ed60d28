#pragma once
// One remembered window: its content size in dp, the outer frame it last
// had on the virtual desktop in px, and whether it was windowed, maximised
// or full screen. Stored as one member of "windows.json".
#include <string>
#include <string_view>

#include "base/json_fwd.hpp"
#include "gui/geometry.hpp"

namespace wingeom {

using gui::Rect;

// The window mode as the store keeps it: kWindowed, kMaximized,
// kFullscreen, or empty for a record that never said.
using Mode = std::string;
inline constexpr std::string_view kWindowed = "windowed";
inline constexpr std::string_view kMaximized = "maximized";
inline constexpr std::string_view kFullscreen = "fullscreen";

// The three known modes stay, empty stays empty, anything else is windowed.
Mode normaliseMode(std::string_view m);

struct Geometry {
  int W = 0;   // content width, dp
  int H = 0;   // content height, dp
  int X = 0;   // left edge of the outer frame, px
  int Y = 0;   // top edge of the outer frame, px
  int PW = 0;  // outer frame width, px
  int PH = 0;  // outer frame height, px
  wingeom::Mode Mode = {};  // kWindowed, kMaximized, kFullscreen or empty

  // A size a window can sensibly open at: W 320..12000, H 240..8000.
  bool Valid() const;
  // The outer frame with ordered corners. Coordinates far beyond any
  // desktop (a damaged file) are held at ±2^30 so that no arithmetic on the
  // frame can overflow.
  Rect Frame() const;
  // A frame was recorded: PW ≥ 1 and PH ≥ 1.
  bool Placed() const;

  friend bool operator==(const Geometry&, const Geometry&) = default;
};

void to_json(base::JsonWriter& w, const Geometry& g);
void from_json(base::JsonReader& r, Geometry& g);

}  // namespace wingeom
