// Layout tables: what Flex, Stack, Inset, Centered and Background pass to
// their children and where they place them.
#include <gtest/gtest.h>

#include <vector>

#include "gui/layout.hpp"
#include "util.hpp"

using namespace gui;
using namespace guitest;

namespace {

// A child of a fixed size that remembers the constraints it was given and
// marks its place with a rectangle of its own size.
struct Probe {
  // Reported as it stands when fill is off, even where it breaks the constraints: a 60 px probe
  // stays 60 px wide in a 50 px row.
  Size size;
  int baseline = 0;
  bool fill = false;  // grow to the minimum constraints
  Constraints got{};
  Dimensions operator()(Context& ctx) {
    got = ctx.constraints;
    Size s = fill ? Size{std::max(ctx.constraints.min.w, size.w), std::max(ctx.constraints.min.h, size.h)} : size;
    fillRect(ctx.ops, RectF(Rect::fromSize(s)), Color::rgb(0x102030));
    return {s, baseline};
  }
};

// Top-left corners in drawing order, which need not be the order of the child list. Positions are
// read this way because a Probe never learns where its parent puts it.
std::vector<Point> placesOf(const test::Frame& f) {
  std::vector<Point> out;
  for (auto& r : f.inspect()) out.push_back({int(r.bounds.min.x), int(r.bounds.min.y)});
  return out;
}

}  // namespace

// Rigid children are measured first and the flexed ones divide what is left by weight. In the
// first case 100 - 20 leaves 80, split into 20 and 60; in the third, 100 is cut at 33, 67 and 100,
// giving 33, 34 and 33.
TEST(Flex, RigidThenFlexedShares) {
  struct Case {
    const char* name;
    Axis axis;
    Constraints cs;
    std::vector<std::pair<float, Size>> kids;  // weight 0 = rigid
    // Runs parallel to kids, as wantPlaces does. A flexed child gets min equal to max on the main
    // axis, so its share is exact.
    std::vector<Constraints> wantConstraints;
    std::vector<Point> wantPlaces;
    Size wantSize;
  };
  const std::vector<Case> cases = {
      {"rigid gets the rest, flexed split 1:3",
       Axis::Horizontal,
       {{0, 0}, {100, 50}},
       {{0, {20, 10}}, {1, {0, 10}}, {3, {0, 10}}},
       {{{0, 0}, {100, 50}}, {{20, 0}, {20, 50}}, {{60, 0}, {60, 50}}},
       {{0, 0}, {20, 0}, {40, 0}},
       {100, 10}},
      {"rigid children shrink what the next may take",
       Axis::Horizontal,
       {{0, 5}, {100, 50}},
       {{0, {30, 10}}, {0, {50, 10}}, {0, {40, 10}}},
       {{{0, 5}, {100, 50}}, {{0, 5}, {70, 50}}, {{0, 5}, {20, 50}}},
       {{0, 0}, {30, 0}, {80, 0}},
       {100, 10}},
      {"vertical with rounding carried between shares",
       Axis::Vertical,
       {{0, 0}, {40, 100}},
       {{1, {10, 0}}, {1, {10, 0}}, {1, {10, 0}}},
       {{{0, 33}, {40, 33}}, {{0, 34}, {40, 34}}, {{0, 33}, {40, 33}}},
       {{0, 0}, {0, 33}, {0, 67}},
       {10, 100}},
      {"flexed get nothing when rigid took all",
       Axis::Horizontal,
       {{0, 0}, {50, 20}},
       {{0, {60, 10}}, {1, {0, 10}}},
       {{{0, 0}, {50, 20}}, {{0, 0}, {0, 20}}},
       {{0, 0}, {60, 0}},
       {50, 10}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Probe> probes;
    // A weighted probe grows to its minimum, which is how it takes up the share Flex gives it; a
    // rigid one keeps its own size.
    for (auto& [w, s] : c.kids) probes.push_back(Probe{s, 0, w > 0});
    std::vector<FlexChild> kids;
    // got is read from probes further down, so the widgets have to reach these very elements. The
    // vector is filled beforehand because growing it later could move them.
    for (size_t i = 0; i < probes.size(); ++i) {
      Widget w = probes[i];
      kids.push_back(c.kids[i].first > 0 ? Flexed(c.kids[i].first, w) : Rigid(w));
    }
    test::Frame f({200, 200});
    Dimensions d = f.layout(c.cs, [&](Context& ctx) { return Flex{c.axis}.layout(ctx, kids); });
    for (size_t i = 0; i < probes.size(); ++i) EXPECT_EQ(probes[i].got, c.wantConstraints[i]) << "child " << i;
    auto places = placesOf(f);
    // Zero-sized children draw no rectangle; compare those that drew.
    std::vector<Point> want;
    for (size_t i = 0; i < probes.size(); ++i) {
      // Repeats the size rule of Probe with the constraints it recorded. In the last case the
      // flexed child comes to 0x10, so its listed place (60, 0) is left out of the comparison.
      Size s = probes[i].fill ? Size{std::max(probes[i].got.min.w, probes[i].size.w),
                                     std::max(probes[i].got.min.h, probes[i].size.h)}
                              : probes[i].size;
      if (!s.empty()) want.push_back(c.wantPlaces[i]);
    }
    EXPECT_EQ(places, want);
    EXPECT_EQ(d.size, c.wantSize);
  }
}

// The 70 px are shared in whole pixels, rounding down: SpaceBetween makes gaps of 70 / 2 = 35,
// SpaceAround gaps of 70 / 3 = 23 with 23 / 2 = 11 at the edge, SpaceEvenly gaps of 70 / 4 = 17.
TEST(Flex, SpacingDistributesFreeSpace) {
  struct Case {
    Spacing spacing;
    std::vector<int> xs;
  };
  // Three 10 px children in a row whose minimum width is 100: 70 px free.
  const std::vector<Case> cases = {
      {Spacing::SpaceEnd, {0, 10, 20}},     {Spacing::SpaceStart, {70, 80, 90}},
      {Spacing::SpaceSides, {35, 45, 55}},  {Spacing::SpaceBetween, {0, 45, 90}},
      {Spacing::SpaceAround, {11, 44, 77}}, {Spacing::SpaceEvenly, {17, 44, 71}},
  };
  for (const auto& c : cases) {
    Probe a{{10, 10}}, b{{10, 10}}, d{{10, 10}};
    test::Frame f({200, 200});
    Dimensions dims = f.layout({{100, 0}, {100, 50}}, [&](Context& ctx) {
      return Flex{Axis::Horizontal, c.spacing}.layout(ctx, {Rigid(a), Rigid(b), Rigid(d)});
    });
    std::vector<int> xs;
    for (auto p : placesOf(f)) xs.push_back(p.x);
    EXPECT_EQ(xs, c.xs) << "spacing " << int(c.spacing);
    EXPECT_EQ(dims.size.w, 100);
  }
}

TEST(Flex, CrossAlignment) {
  struct Case {
    Alignment align;
    std::vector<int> ys;
    // Stays 10 whatever the alignment, as it comes from the children's own height less baseline
    // and not from where they end up: Middle moves the third child's baseline to 5 + 20 = 25 px,
    // yet the result is 30 - 20 = 10.
    int baseline;
  };
  // Heights 10, 30, 20 with baselines (from the bottom) 2, 10, 0.
  const std::vector<Case> cases = {
      // The row's baseline is 20 px from its top (the lowest child baseline).
      {Alignment::Start, {0, 0, 0}, 10},
      {Alignment::Middle, {10, 0, 5}, 10},
      {Alignment::End, {20, 0, 10}, 10},
      {Alignment::Baseline, {12, 0, 0}, 10},
  };
  for (const auto& c : cases) {
    Probe a{{10, 10}, 2}, b{{10, 30}, 10}, d{{10, 20}, 0};
    test::Frame f({200, 200});
    Dimensions dims = f.layout({{0, 0}, {100, 100}}, [&](Context& ctx) {
      return Flex{Axis::Horizontal, Spacing::SpaceEnd, c.align}.layout(ctx, {Rigid(a), Rigid(b), Rigid(d)});
    });
    std::vector<int> ys;
    for (auto p : placesOf(f)) ys.push_back(p.y);
    EXPECT_EQ(ys, c.ys) << "alignment " << int(c.align);
    EXPECT_EQ(dims.size, (Size{30, 30}));
    EXPECT_EQ(dims.baseline, c.baseline);
  }
}

TEST(Flex, WeightSumLeavesRoom) {
  Probe a{{}, 0, true};
  test::Frame f({200, 200});
  Flex flex{Axis::Horizontal};
  // Replaces the sum of the weights as the divisor: 100 * 1 / 4 = 25. By the children's own sum of
  // 1 the child would get the full 100.
  flex.weightSum = 4;
  f.layout({{0, 0}, {100, 10}}, [&](Context& ctx) { return flex.layout(ctx, {Flexed(1, a)}); });
  EXPECT_EQ(a.got.min.w, 25);
  EXPECT_EQ(a.got.max.w, 25);
}

// The Expanded layer comes first in the list and in the drawing, but is laid out after the stacked
// ones, since its minimum is their largest size, 40x30. The small layer then has 20 px of slack on
// both axes, so a centred axis moves it by 10.
TEST(Stack, StackedThenExpandedAndAligned) {
  struct Case {
    Direction dir;
    std::vector<Point> places;  // small, big, expanded
  };
  // Stacked 20x10 and 40x30; the expanded layer fills the 40x30.
  const std::vector<Case> cases = {
      {Direction::NW, {{0, 0}, {0, 0}, {0, 0}}},    {Direction::N, {{10, 0}, {0, 0}, {0, 0}}},
      {Direction::NE, {{20, 0}, {0, 0}, {0, 0}}},   {Direction::E, {{20, 10}, {0, 0}, {0, 0}}},
      {Direction::SE, {{20, 20}, {0, 0}, {0, 0}}},  {Direction::S, {{10, 20}, {0, 0}, {0, 0}}},
      {Direction::SW, {{0, 20}, {0, 0}, {0, 0}}},   {Direction::W, {{0, 10}, {0, 0}, {0, 0}}},
      {Direction::Center, {{10, 10}, {0, 0}, {0, 0}}},
  };
  for (const auto& c : cases) {
    Probe small{{20, 10}}, big{{40, 30}}, bg{{}, 0, true};
    test::Frame f({200, 200});
    Dimensions d = f.layout({{5, 5}, {100, 100}}, [&](Context& ctx) {
      return Stack{c.dir}.layout(ctx, {Expanded(bg), Stacked(small), Stacked(big)});
    });
    // The stack's own minimum of 5x5 is not handed to the stacked layers.
    EXPECT_EQ(small.got, (Constraints{{0, 0}, {100, 100}}));
    EXPECT_EQ(bg.got, (Constraints{{40, 30}, {100, 100}}));
    EXPECT_EQ(d.size, (Size{40, 30}));
    auto places = placesOf(f);  // drawing order: expanded, small, big
    ASSERT_EQ(places.size(), 3u);
    EXPECT_EQ(places[1], c.places[0]) << "direction " << int(c.dir);
    EXPECT_EQ(places[2], c.places[1]);
    EXPECT_EQ(places[0], c.places[2]);
  }
}

TEST(Stack, MinimumConstraintGrowsTheStack) {
  Probe small{{20, 10}};
  test::Frame f({200, 200});
  Dimensions d = f.layout({{60, 50}, {100, 100}}, [&](Context& ctx) {
    return Stack{Direction::Center}.layout(ctx, {Stacked(small)});
  });
  EXPECT_EQ(d.size, (Size{60, 50}));
  EXPECT_EQ(placesOf(f), (std::vector<Point>{{20, 20}}));
}

TEST(Inset, ShrinksConstraintsAndGrowsTheSize) {
  for (float scale : {1.f, 2.f}) {
    Probe p{{30, 20}};
    test::Frame f({400, 400}, Metric{scale, scale});
    Dimensions d = f.layout({{50, 50}, {100, 100}}, [&](Context& ctx) {
      // The edges go top, right, bottom, left, so the width loses 2 + 4 and the height 1 + 3, in
      // dp.
      return Inset{1, 2, 3, 4}.layout(ctx, p);
    });
    int s = int(scale);
    EXPECT_EQ(p.got, (Constraints{{std::max(50 - 6 * s, 0), std::max(50 - 4 * s, 0)}, {100 - 6 * s, 100 - 4 * s}}));
    // The edges are added to the child's size with no regard to the minimum: at scale 1 the result
    // is 36x24 although 50x50 was asked for.
    EXPECT_EQ(d.size, (Size{30 + 6 * s, 20 + 4 * s}));
    EXPECT_EQ(placesOf(f), (std::vector<Point>{{4 * s, 1 * s}}));
  }
  // An inset larger than the room leaves the child nothing, not less.
  Probe q{{0, 0}};
  test::Frame f({10, 10});
  // 8 + 8 exceeds 10, so the maximum stops at 0 and does not become -6.
  f.layout({{0, 0}, {10, 10}}, [&](Context& ctx) { return Inset::uniform(8).layout(ctx, q); });
  EXPECT_EQ(q.got, (Constraints{{0, 0}, {0, 0}}));
}

TEST(Layout, CenteredSpacerAndBackground) {
  // Centred in a 100x60 minimum.
  Probe p{{20, 10}};
  test::Frame f({200, 200});
  Dimensions d = f.layout({{100, 60}, {200, 200}}, [&](Context& ctx) { return Centered(ctx, Direction::Center, p); });
  EXPECT_EQ(p.got.min, (Size{0, 0}));
  EXPECT_EQ(d.size, (Size{100, 60}));
  EXPECT_EQ(placesOf(f), (std::vector<Point>{{40, 25}}));

  // N keeps the minimum width: the child is stretched across.
  Probe n{{20, 10}};
  f.layout({{100, 60}, {200, 200}}, [&](Context& ctx) { return Centered(ctx, Direction::N, n); });
  EXPECT_EQ(n.got.min, (Size{100, 0}));

  d = f.layout({{0, 0}, {50, 50}}, [&](Context& ctx) { return Spacer(ctx, 30, 80); });
  EXPECT_EQ(d.size, (Size{30, 50}));

  // The background gets exactly the content's size and is drawn first.
  Probe content{{30, 20}}, bg{{}, 0, true};
  // The content has to be laid out before the background, whose constraints are its size, though
  // the drawing goes the other way round.
  d = f.layout({{0, 0}, {100, 100}}, [&](Context& ctx) { return Background(ctx, bg, content); });
  EXPECT_EQ(bg.got, Constraints::exact({30, 20}));
  EXPECT_EQ(d.size, (Size{30, 20}));
  // Two records, although p and n were drawn with the same frame: layout starts from an empty
  // list.
  auto rec = f.inspect();
  ASSERT_EQ(rec.size(), 2u);
  EXPECT_EQ(rec[0].bounds, RectF(Rect::fromSize({30, 20})));
}
