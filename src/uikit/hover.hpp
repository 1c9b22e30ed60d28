#pragma once
// Hover feedback: a per-clickable hover value that fades in and out with the
// frame time, and the colour wash that turns it into a visible tint.
#include <chrono>
#include <cstddef>

#include "gui/color.hpp"
#include "gui/context.hpp"
#include "uikit/clickable.hpp"

namespace uikit {

// The clickable's hover value, 0 to 1: towards 1 over 90 ms while the
// pointer is over it, towards 0 over 160 ms otherwise. Asks for another
// frame while it moves.
float HoverFade(const Clickable& click, gui::Context& ctx);

// The fill tinted by a hover value t: unchanged at t <= 0; a transparent fill
// becomes the wash colour at alpha trunc(26 t); any other fill moves 10 t %
// towards black (light fills, luminance above 140) or white (dark ones).
gui::Color HoverWash(gui::Color fill, gui::Color wash, float t);

namespace detail {

// A fade's step for one frame: dt = now - lastStep, a step below 0 or above
// 250 ms counting as 16 ms; t moves towards target by dt / duration and
// stops there.
void fadeStep(float& t, gui::Time& lastStep, gui::Time now, float target, std::chrono::milliseconds duration);

// Entries in the hover table (tests).
std::size_t hoverEntries();

}  // namespace detail
}  // namespace uikit
