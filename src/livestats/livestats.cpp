/*
 * Measures throughput in back-to-back windows of at least one second, each closed by an arriving
 * frame, so a stalled stream yields no reading.
 */
#include "livestats/livestats.hpp"

#include <chrono>

namespace livestats {

Reading Meter::Note(std::int64_t n, base::TimePoint now) {
  if (!winStart) winStart = now;
  bytes += n;
  frames += 1;
  const auto elapsed = now - *winStart;
  if (elapsed < std::chrono::seconds(1)) return {};
  const double s = std::chrono::duration<double>(elapsed).count();
  Reading r;
  // 250000 bytes in 2 s give 1000; a fraction is cut off.
  r.kbps = static_cast<std::int64_t>(static_cast<double>(bytes) * 8 / 1000 / s);
  // Rounds to nearest: 59 frames in 2 s are 29.5, given as 30.
  r.fps = static_cast<std::int64_t>(static_cast<double>(frames) / s + 0.5);
  r.ready = true;
  winStart = now;
  bytes = 0;
  frames = 0;
  return r;
}

void Meter::Reset() { *this = Meter{}; }

}  // namespace livestats
