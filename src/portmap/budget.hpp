#pragma once
// The time limit of one mapping attempt, as its steps see it: each wait
// ends at its own limit or at the attempt's end, whichever comes first.
#include <algorithm>
#include <chrono>
#include <string_view>

#include "portmap/portmap.hpp"

namespace portmap {

inline constexpr std::string_view kOutOfTime = "port mapping ran out of time";

// When a step that may wait `wait` must end.
inline base::TimePoint stepDeadline(const Settings& s, base::Duration wait) {
  return std::min(std::chrono::steady_clock::now() + wait, s.until);
}

// `wait`, cut to what is left of the attempt (never negative).
inline base::Duration stepWait(const Settings& s, base::Duration wait) {
  if (s.until == base::TimePoint::max()) return wait;
  return std::clamp<base::Duration>(s.until - std::chrono::steady_clock::now(), base::Duration::zero(), wait);
}

// Whether the attempt's time is up.
inline bool outOfTime(const Settings& s) { return std::chrono::steady_clock::now() >= s.until; }

}  // namespace portmap
