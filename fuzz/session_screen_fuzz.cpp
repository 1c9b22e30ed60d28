// The screen of a session whose H.264 decoder is configured and has shown
// a first picture (see session_model.hpp): frame-channel messages (sizes,
// JPEG tiles, stream configurations, access units), the view drawing what
// arrived, and the host's control messages about the picture. Each
// record's first byte picks what it is:
//   0 a frame-channel message     2 the view is shown or hidden
//   1 the view draws a frame      3 a control message (monitors, picture, cursor)
#include <cstdint>

#include "fuzz/records.hpp"
#include "fuzz/session_model.hpp"
#include "wire/msg.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::makeHome("vyr-fuzz-session-screen");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::LiveModel m(fuzz::kVideo);
  auto& a = m.app();
  for (auto& r : fuzz::records(data, size, 32)) {
    if (r.empty()) continue;
    base::ByteView body(r.data() + 1, r.size() - 1);
    switch (r[0] % 4) {
      case 0:
        a.onFrame(body);
        break;
      case 1: {
        // What the drawing task takes must be whole: the picture of the size
        // it says.
        auto img = a.scr.imageOp();
        if (img.ok && (!img.image || img.image->width != img.w || img.image->height != img.h ||
                       img.image->pix.size() != std::size_t(img.w) * std::size_t(img.h) * 4))
          __builtin_trap();
        break;
      }
      case 2:
        a.setScreenVisible(!body.empty() && (body[0] & 1));
        break;
      case 3:
        if (auto msg = wire::decode(base::asString(body)))
          if (msg->Kind == "monitors" || msg->Kind == "picture" || msg->Kind == "cursor") a.onCtrl(*msg);
        break;
    }
    fuzz::WorkQueue::get().drain();
  }
  return 0;
}
