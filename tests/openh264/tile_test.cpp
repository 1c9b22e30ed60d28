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
  };
  const Case cases[] = {
      {"wider than the limit", jpegWithAnnouncedSize(small, 16385, 64), "16385x64"},
      {"taller than the limit", jpegWithAnnouncedSize(small, 64, 20000), "64x20000"},
      {"beyond what JPEG allows", jpegWithAnnouncedSize(small, 64, 65535), "65500"},
      {"progressive announcing 16384 squared", jpegWithAnnouncedSize(smallProgressive, 16384, 16384),
       "MiB of decoder memory"},
      {"more scans than allowed", *manyScanJPEG(16, 16, 600), "more than 500 scans"},
  };
  for (const auto& c : cases) {
    LogCapture log;
    auto tile = decodeTile(c.jpeg);
    ASSERT_FALSE(tile) << c.name;
    EXPECT_EQ(tile.error().code(), base::Code::TooLarge) << c.name << ": " << tile.error().message();
    EXPECT_TRUE(log.has({"refused JPEG tile", c.reason})) << c.name << ": " << ::testing::PrintToString(log.lines());
  }
  // 500 scans is still a picture.
  EXPECT_TRUE(decodeTile(*manyScanJPEG(16, 16, 500)));
}

// A tiny baseline file announcing the largest allowed size runs out of data
// at once instead of first allocating a gigabyte for the picture.
TEST(Tile, ASmallFileAnnouncingTheLargestSizeFailsOnItsData) {
  auto small = *encodeJPEG(movingSquare(64, 64, 0), 80);
  auto bomb = jpegWithAnnouncedSize(small, 16384, 16384);
  auto tile = decodeTile(bomb);
  ASSERT_FALSE(tile);
  EXPECT_EQ(tile.error().code(), base::Code::Invalid) << tile.error().message();
}
