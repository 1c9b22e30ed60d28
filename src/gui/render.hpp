#pragma once
// Replays an operation list into Cairo.
#include <cairo.h>

#include "gui/ops.hpp"

namespace gui {

// Draws the list with cr's current transform and clip as the base; cr's
// state is the same afterwards as before.
void render(const Ops& ops, cairo_t* cr);

// Adds a path to cr's current path (for clips and fills).
void addPath(cairo_t* cr, PathView p);
void addRRect(cairo_t* cr, RectF r, Radii radii);

}  // namespace gui
