#include "viewerapp/links/linkprobe.hpp"

#include <chrono>
#include <cmath>

namespace viewerapp {

namespace {
constexpr auto settle = std::chrono::seconds(5);  // the stream is left to settle first
constexpr auto window = std::chrono::seconds(1);
}  // namespace

std::pair<std::int64_t, std::int64_t> linkProbe::note(std::int64_t size, base::TimePoint now) {
  if (reported) return {0, 0};
  if (!first) {
    first = now;
    return {0, 0};
  }
  if (now - *first < settle) return {0, 0};
  if (!start) {
    // The frame that opens the window is not counted: its bytes arrived
    // before the window began.
    start = now;
    bytes = 0;
    frames = 0;
    return {0, 0};
  }
  bytes += size;
  frames += 1;
  const auto elapsed = now - *start;
  if (elapsed < window) return {0, 0};
  reported = true;
  const double s = std::chrono::duration<double>(elapsed).count();
  const auto kbps = static_cast<std::int64_t>(static_cast<double>(bytes) * 8 / 1000 / s);
  const auto fps = static_cast<std::int64_t>(std::floor(static_cast<double>(frames) / s + 0.5));
  return {kbps, fps};
}

}  // namespace viewerapp
