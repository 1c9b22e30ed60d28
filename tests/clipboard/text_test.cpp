/*
 * Feeds byte strings to sanitizeUtf8 and latin1ToUtf8 and compares the UTF-8 that comes back for
 * valid, malformed and one-byte text.
 */
#include <gtest/gtest.h>

#include "clipboard/x11_clipboard.hpp"

// The text clean-up needs no display.
using clipboard::latin1ToUtf8;
using clipboard::sanitizeUtf8;

TEST(ClipboardText, ValidUtf8PassesAndStopsAtTheFirstNul) {
  EXPECT_EQ(sanitizeUtf8(base::asBytes("h\xC3\xA9llo \xE2\x9C\x93 \xF0\x9F\x98\x80")),
            "h\xC3\xA9llo \xE2\x9C\x93 \xF0\x9F\x98\x80");
  // The explicit length keeps the NUL and "cd" inside the view; without it the view would end at
  // "ab".
  EXPECT_EQ(sanitizeUtf8(base::asBytes(std::string_view("ab\0cd", 5))), "ab");
  EXPECT_EQ(sanitizeUtf8({}), "");
}

TEST(ClipboardText, InvalidSequencesBecomeReplacementCharacters) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string in, out;
  };
  // Each rejected byte here gives its own U+FFFD, so three surrogate bytes become three. "\xFF"
  // and "b" are separate literals because b would otherwise be read as another hex digit.
  const Case cases[] = {
      {"a\xFF" "b", "a" + fffd + "b"},
      {"\xC3", fffd},                         // cut short
      {"\xC0\xAF", fffd + fffd},              // overlong slash
      {"\xED\xA0\x80", fffd + fffd + fffd},   // a UTF-16 surrogate
      {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // past U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(sanitizeUtf8(base::asBytes(c.in)), c.out) << ::testing::PrintToString(c.in);
}

TEST(ClipboardText, Latin1IsWidenedToUtf8) {
  EXPECT_EQ(latin1ToUtf8(base::asBytes("caf\xE9 \xFF")), "caf\xC3\xA9 \xC3\xBF");
}
