/*
 * Checks the writing and reading of RFC 3339 times against fixed instants, mostly 1714572187
 * seconds after the epoch, which is 14:03:07 UTC on 2024-05-01. Local formatting depends on the
 * process's TZ setting, so those checks run inside a scope that sets the zone and restores it at
 * the end.
 */
#include "base/rfc3339.hpp"

#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono;
using base::WallTime;

// Seconds and nanoseconds are added, so a time before the epoch takes a negative second and a
// positive fraction: at(-1, 500000000) is half a second before 1970.
WallTime at(std::int64_t secs, std::int64_t nanos = 0) {
  return WallTime(duration_cast<WallTime::duration>(seconds(secs) + nanoseconds(nanos)));
}

// Sets TZ for one test and puts the old value back.
class zone {
 public:
  explicit zone(const char* tz) {
    // The value is copied, because the setenv below may invalidate the pointer getenv returned.
    if (const char* o = std::getenv("TZ")) old_ = o;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~zone() {
    // An unset TZ is not the same as an empty one, so it is unset again rather than set to an
    // empty string.
    if (old_) ::setenv("TZ", old_->c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }

 private:
  std::optional<std::string> old_;
};

TEST(RFC3339, FormatsWithOffsetAndTrimmedFraction) {
  EXPECT_EQ(base::formatRFC3339UTC(at(0)), "1970-01-01T00:00:00Z");
  EXPECT_EQ(base::formatRFC3339UTC(at(1714572187, 123456789)), "2024-05-01T14:03:07.123456789Z");
  EXPECT_EQ(base::formatRFC3339UTC(at(1714572187, 120000000)), "2024-05-01T14:03:07.12Z");
  EXPECT_EQ(base::formatRFC3339UTC(at(-1, 500000000)), "1969-12-31T23:59:59.5Z");
  {
    // POSIX counts offsets west of UTC as positive, so the minus sign here means east and is
    // written as +02:30.
    zone z("XST-02:30");  // two and a half hours east of UTC
    EXPECT_EQ(base::formatRFC3339Local(at(1714572187)), "2024-05-01T16:33:07+02:30");
  }
  {
    zone z("YST5");
    // A single nanosecond needs all nine digits, since only trailing zeros are trimmed.
    EXPECT_EQ(base::formatRFC3339Local(at(1714572187, 1)), "2024-05-01T09:03:07.000000001-05:00");
  }
  {
    zone z("UTC0");
    // A zero offset is written as Z in local form too.
    EXPECT_EQ(base::formatRFC3339Local(at(1714572187)), "2024-05-01T14:03:07Z");
  }
}

TEST(RFC3339, ParsesWhatItWritesAndRefusesTheRest) {
  struct row {
    const char* text;
    std::optional<WallTime> want;
  };
  // Offsets are subtracted to reach UTC: 16:33:07.5 at +02:30 is 14:03:07.5. Lower-case t and z
  // are accepted, but a blank for the T, an offset without its colon and anything after the end
  // are not.
  const row rows[] = {
      {"2024-05-01T14:03:07Z", at(1714572187)},
      {"2024-05-01t14:03:07z", at(1714572187)},
      {"2024-05-01T16:33:07.5+02:30", at(1714572187, 500000000)},
      {"2024-05-01T09:03:07.123456789-05:00", at(1714572187, 123456789)},
      {"2024-02-29T00:00:00Z", at(1709164800)},
      {"2023-02-29T00:00:00Z", std::nullopt},  // no such day
      {"2024-13-01T00:00:00Z", std::nullopt},
      {"2024-05-01T24:00:00Z", std::nullopt},
      {"2024-05-01T14:03:07", std::nullopt},   // no offset
      {"2024-05-01T14:03:07.Z", std::nullopt}, // a dot without digits
      {"2024-05-01 14:03:07Z", std::nullopt},
      {"2024-05-01T14:03:07+0230", std::nullopt},
      {"2024-05-01T14:03:07Zjunk", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& r : rows) EXPECT_EQ(base::parseRFC3339(r.text), r.want) << r.text;

  zone z("XST-02:30");
  const WallTime t = at(1714572187, 987654321);
  EXPECT_EQ(base::parseRFC3339(base::formatRFC3339Local(t)), t);
  // Far outside what the time type holds: clamped, never wrapped.
  EXPECT_EQ(base::parseRFC3339("9999-12-31T23:59:59Z"), WallTime::max());
}

}  // namespace
