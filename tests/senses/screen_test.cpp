// The remote screen: frame-channel messages in, framebuffer and drawing
// snapshot out — with a fake decoder for the screen's own rules, the real
// decoder for pictures from the host double, and hostile messages that
// must be refused with a logged reason.
#include <algorithm>
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "openh264/decoder.hpp"
#include "openh264/frame_msg.hpp"
#include "tests/openh264/sps_writer.hpp"
#include "tests/senses/rig.hpp"
#include "testkit/host/screen_host.hpp"
#include "testkit/media/fake_video_decoder.hpp"
#include "testkit/media/h264_encoder.hpp"
#include "testkit/media/jpeg_encode.hpp"
#include "testkit/media/log_capture.hpp"
#include "testkit/media/pictures.hpp"
#include "viewerapp/senses/screen.hpp"

namespace {

using namespace std::chrono_literals;
using openh264::encodeResizeFrame;
using openh264::encodeTileFrame;
using openh264::encodeVideoConfigFrame;
using openh264::encodeVideoFrame;
using openh264::RGBAImage;
using testkit::media::FakeDecoderLog;
using testkit::media::LogCapture;
using testkit::media::meanAbsError;
using testkit::media::pixelAt;
using testkit::media::solidPicture;
using viewerapp::screen;

base::Bytes jpegOf(const RGBAImage& pic) {
  auto j = testkit::media::encodeJPEG(pic, 95);
  EXPECT_TRUE(j);
  return j ? *j : base::Bytes();
}

struct FakeScreen : ::testing::Test {
  std::shared_ptr<FakeDecoderLog> log = std::make_shared<FakeDecoderLog>();
  screen scr{testkit::media::fakeDecoderFactory(log)};
};

TEST_F(FakeScreen, SizesInsideTheLimitAreTakenAndOthersRefusedWithAReason) {
  LogCapture cap;
  struct Case {
    int w, h;
    bool ok;
  } cases[] = {{16384, 1, true}, {1, 16384, true}, {0, 100, false}, {100, 0, false}, {16385, 100, false},
               {100, 65535, false}, {640, 480, true}};
  for (const auto& c : cases) {
    scr.reset();
    scr.onFrame(encodeResizeFrame(std::uint16_t(c.w), std::uint16_t(c.h)));
    auto d = scr.size();
    EXPECT_EQ(d.ok, c.ok) << c.w << "x" << c.h;
    if (c.ok) {
      EXPECT_EQ(d.w, c.w);
      EXPECT_EQ(d.h, c.h);
    }
  }
  EXPECT_TRUE(cap.has({"screen: refused a framebuffer of 16385x100"}));
  EXPECT_TRUE(cap.has({"screen: refused a framebuffer of 0x100"}));
}

// Three 5K monitors side by side: within the side limit, so the picture is
// taken like any other; its tiles land where the host put them.
TEST_F(FakeScreen, AWideDesktopOfSeveralMonitorsIsShown) {
  scr.onFrame(encodeResizeFrame(15360, 2880));
  auto d = scr.size();
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.w, 15360);
  EXPECT_EQ(d.h, 2880);
  scr.onFrame(encodeTileFrame(15000, 2800, jpegOf(solidPicture(64, 64, {10, 200, 30}))));
  auto img = scr.imageOp();
  ASSERT_TRUE(img.ok);
  EXPECT_NEAR(pixelAt(*img.image, 15030, 2830)[1], 200, 6);
  EXPECT_EQ(scr.problem(), "");
}

// When the memory here cannot hold the picture the screen says so, and the
// next picture that fits clears the text; a decoded picture is held to the
// same check.
TEST_F(FakeScreen, APictureTooLargeForTheMemoryHereIsSaidNotLeftBlank) {
  scr.setMemoryCheck([](std::size_t bytes) { return bytes <= std::size_t(8) << 20; });
  scr.onFrame(encodeResizeFrame(15360, 2880));
  EXPECT_FALSE(scr.size().ok);
  EXPECT_EQ(scr.problem(),
            "The remote screen is 15360 × 2880 pixels — more than the memory free on this computer can hold, so no "
            "picture can be shown. Closing other programs may help.");
  scr.onFrame(encodeResizeFrame(640, 480));
  EXPECT_TRUE(scr.size().ok);
  EXPECT_EQ(scr.problem(), "");

  {
    std::lock_guard lk(log->mu);
    log->picture = solidPicture(2048, 1536, {1, 2, 3});  // 12 MiB
  }
  scr.onFrame(encodeVideoConfigFrame(640, 480, base::Bytes{0, 0, 0, 1, 0x67}));  // the size it has
  scr.onFrame(encodeVideoFrame(true, base::Bytes{0, 0, 0, 1, 0x65}));
  EXPECT_EQ(scr.size().w, 640);  // the old picture stays
  EXPECT_NE(scr.problem().find("2048 × 1536"), std::string::npos) << scr.problem();
  scr.reset();
  EXPECT_EQ(scr.problem(), "");
}

TEST_F(FakeScreen, ShortAndUnknownMessagesChangeNothing) {
  const base::Bytes msgs[] = {{}, {0, 0, 1, 0, 2, 9, 9, 9}, {1, 0, 10, 0}, {2, 0, 0, 10, 0}, {3}, {7, 1, 2, 3, 4, 5}};
  for (const auto& m : msgs) scr.onFrame(m);
  EXPECT_FALSE(scr.size().ok);
  EXPECT_EQ(scr.changes(), 0u);
  EXPECT_EQ(log->made, 0);
}

TEST_F(FakeScreen, TileBeforeAnySizeMakesAFramebufferThatHoldsIt) {
  auto tile = solidPicture(64, 32, {200, 40, 10});
  scr.onFrame(encodeTileFrame(100, 50, jpegOf(tile)));
  auto d = scr.size();
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.w, 164);
  EXPECT_EQ(d.h, 82);
  EXPECT_EQ(scr.codecName(), "JPEG");
  auto img = scr.imageOp();
  ASSERT_TRUE(img.ok);
  const auto* inside = pixelAt(*img.image, 130, 60);
  EXPECT_NEAR(inside[0], 200, 6);
  EXPECT_NEAR(inside[1], 40, 6);
  EXPECT_NEAR(inside[2], 10, 6);
  const auto* outside = pixelAt(*img.image, 10, 10);
  EXPECT_EQ(outside[0] + outside[1] + outside[2] + outside[3], 0);
}

TEST_F(FakeScreen, TilesPastTheEdgeAreClippedAndReplaceWhatTheyCover) {
  scr.resize(100, 80);
  scr.blit(0, 0, solidPicture(100, 80, {0, 0, 255}));
  scr.blit(90, 70, solidPicture(40, 40, {255, 0, 0}));
  auto img = scr.imageOp();
  ASSERT_TRUE(img.ok);
  EXPECT_EQ(img.w, 100);
  EXPECT_EQ(img.h, 80);
  EXPECT_EQ(pixelAt(*img.image, 99, 79)[0], 255);
  EXPECT_EQ(pixelAt(*img.image, 89, 79)[2], 255);
  EXPECT_EQ(pixelAt(*img.image, 99, 69)[2], 255);
}

TEST_F(FakeScreen, TileFarOutIsCappedOrRefusedNeverAPictureOverTheLimit) {
  LogCapture cap;
  // Far past the limit: refused, nothing allocated.
  scr.onFrame(encodeTileFrame(65535, 10, jpegOf(solidPicture(16, 16, {1, 2, 3}))));
  EXPECT_FALSE(scr.size().ok);
  EXPECT_TRUE(cap.has({"screen: refused a tile at (65535, 10)"}));
  // Reaching past it: the framebuffer stops at the limit and the tile is clipped.
  scr.onFrame(encodeTileFrame(16380, 0, jpegOf(solidPicture(16, 8, {250, 250, 250}))));
  auto d = scr.size();
  ASSERT_TRUE(d.ok);
  EXPECT_EQ(d.w, 16384);
  EXPECT_EQ(d.h, 8);
}

TEST_F(FakeScreen, HostileTilesAreRefusedWithAReason) {
  LogCapture cap;
  auto announced = testkit::media::jpegWithAnnouncedSize(jpegOf(solidPicture(16, 16, {9, 9, 9})), 20000, 20000);
  scr.onFrame(encodeTileFrame(0, 0, announced));
  EXPECT_TRUE(cap.has({"refused JPEG tile", "20000"}));
  auto bomb = testkit::media::manyScanJPEG(64, 64, 700);
  ASSERT_TRUE(bomb);
  scr.onFrame(encodeTileFrame(0, 0, *bomb));
  EXPECT_TRUE(cap.has({"refused JPEG tile", "scans"}));
  scr.onFrame(encodeTileFrame(0, 0, base::Bytes{0xff, 0xd8, 0xff, 0x00, 0x13}));  // broken: dropped quietly
  EXPECT_FALSE(scr.size().ok);
}

TEST_F(FakeScreen, UnitsBeforeAConfigurationAreDropped) {
  scr.onFrame(encodeVideoFrame(true, base::Bytes{0, 0, 0, 1, 0x65, 1}));
  EXPECT_EQ(log->made, 0);
  EXPECT_FALSE(scr.size().ok);
}

TEST_F(FakeScreen, KeyUnitsAreDecodedAfterTheConfigurationOthersAlone) {
  log->picture = solidPicture(32, 16, {1, 2, 3});
  const base::Bytes cfg = {0, 0, 0, 1, 0x67, 0xAA};
  const base::Bytes unit = {0, 0, 0, 1, 0x65, 0xBB};
  scr.onFrame(encodeVideoConfigFrame(640, 480, cfg));
  EXPECT_EQ(log->made, 1);
  EXPECT_EQ(scr.size().w, 640);
  scr.onFrame(encodeVideoFrame(true, unit));
  scr.onFrame(encodeVideoFrame(false, unit));
  ASSERT_EQ(log->units.size(), 2u);
  base::Bytes both = cfg;
  both.insert(both.end(), unit.begin(), unit.end());
  EXPECT_EQ(log->units[0], both);
  EXPECT_EQ(log->units[1], unit);
  // The decoded picture's size wins over the configured one.
  auto d = scr.size();
  EXPECT_EQ(d.w, 32);
  EXPECT_EQ(d.h, 16);
  EXPECT_EQ(scr.codecName(), "H.264");
}

TEST_F(FakeScreen, ResetForgetsEverythingAndTheNextConfigurationMakesANewDecoder) {
  log->picture = solidPicture(8, 8, {1, 2, 3});
  scr.onFrame(encodeVideoConfigFrame(8, 8, base::Bytes{1}));
  scr.onFrame(encodeVideoFrame(true, base::Bytes{2}));
  ASSERT_TRUE(scr.imageOp().ok);
  scr.reset();
  EXPECT_FALSE(scr.size().ok);
  EXPECT_EQ(scr.codecName(), "");
  EXPECT_FALSE(scr.imageOp().ok);
  EXPECT_EQ(log->closed, 1);
  scr.onFrame(encodeVideoFrame(true, base::Bytes{3}));  // no decoder: dropped
  EXPECT_EQ(log->units.size(), 1u);
  scr.onFrame(encodeVideoConfigFrame(8, 8, base::Bytes{}));
  EXPECT_EQ(log->made, 2);
}

TEST_F(FakeScreen, DecodeErrorsKeepThePreviousPicture) {
  log->picture = solidPicture(8, 8, {10, 20, 30});
  scr.onFrame(encodeVideoConfigFrame(8, 8, base::Bytes{1}));
  scr.onFrame(encodeVideoFrame(true, base::Bytes{2}));
  const auto before = scr.changes();
  log->picture.reset();
  log->error = base::Error("broken unit");
  scr.onFrame(encodeVideoFrame(false, base::Bytes{3}));
  EXPECT_EQ(scr.changes(), before);
  EXPECT_EQ(pixelAt(*scr.imageOp().image, 0, 0)[0], 10);
}

TEST_F(FakeScreen, SnapshotsAreNewOnlyAfterAChangeAndNeverChangeUnderTheView) {
  EXPECT_FALSE(scr.imageOp().ok);
  scr.resize(16, 16);
  scr.blit(0, 0, solidPicture(16, 16, {50, 50, 50}));
  auto first = scr.imageOp();
  auto again = scr.imageOp();
  EXPECT_EQ(first.serial, again.serial);
  EXPECT_EQ(first.image, again.image);
  scr.blit(0, 0, solidPicture(16, 16, {90, 90, 90}));
  auto second = scr.imageOp();
  EXPECT_NE(second.serial, first.serial);
  // The view still holds the first one: it shows what it showed.
  EXPECT_EQ(pixelAt(*first.image, 3, 3)[0], 50);
  EXPECT_EQ(pixelAt(*second.image, 3, 3)[0], 90);
  // Buffers the view let go of are used again.
  const auto* firstBuffer = first.image.get();
  first = {};
  again = {};
  scr.blit(0, 0, solidPicture(16, 16, {7, 7, 7}));
  auto third = scr.imageOp();
  EXPECT_EQ(third.image.get(), firstBuffer);
  EXPECT_EQ(pixelAt(*third.image, 3, 3)[0], 7);
}

TEST(RealScreen, HostileStreamConfigurationIsRefusedWithAReason) {
  LogCapture cap;
  screen scr;
  scr.onFrame(encodeVideoConfigFrame(640, 480, base::Bytes{}));
  scr.onFrame(encodeVideoFrame(true, sps_writer::sps(2048, 2048)));  // 32768 x 32768
  EXPECT_TRUE(cap.has({"screen: refused H.264 data"}));
  EXPECT_EQ(scr.size().w, 640);
  EXPECT_EQ(scr.codecName(), "");
}

// The real decoder's pictures reach the drawing copy exactly as the
// decoder's own RGBA conversion makes them, whether the view looked at
// every picture or skipped some; a JPEG tile after a picture draws over
// that picture (not over an older one), and the next picture replaces both.
// Encodes n pictures, the first a key frame, and what the screen must show
// for each: the decoder's own conversion of its unit, by a decoder of its own.
template <class Picture>
void encodeAndDecode(int w, int h, int n, Picture picture, std::vector<testkit::media::EncodedFrame>& frames,
                     std::vector<RGBAImage>& want) {
  auto enc = testkit::media::H264Encoder::create(w, h);
  ASSERT_TRUE(enc);
  for (int i = 0; i < n; ++i) {
    auto f = (*enc)->encode(picture(i), i == 0);
    ASSERT_TRUE(f);
    ASSERT_FALSE(f->skipped);
    frames.push_back(*f);
  }
  auto ref = openh264::NewDecoder();
  ASSERT_TRUE(ref);
  for (const auto& f : frames) {
    auto pic = (*ref)->Decode(f.key ? f.accessUnit() : f.unit);
    ASSERT_TRUE(pic && *pic);
    want.push_back(**pic);
  }
}

TEST(RealScreen, PicturesReachTheDrawingCopyExactlyAndTilesDrawOverTheLatest) {
  const int w = 96, h = 64;  // chroma rows and columns of odd count too
  std::vector<testkit::media::EncodedFrame> frames;
  std::vector<RGBAImage> want;
  ASSERT_NO_FATAL_FAILURE(encodeAndDecode(
      w, h, 5, [&](int i) { return testkit::media::movingSquare(w, h, i * 7); }, frames, want));
  screen scr;
  scr.onFrame(encodeVideoConfigFrame(w, h, frames[0].config));
  std::uint64_t serial = 0;
  auto drawn = [&] {
    auto img = scr.imageOp();
    EXPECT_TRUE(img.ok);
    EXPECT_NE(img.serial, serial) << "a new picture makes a new snapshot";
    serial = img.serial;
    return img.image ? *img.image : RGBAImage{};
  };
  scr.onFrame(encodeVideoFrame(true, frames[0].unit));
  EXPECT_EQ(drawn().pix, want[0].pix);
  // Two pictures without a look between them: the latest is drawn.
  scr.onFrame(encodeVideoFrame(false, frames[1].unit));
  scr.onFrame(encodeVideoFrame(false, frames[2].unit));
  EXPECT_EQ(drawn().pix, want[2].pix);
  // A tile over a picture the view has not drawn yet.
  scr.onFrame(encodeVideoFrame(false, frames[3].unit));
  auto tile = solidPicture(16, 16, {250, 10, 10});
  scr.onFrame(encodeTileFrame(40, 24, jpegOf(tile)));
  EXPECT_EQ(scr.codecName(), "JPEG");
  RGBAImage got = drawn();
  ASSERT_EQ(got.width, w);
  int outside = 0, insideOff = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const bool in = x >= 40 && x < 56 && y >= 24 && y < 40;
      const std::uint8_t* g = pixelAt(got, x, y);
      const std::uint8_t* r = in ? pixelAt(tile, x - 40, y - 24) : pixelAt(want[3], x, y);
      const int diff = std::abs(g[0] - r[0]) + std::abs(g[1] - r[1]) + std::abs(g[2] - r[2]);
      if (!in && diff != 0) ++outside;
      if (in && diff > 12) ++insideOff;
    }
  EXPECT_EQ(outside, 0) << "the tile drew over another picture than the latest";
  EXPECT_EQ(insideOff, 0);
  // The next picture replaces picture and tile alike.
  scr.onFrame(encodeVideoFrame(false, frames[4].unit));
  EXPECT_EQ(drawn().pix, want[4].pix);
  EXPECT_EQ(scr.codecName(), "H.264");
}

// The hand-off of decoded pictures to a view drawing on another task: every
// snapshot the view gets is one of the decoded pictures exactly (never a
// mix of two, never a picture older than one it already drew), the pictures
// the decoder waits on are drawn as they are, and the last one stays. Each
// picture differs from the others in every row, and the width puts the
// rows of the copied planes at every alignment.
TEST(RealScreen, AViewDrawingMeanwhileGetsEachPictureWholeAndNeverAnOlderOne) {
  const int w = 200, h = 120, n = 24;
  std::vector<testkit::media::EncodedFrame> frames;
  std::vector<RGBAImage> want;
  ASSERT_NO_FATAL_FAILURE(encodeAndDecode(
      w, h, n,
      [&](int i) {
        const std::uint8_t g = std::uint8_t(16 + 9 * i);
        return testkit::media::movingSquare(w, h, i * 5, {g, std::uint8_t(255 - g), 90});
      },
      frames, want));
  for (int i = 1; i < n; ++i) ASSERT_NE(want[i].pix, want[i - 1].pix);

  screen scr;
  scr.onFrame(encodeVideoConfigFrame(w, h, frames[0].config));
  std::atomic<int> seen{-1};
  std::atomic<bool> done{false};
  std::thread reader([&] {
    for (int i = 0; i < n; ++i) {
      scr.onFrame(encodeVideoFrame(frames[i].key, frames[i].unit));
      // Every third picture waits for the view, so some are drawn for sure
      // and the others race with it.
      const auto until = std::chrono::steady_clock::now() + 10s;
      while (i % 3 == 0 && seen.load() < i && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(100us);
    }
    done = true;
  });
  int torn = 0, older = 0, draws = 0;
  std::uint64_t serial = 0;
  auto look = [&] {
    auto img = scr.imageOp();
    if (!img.ok || img.serial == serial) return;
    serial = img.serial;
    int match = -1;
    for (int i = n - 1; i >= 0 && match < 0; --i)
      if (img.image->pix == want[i].pix) match = i;
    if (match < 0) {
      // The framebuffer of the configuration, before any picture, is black.
      if (std::any_of(img.image->pix.begin(), img.image->pix.end(), [](std::uint8_t b) { return b != 0; })) ++torn;
      return;
    }
    ++draws;
    if (match < seen.load()) ++older;
    seen = std::max(seen.load(), match);
  };
  while (!done.load()) look();
  reader.join();
  look();
  EXPECT_EQ(torn, 0);
  EXPECT_EQ(older, 0);
  EXPECT_EQ(seen.load(), n - 1);
  EXPECT_GE(draws, n / 3);
  EXPECT_EQ(scr.imageOp().image->pix, want.back().pix);
}

// A reset from another task while the read task decodes: the decoder is
// closed only between units, the drawing task reads snapshots meanwhile,
// and nothing races (this test runs under ThreadSanitizer too).
TEST(RealScreen, ResetWhileAnotherThreadDecodesIsClean) {
  const int w = 320, h = 192;
  auto enc = testkit::media::H264Encoder::create(w, h);
  ASSERT_TRUE(enc);
  std::vector<testkit::media::EncodedFrame> frames;
  for (int i = 0; i < 30; ++i) {
    auto f = (*enc)->encode(testkit::media::movingSquare(w, h, i), i % 10 == 0);
    ASSERT_TRUE(f);
    if (!f->skipped) frames.push_back(*f);
  }
  screen scr;
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop.load()) {
      for (const auto& f : frames) {
        if (f.key) scr.onFrame(encodeVideoConfigFrame(std::uint16_t(w), std::uint16_t(h), f.config));
        scr.onFrame(encodeVideoFrame(f.key, f.unit));
      }
    }
  });
  std::thread drawer([&] {
    while (!stop.load()) {
      auto img = scr.imageOp();
      if (img.ok) {
        EXPECT_EQ(img.image->width, img.w);
        EXPECT_EQ(img.image->pix.size(), std::size_t(img.w) * std::size_t(img.h) * 4);
      }
      (void)scr.size();
      (void)scr.codecName();
    }
  });
  for (int i = 0; i < 200; ++i) {
    scr.reset();
    std::this_thread::sleep_for(1ms);
  }
  stop = true;
  reader.join();
  drawer.join();
  scr.reset();
  EXPECT_FALSE(scr.size().ok);
}

// ---- Pictures from the host double through a live session.

using ScreenSession = senses::Rig;

TEST_F(ScreenSession, HostPicturesArriveAsSentAndASizeChangeReplacesTheFramebuffer) {
  connectLive();
  testkit::ScreenSender tx(hs);
  // Frames before any configuration are dropped.
  {
    auto enc = testkit::media::H264Encoder::create(64, 64);
    ASSERT_TRUE(enc);
    auto f = (*enc)->encode(solidPicture(64, 64, {255, 0, 0}));
    ASSERT_TRUE(f);
    ASSERT_TRUE(tx.sendRaw(encodeVideoFrame(true, f->accessUnit())));
  }
  // Then a real stream: solid colours and a moving square.
  const RGBAImage sources[] = {solidPicture(320, 240, {20, 160, 60}), testkit::media::movingSquare(320, 240, 3),
                               testkit::media::movingSquare(320, 240, 4)};
  std::uint64_t serial = 0;
  for (const auto& src : sources) {
    // Each picture is sent until the screen shows it (the encoder may
    // need a second unit to settle on a still picture).
    ASSERT_TRUE(tx.sendPicture(src));
    RGBAImage got;
    ASSERT_TRUE(senses::eventually([&] {
      auto img = app->scr.imageOp();
      if (!img.ok || img.serial == serial) return false;
      serial = img.serial;
      got = *img.image;
      return meanAbsError(got, src) < 4.0;
    })) << "mean error " << meanAbsError(got, src);
  }
  EXPECT_EQ(app->scr.codecName(), "H.264");
  // A size change: the host's encoder starts a new sequence.
  auto wide = testkit::media::movingSquare(480, 272, 9);
  ASSERT_TRUE(tx.sendPicture(wide));
  RGBAImage got;
  ASSERT_TRUE(senses::eventually([&] {
    auto img = app->scr.imageOp();
    if (!img.ok || img.serial == serial) return false;
    serial = img.serial;
    got = *img.image;
    return got.width == 480 && meanAbsError(got, wide) < 4.0;
  })) << "mean error " << meanAbsError(got, wide);
  EXPECT_EQ(got.width, 480);
  EXPECT_EQ(got.height, 272);
  EXPECT_LT(meanAbsError(got, wide), 4.0);
  auto d = app->scr.size();
  EXPECT_EQ(d.w, 480);
  EXPECT_EQ(d.h, 272);
  // Tiles after video: the codec follows what was drawn last.
  ASSERT_TRUE(tx.sendTile(0, 0, solidPicture(32, 32, {250, 250, 250})));
  ASSERT_TRUE(senses::eventually([&] { return app->scr.codecName() == "JPEG"; }));
}

// The session's screen area shows the reason instead of waiting for ever.
TEST_F(ScreenSession, TheScreenAreaSaysWhenThePictureDoesNotFitTheMemory) {
  connectLive();
  app->scr.setMemoryCheck([](std::size_t bytes) { return bytes <= std::size_t(1) << 20; });
  testkit::ScreenSender tx(hs);
  ASSERT_TRUE(tx.sendRaw(encodeResizeFrame(15360, 2880)));
  ASSERT_TRUE(senses::eventually([&] { return !app->scr.problem().empty(); }));
  EXPECT_FALSE(app->scr.size().ok);
  EXPECT_EQ(app->screenWaitText(), app->scr.problem());
  EXPECT_NE(app->screenWaitText().find("15360 × 2880"), std::string::npos);
}

TEST_F(ScreenSession, DisconnectForgetsThePicture) {
  connectLive();
  testkit::ScreenSender tx(hs);
  ASSERT_TRUE(tx.sendPicture(solidPicture(64, 48, {1, 2, 3})));
  ASSERT_TRUE(senses::eventually([&] { return app->scr.size().ok; }));
  app->disconnect();
  EXPECT_FALSE(app->scr.size().ok);
  EXPECT_EQ(app->scr.codecName(), "");
}

}  // namespace
