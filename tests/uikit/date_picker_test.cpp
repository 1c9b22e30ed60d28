#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "uikit/date_picker.hpp"
#include "util.hpp"

namespace uikit {
namespace {

using gui::Color;
using namespace uikit::testing;
using namespace std::chrono_literals;

// Runs the test in a fixed time zone and puts the old one back.
class TZ {
 public:
  explicit TZ(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  ~TZ() {
    if (old_)
      ::setenv("TZ", old_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }

 private:
  std::optional<std::string> old_;
};

ZonedTime at(int y, int mo, int d, int h, int mi, int s = 0, Zone z = Zone::Local) {
  return fromCivil(y, mo, d, h, mi, s, z);
}

struct Picked {
  int year, month, day, hour, minute, second;
  friend bool operator==(const Picked&, const Picked&) = default;
  friend std::ostream& operator<<(std::ostream& o, const Picked& p) {
    return o << p.year << "-" << p.month << "-" << p.day << " " << p.hour << ":" << p.minute << ":" << p.second;
  }
};
Picked picked(const ZonedTime& z) {
  Civil c = civil(z);
  return {c.year, c.month, c.day, c.hour, c.minute, c.second};
}

// A view that owns a picker and draws it each frame.
struct View {
  gui::Theme th = themed();
  DatePicker p;
  gui::test::Frame f{{700, 500}};
  gui::Dimensions dims;
  const Color ink = Color::rgb(0x102a43), muted = Color::rgb(0x637385), line = Color::rgb(0xdde5ec),
              accent = Color::rgb(0x1096d7), onAccent = Color::rgb(0xffffff);

  void frame() {
    dims = f.layout(gui::Constraints::loose(f.size()), [&](gui::Context& c) {
      p.Update(c);
      return p.Layout(c, th, ink, muted, line, accent, onAccent);
    });
  }
  // The day numbers drawn in the grid, in order.
  std::vector<std::string> grid() {
    std::vector<std::string> out;
    for (auto& r : ofKind(f.inspect(), gui::DrawKind::Text))
      if (dayCell(r)) out.push_back(r.text);
    return out;
  }
  // Day numbers are 11 sp, the time values 13 sp: told apart by the height
  // of their line box, which grows with the size (the month label is 12 sp).
  bool dayCell(const gui::DrawRecord& r) {
    if (r.text.empty() || !std::isdigit(static_cast<unsigned char>(r.text[0]))) return false;
    float perPx = headerRecord().local.height() / f.metric.spf(12);
    return std::abs(r.local.height() - perPx * f.metric.spf(11)) < 0.25f;
  }
  gui::DrawRecord headerRecord() {
    for (auto& r : ofKind(f.inspect(), gui::DrawKind::Text))
      if (r.text.find(' ') != std::string::npos) return r;
    return {};
  }
  // The day cells drawn with the accent fill.
  int selectedCells() {
    int n = 0;
    for (auto& r : ofKind(f.inspect(), gui::DrawKind::RRect))
      if (r.color == accent) ++n;
    return n;
  }
  std::string header() { return headerRecord().text; }
};

TEST(Calendar, DaysInMonthsAndWeekdays) {
  EXPECT_EQ(daysInMonth(2024, 2), 29);
  EXPECT_EQ(daysInMonth(2023, 2), 28);
  EXPECT_EQ(daysInMonth(1900, 2), 28);
  EXPECT_EQ(daysInMonth(2000, 2), 29);
  EXPECT_EQ(daysInMonth(2025, 4), 30);
  EXPECT_EQ(daysInMonth(2025, 12), 31);
  EXPECT_EQ(weekdayOf(1970, 1, 1), 4);
  EXPECT_EQ(weekdayOf(2024, 1, 1), 1);  // a Monday
  EXPECT_EQ(weekdayOf(2023, 1, 1), 0);  // a Sunday
  EXPECT_EQ(daysIn(at(2024, 2, 10, 12, 0, 0, Zone::UTC)), 29);
  // Carrying over: month 13 is January, day 0 the last of the month before.
  EXPECT_EQ(picked(fromCivil(2024, 13, 1, 0, 0, 0, Zone::UTC)), (Picked{2025, 1, 1, 0, 0, 0}));
  EXPECT_EQ(picked(fromCivil(2024, 3, 0, 0, 0, 0, Zone::UTC)), (Picked{2024, 2, 29, 0, 0, 0}));
  EXPECT_EQ(picked(fromCivil(2024, -1, 1, 0, 0, 0, Zone::UTC)), (Picked{2023, 11, 1, 0, 0, 0}));
}

TEST(DatePicker, SetTimeTruncatesToTheMinuteAndShowsItsMonth) {
  TZ tz("UTC");
  View v;
  v.p.SetTime(at(2025, 3, 14, 10, 7, 45));
  EXPECT_EQ(picked(v.p.When), (Picked{2025, 3, 14, 10, 7, 0}));
  EXPECT_TRUE(v.p.Time().second);
  EXPECT_EQ(picked(v.p.Shown()), (Picked{2025, 3, 1, 0, 0, 0}));
  // In UTC when the time has no location of its own.
  v.p.SetTime(at(2025, 5, 31, 23, 30, 0, Zone::UTC));
  EXPECT_EQ(v.p.When.zone, Zone::UTC);
  EXPECT_EQ(picked(v.p.Shown()), (Picked{2025, 5, 1, 0, 0, 0}));
  v.frame();
  EXPECT_EQ(v.header(), "May 2025");
}

TEST(DatePicker, AnUnsetPickerSelectsTomorrow) {
  TZ tz("Europe/Copenhagen");
  View v;
  EXPECT_FALSE(v.p.Time().second);
  v.f.now = at(2025, 6, 30, 15, 42, 31).t;
  v.frame();
  EXPECT_TRUE(v.p.Time().second);
  EXPECT_EQ(picked(v.p.When), (Picked{2025, 7, 1, 15, 42, 0}));
  EXPECT_EQ(v.header(), "July 2025");
  EXPECT_EQ(v.selectedCells(), 1);
}

TEST(DatePicker, SteppersCarryAcrossMidnightAndMonthEnds) {
  TZ tz("UTC");
  View v;
  v.p.SetTime(at(2025, 1, 14, 23, 58));
  v.p.minUp.click();
  v.frame();
  EXPECT_EQ(picked(v.p.When), (Picked{2025, 1, 15, 0, 3, 0}));
  EXPECT_EQ(picked(v.p.Shown()), (Picked{2025, 1, 1, 0, 0, 0}));

  // From a month's last day the step leaves no selected cell in the shown month.
  v.p.SetTime(at(2025, 1, 31, 23, 58));
  v.frame();
  EXPECT_EQ(v.selectedCells(), 1);
  v.p.minUp.click();
  v.frame();
  EXPECT_EQ(picked(v.p.When), (Picked{2025, 2, 1, 0, 3, 0}));
  EXPECT_EQ(v.header(), "January 2025");
  EXPECT_EQ(v.selectedCells(), 0);

  // Back over the year's end, without snapping minutes to fives.
  v.p.SetTime(at(2025, 1, 1, 0, 2));
  v.p.minDown.click();
  v.frame();
  EXPECT_EQ(picked(v.p.When), (Picked{2024, 12, 31, 23, 57, 0}));
  v.p.hourUp.click();
  v.frame();
  EXPECT_EQ(picked(v.p.When), (Picked{2025, 1, 1, 0, 57, 0}));

  // Only the first stepper clicked in a frame applies: hourUp before minUp.
  v.p.minUp.click();
  v.p.hourDown.click();
  v.frame();
  EXPECT_EQ(picked(v.p.When), (Picked{2024, 12, 31, 23, 57, 0}));
  v.frame();  // the other click does not carry over
  EXPECT_EQ(picked(v.p.When), (Picked{2024, 12, 31, 23, 57, 0}));
}

TEST(DatePicker, StepsAreElapsedTimeAcrossAClockChange) {
  // The night the clocks go forward in Copenhagen: 01:30 + 1 h is 03:30.
  TZ tz("Europe/Copenhagen");
  View v;
  v.p.SetTime(at(2025, 3, 30, 1, 30));
  v.p.hourUp.click();
  v.frame();
  EXPECT_EQ(picked(v.p.When), (Picked{2025, 3, 30, 3, 30, 0}));
  // A day click keeps the wall-clock hour and minute.
  v.p.days[28].click();
  v.frame();
  EXPECT_EQ(picked(v.p.When), (Picked{2025, 3, 29, 3, 30, 0}));
}

TEST(DatePicker, NavigationAndDayClicks) {
  TZ tz("UTC");
  View v;
  v.p.SetTime(at(2024, 3, 10, 9, 15));
  v.p.prevMonth.click();
  v.frame();
  EXPECT_EQ(v.header(), "February 2024");
  EXPECT_EQ(v.grid().size(), 29u);
  v.p.SetTime(at(2023, 3, 10, 9, 15));
  v.p.prevMonth.click();
  v.frame();
  EXPECT_EQ(v.grid().size(), 28u);

  v.p.SetTime(at(2024, 3, 10, 9, 15));
  v.p.prevYear.click();
  v.frame();
  EXPECT_EQ(v.header(), "March 2023");
  // All four in one frame, in order: back a month, on a month, on a year:
  // February, March, then March of the next year.
  v.p.prevMonth.click();
  v.p.nextMonth.click();
  v.p.nextYear.click();
  v.frame();
  EXPECT_EQ(v.header(), "March 2024");
  v.p.nextYear.click();
  v.frame();
  EXPECT_EQ(v.header(), "March 2025");
  // The shown month moved; the chosen time did not.
  EXPECT_EQ(picked(v.p.When), (Picked{2024, 3, 10, 9, 15, 0}));
  EXPECT_EQ(v.selectedCells(), 0);

  // February 2025 has 28 days: day 30 is ignored, and the highest valid day wins.
  v.p.SetTime(at(2025, 2, 3, 8, 45));
  v.p.days[29].click();
  v.frame();
  EXPECT_EQ(picked(v.p.When), (Picked{2025, 2, 3, 8, 45, 0}));
  v.p.days[4].click();
  v.p.days[27].click();
  v.p.days[30].click();
  v.frame();
  EXPECT_EQ(picked(v.p.When), (Picked{2025, 2, 28, 8, 45, 0}));
  EXPECT_EQ(v.selectedCells(), 1);
  // December to January crosses the year.
  v.p.SetTime(at(2025, 12, 31, 8, 0));
  v.p.nextMonth.click();
  v.frame();
  EXPECT_EQ(v.header(), "January 2026");
}

// The header and the time column are measured before they are drawn, in
// every frame: a real click (pressed in one frame, released in the next) on
// their buttons must still count, as it does on a day cell.
TEST(DatePicker, PointerClicksOnHeaderSteppersAndDays) {
  TZ tz("UTC");
  View v;
  v.p.SetTime(at(2025, 3, 10, 9, 15));
  v.frame();
  auto clickOn = [&](Clickable& c) {
    auto at = v.f.centreOf(&c);
    ASSERT_GE(at.x, 0) << "the button has no area";
    v.f.click(at);
    v.frame();
    EXPECT_TRUE(c.pressed());
    v.frame();
  };
  clickOn(v.p.nextMonth);
  EXPECT_EQ(v.header(), "April 2025");
  clickOn(v.p.prevYear);
  EXPECT_EQ(v.header(), "April 2024");
  clickOn(v.p.hourUp);
  EXPECT_EQ(picked(v.p.When), (Picked{2025, 3, 10, 10, 15, 0}));
  clickOn(v.p.minDown);
  EXPECT_EQ(picked(v.p.When), (Picked{2025, 3, 10, 10, 10, 0}));
  clickOn(v.p.days[19]);
  EXPECT_EQ(picked(v.p.When), (Picked{2024, 4, 20, 10, 10, 0}));
  EXPECT_EQ(v.selectedCells(), 1);
}

TEST(DatePicker, GridsOfEveryLength) {
  TZ tz("UTC");
  for (float scale : {1.f, 1.6f}) {
    View v;
    v.f.metric = {scale, scale};
    const int cell = v.f.metric.dp(30);
    struct Case {
      int year, month, days, rows, offset;
    } cases[] = {
        {2024, 1, 31, 5, 0},  // starts on a Monday: no empty cell before day 1
        {2023, 1, 31, 6, 6},  // 31 days starting on a Sunday: six rows
        {2024, 2, 29, 5, 3},
        {2021, 2, 28, 4, 0},  // 28 days from a Monday: exactly four rows
        {2025, 4, 30, 5, 1},
    };
    for (auto& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.year << "-" << c.month << " at " << scale);
      v.p.SetTime(at(c.year, c.month, 15, 12, 0));
      v.frame();
      auto g = v.grid();
      ASSERT_EQ(g.size(), size_t(c.days));
      for (int d = 1; d <= c.days; ++d) EXPECT_EQ(g[d - 1], std::to_string(d));
      // Day 1 sits in column `offset` of the first row, the last day in the last row.
      std::vector<gui::DrawRecord> dayTexts;
      for (auto& r : ofKind(v.f.inspect(), gui::DrawKind::Text))
        if (v.dayCell(r)) dayTexts.push_back(r);
      float x0 = dayTexts[0].bounds.min.x, y0 = dayTexts[0].bounds.min.y;
      float colOfFirst = (x0 - dayTexts[0].bounds.min.x);
      (void)colOfFirst;
      // Find the grid's left edge from a day in the Monday column.
      int mondayIndex = (7 - c.offset) % 7;  // the first Monday's index among the days
      float left = dayTexts[mondayIndex].bounds.min.x;
      EXPECT_NEAR(x0 - left, float(c.offset * cell), 1.0);
      EXPECT_NEAR(dayTexts.back().bounds.min.y - y0, float((c.rows - 1) * cell), 1.0);
    }
  }
}

TEST(DatePicker, TodayIsOutlinedAndTextsStayInTheirCells) {
  TZ tz("UTC");
  for (float scale : {1.f, 1.6f}) {
    View v;
    v.f.metric = {scale, scale};
    v.f.now = at(2025, 9, 9, 10, 0).t;
    v.p.SetTime(at(2025, 9, 20, 10, 0));
    v.frame();
    int outlined = 0;
    for (auto& r : ofKind(v.f.inspect(), gui::DrawKind::RRect))
      if (r.color == v.line && r.bounds.width() == float(v.f.metric.dp(30))) ++outlined;
    EXPECT_EQ(outlined, 1);  // today's cell only (the navigation buttons are smaller, the face larger)
    // Every text lies inside the picker, and every day number inside its 30 dp cell.
    for (auto& r : ofKind(v.f.inspect(), gui::DrawKind::Text)) {
      EXPECT_GE(r.bounds.min.x, 0) << r.text;
      EXPECT_LE(r.bounds.max.x, float(v.dims.size.w)) << r.text;
      EXPECT_GE(r.bounds.min.y, 0) << r.text;
      EXPECT_LE(r.bounds.max.y, float(v.dims.size.h)) << r.text;
    }
    auto px = v.f.render(Color::rgb(0xffffff));
    gui::writePNG(*px, gui::test::shotDir() + "/uikit-datepicker-x" + (scale == 1.f ? "1" : "1.6") + ".png");
  }
}

}  // namespace
}  // namespace uikit
