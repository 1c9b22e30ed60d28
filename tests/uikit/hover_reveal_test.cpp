#include <gtest/gtest.h>

#include <deque>

#include "uikit/hover.hpp"
#include "uikit/reveal.hpp"
#include "util.hpp"

namespace uikit {
namespace {

using gui::Color;
using namespace uikit::testing;
using namespace std::chrono_literals;

TEST(HoverWash, Tints) {
  const Color wash = Color::rgb(0x1096d7);
  struct Case {
    Color fill;
    float t;
    Color want;
  } cases[] = {
      {Color::rgb(0xffffff), 1, Color::rgb(0xe5e5e5)},        // 229: a light fill darkens
      {Color::rgb(0x000000), 1, Color::rgb(0x191919)},        // 25: a dark fill lightens
      {Color{140, 140, 140, 255}, 1, Color{151, 151, 151, 255}},  // luminance exactly 140 counts as dark
      {Color{0, 0, 0, 0}, 0.5f, wash.withAlpha(13)},
      {Color{9, 9, 9, 0}, 1, wash.withAlpha(26)},
      {Color::rgb(0x0b6f9f), 0, Color::rgb(0x0b6f9f)},
      {Color::rgb(0x0b6f9f), -1, Color::rgb(0x0b6f9f)},
      {Color{255, 255, 255, 100}, 1, Color{229, 229, 229, 100}},  // alpha kept
  };
  for (auto& c : cases) {
    Color got = HoverWash(c.fill, wash, c.t);
    EXPECT_EQ(got, c.want) << int(got.r) << "," << int(got.g) << "," << int(got.b) << "," << int(got.a);
  }
}

TEST(HoverFade, FadesWithTheFrameTimeAndClampsLongSteps) {
  gui::test::Frame f({10, 10});
  f.now = gui::Time{} + 5000s;
  Clickable& click = freshClickable();
  auto frame = [&] {
    float t = 0;
    f.layout([&](gui::Context& c) {
      click.layout(c, [](gui::Context&) { return gui::Dimensions{{5, 5}, 0}; });
      t = HoverFade(click, c);
      return gui::Dimensions{};
    });
    return t;
  };
  EXPECT_EQ(frame(), 0.f);
  f.move({2, 2});
  f.now += 45ms;
  EXPECT_NEAR(frame(), 0.5f, 1e-4);  // half of 90 ms
  EXPECT_TRUE(f.state().redraw);
  f.now += 45ms;
  EXPECT_FLOAT_EQ(frame(), 1.f);
  EXPECT_FALSE(f.state().redraw);
  f.now += 16ms;
  EXPECT_FLOAT_EQ(frame(), 1.f);

  // Out over 160 ms; a 2 s pause (a minimised window) counts as 16 ms.
  f.move({8, 8});
  f.now += 2s;
  EXPECT_NEAR(frame(), 1.f - 16.f / 160.f, 1e-4);
  // So does a clock that went backwards.
  f.now -= 1s;
  EXPECT_NEAR(frame(), 1.f - 32.f / 160.f, 1e-4);
  f.now += 80ms;
  EXPECT_NEAR(frame(), 1.f - 112.f / 160.f, 1e-4);
  f.now += 250ms;  // 250 ms itself is a real step
  EXPECT_FLOAT_EQ(frame(), 0.f);
  EXPECT_FALSE(f.state().redraw);
}

TEST(HoverFade, ATableFullOfRecentEntriesStillTakesANewOne) {
  gui::test::Frame f({10, 10});
  f.now = gui::Time{} + 9000s;
  std::deque<Clickable> many(70);
  f.layout([&](gui::Context& c) {
    for (auto& k : many) HoverFade(k, c);
    return gui::Dimensions{};
  });
  EXPECT_GE(detail::hoverEntries(), 70u);
  Clickable& fresh = freshClickable();
  float t = 0;
  for (int i = 0; i < 9; ++i) {
    f.layout([&](gui::Context& c) {
      fresh.layout(c, [](gui::Context&) { return gui::Dimensions{{5, 5}, 0}; });
      t = HoverFade(fresh, c);
      return gui::Dimensions{};
    });
    if (i == 0) f.move({1, 1});
    f.now += 16ms;
  }
  EXPECT_FLOAT_EQ(t, 1.f);
  // A minute later, the next insertion drops every entry unseen since.
  f.now += 61s;
  size_t before = detail::hoverEntries();
  Clickable later;
  f.layout([&](gui::Context& c) {
    HoverFade(later, c);
    return gui::Dimensions{};
  });
  // The 71 entries of this test went; entries other tests left with later
  // times may stay.
  EXPECT_LE(detail::hoverEntries(), before - 70);
}

enum class Edge { Enter, Leave };

// A popover test bench: frames at chosen times; the pointer enters the
// anchor or leaves for a far corner just before a frame.
struct Bench;
Bench& freshBench();

struct Bench {
  gui::test::Frame f{{800, 600}};
  RevealTag tag;
  Card card{};
  float t = 0;
  gui::Dimensions anchorDims;

  Bench() {
    f.now = gui::Time{} + 20000s;
    card.Fill = Color::rgb(0xffffff);
    card.Padding = 0;
  }
  float frame(std::vector<Edge> edges = {}, int anchorW = 100, int bodyW = 300, int maxW = 800) {
    for (Edge e : edges) f.move(e == Edge::Enter ? gui::PointF{10, 210} : gui::PointF{790, 590});
    anchorDims = f.layout(gui::Constraints::loose({maxW, 600}), [&](gui::Context& c) {
      gui::ScopedOffset off(c.ops, {0, 200});
      t = 0;
      return Reveal(
          c, tag, [&](gui::Context&) { return gui::Dimensions{{anchorW, 20}, 0}; },
          [&](gui::Context& b) {
            gui::fillRect(b.ops, gui::RectF{{0, 0}, {float(bodyW), 50}}, Color::rgb(0xff0000));
            return gui::Dimensions{{bodyW, 50}, 0};
          },
          card);
    });
    return lastT();
  }
  float lastT() {
    // The popover's opacity as drawn: 0 when it is not drawn.
    for (auto& r : f.inspect())
      if (r.kind == gui::DrawKind::Rect && r.color == Color::rgb(0xff0000)) return r.opacity;
    return 0;
  }
  gui::DrawRecord body() {
    for (auto& r : f.inspect())
      if (r.kind == gui::DrawKind::Rect && r.color == Color::rgb(0xff0000)) return r;
    return {};
  }
};

// Every bench lives to the end of the program: a tag's address keys its
// state, and a new tag at a freed address would carry an old popover on.
Bench& freshBench() {
  static std::deque<Bench> keep;
  return keep.emplace_back();
}

TEST(Reveal, DwellOpensAfterOneSecondAndLeavingEarlyNeverDoes) {
  Bench& b = freshBench();
  EXPECT_EQ(b.frame(), 0.f);
  EXPECT_EQ(b.frame({Edge::Enter}), 0.f);
  // Pending: one frame asked for at the end of the dwell, none before.
  ASSERT_TRUE(b.f.state().redrawAt);
  EXPECT_EQ(*b.f.state().redrawAt, b.f.now + 1s);
  EXPECT_FALSE(b.f.state().redraw);
  b.f.now += 900ms;
  EXPECT_EQ(b.frame(), 0.f);
  EXPECT_EQ(b.frame({Edge::Leave}), 0.f);
  b.f.now += 2s;
  EXPECT_EQ(b.frame(), 0.f);
  EXPECT_FALSE(b.f.state().redrawAt);

  // Hovering a full second opens it, fading in over 120 ms.
  b.frame({Edge::Enter});
  b.f.now += 1s;
  // The step after a second without frames counts as 16 ms.
  EXPECT_NEAR(b.frame(), 16.f / 120.f, 0.01);
  b.f.now += 60ms;
  EXPECT_NEAR(b.frame(), 76.f / 120.f, 0.01);
  EXPECT_TRUE(b.f.state().redraw);
  b.f.now += 60ms;
  EXPECT_FLOAT_EQ(b.frame(), 1.f);
}

TEST(Reveal, OpenAtOnceThenLingerAndFadeAfterTheLeave) {
  Bench& b = freshBench();
  b.frame();
  b.f.layout([&](gui::Context& c) {
    RevealOpen(b.tag, c);
    return gui::Dimensions{};
  });
  EXPECT_FALSE(b.f.state().redraw);  // opening asks for no frame by itself
  for (int i = 0; i < 10; ++i) {
    b.f.now += 16ms;
    b.frame();
  }
  EXPECT_FLOAT_EQ(b.lastT(), 1.f);
  // Stays open while the pointer moves between anchor and card...
  b.frame({Edge::Enter});
  b.f.now += 5s;
  EXPECT_FLOAT_EQ(b.frame(), 1.f);
  // ...until it leaves: fully visible for 0.8 s, gone 0.96 s after.
  b.frame({Edge::Leave});
  gui::Time left = b.f.now;
  ASSERT_TRUE(b.f.state().redrawAt);
  EXPECT_EQ(*b.f.state().redrawAt, left + 800ms);
  b.f.now = left + 790ms;
  EXPECT_FLOAT_EQ(b.frame(), 1.f);
  b.f.now = left + 800ms;
  b.frame();
  for (int i = 0; i < 10; ++i) {
    b.f.now += 16ms;
    b.frame();
  }
  EXPECT_EQ(b.f.now, left + 960ms);
  EXPECT_EQ(b.lastT(), 0.f);
  EXPECT_FALSE(b.f.state().redraw);
}

TEST(Reveal, PlacementOverTheAnchor) {
  struct Case {
    int anchorW, bodyW, maxW, wantX;
  } cases[] = {
      {100, 300, 800, -100},  // centred over the anchor
      {100, 300, 150, -150},  // never past the right edge of the maximum width
      {300, 100, 800, 100},
      {101, 300, 800, -99},   // truncating division
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.wantX);
    Bench& b = freshBench();
    b.frame({}, c.anchorW, c.bodyW, c.maxW);
    b.f.layout([&](gui::Context& x) {
      RevealOpen(b.tag, x);
      return gui::Dimensions{};
    });
    for (int i = 0; i < 10; ++i) {
      b.f.now += 16ms;
      b.frame({}, c.anchorW, c.bodyW, c.maxW);
    }
    EXPECT_EQ(b.anchorDims.size, (gui::Size{c.anchorW, 20}));
    gui::DrawRecord r = b.body();
    EXPECT_TRUE(r.deferred);
    EXPECT_EQ(r.opacity, 1.f);
    // 4 dp above the anchor, which lies at y 200.
    EXPECT_EQ(r.bounds, (gui::RectF{{float(c.wantX), 200.f - 4 - 50}, {float(c.wantX + c.bodyW), 200.f - 4}}));
  }
  // Half faded in: 2 dp lower and drawn at half opacity.
  Bench& b = freshBench();
  b.frame();
  b.f.layout([&](gui::Context& x) {
    RevealOpen(b.tag, x);
    return gui::Dimensions{};
  });
  b.f.now += 60ms;
  b.frame();
  gui::DrawRecord r = b.body();
  EXPECT_NEAR(r.opacity, 0.5f, 0.01);
  EXPECT_EQ(r.bounds.min.y, 200.f + 2 - 50 - 4);
}

}  // namespace
}  // namespace uikit

namespace uikit {
namespace {

TEST(Reveal, TheAnchorsOwnControlsKeepWorking) {
  gui::test::Frame f({400, 300});
  f.now = gui::Time{} + 30000s;
  static RevealTag tag;
  Clickable& button = freshClickable();
  Card card{};
  card.Fill = gui::Color::rgb(0xffffff);
  int clicks = 0;
  auto frame = [&] {
    f.layout([&](gui::Context& c) {
      gui::ScopedOffset off(c.ops, {50, 100});
      while (button.clicked(c)) ++clicks;
      return Reveal(
          c, tag, [&](gui::Context& a) { return button.layout(a, [](gui::Context&) { return gui::Dimensions{{80, 30}, 0}; }); },
          [](gui::Context&) { return gui::Dimensions{{120, 40}, 0}; }, card);
    });
  };
  frame();
  f.click({90, 115});  // enters the anchor and clicks the button beneath the popover's area
  frame();
  frame();
  EXPECT_EQ(clicks, 1);
  EXPECT_TRUE(button.hovered());
  // The pointer rests: a second later the popover is open.
  f.now += 1s;
  frame();
  f.now += 200ms;
  frame();
  bool drawn = false;
  for (auto& r : f.inspect())
    if (r.kind == gui::DrawKind::Rect && r.deferred && r.color == gui::Color::rgb(0xffffff)) drawn = true;
  EXPECT_TRUE(drawn);
  // Moving from the anchor onto the card keeps it open (both areas are the
  // tag's); leaving both closes it.
  f.move({90, 100 - 10});
  frame();
  f.now += 2s;
  frame();
  drawn = false;
  for (auto& r : f.inspect())
    if (r.kind == gui::DrawKind::Rect && r.deferred) drawn = true;
  EXPECT_TRUE(drawn);
}

}  // namespace
}  // namespace uikit
