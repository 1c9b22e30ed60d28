// The host's sound in a session: the player opened at the host's rate while
// the user wants sound, fed from the sound channel.
#include "audioout/render_player.hpp"
#include "viewerapp/session/model.hpp"

namespace viewerapp {

namespace {

wire::Msg audioMsg(bool on) {
  wire::Msg m;
  m.Kind = "audio";
  m.Value = on ? 1 : 0;
  return m;
}

// Opens the player for rate unless the one playing already has it; the
// caller holds snd.startMu, so one open runs at a time.
void playAt(App& a, int rate) {
  std::shared_ptr<audioout::Player> old;
  audioout::Opener open;
  {
    std::lock_guard lk(a.mu);
    if (!a.snd.audioOn) return;
    if (a.snd.audioPlayer && a.snd.audioRate == rate) return;
    old = std::move(a.snd.audioPlayer);
    a.snd.audioRate = rate;
    open = a.snd.open;
  }
  if (old) (void)old->Close();
  // An absurd rate is refused (and logged) before any device or buffer is
  // set up for it, whichever opener the session has.
  auto accepted = audioout::acceptRate(rate);
  auto p = accepted ? open(*accepted) : base::Result<std::shared_ptr<audioout::Player>>(std::unexpected(accepted.error()));
  if (!p) {
    {
      std::lock_guard lk(a.mu);
      a.snd.audioOn = false;
      // A rate refused is the host's fault; a player that does not open
      // means there is nothing to play on here, which the controls say.
      a.snd.noOutput = accepted.has_value();
    }
    a.logf("remote sound: {}", p.error().message());
    (void)a.sendCtrlOK(audioMsg(false));
    a.invalidate();
    return;
  }
  bool keep = false;
  std::shared_ptr<audioout::Player> replaced;
  {
    std::lock_guard lk(a.mu);
    a.snd.noOutput = false;
    if (a.snd.audioOn) {
      // Anything stored meanwhile is closed, never leaked.
      replaced = std::exchange(a.snd.audioPlayer, *p);
      keep = true;
    }
  }
  if (replaced) (void)replaced->Close();
  if (!keep) {
    (void)(*p)->Close();
    return;
  }
  a.logf("remote sound playing ({} Hz mono)", rate);
  a.invalidate();
}

}  // namespace

void App::onAudio(base::ByteView pcm) {
  std::shared_ptr<audioout::Player> p;
  {
    std::lock_guard lk(mu);
    p = snd.audioPlayer;
  }
  if (!p) return;
  auto st = p->Write(pcm);
  if (st) return;
  // The player failed (its device went away): sound goes off, the user is
  // told, and the host stops capturing, so nothing more is fed to it.
  bool stored;
  {
    std::lock_guard lk(mu);
    stored = snd.audioPlayer == p;
    if (stored) {
      snd.audioOn = false;
      snd.noOutput = true;
    }
  }
  if (!stored) return;  // already replaced or switched off
  stopAudioPlayback();
  logf("remote sound stopped: {}", st.error().message());
  (void)sendCtrlOK(audioMsg(false));
  invalidate();
}

void App::onAudioStart(int rate) {
  {
    std::lock_guard lk(mu);
    snd.wantRate = rate;
    ++snd.wantSeq;
  }
  // One task opens players, for the rate announced last: a host that
  // announces again and again costs a count here, not a task each time.
  backgroundSole(soundStarts, [](App& a) {
    std::lock_guard start(a.snd.startMu);
    int want;
    {
      std::lock_guard lk(a.mu);
      if (a.snd.doneSeq == a.snd.wantSeq) return;  // a later task already played the latest
      want = a.snd.wantRate;
      a.snd.doneSeq = a.snd.wantSeq;
    }
    playAt(a, want);
  }, "sound start");
}

void App::startAudioPlayback(int rate) {
  std::lock_guard start(snd.startMu);
  playAt(*this, rate);
}

void App::stopAudioPlayback() {
  std::shared_ptr<audioout::Player> p;
  {
    std::lock_guard lk(mu);
    p = std::move(snd.audioPlayer);
  }
  if (p) (void)p->Close();
}

void App::resumeAudio() {
  bool on;
  {
    std::lock_guard lk(mu);
    on = snd.audioOn && !snd.askedSinceAccept;
    if (on) snd.askedSinceAccept = true;
  }
  if (on) (void)sendCtrlOK(audioMsg(true));
}

void App::toggleAudio() {
  bool on;
  {
    std::lock_guard lk(mu);
    snd.audioOn = !snd.audioOn;
    on = snd.audioOn;
    if (on) snd.askedSinceAccept = true;
  }
  if (on) {
    logf("remote sound on — waiting for the host to start capturing…");
  } else {
    stopAudioPlayback();
    logf("remote sound off");
  }
  (void)sendCtrlOK(audioMsg(on));
  invalidate();
}

}  // namespace viewerapp
