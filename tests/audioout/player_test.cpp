#include <gtest/gtest.h>

#include <thread>

#include "audioout/render_player.hpp"
#include "fake_target.hpp"
#include "testkit/media/log_capture.hpp"
#include "testkit/media/pcm.hpp"

using namespace audioout;
using namespace std::chrono_literals;
using testkit::media::countingS16LE;

namespace {

// Waits (in real time, generously) for a condition the rendering task makes true.
template <class F>
bool eventually(F f, std::chrono::milliseconds patience = 10s) {
  auto end = std::chrono::steady_clock::now() + patience;
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return f();
}

struct PlayerTest : ::testing::Test {
  std::shared_ptr<TargetState> st = std::make_shared<TargetState>();
  void TearDown() override { EXPECT_TRUE(awaitRenderersIdle(10s)); }
};

}  // namespace

TEST_F(PlayerTest, PlaysEveryChunkInOrder) {
  // A device that always has a little left to play never lets the output
  // stop, so no tail waits for the next 60 ms to start again.
  st->padding = 1;
  auto p = openWith(24000, fakeTargets(st));
  ASSERT_TRUE(p) << p.error().message();
  base::Bytes want;
  for (int i = 0; i < 50; ++i) {
    auto chunk = countingS16LE(i * 240, 240);
    want.insert(want.end(), chunk.begin(), chunk.end());
    ASSERT_TRUE((*p)->Write(chunk));
    if (i % 10 == 9) {
      ASSERT_TRUE(eventually([&] { return st->received().size() == want.size(); }));
    }
  }
  EXPECT_EQ(st->received(), want);
  EXPECT_TRUE((*p)->Write({}));  // an empty chunk is ignored
  ASSERT_TRUE((*p)->Close());
  ASSERT_TRUE((*p)->Close());  // twice is harmless
  EXPECT_TRUE((*p)->Write(countingS16LE(0, 100)));  // dropped without an error
  ASSERT_TRUE(awaitRenderersIdle(10s));
  EXPECT_EQ(st->received(), want);
  EXPECT_EQ(st->destroyed, 1);
}

// A host that sends small chunks more often than the 10 ms tick is played
// while it sends, not only once it pauses. The stream goes on until
// something was played (a player that waits for a pause never plays), for
// longer than a busy machine takes to run the first ticks.
TEST_F(PlayerTest, ASteadyStreamOfSmallChunksIsPlayedWhileItArrives) {
  st->padding = 1;
  auto p = openWith(48000, fakeTargets(st));
  ASSERT_TRUE(p);
  auto start = std::chrono::steady_clock::now();
  std::int64_t sent = 0;
  bool playedWhileSending = false;
  while (!playedWhileSending && std::chrono::steady_clock::now() - start < 10s) {
    ASSERT_TRUE((*p)->Write(countingS16LE(sent, 48)));  // 1 ms of sound
    sent += 48;
    if (!playedWhileSending && !st->received().empty()) playedWhileSending = true;
    std::this_thread::sleep_for(200us);
  }
  EXPECT_TRUE(playedWhileSending);
  (*p)->Close();
}

TEST_F(PlayerTest, SetUpErrorsAreReturnedByOpen) {
  st->openError = base::Error("open speakers at 44100 Hz: sdl: SDL_OpenAudioDevice failed: no device");
  auto p = openWith(44100, fakeTargets(st));
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().message(), "open speakers at 44100 Hz: sdl: SDL_OpenAudioDevice failed: no device");
}

TEST_F(PlayerTest, TheSixtyFifthChunkWaitingUnreadIsDropped) {
  auto p = openWith(8000, fakeTargets(st));
  ASSERT_TRUE(p);
  {
    std::lock_guard lk(st->mu);
    st->hold = true;
  }
  // 60 ms at 8000 Hz starts output: the task then sits in padding().
  ASSERT_TRUE((*p)->Write(countingS16LE(0, 480)));
  ASSERT_TRUE(st->held.waitFor(10s));
  for (int i = 0; i < 65; ++i) ASSERT_TRUE((*p)->Write(countingS16LE(1000 + i, 1)));
  {
    std::lock_guard lk(st->mu);
    st->hold = false;
  }
  st->release.fire();
  base::Bytes want = countingS16LE(0, 480);
  for (int i = 0; i < 64; ++i) {
    auto s = countingS16LE(1000 + i, 1);
    want.insert(want.end(), s.begin(), s.end());
  }
  ASSERT_TRUE(eventually([&] { return st->received().size() >= want.size(); }));
  std::this_thread::sleep_for(50ms);  // room for a wrong extra chunk to show up
  EXPECT_EQ(st->received(), want);
  (*p)->Close();
}

// A device that fails while playing ends the rendering task; the failure is
// logged and every later Write reports it, so the session stops feeding.
TEST_F(PlayerTest, ARenderingFailureIsLoggedAndReportedByWrite) {
  testkit::media::LogCapture log;
  auto p = openWith(16000, fakeTargets(st));
  ASSERT_TRUE(p);
  ASSERT_TRUE((*p)->Write(countingS16LE(0, 2000)));
  ASSERT_TRUE(eventually([&] { return !st->received().empty(); }));
  {
    std::lock_guard lk(st->mu);
    st->paddingError = base::Error("sdl: the output device stopped");
  }
  ASSERT_TRUE(eventually([&] { return !(*p)->Write(countingS16LE(0, 10)); }));
  auto err = (*p)->Write(countingS16LE(0, 10));
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().message(), "audioout: rendering stopped: sdl: the output device stopped");
  EXPECT_TRUE(log.has({"audioout: rendering stopped: sdl: the output device stopped"}));
  EXPECT_TRUE(awaitRenderersIdle(10s));
  EXPECT_EQ(st->destroyed, 1);
  (*p)->Close();
}

TEST_F(PlayerTest, DroppingThePlayerEndsItsRenderingTask) {
  {
    auto p = openWith(24000, fakeTargets(st));
    ASSERT_TRUE(p);
    (*p)->Write(countingS16LE(0, 5000));
  }
  ASSERT_TRUE(awaitRenderersIdle(10s));
  EXPECT_EQ(st->destroyed, 1);
}

// One task writes while another closes, as the session does when sound is
// switched off during a stream.
TEST_F(PlayerTest, CloseWhileAnotherThreadWritesIsClean) {
  for (int round = 0; round < 20; ++round) {
    auto p = openWith(48000, fakeTargets(st));
    ASSERT_TRUE(p);
    std::shared_ptr<Player> player = *p;
    std::thread writer([player] {
      for (int i = 0; i < 300; ++i) (void)player->Write(countingS16LE(i * 48, 48));
    });
    std::this_thread::yield();
    player->Close();
    writer.join();
  }
  EXPECT_TRUE(awaitRenderersIdle(10s));
  EXPECT_EQ(liveRenderers(), 0);
}

TEST(Rates, ZeroOrLessMeansTheDefaultAndAbsurdRatesAreRefused) {
  EXPECT_EQ(acceptRate(0).value(), 24000);
  EXPECT_EQ(acceptRate(-5).value(), 24000);
  EXPECT_EQ(acceptRate(8000).value(), 8000);
  EXPECT_EQ(acceptRate(48000).value(), 48000);
  EXPECT_EQ(acceptRate(384000).value(), 384000);
  for (int bad : {1, 7999, 384001, 2000000000}) {
    testkit::media::LogCapture log;
    auto r = acceptRate(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_NE(r.error().message().find("out of range"), std::string::npos);
    EXPECT_TRUE(log.has({"refused", std::to_string(bad) + " Hz"}));
  }
  // Open refuses before touching any device.
  testkit::media::LogCapture log;
  auto p = Open(1'000'000);
  ASSERT_FALSE(p);
  EXPECT_TRUE(log.has({"refused", "1000000 Hz"}));
  EXPECT_EQ(liveRenderers(), 0);
}
