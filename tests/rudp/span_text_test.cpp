/*
 * Checks base::spanText against a table: longer spans split into hours, minutes and seconds with
 * inner zeros kept (3605s gives 1h0m5s), those under a second scaled to smaller units.
 */
#include <gtest/gtest.h>

#include "base/span_text.hpp"

using namespace std::chrono_literals;

TEST(SpanText, WritesSpansWithUnitLetters) {
  struct Case {
    base::Duration d;
    const char* want;
  } cases[] = {
      {0s, "0s"},         {30s, "30s"},           {120s, "2m0s"},         {2100ms, "2.1s"},
      {12s, "12s"},       {3605s, "1h0m5s"},      {150ms, "150ms"},       {1500us, "1.5ms"},
      {7us, "7\u00b5s"},  {42ns, "42ns"},         {-2s, "-2s"},           {90s + 250ms, "1m30.25s"},
  };
  for (auto& c : cases) EXPECT_EQ(base::spanText(c.d), c.want);
}
