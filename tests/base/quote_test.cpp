/*
 * Checks that quote wraps text in double quotes and escapes control bytes, quotes, backslashes,
 * broken UTF-8 and the line separator.
 */
#include <gtest/gtest.h>

#include "base/quote.hpp"

TEST(Quote, EscapesWhatCouldForgeOrHideText) {
  struct Case {
    std::string in, out;
  };
  // The control-byte case passes its length, 6, because the leading zero byte would otherwise end
  // the string at once.
  const Case cases[] = {
      {"", "\"\""},
      {"plain text", "\"plain text\""},
      {"say \"hi\"\\", "\"say \\\"hi\\\"\\\\\""},
      {"a\r\nb\tc", "\"a\\r\\nb\\tc\""},
      {std::string("\x00\x1b[2J\x7f", 6), "\"\\x00\\x1b[2J\\x7f\""},
      {"caf\xc3\xa9 \xe2\x9c\x93", "\"caf\xc3\xa9 \xe2\x9c\x93\""},  // valid UTF-8 stays
      {"\xff\xc3", "\"\\xff\\xc3\""},                              // broken UTF-8 does not
      {"\xe2\x80\xa8", "\"\\xe2\\x80\\xa8\""},                     // line separator
  };
  for (const auto& c : cases) EXPECT_EQ(base::quote(c.in), c.out) << c.out;
}
