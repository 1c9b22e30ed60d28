#pragma once
// Responsive rows: side by side when the frame is wide enough, stacked
// when it is not, with 8 dp gaps.
#include <initializer_list>
#include <span>

#include "gui/context.hpp"

namespace uikit {

// 8 dp of width, or of height, drawing nothing.
gui::Dimensions gapW(gui::Context& ctx);
gui::Dimensions gapH(gui::Context& ctx);

// Whether two equal columns with an 8 dp gap would each be at least 240 dp
// wide in the frame's maximum width.
bool Pair(const gui::Context& ctx);

// At 480 dp or more: the lead flexed to the width the items leave, then
// each item at its own width after an 8 dp gap, centred vertically. Below:
// the lead at full width, an 8 dp gap, and a row of the items (one item
// alone is stretched to full width). Without items: the lead alone.
gui::Dimensions Row(gui::Context& ctx, gui::Widget lead, std::span<const gui::Widget> items);
inline gui::Dimensions Row(gui::Context& ctx, gui::Widget lead, std::initializer_list<gui::Widget> items) {
  return Row(ctx, lead, std::span<const gui::Widget>(items.begin(), items.size()));
}

}  // namespace uikit
