#pragma once
// Letter case, decimal digits and white space as Unicode defines them, not
// as the C locale does, so names in any script sort, match and trim the
// same on every machine; and what tells apart names that draw alike
// (characters that draw nothing, and what normalization would change). The tables are generated at build time from the
// Unicode Character Database that Debian ships (package unicode-data):
// simple one-to-one mappings only, so a character never changes into
// several.
#include <cstddef>
#include <string>
#include <string_view>

namespace ucd {

// Simple upper-case, lower-case and case-folding mappings; a character
// without one maps to itself.
char32_t simpleUpper(char32_t c);
char32_t simpleLower(char32_t c);
char32_t simpleFold(char32_t c);
// General category Nd (decimal digit), in any script.
bool isDecimalDigit(char32_t c);
// The White_Space property (space, tabs, line breaks, no-break and other
// wide spaces).
bool isWhiteSpace(char32_t c);
// The Default_Ignorable_Code_Point property: characters a renderer draws
// as nothing when it cannot show them (joiners, direction marks,
// variation selectors, tags, ...).
bool isDefaultIgnorable(char32_t c);
// NFC_Quick_Check: No for a character that never stands in NFC text (it
// has another canonical form, such as the Kelvin sign for K), Maybe for one
// that may combine with the character before it (a combining acute).
enum class nfcCheck { Yes, No, Maybe };
nfcCheck nfcQuickCheck(char32_t c);
// Canonical combining class 0: the character starts a new cluster.
bool isStarter(char32_t c);
// The primary composite of a starter and the character after it (Hangul
// syllables included), or 0 when the two do not compose.
char32_t composePair(char32_t first, char32_t second);

// What decodeAt reads for a byte that does not start a valid UTF-8
// sequence (also overlong forms, surrogates and values past U+10FFFF).
inline constexpr char32_t kReplacement = 0xFFFD;

// Decodes the character at byte i and moves i past it; an invalid byte
// gives U+FFFD (invalid set) and moves i by one.
char32_t decodeAt(std::string_view s, std::size_t& i, bool* invalid = nullptr);
void appendUtf8(std::string& out, char32_t c);

// s without white space at either end.
std::string_view trimSpace(std::string_view s);
// Every character mapped by simpleUpper / simpleLower; invalid bytes
// become U+FFFD.
std::string toUpper(std::string_view s);
std::string toLower(std::string_view s);
// Whether a and b are the same text under simple case folding. Bytes that
// are not valid UTF-8 match only the same bytes.
bool equalFold(std::string_view a, std::string_view b);

}  // namespace ucd
