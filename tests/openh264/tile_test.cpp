#include <gtest/gtest.h>

#include "openh264/tile.hpp"
#include "testkit/media/jpeg_encode.hpp"
#include "testkit/media/log_capture.hpp"
#include "testkit/media/pictures.hpp"

using namespace openh264;
using namespace testkit::media;

TEST(Tile, DecodesBaselineProgressiveAndGreyJpegs) {
  auto src = movingSquare(200, 120, 3);
  for (bool progressive : {false, true}) {
    auto jpeg = encodeJPEG(src, 95, progressive);
    ASSERT_TRUE(jpeg);
    auto tile = decodeTile(*jpeg);
    ASSERT_TRUE(tile) << tile.error().message();
    EXPECT_EQ(tile->width, 200);
    EXPECT_EQ(tile->height, 120);
    EXPECT_LT(meanAbsError(*tile, src), 3.0);
    EXPECT_EQ(pixelAt(*tile, 5, 5)[3], 255);
  }
  auto grey = manyScanJPEG(40, 24, 30);  // grey, progressive, few scans
  ASSERT_TRUE(grey);
  auto tile = decodeTile(*grey);
  ASSERT_TRUE(tile) << tile.error().message();
  EXPECT_EQ(tile->width, 40);
  const std::uint8_t* p = pixelAt(*tile, 3, 3);
  EXPECT_EQ(p[0], p[1]);
  EXPECT_EQ(p[1], p[2]);
}

TEST(Tile, BrokenJpegsAreErrorsNotPictures) {
  auto jpeg = *encodeJPEG(movingSquare(64, 64, 0), 80);
  std::vector<base::Bytes> broken = {
      {},
      {0xff, 0xd8},
      base::Bytes(jpeg.begin(), jpeg.begin() + long(jpeg.size() / 2)),  // truncated
      base::Bytes(100, 0x42),
  };
  base::Bytes badHeader = jpeg;
  badHeader[3] = 0x01;  // the first marker segment's type is no marker
  broken.push_back(badHeader);
  for (const auto& b : broken) {
    auto tile = decodeTile(b);
    EXPECT_FALSE(tile) << "size " << b.size();
  }
}

TEST(Tile, HostileJpegsAreRefusedWithALoggedReason) {
  auto small = *encodeJPEG(movingSquare(64, 64, 0), 80);
  auto smallProgressive = *encodeJPEG(movingSquare(64, 64, 0), 80, true);
  struct Case {
    const char* name;
    base::Bytes jpeg;
    const char* reason;
    TileLimits limits{};
  };
  const Case cases[] = {
      {"wider than the limit", jpegWithAnnouncedSize(small, 16385, 64), "16385x64"},
      {"taller than the limit", jpegWithAnnouncedSize(small, 64, 20000), "64x20000"},
      {"beyond what JPEG allows", jpegWithAnnouncedSize(small, 64, 65535), "65500"},
      {"flat, of 16384 squared", flatJPEG(16384, 16384), "over the limit of 16777216 pixels"},
      {"progressive announcing 16384 squared", jpegWithAnnouncedSize(smallProgressive, 16384, 16384),
       "over the limit of 16777216 pixels"},
      {"progressive over the decoder's memory", jpegWithAnnouncedSize(smallProgressive, 4096, 4096),
       "MiB of decoder memory", {.maxMemory = std::size_t(8) << 20}},
      {"more scans than allowed", *manyScanJPEG(16, 16, 600), "more than 500 scans"},
  };
  for (const auto& c : cases) {
    LogCapture log;
    auto tile = decodeTile(c.jpeg, c.limits);
    ASSERT_FALSE(tile) << c.name;
    EXPECT_EQ(tile.error().code(), base::Code::TooLarge) << c.name << ": " << tile.error().message();
    EXPECT_TRUE(log.has({"refused JPEG tile", c.reason})) << c.name << ": " << ::testing::PrintToString(log.lines());
  }
  // 500 scans is still a picture.
  EXPECT_TRUE(decodeTile(*manyScanJPEG(16, 16, 500)));
}

// The work of a progressive tile is bounded by its own size: its scans may
// go over its blocks ten times (a usual progression goes five or six), so
// a large tile of many scans that carry next to nothing is refused once its
// scans would go past that, while a small one keeps the scan limit alone.
// The header tells what its coefficients take; a one-scan file keeps none.
TEST(Tile, AProgressiveTilesWorkIsBoundedByItsOwnSize) {
  const auto usual = *encodeJPEG(movingSquare(1024, 768, 3), 90, true);
  auto tile = decodeTile(usual);
  ASSERT_TRUE(tile) << tile.error().message();
  auto size = readTileSize(usual);
  ASSERT_TRUE(size);
  EXPECT_GE(size->coefficientBytes, std::size_t(1024) * 768 * 2);  // at least its brightness
  auto baseline = readTileSize(*encodeJPEG(movingSquare(64, 64, 3), 90));
  ASSERT_TRUE(baseline);
  EXPECT_EQ(baseline->coefficientBytes, 0u);

  LogCapture log;
  auto many = manyScanJPEG(1024, 1024, 40);  // grey: every scan goes over every block
  ASSERT_TRUE(many);
  auto refused = decodeTile(*many);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), base::Code::TooLarge) << refused.error().message();
  EXPECT_TRUE(log.has({"refused JPEG tile", "its scans go over its 16384 blocks more than 10 times"}))
      << ::testing::PrintToString(log.lines());
  EXPECT_TRUE(decodeTile(*manyScanJPEG(1024, 1024, 10)));
}

// A tiny baseline file announcing the largest allowed size runs out of data
// at once instead of first allocating the memory of the whole picture.
TEST(Tile, ASmallFileAnnouncingTheLargestSizeFailsOnItsData) {
  auto small = *encodeJPEG(movingSquare(64, 64, 0), 80);
  auto bomb = jpegWithAnnouncedSize(small, 4096, 4096);
  auto tile = decodeTile(bomb);
  ASSERT_FALSE(tile);
  EXPECT_EQ(tile.error().code(), base::Code::Invalid) << tile.error().message();
}

// The size comes from the frame header alone: a flat file of 16384 x 16384
// (one MiB, seconds to decode) tells its size at once; a file that is no
// JPEG has none.
TEST(Tile, TheHeaderTellsTheSizeWithoutADecode) {
  auto flat = flatJPEG(16384, 16384);
  EXPECT_EQ(flat.size() / 1024 / 1024, 1u);
  auto size = readTileSize(flat);
  ASSERT_TRUE(size) << size.error().message();
  EXPECT_EQ(size->width, 16384);
  EXPECT_EQ(size->height, 16384);
  auto grey = readTileSize(*manyScanJPEG(40, 24, 30));
  ASSERT_TRUE(grey);
  EXPECT_EQ(grey->width, 40);
  EXPECT_EQ(grey->height, 24);
  for (const base::Bytes& b : {base::Bytes{}, base::Bytes{0xff, 0xd8}, base::Bytes(100, 0x42)})
    EXPECT_FALSE(readTileSize(b)) << b.size();
}

// Only what is drawn is decoded: a file whose data ends after its first 64
// rows decodes as far as those rows when no more is drawn, and the columns
// right of the part are not in the picture (beyond the block that holds
// the last one drawn). Decoded whole, the same file runs out of data.
TEST(Tile, OnlyThePartDrawnIsDecoded) {
  const auto cut = flatJPEG(512, 256, 64);
  EXPECT_FALSE(decodeTile(cut));
  struct Case {
    int w, h;
  } cases[] = {{512, 64}, {100, 64}, {9, 1}, {512, 40}};
  for (const auto& c : cases) {
    auto tile = decodeTile(cut, {}, {.width = c.w, .height = c.h, .stopped = {}});
    ASSERT_TRUE(tile) << c.w << "x" << c.h << ": " << tile.error().message();
    EXPECT_EQ(tile->height, c.h);
    EXPECT_GE(tile->width, c.w);
    EXPECT_LE(tile->width, c.w + 7);
    EXPECT_EQ(tile->pix.size(), std::size_t(tile->width) * std::size_t(tile->height) * 4);
    const std::uint8_t* p = pixelAt(*tile, c.w - 1, c.h - 1);
    EXPECT_EQ(p[0], 128);
    EXPECT_EQ(p[3], 255);
  }
  // A progressive picture is cropped the same way.
  auto progressive = *encodeJPEG(movingSquare(320, 200, 5), 90, true);
  auto part = decodeTile(progressive, {}, {.width = 50, .height = 30, .stopped = {}});
  ASSERT_TRUE(part) << part.error().message();
  EXPECT_EQ(part->height, 30);
  EXPECT_LT(part->width, 320);
  auto whole = decodeTile(progressive);
  ASSERT_TRUE(whole);
  for (int y = 0; y < 30; y += 7)
    for (int x = 0; x < 50; x += 7) EXPECT_EQ(pixelAt(*part, x, y)[1], pixelAt(*whole, x, y)[1]) << x << "," << y;
}

// A decode asks its stop every few rows and ends when told, for a baseline
// and a progressive file alike; no reason is logged for it.
TEST(Tile, ADecodeEndsWhenItsStopSaysSo) {
  const base::Bytes files[] = {flatJPEG(4096, 4096), *encodeJPEG(movingSquare(1024, 1024, 1), 90, true)};
  for (const auto& f : files) {
    LogCapture log;
    int asked = 0;
    auto tile = decodeTile(f, {}, {.stopped = [&] { return ++asked > 3; }});
    ASSERT_FALSE(tile);
    EXPECT_EQ(tile.error().code(), base::Code::Canceled) << tile.error().message();
    EXPECT_EQ(asked, 4);
    EXPECT_TRUE(log.lines().empty()) << ::testing::PrintToString(log.lines());
    int never = 0;
    EXPECT_TRUE(decodeTile(f, {}, {.stopped = [&] { return ++never < 0; }}));
    EXPECT_GT(never, 16) << "the stop is asked as the decode goes";
  }
}
