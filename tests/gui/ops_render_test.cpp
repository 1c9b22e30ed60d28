// Recording and replaying operations: pixels of fills, clips, strokes and
// images at 1x and 2x, macros, deferred drawing, opacity, and a frame that
// throws half-way.
#include <cairo.h>
#include <gtest/gtest.h>

#include <numbers>
#include <stdexcept>

#include "gui/image.hpp"
#include "gui/render.hpp"
#include "util.hpp"

using namespace gui;
using namespace guitest;

// Runs with 1 and 2 px per dp. The tests give lengths in dp and convert them before drawing, since
// the ops take pixels.
class ScaledDraw : public ::testing::TestWithParam<float> {
 protected:
  Metric m{GetParam(), GetParam()};
  int dp(float v) const { return m.dp(v); }
  RectF rdp(float x, float y, float w, float h) const {
    return RectF(Rect::xywh(dp(x), dp(y), dp(w), dp(h)));
  }
};

TEST_P(ScaledDraw, FillRectCoversExactlyItsPixels) {
  test::Frame f({dp(100), dp(60)}, m);
  f.layout([&](Context& ctx) {
    fillRect(ctx.ops, rdp(10, 10, 40, 20), kRed);
    return Dimensions{};
  });
  auto px = f.render();
  EXPECT_PIXEL(*px, dp(10), dp(10), kRed);
  // Right and bottom edges are exclusive. The 1 is taken off after the conversion: at 2x dp(50) -
  // 1 = 99 is the last red column, while dp(49) would be 98.
  EXPECT_PIXEL(*px, dp(50) - 1, dp(30) - 1, kRed);
  EXPECT_PIXEL(*px, dp(10) - 1, dp(20), kWhite);
  EXPECT_PIXEL(*px, dp(50), dp(20), kWhite);
  EXPECT_PIXEL(*px, dp(30), dp(30), kWhite);
  EXPECT_EQ(countNot(*px, Rect::xywh(dp(10), dp(10), dp(40), dp(20)), kRed), 0);
}

TEST_P(ScaledDraw, RoundedClipCutsTheCorners) {
  struct Case {
    // The corners go clockwise from the top left, as the flags do: {0, 0, r, r} rounds the bottom
    // two.
    Radii radii;
    bool tlCut, trCut, brCut, blCut;
  };
  float r = float(dp(20));
  for (auto c : {Case{Radii::all(r), true, true, true, true}, Case{{r, 0, 0, 0}, true, false, false, false},
                 Case{{0, 0, r, r}, false, false, true, true}}) {
    test::Frame f({dp(100), dp(60)}, m);
    f.layout([&](Context& ctx) {
      ScopedClip clip(ctx.ops, RectF(Rect::fromSize({dp(100), dp(60)})), c.radii);
      paint(ctx.ops, kBlue);
      return Dimensions{};
    });
    auto px = f.render();
    int w = dp(100), h = dp(60);
    EXPECT_PIXEL(*px, 1, 1, c.tlCut ? kWhite : kBlue);
    EXPECT_PIXEL(*px, w - 2, 1, c.trCut ? kWhite : kBlue);
    EXPECT_PIXEL(*px, w - 2, h - 2, c.brCut ? kWhite : kBlue);
    EXPECT_PIXEL(*px, 1, h - 2, c.blCut ? kWhite : kBlue);
    // Along the edges past the radius, and inside, the paint reaches.
    EXPECT_PIXEL(*px, w / 2, 0, kBlue);
    EXPECT_PIXEL(*px, 0, h / 2, kBlue);
    EXPECT_PIXEL(*px, w / 2, h / 2, kBlue);
    // On the corner's diagonal: inside the arc painted, outside not.
    int in = int(r * (1 - 0.70710678f)) + 2, out = int(r * (1 - 0.70710678f)) - 2;
    // The arc crosses the corner's diagonal at 0.293 * r from both edges. For r = 20 that
    // truncates to 5, so pixels 7 and 3 are checked; for r = 40 it is 11, so 13 and 9. The 2 px
    // keep clear of half-covered pixels on the arc.
    if (c.tlCut) {
      EXPECT_PIXEL(*px, in, in, kBlue);
      EXPECT_PIXEL(*px, out, out, kWhite);
    }
  }
}

TEST_P(ScaledDraw, FillRRectMatchesClipAndPaint) {
  test::Frame a({dp(80), dp(40)}, m), b({dp(80), dp(40)}, m);
  Radii rad{float(dp(4)), float(dp(12)), float(dp(16)), 0};
  RectF box = rdp(0, 0, 80, 40);
  a.layout([&](Context& ctx) {
    fillRRect(ctx.ops, box, rad, kGreen);
    return Dimensions{};
  });
  b.layout([&](Context& ctx) {
    ScopedClip clip(ctx.ops, box, rad);
    paint(ctx.ops, kGreen);
    return Dimensions{};
  });
  auto pa = a.render(), pb = b.render();
  EXPECT_EQ(countNot(*pa, Rect::fromSize(pa->size()), kGreen), countNot(*pb, Rect::fromSize(pb->size()), kGreen));
  EXPECT_PIXEL(*pa, 0, dp(40) - 1, kGreen);  // square bottom-left
  EXPECT_PIXEL(*pa, dp(80) - 1, dp(40) - 1, kWhite);
}

TEST_P(ScaledDraw, StrokeWidthCapsAndJoins) {
  struct Case {
    Cap cap;
    bool pastEnd;  // paint beyond the end point
  };
  for (auto c : {Case{Cap::Butt, false}, Case{Cap::Square, true}, Case{Cap::Round, true}}) {
    test::Frame f({dp(100), dp(40)}, m);
    f.layout([&](Context& ctx) {
      Path p;
      p.moveTo({float(dp(10)), float(dp(20))}).lineTo({float(dp(80)), float(dp(20))});
      stroke(ctx.ops, p, {float(dp(6)), c.cap}, kBlack);
      return Dimensions{};
    });
    auto px = f.render();
    EXPECT_PIXEL(*px, dp(50), dp(20), kBlack);
    // The line covers 3 dp on either side of y = 20 dp: rows 17 to 22 at 1x, 34 to 45 at 2x. Row
    // 18 or 35 is inside, row 24 or 47 outside.
    EXPECT_PIXEL(*px, dp(50), dp(20) - dp(3) + 1, kBlack);
    EXPECT_PIXEL(*px, dp(50), dp(20) + dp(3) + 1, kWhite);
    EXPECT_PIXEL(*px, dp(80) + dp(1), dp(20), c.pastEnd ? kBlack : kWhite);
  }
  // A miter join fills the outer corner, a bevel cuts it.
  for (Join j : {Join::Miter, Join::Bevel}) {
    test::Frame f({dp(100), dp(100)}, m);
    f.layout([&](Context& ctx) {
      Path p;
      p.moveTo({float(dp(20)), float(dp(50))}).lineTo({float(dp(50)), float(dp(50))}).lineTo({float(dp(50)),
                                                                                             float(dp(80))});
      // The bevel runs from (50, 45) to (55, 50) dp, and the pixel checked at (54, 46) lies beyond
      // it, inside the square tip that a miter adds.
      stroke(ctx.ops, p, {float(dp(10)), Cap::Butt, j}, kBlack);
      return Dimensions{};
    });
    auto px = f.render();
    // Outer corner of the turn at (55, 45) dp.
    EXPECT_PIXEL(*px, dp(54), dp(46), j == Join::Miter ? kBlack : kWhite);
    EXPECT_PIXEL(*px, dp(35), dp(50), kBlack);
  }
}

TEST_P(ScaledDraw, ImageIsScaledIntoItsRectangle) {
  auto pix = Pixels::make({2, 2});
  pix->row(0)[0] = 0xffff0000;
  pix->row(0)[1] = 0xff00ff00;
  pix->row(1)[0] = 0xff0000ff;
  pix->row(1)[1] = 0x80000000;  // black at half alpha, premultiplied
  Image img{pix};
  test::Frame f({dp(60), dp(60)}, m);
  f.layout([&](Context& ctx) {
    // Both source pixels of a row become blocks 20 dp wide that meet at 30 dp. Nearest keeps them
    // plain, where a smoothing filter would mix the neighbours along the seams.
    image(ctx.ops, img, rdp(10, 10, 40, 40), Filter::Nearest);
    return Dimensions{};
  });
  auto px = f.render();
  EXPECT_PIXEL(*px, dp(20), dp(20), kRed);
  EXPECT_PIXEL(*px, dp(40), dp(20), kGreen);
  EXPECT_PIXEL(*px, dp(20), dp(40), kBlue);
  // White shows through the half alpha: 255 - 128 = 127 = 0x7f.
  EXPECT_PIXEL(*px, dp(40), dp(40), Color::rgb(0x7f7f7f));
  EXPECT_PIXEL(*px, dp(5), dp(5), kWhite);
  EXPECT_PIXEL(*px, dp(50), dp(50), kWhite);
  auto rec = f.inspect();
  ASSERT_EQ(rec.size(), 1u);
  EXPECT_EQ(rec[0].kind, DrawKind::Image);
  EXPECT_EQ(rec[0].imageSize, (Size{2, 2}));
  EXPECT_EQ(rec[0].bounds, rdp(10, 10, 40, 40));
}

TEST_P(ScaledDraw, OffsetsAndTransformsCompose) {
  test::Frame f({dp(100), dp(100)}, m);
  f.layout([&](Context& ctx) {
    ScopedOffset o(ctx.ops, {dp(10), dp(20)});
    // Pushed inside the offset, so it scales the rectangle and not the offset: 10x5 at (0, 0)
    // becomes 20x10 at (10, 20). In the other order the corner would land at (20, 40).
    ScopedTransform t(ctx.ops, Affine::scale({0, 0}, {2, 2}));
    fillRect(ctx.ops, rdp(0, 0, 10, 5), kRed);
    return Dimensions{};
  });
  auto rec = f.inspect();
  ASSERT_EQ(rec.size(), 1u);
  EXPECT_EQ(rec[0].bounds, rdp(10, 20, 20, 10));
  auto px = f.render();
  EXPECT_PIXEL(*px, dp(29), dp(29), kRed);
  EXPECT_PIXEL(*px, dp(31), dp(25), kWhite);
}

// The TEST_P bodies run for the values listed here. The suffixes are spelled out because
// GoogleTest names may hold only letters, digits and underscores, which rules out the dot of a
// float.
INSTANTIATE_TEST_SUITE_P(Metric, ScaledDraw, ::testing::Values(1.f, 2.f),
                         [](const auto& info) { return info.param == 1.f ? std::string("x1") : std::string("x2"); });

// The group is drawn whole and then blended once: half black over white gives 0x80. Blending the
// two fills one by one would leave about 0x40 at x = 15, where they overlap.
TEST(Ops, OpacityBlendsTheGroup) {
  test::Frame f({40, 20});
  f.layout([&](Context& ctx) {
    ScopedOpacity o(ctx.ops, 0.5f);
    fillRect(ctx.ops, RectF(Rect::xywh(0, 0, 20, 20)), kBlack);
    // Overlap inside the group does not darken twice.
    fillRect(ctx.ops, RectF(Rect::xywh(10, 0, 20, 20)), kBlack);
    return Dimensions{};
  });
  auto px = f.render();
  EXPECT_PIXEL(*px, 5, 10, Color::rgb(0x808080));
  EXPECT_PIXEL(*px, 15, 10, Color::rgb(0x808080));
  EXPECT_PIXEL(*px, 35, 10, kWhite);
  auto rec = f.inspect();
  ASSERT_EQ(rec.size(), 2u);
  EXPECT_FLOAT_EQ(rec[0].opacity, 0.5f);
}

TEST(Ops, MacrosDrawOnlyWhereCalled) {
  test::Frame f({100, 20});
  f.layout([&](Context& ctx) {
    Macro m = Macro::record(ctx.ops);
    fillRect(ctx.ops, RectF(Rect::xywh(0, 0, 10, 10)), kRed);
    CallOp c = m.stop();
    {
      // Measured and dropped: never drawn.
      Macro measure = Macro::record(ctx.ops);
      fillRect(ctx.ops, RectF(Rect::xywh(0, 0, 100, 20)), kBlue);
    }
    for (int x : {20, 60}) {
      // The offset in force at the call places the recording, so the same red square appears at x
      // = 20 and x = 60.
      ScopedOffset o(ctx.ops, {x, 5});
      c.add(ctx.ops);
    }
    return Dimensions{};
  });
  auto rec = f.inspect();
  ASSERT_EQ(rec.size(), 2u);
  EXPECT_EQ(rec[0].bounds, RectF(Rect::xywh(20, 5, 10, 10)));
  EXPECT_EQ(rec[1].bounds, RectF(Rect::xywh(60, 5, 10, 10)));
  auto px = f.render();
  EXPECT_PIXEL(*px, 25, 10, kRed);
  EXPECT_PIXEL(*px, 5, 2, kWhite);
  EXPECT_PIXEL(*px, 45, 10, kWhite);
}

TEST(Ops, DeferredDrawsLastWithoutClipsButWithTransform) {
  test::Frame f({100, 100});
  f.layout([&](Context& ctx) {
    {
      // Offset and clip are popped at the closing brace, before the deferred ops are replayed, so
      // defer has to keep the offset of this moment. The red square thus covers 30 to 70, while
      // the clip would have ended it at 40.
      ScopedOffset o(ctx.ops, {30, 30});
      ScopedClip clip(ctx.ops, RectF(Rect::xywh(0, 0, 10, 10)));
      Macro m = Macro::record(ctx.ops);
      fillRect(ctx.ops, RectF(Rect::xywh(0, 0, 40, 40)), kRed);
      defer(ctx.ops, m.stop());
    }
    fillRect(ctx.ops, RectF(Rect::fromSize({100, 100})), kBlue);  // drawn before the deferred one
    return Dimensions{};
  });
  auto px = f.render();
  EXPECT_PIXEL(*px, 65, 65, kRed);  // past the clip that enclosed it
  EXPECT_PIXEL(*px, 75, 75, kBlue);
  EXPECT_PIXEL(*px, 25, 25, kBlue);
  auto rec = f.inspect();
  ASSERT_EQ(rec.size(), 2u);
  EXPECT_TRUE(rec[1].deferred);
  EXPECT_FALSE(rec[1].clipped);
  EXPECT_EQ(rec[1].bounds, RectF(Rect::xywh(30, 30, 40, 40)));
}

TEST(Ops, PathClipAndInspectorClipBounds) {
  test::Frame f({100, 100});
  f.layout([&](Context& ctx) {
    Path circle;
    circle.circle({50, 50}, 30);
    ScopedClip c(ctx.ops, circle);
    // Nested clips intersect. The inspector reports the bounding box of the result: the circle
    // spans 20 to 80 both ways and the rectangle cuts x at 60.
    ScopedClip r(ctx.ops, RectF(Rect::xywh(0, 0, 60, 100)));
    paint(ctx.ops, kRed);
    return Dimensions{};
  });
  auto px = f.render();
  EXPECT_PIXEL(*px, 50, 50, kRed);
  EXPECT_PIXEL(*px, 25, 25, kWhite);  // outside the circle
  EXPECT_PIXEL(*px, 70, 50, kWhite);  // outside the rectangle
  auto rec = f.inspect();
  ASSERT_EQ(rec.size(), 1u);
  EXPECT_TRUE(rec[0].clipped);
  EXPECT_TRUE(rec[0].roundedClip);
  EXPECT_EQ(rec[0].clip, RectF({20, 20}, {60, 80}));
}

TEST(Ops, ArcsEllipsesAndRoundedOutlines) {
  test::Frame f({120, 60});
  f.layout([&](Context& ctx) {
    Path p;
    p.ellipse(RectF({0, 0}, {60, 30}));
    fill(ctx.ops, p, kRed);
    Path q;
    // A half circle from its right end, clockwise through the bottom.
    q.moveTo({110, 30}).arcAround({90, 30}, std::numbers::pi_v<float>).close();
    fill(ctx.ops, q, kBlue);
    Path o;
    o.rrect(RectF({4, 36}, {56, 56}), Radii::all(6));
    stroke(ctx.ops, o, {2}, kBlack);
    return Dimensions{};
  });
  auto px = f.render();
  EXPECT_PIXEL(*px, 30, 15, kRed);
  EXPECT_PIXEL(*px, 2, 2, kWhite);
  EXPECT_PIXEL(*px, 90, 40, kBlue);  // below the diameter
  EXPECT_PIXEL(*px, 90, 20, kWhite);
  EXPECT_PIXEL(*px, 30, 36, kBlack);
  EXPECT_PIXEL(*px, 30, 46, kWhite);
}

// A frame that fails half-way leaves nothing pushed: the scopes unwind, the
// list stays balanced, and replaying it leaves Cairo as it was.
TEST(Ops, ThrowingFrameLeavesNoStatePushed) {
  test::Frame f({100, 100});
  EXPECT_THROW(f.layout([&](Context& ctx) -> Dimensions {
    ScopedOffset o(ctx.ops, {10, 10});
    ScopedClip c(ctx.ops, RectF(Rect::xywh(0, 0, 20, 20)), Radii::all(5));
    ScopedOpacity a(ctx.ops, 0.5f);
    ScopedTransform t(ctx.ops, Affine::scale({0, 0}, {3, 3}));
    Macro m = Macro::record(ctx.ops);
    // With the offset of 10 and the scale of 3 this would cover 10 to 25, so pixel (15, 15) shows
    // after the replay whether the unfinished macro leaked out.
    fillRect(ctx.ops, RectF(Rect::xywh(0, 0, 5, 5)), kRed);
    throw std::runtime_error("layout failed");
  }),
               std::runtime_error);
  EXPECT_EQ(f.ops().depth(), 0);
  int pushes = 0, pops = 0;
  // Relies on the push kinds standing first in OpKind with PushOpacity as the last of them; a push
  // kind added after it would go uncounted. Four pushes are expected: offset, clip, opacity and
  // transform.
  for (auto& op : f.ops().ops()) {
    if (op.kind == OpKind::Pop)
      ++pops;
    else if (op.kind <= OpKind::PushOpacity)
      ++pushes;
  }
  EXPECT_EQ(pushes, 4);
  EXPECT_EQ(pops, 4);

  // Replay onto a context and check that its state came back intact.
  auto target = Pixels::make({100, 100});
  // The stride is 100 * 4 = 400 bytes. Cairo draws into the buffer without copying it, so target
  // has to outlive the surface.
  cairo_surface_t* s = cairo_image_surface_create_for_data(target->data(), CAIRO_FORMAT_ARGB32, 100, 100, 400);
  cairo_t* cr = cairo_create(s);
  render(f.ops(), cr);
  cairo_matrix_t mtx;
  cairo_get_matrix(cr, &mtx);
  // A scale left behind would give 3 here, and a leftover offset 10 in x0.
  EXPECT_EQ(mtx.xx, 1);
  EXPECT_EQ(mtx.x0, 0);
  // A group still open would return its own surface in place of s.
  EXPECT_EQ(cairo_get_group_target(cr), s);
  double x1, y1, x2, y2;
  cairo_clip_extents(cr, &x1, &y1, &x2, &y2);
  EXPECT_EQ(x2 - x1, 100);
  EXPECT_EQ(y2 - y1, 100);
  // Cairo errors stick to the context, so one check at the end also catches a restore without its
  // save.
  EXPECT_EQ(cairo_status(cr), CAIRO_STATUS_SUCCESS);
  cairo_destroy(cr);
  cairo_surface_destroy(s);
  // The unfinished macro is not drawn.
  EXPECT_EQ(target->at(15, 15).a, 0);

  // The loop resets the list and draws the next frame from a clean state.
  f.layout([&](Context& ctx) {
    paint(ctx.ops, kGreen);
    return Dimensions{};
  });
  auto px = f.render();
  EXPECT_PIXEL(*px, 0, 0, kGreen);
  EXPECT_PIXEL(*px, 99, 99, kGreen);
}

TEST(Ops, ResetKeepsNothingFromThePreviousFrame) {
  Ops ops;
  auto pix = Pixels::make({4, 4});
  {
    Path p;
    p.rect(RectF({0, 0}, {4, 4}));
    fill(ops, p, kRed);
    image(ops, Image{pix}, RectF({0, 0}, {4, 4}));
  }
  // One reference is pix, the other the list's; the temporary Image is gone by now.
  EXPECT_EQ(pix.use_count(), 2);
  ops.reset();
  EXPECT_EQ(ops.size(), 0u);
  EXPECT_EQ(pix.use_count(), 1);  // the list let go of the image
}

TEST(Ops, CallIntoAnotherListIsRefused) {
  Ops a, b;
  // A CallOp is tied to the list it was recorded in, and adding it to another throws instead of
  // replaying.
  Macro m = Macro::record(a);
  fillRect(a, RectF({0, 0}, {1, 1}), kRed);
  CallOp c = m.stop();
  EXPECT_THROW(c.add(b), std::logic_error);
}
