/*
 * Maps modes to their texts and stored names back to modes. Label, Title and String read one table
 * indexed by the mode's number, so its rows must keep the order of the enum. The two dark tests go
 * through Resolve, which asks the global store.
 */
#include "theme/mode.hpp"

#include <array>
#include <utility>

#include "theme/store.hpp"

namespace theme {

namespace {

struct Names {
  std::string_view label, stored;
};

// Built once, keyed by mode.
constexpr std::array<Names, 4> kNames{{
    {"Nightshine", "nightshine"},
    {"Sunshine", "sunshine"},
    {"Sunrise", "sunrise"},
    {"Follow the system", "system"},
}};

const Names& names(Mode m) {
  int i = int(m);
  // A number outside 0..3 falls back to row 0, Nightshine, so the lookup stays in bounds.
  return kNames[(i >= 0 && i < int(kNames.size())) ? i : 0];
}

}  // namespace

std::string_view Label(Mode m) { return names(m).label; }
std::string_view String(Mode m) { return names(m).stored; }
std::string_view Title(Mode m) { return names(m).label; }

std::string_view Announcement(Mode m) {
  switch (m) {
    case FollowSystem: return "Now following the system";
    case Sunshine: return "Now serving Sunshine";
    case Sunrise: return "Now serving Sunrise";
    default: return "Now serving Nightshine";
  }
}

Mode Resolve(Mode m) { return global().Resolve(m); }
bool SurfaceIsDark(Mode m) { return Resolve(m) == Nightshine; }
bool ChromeIsDark(Mode m) { return Resolve(m) != Sunshine; }

bool Parse(std::string_view name, Mode& out) {
  static constexpr std::array<std::pair<std::string_view, Mode>, 7> kAccepted{{
      {"nightshine", Nightshine},
      {"dark", Nightshine},
      {"midnight", Nightshine},
      {"sunshine", Sunshine},
      {"light", Sunshine},
      {"sunrise", Sunrise},
      {"system", FollowSystem},
  }};
  for (auto& [n, m] : kAccepted)
    if (n == name) {
      // Written only on a match; otherwise out keeps what the caller had.
      out = m;
      return true;
    }
  return false;
}

}  // namespace theme
