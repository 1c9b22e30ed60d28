#pragma once
// The host double's sound: it answers the viewer's "audio" with value 1 by
// announcing its rate ("audio-start") and streaming 16-bit mono PCM on the
// sound channel, samples that count up (testkit::media::countingS16LE) so
// the viewer's side can check order and completeness; "audio" without a
// value stops it. It can also refuse ("audio-error"), announce another
// rate, or send any chunk by hand.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/bytes.hpp"
#include "base/error.hpp"
#include "testkit/host/host_session.hpp"

namespace testkit {

struct SoundScript {
  int rate = 48000;               // announced in "audio-start"
  std::int64_t samples = 48000;   // streamed after each start (then it waits)
  int chunkSamples = 960;         // samples per sound-channel message
  std::string refuse{};           // non-empty: answer "audio-error" with this text
};

class SoundHost : public std::enable_shared_from_this<SoundHost> {
 public:
  // Hooks into the session's control messages; call before the session
  // starts (from HostDouble::onSession).
  static std::shared_ptr<SoundHost> attach(HostSession& s, SoundScript script = {});
  ~SoundHost();

  // Sends "audio-start" with rate, now.
  base::Status announce(int rate);
  base::Status sendPCM(base::ByteView pcm);
  // Starts requests seen, and samples streamed so far.
  int starts() const { return starts_.load(); }
  int stops() const { return stops_.load(); }
  std::int64_t streamed() const { return streamed_.load(); }
  // Waits (real time) until the stream of the last start has been sent.
  bool awaitStreamed(std::int64_t samples, std::chrono::milliseconds patience) const;

 private:
  SoundHost(std::weak_ptr<HostSession> s, SoundScript script) : s_(std::move(s)), script_(std::move(script)) {}
  void onAudio(const wire::Msg& m);
  void stopStream();

  std::weak_ptr<HostSession> s_;
  const SoundScript script_;
  std::mutex mu_;
  std::thread streamer_;
  std::shared_ptr<std::atomic<bool>> stop_;
  std::atomic<int> starts_{0}, stops_{0};
  std::atomic<std::int64_t> streamed_{0};
};

}  // namespace testkit
