#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "openh264/video_stream.hpp"
#include "testkit/media/fake_video_decoder.hpp"
#include "testkit/media/h264_encoder.hpp"
#include "testkit/media/pictures.hpp"

using namespace openh264;
using namespace testkit::media;

namespace {

base::Bytes b(std::initializer_list<int> v) {
  base::Bytes out;
  for (int x : v) out.push_back(std::uint8_t(x));
  return out;
}

struct FakeStream : ::testing::Test {
  std::shared_ptr<FakeDecoderLog> log = std::make_shared<FakeDecoderLog>();
  VideoStream stream{fakeDecoderFactory(log)};
  int pictures = 0;
  VideoStream::Sink sink = [this](const RGBAImage&) { ++pictures; };

  void SetUp() override { log->picture = solidPicture(8, 8, {1, 2, 3}); }
};

}  // namespace

TEST_F(FakeStream, UnitsBeforeAnyConfigurationAreDropped) {
  EXPECT_FALSE(stream.onVideoFrame(b({1, 2}), true, sink));
  EXPECT_FALSE(stream.onVideoFrame(b({3}), false, sink));
  EXPECT_EQ(log->made, 0);
  EXPECT_TRUE(log->units.empty());
  EXPECT_EQ(pictures, 0);
}

TEST_F(FakeStream, KeyUnitsFollowTheStoredConfigurationOthersGoAlone) {
  ASSERT_TRUE(stream.onVideoConfig(b({0xc0, 0xc1})));
  EXPECT_TRUE(stream.onVideoFrame(b({1, 2}), true, sink));
  EXPECT_TRUE(stream.onVideoFrame(b({3}), false, sink));
  // A new configuration replaces the old one and keeps the decoder.
  ASSERT_TRUE(stream.onVideoConfig(b({0xd0})));
  EXPECT_TRUE(stream.onVideoFrame(b({4}), true, sink));
  // An empty configuration is stored too: key units then go alone.
  ASSERT_TRUE(stream.onVideoConfig({}));
  EXPECT_TRUE(stream.onVideoFrame(b({5}), true, sink));
  std::lock_guard lk(log->mu);
  EXPECT_EQ(log->made, 1);
  ASSERT_EQ(log->units.size(), 4u);
  EXPECT_EQ(log->units[0], b({0xc0, 0xc1, 1, 2}));
  EXPECT_EQ(log->units[1], b({3}));
  EXPECT_EQ(log->units[2], b({0xd0, 4}));
  EXPECT_EQ(log->units[3], b({5}));
  EXPECT_EQ(log->keys, (std::vector<bool>{true, false, true, true}));
  EXPECT_EQ(pictures, 4);
}

TEST_F(FakeStream, ErrorsAndNoPictureYetAreDroppedQuietly) {
  stream.onVideoConfig(b({7}));
  log->picture.reset();
  EXPECT_FALSE(stream.onVideoFrame(b({1}), false, sink));
  log->error = base::Error("openh264: bad decoded frame geometry");
  EXPECT_FALSE(stream.onVideoFrame(b({1}), false, sink));
  EXPECT_EQ(pictures, 0);
}

TEST_F(FakeStream, ResetClosesTheDecoderAndForgetsTheConfiguration) {
  stream.onVideoConfig(b({0xc0}));
  stream.reset();
  EXPECT_FALSE(stream.hasDecoder());
  EXPECT_EQ(log->closed, 1);
  EXPECT_FALSE(stream.onVideoFrame(b({1}), true, sink));
  // The next configuration makes a new decoder; the old configuration is gone.
  ASSERT_TRUE(stream.onVideoConfig({}));
  EXPECT_EQ(log->made, 2);
  EXPECT_TRUE(stream.onVideoFrame(b({2}), true, sink));
  EXPECT_EQ(log->units.back(), b({2}));
}

TEST_F(FakeStream, AFailedCreationIsRetriedByTheNextConfiguration) {
  log->failMakes = 1;
  EXPECT_FALSE(stream.onVideoConfig(b({0xc0})));
  EXPECT_FALSE(stream.onVideoFrame(b({1}), true, sink));
  EXPECT_TRUE(stream.onVideoConfig(b({0xc0})));
  EXPECT_TRUE(stream.onVideoFrame(b({1}), true, sink));
}

// The whole path with the real decoder: configuration split off the first
// access unit, key and predicted units, a reset and a fresh start.
TEST(VideoStreamReal, DecodesAStreamAndStartsOverAfterReset) {
  const int w = 256, h = 144;
  auto enc = *H264Encoder::create(w, h, {.bitrate = 10'000'000});
  VideoStream stream;
  std::vector<EncodedFrame> frames;
  for (int i = 0; i < 6; ++i) frames.push_back(*enc->encode(movingSquare(w, h, i)));
  ASSERT_TRUE(frames[0].key);
  RGBAImage fb;
  auto copy = [&](const RGBAImage& p) { fb = p; };

  ASSERT_FALSE(stream.onVideoFrame(frames[0].unit, true, copy)) << "no decoder before a configuration";
  ASSERT_TRUE(stream.onVideoConfig(frames[0].config));
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(stream.onVideoFrame(frames[i].unit, frames[i].key, copy)) << i;
    EXPECT_LT(meanAbsError(fb, movingSquare(w, h, i)), 3.0) << i;
  }
  stream.reset();
  EXPECT_FALSE(stream.onVideoFrame(frames[1].unit, false, copy));
  ASSERT_TRUE(stream.onVideoConfig(frames[0].config));
  EXPECT_FALSE(stream.onVideoFrame(frames[2].unit, false, copy)) << "a fresh decoder cannot decode a P unit";
  ASSERT_TRUE(stream.onVideoFrame(frames[0].unit, true, copy));
  EXPECT_EQ(fb.width, w);
}

// The read task decodes while another task resets and reconfigures, and a
// drawing task reads the framebuffer under the screen lock: the sink runs
// under the decoder lock and takes the screen lock, the order the screen
// uses. Run under ThreadSanitizer this shows the locking is sound.
TEST(VideoStreamReal, ResetWhileAnotherThreadDecodesIsClean) {
  const int w = 192, h = 128;
  auto enc = *H264Encoder::create(w, h);
  std::vector<EncodedFrame> frames;
  for (int i = 0; i < 30; ++i) frames.push_back(*enc->encode(movingSquare(w, h, i), i % 10 == 0));
  VideoStream stream;
  std::mutex screenMu;
  RGBAImage fb;
  std::atomic<int> pictures{0};
  std::atomic<bool> stop{false};
  stream.onVideoConfig(frames[0].config);

  std::thread reader([&] {
    while (!stop)
      for (const auto& f : frames) {
        if (stream.onVideoFrame(f.unit, f.key, [&](const RGBAImage& p) {
              std::lock_guard lk(screenMu);
              fb = p;
            }))
          ++pictures;
        std::this_thread::yield();  // frames arrive one by one off the network
      }
  });
  std::thread drawer([&] {
    while (!stop) {
      {
        std::lock_guard lk(screenMu);
        if (!fb.empty()) {
          EXPECT_EQ(fb.pix.size(), std::size_t(fb.width) * fb.height * 4);
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  // A bounded number of resets (a new decoder each is slow under the
  // sanitizers), spaced so the reader gets its turns.
  for (int resets = 0; resets < 12; ++resets) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    stream.reset();
    stream.onVideoConfig(frames[0].config);
  }
  // The reader goes on until it has had a picture: on a busy machine it
  // may not have had a turn between the resets at all.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (pictures.load() == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  stop = true;
  reader.join();
  drawer.join();
  EXPECT_GT(pictures.load(), 0);
  // Whatever interleaving happened, the stream still works afterwards.
  stream.reset();
  stream.onVideoConfig(frames[0].config);
  EXPECT_TRUE(stream.onVideoFrame(frames[0].unit, true, [](const RGBAImage&) {}));
}
