/*
 * Runs base::displaySafe over a table of raw texts and compares each result whole, covering what
 * is dropped, what becomes a space, what becomes U+FFFD and where a long text is cut. A second
 * test leaves the cap out to check the default one.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/strings.hpp"

namespace {

struct Case {
  const char* name;
  std::string in;
  // Counted in code points, with the ellipsis taking one of them: "abcdef" at 5 keeps four
  // letters, while five "é" fit although they are ten bytes.
  std::size_t max;
  std::string want;
};

TEST(DisplaySafe, CleansWhatAnotherPartySent) {
  const Case cases[] = {
      {"plain text stays", "Anna's laptop", 256, "Anna's laptop"},
      {"accents and Cyrillic stay", "Ångström Охрид", 256, "Ångström Охрид"},
      {"C0 controls and DEL go", std::string("a\x01\x1b[2Jb\x7f") + "c", 256, "a[2Jbc"},
      {"C1 controls go", "a\xc2\x85\xc2\x9b" "b", 256, "ab"},
      {"line breaks and tabs become spaces", "one\ntwo\r\tthree", 256, "one two  three"},
      {"line and paragraph separators become spaces", "Eve\u2028control is now with you\u2029ok", 256,
       "Eve control is now with you ok"},
      {"bidi override cannot reverse a name", "invoice\xe2\x80\xaegpj.exe", 256, "invoicegpj.exe"},
      {"isolates and marks go", "\xe2\x81\xa6x\xe2\x81\xa9\xe2\x80\x8f", 256, "x"},
      {"broken UTF-8 becomes U+FFFD", "a\xff" "b\xc3", 256, "a\xef\xbf\xbd" "b\xef\xbf\xbd"},
      {"overlong and surrogate forms are broken", "\xc0\xaf\xed\xa0\x80", 256,
       "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"fits exactly: no ellipsis", "abcde", 5, "abcde"},
      {"one too many: ellipsis in the last place", "abcdef", 5, "abcd\xe2\x80\xa6"},
      {"counts code points, not bytes", "ééééé", 5, "ééééé"},
      {"nothing kept for a zero cap", "abc", 0, ""},
  };
  // EXPECT lets the remaining cases run after a mismatch, and the name tells which failed.
  for (const auto& c : cases) EXPECT_EQ(base::displaySafe(c.in, c.max), c.want) << c.name;
}

TEST(DisplaySafe, AHugeTextCostsOnlyWhatIsKept) {
  std::string huge(20 << 20, 'x');
  // With no cap passed, 20,971,520 bytes must shrink to kDisplayMaxChars code points.
  std::string got = base::displaySafe(huge);
  EXPECT_EQ(got.size(), base::kDisplayMaxChars - 1 + 3);  // 255 'x' and the three bytes of "…"
}

}  // namespace
