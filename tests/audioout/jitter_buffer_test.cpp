#include <gtest/gtest.h>

#include "audioout/jitter_buffer.hpp"
#include "fake_target.hpp"
#include "testkit/media/pcm.hpp"

using audioout::jitterBuffer;
using testkit::media::countingS16LE;

namespace {
struct Jitter : ::testing::Test {
  std::shared_ptr<TargetState> st = std::make_shared<TargetState>();
  FakeTarget target{st};
};
}  // namespace

TEST_F(Jitter, At48kHzOutputStartsOnce60msArePending) {
  jitterBuffer jb(48000);
  EXPECT_EQ(jb.startBytes(), 5760u);
  EXPECT_EQ(jb.capBytes(), 4u * 48000);
  jb.push(countingS16LE(0, 2879));  // 5758 bytes
  ASSERT_TRUE(jb.tick(target));
  EXPECT_EQ(st->submits, 0);
  EXPECT_FALSE(jb.playing());
  jb.push(countingS16LE(2879, 1));  // now 5760
  ASSERT_TRUE(jb.tick(target));
  EXPECT_EQ(st->received(), countingS16LE(0, 2880));
  EXPECT_TRUE(jb.playing());
  EXPECT_EQ(jb.pending(), 0u);
}

TEST_F(Jitter, WritesOnlyWhatTheDeviceBufferHasRoomFor) {
  jitterBuffer jb(48000);
  st->buffer = 9600;
  st->padding = 9000;
  jb.push(countingS16LE(0, 4000));
  ASSERT_TRUE(jb.tick(target));
  EXPECT_EQ(st->received(), countingS16LE(0, 600));
  // A full device writes nothing but keeps the output playing.
  st->padding = 9600;
  ASSERT_TRUE(jb.tick(target));
  EXPECT_EQ(st->submits, 1);
  EXPECT_TRUE(jb.playing());
  st->padding = 0;
  ASSERT_TRUE(jb.tick(target));
  EXPECT_EQ(st->received(), countingS16LE(0, 4000));
}

TEST_F(Jitter, AfterTheDeviceDrainedPlaybackWaitsFor60msAgain) {
  jitterBuffer jb(48000);
  jb.push(countingS16LE(0, 3000));
  ASSERT_TRUE(jb.tick(target));
  ASSERT_TRUE(jb.playing());
  st->padding = 100;  // still playing what it has
  ASSERT_TRUE(jb.tick(target));
  EXPECT_TRUE(jb.playing());
  st->padding = 0;  // drained, nothing pending
  ASSERT_TRUE(jb.tick(target));
  EXPECT_FALSE(jb.playing());
  jb.push(countingS16LE(3000, 100));  // under 60 ms
  ASSERT_TRUE(jb.tick(target));
  EXPECT_EQ(st->submits, 1);
  jb.push(countingS16LE(3100, 2780));  // 2880 samples = 60 ms
  ASSERT_TRUE(jb.tick(target));
  EXPECT_EQ(st->received(), countingS16LE(0, 5880));
}

TEST_F(Jitter, PendingSoundIsCappedAtTwoSecondsKeepingTheNewest) {
  jitterBuffer jb(48000);
  const std::int64_t total = 2 * 48000 + 5000;  // samples, over the 2 s cap
  for (std::int64_t at = 0; at < total; at += 1000) jb.push(countingS16LE(at, std::min<std::int64_t>(1000, total - at)));
  EXPECT_EQ(jb.pending(), 4u * 48000);
  st->buffer = 200000;
  ASSERT_TRUE(jb.tick(target));
  EXPECT_EQ(st->received(), countingS16LE(5000, 2 * 48000));
}

// A chunk that ends in half a sample must not shift every later sample by
// a byte when the cap cuts the oldest sound.
TEST_F(Jitter, TheCapKeepsSamplesWholeWhenAChunkEndsInHalfASample) {
  jitterBuffer jb(8000);  // cap 32000 bytes
  st->buffer = 100000;
  base::Bytes all = countingS16LE(0, 20000);
  jb.push(base::ByteView(all.data(), 33001));  // over the cap, ending in half a sample
  ASSERT_TRUE(jb.tick(target));
  jb.push(base::ByteView(all.data() + 33001, all.size() - 33001));
  ASSERT_TRUE(jb.tick(target));
  // The oldest 1002 bytes went (not 1001), so every sample played is one
  // of the stream's own, in order, up to its end.
  EXPECT_EQ(st->received(), base::Bytes(all.begin() + 1002, all.end()));
}

TEST_F(Jitter, DeviceErrorsEndTheTick) {
  jitterBuffer jb(48000);
  jb.push(countingS16LE(0, 3000));
  st->paddingError = base::Error("sdl: the output device stopped");
  auto r = jb.tick(target);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "sdl: the output device stopped");
  st->paddingError.reset();
  st->submitError = base::Error("sdl: SDL_QueueAudio failed: x");
  EXPECT_FALSE(jb.tick(target));
}
