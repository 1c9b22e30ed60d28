/*
 * Answers the viewer's "audio" messages by running at most one streaming thread, which sends
 * counting samples through the session. A start ends the previous stream first, then refuses or
 * announces the rate and streams. The session is held weakly, so sends fail once it is gone.
 */
#include "testkit/host/sound_host.hpp"

#include "testkit/media/pcm.hpp"

namespace testkit {

namespace {
constexpr std::uint8_t kSoundChannel = 4;
}

std::shared_ptr<SoundHost> SoundHost::attach(HostSession& s, SoundScript script) {
  std::shared_ptr<SoundHost> h(new SoundHost(s.weak_from_this(), std::move(script)));
  // The handler holds only a weak pointer, so the caller must keep the returned one or "audio"
  // goes unanswered.
  std::weak_ptr<SoundHost> w = h;
  s.onCtrl("audio", [w](HostSession&, const wire::Msg& m) {
    if (auto h = w.lock()) h->onAudio(m);
  });
  return h;
}

SoundHost::~SoundHost() { stopStream(); }

void SoundHost::stopStream() {
  std::thread t;
  {
    std::lock_guard lk(mu_);
    if (stop_) stop_->store(true);
    // Moved out under the lock but joined outside it. The streamer checks its flag between chunks,
    // so a send in progress finishes first.
    t = std::move(streamer_);
  }
  if (t.joinable()) t.join();
}

base::Status SoundHost::announce(int rate) {
  auto s = s_.lock();
  if (!s) return base::fail(base::Code::Closed, "host session gone");
  wire::Msg m;
  m.Kind = "audio-start";
  m.Value = rate;
  return s->sendCtrl(m);
}

base::Status SoundHost::sendPCM(base::ByteView pcm) {
  auto s = s_.lock();
  if (!s) return base::fail(base::Code::Closed, "host session gone");
  return s->send(kSoundChannel, pcm);
}

void SoundHost::onAudio(const wire::Msg& m) {
  if (m.Value == 0) {
    ++stops_;
    stopStream();
    return;
  }
  ++starts_;
  stopStream();
  if (!script_.refuse.empty()) {
    if (auto s = s_.lock()) {
      wire::Msg e;
      e.Kind = "audio-error";
      e.Text = script_.refuse;
      (void)s->sendCtrl(e);
    }
    return;
  }
  if (!announce(script_.rate)) return;
  // Each stream gets its own flag, since the previous one stays set.
  auto stop = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard lk(mu_);
  stop_ = stop;
  streamer_ = std::thread([this, stop] {
    std::int64_t sent = 0;
    while (sent < script_.samples && !stop->load()) {
      // The last chunk may be short: 1000 samples in chunks of 960 go out as 960 and 40.
      const std::int64_t n = std::min<std::int64_t>(script_.chunkSamples, script_.samples - sent);
      if (!sendPCM(media::countingS16LE(sent, n))) return;
      sent += n;
      streamed_.store(sent);
    }
  });
}

bool SoundHost::awaitStreamed(std::int64_t samples, std::chrono::milliseconds patience) const {
  const auto until = std::chrono::steady_clock::now() + patience;
  while (streamed_.load() < samples) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace testkit
