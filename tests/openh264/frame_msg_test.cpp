/*
 * Checks the byte layout of the frame messages: byte 0 picks the kind, fixed fields follow, and
 * the rest is payload. parseFrame returns nothing for a short or unknown message and otherwise a
 * variant whose payload is a view into the message, so the message must outlive it. The encoders
 * are checked by parsing what they write.
 */
#include <gtest/gtest.h>

#include "openh264/frame_msg.hpp"

using namespace openh264;

namespace {
base::Bytes bytes(std::initializer_list<int> v) {
  base::Bytes out;
  for (int b : v) out.push_back(std::uint8_t(b));
  return out;
}
}  // namespace

TEST(FrameMsg, ShortEmptyAndUnknownMessagesAreIgnored) {
  struct Case {
    base::Bytes msg;
    bool parsed;
  };
  // Each known kind is tried one byte short and at its least length, which is 9, 5, 6 and 2 bytes
  // for kinds 0 to 3. At that length the payload is empty and still accepted.
  const Case cases[] = {
      {{}, false},
      {bytes({0, 0, 1, 0, 2, 9, 9, 9}), false},  // tile of 8 bytes
      {bytes({0, 0, 1, 0, 2, 9, 9, 9, 9}), true},
      {bytes({1, 0, 1, 0}), false},
      {bytes({1, 0, 1, 0, 2}), true},
      {bytes({2, 0, 0, 1, 0}), false},
      {bytes({2, 0, 0, 1, 0, 2}), true},
      {bytes({3}), false},
      {bytes({3, 0}), true},
      {bytes({4, 0, 0, 0, 0, 0, 0, 0, 0, 0}), false},
      {bytes({255, 1}), false},
  };
  for (const auto& c : cases) EXPECT_EQ(parseFrame(c.msg).has_value(), c.parsed) << ::testing::PrintToString(c.msg);
}

TEST(FrameMsg, FieldsAreBigEndianAndPayloadRunsToTheEnd) {
  const base::Bytes tileMsg = bytes({0, 0x01, 0x02, 0x03, 0x04, 7, 7, 7, 7, 0xff, 0xd8});
  auto tile = parseFrame(tileMsg);
  ASSERT_TRUE(tile);
  // Bytes 5 to 8, the four sevens, belong to neither the coordinates nor the payload; jpeg starts
  // at byte 9.
  auto& t = std::get<TileMsg>(*tile);
  EXPECT_EQ(t.x, 0x0102);
  EXPECT_EQ(t.y, 0x0304);
  EXPECT_EQ(base::Bytes(t.jpeg.begin(), t.jpeg.end()), bytes({0xff, 0xd8}));

  auto rs = parseFrame(bytes({1, 0x40, 0x00, 0x00, 0x10}));
  ASSERT_TRUE(rs);
  EXPECT_EQ(std::get<ResizeMsg>(*rs).width, 16384);
  EXPECT_EQ(std::get<ResizeMsg>(*rs).height, 16);

  const base::Bytes cfgMsg = bytes({2, 0xee, 0x07, 0x80, 0x04, 0x38});
  auto cfg = parseFrame(cfgMsg);
  ASSERT_TRUE(cfg);
  EXPECT_EQ(std::get<VideoConfigMsg>(*cfg).width, 1920);
  EXPECT_EQ(std::get<VideoConfigMsg>(*cfg).height, 1080);
  EXPECT_TRUE(std::get<VideoConfigMsg>(*cfg).config.empty());

  // Only bit 0 marks a key frame: 0xfe gives false and 0xff gives true.
  for (int flags : {0, 1, 2, 3, 0xfe, 0xff}) {
    const base::Bytes msg = bytes({3, flags, 0, 0, 1});
    auto vf = parseFrame(msg);
    ASSERT_TRUE(vf);
    EXPECT_EQ(std::get<VideoFrameMsg>(*vf).key, (flags & 1) != 0) << flags;
    EXPECT_EQ(std::get<VideoFrameMsg>(*vf).unit.size(), 3u);
  }
}

TEST(FrameMsg, EncodersRoundTrip) {
  base::Bytes payload = bytes({9, 8, 7});
  // The parsed views point into the message, so each message is kept.
  const base::Bytes tileMsg = encodeTileFrame(100, 50, payload), cfgMsg = encodeVideoConfigFrame(320, 240, payload),
                    vMsg = encodeVideoFrame(true, payload);
  auto t = parseFrame(tileMsg);
  ASSERT_TRUE(t);
  EXPECT_EQ(std::get<TileMsg>(*t).x, 100);
  EXPECT_EQ(std::get<TileMsg>(*t).y, 50);
  EXPECT_EQ(std::get<TileMsg>(*t).jpeg.size(), 3u);
  // A temporary will do here, since only a number is read from the result and no view into the
  // message.
  auto r = parseFrame(encodeResizeFrame(640, 480));
  ASSERT_TRUE(r);
  EXPECT_EQ(std::get<ResizeMsg>(*r).width, 640);
  auto c = parseFrame(cfgMsg);
  ASSERT_TRUE(c);
  EXPECT_EQ(std::get<VideoConfigMsg>(*c).height, 240);
  EXPECT_EQ(std::get<VideoConfigMsg>(*c).config.size(), 3u);
  auto v = parseFrame(vMsg);
  ASSERT_TRUE(v);
  EXPECT_TRUE(std::get<VideoFrameMsg>(*v).key);
}
