// WebSocket frames from a server: frame reading, fragment assembly, control
// frames in the middle of a message, the read limit and close handling.
#include <cstdint>
#include <memory>

#include "fuzz/memstream.hpp"
#include "net/bufreader.hpp"
#include "ws/conn.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  // The first byte picks how the stream is cut into reads.
  std::size_t piece = 1 + data[0] % 64;
  auto s = std::make_shared<fuzz::MemStream>(data + 1, size - 1, piece);
  auto conn = ws::newConn(s, std::make_unique<net::BufReader>(s, 256), /*isServer=*/false);
  conn->SetReadLimit(64 << 10);
  for (int i = 0; i < 64; i++) {
    auto m = conn->ReadMessage();
    if (!m) break;
    if (m->data.size() > (64u << 10)) __builtin_trap();  // the limit was not kept
  }
  return 0;
}
