#pragma once
// The throughput meter of a session's screen stream: counts the bytes and
// frames that arrive and, once a second has passed, gives the rate in
// kilobits per second and frames per second for the session header.
#include <cstdint>
#include <optional>

#include "base/clock.hpp"

namespace livestats {

// One measurement of the meter.
struct Reading {
  std::int64_t kbps = 0;
  std::int64_t fps = 0;
  bool ready = false;  // a second or more was measured; kbps and fps hold its rates
  bool operator==(const Reading&) const = default;
};

// Not locked: one task feeds it (the session's read task).
struct Meter {
  std::optional<base::TimePoint> winStart;  // the current window began; none before the first frame
  std::int64_t bytes = 0;
  std::int64_t frames = 0;

  // Counts one frame of n bytes that arrived at now. Not ready while the
  // window is younger than 1 s; otherwise the rates over the window, and a
  // new window starts at now.
  Reading Note(std::int64_t n, base::TimePoint now);
  // Back to the state before the first frame.
  void Reset();
};

}  // namespace livestats
