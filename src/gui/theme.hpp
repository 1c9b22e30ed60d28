#pragma once
// The theme a view draws with: its text shaper and face, the toolkit's own
// four colours and its default sizes. One theme per view and window: the
// shaper is not shared across window threads, and the colours are copied in
// by the window that owns the theme, so one window's appearance change never
// recolours another's.
#include <memory>
#include <string>

#include "gui/color.hpp"
#include "gui/font.hpp"
#include "gui/text.hpp"

namespace gui {

struct Palette {
  Color bg = Color::rgb(0xffffff);
  Color fg = Color::rgb(0x000000);
  Color contrastBg = Color::rgb(0x3f51b5);
  Color contrastFg = Color::rgb(0xffffff);
};

struct Theme {
  std::shared_ptr<Shaper> shaper;
  std::string face;  // typeface of the theme's text
  Palette palette;
  float textSizeSp = 16;
  float fingerSizeDp = 38;  // minimum size of touch and pointer targets

  Font font(int w = weight::Normal) const { return {face, w, false}; }
};

}  // namespace gui
