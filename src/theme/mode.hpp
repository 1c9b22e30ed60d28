#pragma once
// The four appearance modes and what each one means for surfaces and chrome.
#include <string_view>

namespace theme {

// Stored as an integer; values outside 0..3 can arrive from callers and are
// treated as the first mode wherever a name or label is needed.
enum Mode : int {
  Nightshine = 0,    // dark surfaces, dark chrome
  Sunshine = 1,      // light surfaces, light chrome
  Sunrise = 2,       // light surfaces, dark chrome
  FollowSystem = 3,  // the desktop's light or dark choice
};

// The mode's label ("Nightshine", "Sunshine", "Sunrise", "Follow the
// system"); an unknown value gives the label of Nightshine.
std::string_view Label(Mode m);
// The notice shown for two seconds when a mode is chosen.
std::string_view Announcement(Mode m);
// The name the mode is stored under in "theme.json".
std::string_view String(Mode m);
// A short title for menus: the label.
std::string_view Title(Mode m);

// The mode, with FollowSystem turned into Nightshine or Sunshine by the
// desktop's setting (see store.hpp); the others are returned unchanged.
Mode Resolve(Mode m);
// The mode resolves to Nightshine.
bool SurfaceIsDark(Mode m);
// The mode does not resolve to Sunshine.
bool ChromeIsDark(Mode m);

// The mode for a stored name: "nightshine", "dark", "midnight", "sunshine",
// "light", "sunrise", "system", compared exactly; false for anything else.
bool Parse(std::string_view name, Mode& out);

}  // namespace theme
