#pragma once
// Byte counts, durations and file dates as the transfer, file and Home
// views show them. The transfer engine's own texts (conflict lines, logs)
// use the same functions, so a size or a date reads alike everywhere.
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

// A number of seconds as a duration for formatDur: below 0 and NaN give 0,
// anything past the largest duration gives the largest (never an
// overflow), so a remaining time from a tiny rate still reads as a time.
std::chrono::nanoseconds durFromSeconds(double seconds);

// The file views' short date of a Unix time in local time: the day of the
// month as two digits, the English month abbreviation, and the 24-hour
// time ("07 Mar 14:05"). 0 or less, and a time the calendar cannot hold,
// give "—".
std::string vyrFileDate(std::int64_t seconds);

}  // namespace vyrkit
