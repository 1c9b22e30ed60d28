#pragma once
// Replays an operation list into Cairo.
#include <cairo.h>

#include <cstdint>
#include <span>

#include "gui/ops.hpp"

namespace gui {

// Draws the list with cr's current transform and clip as the base; cr's
// state is the same afterwards as before.
void render(const Ops& ops, cairo_t* cr);
// The same, drawing the k-th drawn operation (in drawing order, counting
// the kinds isDrawn names) only where draw[k] is set: for a redraw clipped
// to rectangles that the skipped operations do not touch.
void render(const Ops& ops, cairo_t* cr, std::span<const uint8_t> draw);

// Adds a path to cr's current path (for clips and fills).
void addPath(cairo_t* cr, PathView p);
void addRRect(cairo_t* cr, RectF r, Radii radii);

}  // namespace gui
