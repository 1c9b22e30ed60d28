#pragma once
// The parts of the remote screen view: the picture with its input area
// (screen_view.cpp), the mapping of local pointer, wheel, keys and text to
// the host's input messages (screen_input.cpp), and the drawn pointer and
// scrollbars (screen_marks.cpp). The arithmetic they share is in
// screen_geom.hpp.
#include <string_view>

#include "gui/context.hpp"
#include "gui/keys.hpp"
#include "viewerapp/views/frame.hpp"
#include "viewerapp/views/screen/screen_geom.hpp"
#include "viewerapp/views/ui.hpp"

namespace viewerapp {

// Everything of the view but the banner and the transfer pill: black
// ground, the picture or a text instead, the input area, the scrollbars and
// the drawn pointer. Takes the whole view.
gui::Dimensions screenPicture(ui& u, App& app, const frameSnap& f, gui::Context& ctx);

// The view lets go of the picture it drew and of the buffers it drew it in:
// when the session has none, and when the session ended.
void forgetPicture(ui& u);

// Reads every pending pointer, key, text and focus event of the picture's
// input area and turns it into input messages, pointer moves, or, in a
// session that may only watch, the view's own zoom and pan.
void handleScreenEvents(ui& u, App& app, int originX, int originY, int m, int t, double ox, double oy,
                        gui::Context& ctx);
// The zoom and pan keys of a session that may only watch.
void applyViewOnlyKey(ui& u, gui::Key k, double ox, double oy);
// The pan step of the arrow keys, device pixels.
inline constexpr double kArrowPanStep = 60;
// The largest scroll amount per axis one event passes on.
inline constexpr float kScrollClamp = 2000;

// Lets go of the buttons and keys the host holds while the session may
// send input, and forgets them and the modifiers held back either way.
void releaseScreenHeld(ui& u, App& app);

// The drawn pointer of a host cursor name with its hot spot at (x, y).
void drawPrecisionCursor(std::string_view name, float x, float y, gui::Context& ctx);
// One double arrow through (x, y) at an angle in degrees.
void drawDoubleArrow(gui::Color fill, gui::Color outline, float x, float y, double angleDeg, gui::Context& ctx);

// The scrollbars' input (before the picture is drawn) and their drawing
// with their input areas (after the picture's input area).
void scrollbarEvents(ui& u, int W, int H, int m, int t, double ox, double oy, gui::Context& ctx);
void drawScrollbars(ui& u, int W, int H, int m, int t, double ox, double oy, gui::Context& ctx);

}  // namespace viewerapp
