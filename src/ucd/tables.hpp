#pragma once
// The generated tables behind ucd.hpp (gen_tables.py writes their
// definitions at build time). Pairs are sorted by `from`, ranges by `lo`.
#include <cstddef>
#include <cstdint>

namespace ucd::tables {

struct Pair {
  std::uint32_t from, to;
};
struct Range {
  std::uint32_t lo, hi;  // both included
};

extern const Pair upper[];
extern const std::size_t upperLen;
extern const Pair lower[];
extern const std::size_t lowerLen;
extern const Pair fold[];
extern const std::size_t foldLen;
extern const Range digit[];  // general category Nd
extern const std::size_t digitLen;
extern const Range space[];  // White_Space
extern const std::size_t spaceLen;

}  // namespace ucd::tables
