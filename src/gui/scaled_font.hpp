#pragma once
// A face at one pixel size, ready for Cairo to draw glyphs with. Shapers
// make them; glyph operations keep them alive until the list is reset.
#include <cairo.h>

#include "gui/font.hpp"

namespace gui {

class ScaledFont {
 public:
  ScaledFont(const FontFace& face, float sizePx);
  ~ScaledFont();
  ScaledFont(const ScaledFont&) = delete;
  ScaledFont& operator=(const ScaledFont&) = delete;

  cairo_scaled_font_t* cairo() const { return font_; }
  float sizePx() const { return size_; }

 private:
  cairo_scaled_font_t* font_ = nullptr;
  float size_;
};

}  // namespace gui
