#pragma once
// Sound output for the host's remote sound: 16-bit mono PCM at the rate the
// host announced, played on the default output device by a rendering task
// of its own behind a small jitter buffer.
#include <chrono>
#include <functional>
#include <memory>

#include "base/bytes.hpp"
#include "base/error.hpp"

namespace audioout {

// Rates a player accepts. The host announces its rate; 0 or less means
// the default, anything outside the range is refused.
inline constexpr int kDefaultRate = 24000;
inline constexpr int kMinRate = 8000;
inline constexpr int kMaxRate = 384000;

// The seam between a session and the sound device. Write never blocks and
// Close only signals, so one thread may close while another writes.
class Player {
 public:
  virtual ~Player() = default;
  // Ends playback; returns at once without waiting for the rendering task.
  // Later calls do nothing. Always succeeds.
  virtual base::Status Close() = 0;
  // Hands one chunk of PCM (signed 16-bit little-endian, mono, any length)
  // to the rendering task without waiting; an empty chunk is ignored and a
  // chunk that finds the queue full is dropped. After the rendering task
  // failed, every Write returns that failure, so the caller stops feeding.
  virtual base::Status Write(base::ByteView pcm) = 0;
};

// Opens a player at `rate` Hz on the default output device and waits for
// its set-up: the player, or the set-up error ("open speakers at 44100 Hz:
// ..."). A rate outside kMinRate..kMaxRate is refused and logged.
base::Result<std::shared_ptr<Player>> Open(int rate);

// How a session opens players; tests hand in one that makes fakes.
using Opener = std::function<base::Result<std::shared_ptr<Player>>(int rate)>;
inline Opener defaultOpener() { return [](int rate) { return Open(rate); }; }

// Rendering tasks still running (a closed player's task ends shortly after
// Close), and a wait for all of them to end, for the program's exit and
// for tests that check nothing is left behind.
int liveRenderers();
bool awaitRenderersIdle(std::chrono::milliseconds patience);

}  // namespace audioout
