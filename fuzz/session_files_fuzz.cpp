// The file channel of a session with a download in progress (see
// session_model.hpp): the host's transfer messages and data, its answers on
// the control channel about files, and the user cancelling the download.
// Each record's first byte picks what it is:
//   0 a file-protocol message    2 a control message of the file features
//   1 file data                    (fs-error, file-result, fs-listing, fsx-r)
//                                3 the user cancels the download
#include <cstdint>

#include "fuzz/records.hpp"
#include "fuzz/session_model.hpp"
#include "wire/msg.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::makeHome("vyr-fuzz-session-files");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::LiveModel m(fuzz::kDownload);
  auto& a = m.app();
  for (auto& r : fuzz::records(data, size, 32)) {
    if (r.empty()) continue;
    base::ByteView body(r.data() + 1, r.size() - 1);
    switch (r[0] % 4) {
      case 0:
        a.onFile(true, body);
        break;
      case 1:
        a.onFile(false, body);
        break;
      case 2:
        if (auto msg = wire::decode(base::asString(body)))
          if (msg->Kind == "fs-error" || msg->Kind == "file-result" || msg->Kind == "fs-listing" ||
              msg->Kind == "fsx-r")
            a.onCtrl(*msg);
        break;
      case 3:
        a.cancelXfer(m.download());
        break;
    }
    fuzz::WorkQueue::get().drain();
  }
  return 0;
}
