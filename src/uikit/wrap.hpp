#pragma once
// A flow layout: children left to right, breaking into a new line when the
// next child would pass the maximum width.
#include <span>

#include "gui/context.hpp"

namespace uikit {

// Lays each child out once at its own size, then places them from the
// top-left; lineGapPx lies between lines (callers pass 8 dp in px, or 0).
// A child of size 0 x 0 takes no place; a child wider than the maximum
// still gets a line of its own. Returns the arranged size.
gui::Dimensions Wrap(gui::Context& ctx, int lineGapPx, std::span<const gui::Widget> children);
inline gui::Dimensions Wrap(gui::Context& ctx, int lineGapPx, std::initializer_list<gui::Widget> children) {
  return Wrap(ctx, lineGapPx, std::span<const gui::Widget>(children.begin(), children.size()));
}

}  // namespace uikit
