#pragma once
// A rounded push button with a label, an optional icon before it and a
// hover tint. Its press and hover state live in the clickable that the
// owning view keeps.
#include <string_view>

#include "gui/color.hpp"
#include "gui/context.hpp"
#include "gui/theme.hpp"
#include "uiicon/uiicon.hpp"
#include "uikit/clickable.hpp"

namespace uikit {

// The colours a button can take; Variant picks three of them.
struct ButtonColors {
  gui::Color Fill, Text, AltFill, AltText, AltBorder, ThirdFill;
};

struct Button {
  int Variant = 0;            // 0 fill/text, 1 alt fill/text/border, 2 outline only, 3 third fill; others as 0
  uiicon::Kind Icon = 0;      // 0: none
  std::string_view Label;     // already translated
  float Height = 0;           // dp; 0 means 38
  float TextSize = 0;         // sp; 0 means 12.5
  bool FullWidth = false;
  gui::Theme* Theme = nullptr;
  Clickable* Click = nullptr;

  gui::Dimensions Layout(gui::Context& ctx, const ButtonColors& colors) const;
};

}  // namespace uikit
