// What reading a message costs in memory, followed on the heap itself:
// whatever a host packs into a message the reader does not keep (runs of
// brackets or blanks, deep nesting, long texts full of escapes, a list
// longer than it may be), the heap grows by what is kept and little else.
// This binary replaces the global allocator to follow the bytes in use.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstddef>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "base/json_scan.hpp"
#include "tests/wire/list_text.hpp"
#include "wire/keep.hpp"
#include "wire/msg.hpp"

namespace {

std::size_t inUse = 0;
std::size_t peak = 0;

void* counted(std::size_t n, std::size_t align = 0) {
  if (n == 0) n = 1;
  void* p = align ? std::aligned_alloc(align, (n + align - 1) / align * align) : std::malloc(n);
  if (!p) throw std::bad_alloc();
  inUse += ::malloc_usable_size(p);
  if (inUse > peak) peak = inUse;
  return p;
}

void release(void* p) {
  if (!p) return;
  inUse -= ::malloc_usable_size(p);
  std::free(p);
}

}  // namespace

void* operator new(std::size_t n) { return counted(n); }
void* operator new[](std::size_t n) { return counted(n); }
void* operator new(std::size_t n, std::align_val_t a) { return counted(n, static_cast<std::size_t>(a)); }
void* operator new[](std::size_t n, std::align_val_t a) { return counted(n, static_cast<std::size_t>(a)); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }

namespace {

using wiretest::repeated;

// The most the heap grew by while `work` ran.
std::size_t growth(const std::function<void()>& work) {
  const std::size_t before = inUse;
  peak = inUse;
  work();
  return peak - before;
}

constexpr std::size_t kKiB = 1024;

struct Shape {
  const char* what;
  std::string text;
};

// Shapes of a few megabytes that a reader keeps nothing of.
std::vector<Shape> shapes() {
  return {
      {"a member holding a million empty objects", R"({"kind":"fs-listing","junk":[)" + repeated("{}", 1'000'000) + "]}"},
      {"a member holding a million empty arrays", R"({"kind":"fs-listing","junk":[)" + repeated("[]", 1'000'000) + "]}"},
      {"two million blanks", R"({"kind":"fs-listing",)" + std::string(2'000'000, ' ') + R"("junk":1})"},
      {"a million levels deep", R"({"kind":"fs-listing","junk":)" + std::string(1'000'000, '[') +
                                    std::string(1'000'000, ']') + "}"},
      {"a text of a million escapes in a member not kept",
       R"({"kind":"fs-listing","summary":")" + repeated("\\n", 1'000'000) + R"("})"},
      {"a text of a million escapes in a member nothing reads",
       R"({"kind":"fs-listing","junk":")" + repeated("\\u00e9", 1'000'000) + R"("})"},
      {"a list the reader does not keep", R"({"kind":"fs-listing","peers":[)" +
                                             repeated(R"({"id":"p","name":"peer","ip":"10.0.0.1"})", 100'000) + "]}"},
  };
}

}  // namespace

TEST(ReadingMemory, TheCounterSeesTheHeap) {
  EXPECT_GE(growth([] { std::string s(1 << 20, 'x'); }), std::size_t(1) << 20);
}

// A scan, a read keeping what an answer of a file-system call uses, and a
// look for the kind keep nothing of such a shape: the heap grows by some
// kilobytes at most, whatever the size of the text.
TEST(ReadingMemory, WhatIsNotKeptCostsNothing) {
  wire::Keep keep({"id", "entries"});
  (void)wire::decodeKept(R"({"kind":"warm-up"})", keep);  // the readers' tables of names, made once
  for (const auto& s : shapes()) {
    SCOPED_TRACE(s.what);
    EXPECT_LT(growth([&] {
                base::JsonScan scan(s.text);
                (void)scan.skipValue();
              }),
              kKiB);
    EXPECT_LT(growth([&] { (void)wire::decodeKept(s.text, keep); }), 16 * kKiB);
    EXPECT_LT(growth([&] { (void)wire::leadingKind(s.text); }), kKiB);
  }
}

// An answer whose list is longer than it may be builds none of it, though
// the reading goes on to the end to learn the answer's other members.
TEST(ReadingMemory, AListOverItsCapIsNotBuilt) {
  wire::Msg m;
  m.Kind = "fsx-r";
  m.ID = 12;
  for (int i = 0; i < 20'000; ++i) m.Entries.push_back({"name-" + std::to_string(i) + ".txt", false, i, i, i, 0, false});
  const std::string text = wire::encode(m).value();
  m = {};
  wire::Keep keep({"id", "entries"});
  keep.maxItems = 10'000;
  keep.refuseLonger = true;
  wire::Msg partial;
  base::Result<wire::Kept> got;
  EXPECT_LT(growth([&] { got = wire::decodeKept(text, keep, nullptr, "stopped", &partial); }), 16 * kKiB);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().code(), base::Code::OverCap);
  EXPECT_EQ(partial.ID, 12);
}
