/*
 * Checks the conversion of I420 planes, whose chroma has half the width and height, to RGBA and
 * BGRA pixels. The expected colours come from a separate integer form of the BT.601 equations;
 * RGBA is held to them within 2 steps, and BGRA is then compared with RGBA byte by byte. The
 * output picture belongs to the caller and is passed in again from call to call, so its reuse and
 * its state after a refusal are checked too.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "base/bytes.hpp"
#include "openh264/i420.hpp"

using namespace openh264;

namespace {

// The integer BT.601 limited-range equations the picture must follow.
void reference(int y, int u, int v, int out[3]) {
  auto clamp = [](int x) { return std::clamp(x, 0, 255); };
  // The constants hold the offsets of 16 for luma and 128 for chroma, together with half a step
  // for rounding: 56992 = 298 * 16 + 409 * 128 - 128. White at Y 235 with neutral chroma gives
  // (70030 + 52352 - 56992) >> 8 = 255. The clamp is needed because other inputs leave 0 to 255 on
  // both sides.
  out[0] = clamp((298 * y + 409 * v - 56992) >> 8);
  out[1] = clamp((298 * y - 100 * u - 208 * v + 34784) >> 8);
  out[2] = clamp((298 * y + 516 * u - 70688) >> 8);
}

struct Planes {
  base::Bytes y, u, v;
  // The view only points into these buffers, so the Planes must outlive it.
  I420Planes view(int w, int h, int sy, int sc) const { return {y.data(), u.data(), v.data(), sy, sc, w, h}; }
};

Planes flat(int w, int h, int sy, int sc, int Y, int U, int V) {
  // An odd height needs one more chroma row, so 17 rows of luma go with 9 of chroma. The width
  // plays no part because whole strides are filled.
  int ch = (h + 1) / 2;
  (void)w;
  return {base::Bytes(std::size_t(sy) * h, std::uint8_t(Y)), base::Bytes(std::size_t(sc) * ch, std::uint8_t(U)),
          base::Bytes(std::size_t(sc) * ch, std::uint8_t(V))};
}

}  // namespace

TEST(I420ToRGBA, LimitedRangeBlackAndWhiteAreExact) {
  RGBAImage out;
  auto black = flat(4, 4, 4, 2, 16, 128, 128);
  ASSERT_TRUE(i420ToRGBA(black.view(4, 4, 4, 2), out));
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(out.pix[i * 4 + 0], 0);
    EXPECT_EQ(out.pix[i * 4 + 1], 0);
    EXPECT_EQ(out.pix[i * 4 + 2], 0);
    EXPECT_EQ(out.pix[i * 4 + 3], 255);
  }
  auto white = flat(4, 4, 4, 2, 235, 128, 128);
  ASSERT_TRUE(i420ToRGBA(white.view(4, 4, 4, 2), out));
  for (int i = 0; i < 16; ++i)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(out.pix[i * 4 + c], 255);
}

// Every (Y, U, V) on a coarse grid of the cube, with padded strides and an
// odd size, lands within one or two steps of the reference equations.
TEST(I420ToRGBA, FollowsTheBt601EquationsWithPaddedStridesAndOddSizes) {
  const int w = 33, h = 17, sy = 48, sc = 24;
  int worst = 0;
  RGBAImage out;
  for (int Y = 0; Y < 256; Y += 17)
    for (int U = 0; U < 256; U += 15)
      for (int V = 0; V < 256; V += 15) {
        auto p = flat(w, h, sy, sc, Y, U, V);
        // Garbage in the stride padding must not show.
        for (int r = 0; r < h; ++r) std::fill_n(p.y.begin() + r * sy + w, sy - w, 0xAA);
        ASSERT_TRUE(i420ToRGBA(p.view(w, h, sy, sc), out));
        int want[3];
        reference(Y, U, V, want);
        // The four corners are enough for a flat picture. At 33x17 the last column and row sit in
        // chroma blocks that are only partly filled, where a wrong rounding or stride would show.
        for (int px : {0, w - 1, w * (h - 1), w * h - 1})
          for (int c = 0; c < 3; ++c) worst = std::max(worst, std::abs(out.pix[px * 4 + c] - want[c]));
        EXPECT_EQ(out.pix[3], 255);
      }
  EXPECT_LE(worst, 2) << "largest difference from the reference equations";
}

TEST(I420ToRGBA, ChromaIsSampledPerTwoByTwoBlock) {
  // Left half blue-ish chroma, right half red-ish; rows alike.
  const int w = 4, h = 2;
  Planes p{base::Bytes(8, 128), {60, 200}, {200, 60}};
  RGBAImage out;
  ASSERT_TRUE(i420ToRGBA(p.view(w, h, 4, 2), out));
  int a[3], b[3];
  // The left two columns get U 60 and V 200, which is R 245 and B 0; the right two get the values
  // exchanged, R 22 and B 255. Mixing up U and V would therefore miss by far more than the
  // tolerance of 2.
  reference(128, 60, 200, a);
  reference(128, 200, 60, b);
  for (int row = 0; row < 2; ++row)
    for (int x = 0; x < 4; ++x) {
      const int* want = x < 2 ? a : b;
      for (int c = 0; c < 3; ++c) EXPECT_NEAR(out.pix[(row * w + x) * 4 + c], want[c], 2) << x << "," << row;
    }
}

TEST(I420ToRGBA, ReusesTheCallersBufferWhileTheSizeStays) {
  RGBAImage out;
  auto p = flat(64, 32, 64, 32, 100, 120, 140);
  ASSERT_TRUE(i420ToRGBA(p.view(64, 32, 64, 32), out));
  const std::uint8_t* first = out.pix.data();
  ASSERT_TRUE(i420ToRGBA(p.view(64, 32, 64, 32), out));
  EXPECT_EQ(out.pix.data(), first);
  // Same planes and strides, smaller size: pix must shrink to exactly 2048 bytes, so no rows of
  // the larger picture remain.
  ASSERT_TRUE(i420ToRGBA(p.view(32, 16, 64, 32), out));
  EXPECT_EQ(out.width, 32);
  EXPECT_EQ(out.height, 16);
  EXPECT_EQ(out.pix.size(), 32u * 16 * 4);
}

TEST(I420ToRGBA, BadGeometryIsRefusedAndLeavesTheBufferAlone) {
  auto p = flat(16, 16, 16, 8, 50, 128, 128);
  RGBAImage out;
  ASSERT_TRUE(i420ToRGBA(p.view(16, 16, 16, 8), out));
  // Refusal has to come before out is resized and before the planes are read: the last row claims
  // 16385 pixels in a line, while the luma buffer holds 256 bytes.
  const I420Planes bad[] = {
      {nullptr, p.u.data(), p.v.data(), 16, 8, 16, 16},
      {p.y.data(), p.u.data(), p.v.data(), 15, 8, 16, 16},  // luma stride under the width
      {p.y.data(), p.u.data(), p.v.data(), 16, 7, 16, 16},  // chroma stride under half the width
      {p.y.data(), p.u.data(), p.v.data(), 16, 8, 0, 16},
      {p.y.data(), p.u.data(), p.v.data(), 16, 8, 16, -2},
      {p.y.data(), p.u.data(), p.v.data(), 20000, 10000, 16385, 1},
  };
  for (const auto& b : bad) {
    EXPECT_FALSE(i420ToRGBA(b, out));
    EXPECT_EQ(out.width, 16);
    EXPECT_EQ(out.height, 16);
  }
}

// The toolkit-order conversion is the same picture: every pixel holds the
// bytes of i420ToRGBA's with red and blue swapped, on random planes with
// padded strides and odd sizes; bad geometry is refused alike.
TEST(I420ToBGRA, IsTheRGBAPictureWithRedAndBlueSwapped) {
  std::uint32_t seed = 7;
  auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    return std::uint8_t(seed >> 24);
  };
  for (auto [w, h] : {std::pair{1, 1}, {33, 17}, {200, 120}, {1921, 9}}) {
    const int sy = w + 13, sc = (w + 1) / 2 + 5;
    Planes p{base::Bytes(std::size_t(sy) * h), base::Bytes(std::size_t(sc) * ((h + 1) / 2)),
             base::Bytes(std::size_t(sc) * ((h + 1) / 2))};
    for (auto* plane : {&p.y, &p.u, &p.v})
      for (auto& b : *plane) b = next();
    RGBAImage rgba, bgra;
    ASSERT_TRUE(i420ToRGBA(p.view(w, h, sy, sc), rgba));
    ASSERT_TRUE(i420ToBGRA(p.view(w, h, sy, sc), bgra));
    ASSERT_EQ(bgra.width, w);
    ASSERT_EQ(bgra.height, h);
    ASSERT_EQ(bgra.pix.size(), rgba.pix.size());
    // Differing pixels are counted and checked once per size, as an expectation for each pixel
    // could flood the output.
    int off = 0;
    for (std::size_t i = 0; i < rgba.pix.size(); i += 4)
      off += bgra.pix[i] != rgba.pix[i + 2] || bgra.pix[i + 1] != rgba.pix[i + 1] ||
             bgra.pix[i + 2] != rgba.pix[i] || bgra.pix[i + 3] != rgba.pix[i + 3];
    EXPECT_EQ(off, 0) << w << "x" << h;
  }
  auto p = flat(16, 16, 16, 8, 50, 128, 128);
  RGBAImage out;
  EXPECT_FALSE(i420ToBGRA({p.y.data(), p.u.data(), p.v.data(), 15, 8, 16, 16}, out));
  EXPECT_FALSE(i420ToBGRA({nullptr, p.u.data(), p.v.data(), 16, 8, 16, 16}, out));
  EXPECT_TRUE(out.empty());
}
