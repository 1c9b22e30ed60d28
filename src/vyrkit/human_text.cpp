#include "vyrkit/human_text.hpp"

#include <cstdio>

#include <fmt/format.h>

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

}  // namespace vyrkit
