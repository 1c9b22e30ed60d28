#pragma once
// Labels: shaped text laid out within the context's constraints.
#include <string_view>

#include "gui/context.hpp"
#include "gui/text.hpp"

namespace gui {

// The selection colour labels and editors use when none is given.
constexpr Color kDefaultSelection = Color{0x3f, 0x51, 0xb5, 0x60};

struct LabelStyle {
  Font font;
  float sizeSp = 16;
  Color color = Color::rgb(0x000000);
  int maxLines = 0;  // 0: as many as the text needs
  std::string_view truncator = "\u2026";
  TextAlign align = TextAlign::Start;
  Color selection = kDefaultSelection;
  float lineHeightScale = 0;  // 0: the face's own line spacing
};

// Wraps at the maximum width; the label is as wide as its widest line (at
// least the minimum width, which alignment then uses) and as high as its
// lines. Text beyond maxLines is cut and the last line ends in the truncator.
Dimensions Label(Context& ctx, Shaper& shaper, const LabelStyle& style, std::string_view text);

}  // namespace gui
