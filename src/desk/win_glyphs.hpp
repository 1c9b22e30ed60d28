#pragma once
// The glyphs of the window controls: minimise, maximise, close, span and
// restore, each one or two polylines in an 11 dp square.
#include "gui/color.hpp"
#include "gui/context.hpp"

namespace viewerapp {

// Window-control kinds.
inline constexpr int kCtrlMinimize = 0, kCtrlMaximize = 1, kCtrlClose = 2, kCtrlSpan = 3, kCtrlRestore = 4;

// Strokes the glyph of that kind (any unknown kind is the close cross) in
// the colour at the current origin; returns the square's size.
gui::Dimensions winCtrlIcon(int kind, gui::Color c, gui::Context& ctx);

}  // namespace viewerapp
