#include "vyrkit/human_text.hpp"

#include <cmath>
#include <cstdio>
#include <ctime>

#include <fmt/format.h>

#include "uitext/uitext.hpp"

namespace vyrkit {

namespace {
// printf rounds the exact binary value to the nearest tenth, a tie to even.
std::string oneDecimal(double v, const char* unit) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.1f %s", v, unit);
  return buf;
}
}  // namespace

std::string humanSize(int64_t n) {
  constexpr int64_t KiB = 1024, MiB = KiB * 1024, GiB = MiB * 1024;
  if (n < KiB) return fmt::format("{} B", n);
  if (n < MiB) return fmt::format("{} KB", n / KiB);
  if (n < GiB) return oneDecimal(double(n) / double(MiB), "MB");
  return oneDecimal(double(n) / double(GiB), "GB");
}

std::string formatDur(std::chrono::nanoseconds d) {
  int64_t ns = d.count() < 0 ? 0 : d.count();
  int64_t s = ns / 1'000'000'000 + ((ns % 1'000'000'000) >= 500'000'000 ? 1 : 0);
  int64_t h = s / 3600, m = (s % 3600) / 60, sec = s % 60;
  if (h == 0) return fmt::format("{}:{:02}", m, sec);
  return fmt::format("{}:{:02}:{:02}", h, m, sec);
}

std::chrono::nanoseconds durFromSeconds(double seconds) {
  if (!(seconds > 0)) return std::chrono::nanoseconds(0);  // also NaN
  const double ns = seconds * 1e9;
  // The largest int64 is not a double; compare against the first double
  // past it.
  if (ns >= 9223372036854775808.0) return std::chrono::nanoseconds::max();
  return std::chrono::nanoseconds(static_cast<std::int64_t>(ns));
}

std::string vyrFileDate(std::int64_t seconds) {
  if (seconds <= 0) return "\u2014";
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  // localtime_r fails for a year past what tm_year holds.
  if (!::localtime_r(&t, &tm) || tm.tm_mon < 0 || tm.tm_mon > 11) return "\u2014";
  // The month's short name as the language writes it.
  return fmt::format("{:02d} {} {:02d}:{:02d}", tm.tm_mday, uitext::T(kMonths[tm.tm_mon]), tm.tm_hour, tm.tm_min);
}

}  // namespace vyrkit
