// The remote screen: frame-channel messages in, framebuffer and drawing
// snapshot out — with a fake decoder for the screen's own rules, the real
// decoder for pictures from the host double, and hostile messages that
// must be refused with a logged reason.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <thread>

#include <gtest/gtest.h>
#include <libyuv/planar_functions.h>
#include <libyuv/scale_argb.h>

#include "base/scope.hpp"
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
#include "testkit/sanitizers.hpp"
#include "uitext/uitext.hpp"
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
using viewerapp::picturePart;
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
  EXPECT_TRUE(cap.has({"refused a tile of 20000x20000", "not decoded"}));
  auto bomb = testkit::media::manyScanJPEG(64, 64, 700);
  ASSERT_TRUE(bomb);
  scr.onFrame(encodeTileFrame(0, 0, *bomb));
  EXPECT_TRUE(cap.has({"refused JPEG tile", "scans"}));
  scr.onFrame(encodeTileFrame(0, 0, base::Bytes{0xff, 0xd8, 0xff, 0x00, 0x13}));  // broken: dropped quietly
  EXPECT_FALSE(scr.size().ok);
}

// What a picture costs the process, in bytes.
std::size_t residentBytes() {
  std::ifstream f("/proc/self/statm");
  std::size_t pages = 0, resident = 0;
  f >> pages >> resident;
  return resident * std::size_t(::sysconf(_SC_PAGESIZE));
}
constexpr std::size_t kMiB = std::size_t(1) << 20;

// Where only some of the picture was drawn into, the view's part reads no
// more than that and still comes out as the whole picture scaled, pixel
// for pixel: fitted, enlarged, at 1:1, and for parts that hold the drawn
// rectangle, cut it, or miss it.
TEST_F(FakeScreen, APartlyDrawnPictureIsScaledAsTheWholeWouldBe) {
  scr.resize(320, 200);
  scr.blit(150, 90, testkit::media::movingSquare(40, 30, 2));
  scr.blit(170, 100, solidPicture(10, 10, {250, 10, 10}));
  const auto whole = scr.imageOp(viewerapp::pixelOrder::bgra);
  ASSERT_TRUE(whole.ok);
  const picturePart parts[] = {{0, 0, 320, 200, 160, 100}, {0, 0, 320, 200, 97, 61},  {100, 60, 120, 80, 360, 240},
                               {150, 90, 40, 30, 40, 30},  {160, 95, 80, 60, 80, 60}, {0, 0, 100, 100, 50, 50},
                               {140, 80, 20, 20, 200, 200}, {155, 85, 7, 9, 70, 90}};
  for (const auto& p : parts) {
    SCOPED_TRACE(::testing::Message() << p.x << "," << p.y << " " << p.w << "x" << p.h << " to " << p.tw << "x"
                                      << p.th);
    const int stride = p.tw * 4;
    std::vector<std::uint8_t> got(std::size_t(stride) * std::size_t(p.th), 0x55), want(got.size(), 0);
    ASSERT_NE(scr.drawPart(p, got.data(), stride), 0u);
    const std::uint8_t* src = whole.image->pix.data() + (std::size_t(p.y) * 320 + std::size_t(p.x)) * 4;
    if (p.w == p.tw && p.h == p.th)
      libyuv::ARGBCopy(src, 320 * 4, want.data(), stride, p.tw, p.th);
    else
      libyuv::ARGBScale(src, 320 * 4, p.w, p.h, want.data(), stride, p.tw, p.th, libyuv::kFilterBilinear);
    std::size_t off = 0;
    for (std::size_t i = 0; i < got.size(); ++i) off += got[i] != want[i];
    EXPECT_EQ(off, 0u);
  }
}

// A tile of 16384 x 16384 (a flat JPEG of one megabyte that would take
// seconds of a core and a gigabyte to decode) is refused from its header:
// before any picture, and onto a picture of that very size, which stays as
// it was.
TEST_F(FakeScreen, AHugeTileIsRefusedFromItsHeaderNotDecoded) {
  LogCapture cap;
  const auto flat = testkit::media::flatJPEG(16384, 16384);
  scr.onFrame(encodeTileFrame(0, 0, flat));
  EXPECT_FALSE(scr.size().ok);
  EXPECT_TRUE(cap.has({"screen: refused a tile of 16384x16384 at (0, 0): over the limit of 16777216 pixels"}))
      << ::testing::PrintToString(cap.lines());
  scr.setMemoryCheck([](std::size_t) { return true; });
  scr.onFrame(encodeResizeFrame(16384, 16384));
  const auto before = scr.changes();
  scr.onFrame(encodeTileFrame(100, 0, flat));
  EXPECT_EQ(scr.changes(), before);
  EXPECT_EQ(scr.codecName(), "");
  EXPECT_TRUE(cap.has({"screen: refused a tile of 16384x16384 at (100, 0)"}));
}

// A tile is decoded only as far as it lands in the picture: the rows below
// the picture's edge are never read (here the file's data ends after the
// rows that show, and the tile is still drawn), and a tile that lands
// wholly outside it is not decoded at all.
TEST_F(FakeScreen, ATileIsDecodedOnlyWhereItLandsInThePicture) {
  LogCapture cap;
  scr.resize(64, 64);
  // 512 x 512 announced, data for the first 64 rows.
  scr.onFrame(encodeTileFrame(0, 0, testkit::media::flatJPEG(512, 512, 64)));
  // 256 x 256 announced at row 40, data for the first 24 rows.
  scr.onFrame(encodeTileFrame(8, 40, testkit::media::flatJPEG(256, 256, 24)));
  auto img = scr.imageOp();
  ASSERT_TRUE(img.ok);
  EXPECT_EQ(img.w, 64);
  EXPECT_EQ(pixelAt(*img.image, 63, 30)[0], 128) << "the first tile was not drawn";
  EXPECT_EQ(pixelAt(*img.image, 40, 63)[1], 128) << "the second tile was not drawn";
  EXPECT_EQ(scr.codecName(), "JPEG");
  const auto before = scr.changes();
  scr.onFrame(encodeTileFrame(64, 0, testkit::media::flatJPEG(16, 16)));
  EXPECT_EQ(scr.changes(), before);
  EXPECT_TRUE(cap.has({"screen: dropped a tile at (64, 0): outside the 64x64 picture, not decoded"}))
      << ::testing::PrintToString(cap.lines());
}

// The end of the session (a reset) stops a tile being decoded on the read
// task: the decode is told, and nothing of it is drawn after the reset.
TEST(TileScreen, AResetStopsATileBeingDecoded) {
  base::Signal started;
  std::atomic<bool> sawStop{false};
  std::atomic<int> calls{0};
  screen scr(testkit::media::fakeDecoderFactory(std::make_shared<FakeDecoderLog>()), {},
             [&](base::ByteView jpeg, const openh264::TileLimits& limits,
                 const openh264::TilePart& part) -> base::Result<RGBAImage> {
               if (calls++ == 0) {
                 started.fire();
                 const auto until = std::chrono::steady_clock::now() + 20s;
                 while (!part.stopped() && std::chrono::steady_clock::now() < until)
                   std::this_thread::sleep_for(1ms);
                 sawStop = part.stopped();
               }
               return openh264::decodeTile(jpeg, limits, part);
             });
  const auto tile = encodeTileFrame(0, 0, jpegOf(solidPicture(32, 32, {1, 2, 3})));
  std::thread reader([&] { scr.onFrame(tile); });
  ASSERT_TRUE(started.waitFor(20s));
  scr.reset();
  reader.join();
  EXPECT_TRUE(sawStop.load());
  EXPECT_FALSE(scr.size().ok) << "a tile of the ended session was drawn";
  // The next session's tiles are decoded and drawn as ever.
  scr.onFrame(tile);
  EXPECT_EQ(scr.size().w, 32);
}

// The memory check is asked for every copy a picture has: the framebuffer
// and the planes of a stream's picture, not the framebuffer alone.
TEST_F(FakeScreen, TheMemoryCheckCountsEveryCopyOfThePicture) {
  std::vector<std::size_t> asked;
  scr.setMemoryCheck([&](std::size_t bytes) {
    asked.push_back(bytes);
    return true;
  });
  scr.onFrame(encodeResizeFrame(1000, 800));
  scr.onFrame(encodeTileFrame(2000, 0, jpegOf(solidPicture(16, 16, {1, 2, 3}))));  // outside: nothing asked
  scr.reset();
  scr.onFrame(encodeTileFrame(100, 50, jpegOf(solidPicture(64, 32, {1, 2, 3}))));
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_GE(asked[0], std::size_t(1000) * 800 * 4 + std::size_t(1000) * 800 * 3 / 2);
  EXPECT_GE(asked[1], std::size_t(164) * 82 * 4 + std::size_t(164) * 82 * 3 / 2);
}

// A picture too large for the memory here is said in the interface's
// language, and in the new one as soon as the user picks another.
TEST_F(FakeScreen, APictureTooLargeIsSaidInTheUsersLanguage) {
  scr.setMemoryCheck([](std::size_t bytes) { return bytes <= std::size_t(8) << 20; });
  scr.onFrame(encodeResizeFrame(15360, 2880));
  ASSERT_FALSE(scr.size().ok);
  const std::string english = scr.problem();
  uitext::Set("sv");
  const std::string swedish = scr.problem();
  uitext::Set("es");
  const std::string spanish = scr.problem();
  uitext::Set("en");
  EXPECT_EQ(swedish,
            "Fjärrskärmen är 15360 × 2880 pixlar — mer än det lediga minnet på den här datorn rymmer, så ingen bild "
            "kan visas. Det kan hjälpa att stänga andra program.");
  EXPECT_NE(spanish.find("15360 × 2880 píxeles"), std::string::npos) << spanish;
  EXPECT_EQ(scr.problem(), english);
}

// A size alone takes no memory: the picture is blank (black) until
// something is drawn into it, and drawing the view's part of it, fitted,
// reads none of it.
TEST_F(FakeScreen, APictureSizeAloneTakesNoMemory) {
  scr.setMemoryCheck([](std::size_t) { return true; });
  const std::size_t before = residentBytes();
  scr.onFrame(encodeResizeFrame(16384, 16384));
  ASSERT_TRUE(scr.size().ok);
  EXPECT_LT(residentBytes(), before + 64 * kMiB) << "a 16384 x 16384 size took its memory";
  const auto si = scr.info();
  EXPECT_TRUE(si.blank);
  std::vector<std::uint8_t> shown(1024 * 1024 * 4, 0xee);
  EXPECT_EQ(scr.drawPart({0, 0, 16384, 16384, 1024, 1024}, shown.data(), 1024 * 4), si.serial);
  EXPECT_TRUE(std::all_of(shown.begin(), shown.end(), [](std::uint8_t b) { return b == 0; }));
  // A tile makes it a picture, which takes the memory of what was drawn.
  scr.onFrame(encodeTileFrame(8000, 8000, jpegOf(solidPicture(64, 64, {250, 250, 250}))));
  const auto after = scr.info();
  EXPECT_FALSE(after.blank);
  EXPECT_NE(after.serial, si.serial);
#if !defined(VYR_UNDER_ASAN) && !defined(VYR_UNDER_TSAN)
  // (The sanitizers' calloc clears all it gives, in place of the system.)
  EXPECT_LT(residentBytes(), before + 64 * kMiB) << "a tile drawn into a large picture took all of its memory";
#endif
  ASSERT_NE(scr.drawPart({8000, 8000, 64, 64, 64, 64}, shown.data(), 64 * 4), 0u);
  EXPECT_NEAR(shown[32 * 64 * 4 + 32 * 4 + 1], 250, 6);
}

// The end of a session hands its picture's memory back: the framebuffer,
// the stream's planes and every copy made of it, also those whose holders
// let go of them before.
TEST_F(FakeScreen, APicturesMemoryGoesBackWhenTheSessionEnds) {
#if defined(VYR_UNDER_ASAN) || defined(VYR_UNDER_TSAN)
  GTEST_SKIP() << "the sanitizers keep freed memory for their own checks";
#endif
  scr.setMemoryCheck([](std::size_t) { return true; });
  const std::size_t before = residentBytes();
  scr.resize(4096, 4096);
  const auto band = solidPicture(4096, 64, {10, 20, 30});
  for (int round = 0; round < 3; ++round) {
    scr.blit(0, round * 64, band);
    auto a = scr.imageOp();
    auto b = scr.imageOp(viewerapp::pixelOrder::bgra);
    ASSERT_TRUE(a.ok && b.ok);
  }
  EXPECT_GT(residentBytes(), before + 64 * kMiB) << "the copies were made";
  scr.reset();
  EXPECT_LT(residentBytes(), before + 24 * kMiB) << "the picture's memory stayed after the session ended";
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
  EXPECT_EQ(scr.info().serial, first.serial);
  scr.blit(0, 0, solidPicture(16, 16, {90, 90, 90}));
  auto second = scr.imageOp();
  EXPECT_NE(second.serial, first.serial);
  EXPECT_EQ(scr.info().serial, second.serial);
  // The holder of the first one still sees what it saw.
  EXPECT_EQ(pixelAt(*first.image, 3, 3)[0], 50);
  EXPECT_EQ(pixelAt(*second.image, 3, 3)[0], 90);
}

// What the view gets: the part that shows, at the size it shows it, in the
// toolkit's byte order, from tiles (RGBA) and from a stream (I420) alike,
// with every pixel's colour from its own place also where the part starts
// on an odd row or column; a part outside the picture draws nothing.
TEST_F(FakeScreen, TheViewGetsThePartItShowsAtTheSizeItShowsIt) {
  // Four quadrants of their own colours.
  auto quads = [](int w, int h) {
    RGBAImage p = solidPicture(w, h, {200, 30, 30});
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        std::uint8_t* q = p.row(y) + std::size_t(x) * 4;
        const bool right = x >= w / 2, low = y >= h / 2;
        q[0] = right ? 20 : 200;
        q[1] = low ? 180 : 30;
        q[2] = right != low ? 220 : 30;
      }
    return p;
  };
  const RGBAImage src = quads(64, 48);
  auto check = [&](const char* what) {
    SCOPED_TRACE(what);
    struct Case {
      picturePart part;
      int sx, sy;  // a target pixel and the picture pixel it shows
      int px, py;
    } cases[] = {
        {{0, 0, 64, 48, 64, 48}, 40, 10, 40, 10},  // the whole at 1:1
        {{33, 25, 20, 13, 20, 13}, 0, 0, 33, 25},  // from an odd corner
        {{33, 25, 20, 13, 20, 13}, 19, 12, 52, 37},
        {{0, 0, 64, 48, 16, 12}, 2, 2, 8, 8},      // fitted, a quarter
        {{0, 0, 64, 48, 16, 12}, 13, 10, 52, 40},
        {{31, 23, 10, 10, 10, 10}, 0, 0, 31, 23},  // the quadrants meet
        {{31, 23, 10, 10, 10, 10}, 1, 1, 32, 24},
        {{31, 23, 10, 10, 10, 10}, 1, 0, 32, 23},
        {{31, 23, 10, 10, 10, 10}, 0, 1, 31, 24},
        {{30, 20, 4, 4, 40, 40}, 35, 15, 33, 21},  // zoomed in
    };
    for (const auto& c : cases) {
      const int stride = c.part.tw * 4 + 16;
      std::vector<std::uint8_t> out(std::size_t(stride) * std::size_t(c.part.th), 7);
      ASSERT_NE(scr.drawPart(c.part, out.data(), stride), 0u);
      const std::uint8_t* got = out.data() + std::size_t(c.sy) * std::size_t(stride) + std::size_t(c.sx) * 4;
      const std::uint8_t* want = pixelAt(src, c.px, c.py);
      EXPECT_NEAR(got[2], want[0], 12) << c.part.x << "," << c.part.y;  // B, G, R, A
      EXPECT_NEAR(got[1], want[1], 12) << c.part.x << "," << c.part.y;
      EXPECT_NEAR(got[0], want[2], 12) << c.part.x << "," << c.part.y;
    }
    std::vector<std::uint8_t> out(64 * 64 * 4);
    EXPECT_EQ(scr.drawPart({60, 0, 8, 8, 8, 8}, out.data(), 32), 0u);
    EXPECT_EQ(scr.drawPart({-1, 0, 8, 8, 8, 8}, out.data(), 32), 0u);
    EXPECT_EQ(scr.drawPart({0, 0, 8, 8, 0, 8}, out.data(), 32), 0u);
  };
  scr.blit(0, 0, src);
  check("tiles");
  // The same picture as a stream hands it over, in I420.
  std::vector<std::uint8_t> y(64 * 48), u(32 * 24), v(32 * 24);
  for (int r = 0; r < 48; ++r)
    for (int c = 0; c < 64; ++c) {
      const std::uint8_t* p = pixelAt(src, c, r);
      y[std::size_t(r * 64 + c)] = std::uint8_t(std::clamp((66 * p[0] + 129 * p[1] + 25 * p[2] + 128) / 256 + 16, 16, 235));
      if (r % 2 == 0 && c % 2 == 0) {
        u[std::size_t(r / 2 * 32 + c / 2)] =
            std::uint8_t(std::clamp((-38 * p[0] - 74 * p[1] + 112 * p[2] + 128) / 256 + 128, 16, 240));
        v[std::size_t(r / 2 * 32 + c / 2)] =
            std::uint8_t(std::clamp((112 * p[0] - 94 * p[1] - 18 * p[2] + 128) / 256 + 128, 16, 240));
      }
    }
  scr.blitI420({y.data(), u.data(), v.data(), 64, 32, 64, 48});
  check("a stream's planes");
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

// The real decoder's pictures reach a whole copy exactly as the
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

// ---- The screen's worker.

// A tile decoder that holds its first decode until released, and records
// the size of every tile it was asked to decode.
struct HeldTiles {
  base::Signal started, release;
  std::mutex mu;
  std::vector<int> widths;
  std::atomic<bool> sawStop{false};
  openh264::TileDecoder decoder() {
    return [this](base::ByteView jpeg, const openh264::TileLimits& limits,
                  const openh264::TilePart& part) -> base::Result<RGBAImage> {
      auto size = openh264::readTileSize(jpeg);
      bool first;
      {
        std::lock_guard lk(mu);
        first = widths.empty();
        widths.push_back(size ? size->width : 0);
      }
      if (first) {
        started.fire();
        const auto until = std::chrono::steady_clock::now() + 20s;
        while (!release.fired() && !part.stopped() && std::chrono::steady_clock::now() < until)
          std::this_thread::sleep_for(1ms);
        if (part.stopped()) sawStop = true;
      }
      return openh264::decodeTile(jpeg, limits, part);
    };
  }
  std::vector<int> decoded() {
    std::lock_guard lk(mu);
    return widths;
  }
};

// Posted messages are handled by the worker, in order, while the poster
// goes on: while it decodes, a tile that a newer one covers is dropped
// unread, one the newer does not cover is still drawn.
TEST(ScreenWorker, ATileThatANewerOneCoversIsDroppedWhileTheWorkerIsBehind) {
  HeldTiles held;
  screen scr(testkit::media::fakeDecoderFactory(std::make_shared<FakeDecoderLog>()), {}, held.decoder());
  scr.post(encodeResizeFrame(256, 256));
  scr.post(encodeTileFrame(0, 0, jpegOf(solidPicture(24, 24, {200, 0, 0}))));  // held in its decode
  ASSERT_TRUE(held.started.waitFor(20s));
  scr.post(encodeTileFrame(10, 10, jpegOf(solidPicture(40, 40, {0, 200, 0}))));   // covered below
  scr.post(encodeTileFrame(100, 100, jpegOf(solidPicture(16, 16, {0, 0, 200}))));  // not covered
  scr.post(encodeTileFrame(8, 8, jpegOf(solidPicture(48, 48, {200, 200, 0}))));   // covers the first of these
  EXPECT_FALSE(scr.settled());
  held.release.fire();
  ASSERT_TRUE(scr.waitSettled(20s));
  EXPECT_EQ(held.decoded(), (std::vector<int>{24, 16, 48}));
  EXPECT_EQ(scr.drops().coveredTiles, 1u);
  auto img = scr.imageOp();
  ASSERT_TRUE(img.ok);
  EXPECT_NEAR(pixelAt(*img.image, 30, 30)[1], 200, 8);   // the covering tile
  EXPECT_NEAR(pixelAt(*img.image, 108, 108)[2], 200, 8);  // the tile beside
  EXPECT_NEAR(pixelAt(*img.image, 2, 2)[0], 200, 8);      // the first, where nothing covers it
}

// While the worker is behind, a key unit makes the units before it that
// still wait useless; when the queue is full, units are dropped and video
// waits for its next key unit, and nothing after the drop is decoded
// before it.
TEST(ScreenWorker, VideoBehindSkipsToTheNewestKeyUnitAndAFullQueueWaitsForTheNext) {
  auto log = std::make_shared<FakeDecoderLog>();
  log->picture = solidPicture(16, 16, {1, 2, 3});
  HeldTiles held;
  screen scr(testkit::media::fakeDecoderFactory(log), {}, held.decoder());
  scr.setQueueBytes(8 << 10);
  const base::Bytes unit(1000, 0x41);
  auto tagged = [&](std::uint8_t tag) {
    base::Bytes u = unit;
    u[0] = tag;
    return u;
  };
  scr.post(encodeVideoConfigFrame(16, 16, base::Bytes{}));
  scr.post(encodeTileFrame(0, 0, jpegOf(solidPicture(8, 8, {9, 9, 9}))));  // holds the worker
  ASSERT_TRUE(held.started.waitFor(20s));
  scr.post(encodeVideoFrame(true, tagged(1)));
  scr.post(encodeVideoFrame(false, tagged(2)));
  scr.post(encodeVideoFrame(true, tagged(3)));   // the two before it go
  for (std::uint8_t t = 4; t < 20; ++t) scr.post(encodeVideoFrame(false, tagged(t)));  // past the bound
  held.release.fire();
  ASSERT_TRUE(scr.waitSettled(20s));
  std::vector<int> got;
  {
    std::lock_guard lk(log->mu);
    for (const auto& u : log->units) got.push_back(u[0]);
  }
  // Key 3 and the units that fitted behind it; none after the first drop.
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.front(), 3);
  for (std::size_t i = 1; i < got.size(); ++i) EXPECT_EQ(got[i], got[i - 1] + 1);
  EXPECT_LT(got.back(), 19);
  EXPECT_GE(scr.drops().videoUnits, 3u);
  // Non-key units still wait for a key unit; the key unit is decoded.
  scr.post(encodeVideoFrame(false, tagged(30)));
  scr.post(encodeVideoFrame(true, tagged(31)));
  scr.post(encodeVideoFrame(false, tagged(32)));
  ASSERT_TRUE(scr.waitSettled(20s));
  std::lock_guard lk(log->mu);
  ASSERT_GE(log->units.size(), 2u);
  EXPECT_EQ(log->units[log->units.size() - 2][0], 31);
  EXPECT_EQ(log->units.back()[0], 32);
}

// The end of the session (a reset) ends the decode the worker is in, drops
// what waits, and nothing of the ended session is drawn after it; the next
// session's messages are handled as ever.
TEST(ScreenWorker, AResetEndsTheDecodeUnderWayAndDropsWhatWaits) {
  HeldTiles held;
  screen scr(testkit::media::fakeDecoderFactory(std::make_shared<FakeDecoderLog>()), {}, held.decoder());
  const auto tile = encodeTileFrame(0, 0, jpegOf(solidPicture(32, 32, {1, 2, 3})));
  scr.post(tile);
  ASSERT_TRUE(held.started.waitFor(20s));
  scr.post(encodeResizeFrame(640, 480));
  scr.reset();
  EXPECT_TRUE(held.sawStop.load()) << "the reset returned before the decode under way ended";
  ASSERT_TRUE(scr.waitSettled(20s));
  EXPECT_FALSE(scr.size().ok) << "a picture of the ended session was drawn";
  scr.post(tile);
  ASSERT_TRUE(scr.waitSettled(20s));
  EXPECT_EQ(scr.size().w, 32);
}

// A Disconnect drops the screen's work first thing, before the slower steps
// of the end: the decode under way ends and what waits is dropped, while
// the picture stays until the reset.
TEST(ScreenWorker, DroppingTheWorkEndsTheDecodeAndKeepsThePicture) {
  HeldTiles held;
  screen scr(testkit::media::fakeDecoderFactory(std::make_shared<FakeDecoderLog>()), {}, held.decoder());
  scr.onFrame(encodeResizeFrame(64, 64));
  scr.post(encodeTileFrame(0, 0, jpegOf(solidPicture(32, 32, {1, 2, 3}))));
  ASSERT_TRUE(held.started.waitFor(20s));
  scr.post(encodeResizeFrame(640, 480));
  scr.dropWork();
  ASSERT_TRUE(scr.waitSettled(20s));
  EXPECT_TRUE(held.sawStop.load());
  EXPECT_EQ(scr.size().w, 64) << "a message that waited was handled";
  EXPECT_EQ(scr.codecName(), "");
}

// A host that sends its whole 8K screen as one tile: the tile is larger
// than the usual limit but no larger than the picture, which the memory
// check let in, and it is drawn; a tile as large that would not fit the
// picture, and one past one screen's pixels, are refused.
TEST_F(FakeScreen, AnEightKScreenSentAsOneTileIsDrawn) {
  LogCapture cap;
  scr.setMemoryCheck([](std::size_t) { return true; });
  scr.onFrame(encodeResizeFrame(7680, 4320));
  scr.onFrame(encodeTileFrame(0, 0, testkit::media::flatJPEG(7680, 4320)));
  EXPECT_EQ(scr.codecName(), "JPEG");
  EXPECT_TRUE(scr.refusal().empty()) << scr.refusal();
  std::vector<std::uint8_t> shown(64 * 64 * 4, 0);
  ASSERT_NE(scr.drawPart({7600, 4200, 64, 64, 64, 64}, shown.data(), 64 * 4), 0u);
  EXPECT_EQ(shown[32 * 64 * 4 + 32 * 4 + 1], 128);
  // Before any size: the framebuffer it makes holds it.
  scr.reset();
  scr.onFrame(encodeTileFrame(0, 0, testkit::media::flatJPEG(7680, 4320)));
  EXPECT_EQ(scr.size().w, 7680);
  EXPECT_EQ(scr.codecName(), "JPEG");
  // Into a smaller picture, and past one screen, it is refused.
  scr.reset();
  scr.onFrame(encodeResizeFrame(3840, 2160));
  scr.onFrame(encodeTileFrame(0, 0, testkit::media::flatJPEG(7680, 4320)));
  EXPECT_EQ(scr.codecName(), "");
  EXPECT_TRUE(cap.has({"screen: refused a tile of 7680x4320 at (0, 0): over the limit of 16777216 pixels"}));
  scr.reset();
  scr.onFrame(encodeResizeFrame(16384, 16384));
  scr.onFrame(encodeTileFrame(0, 0, testkit::media::flatJPEG(9000, 9000)));
  EXPECT_EQ(scr.codecName(), "");
  // A large tile the memory here cannot decode is refused before its decode.
  scr.reset();
  scr.setMemoryCheck([asked = std::make_shared<int>(0)](std::size_t) { return (*asked)++ == 0; });  // the picture only
  scr.onFrame(encodeResizeFrame(7680, 4320));
  ASSERT_TRUE(scr.size().ok);
  scr.onFrame(encodeTileFrame(0, 0, testkit::media::flatJPEG(7680, 4320)));
  EXPECT_EQ(scr.codecName(), "");
  EXPECT_TRUE(cap.has({"screen: refused a tile of 7680x4320 at (0, 0): not enough free memory to decode it"}));
}

// Every picture this viewer refuses is said, in the user's language, for
// the tab to show: a size too large, a tile over its limits or outside
// every picture, one that asks far more work than its size needs, one the
// memory cannot decode, a video stream over the limits. What is drawn over
// the refused part clears it, and so does the end of the session.
TEST_F(FakeScreen, ARefusedPictureIsSaidInTheUsersLanguage) {
  LogCapture cap;
  struct Case {
    const char* what;
    std::function<void(screen&)> send;
    const char* english;
    const char* swedish;
  };
  auto bomb = testkit::media::manyScanJPEG(512, 512, 60);
  ASSERT_TRUE(bomb);
  const Case cases[] = {
      {"a size too large", [](screen& s) { s.onFrame(encodeResizeFrame(20000, 100)); },
       "The remote screen says it is 20000 × 100 pixels — more than the 16384 pixels on a side this viewer shows, "
       "so no picture can be shown.",
       "Fjärrskärmen säger att den är 20000 × 100 pixlar"},
      {"a tile over its limits",
       [](screen& s) {
         s.onFrame(encodeResizeFrame(640, 480));
         s.onFrame(encodeTileFrame(0, 0, testkit::media::flatJPEG(16384, 16384)));
       },
       "Part of the remote screen was not shown: the host sent a piece of 16384 × 16384 pixels, larger than this "
       "viewer decodes at once.",
       "16384 × 16384 pixlar"},
      {"a tile outside every picture",
       [](screen& s) { s.onFrame(encodeTileFrame(65535, 10, jpegOf(solidPicture(16, 16, {1, 2, 3})))); },
       "Part of the remote screen was not shown: the host placed it at 65535, 10, outside the largest picture this "
       "viewer shows.",
       "65535, 10"},
      {"a tile that asks far more work than its size",
       [&](screen& s) {
         s.onFrame(encodeResizeFrame(640, 480));
         s.onFrame(encodeTileFrame(0, 0, *bomb));
       },
       "Part of the remote screen was not shown: the host sent a piece of 512 × 512 pixels that takes far more work "
       "to decode than its size needs.",
       "512 × 512 pixlar"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    scr.reset();
    EXPECT_TRUE(scr.refusal().empty());
    c.send(scr);
    EXPECT_EQ(scr.refusal(), c.english);
    uitext::Set("sv");
    const std::string swedish = scr.refusal();
    uitext::Set("en");
    EXPECT_NE(swedish.find(c.swedish), std::string::npos) << swedish;
    EXPECT_NE(swedish, c.english);
  }
  // A tile drawn over the refused part clears it; a smaller one does not.
  scr.reset();
  scr.onFrame(encodeResizeFrame(640, 480));
  scr.onFrame(encodeTileFrame(0, 0, *bomb));
  ASSERT_FALSE(scr.refusal().empty());
  scr.onFrame(encodeTileFrame(0, 0, jpegOf(solidPicture(64, 64, {1, 2, 3}))));
  EXPECT_FALSE(scr.refusal().empty());
  scr.onFrame(encodeTileFrame(0, 0, jpegOf(solidPicture(520, 520, {1, 2, 3}))));
  EXPECT_TRUE(scr.refusal().empty());
}

TEST(RealScreen, AVideoStreamOverTheLimitsIsSaidInTheTab) {
  screen scr;
  scr.onFrame(encodeVideoConfigFrame(640, 480, base::Bytes{}));
  scr.onFrame(encodeVideoFrame(true, sps_writer::sps(2048, 2048)));  // 32768 x 32768
  EXPECT_EQ(scr.refusal(),
            "The remote screen's video was not shown: the host sent a picture larger than this viewer shows.");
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

// A video decoder that holds its first decode until released.
class HeldVideoDecoder final : public openh264::videoDecoder {
 public:
  HeldVideoDecoder(base::Signal decoding, base::Signal release) : decoding_(decoding), release_(release) {
    (void)out_.resize(64, 48);
  }
  void Close() override {}
  base::Result<const RGBAImage*> Decode(base::ByteView, bool) override {
    decoding_.fire();
    (void)release_.waitFor(30s);
    return &out_;
  }

 private:
  base::Signal decoding_, release_;
  RGBAImage out_;
};

// The link's read task never waits for a picture: while the screen's
// worker decodes, the host's chat is read and shown.
TEST_F(ScreenSession, ThePictureIsDecodedOffTheLinksReadTask) {
  base::Signal decoding, release;
  viewerapp::appOptions o;
  o.clock = &clock;
  o.clipboard = clip;
  o.openPlayer = sound.opener();
  o.listLocalFolder = false;
  o.makeDecoder = [decoding, release]() -> base::Result<std::unique_ptr<openh264::videoDecoder>> {
    return std::unique_ptr<openh264::videoDecoder>(new HeldVideoDecoder(decoding, release));
  };
  app = viewerapp::newApp("127.0.0.1", host.port(), "senses-test-device", true, std::move(o));
  auto releaseAtEnd = base::defer([release] { release.fire(); });
  connectLive();
  testkit::ScreenSender tx(hs);
  ASSERT_TRUE(tx.sendRaw(encodeVideoConfigFrame(64, 48, base::Bytes{0, 0, 0, 1, 0x67})));
  ASSERT_TRUE(tx.sendRaw(encodeVideoFrame(true, base::Bytes{0, 0, 0, 1, 0x65})));
  ASSERT_TRUE(decoding.waitFor(20s));
  wire::Msg chat;
  chat.Kind = "chat";
  chat.Text = "still there?";
  chat.Name = "host";
  chat.FromHost = true;
  ASSERT_TRUE(hs->sendCtrl(chat));
  const bool read = senses::eventually([&] {
    std::lock_guard lk(app->mu);
    return !app->chat.empty();
  });
  release.fire();
  EXPECT_TRUE(read) << "the chat waited for the picture";
  EXPECT_TRUE(senses::eventually([&] { return app->scr.codecName() == "H.264"; }));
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
