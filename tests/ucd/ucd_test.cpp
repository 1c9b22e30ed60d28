// Unicode letter case, digits and white space from the generated tables,
// and the UTF-8 walking the file views build on.
#include <gtest/gtest.h>

#include <string>

#include "ucd/ucd.hpp"

namespace {

TEST(Ucd, CaseMappingsFollowUnicodeNotTheCLocale) {
  struct Case {
    char32_t c, upper, lower, fold;
  } cases[] = {
      {U'a', U'A', U'a', U'a'},
      {U'Z', U'Z', U'z', U'z'},
      {U'é', U'É', U'é', U'é'},
      {U'Ä', U'Ä', U'ä', U'ä'},
      {U'ß', U'ß', U'ß', U'ß'},            // no one-to-one upper case
      {U'ẞ', U'ẞ', U'ß', U'ß'},            // capital sharp s folds to ß
      {U'Σ', U'Σ', U'σ', U'σ'},
      {U'ς', U'Σ', U'ς', U'σ'},            // final sigma: its own lower case, folds with σ
      {0x212A, 0x212A, U'k', U'k'},        // Kelvin sign
      {U'ſ', U'S', U'ſ', U's'},            // long s
      {U'Ж', U'Ж', U'ж', U'ж'},
      {U'ǅ', U'Ǆ', U'ǆ', U'ǆ'},            // title case letter
      {U'İ', U'İ', U'i', U'İ'},            // dotted capital I: only a full folding, none here
      {U'Ꭰ', U'Ꭰ', U'ꭰ', U'Ꭰ'},            // Cherokee folds to its upper case
      {U'1', U'1', U'1', U'1'},
      {U'中', U'中', U'中', U'中'},
      {0x1E922, 0x1E900, 0x1E922, 0x1E922},  // Adlam, past the BMP
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(uint32_t(c.c));
    EXPECT_EQ(ucd::simpleUpper(c.c), c.upper);
    EXPECT_EQ(ucd::simpleLower(c.c), c.lower);
    EXPECT_EQ(ucd::simpleFold(c.c), c.fold);
  }
}

TEST(Ucd, DigitsAndSpaces) {
  for (char32_t c : {U'0', U'9', U'٣', U'۵', U'३', U'๗', U'０', char32_t(0x1D7CE)})
    EXPECT_TRUE(ucd::isDecimalDigit(c)) << uint32_t(c);
  for (char32_t c : {U'a', U'²', U'½', U'Ⅻ', U'①', U'/', U':'}) EXPECT_FALSE(ucd::isDecimalDigit(c)) << uint32_t(c);
  for (char32_t c : {U' ', U'\t', U'\n', U'\r', U'\v', U'\f', char32_t(0x85), char32_t(0xA0), char32_t(0x2003),
                     char32_t(0x2028), char32_t(0x202F), char32_t(0x3000)})
    EXPECT_TRUE(ucd::isWhiteSpace(c)) << uint32_t(c);
  // Zero-width space and the byte order mark are not white space.
  for (char32_t c : {U'x', char32_t(0x200B), char32_t(0xFEFF), char32_t(0)})
    EXPECT_FALSE(ucd::isWhiteSpace(c)) << uint32_t(c);

  EXPECT_EQ(ucd::trimSpace("  a b \t"), "a b");
  EXPECT_EQ(ucd::trimSpace("\u00a0\u3000名前\u2003"), "名前");
  EXPECT_EQ(ucd::trimSpace(" \u2028 "), "");
  EXPECT_EQ(ucd::trimSpace(""), "");
  EXPECT_EQ(ucd::trimSpace("\u200bx\u200b"), "\u200bx\u200b");
}

// What tells apart names that draw alike: the default-ignorables, what
// never stands in composed text, and the pairs that compose.
TEST(Ucd, IgnorablesAndComposition) {
  for (char32_t c : {char32_t(0x00AD), char32_t(0x034F), char32_t(0x200B), char32_t(0x2066), char32_t(0xFE00),
                     char32_t(0xFE0F), char32_t(0xFEFF), char32_t(0xE0041), char32_t(0xE0100), char32_t(0xE01EF)})
    EXPECT_TRUE(ucd::isDefaultIgnorable(c)) << std::hex << unsigned(c);
  for (char32_t c : {char32_t('a'), char32_t(' '), char32_t(0x0301), char32_t(0x00E9), char32_t(0x2423)})
    EXPECT_FALSE(ucd::isDefaultIgnorable(c)) << std::hex << unsigned(c);
  EXPECT_EQ(ucd::nfcQuickCheck('e'), ucd::nfcCheck::Yes);
  EXPECT_EQ(ucd::nfcQuickCheck(0x00E9), ucd::nfcCheck::Yes);
  EXPECT_EQ(ucd::nfcQuickCheck(0x0301), ucd::nfcCheck::Maybe);
  EXPECT_EQ(ucd::nfcQuickCheck(0x212A), ucd::nfcCheck::No);  // the Kelvin sign
  EXPECT_EQ(ucd::nfcQuickCheck(0x0958), ucd::nfcCheck::No);  // excluded from composition
  EXPECT_TRUE(ucd::isStarter('e'));
  EXPECT_FALSE(ucd::isStarter(0x0301));
  EXPECT_EQ(ucd::composePair('e', 0x0301), char32_t(0x00E9));
  EXPECT_EQ(ucd::composePair('A', 0x030A), char32_t(0x00C5));
  EXPECT_EQ(ucd::composePair('x', 0x0301), char32_t(0));
  EXPECT_EQ(ucd::composePair(0x0915, 0x093C), char32_t(0)) << "an excluded composite is not formed";
  EXPECT_EQ(ucd::composePair(0x1112, 0x1161), char32_t(0xD558));  // Hangul L + V
  EXPECT_EQ(ucd::composePair(0xD558, 0x11AB), char32_t(0xD55C));  // LV + T
  EXPECT_EQ(ucd::composePair(0xD55C, 0x11AB), char32_t(0)) << "an LVT syllable takes no further jamo";
}

TEST(Ucd, Utf8DecodingAndFolding) {
  struct Dec {
    std::string s;
    char32_t first;
    std::size_t len;
    bool invalid;
  } decs[] = {
      {"a", U'a', 1, false},
      {"\xc3\xa9", U'é', 2, false},
      {"\xe2\x82\xac", U'€', 3, false},
      {"\xf0\x9f\x98\x80", 0x1F600, 4, false},
      {"\xc3", ucd::kReplacement, 1, true},           // cut short
      {"\xc0\xaf", ucd::kReplacement, 1, true},       // overlong "/"
      {"\xed\xa0\x80", ucd::kReplacement, 1, true},   // a surrogate
      {"\xf4\x90\x80\x80", ucd::kReplacement, 1, true},  // past U+10FFFF
      {"\x80", ucd::kReplacement, 1, true},
      {"\xff", ucd::kReplacement, 1, true},
  };
  for (const auto& d : decs) {
    std::size_t i = 0;
    bool bad = false;
    EXPECT_EQ(ucd::decodeAt(d.s, i, &bad), d.first) << d.s;
    EXPECT_EQ(i, d.len);
    EXPECT_EQ(bad, d.invalid);
  }
  std::string out;
  for (char32_t c : {U'a', U'é', U'€', char32_t(0x1F600), char32_t(0xD800), char32_t(0x110000)}) ucd::appendUtf8(out, c);
  EXPECT_EQ(out, "a\u00e9\u20ac\U0001F600\uFFFD\uFFFD");

  EXPECT_EQ(ucd::toUpper("straße.jpeg"), "STRAßE.JPEG");
  EXPECT_EQ(ucd::toUpper("tar.gz\xff"), "TAR.GZ\uFFFD");
  EXPECT_EQ(ucd::toLower("ÅNGSTRÖM ΣΑΣ"), "ångström σασ");

  EXPECT_TRUE(ucd::equalFold("Straße", "STRAẞE"));
  EXPECT_TRUE(ucd::equalFold("ΣΊΣΥΦΟΣ", "σίσυφος"));
  EXPECT_TRUE(ucd::equalFold("ſ", "S"));
  EXPECT_TRUE(ucd::equalFold("\u212a", "k"));
  EXPECT_FALSE(ucd::equalFold("abc", "abd"));
  EXPECT_FALSE(ucd::equalFold("ab", "abc"));
  EXPECT_TRUE(ucd::equalFold("a\xff", "A\xff"));
  EXPECT_FALSE(ucd::equalFold("a\xff", "a\xfe"));  // broken bytes match only themselves
  EXPECT_FALSE(ucd::equalFold("\xef\xbf\xbd", "\xff"));  // not even a real U+FFFD
}

}  // namespace
