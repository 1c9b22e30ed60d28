/*
 * Copies printable ASCII and valid UTF-8 through and writes the rest, along with quotes and
 * backslashes, as escapes. Each byte of 0x80 or more goes to the sequence check first, and the
 * length it returns decides between copying a whole sequence and escaping a single byte.
 */
#include "base/quote.hpp"

#include <cstdint>

namespace base {

namespace {

// Length of the valid UTF-8 sequence at s[i] (a code point of 0x80 or
// more), or 0 when the bytes there are not one.
std::size_t utf8Len(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<std::uint8_t>(s[k]); };
  std::uint8_t c = b(i);
  std::size_t n;
  std::uint32_t cp;
  // 0xc0 and 0xc1 could only start overlong forms, and bytes above 0xf4 only code points past
  // 0x10ffff, so none of them is accepted.
  if (c >= 0xc2 && c <= 0xdf) {
    n = 2;
    cp = c & 0x1f;
  } else if (c >= 0xe0 && c <= 0xef) {
    n = 3;
    cp = c & 0x0f;
  } else if (c >= 0xf0 && c <= 0xf4) {
    n = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (i + n > s.size()) return 0;
  for (std::size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xc0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3f);
  }
  // Overlong forms and surrogates end here: e0 80 80 decodes to 0, below 0x800.
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10ffff)) || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
  // C1 controls and the line and paragraph separators are escaped too.
  if (cp < 0xa0 || cp == 0x2028 || cp == 0x2029) return 0;
  return n;
}

}  // namespace

std::string quote(std::string_view s) {
  static const char* hex = "0123456789abcdef";
  std::string out;
  out.reserve(s.size() + 2);
  out.push_back('"');
  for (std::size_t i = 0; i < s.size();) {
    auto c = static_cast<std::uint8_t>(s[i]);
    if (c >= 0x80) {
      // On 0 the switch below escapes this one byte and the next is tried afresh, so a lone 0xff
      // becomes \xff.
      if (std::size_t n = utf8Len(s, i)) {
        out.append(s.substr(i, n));
        i += n;
        continue;
      }
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\v': out += "\\v"; break;
      default:
        if (c < 0x20 || c >= 0x7f) {
          out += "\\x";
          out.push_back(hex[c >> 4]);
          out.push_back(hex[c & 15]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
    ++i;
  }
  out.push_back('"');
  return out;
}

}  // namespace base
