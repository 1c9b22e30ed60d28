#pragma once
// A rounded panel around one content widget, with an optional border and
// an optional drop shadow; the corners along the top or the bottom can be
// square so that cards stack into one shape.
#include "gui/color.hpp"
#include "gui/context.hpp"

namespace uikit {

struct Card {
  gui::Color Fill;           // the face
  gui::Color Border;         // alpha 0: no border
  float Radius = 0;          // dp
  float Padding = 0;         // dp, all four sides
  float BorderWidth = 0;     // dp; 0 means 1 dp
  bool FullWidth = false;    // the content is as wide as the card may be
  float Elevation = 0;       // dp of drop shadow; 0: none
  bool SquareTop = false;    // the two top corners are square
  bool SquareBottom = false; // the two bottom corners are square

  // Draws shadow, border colour, face, then the content; returns the
  // content's size plus twice the padding each way.
  gui::Dimensions Layout(gui::Context& ctx, gui::Widget content) const;
};

}  // namespace uikit
