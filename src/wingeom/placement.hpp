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

// The stored frame when g has one and it is usable; else Centred80 of the
// screen of that index (index 0 when out of range). Nothing with no
// screens or when the centred rectangle is empty.
std::optional<Rect> Place(const Geometry& g, int index, std::span<const Rect> screens);

}  // namespace wingeom
