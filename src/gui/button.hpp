#pragma once
// A text button: a rounded background, a label and a clickable over both;
// it darkens while hovered and more while pressed.
#include <string_view>

#include "gui/clickable.hpp"
#include "gui/label.hpp"
#include "gui/layout.hpp"
#include "gui/theme.hpp"

namespace gui {

struct ButtonStyle {
  Color background = Color::rgb(0x3f51b5);
  Color text = Color::rgb(0xffffff);
  float textSizeSp = 15;
  int weight = weight::Medium;
  float cornerDp = 6;
  Inset inset = Inset::symmetric(9, 18);
  bool outline = false;  // a 1 px outline in the text colour instead of a fill
};

Dimensions Button(Context& ctx, const Theme& th, Clickable& click, const ButtonStyle& style, std::string_view text);

}  // namespace gui
