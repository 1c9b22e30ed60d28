#pragma once
// One WebSocket frame on the wire (RFC 6455 section 5): reading with every
// check a client makes of a server's frame, and writing in the pattern the
// link uses (header, then the payload masked in 32 KiB chunks).
#include <array>
#include <cstdint>
#include <functional>
#include <string>

#include "base/bytes.hpp"
#include "base/error.hpp"
#include "net/bufreader.hpp"
#include "net/stream.hpp"

namespace ws {

// Message types and opcodes.
inline constexpr int ContinuationFrame = 0;
inline constexpr int TextMessage = 1;
inline constexpr int BinaryMessage = 2;
inline constexpr int CloseMessage = 8;
inline constexpr int PingMessage = 9;
inline constexpr int PongMessage = 10;

// Close codes.
inline constexpr int CloseNormalClosure = 1000;
inline constexpr int CloseNoStatusReceived = 1005;
inline constexpr int CloseMessageTooBig = 1009;

struct Frame {
  bool fin = false;
  int opcode = 0;
  base::Bytes payload;
};

// A message longer than the read limit.
struct limitError {
  std::int64_t got = 0;
  std::int64_t limit = 0;
  // "ws: message of %d bytes exceeds the %d-byte read limit", Code::TooLarge.
  base::Error error() const;
};

using MaskKey = std::array<std::uint8_t, 4>;

// Told while a data frame's payload comes in: after each read of it that
// leaves its message unfinished (the payload not whole yet, or the frame not
// the last of its message), with the frame's opcode and the first byte of
// its payload (unmasked).
using PayloadWatch = std::function<void(int opcode, std::uint8_t first)>;

// Reads one frame. The payload is read as it arrives and never allocated
// ahead from the length the frame announces, so a lying length costs no
// memory; limit > 0 refuses a longer frame before reading its payload.
base::Result<Frame> readFrame(net::BufReader& r, bool expectMasked, std::int64_t limit,
                              const PayloadWatch& watch = {});

// Writes one frame; mask is the client's key, nullptr for a server frame.
base::Status writeFrame(net::Stream& w, bool fin, int opcode, base::ByteView payload, const MaskKey* mask);

// XORs data with key, starting at key position pos; returns the next position.
std::size_t maskBytes(std::span<std::uint8_t> data, const MaskKey& key, std::size_t pos);

}  // namespace ws
