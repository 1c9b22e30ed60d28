// The sound of a session with remote sound on and a player open at 24000 Hz
// over the real jitter buffer (see session_model.hpp): the host's sound
// chunks, its announcements and refusals, a sound device that changes pace
// or goes away, and the user switching sound off and on. Each record's
// first byte picks what it is:
//   0 a chunk of sound            2 the device: gone (bit 0), pace (the rest)
//   1 a control message           3 the user switches sound off or on
//     (audio-start, audio-error)
#include <cstdint>

#include "fuzz/records.hpp"
#include "fuzz/session_model.hpp"
#include "wire/msg.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::makeHome("vyr-fuzz-session-sound");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::LiveModel m(fuzz::kSound);
  auto& a = m.app();
  for (auto& r : fuzz::records(data, size, 64)) {
    if (r.empty()) continue;
    base::ByteView body(r.data() + 1, r.size() - 1);
    switch (r[0] % 4) {
      case 0:
        a.onAudio(body);
        break;
      case 1:
        if (auto msg = wire::decode(base::asString(body)))
          if (msg->Kind == "audio-start" || msg->Kind == "audio-error") a.onCtrl(*msg);
        break;
      case 2: {
        const std::uint8_t b = body.empty() ? 0 : body[0];
        m.sound().gone = b & 1;
        m.sound().drain = std::uint32_t(b >> 1) * 40;
        break;
      }
      case 3:
        a.toggleAudio();
        break;
    }
    fuzz::WorkQueue::get().drain();
  }
  return 0;
}
