#pragma once
// The vertical scrolling list of the views: a plain list while everything
// fits, and a list with a themed scrollbar beside its elements once the
// content is found not to fit.
#include "gui/context.hpp"
#include "gui/list.hpp"
#include "gui/theme.hpp"

namespace vyrkit {

// The scrollbar's look: transparent track, 2 dp padding along and across,
// an indicator at least the theme's finger size long, 6 dp wide with 3 dp
// corners, in the theme's text colour at alpha 150 (200 while hovered).
gui::ScrollbarStyle vyrScrollbarStyle(const gui::Theme& th);

// n elements drawn by element (context, index). While the state shows the
// first element at offset 0 and nothing after the view (a fresh state
// does), the plain list; otherwise the scrollbar takes its own room at the
// right and the elements are narrowed by it.
gui::Dimensions vyrList(const gui::Theme& th, gui::ListState& list, int n, gui::ListItem element,
                        gui::Context& ctx);

}  // namespace vyrkit
