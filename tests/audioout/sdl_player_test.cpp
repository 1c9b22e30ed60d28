#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "audioout/player.hpp"
#include "testkit/media/log_capture.hpp"
#include "testkit/media/pcm.hpp"

// The real player over SDL audio, with SDL's "disk" driver standing in for
// the sound card: it plays in real time into a file, which shows exactly
// what reached the device.

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testkit::media::countingS16LE;

namespace {

class DiskAudio : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { setenv("SDL_AUDIODRIVER", "disk", 1); }

  void SetUp() override {
    char tmpl[] = "/tmp/vyr-audio-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    EXPECT_TRUE(audioout::awaitRenderersIdle(10s));
    fs::remove_all(dir_);
  }

  // Points the next device at a file of its own.
  fs::path output(const std::string& name) {
    fs::path p = dir_ / name;
    setenv("SDL_DISKAUDIOFILE", p.c_str(), 1);
    return p;
  }

  static base::Bytes read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return base::Bytes(std::istreambuf_iterator<char>(in), {});
  }

  // The played samples without the silence the device plays around them
  // and in any gap that a loaded machine causes (the test's samples are
  // never 0).
  static base::Bytes dropSilence(const base::Bytes& b) {
    base::Bytes out;
    for (std::size_t i = 0; i + 1 < b.size(); i += 2)
      if (b[i] != 0 || b[i + 1] != 0) {
        out.push_back(b[i]);
        out.push_back(b[i + 1]);
      }
    return out;
  }

  fs::path dir_;
};

}  // namespace

TEST_F(DiskAudio, PlaysThePcmInOrderAtTheAnnouncedRate) {
  const int rate = 16000;
  auto file = output("play.raw");
  auto p = audioout::Open(rate);
  ASSERT_TRUE(p) << p.error().message();
  // 600 ms of sound in 20 ms chunks, written faster than it plays: the
  // jitter buffer holds it and the device takes it at its own pace.
  const int chunk = rate / 50, chunks = 30;
  base::Bytes want;
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < chunks; ++i) {
    auto c = countingS16LE(std::int64_t(i) * chunk, chunk);
    want.insert(want.end(), c.begin(), c.end());
    ASSERT_TRUE((*p)->Write(c));
    std::this_thread::sleep_for(5ms);  // a host sends in bursts, not in one piece
  }
  // Wait until everything reached the file (in real time, generously).
  base::Bytes got;
  for (int i = 0; i < 1000; ++i) {
    got = dropSilence(read(file));
    if (got.size() >= want.size()) break;
    std::this_thread::sleep_for(10ms);
  }
  auto took = std::chrono::steady_clock::now() - start;
  (*p)->Close();
  ASSERT_TRUE(audioout::awaitRenderersIdle(10s));
  got = dropSilence(read(file));
  EXPECT_EQ(got.size(), want.size());
  EXPECT_TRUE(got == want) << "the device did not get the samples in order";
  // The device consumed it in real time at our rate, not faster: 600 ms of
  // sound cannot have been played in much less than that.
  EXPECT_GE(took, 400ms);
}

TEST_F(DiskAudio, ARateChangeClosesTheOldPlayerAndLeavesNothingBehind) {
  // Each player is closed once its device has played some of its sound (a
  // busy machine can take longer than a fixed pause to start it).
  auto played = [&](const fs::path& file) {
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (dropSilence(read(file)).empty() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(10ms);
    return !dropSilence(read(file)).empty();
  };
  auto first = output("a.raw");
  auto a = audioout::Open(0);  // the default rate
  ASSERT_TRUE(a) << a.error().message();
  ASSERT_TRUE((*a)->Write(countingS16LE(0, 24000 / 10)));
  EXPECT_TRUE(played(first));
  (*a)->Close();
  auto second = output("b.raw");
  auto b = audioout::Open(48000);
  ASSERT_TRUE(b) << b.error().message();
  ASSERT_TRUE((*b)->Write(countingS16LE(0, 48000 / 10)));
  EXPECT_TRUE(played(second));
  (*b)->Close();
  a->reset();
  b->reset();
  ASSERT_TRUE(audioout::awaitRenderersIdle(10s));
  EXPECT_EQ(audioout::liveRenderers(), 0);
  EXPECT_FALSE(dropSilence(read(first)).empty());
  EXPECT_FALSE(dropSilence(read(second)).empty());
}

TEST_F(DiskAudio, ADeviceThatCannotOpenFailsOpenWithTheReason) {
  setenv("SDL_DISKAUDIOFILE", (dir_ / "no/such/folder/out.raw").c_str(), 1);
  auto p = audioout::Open(44100);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().message().rfind("open speakers at 44100 Hz: sdl: SDL_OpenAudioDevice failed", 0), 0u)
      << p.error().message();
}

// A device whose writes fail (a full disk here) stops rendering; the player
// logs it and reports it on the next Write.
TEST_F(DiskAudio, ADeviceThatFailsWhilePlayingIsReported) {
  testkit::media::LogCapture log;
  setenv("SDL_DISKAUDIOFILE", "/dev/full", 1);
  auto p = audioout::Open(48000);
  ASSERT_TRUE(p) << p.error().message();
  bool failed = false;
  for (int i = 0; i < 500 && !failed; ++i) {
    failed = !(*p)->Write(countingS16LE(i * 480, 480));
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(failed);
  EXPECT_TRUE(log.has({"audioout: rendering stopped"})) << ::testing::PrintToString(log.lines());
  (*p)->Close();
}
