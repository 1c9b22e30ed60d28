/*
 * Turns wall-clock times into RFC 3339 text and back. Both formatters share one routine that
 * splits the time into whole seconds and nanoseconds and breaks the seconds down by calendar. The
 * parser checks fixed character positions, then adds up days and seconds itself, so the machine's
 * time zone plays no part in reading.
 */
#include "base/rfc3339.hpp"

#include <time.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <limits>

namespace base {

namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

// Whole seconds since 1970 (rounded down) and the nanoseconds past them.
void splitTime(WallTime t, std::int64_t& secs, std::int64_t& nanos) {
  auto ns = std::chrono::duration_cast<nanoseconds>(t.time_since_epoch()).count();
  secs = ns / 1'000'000'000;
  nanos = ns % 1'000'000'000;
  // Division rounds toward zero, so times before 1970 need a step down: -1 ns gives 0 and -1,
  // corrected to -1 and 999999999.
  if (nanos < 0) {
    nanos += 1'000'000'000;
    --secs;
  }
}

std::string format(WallTime t, bool local) {
  std::int64_t secs, nanos;
  splitTime(t, secs, nanos);
  time_t tt = static_cast<time_t>(secs);
  struct tm tm {};
  if (local ? !localtime_r(&tt, &tm) : !gmtime_r(&tt, &tm)) gmtime_r(&tt, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string out = buf;
  // Padded to nine digits before the zeros are cut, so 120000000 becomes ".12"; as nanos is not 0,
  // a digit is sure to remain.
  if (nanos) {
    std::snprintf(buf, sizeof buf, ".%09lld", static_cast<long long>(nanos));
    std::string frac = buf;
    while (frac.back() == '0') frac.pop_back();
    out += frac;
  }
  long off = local ? tm.tm_gmtoff : 0;
  if (off == 0) return out + "Z";
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  std::snprintf(buf, sizeof buf, "%c%02ld:%02ld", sign, off / 3600, (off / 60) % 60);
  return out + buf;
}

bool digits(std::string_view s, std::size_t at, std::size_t n, int& out) {
  if (at + n > s.size()) return false;
  out = 0;
  for (std::size_t i = at; i < at + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// Days from 1970-01-01 to the date (proleptic Gregorian calendar).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Counts years from March, which puts the leap day at the year's end.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 1970-01-01 gives era 4, yoe 369, doy 306 and doe 135080, and 4 * 146097 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

}  // namespace

std::string formatRFC3339Local(WallTime t) { return format(t, true); }
std::string formatRFC3339UTC(WallTime t) { return format(t, false); }

std::optional<WallTime> parseRFC3339(std::string_view s) {
  int y, mo, d, h, mi, se;
  // The length test must stand before the first index; 20 is the 19 fixed characters plus at least
  // one for the zone.
  if (!digits(s, 0, 4, y) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d) || (s[10] != 'T' && s[10] != 't') || !digits(s, 11, 2, h) || s[13] != ':' ||
      !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, se))
    return std::nullopt;
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (mo < 1 || mo > 12 || d < 1 || d > kDays[mo - 1] + (mo == 2 && leap(y)) || h > 23 || mi > 59 || se > 59)
    return std::nullopt;
  std::size_t at = 19;
  std::int64_t nanos = 0;
  if (at < s.size() && s[at] == '.') {
    ++at;
    std::size_t start = at;
    int scale = 100'000'000;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') {
      // The first digit counts 100000000 ns and the ninth 1; after that scale is 0, so further
      // digits are accepted but add nothing.
      nanos += (s[at] - '0') * std::int64_t(scale);
      scale /= 10;
      ++at;
    }
    if (at == start) return std::nullopt;
  }
  std::int64_t offset = 0;
  if (at < s.size() && (s[at] == 'Z' || s[at] == 'z')) {
    ++at;
  } else if (at < s.size() && (s[at] == '+' || s[at] == '-')) {
    int oh, om;
    if (!digits(s, at + 1, 2, oh) || at + 3 >= s.size() || s[at + 3] != ':' || !digits(s, at + 4, 2, om) || oh > 23 ||
        om > 59)
      return std::nullopt;
    // Subtracted below: 14:03:07+02:00 is 12:03:07 UTC.
    offset = (std::int64_t(oh) * 3600 + om * 60) * (s[at] == '-' ? -1 : 1);
    at += 6;
  } else {
    return std::nullopt;
  }
  if (at != s.size()) return std::nullopt;
  std::int64_t secs = daysFromCivil(y, unsigned(mo), unsigned(d)) * 86400 + h * 3600 + mi * 60 + se - offset;
  // What a nanosecond count of 64 bits can hold.
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max() / 1'000'000'000 - 1;
  // Clamping comes before the multiplication, which could overflow; the second that kMax holds
  // back leaves room for nanos.
  if (secs > kMax) return WallTime::max();
  if (secs < -kMax) return WallTime::min();
  auto ns = nanoseconds(secs * 1'000'000'000 + nanos);
  return WallTime(std::chrono::duration_cast<WallTime::duration>(ns));
}

}  // namespace base
