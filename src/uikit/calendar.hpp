#pragma once
// Calendar arithmetic on a point in time seen in a location: the local
// clock (the TZ rules in force) or UTC.
#include <chrono>

#include "gui/context.hpp"

namespace uikit {

enum class Zone : uint8_t { UTC, Local };

// A time with its location.
struct ZonedTime {
  gui::Time t{};
  Zone zone = Zone::UTC;
  friend bool operator==(const ZonedTime&, const ZonedTime&) = default;
};

// The calendar fields of a time in its location.
struct Civil {
  int year = 1970, month = 1, day = 1;  // month 1-12, day 1-31
  int hour = 0, minute = 0, second = 0;
  int weekday = 4;                      // 0 Sunday .. 6 Saturday
};

Civil civil(const ZonedTime& z);
// The time of the given fields in a location; out-of-range fields carry
// over (month 13 is January of the next year, day 0 the last of the month
// before), as calendar arithmetic wants.
ZonedTime fromCivil(int year, int month, int day, int hour, int minute, int second, Zone zone);

// The number of days of the time's month (the day number of day 0 of the
// following month).
int daysIn(const ZonedTime& z);
// Days in a month of the proleptic Gregorian calendar.
int daysInMonth(int year, int month);
// 0 Sunday .. 6 Saturday.
int weekdayOf(int year, int month, int day);

// Midnight of the first day of the time's month, in its location.
ZonedTime monthStart(const ZonedTime& z);
// The time moved by whole months, keeping the day and clock (carrying over).
ZonedTime addMonths(const ZonedTime& z, int months);

}  // namespace uikit
