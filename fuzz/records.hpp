#pragma once
// Cuts a fuzz input into messages: each is a 16-bit big-endian length and
// that many bytes (the last one takes what is left).
#include <cstdint>
#include <vector>

#include "base/bytes.hpp"

namespace fuzz {

inline std::vector<base::Bytes> records(const std::uint8_t* data, std::size_t size, std::size_t max = 64) {
  std::vector<base::Bytes> out;
  std::size_t i = 0;
  while (i + 2 <= size && out.size() < max) {
    std::size_t len = std::size_t(data[i]) << 8 | data[i + 1];
    i += 2;
    if (len > size - i) len = size - i;
    out.emplace_back(data + i, data + i + len);
    i += len;
  }
  return out;
}

}  // namespace fuzz
