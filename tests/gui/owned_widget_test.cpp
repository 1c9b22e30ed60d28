// The owning widget: it keeps what it captured for as long as it lives,
// moves without copying, and lays out like any widget when passed down.
#include <gtest/gtest.h>

#include <memory>
#include <type_traits>

#include "gui/context.hpp"
#include "gui/layout.hpp"

namespace gui {
namespace {

// A factory whose widget outlives the factory's frame of variables.
OwnedWidget boxOf(Size s, std::shared_ptr<int> calls) {
  auto local = std::make_unique<Size>(s);  // move-only capture
  return [size = std::move(local), calls](Context& c) {
    ++*calls;
    return Dimensions{c.constraints.constrain(*size), 0};
  };
}

TEST(OwnedWidget, OwnsItsCapturesMovesAndLaysOut) {
  static_assert(!std::is_copy_constructible_v<OwnedWidget>);
  static_assert(std::is_nothrow_move_constructible_v<OwnedWidget>);
  auto calls = std::make_shared<int>(0);
  OwnedWidget w = boxOf({30, 20}, calls);
  EXPECT_EQ(calls.use_count(), 2);  // the widget holds its copy
  Ops ops;
  Context ctx(ops, Constraints::loose({100, 100}), Metric{}, Time{});
  EXPECT_EQ(w(ctx).size, (Size{30, 20}));
  // Passed down as a plain widget, inside a layout.
  Flex col{Axis::Vertical};
  Dimensions d = col.layout(ctx, {Rigid(w.ref()), Rigid(w.ref())});
  EXPECT_EQ(d.size, (Size{30, 40}));
  EXPECT_EQ(*calls, 3);
  // Moved: the new owner draws, the old one is empty and takes no space.
  OwnedWidget kept = std::move(w);
  EXPECT_FALSE(static_cast<bool>(w));  // NOLINT: checking the moved-from state on purpose
  EXPECT_EQ(w(ctx).size, (Size{0, 0}));
  EXPECT_EQ(kept(ctx).size, (Size{30, 20}));
  // Reset or destroyed, it lets go of what it captured.
  kept = nullptr;
  EXPECT_EQ(calls.use_count(), 1);
  EXPECT_FALSE(static_cast<bool>(kept));
}

}  // namespace
}  // namespace gui
