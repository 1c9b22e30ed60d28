/*
 * Pins down the rules of a window geometry that is stored as JSON and read back. Decoding checks
 * only types and int range, so a decoded value may still hold an unusable size or frame; Valid()
 * judges the size and Placed() the frame. Frame() turns position and outer size into a rectangle
 * and has to cope with any ints. Each test builds its own values, so their order does not matter.
 */
#include "base/json.hpp"
#include "wingeom/geometry.hpp"

#include <gtest/gtest.h>

#include <climits>

namespace wingeom {
namespace {

// Width may run from 320 to 12000 and height from 240 to 8000; the rows sit on each limit and one
// step outside it.
TEST(Geometry, ValidSizesAreInclusiveRanges) {
  struct Case {
    int w, h;
    bool valid;
  } cases[] = {
      {320, 240, true},   {12000, 8000, true}, {319, 240, false}, {320, 239, false},
      {12001, 800, false}, {800, 8001, false}, {0, 0, false},     {-1040, 680, false},
      {1040, 680, true},  {300, 600, false},
  };
  for (auto c : cases) EXPECT_EQ((Geometry{.W = c.w, .H = c.h}.Valid()), c.valid) << c.w << "x" << c.h;
}

TEST(Geometry, FrameHasOrderedCornersAndPlacedNeedsBothSides) {
  Geometry g{.W = 1040, .H = 680, .X = 312, .Y = 140, .PW = 1298, .PH = 874};
  EXPECT_EQ(g.Frame(), Rect::xywh(312, 140, 1298, 874));
  EXPECT_TRUE(g.Placed());

  Geometry neg{.X = -100, .Y = -50, .PW = -200, .PH = -30};
  // A negative size extends to the left and up: x from -100 - 200 = -300 to -100, y from -80 to
  // -50.
  EXPECT_EQ(neg.Frame(), (Rect{{-300, -80}, {-100, -50}}));
  EXPECT_FALSE(neg.Placed()) << "a negative width is no recorded frame";

  EXPECT_FALSE((Geometry{.PW = 1, .PH = 0}.Placed()));
  EXPECT_FALSE((Geometry{.PW = 0, .PH = 5}.Placed()));
  EXPECT_TRUE((Geometry{.PW = 1, .PH = 1}.Placed()));
}

TEST(Geometry, AFrameFromADamagedFileCannotOverflow) {
  Geometry g{.X = INT_MAX, .Y = INT_MIN, .PW = INT_MAX, .PH = INT_MAX};
  Rect f = g.Frame();
  EXPECT_LE(f.min.x, f.max.x);
  EXPECT_LE(f.min.y, f.max.y);
  // Width and height of the held frame still fit an int.
  EXPECT_GE(f.width(), 0);
  // INT_MIN + INT_MAX is -1, so the height fits and must stay positive. To the right of INT_MAX
  // there is no room, so the width may be 0.
  EXPECT_GT(f.height(), 0);
}

// An empty mode stays empty; unknown words, and known ones in another case, become "windowed".
TEST(Geometry, ModesNormalise) {
  EXPECT_EQ(normaliseMode(""), "");
  EXPECT_EQ(normaliseMode("windowed"), "windowed");
  EXPECT_EQ(normaliseMode("maximized"), "maximized");
  EXPECT_EQ(normaliseMode("fullscreen"), "fullscreen");
  EXPECT_EQ(normaliseMode("minimized"), "windowed");
  EXPECT_EQ(normaliseMode("Maximized"), "windowed");
}

TEST(Geometry, JsonLeavesOutZeroFrameFieldsAndAnEmptyMode) {
  Geometry g{.W = 1040, .H = 680, .X = 312, .Y = 140, .PW = 1298, .PH = 874, .Mode = "windowed"};
  EXPECT_EQ(*base::encodeJson(g), R"({"w":1040,"h":680,"x":312,"y":140,"pw":1298,"ph":874,"mode":"windowed"})");
  EXPECT_EQ(*base::encodeJson(Geometry{}), R"({"w":0,"h":0})") << "w and h are always written";
  EXPECT_EQ(*base::encodeJson(Geometry{.W = 800, .H = 600, .X = 0, .Y = -20, .PW = 900, .PH = 700}),
            R"({"w":800,"h":600,"y":-20,"pw":900,"ph":700})");

  // Keys match whatever their case, and unknown keys are ignored.
  auto back = base::decodeJson<Geometry>(R"({"W":1040,"h":680,"y":-20,"extra":true,"mode":"maximized"})");
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, (Geometry{.W = 1040, .H = 680, .Y = -20, .Mode = "maximized"}));
  EXPECT_FALSE(base::decodeJson<Geometry>(R"({"w":"wide","h":680})"));
  // 4294967296 is 2^32, which would turn into 0 if it were cut to 32 bits.
  EXPECT_FALSE(base::decodeJson<Geometry>(R"({"w":1040,"h":680,"x":4294967296})")) << "out of int range";
}

}  // namespace
}  // namespace wingeom
