#pragma once
// A month calendar with hour and minute steppers. The owning view embeds
// the picker by value, calls Update once per frame before Layout, and reads
// the chosen time with Time().
#include <array>
#include <utility>

#include "gui/color.hpp"
#include "gui/context.hpp"
#include "gui/theme.hpp"
#include "uikit/calendar.hpp"
#include "uikit/clickable.hpp"

namespace uikit {

class DatePicker {
 public:
  ZonedTime When;  // the chosen date and time

  // Presets the picker: When becomes t truncated to the whole minute, the
  // shown month that of t.
  void SetTime(const ZonedTime& t);
  // Applies the frame's clicks; an unset picker is first preset to the
  // local clock's now plus 24 hours.
  void Update(gui::Context& ctx);
  gui::Dimensions Layout(gui::Context& ctx, const gui::Theme& th, gui::Color ink, gui::Color muted, gui::Color line,
                         gui::Color accent, gui::Color onAccent);
  // When, and whether a time has been chosen or preset.
  std::pair<ZonedTime, bool> Time() const { return {When, set}; }

  // Midnight of the first of the month on screen.
  const ZonedTime& Shown() const { return shown; }

  // The controls, for the view's tests and for programmatic presses.
  Clickable prevMonth, nextMonth, prevYear, nextYear;
  Clickable hourUp, hourDown, minUp, minDown;
  std::array<Clickable, 31> days;

 private:
  bool set = false;
  ZonedTime shown;
};

}  // namespace uikit
