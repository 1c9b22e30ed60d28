/*
 * Checks where Wrap and Row place their children and at which widths Pair and Row change their
 * answer. The children draw filled rectangles and a headless frame records them, so the recorded
 * bounds, in drawing order, tell the place and size each child got. The record is that of the
 * latest layout, so it is read before the next one runs.
 */
#include <gtest/gtest.h>

#include "uikit/rows.hpp"
#include "uikit/wrap.hpp"
#include "util.hpp"

namespace uikit {
namespace {

struct Box {
  gui::Size s;
  gui::Dimensions operator()(gui::Context& c) const {
    gui::fillRect(c.ops, gui::RectF{{0, 0}, {float(s.w), float(s.h)}}, gui::Color::rgb(0x123456));
    return {s, 0};
  }
};

std::vector<gui::RectF> boxes(gui::test::Frame& f) {
  std::vector<gui::RectF> out;
  for (auto& r : f.inspect())
    if (r.kind == gui::DrawKind::Rect) out.push_back(r.bounds);
  return out;
}

gui::RectF R(float x, float y, float w, float h) { return {{x, y}, {x + w, y + h}}; }

TEST(Wrap, Lines) {
  // The gap separates lines only, not the children within one. In the first case 60 + 60 exceeds
  // 100, so the second child opens a line at y = 10 + 8 = 18; 60 + 30 fits, so the third sits
  // beside it at x = 60. The size is the widest line, 90, by 18 + 12 = 30.
  struct Case {
    const char* name;
    int maxW, gap;
    std::vector<gui::Size> kids;
    std::vector<gui::RectF> want;
    gui::Size size;
  } cases[] = {
      {"60 60 30 in 100", 100, 8, {{60, 10}, {60, 12}, {30, 10}}, {R(0, 0, 60, 10), R(0, 18, 60, 12), R(60, 18, 30, 10)},
       {90, 30}},
      {"a wide child gets its own line", 100, 0, {{40, 10}, {150, 10}, {20, 10}},
       {R(0, 0, 40, 10), R(0, 10, 150, 10), R(0, 20, 20, 10)}, {150, 30}},
      {"a wide child first starts at 0", 100, 4, {{150, 10}}, {R(0, 0, 150, 10)}, {150, 10}},
      {"zero-size children take no room", 100, 8, {{60, 10}, {0, 0}, {40, 10}, {0, 0}, {10, 10}},
       {R(0, 0, 60, 10), R(60, 0, 40, 10), R(0, 18, 10, 10)}, {100, 28}},
      {"exact fit stays on the line", 100, 8, {{50, 10}, {50, 10}}, {R(0, 0, 50, 10), R(50, 0, 50, 10)}, {100, 10}},
      {"nothing", 100, 8, {}, {}, {0, 0}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    gui::test::Frame f({400, 400});
    std::vector<Box> bs;
    for (auto s : c.kids) bs.push_back(Box{s});
    std::vector<gui::Widget> ws(bs.begin(), bs.end());
    gui::Dimensions d = f.layout(gui::Constraints::loose({c.maxW, 400}), [&](gui::Context& x) {
      return Wrap(x, c.gap, std::span<const gui::Widget>(ws));
    });
    EXPECT_EQ(d.size, c.size);
    EXPECT_EQ(boxes(f), c.want);
  }
}

TEST(Rows, PairAndRowSwitchAtFixedWidths) {
  gui::test::Frame f({1000, 400});
  auto pairAt = [&](int w) {
    bool p = false;
    f.layout(gui::Constraints::loose({w, 400}), [&](gui::Context& c) {
      p = Pair(c);
      return gui::Dimensions{};
    });
    return p;
  };
  EXPECT_TRUE(pairAt(488));
  EXPECT_FALSE(pairAt(487));
  // Doubling the pixels per dp moves the switch from 488 to 976, so the limit is held in dp. The
  // metric is set back afterwards because rowAt lays out in the same frame.
  f.metric = {2, 2};
  EXPECT_TRUE(pairAt(976));
  EXPECT_FALSE(pairAt(975));
  f.metric = {1, 1};

  Box a{{30, 10}}, b{{40, 30}};
  auto rowAt = [&](int w, std::vector<gui::Widget> items) {
    gui::Dimensions d;
    f.layout(gui::Constraints::loose({w, 400}), [&](gui::Context& c) {
      d = Row(c, [&](gui::Context& x) {
        // The lead shows the width it was given.
        int lw = std::max(x.constraints.min.w, 50);
        gui::fillRect(x.ops, gui::RectF{{0, 0}, {float(lw), 20}}, gui::Color::rgb(0xabcdef));
        return gui::Dimensions{{lw, 20}, 0};
      }, std::span<const gui::Widget>(items));
      return d;
    });
    return d;
  };
  // 480 dp and up: one row; the lead takes what the items leave.
  gui::Dimensions d = rowAt(480, {a, b});
  auto bx = boxes(f);
  ASSERT_EQ(bx.size(), 3u);
  // With gaps of 8 the lead gets 480 - 86 = 394. The tallest child makes the row 30 high and the
  // others are centred in it: the lead at (30 - 20) / 2 = 5, the first item at (30 - 10) / 2 = 10.
  EXPECT_EQ(bx[0], R(0, 5, 480 - 8 - 30 - 8 - 40, 20));
  EXPECT_EQ(bx[1], R(480 - 40 - 8 - 30, 10, 30, 10));
  EXPECT_EQ(bx[2], R(480 - 40, 0, 40, 30));
  EXPECT_EQ(d.size, (gui::Size{480, 30}));
  // 479: stacked, the lead at full width, the items in a row below.
  d = rowAt(479, {a, b});
  bx = boxes(f);
  ASSERT_EQ(bx.size(), 3u);
  EXPECT_EQ(bx[0], R(0, 0, 479, 20));
  EXPECT_EQ(bx[1], R(0, 28 + 10, 30, 10));
  EXPECT_EQ(bx[2], R(38, 28, 40, 30));
  // One item below 480: both at full width, one under the other.
  auto stretch = [](gui::Context& x) {
    gui::fillRect(x.ops, gui::RectF{{0, 0}, {float(x.constraints.min.w), 12}}, gui::Color::rgb(0x112233));
    return gui::Dimensions{{x.constraints.min.w, 12}, 0};
  };
  d = rowAt(300, {stretch});
  bx = boxes(f);
  ASSERT_EQ(bx.size(), 2u);
  EXPECT_EQ(bx[0], R(0, 0, 300, 20));
  EXPECT_EQ(bx[1], R(0, 28, 300, 12));
  EXPECT_EQ(d.size, (gui::Size{300, 40}));
  // No items: the lead alone as it lays itself out.
  d = rowAt(300, {});
  // The lead is not stretched to 300 here: its minimum width stays below 50, so its own 50 wins.
  EXPECT_EQ(d.size, (gui::Size{50, 20}));
}

}  // namespace
}  // namespace uikit
