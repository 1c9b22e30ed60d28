#pragma once
// The host's sound as this session plays it: whether the user wants it,
// the rate the host announced and the open player. Guarded by the session
// model's lock; the player is closed only after the lock is released.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

#include "audioout/player.hpp"

namespace viewerapp {

struct soundState {
  bool audioOn = false;  // the user asked for the host's sound
  // The last player could not be opened, or its device went away: this
  // computer has no sound output to play the host's sound on.
  bool noOutput = false;
  // An "audio" on was sent since the host last accepted the session: the
  // user switching sound on just as the session is accepted asks once, not
  // once more for the sound left on (the host would restart its capture
  // and announce its rate again, after later announcements).
  bool askedSinceAccept = false;
  int audioRate = 0;     // the rate of the open player, in Hz
  std::shared_ptr<audioout::Player> audioPlayer;
  audioout::Opener open;  // how players are opened (a fake in tests)
  // The rate of the host's latest "audio-start" and its count: players are
  // opened on background tasks, and whichever task runs last must still
  // leave the player of the latest announcement.
  int wantRate = 0;
  std::uint64_t wantSeq = 0;
  std::uint64_t doneSeq = 0;
  // Serialises the opening and replacing of players (never held with mu
  // across an open, and never taken under mu).
  std::mutex startMu;
};

// The label of the sound button of the full-screen toolbar; off for want
// of a sound output, it says so.
inline std::string_view audioBtnLabel(bool on, bool noOutput = false) {
  if (on) return "Remote sound · on";
  return noOutput ? "Remote sound · no output" : "Remote sound · off";
}
// What the sound row of the session controls says while sound is off for
// want of a sound output.
inline constexpr std::string_view kNoSoundOutput = "No sound output on this computer";
// Its colour: the on colour while sound is on.
template <class Colour>
Colour audioFg(bool on, Colour off, Colour onColour) {
  return on ? onColour : off;
}

}  // namespace viewerapp
