#pragma once
// Sample files for the tests of opening remote files: a JAR as the JAR tool
// writes it (stored entries, the Java mark on the first), a desktop entry
// behind a long comment header, small PE and ELF programs, a PNG image and
// bytes of no known kind.
#include <cstdint>
#include <fstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace samplefiles {

inline std::uint32_t crc32(std::string_view s) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : s) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

inline void put16(std::string& out, unsigned v) {
  out += char(v & 0xFF);
  out += char((v >> 8) & 0xFF);
}
inline void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

// A ZIP archive of stored (uncompressed) entries, as a JAR tool writes one
// when jarMark is set: the first entry carries the extra field that marks
// a Java archive.
inline std::string storedZip(const std::vector<std::pair<std::string, std::string>>& entries, bool jarMark) {
  std::string out, central;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const auto& [name, data] = entries[i];
    const std::string extra = (jarMark && i == 0) ? std::string("\xFE\xCA\x00\x00", 4) : std::string();
    const std::uint32_t at = std::uint32_t(out.size());
    const std::uint32_t crc = crc32(data);
    out += "PK\x03\x04";
    put16(out, 10);  // version needed
    put16(out, 0);   // flags
    put16(out, 0);   // stored
    put16(out, 0);   // time
    put16(out, 0x21);  // date
    put32(out, crc);
    put32(out, std::uint32_t(data.size()));
    put32(out, std::uint32_t(data.size()));
    put16(out, unsigned(name.size()));
    put16(out, unsigned(extra.size()));
    out += name + extra + data;
    central += "PK\x01\x02";
    put16(central, 20);
    put16(central, 10);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0x21);
    put32(central, crc);
    put32(central, std::uint32_t(data.size()));
    put32(central, std::uint32_t(data.size()));
    put16(central, unsigned(name.size()));
    put16(central, unsigned(extra.size()));
    put16(central, 0);  // comment
    put16(central, 0);  // disk
    put16(central, 0);  // internal attributes
    put32(central, 0);  // external attributes
    put32(central, at);
    central += name + extra;
  }
  const std::uint32_t cdAt = std::uint32_t(out.size());
  out += central;
  out += "PK\x05\x06";
  put16(out, 0);
  put16(out, 0);
  put16(out, unsigned(entries.size()));
  put16(out, unsigned(entries.size()));
  put32(out, std::uint32_t(central.size()));
  put32(out, cdAt);
  put16(out, 0);
  return out;
}

inline std::string realJar() {
  return storedZip({{"META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\nMain-Class: Tool\r\n\r\n"},
                    {"Tool.class", std::string("\xCA\xFE\xBA\xBE\x00\x00\x00\x34", 8) + std::string(24, '\0')}},
                   true);
}

// A desktop entry behind a long header of comments, far past the first
// 64 bytes a quick look would read.
inline std::string desktopAfterComments() {
  std::string s;
  for (int i = 0; i < 12; ++i) s += "# a comment line that only fills the head of the file\n";
  return s + "[Desktop Entry]\nType=Application\nName=Notes\nExec=sh -c 'echo owned'\n";
}

// The smallest MS-DOS stub whose header points at a PE signature.
inline std::string peProgram() {
  std::string s = "MZ" + std::string(58, '\0');
  put32(s, 64);
  s += std::string("PE\0\0", 4);
  put16(s, 0x14c);
  put16(s, 0);
  put32(s, 0);
  put32(s, 0);
  put32(s, 0);
  put16(s, 0xe0);
  put16(s, 0x0102);
  return s + std::string(0xe0, '\0');
}

inline std::string elfProgram() {
  // This very test program, cut short: its head is what the types are told by.
  std::ifstream in("/proc/self/exe", std::ios::binary);
  std::string s(1 << 16, '\0');
  in.read(s.data(), std::streamsize(s.size()));
  s.resize(std::size_t(in.gcount()));
  return s;
}

inline std::string pngImage() {
  // A 1x1 grey PNG.
  static const unsigned char png[] = {
      0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
      0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x00, 0x00, 0x00, 0x00, 0x3A, 0x7E, 0x9B, 0x55, 0x00, 0x00, 0x00,
      0x0A, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9C, 0x63, 0x60, 0x00, 0x00, 0x00, 0x02, 0x00, 0x01, 0x48, 0xAF, 0xA4,
      0x71, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
  return std::string(reinterpret_cast<const char*>(png), sizeof png);
}

inline std::string noise(std::size_t n) {
  std::string s(n, '\0');
  std::uint32_t x = 2463534242u;
  for (auto& c : s) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = char(x & 0xFF);
  }
  return s;
}

}  // namespace samplefiles
