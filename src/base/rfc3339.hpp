#pragma once
// Times as RFC 3339 text, the way the program's JSON files carry them:
// "2024-05-01T14:03:07.123456789+02:00", with the fraction's trailing zeros
// left out and "Z" for UTC.
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.hpp"

namespace base {

// The time in the machine's local time zone with its UTC offset ("Z" when
// the zone is UTC) and up to nine fraction digits.
std::string formatRFC3339Local(WallTime t);
// The same in UTC.
std::string formatRFC3339UTC(WallTime t);

// Reads "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+hh:mm|-hh:mm)" ("t" and "z" in
// lower case too). nullopt when the text is not of that form or names no
// real date and time. Times outside what WallTime holds (about the years
// 1678 to 2261) are clamped to its range.
std::optional<WallTime> parseRFC3339(std::string_view text);

}  // namespace base
