/*
 * Draws a month calendar beside hour and minute steppers and turns their clicks into a chosen
 * time. Two values drive it: shown, the month on screen, and When, the chosen moment; paging
 * through months moves the first and leaves the second alone. Update applies the clicks to both,
 * then Layout reads them afresh and lays out the same clickables that Update queries. Layout is
 * built from nested closures, two of which also run once just to be measured, because the
 * calendar's width depends on the time column and on the header.
 */
#include "uikit/date_picker.hpp"

#include <fmt/format.h>

#include <string_view>

#include "gui/layout.hpp"
#include "uikit/card.hpp"
#include "gui/input.hpp"
#include "uikit/text.hpp"

namespace uikit {

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kMonths[12] = {"January", "February", "March",     "April",   "May",      "June",
                                          "July",    "August",   "September", "October", "November", "December"};

struct Colors {
  gui::Color ink, muted, line, accent, onAccent;
};

// A clickable (with its hand cursor) around a small bordered card holding
// a symbol.
gui::Dimensions navButton(gui::Context& ctx, const gui::Theme& th, Clickable& click, std::string_view symbol,
                          const Colors& c) {
  auto card = [&](gui::Context& cc) {
    Card k{};
    k.Border = c.line;
    k.Radius = 8;
    k.Padding = 5;
    return k.Layout(cc, [&](gui::Context& t) { return detail::text(t, th, symbol, 12, gui::weight::Bold, c.ink); });
  };
  // The loose constraints drop the caller's minimum, so the button keeps to the size of its symbol
  // plus padding.
  gui::Context lc = ctx.with(gui::Constraints::loose(ctx.constraints.max));
  return click.layout(lc, card);
}

}  // namespace

// Flooring rounds towards the earlier minute, for times before the epoch too. Raising set is what
// stops Update from putting its own default in place of this time.
void DatePicker::SetTime(const ZonedTime& t) {
  When.zone = t.zone;
  When.t = std::chrono::floor<std::chrono::minutes>(t.t);
  shown = monthStart(When);
  set = true;
}

void DatePicker::Update(gui::Context& ctx) {
  // Only SetTime raises set, so a When written directly into an unset picker is overwritten here.
  if (!set) SetTime({ctx.now + 24h, Zone::Local});

  // The four buttons are tested independently and their moves add up: next month and next year in
  // one frame advance the page by 13 months.
  if (prevMonth.clicked(ctx)) shown = addMonths(shown, -1);
  if (nextMonth.clicked(ctx)) shown = addMonths(shown, 1);
  if (prevYear.clicked(ctx)) shown = addMonths(shown, -12);
  if (nextYear.clicked(ctx)) shown = addMonths(shown, 12);

  // One step a frame, the first that was clicked; the others' clicks are
  // taken too so they do not carry into the next frame.
  bool stepped = false;
  auto step = [&](Clickable& c, gui::Time::duration d) {
    // The clicked call stands first in the condition, so short-circuiting cannot skip it after a
    // step has been taken.
    if (c.clicked(ctx) && !stepped) {
      When.t += d;
      stepped = true;
    }
  };
  // Steps are added to the moment itself, not to a clock field, so they carry over: 5 minutes
  // after 12:58 is 13:03, and an hour after 23:30 falls on the next day. The page does not follow,
  // so a step across a month's end leaves the selected day off the grid.
  step(hourUp, 1h);
  step(hourDown, -1h);
  step(minUp, 5min);
  step(minDown, -5min);

  // Taken after the paging above, so a day clicked in the same frame belongs to the new page. All
  // 31 clickables are queried even in shorter months; in a 30-day month i = 30 would be day 31 and
  // is ignored. If several days were clicked, the highest wins.
  const int n = daysIn(shown);
  int chosen = 0;
  for (int i = 0; i < 31; ++i)
    if (days[i].clicked(ctx) && i + 1 <= n) chosen = i + 1;
  if (chosen > 0) {
    // The year and month come from the page, the hour and minute from the earlier choice, so
    // picking a day keeps the time of day and the zone.
    Civil s = civil(shown), w = civil(When);
    When = fromCivil(s.year, s.month, chosen, w.hour, w.minute, 0, When.zone);
  }
}

// Changes neither When nor shown. Before the first preset no day is drawn as selected, because the
// grid also tests set.
gui::Dimensions DatePicker::Layout(gui::Context& ctx, const gui::Theme& th, gui::Color ink, gui::Color muted,
                                   gui::Color line, gui::Color accent, gui::Color onAccent) {
  const Colors c{ink, muted, line, accent, onAccent};
  const int cell = ctx.dp(30);
  const Civil s = civil(shown);
  const Civil w = civil(When);
  // Today is the local date, whatever zone When carries.
  const Civil today = civil({ctx.now, Zone::Local});
  // Rotates the weekday number so that 1 lands in column 0, under the first heading, and 0 in
  // column 6.
  const int offset = (weekdayOf(s.year, s.month, 1) + 6) % 7;
  const int ndays = daysInMonth(s.year, s.month);
  // Rounds up to whole weeks: offset 6 with 31 days gives 43 / 7 = 6 rows, offset 0 with 28 days
  // gives 34 / 7 = 4. The picker's height therefore changes with the month.
  const int rows = (offset + ndays + 6) / 7;
  const std::string monthLabel =
      fmt::format("{} {:04d}", kMonths[std::clamp(s.month, 1, 12) - 1], s.year);

  auto gap = [](float dpW, float dpH) {
    // The sizes are captured by value because the returned closure runs after gap's parameters are
    // gone.
    return [dpW, dpH](gui::Context& g) { return gui::Spacer(g, dpW, dpH); };
  };
  auto fixedCell = [&](gui::Context& cc, gui::Widget inner) {
    gui::Context fc = cc.with(gui::Constraints::exact({cell, cell}));
    inner(fc);
    return gui::Dimensions{{cell, cell}, 0};
  };

  // The header: stretched to the column (the label takes what the buttons
  // leave), or at its own width when measured.
  auto header = [&](gui::Context& hc, bool stretched) {
    auto pY = [&](gui::Context& x) { return navButton(x, th, prevYear, "\u2039\u2039", c); };
    auto pM = [&](gui::Context& x) { return navButton(x, th, prevMonth, "\u2039", c); };
    auto nM = [&](gui::Context& x) { return navButton(x, th, nextMonth, "\u203a", c); };
    auto nY = [&](gui::Context& x) { return navButton(x, th, nextYear, "\u203a\u203a", c); };
    auto label = [&](gui::Context& x) { return detail::text(x, th, monthLabel, 12, gui::weight::Bold, ink); };
    auto g4 = gap(4, 0);
    auto g8 = gap(8, 0);
    gui::Flex f{gui::Axis::Horizontal, gui::Spacing::SpaceEnd, gui::Alignment::Middle};
    // While measuring, the label is rigid and the result is the header's natural width. Once the
    // width is fixed, the flexed label takes up the slack between the two pairs of buttons.
    return f.layout(hc, {gui::Rigid(pY), gui::Rigid(g4), gui::Rigid(pM), gui::Rigid(g8),
                         stretched ? gui::Flexed(1, label) : gui::Rigid(label), gui::Rigid(nM), gui::Rigid(g4),
                         gui::Rigid(nY)});
  };

  auto weekdays = [&](gui::Context& wc) {
    // This order has to agree with the rotation that computes offset, or the dates would stand
    // under the wrong letters.
    static constexpr std::string_view kLetters[7] = {"M", "T", "W", "T", "F", "S", "S"};
    for (int i = 0; i < 7; ++i) {
      gui::ScopedOffset off(wc.ops, {i * cell, 0});
      fixedCell(wc, [&](gui::Context& x) {
        return gui::Centered(x, gui::Direction::Center,
                             [&](gui::Context& t) { return detail::text(t, th, kLetters[i], 9, gui::weight::Bold, muted); });
      });
    }
    return gui::Dimensions{{7 * cell, cell}, 0};
  };

  auto grid = [&](gui::Context& gc) {
    for (int i = 0; i < rows * 7; ++i) {
      // With offset 2, cell 2 is day 1; cells before the first and after the last day stay empty
      // and their clickables are not laid out.
      const int day = i - offset + 1;
      if (day < 1 || day > ndays) continue;
      // The whole date is compared, since the page may show the same day number of another month.
      const bool selected = set && w.day == day && w.month == s.month && w.year == s.year;
      const bool isToday = today.day == day && today.month == s.month && today.year == s.year;
      Card k{};
      k.Radius = 8;
      k.Padding = 6;
      gui::Color textColor = ink;
      // Selection is tested first, so a day that is both selected and today gets the accent face
      // and not today's border.
      if (selected) {
        k.Fill = accent;
        textColor = onAccent;
      } else if (isToday) {
        k.Border = line;
      }
      const std::string number = std::to_string(day);
      gui::ScopedOffset off(gc.ops, {(i % 7) * cell, (i / 7) * cell});
      gui::Context cc = gc.with(gui::Constraints::exact({cell, cell}));
      // Index day - 1 mirrors Update, which reads index i as day i + 1.
      days[day - 1].layout(cc, [&](gui::Context& x) {
        return k.Layout(x, [&](gui::Context& t) {
          return detail::text(t, th, number, 11, gui::weight::Medium, textColor);
        });
      });
    }
    return gui::Dimensions{{7 * cell, rows * cell}, 0};
  };

  auto calendar = [&](gui::Context& cc) {
    // The header's own width decides when it is wider than the seven cells.
    gui::Context hc = cc.with(gui::Constraints::loose(cc.constraints.max));
    const int headerW = gui::measure(hc, [&](gui::Context& m) { return header(m, false); }).size.w;
    // The column is as wide as the wider of grid and header, cut to the room there is but never
    // below seven cells. With 30 px cells and a 230 px header, 220 px of room gives 220, and 150
    // px still gives 210.
    const int colW = std::min(std::max(7 * cell, headerW), std::max(cc.constraints.max.w, 7 * cell));
    auto stretchedHeader = [&](gui::Context& hc) {
      // Equal minimum and maximum widths force the header to fill the column.
      gui::Context wide = hc.with(gui::Constraints{{colW, 0}, {colW, hc.constraints.max.h}});
      return header(wide, true);
    };
    auto g6 = gap(0, 6);
    gui::Context col = cc.with(gui::Constraints{{colW, 0}, {colW, cc.constraints.max.h}});
    return gui::Flex{gui::Axis::Vertical}.layout(
        col, {gui::Rigid(stretchedHeader), gui::Rigid(g6), gui::Rigid(weekdays), gui::Rigid(grid)});
  };

  auto stepper = [&](Clickable& up, Clickable& down, int value) {
    // The number is copied because the parameter ends with this call; up and down refer to the
    // picker's own members, which outlive the closure.
    return [&, value](gui::Context& sc) {
      const std::string v = fmt::format("{:02d}", value);
      auto plus = [&](gui::Context& x) { return navButton(x, th, up, "+", c); };
      auto minus = [&](gui::Context& x) { return navButton(x, th, down, "\u2212", c); };
      auto val = [&](gui::Context& x) { return detail::text(x, th, v, 13, gui::weight::Bold, ink); };
      auto g4 = gap(0, 4);
      return gui::Flex{gui::Axis::Vertical, gui::Spacing::SpaceEnd, gui::Alignment::Middle}.layout(
          sc, {gui::Rigid(plus), gui::Rigid(g4), gui::Rigid(val), gui::Rigid(g4), gui::Rigid(minus)});
    };
  };

  auto timeColumn = [&](gui::Context& tc) {
    auto hours = stepper(hourUp, hourDown, w.hour);
    auto minutes = stepper(minUp, minDown, w.minute);
    auto colon = [&](gui::Context& x) { return detail::text(x, th, ":", 13, gui::weight::Bold, muted); };
    auto g4 = gap(4, 0);
    return gui::Flex{gui::Axis::Horizontal, gui::Spacing::SpaceEnd, gui::Alignment::Middle}.layout(
        tc, {gui::Rigid(hours), gui::Rigid(g4), gui::Rigid(colon), gui::Rigid(g4), gui::Rigid(minutes)});
  };

  Card outer{};
  outer.Border = line;
  outer.Radius = 14;
  outer.Padding = 10;
  return outer.Layout(ctx, [&](gui::Context& ic) {
    // The time column is measured first so the calendar leaves it room.
    gui::Context tc = ic.with(gui::Constraints::loose(ic.constraints.max));
    const int timeW = gui::measure(tc, timeColumn).size.w;
    auto cal = [&](gui::Context& x) {
      gui::Context cx = x.with(x.constraints);
      // The room left after the time column and the 12 dp gap, held at 0 when they already fill
      // the card: 400 px less 100 and 12 leaves 288.
      cx.constraints.max.w = std::max(0, ic.constraints.max.w - timeW - ic.dp(12));
      return calendar(cx);
    };
    auto g12 = gap(12, 0);
    gui::Context rc = ic.with(gui::Constraints::loose(ic.constraints.max));
    return gui::Flex{gui::Axis::Horizontal, gui::Spacing::SpaceEnd, gui::Alignment::Middle}.layout(
        rc, {gui::Rigid(cal), gui::Rigid(g12), gui::Rigid(timeColumn)});
  });
}

}  // namespace uikit
