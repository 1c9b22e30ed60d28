/*
 * Answers questions about single characters and builds the string functions on top of them. The
 * character functions settle the low code points by comparison where they can and otherwise search
 * the sorted tables. The string functions walk UTF-8 with decodeAt, pass each character to a
 * mapping or test, and write results back with appendUtf8. No state is kept between calls; the
 * position in the text belongs to the caller.
 */
#include "ucd/ucd.hpp"

#include <algorithm>

#include "ucd/tables.hpp"

namespace ucd {

namespace {

// lower_bound stops at the first entry whose `from` is not below c. That can be the end or a
// larger character, so both tests are needed before `to` is used.
char32_t mapped(const tables::Pair* t, std::size_t n, char32_t c) {
  const tables::Pair* end = t + n;
  const tables::Pair* p = std::lower_bound(t, end, std::uint32_t(c),
                                           [](const tables::Pair& a, std::uint32_t v) { return a.from < v; });
  return p != end && p->from == c ? char32_t(p->to) : c;
}

// Searching by `hi` finds the first range that does not end before c, the only one that can hold
// it as long as ranges are sorted and do not overlap. With 10-20 and 30-40, the value 25 lands on
// the second range and fails the `lo` test.
bool inRanges(const tables::Range* t, std::size_t n, char32_t c) {
  const tables::Range* end = t + n;
  const tables::Range* r = std::lower_bound(t, end, std::uint32_t(c),
                                            [](const tables::Range& a, std::uint32_t v) { return a.hi < v; });
  return r != end && r->lo <= c;
}

}  // namespace

char32_t simpleUpper(char32_t c) {
  if (c < 0x80) return c >= 'a' && c <= 'z' ? c - 32 : c;
  return mapped(tables::upper, tables::upperLen, c);
}

char32_t simpleLower(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + 32 : c;
  return mapped(tables::lower, tables::lowerLen, c);
}

char32_t simpleFold(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + 32 : c;
  return mapped(tables::fold, tables::foldLen, c);
}

bool isDecimalDigit(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  return inRanges(tables::digit, tables::digitLen, c);
}

bool isWhiteSpace(char32_t c) { return inRanges(tables::space, tables::spaceLen, c); }

// U+00AD, the soft hyphen, is the lowest character with this property, so anything below it skips
// the search.
bool isDefaultIgnorable(char32_t c) { return c >= 0xAD && inRanges(tables::ignorable, tables::ignorableLen, c); }

nfcCheck nfcQuickCheck(char32_t c) {
  // The combining marks start at U+0300, and no character below that has a quick check other than
  // Yes.
  if (c < 0x300) return nfcCheck::Yes;
  if (inRanges(tables::nfcNo, tables::nfcNoLen, c)) return nfcCheck::No;
  if (inRanges(tables::nfcMaybe, tables::nfcMaybeLen, c)) return nfcCheck::Maybe;
  return nfcCheck::Yes;
}

bool isStarter(char32_t c) { return c < 0x300 || !inRanges(tables::nonStarter, tables::nonStarterLen, c); }

char32_t composePair(char32_t first, char32_t second) {
  // Hangul composes by arithmetic: a leading and a vowel jamo make an LV
  // syllable, an LV syllable and a trailing jamo an LVT one.
  constexpr char32_t sBase = 0xAC00, lBase = 0x1100, vBase = 0x1161, tBase = 0x11A7;
  constexpr char32_t lCount = 19, vCount = 21, tCount = 28, sCount = 11172;
  // Example: U+1112 is leading jamo 18 and U+1161 vowel 0, so the result is 0xAC00 + 18 * 21 * 28
  // = U+D558.
  if (first >= lBase && first < lBase + lCount && second >= vBase && second < vBase + vCount)
    return sBase + ((first - lBase) * vCount + (second - vBase)) * tCount;
  // A remainder of 0 means the syllable has no trailing jamo yet. tBase itself stands for "none",
  // hence the strict comparison. U+D558 with U+11AB adds 4 and gives U+D55C.
  if (first >= sBase && first < sBase + sCount && (first - sBase) % tCount == 0 && second > tBase &&
      second < tBase + tCount)
    return first + (second - tBase);
  // A code point fits in 21 bits, so the two never overlap in the key. The layout must match the
  // one the table is sorted by.
  const std::uint64_t key = (std::uint64_t(first) << 21) | second;
  const tables::Compose* end = tables::compose + tables::composeLen;
  const tables::Compose* p = std::lower_bound(tables::compose, end, key,
                                              [](const tables::Compose& a, std::uint64_t v) { return a.pair < v; });
  return p != end && p->pair == key ? char32_t(p->to) : 0;
}

// The caller must pass i below s.size(), as s[i] is read at once. Every path moves i by at least
// one byte, which is what ends the loops below.
char32_t decodeAt(std::string_view s, std::size_t& i, bool* invalid) {
  auto bad = [&] {
    ++i;
    if (invalid) *invalid = true;
    return kReplacement;
  };
  if (invalid) *invalid = false;
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int len;
  char32_t c;
  char32_t min;
  // C0 and C1 could only start overlong forms, 80 to BF are continuation bytes, and F5 upwards
  // would pass U+10FFFF; all of these fall through to bad().
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, c = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, c = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, c = b0 & 0x07, min = 0x10000;
  } else {
    return bad();
  }
  // A cut-off sequence consumes only its first byte, so the rest is decoded afresh: E2 82 at the
  // end of s reads as two U+FFFD.
  if (i + len > s.size()) return bad();
  for (int k = 1; k < len; ++k) {
    const auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return bad();
    c = (c << 6) | (b & 0x3F);
  }
  // The lead byte alone does not rule these out: E0 80 80 decodes to 0, below its minimum of
  // 0x800, and ED A0 80 to the surrogate U+D800.
  if (c < min || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return bad();
  i += len;
  return c;
}

void appendUtf8(std::string& out, char32_t c) {
  if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = kReplacement;
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | (c >> 6));
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    // Example: U+20AC is written as E2 82 AC, taking 4, 6 and 6 bits from the top down.
    out += char(0xE0 | (c >> 12));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | (c >> 18));
    out += char(0x80 | ((c >> 12) & 0x3F));
    out += char(0x80 | ((c >> 6) & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

// The result is a view into s, so it lives no longer than the text behind it. Invalid bytes read
// as U+FFFD, which is not white space, and are kept.
std::string_view trimSpace(std::string_view s) {
  std::size_t start = 0;
  while (start < s.size()) {
    std::size_t j = start;
    if (!isWhiteSpace(decodeAt(s, j))) break;
    start = j;
  }
  // Starting `end` at `start` makes a text of white space alone come out empty.
  std::size_t end = start, i = start;
  // The end is the byte after the last character that is not white space.
  while (i < s.size()) {
    const char32_t c = decodeAt(s, i);
    if (!isWhiteSpace(c)) end = i;
  }
  return s.substr(start, end - start);
}

namespace {
std::string mapAll(std::string_view s, char32_t (*f)(char32_t)) {
  std::string out;
  // Only a first guess at the size: a mapped character may need more or fewer bytes, and an
  // invalid byte grows to three.
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) appendUtf8(out, f(decodeAt(s, i)));
  return out;
}
}  // namespace

std::string toUpper(std::string_view s) { return mapAll(s, simpleUpper); }
std::string toLower(std::string_view s) { return mapAll(s, simpleLower); }

bool equalFold(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const std::size_t i0 = i, j0 = j;
    bool badA = false, badB = false;
    const char32_t ca = decodeAt(a, i, &badA);
    const char32_t cb = decodeAt(b, j, &badB);
    if (badA || badB) {
      // Both bytes decode to U+FFFD, so the raw bytes have to be compared. A real U+FFFD on one
      // side does not match an invalid byte on the other.
      if (!(badA && badB) || a[i0] != b[j0]) return false;
      continue;
    }
    if (ca != cb && simpleFold(ca) != simpleFold(cb)) return false;
  }
  // If one text ran out first, it is only a prefix of the other.
  return i == a.size() && j == b.size();
}

}  // namespace ucd
