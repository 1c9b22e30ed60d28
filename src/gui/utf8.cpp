/*
 * Converts between UTF-8 bytes and code points, and maps character numbers to byte offsets by
 * stepping with next().
 */
#include "gui/utf8.hpp"

namespace gui::utf8 {

char32_t decode(std::string_view s, size_t i) {
  if (i >= s.size()) return 0;
  auto c = (unsigned char)s[i];
  if (c < 0x80) return c;
  // Counts the continuation bytes to follow; a stray continuation byte gives -1 and so U+FFFD, as
  // does a sequence cut off by the end.
  int n = c >= 0xf0 ? 3 : c >= 0xe0 ? 2 : c >= 0xc0 ? 1 : -1;
  if (n < 0 || i + size_t(n) >= s.size()) return 0xfffd;
  // Keeps the lead byte's payload bits. For E2 80 A6, n is 2, the mask is 0x0f, and v goes 2,
  // 0x80, 0x2026.
  char32_t v = c & (0x3f >> n);
  for (int k = 1; k <= n; ++k) {
    auto b = (unsigned char)s[i + size_t(k)];
    if (!isCont(b)) return 0xfffd;
    v = (v << 6) | (b & 0x3f);
  }
  return v;
}

void encode(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(char(c));
  } else if (c < 0x800) {
    out.push_back(char(0xc0 | (c >> 6)));
    out.push_back(char(0x80 | (c & 0x3f)));
  } else if (c < 0x10000) {
    out.push_back(char(0xe0 | (c >> 12)));
    out.push_back(char(0x80 | ((c >> 6) & 0x3f)));
    out.push_back(char(0x80 | (c & 0x3f)));
  } else {
    out.push_back(char(0xf0 | (c >> 18)));
    out.push_back(char(0x80 | ((c >> 12) & 0x3f)));
    out.push_back(char(0x80 | ((c >> 6) & 0x3f)));
    out.push_back(char(0x80 | (c & 0x3f)));
  }
}

size_t count(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); i = next(s, i)) ++n;
  return n;
}

size_t offset(std::string_view s, size_t n) {
  size_t i = 0;
  while (n-- > 0 && i < s.size()) i = next(s, i);
  return i;
}

}  // namespace gui::utf8
