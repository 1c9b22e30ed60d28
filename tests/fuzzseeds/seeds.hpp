#pragma once
// Where the captured messages go. Every test here captures what the
// viewer's side reads from a double on the loopback (or what a real writer
// puts in a file) and checks it with the real reader. Run by hand with
// VYR_WRITE_FUZZ_SEEDS set to the repository's fuzz/corpus folder, the
// captures are also written there in each fuzz target's input format:
//   VYR_WRITE_FUZZ_SEEDS=$PWD/fuzz/corpus build-x/tests/fuzzseeds/fuzz_seeds_tests
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.hpp"

namespace fuzzseeds {

// A seed under construction.
struct Seed {
  base::Bytes bytes;

  Seed& byte(std::uint8_t b) {
    bytes.push_back(b);
    return *this;
  }
  Seed& raw(base::ByteView b) {
    bytes.insert(bytes.end(), b.begin(), b.end());
    return *this;
  }
  Seed& raw(std::string_view s) { return raw(base::asBytes(s)); }
  // One record of fuzz/records.hpp: a 16-bit big-endian length, then the bytes.
  Seed& record(base::ByteView b) {
    const std::size_t n = std::min<std::size_t>(b.size(), 0xffff);
    bytes.push_back(std::uint8_t(n >> 8));
    bytes.push_back(std::uint8_t(n));
    bytes.insert(bytes.end(), b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n));
    return *this;
  }
  Seed& record(std::string_view s) { return record(base::asBytes(s)); }
  // A record whose first byte picks something (a channel, a reader).
  Seed& record(std::uint8_t first, base::ByteView b) {
    base::Bytes r{first};
    r.insert(r.end(), b.begin(), b.end());
    return record(r);
  }
};

// Seeds are kept small: the fuzzer grows what it needs from them.
inline constexpr std::size_t kMaxSeedBytes = 16 << 10;

// Writes seed as fuzz/corpus/<target>/<name> when asked to; otherwise only
// checks that it is fit to be one.
inline void put(std::string_view target, std::string_view name, const Seed& seed) {
  EXPECT_FALSE(seed.bytes.empty()) << target << "/" << name;
  EXPECT_LE(seed.bytes.size(), kMaxSeedBytes) << target << "/" << name;
  const char* dir = std::getenv("VYR_WRITE_FUZZ_SEEDS");
  if (!dir || !*dir) return;
  const auto folder = std::filesystem::path(dir) / target;
  std::filesystem::create_directories(folder);
  std::ofstream f(folder / name, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(seed.bytes.data()), static_cast<std::streamsize>(seed.bytes.size()));
  ASSERT_TRUE(f.good()) << (folder / name);
}

}  // namespace fuzzseeds
