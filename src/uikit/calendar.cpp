/*
 * Converts between points in time and calendar fields, and does month arithmetic on the fields.
 * civil splits a time up and fromCivil puts one together, using the C library's time zone rules
 * for local time. monthStart and addMonths go through both, handing the zone on so the result
 * stays in the same location.
 */
#include "uikit/calendar.hpp"

#include <ctime>

namespace uikit {

namespace {

// Days since 1970-01-01 of a civil date (Howard Hinnant's algorithm).
long long daysFromCivil(long long y, unsigned m, unsigned d) {
  // Years are counted from March here, so a leap day falls at the very end and does not shift the
  // other months.
  y -= m <= 2;
  const long long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = unsigned(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // Traced for 1970-01-01: y = 1969, era 4, yoe 369, doy 306, doe 135080; 4 * 146097 + 135080 -
  // 719468 = 0.
  return era * 146097 + (long long)doe - 719468;
}

// Rounds down where plain division rounds towards zero: -1 by 12 gives -1, not 0.
long long floorDiv(long long a, long long b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

}  // namespace

int daysInMonth(int year, int month) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2) {
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return leap ? 29 : 28;
  }
  // Expects month to be at least 1; the remainder only wraps values above 12.
  return kDays[(month - 1) % 12];
}

int weekdayOf(int year, int month, int day) {
  long long days = daysFromCivil(year, unsigned(month), unsigned(day));
  // The remainder lies between -6 and 6; adding 11 (4 for Thursday plus 7) makes it positive. Day
  // -1 gives 10 % 7 = 3, Wednesday.
  return int(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday (4)
}

Civil civil(const ZonedTime& z) {
  using namespace std::chrono;
  // Rounding down keeps times before 1970 in the right second: half a second before the epoch is
  // second -1.
  const long long secs = floorDiv(duration_cast<nanoseconds>(z.t.time_since_epoch()).count(), 1000000000LL);
  std::time_t tt = std::time_t(secs);
  std::tm tm{};
  if (z.zone == Zone::Local)
    localtime_r(&tt, &tm);
  else
    gmtime_r(&tt, &tm);
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_wday};
}

ZonedTime fromCivil(int year, int month, int day, int hour, int minute, int second, Zone zone) {
  // Months are carried into years here so that mktime sees a valid month.
  long long m0 = (long long)month - 1;
  // Month 0 of 2024 gives m0 = -1, so the year becomes 2023 and the month 12.
  year += int(floorDiv(m0, 12));
  month = int(m0 - floorDiv(m0, 12) * 12) + 1;
  std::time_t tt;
  if (zone == Zone::Local) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;  // whatever the rules say for that date
    tt = std::mktime(&tm);
  } else {
    // The day is added as an offset from the first, so day 0 or 32 simply runs into the next month
    // on either side.
    long long days = daysFromCivil(year, unsigned(month), 1) + (day - 1);
    tt = std::time_t(days * 86400 + (long long)hour * 3600 + (long long)minute * 60 + second);
  }
  return {gui::Time(std::chrono::duration_cast<gui::Time::duration>(std::chrono::seconds(tt))), zone};
}

int daysIn(const ZonedTime& z) {
  Civil c = civil(z);
  return daysInMonth(c.year, c.month);
}

ZonedTime monthStart(const ZonedTime& z) {
  Civil c = civil(z);
  return fromCivil(c.year, c.month, 1, 0, 0, 0, z.zone);
}

ZonedTime addMonths(const ZonedTime& z, int months) {
  Civil c = civil(z);
  // A day the target month lacks carries over: 31 January plus one month is 3 March, or 2 March in
  // a leap year.
  ZonedTime r = fromCivil(c.year, c.month + months, c.day, c.hour, c.minute, c.second, z.zone);
  // Keep what lies below the second.
  r.t += z.t - fromCivil(c.year, c.month, c.day, c.hour, c.minute, c.second, z.zone).t;
  return r;
}

}  // namespace uikit
