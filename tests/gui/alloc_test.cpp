// A steady frame costs no heap allocation: once the operation list, the
// shaping cache and the layout buffers are warm, laying out and recording
// the same frame again allocates nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "gui/label.hpp"
#include "gui/layout.hpp"
#include "gui/vyr_sans.hpp"
#include "gui/walk.hpp"

namespace {
// Counting is switched per thread, so allocations made on other threads while the measurement runs
// are not added to the total.
thread_local bool counting = false;
std::atomic<long> allocations{0};
}  // namespace

// Replaces the global allocator for the whole test program, so allocations made through operator
// new inside the library and the standard containers are seen as well. A request for zero bytes
// asks malloc for one, because malloc(0) may return null and that would be mistaken for running
// out of memory.
void* operator new(size_t n) {
  if (counting) allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
// Forwards to the scalar form, so an array allocation is counted exactly once.
void* operator new[](size_t n) { return operator new(n); }
// The replacements pair with the operator new above, which uses malloc.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

using namespace gui;

namespace {

// The parity of n picks the label's text, so consecutive frames alternate between two strings and
// the steady state has to hold both.
Dimensions frame(Context& ctx, Theme& th, int n) {
  return Flex{Axis::Vertical}.layout(
      ctx, {Rigid([&](Context& c) {
              ScopedClip clip(c.ops, RectF({0, 0}, {200, 100}), Radii::all(8));
              fillRRect(c.ops, RectF({0, 0}, {200, 100}), Radii::all(8), Color::rgb(0xeeeeee));
              Path p;
              p.rrect(RectF({1, 1}, {199, 99}), Radii::all(7));
              stroke(c.ops, p, {1}, Color::rgb(0x999999));
              return Dimensions{{200, 100}};
            }),
            Flexed(1, [&](Context& c) {
              return Inset::uniform(8).layout(c, [&](Context& c2) {
                return Label(c2, *th.shaper, {th.font(), 14, Color::rgb(0), 2},
                             n % 2 ? "Anslut till datorn och fortsätt där du slutade" : "Поврзи се →");
              });
            })});
}

class NullVisitor final : public OpVisitor {
 public:
  void push(const Ops&, const Op&, const Affine&) override {}
  void pop(const Ops&, const Op&) override {}
  void draw(const Ops&, const Op&, const Affine&) override { ++draws; }
  void beginDeferred(const Affine&) override {}
  void endDeferred() override {}
  int draws = 0;
};

}  // namespace

TEST(Alloc, SteadyFrameAllocatesNothing) {
  Theme th;
  vyrsans::ApplyTypography(th);
  Ops ops;
  FrameState state;
  auto run = [&](int n) {
    ops.reset();
    Context ctx(ops, Constraints::exact({400, 300}), Metric{1, 1}, Time{}, &state);
    frame(ctx, th, n);
    NullVisitor v;
    walk(ops, v);
    return v.draws;
  };
  // Runs 0 and 2 lay out one text, runs 1 and 3 the other, so each has been seen twice before
  // counting starts.
  for (int i = 0; i < 4; ++i) run(i);  // warm up both texts
  allocations = 0;
  counting = true;
  int draws = 0;
  for (int i = 0; i < 10; ++i) draws += run(i);
  // Counting stops before the checks, so whatever they allocate themselves stays out of the total.
  counting = false;
  // Ten runs with at least three draws each (the fill, the stroke and the text) give 30. Without
  // this check a frame that recorded nothing would pass too.
  EXPECT_GE(draws, 30);
  EXPECT_EQ(allocations.load(), 0);
}
