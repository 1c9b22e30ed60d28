#pragma once
// Byte buffers and the small encodings that several packages share.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace base {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline ByteView asBytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
inline std::string_view asString(ByteView b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}
inline Bytes toBytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

std::string hexEncode(ByteView b);
std::optional<Bytes> hexDecode(std::string_view s);

// Standard alphabet with padding (RFC 4648 section 4).
std::string base64Encode(ByteView b);
std::optional<Bytes> base64Decode(std::string_view s);
// URL alphabet without padding (RFC 4648 section 5), as used in tokens.
std::string base64UrlEncode(ByteView b);
std::optional<Bytes> base64UrlDecode(std::string_view s);

// Big- and little-endian integer helpers for wire formats.
inline void putU16BE(std::uint8_t* p, std::uint16_t v) {
  p[0] = std::uint8_t(v >> 8);
  p[1] = std::uint8_t(v);
}
inline void putU32BE(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = std::uint8_t(v >> (24 - 8 * i));
}
inline void putU64BE(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = std::uint8_t(v >> (56 - 8 * i));
}
inline void putU64LE(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = std::uint8_t(v >> (8 * i));
}
inline std::uint16_t getU16BE(const std::uint8_t* p) { return std::uint16_t((p[0] << 8) | p[1]); }
inline std::uint32_t getU32BE(const std::uint8_t* p) {
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | p[3];
}
inline std::uint64_t getU64BE(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return v;
}
inline std::uint64_t getU64LE(const std::uint8_t* p) {
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// Cryptographically random bytes from the kernel. Never fails short: it
// aborts the process if the kernel cannot supply randomness.
void randomBytes(std::span<std::uint8_t> out);
Bytes randomBytes(std::size_t n);
// Uniform in [0, n) without modulo bias; n > 0.
std::uint64_t randomBelow(std::uint64_t n);

}  // namespace base
