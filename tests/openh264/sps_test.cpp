/*
 * Checks how a stream is cut into NAL units and how the picture size a parameter set announces is
 * read and judged. Real encoder output shows that the parsed size agrees with the encoder, while
 * sets built by sps_writer bring in sizes at and past the limits and data cut short. The splitter
 * is also compared with a slow, plain one over fixed and pseudo-random streams. The tests share no
 * state.
 */
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "openh264/sps.hpp"
#include "sps_writer.hpp"
#include "testkit/media/h264_encoder.hpp"
#include "testkit/media/pictures.hpp"

using namespace openh264;

TEST(Sps, ReadsTheSizeTheEncoderAnnounces) {
  struct Case {
    int w, h, codedH;
  };
  // The height read is the coded one, in whole macroblocks of 16 rows: 1080 needs 68 of them, so
  // 1088.
  for (auto c : {Case{320, 240, 240}, Case{1920, 1080, 1088}, Case{176, 144, 144}}) {
    auto enc = testkit::media::H264Encoder::create(c.w, c.h);
    ASSERT_TRUE(enc) << enc.error().message();
    auto f = (*enc)->encode(testkit::media::movingSquare(c.w, c.h, 0));
    ASSERT_TRUE(f);
    ASSERT_FALSE(f->config.empty());
    int found = 0;
    forEachNal(f->config, [&](base::ByteView nal) {
      // The low five bits of the first byte are the unit's type: 0x67 & 0x1f is 7, a sequence
      // parameter set. The return skips this unit only.
      if ((nal[0] & 0x1f) != 7) return;
      auto size = parseSpsSize(nal);
      ASSERT_TRUE(size) << size.error().message();
      EXPECT_EQ(size->width, c.w);
      EXPECT_EQ(size->height, c.codedH);
      ++found;
    });
    // Without this count the test would pass even if the callback never saw a parameter set.
    EXPECT_EQ(found, 1);
    EXPECT_TRUE(checkAnnouncedSize(f->accessUnit()));
  }
}

TEST(Sps, SplitsAnnexBStreamsOnThreeAndFourByteStartCodes) {
  base::Bytes s = {0, 0, 0, 1, 0x67, 1, 2, 0, 0, 1, 0x68, 3, 0, 0, 0, 1, 0x65, 4, 5};
  std::vector<base::Bytes> nals;
  forEachNal(s, [&](base::ByteView n) { nals.emplace_back(n.begin(), n.end()); });
  ASSERT_EQ(nals.size(), 3u);
  EXPECT_EQ(nals[0], (base::Bytes{0x67, 1, 2}));
  EXPECT_EQ(nals[1], (base::Bytes{0x68, 3}));
  EXPECT_EQ(nals[2], (base::Bytes{0x65, 4, 5}));
}

// The scan that finds start codes quickly splits every stream exactly as
// the plain definition does (a start code is 00 00 01 wherever it begins,
// found left to right without overlap, a zero before it belongs to it):
// streams dense with zeros and ones, start codes at both ends, back to back
// and cut short.
TEST(Sps, SplitsEveryStreamAsTheByteByByteDefinition) {
  auto byDefinition = [](base::ByteView s) {
    std::vector<base::Bytes> out;
    std::optional<std::size_t> begin;
    auto emit = [&](std::size_t from, std::size_t to) {
      if (to > from) out.emplace_back(s.begin() + long(from), s.begin() + long(to));
    };
    // Written as a sum because size() - 3 would wrap around for streams shorter than three bytes.
    for (std::size_t i = 0; i + 3 <= s.size();) {
      if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
        if (begin) {
          std::size_t end = i;
          // Only one zero goes: 65 00 00 00 00 01 gives the unit 65 00.
          if (end > *begin && s[end - 1] == 0) --end;
          emit(*begin, end);
        }
        begin = i + 3;
        i += 3;
      } else {
        ++i;
      }
    }
    if (begin) emit(*begin, s.size());
    return out;
  };
  auto scanned = [](base::ByteView s) {
    std::vector<base::Bytes> out;
    forEachNal(s, [&](base::ByteView n) { out.emplace_back(n.begin(), n.end()); });
    return out;
  };
  std::vector<base::Bytes> streams = {
      {},
      {0, 0, 1},
      {0, 0, 1, 0, 0, 1},
      {0, 0, 0, 1, 0, 0, 0, 1, 9},
      {1, 1, 0, 1, 0, 0, 1},
      {0, 0, 1, 0x65, 0, 0, 0, 0, 1, 0x41, 0, 0},
      {0, 1, 0, 0, 1, 5, 0, 0},
  };
  std::uint32_t seed = 12345;
  for (int n = 0; n < 400; ++n) {
    base::Bytes s(std::size_t(seed % 97));
    for (auto& b : s) {
      seed = seed * 1664525u + 1013904223u;
      // The top byte is used because the low bits of such a generator repeat after a few steps.
      const std::uint32_t r = seed >> 24;
      b = r < 120 ? 0 : r < 200 ? 1 : std::uint8_t(r);
    }
    streams.push_back(std::move(s));
  }
  for (const auto& s : streams) EXPECT_EQ(scanned(s), byDefinition(s)) << s.size();
}

TEST(Sps, HostileSizesAreRefusedAndPlausibleOnesPass) {
  struct Case {
    std::uint32_t wMbs, hMbs;
    bool ok;
  };
  const Case cases[] = {
      {120, 68, true},        // 1920x1088
      {1024, 4, true},        // 16384 wide, a thin strip
      {1025, 4, false},       // 16400 wide
      {4, 1025, false},       // 16400 tall
      {1024, 1024, false},    // 16384x16384: far over the largest frame H.264 defines
      {480, 270, true},       // 7680x4320 (8K), the largest real screens
      {65535, 65535, false},  // absurd
  };
  for (const auto& c : cases) {
    auto st = checkAnnouncedSize(sps_writer::sps(c.wMbs, c.hMbs));
    EXPECT_EQ(bool(st), c.ok) << c.wMbs << "x" << c.hMbs;
    if (!st) {
      EXPECT_EQ(st.error().code(), base::Code::TooLarge);
    }
  }
}

TEST(Sps, TruncatedParameterSetsAreUnreadable) {
  base::Bytes full = sps_writer::sps(20, 15);
  // Five bytes are the start code and the NAL header; eight end after the level, before the first
  // variable-length field, so no size can be read.
  for (std::size_t n = 5; n < 9; ++n) {
    base::Bytes cut(full.begin(), full.begin() + long(n));
    auto st = checkAnnouncedSize(cut);
    ASSERT_FALSE(st) << n;
    EXPECT_EQ(st.error().code(), base::Code::Invalid);
  }
}
