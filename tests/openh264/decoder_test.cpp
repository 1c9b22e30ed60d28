/*
 * Feeds the decoder real H.264 units from the test kit's encoder, along with junk and cut units,
 * and compares what comes out with the source pictures. Decode has three outcomes that the tests
 * keep apart: an error, success with a null picture, and success with a picture. A stream has to
 * begin with a key frame's accessUnit(); predicted units depend on what was decoded before them.
 * Close and reset change that state, so decoding after each of them is covered, as is a close
 * while another thread decodes.
 */
#include <gtest/gtest.h>

#include <thread>

#include "openh264/decoder.hpp"
#include "sps_writer.hpp"
#include "testkit/media/h264_encoder.hpp"
#include "testkit/media/log_capture.hpp"
#include "testkit/media/pictures.hpp"

using namespace openh264;
using testkit::media::H264Encoder;
using testkit::media::meanAbsError;
using testkit::media::Rgb;

namespace {

// A failure is recorded with EXPECT because gtest's ASSERT macros return without a value and so
// work only in void functions. The null result lets a caller stop the test itself.
std::unique_ptr<Decoder> newDecoder() {
  auto d = NewDecoder();
  EXPECT_TRUE(d) << (d ? "" : d.error().message());
  return d ? std::move(*d) : nullptr;
}

std::unique_ptr<H264Encoder> newEncoder(int w, int h) {
  auto e = H264Encoder::create(w, h, {.bitrate = 20'000'000});
  EXPECT_TRUE(e) << (e ? "" : e.error().message());
  return e ? std::move(*e) : nullptr;
}

}  // namespace

// Each access unit gives its picture at once (no reordering delay) and the
// picture matches what was encoded.
TEST(Decoder, DecodesSyntheticPicturesCloseToTheSource) {
  const int w = 320, h = 240;
  auto enc = newEncoder(w, h);
  auto dec = newDecoder();
  ASSERT_TRUE(enc && dec);
  std::vector<RGBAImage> sources = {
      testkit::media::solidPicture(w, h, {0, 0, 0}),
      testkit::media::solidPicture(w, h, {255, 255, 255}),
      testkit::media::solidPicture(w, h, {200, 30, 90}),
  };
  for (int i = 0; i < 12; ++i) sources.push_back(testkit::media::movingSquare(w, h, i));
  int n = 0;
  for (const auto& src : sources) {
    auto f = enc->encode(src);
    ASSERT_TRUE(f) << f.error().message();
    if (f->skipped) continue;
    if (n == 0) {
      EXPECT_TRUE(f->key);
      EXPECT_FALSE(f->config.empty());
    }
    auto pic = dec->Decode(f->accessUnit());
    ASSERT_TRUE(pic) << pic.error().message();
    ASSERT_NE(*pic, nullptr) << "no picture for unit " << n;
    EXPECT_EQ((*pic)->width, w);
    EXPECT_EQ((*pic)->height, h);
    EXPECT_LT(meanAbsError(**pic, src), 3.0) << "unit " << n;
    ++n;
  }
  // Of the 15 sources at most five may be skipped; without this bound a run that skipped them all
  // would pass with nothing compared.
  EXPECT_GE(n, 10);
}

TEST(Decoder, ANewSequenceOfAnotherSizeGivesPicturesOfTheNewSize) {
  auto dec = newDecoder();
  ASSERT_TRUE(dec);
  testkit::media::H264Stream stream({.bitrate = 20'000'000});
  struct Step {
    int w, h;
  };
  // One decoder takes all four sequences, so its size has to grow, shrink and grow again, and
  // 640x360 has to work a second time after 176x144.
  for (auto s : {Step{320, 240}, Step{640, 360}, Step{176, 144}, Step{640, 360}}) {
    for (int i = 0; i < 3; ++i) {
      auto src = testkit::media::movingSquare(s.w, s.h, i, {10, 120, 10}, {250, 250, 250}, 32);
      auto f = stream.encode(src);
      ASSERT_TRUE(f);
      EXPECT_EQ(f->key, i == 0) << "a new size starts with a key frame";
      EXPECT_EQ(!f->config.empty(), i == 0);
      auto pic = dec->Decode(f->accessUnit());
      ASSERT_TRUE(pic && *pic);
      EXPECT_EQ((*pic)->width, s.w);
      EXPECT_EQ((*pic)->height, s.h);
      EXPECT_LT(meanAbsError(**pic, src), 3.0);
    }
  }
}

TEST(Decoder, PredictedUnitsWithoutTheirKeyFrameGiveNoPicture) {
  auto enc = newEncoder(320, 240);
  ASSERT_TRUE(enc);
  std::vector<testkit::media::EncodedFrame> frames;
  for (int i = 0; i < 4; ++i) frames.push_back(*enc->encode(testkit::media::movingSquare(320, 240, i)));
  auto dec = newDecoder();
  for (int i = 1; i < 4; ++i) {
    // A key frame here would rightly give a picture, so these must be predicted units for the
    // check to mean anything. The decoder may answer them with an error or with no picture.
    ASSERT_FALSE(frames[i].key);
    auto pic = dec->Decode(frames[i].unit);
    if (pic) {
      EXPECT_EQ(*pic, nullptr) << "a picture from a stream the decoder never saw start";
    }
  }
  // The stream starts properly at its key frame even after that garbage.
  auto pic = dec->Decode(frames[0].accessUnit());
  ASSERT_TRUE(pic && *pic);
  EXPECT_EQ((*pic)->width, 320);
}

TEST(Decoder, EmptyDataAndClosedDecoderGiveNoPictureAndNoError) {
  auto enc = newEncoder(64, 64);
  auto f = enc->encode(testkit::media::solidPicture(64, 64, {1, 2, 3}));
  ASSERT_TRUE(f);
  auto dec = newDecoder();
  auto none = dec->Decode({});
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, nullptr);
  dec->Close();
  EXPECT_TRUE(dec->closed());
  auto after = dec->Decode(f->accessUnit());
  ASSERT_TRUE(after);
  EXPECT_EQ(*after, nullptr);
  dec->Close();  // a second Close does nothing
  EXPECT_TRUE(dec->closed());
}

TEST(Decoder, ResetStartsAFreshStream) {
  auto enc = newEncoder(160, 96);
  std::vector<testkit::media::EncodedFrame> frames;
  for (int i = 0; i < 3; ++i) frames.push_back(*enc->encode(testkit::media::movingSquare(160, 96, i)));
  auto dec = newDecoder();
  ASSERT_TRUE(dec->Decode(frames[0].accessUnit()).value());
  ASSERT_TRUE(dec->reset());
  // The parameter sets and references are gone: a predicted unit decodes to nothing.
  auto pic = dec->Decode(frames[1].unit);
  if (pic) {
    EXPECT_EQ(*pic, nullptr);
  }
  ASSERT_TRUE(dec->Decode(frames[0].accessUnit()).value());
  // reset also revives a closed decoder.
  dec->Close();
  ASSERT_TRUE(dec->reset());
  EXPECT_FALSE(dec->closed());
}

TEST(Decoder, GarbageNeverCrashesAndTheStreamRecovers) {
  auto enc = newEncoder(128, 128);
  auto f = enc->encode(testkit::media::movingSquare(128, 128, 0));
  auto dec = newDecoder();
  std::uint32_t s = 12345;
  for (int round = 0; round < 200; ++round) {
    // % binds before +, so the sizes stay between 1 and 897 bytes: round 128 gives 1 + 896, and
    // round 129 wraps to 1 + 3. The fixed seed makes the same junk on each run.
    base::Bytes junk(std::size_t(1 + round * 7 % 900));
    for (auto& b : junk) {
      s = s * 1103515245 + 12345;
      b = std::uint8_t(s >> 16);
    }
    // A start code in front of every third block makes the junk look like a NAL unit, so it can
    // get further into the parser than bare bytes.
    if (round % 3 == 0) junk.insert(junk.begin(), {0, 0, 0, 1});
    (void)dec->Decode(junk);
  }
  // Truncated copies of a real unit too.
  base::Bytes au = f->accessUnit();
  for (std::size_t n = 1; n < au.size(); n += 13) (void)dec->Decode(base::ByteView(au.data(), n));
  ASSERT_TRUE(dec->reset());
  auto pic = dec->Decode(au);
  ASSERT_TRUE(pic && *pic);
  EXPECT_LT(meanAbsError(**pic, testkit::media::movingSquare(128, 128, 0)), 3.0);
}

TEST(Decoder, AStreamAnnouncingAHugePictureIsRefusedWithALoggedReason) {
  testkit::media::LogCapture log;
  auto dec = newDecoder();
  // The arguments count macroblocks of 16 pixels: 2048 * 16 = 32768 on each side. Such a size must
  // come back as an error, not as success with a null picture.
  base::Bytes unit = sps_writer::sps(2048, 2048);  // 32768 x 32768
  auto pic = dec->Decode(unit);
  ASSERT_FALSE(pic);
  EXPECT_EQ(pic.error().code(), base::Code::TooLarge);
  EXPECT_TRUE(log.has({"refused", "32768x32768"})) << ::testing::PrintToString(log.lines());
  // The decoder is still usable.
  auto enc = newEncoder(64, 48);
  auto f = enc->encode(testkit::media::solidPicture(64, 48, {9, 9, 9}));
  auto ok = dec->Decode(f->accessUnit());
  ASSERT_TRUE(ok && *ok);
}

// Close from another thread while one decodes: the close waits for the
// decode in progress and later decodes give no picture.
TEST(Decoder, CloseWhileAnotherThreadDecodesIsClean) {
  auto enc = newEncoder(320, 240);
  std::vector<base::Bytes> units;
  for (int i = 0; i < 20; ++i) units.push_back(enc->encode(testkit::media::movingSquare(320, 240, i))->accessUnit());
  for (int round = 0; round < 5; ++round) {
    auto dec = newDecoder();
    std::atomic<bool> started{false};
    std::thread t([&] {
      for (int rep = 0; rep < 3; ++rep)
        for (const auto& u : units) {
          started = true;
          auto pic = dec->Decode(u);
          if (pic && *pic) {
            // The picture is read after Decode returned, when the other thread may already have
            // closed the decoder, so its pixels must outlive the close. volatile keeps the read
            // from being optimised away.
            volatile std::uint8_t sink = (*pic)->pix[0];
            (void)sink;
          }
        }
    });
    while (!started) std::this_thread::yield();
    // The flag is set just before the first Decode, so the close can land anywhere among the 60
    // decodes of the round. The join must come before dec goes out of scope, because the thread
    // uses it by reference.
    dec->Close();
    t.join();
    EXPECT_TRUE(dec->closed());
  }
}
