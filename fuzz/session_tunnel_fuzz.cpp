// The tunnel channel of a session with stream 1 open and stream 2 waiting
// for the host's answer (see session_model.hpp): the host's frames (answers,
// data, closes, on any stream id), and the local programs ending their
// connections. Each record's first byte picks what it is:
//   0 a tunnel frame
//   1 the local program of the stream named by the next byte closes it
#include <cstdint>

#include "fuzz/records.hpp"
#include "fuzz/session_model.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::makeHome("vyr-fuzz-session-tunnel");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::LiveModel m(fuzz::kTunnels);
  auto& a = m.app();
  for (auto& r : fuzz::records(data, size, 64)) {
    if (r.empty()) continue;
    base::ByteView body(r.data() + 1, r.size() - 1);
    if (r[0] % 2 == 0)
      a.onTunnel(body);
    else
      a.closeStream(body.empty() ? 1 : body[0] % 4, true);
    // Every stream the session holds is one that was opened.
    std::lock_guard lk(a.tun.tunMu);
    for (const auto& [id, s] : a.tun.tunStreams)
      if (id != 1 && id != 2) __builtin_trap();
  }
  return 0;
}
