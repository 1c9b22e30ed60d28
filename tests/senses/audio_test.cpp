// Remote sound through a live session with fake players: PCM in order at
// the announced rate, rate changes, close announcements, refusals, absurd
// rates and a player that fails.
#include <gtest/gtest.h>

#include "tests/senses/rig.hpp"
#include "testkit/host/sound_host.hpp"
#include "testkit/media/log_capture.hpp"
#include "testkit/media/pcm.hpp"

namespace {

using namespace std::chrono_literals;
using senses::eventually;

struct SoundSession : senses::Rig {
  std::shared_ptr<testkit::SoundHost> soundHost;
  void withHost(testkit::SoundScript script) {
    onHostSession([this, script](testkit::HostSession& s) { soundHost = testkit::SoundHost::attach(s, script); });
  }
  bool audioOn() {
    std::lock_guard lk(app->mu);
    return app->snd.audioOn;
  }
  // The session found no sound output to play on.
  bool noOutput() {
    std::lock_guard lk(app->mu);
    return app->snd.noOutput;
  }
  std::shared_ptr<testkit::media::FakePlayer> current() {
    std::lock_guard lk(app->mu);
    return std::dynamic_pointer_cast<testkit::media::FakePlayer>(app->snd.audioPlayer);
  }
  std::vector<wire::Msg> audioRequests() { return hostGot("audio"); }
  // The host was told to stop capturing (the last "audio" it got is off).
  bool hostToldOff() {
    auto a = audioRequests();
    return !a.empty() && a.back().Value == 0;
  }
  // Every announcement so far has been acted on: the latest was taken up
  // and no open is in progress.
  // Everything the host sent before now has been handled by the session:
  // a note behind it on the same channel has reached the session log.
  void hostCaughtUp() {
    static int marks = 0;
    wire::Msg note;
    note.Kind = "note";
    note.Text = "mark " + std::to_string(++marks);
    ASSERT_TRUE(hs->sendCtrl(note));
    ASSERT_TRUE(eventually([&] { return logHas(note.Text); }));
  }
  void settled() {
    ASSERT_TRUE(eventually([&] {
      std::lock_guard lk(app->mu);
      return app->snd.doneSeq == app->snd.wantSeq;
    }));
    std::lock_guard start(app->snd.startMu);
  }
};

TEST_F(SoundSession, PCMAtTheAnnouncedRateReachesThePlayerInOrder) {
  withHost({.rate = 48000, .samples = 0});
  connectLive();
  app->toggleAudio();
  ASSERT_TRUE(eventually([&] { return current() != nullptr; }));
  EXPECT_EQ(current()->rate(), 48000);
  // Sound that arrives before the player is open is dropped, so the
  // stream is sent once the player is there: every sample then reaches it,
  // in order.
  for (std::int64_t at = 0; at < 96000; at += 777)
    ASSERT_TRUE(soundHost->sendPCM(testkit::media::countingS16LE(at, std::min<std::int64_t>(777, 96000 - at))));
  ASSERT_TRUE(eventually([&] { return current()->played().size() == 96000 * 2; }));
  EXPECT_EQ(current()->played(), testkit::media::countingS16LE(0, 96000));
  EXPECT_TRUE(logHas("remote sound on — waiting for the host to start capturing…"));
  EXPECT_TRUE(logHas("remote sound playing (48000 Hz mono)"));
  ASSERT_FALSE(audioRequests().empty());
  for (const auto& m : audioRequests()) EXPECT_EQ(m.Value, 1);

  // Switched off: the player closes and the host is told.
  auto p = current();
  app->toggleAudio();
  EXPECT_TRUE(p->closed());
  EXPECT_TRUE(logHas("remote sound off"));
  EXPECT_TRUE(eventually([&] { return hostToldOff(); }));
  // An announcement after that opens nothing.
  ASSERT_TRUE(soundHost->announce(44100));
  ASSERT_TRUE(soundHost->sendPCM(testkit::media::countingS16LE(0, 10)));
  wire::Msg note;
  note.Kind = "note";
  note.Text = "marker";
  ASSERT_TRUE(hs->sendCtrl(note));
  ASSERT_TRUE(eventually([&] { return logHas("marker"); }));
  settled();
  EXPECT_EQ(sound.players().size(), 1u);
}

TEST_F(SoundSession, ARateChangeOpensExactlyOneNewPlayerAndClosesTheOld) {
  withHost({.rate = 48000, .samples = 0});
  connectLive();
  app->toggleAudio();
  ASSERT_TRUE(eventually([&] { return current() != nullptr; }));
  auto first = current();
  ASSERT_TRUE(soundHost->announce(48000));  // the same rate keeps the player
  ASSERT_TRUE(soundHost->announce(44100));
  hostCaughtUp();
  settled();
  ASSERT_TRUE(current());
  EXPECT_EQ(current()->rate(), 44100);
  EXPECT_EQ(sound.players().size(), 2u);
  EXPECT_TRUE(first->closed());
  EXPECT_EQ(sound.openPlayers(), 1);
  ASSERT_TRUE(soundHost->sendPCM(testkit::media::countingS16LE(0, 100)));
  ASSERT_TRUE(eventually([&] { return current()->played().size() == 200; }));
  EXPECT_TRUE(first->played().empty());
}

TEST_F(SoundSession, CloseAnnouncementsLeakNoPlayerAndTheLatestRateWins) {
  withHost({.rate = 48000, .samples = 0});
  connectLive();
  app->toggleAudio();
  ASSERT_TRUE(eventually([&] { return current() != nullptr; }));
  const int rates[] = {16000, 22050, 16000, 32000, 44100, 8000, 24000};
  for (int i = 0; i < 5; ++i)
    for (int r : rates) ASSERT_TRUE(soundHost->announce(r));
  ASSERT_TRUE(soundHost->announce(44100));
  hostCaughtUp();
  settled();
  ASSERT_TRUE(current());
  EXPECT_EQ(current()->rate(), 44100);
  EXPECT_EQ(sound.openPlayers(), 1);
  for (const auto& p : sound.players())
    if (p != current()) {
      EXPECT_TRUE(p->closed());
    }
}

TEST_F(SoundSession, AnAbsurdRateIsRefusedWithAReasonAndSoundGoesOff) {
  withHost({.rate = 2'000'000'000, .samples = 0});
  testkit::media::LogCapture cap;
  connectLive();
  app->toggleAudio();
  ASSERT_TRUE(eventually([&] { return !audioOn(); }));
  EXPECT_TRUE(sound.players().empty());
  EXPECT_TRUE(eventually([&] { return logHas("remote sound: "); }));
  EXPECT_TRUE(cap.has({"2000000000"}));
  EXPECT_TRUE(eventually([&] { return hostToldOff(); }));
  EXPECT_FALSE(noOutput()) << "the host's rate is no want of a sound output";
}

TEST_F(SoundSession, ARefusedOpenAndTheHostsRefusalSwitchSoundOff) {
  withHost({.refuse = "no sound device"});
  connectLive();
  app->toggleAudio();
  ASSERT_TRUE(eventually([&] { return !audioOn(); }));
  EXPECT_TRUE(eventually([&] { return logHas("remote sound unavailable: no sound device"); }));

  sound.failNextOpen(base::Error("open speakers at 44100 Hz: no device"));
  ASSERT_TRUE(eventually([&] { return !audioOn(); }));
  {
    std::lock_guard lk(app->mu);
    app->snd.audioOn = true;
  }
  EXPECT_FALSE(noOutput());
  app->startAudioPlayback(44100);
  EXPECT_FALSE(audioOn());
  EXPECT_TRUE(noOutput());
  EXPECT_TRUE(logHas("remote sound: open speakers at 44100 Hz: no device"));
  EXPECT_TRUE(eventually([&] { return hostToldOff(); }));
  // A player that opens later: there is an output again.
  {
    std::lock_guard lk(app->mu);
    app->snd.audioOn = true;
  }
  app->startAudioPlayback(44100);
  EXPECT_TRUE(audioOn());
  EXPECT_FALSE(noOutput());
}

TEST_F(SoundSession, APlayerThatFailsIsLoggedClosedAndNoLongerFed) {
  withHost({.rate = 24000, .samples = 0});
  connectLive();
  app->toggleAudio();
  ASSERT_TRUE(eventually([&] { return current() != nullptr; }));
  auto p = current();
  ASSERT_TRUE(soundHost->sendPCM(testkit::media::countingS16LE(0, 50)));
  ASSERT_TRUE(eventually([&] { return p->played().size() == 100; }));
  p->failWrites(base::Error("the sound device went away"));
  ASSERT_TRUE(soundHost->sendPCM(testkit::media::countingS16LE(50, 50)));
  ASSERT_TRUE(eventually([&] { return logHas("remote sound stopped: the sound device went away"); }));
  EXPECT_TRUE(p->closed());
  EXPECT_FALSE(audioOn());
  EXPECT_TRUE(noOutput());
  EXPECT_EQ(current(), nullptr);
  EXPECT_TRUE(eventually([&] { return hostToldOff(); }));
  // Sound without a player is dropped quietly.
  ASSERT_TRUE(soundHost->sendPCM(testkit::media::countingS16LE(100, 50)));
  EXPECT_EQ(sound.players().size(), 1u);
}

TEST_F(SoundSession, SoundLeftOnIsAskedForAgainAfterAReconnect) {
  withHost({.rate = 16000, .samples = 0});
  connectLive();
  app->toggleAudio();
  ASSERT_TRUE(eventually([&] { return current() != nullptr; }));
  auto first = hs;
  const auto mark = clock.requested().size();
  first->abort();  // the link drops; the reconnect loop dials again after 2 s
  ASSERT_TRUE(eventually([&] {
    const auto r = clock.requested();
    return std::find(r.begin() + mark, r.end(), base::Duration(2s)) != r.end();
  }));
  clock.advance(2s);
  auto again = host.nextSession(30s);
  ASSERT_TRUE(again);
  hs = again;
  ASSERT_TRUE(eventually([&] { return !hostGot("audio").empty(); }, 30s));
  EXPECT_EQ(hostGot("audio")[0].Value, 1);
}

}  // namespace
