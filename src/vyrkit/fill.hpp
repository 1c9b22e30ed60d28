#pragma once
// Three small helpers of the session, connecting and file views: a colour
// with another alpha, a rounded fill at the origin, and the width a widget
// would take, measured without drawing it.
#include "gui/color.hpp"
#include "gui/context.hpp"

namespace vyrkit {

// c with its alpha replaced; red, green and blue unchanged.
constexpr gui::Color tint(gui::Color c, uint8_t alpha) { return c.withAlpha(alpha); }

// Fills (0, 0)-(w, h) px with c, every corner rounded by radiusDp.
void roundedFill(int w, int h, gui::Color c, float radiusDp, gui::Context& ctx);

// The width the widget takes with no minimum, a maximum width of 1,048,576
// px and the frame's maximum height. Nothing is drawn, no area registered.
int widthOf(gui::Widget w, gui::Context& ctx);

}  // namespace vyrkit
