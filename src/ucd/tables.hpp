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
extern const Range ignorable[];  // Default_Ignorable_Code_Point
extern const std::size_t ignorableLen;
extern const Range nfcNo[];  // NFC_Quick_Check=No
extern const std::size_t nfcNoLen;
extern const Range nfcMaybe[];  // NFC_Quick_Check=Maybe
extern const std::size_t nfcMaybeLen;
extern const Range nonStarter[];  // canonical combining class other than 0
extern const std::size_t nonStarterLen;

// A primary composite: the pair it decomposes into, packed as
// (first << 21) | second, and the composite.
struct Compose {
  std::uint64_t pair;
  std::uint32_t to;
};
extern const Compose compose[];  // sorted by pair
extern const std::size_t composeLen;

}  // namespace ucd::tables
