#pragma once
// The kit's text: a label in the theme's face.
#include <string_view>

#include "gui/context.hpp"
#include "gui/label.hpp"
#include "gui/theme.hpp"

namespace uikit::detail {

inline gui::Dimensions text(gui::Context& ctx, const gui::Theme& th, std::string_view s, float sizeSp, int weight,
                            gui::Color color, int maxLines = 1) {
  gui::LabelStyle st;
  st.font = th.font(weight);
  st.sizeSp = sizeSp;
  st.color = color;
  st.maxLines = maxLines;
  return gui::Label(ctx, *th.shaper, st, s);
}

}  // namespace uikit::detail
