#pragma once
// Small UTF-8 helpers for text editing: stepping over characters, decoding
// and encoding them. Invalid bytes count as one character each.
#include <cstddef>
#include <string>
#include <string_view>

namespace gui::utf8 {

inline bool isCont(unsigned char c) { return (c & 0xc0) == 0x80; }

// The byte offset of the character after the one at i.
inline size_t next(std::string_view s, size_t i) {
  if (i >= s.size()) return s.size();
  ++i;
  while (i < s.size() && isCont((unsigned char)s[i])) ++i;
  return i;
}
// The byte offset of the character before i.
inline size_t prev(std::string_view s, size_t i) {
  if (i == 0) return 0;
  --i;
  while (i > 0 && isCont((unsigned char)s[i])) --i;
  return i;
}
// Decodes the character at i (U+FFFD for an invalid sequence).
char32_t decode(std::string_view s, size_t i);
void encode(std::string& out, char32_t c);
size_t count(std::string_view s);
// The byte offset of character number n (clamped to the end).
size_t offset(std::string_view s, size_t n);

}  // namespace gui::utf8
