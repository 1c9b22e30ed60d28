#pragma once
// Measures the screen traffic of a connection once: after the first 5 s of
// frames have passed, the bytes and frames of the next second (or a little
// more) give the link's rate, which the session reports to the host once.
#include <cstdint>
#include <optional>
#include <utility>

#include "base/clock.hpp"

namespace viewerapp {

struct linkProbe {
  std::optional<base::TimePoint> first;  // the first screen frame
  std::optional<base::TimePoint> start;  // the start of the measuring window
  std::int64_t bytes = 0;
  std::int64_t frames = 0;
  bool reported = false;

  // One screen frame of size bytes that arrived at now. Returns (kilobits
  // per second, frames per second) once per connection, (0, 0) otherwise.
  std::pair<std::int64_t, std::int64_t> note(std::int64_t size, base::TimePoint now);
  // A fresh probe, for a new connection.
  void reset() { *this = linkProbe{}; }
};

}  // namespace viewerapp
