#pragma once
// Byte counts and durations as the transfer, file and Home views show them.
#include <chrono>
#include <cstdint>
#include <string>

namespace vyrkit {

// "1023 B", "1 KB" (whole KiB), "1.0 MB", "1.0 GB" (one decimal, a tie going
// to the even tenth). Negative counts show as bytes.
std::string humanSize(int64_t n);

// "m:ss" below an hour, else "h:mm:ss", rounded to the nearest second
// (halves up); a negative duration counts as 0.
std::string formatDur(std::chrono::nanoseconds d);

}  // namespace vyrkit
