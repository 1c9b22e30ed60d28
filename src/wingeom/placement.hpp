#pragma once
// Where a window may open: a remembered frame only while the user can still
// grab its title bar on one of the attached monitors, otherwise 80 % of a
// monitor, centred. Rectangles are px of the virtual desktop.
#include <optional>
#include <span>

#include "wingeom/geometry.hpp"

namespace wingeom {

// The part of a frame's title bar by which the user drags it: its top-left
// 160 × 48 px, or less for a smaller frame.
inline constexpr int kGrabWidth = 160;
inline constexpr int kGrabHeight = 48;

// The frame's grab area lies wholly inside one screen. A frame of no width
// or height, or an empty screen list, is never usable; a grab area split
// over two monitors is not usable even when together they cover it.
bool Usable(Rect frame, std::span<const Rect> screens);

// 80 % of the screen's width and height (whole px, rounded down), centred;
// empty when that leaves nothing.
Rect Centred80(Rect screen);

// The frame fitted to the monitor it belongs on: the screen that holds its
// grab area, else the one it overlaps most, else the first. It is made no
// wider or higher than that screen and moved onto it as far as needed, so
// its title bar and the controls at its right and bottom are in reach; a
// frame that lies on its screen whole comes back as it is. Nothing with no
// screens.
std::optional<Rect> Fit(Rect frame, std::span<const Rect> screens);

// The stored frame, fitted to its monitor (Fit), when g has one and it is
// usable; else Centred80 of the screen of that index (index 0 when out of
// range). Nothing with no screens or when the centred rectangle is empty.
std::optional<Rect> Place(const Geometry& g, int index, std::span<const Rect> screens);

}  // namespace wingeom
