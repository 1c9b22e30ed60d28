// The remote picture: libyuv conversion and scaling to the target size,
// buffer reuse, and a 1:1 blit that no transform scales.
#include <gtest/gtest.h>

#include <vector>

#include "gui/picture.hpp"
#include "util.hpp"

using namespace gui;
using namespace guitest;

namespace {

// A solid I420 frame; Y/U/V of BT.601 limited range.
struct Frame420 {
  // The planes are stored without padding. Chroma is subsampled by two in both directions and
  // rounded up, so a 5x3 frame would have 3x2 chroma samples.
  Size size;
  std::vector<uint8_t> y, u, v;
  Frame420(Size s, uint8_t Y, uint8_t U, uint8_t V)
      : size(s),
        y(size_t(s.w) * s.h, Y),
        u(size_t((s.w + 1) / 2) * ((s.h + 1) / 2), U),
        v(size_t((s.w + 1) / 2) * ((s.h + 1) / 2), V) {}
  // The view points into this frame's vectors, so the frame must outlive it. The row strides are
  // the plane widths: the luma width, then the rounded-up half width for each chroma plane.
  I420View view() const { return {y.data(), u.data(), v.data(), size.w, (size.w + 1) / 2, (size.w + 1) / 2, size}; }
  // Paints the left half with another luma (a vertical edge).
  void leftHalf(uint8_t Y) {
    for (int r = 0; r < size.h; ++r)
      for (int c = 0; c < size.w / 2; ++c) y[size_t(r) * size.w + c] = Y;
  }
};

}  // namespace

TEST(Picture, I420IsConvertedAndScaledToTheTarget) {
  PictureScaler sc;
  Frame420 red({64, 48}, 81, 90, 240);  // pure red in BT.601
  // The targets cover no scaling, halving, and enlarging by a fraction (100/64 = 75/48 = 1.5625).
  for (Size target : {Size{64, 48}, Size{32, 24}, Size{100, 75}}) {
    Image img = sc.fromI420(red.view(), target);
    ASSERT_TRUE(img);
    EXPECT_EQ(img.size(), target);
    EXPECT_EQ(img.px->format(), PixelFormat::RGB24);
    EXPECT_TRUE(near(img.px->at(target.w / 2, target.h / 2), kRed, 8)) << str(img.px->at(target.w / 2, target.h / 2));
  }
  // An edge stays where it was, relative to the size.
  Frame420 edge({64, 48}, 235, 128, 128);
  // With neutral chroma, luma 16 is black and 235 is white. The edge at column 32 of 64 should
  // land at 64 of 128, so x = 20 and x = 100 lie well clear of any blending around it.
  edge.leftHalf(16);
  Image img = sc.fromI420(edge.view(), {128, 96});
  EXPECT_TRUE(near(img.px->at(20, 50), kBlack, 8));
  EXPECT_TRUE(near(img.px->at(100, 50), kWhite, 8));
  // A target with no width, or a view without planes, yields an empty image.
  EXPECT_FALSE(sc.fromI420(edge.view(), {0, 10}));
  EXPECT_FALSE(sc.fromI420({}, {10, 10}));
}

TEST(Picture, ARGBIsScaled) {
  PictureScaler sc;
  std::vector<uint32_t> src(8 * 8, 0xff00ff00);
  // The stride is in bytes: 8 pixels of 4 bytes make 32. The two axes scale by different factors,
  // 2.5 and 1.25.
  Image img = sc.fromARGB(reinterpret_cast<const uint8_t*>(src.data()), 32, {8, 8}, {20, 10});
  ASSERT_TRUE(img);
  EXPECT_EQ(img.size(), (Size{20, 10}));
  EXPECT_PIXEL(*img.px, 10, 5, kGreen);
}

TEST(Picture, BuffersAreReusedOnlyOnceReleased) {
  PictureScaler sc;
  Frame420 f({16, 16}, 128, 128, 128);
  Image a = sc.fromI420(f.view(), {16, 16});
  // A raw pointer remembers the address without holding the buffer; an owning copy would keep it
  // in use and defeat the last check.
  const Pixels* first = a.px.get();
  Image b = sc.fromI420(f.view(), {16, 16});
  EXPECT_NE(b.px.get(), first);  // a is still shown
  a = {};
  Image c = sc.fromI420(f.view(), {16, 16});
  EXPECT_EQ(c.px.get(), first);  // a's buffer came back
}

TEST(Picture, BlittedOneToOneWhateverTheTransform) {
  PictureScaler sc;
  Frame420 red({40, 30}, 81, 90, 240);
  Image img = sc.fromI420(red.view(), {40, 30});
  for (float scale : {1.f, 2.f}) {
    test::Frame fr({200, 200});
    fr.layout([&](Context& ctx) {
      ScopedOffset o(ctx.ops, {10, 20});
      ScopedTransform t(ctx.ops, Affine::scale({0, 0}, {scale, scale}));
      picture(ctx.ops, img, {5, 5});
      return Dimensions{};
    });
    auto px = fr.render();
    // The transform moves the picture's origin but not its extent: at scale 2 the offset 5 becomes
    // 10, giving (20, 30), while the picture still covers 40x30 pixels.
    int x0 = 10 + int(5 * scale), y0 = 20 + int(5 * scale);
    EXPECT_TRUE(near(px->at(x0, y0), kRed, 8)) << scale;
    EXPECT_TRUE(near(px->at(x0 + 39, y0 + 29), kRed, 8)) << scale;
    EXPECT_PIXEL(*px, x0 + 40, y0 + 10, kWhite);
    EXPECT_PIXEL(*px, x0 + 10, y0 + 30, kWhite);
    EXPECT_PIXEL(*px, x0 - 1, y0, kWhite);
    auto rec = fr.inspect();
    ASSERT_EQ(rec.size(), 1u);
    EXPECT_EQ(rec[0].kind, DrawKind::Picture);
    EXPECT_EQ(rec[0].bounds, RectF(Rect::xywh(x0, y0, 40, 30)));
  }
  // Clips still apply to it.
  test::Frame fr({100, 100});
  fr.layout([&](Context& ctx) {
    // The clip is 20 wide and the picture 40, so x = 30 is inside the picture but must stay white.
    ScopedClip c(ctx.ops, RectF(Rect::xywh(0, 0, 20, 100)));
    picture(ctx.ops, img, {0, 0});
    return Dimensions{};
  });
  auto px = fr.render();
  EXPECT_TRUE(near(px->at(10, 10), kRed, 8));
  EXPECT_PIXEL(*px, 30, 10, kWhite);
}
