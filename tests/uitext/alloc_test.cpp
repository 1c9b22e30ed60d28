// T runs for every label of every frame on several threads: it must not touch
// the heap. This binary counts every allocation made by the calling thread.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>

#include "uitext/table.hpp"
#include "uitext/uitext.hpp"

namespace {
// One counter per thread, so allocations made by other threads cannot disturb a test's
// before-and-after difference.
thread_local long allocations = 0;

// An align of 0 means plain malloc. aligned_alloc wants a size that is a multiple of the
// alignment, so n is rounded up: 20 bytes at 16 become (20 + 15) / 16 * 16 = 32. A request for 0
// bytes becomes 1, since malloc(0) may return null, which would be thrown as bad_alloc.
void* counted(std::size_t n, std::size_t align = 0) {
  ++allocations;
  if (n == 0) n = 1;
  void* p = align ? std::aligned_alloc(align, (n + align - 1) / align * align) : std::malloc(n);
  if (!p) throw std::bad_alloc();
  return p;
}
}  // namespace

void* operator new(std::size_t n) { return counted(n); }
void* operator new[](std::size_t n) { return counted(n); }
void* operator new(std::size_t n, std::align_val_t a) {
  return counted(n, static_cast<std::size_t>(a));
}
void* operator new[](std::size_t n, std::align_val_t a) {
  return counted(n, static_cast<std::size_t>(a));
}
// Memory from both malloc and aligned_alloc is released with free, so all the delete forms can
// share one body.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace {

// 200 characters do not fit a string's inline buffer, so the heap must be used. This shows the
// replaced operators are in force; without it a count of 0 below would prove nothing.
TEST(Alloc, CounterSeesAllocations) {
  long before = allocations;
  std::string s(200, 'x');
  EXPECT_GT(allocations, before);
  EXPECT_EQ(s.size(), 200u);
}

TEST(Alloc, TAndSetNeverAllocate) {
  const char* codes[] = {"en", "mk", "sv", "da", "es", "de", ""};
  std::string miss(100, 'q');  // made before counting starts
  std::size_t total = 0;
  long before = allocations;
  for (const char* code : codes) {
    uitext::Set(code);
    for (const uitext::detail::Table* t :
         {&uitext::detail::mainTable, &uitext::detail::sessionTable, &uitext::detail::checksTable,
          &uitext::detail::homeTable, &uitext::detail::filesTable})
      for (const auto& r : t->rows) total += uitext::T(r.en).size();
    total += uitext::T(miss).size();
    total += uitext::T("Now serving ").size();
    total += uitext::T("").size();
    total += uitext::Current().size();
  }
  // Read before the assertions and the final Set, so that nothing they allocate is counted.
  long made = allocations - before;
  uitext::Set("en");
  EXPECT_EQ(made, 0);
  EXPECT_GT(total, 0u);
}

}  // namespace
