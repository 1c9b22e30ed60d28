#pragma once
// A transient notice of a view: a text shown in a small chrome-coloured card
// until a deadline, at the bottom of the view's area (or at its top). The
// view embeds one and stacks layoutToast over its whole content last.
#include <chrono>
#include <string>

#include "base/clock.hpp"
#include "gui/context.hpp"
#include "gui/theme.hpp"

namespace vyrkit {

struct vyrToastState {
  std::string toastText;  // shown as given (callers translate); empty: none
  gui::Time toastUntil{};
  bool top = false;  // against the top edge instead of the bottom

  // Shows the text until now + d, replacing any toast at once; top is kept.
  void showToastFor(std::string text, std::chrono::nanoseconds d, const base::Clock& clock = base::systemClock());

  // Nothing (size 0, no redraw) when the text is empty or the deadline has
  // come; otherwise asks for one redraw at the deadline and draws the card
  // centred across the area, 10 dp below its top edge or 72 dp above its
  // bottom edge. Returns the area it covers.
  gui::Dimensions layoutToast(const gui::Theme& th, gui::Context& ctx) const;
};

}  // namespace vyrkit
