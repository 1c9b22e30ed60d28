// The control channel of a session in the middle of a live session (see
// session_model.hpp: a download running, tunnel streams open, sound
// playing, the decoder configured), fed whatever a hostile host sends on
// it, mixed with what the user does meanwhile. Each record's first byte
// says what it is: even, a control message into the dispatch; odd, a user
// action (below). The background work a record starts runs before the next
// record. The other channels have targets of their own
// (session_files_fuzz, session_screen_fuzz, session_sound_fuzz,
// session_tunnel_fuzz).
#include <cstdint>
#include <string>

#include "fuzz/records.hpp"
#include "fuzz/session_model.hpp"
#include "viewerapp/session/handover.hpp"
#include "wire/msg.hpp"

namespace {

// What the user does: the first byte picks the action, the rest is its text.
void act(fuzz::LiveModel& m, base::ByteView body) {
  if (body.empty()) return;
  auto& a = m.app();
  const std::string text(base::asString(body.subspan(1)));
  const std::uint8_t arg = body.size() > 1 ? body[1] : 0;
  switch (body[0] % 10) {
    case 0:
      a.RequestControl(text);
      break;
    case 1:
      a.AnswerControlRequest(arg % 3 == 0 ? viewerapp::kAnswerLeave : arg % 3 == 1 ? viewerapp::kAnswerWatch : "keep");
      break;
    case 2:
      a.SendViewerMessage(text);
      break;
    case 3:
      a.toggleAudio();
      break;
    case 4:
      a.sendChat(text);
      break;
    case 5:
      a.switchMonitor(static_cast<std::int8_t>(arg));
      break;
    case 6:
      a.setScreenVisible(arg & 1);
      break;
    case 7:
      a.cancelXfer(m.download());
      break;
    case 8:
      // The sound device goes away, or plays at another pace.
      m.sound().gone = arg & 1;
      m.sound().drain = std::uint32_t(arg >> 1) * 40;
      break;
    case 9: {
      // The drawing task takes the picture, as a frame of the view does.
      auto img = a.scr.imageOp();
      if (img.ok && (!img.image || img.image->width != img.w || img.image->height != img.h)) __builtin_trap();
      break;
    }
  }
}

}  // namespace

// Whatever the model writes (preferences, the address book, the quiet log,
// the download) goes to a folder of the target's own, never the user's.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::makeHome("vyr-fuzz-session");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::LiveModel m;
  auto& a = m.app();
  for (auto& r : fuzz::records(data, size, 32)) {
    if (r.empty()) continue;
    base::ByteView body(r.data() + 1, r.size() - 1);
    if (r[0] & 1)
      act(m, body);
    else if (auto msg = wire::decode(base::asString(body)))
      a.onCtrl(*msg);
    fuzz::WorkQueue::get().drain();
  }
  return 0;
}
