/*
 * Checks the mode helpers row by row against literal tables: the texts made from a mode, the
 * parser that reads stored names back, and the dark or light look of fixed modes. The text helpers
 * answer for integers outside the enum too, while Parse is strict and reports a refusal through
 * its return value. FollowSystem is never resolved here, so these cases need no store or desktop
 * probe.
 */
#include "theme/mode.hpp"

#include <gtest/gtest.h>

namespace theme {
namespace {

TEST(Mode, LabelsNamesAndAnnouncements) {
  struct Case {
    int mode;
    std::string_view label, stored, announcement;
  } cases[] = {
      {0, "Nightshine", "nightshine", "Now serving Nightshine"},
      {1, "Sunshine", "sunshine", "Now serving Sunshine"},
      {2, "Sunrise", "sunrise", "Now serving Sunrise"},
      {3, "Follow the system", "system", "Now following the system"},
      // Values without a label take those of mode 0.
      {7, "Nightshine", "nightshine", "Now serving Nightshine"},
      {-1, "Nightshine", "nightshine", "Now serving Nightshine"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.mode);
    EXPECT_EQ(Label(Mode(c.mode)), c.label);
    EXPECT_EQ(String(Mode(c.mode)), c.stored);
    EXPECT_EQ(Announcement(Mode(c.mode)), c.announcement);
  }
}

TEST(Mode, ParseAcceptsTheSevenNamesExactly) {
  struct Case {
    std::string_view name;
    bool ok;
    Mode mode;
  } cases[] = {
      {"nightshine", true, Nightshine}, {"dark", true, Nightshine},  {"midnight", true, Nightshine},
      {"sunshine", true, Sunshine},     {"light", true, Sunshine},   {"sunrise", true, Sunrise},
      {"system", true, FollowSystem},   {"Sunrise", false, {}},      {"LIGHT", false, {}},
      {" dark", false, {}},             {"", false, {}},             {"auto", false, {}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // For "dark" the value must move from Sunrise to Nightshine, so a parser that returned true
    // without writing m would fail. After a refusal m is not checked.
    Mode m = Sunrise;
    EXPECT_EQ(Parse(c.name, m), c.ok);
    if (c.ok) {
      EXPECT_EQ(m, c.mode);
    }
  }
}

TEST(Mode, FixedModesResolveToThemselves) {
  EXPECT_EQ(Resolve(Nightshine), Nightshine);
  EXPECT_EQ(Resolve(Sunshine), Sunshine);
  EXPECT_EQ(Resolve(Sunrise), Sunrise);
  EXPECT_TRUE(SurfaceIsDark(Nightshine));
  EXPECT_FALSE(SurfaceIsDark(Sunrise));
  EXPECT_TRUE(ChromeIsDark(Sunrise));
  EXPECT_FALSE(ChromeIsDark(Sunshine));
}

}  // namespace
}  // namespace theme
