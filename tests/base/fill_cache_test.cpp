#include "base/fill_cache.hpp"

#include <string>

#include <gtest/gtest.h>

namespace {

TEST(FillCache, FillsOnceAndRefillsAfterADrop) {
  base::FillCache<std::string> c;
  int reads = 0;
  auto fill = [&] { return "v" + std::to_string(++reads); };
  EXPECT_EQ(*c.get(fill), "v1");
  EXPECT_EQ(*c.get(fill), "v1");
  EXPECT_EQ(reads, 1);
  c.drop();
  EXPECT_FALSE(c.filled());
  EXPECT_EQ(*c.get(fill), "v2");
}

// A read that began before a write must not be kept: the next reader would
// see the old file's value for as long as the process lives.
TEST(FillCache, AReadOverlappingADropIsNotKept) {
  base::FillCache<std::string> c;
  std::string source = "old";
  auto stale = c.get([&] {
    std::string seen = source;
    source = "new";  // the write happens while this read is under way
    c.drop();
    return seen;
  });
  EXPECT_EQ(*stale, "old");  // the caller still gets what it read
  EXPECT_FALSE(c.filled());
  EXPECT_EQ(*c.get([&] { return source; }), "new");
}

}  // namespace
