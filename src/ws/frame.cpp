#include "ws/frame.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>

namespace ws {

namespace {

constexpr std::size_t kMaskChunk = 32768;
constexpr std::size_t kServerSmall = 4096;
// How much of a payload is read ahead of the bytes that have arrived.
constexpr std::uint64_t kReadStep = 1 << 20;
// Largest payload buffer reserved before its bytes arrive.
constexpr std::uint64_t kMaxReserve = 64 << 20;

base::Error protocolError(std::string msg) { return base::Error(base::Code::Invalid, std::move(msg)); }

}  // namespace

base::Error limitError::error() const {
  return base::Error(base::Code::TooLarge,
                     fmt::format("ws: message of {} bytes exceeds the {}-byte read limit", got, limit));
}

namespace {

// dst[i] = src[i] ^ key[(pos + i) & 3] for n bytes (dst may be src); the key
// position after them. Sixty-four bytes at a time in 16-byte vectors, then
// eight: a byte loop was the slowest step of sending a large message.
std::size_t maskCopy(std::uint8_t* dst, const std::uint8_t* src, std::size_t n, const MaskKey& key, std::size_t pos) {
  std::uint8_t k8[8];
  for (std::size_t i = 0; i < 8; ++i) k8[i] = key[(pos + i) & 3];
  std::uint64_t k;
  std::memcpy(&k, k8, 8);
  using v16 = std::uint64_t __attribute__((vector_size(16)));
  const v16 kv = {k, k};
  std::size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    v16 w[4];
    std::memcpy(w, src + i, 64);
    w[0] ^= kv;
    w[1] ^= kv;
    w[2] ^= kv;
    w[3] ^= kv;
    std::memcpy(dst + i, w, 64);
  }
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, src + i, 8);
    w ^= k;
    std::memcpy(dst + i, &w, 8);
  }
  for (; i < n; ++i) dst[i] = src[i] ^ k8[i & 7];
  return (pos + n) & 3;
}

}  // namespace

std::size_t maskBytes(std::span<std::uint8_t> data, const MaskKey& key, std::size_t pos) {
  return maskCopy(data.data(), data.data(), data.size(), key, pos);
}

base::Result<Frame> readFrame(net::BufReader& r, bool expectMasked, std::int64_t limit, const PayloadWatch& watch) {
  std::uint8_t h[2];
  if (auto st = r.readFull(h); !st) return base::fail(st.error());
  if (h[0] & 0x70) return base::fail(protocolError("ws: reserved bits set (no extension was negotiated)"));
  Frame f;
  f.fin = (h[0] & 0x80) != 0;
  f.opcode = h[0] & 0x0f;
  switch (f.opcode) {
    case ContinuationFrame: case TextMessage: case BinaryMessage:
    case CloseMessage: case PingMessage: case PongMessage:
      break;
    default:
      return base::fail(protocolError(fmt::format("ws: reserved opcode: 0x{:X}", f.opcode)));
  }
  bool masked = (h[1] & 0x80) != 0;
  if (masked != expectMasked) {
    return base::fail(protocolError(expectMasked ? "ws: unmasked frame from a client" : "ws: masked frame from a server"));
  }
  std::uint64_t len = h[1] & 0x7f;
  if (len == 126) {
    std::uint8_t b[2];
    if (auto st = r.readFull(b); !st) return base::fail(st.error());
    len = base::getU16BE(b);
  } else if (len == 127) {
    std::uint8_t b[8];
    if (auto st = r.readFull(b); !st) return base::fail(st.error());
    len = base::getU64BE(b);
    if (len >> 63) return base::fail(protocolError("ws: 64-bit length with the top bit set"));
  }
  if (f.opcode >= CloseMessage) {
    if (!f.fin) return base::fail(protocolError("ws: fragmented control frame"));
    if (len > 125) return base::fail(protocolError("ws: control frame over 125 bytes"));
  }
  if (limit > 0 && len > static_cast<std::uint64_t>(limit)) {
    return base::fail(limitError{static_cast<std::int64_t>(len), limit}.error());
  }
  MaskKey key{};
  if (masked) {
    if (auto st = r.readFull(key); !st) return base::fail(st.error());
  }
  // Within a limit the caller accepts the size, and reserving it touches no
  // memory yet; without one, grow only with the data that actually arrives.
  if (limit > 0) f.payload.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(len, kMaxReserve)));
  // Read by read rather than in whole steps, so that the watch hears of
  // every arrival of a payload that comes slowly.
  const bool watched = watch && f.opcode < CloseMessage;
  while (f.payload.size() < len) {
    std::size_t have = f.payload.size();
    std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(len - have, kReadStep));
    f.payload.resize(have + step);
    const std::size_t want = have + step;
    while (have < want) {
      auto n = r.read(std::span(f.payload).subspan(have, want - have));
      if (!n) return base::fail(n.error());
      have += *n;
      if (watched && (have < len || !f.fin)) watch(f.opcode, std::uint8_t(f.payload[0] ^ (masked ? key[0] : 0)));
    }
  }
  if (masked) maskBytes(f.payload, key, 0);
  return f;
}

base::Status writeFrame(net::Stream& w, bool fin, int opcode, base::ByteView payload, const MaskKey* mask) {
  std::uint8_t h[14];
  std::size_t n = 0;
  h[n++] = static_cast<std::uint8_t>((fin ? 0x80 : 0) | (opcode & 0x0f));
  const std::uint8_t maskBit = mask ? 0x80 : 0;
  std::uint64_t len = payload.size();
  if (len <= 125) {
    h[n++] = static_cast<std::uint8_t>(maskBit | len);
  } else if (len <= 65535) {
    h[n++] = maskBit | 126;
    base::putU16BE(h + n, static_cast<std::uint16_t>(len));
    n += 2;
  } else {
    h[n++] = maskBit | 127;
    base::putU64BE(h + n, len);
    n += 8;
  }
  if (mask) {
    std::memcpy(h + n, mask->data(), 4);
    n += 4;
    if (auto st = w.writeAll(base::ByteView(h, n)); !st) return st;
    // One scratch per thread, not a fresh zeroed one per frame. It lives on
    // the heap: a static thread-local array would be reserved on every
    // thread's stack, and the sound device's thread gets only 64 KiB.
    thread_local std::unique_ptr<std::uint8_t[]> scratch(new std::uint8_t[kMaskChunk]);
    std::size_t pos = 0;
    for (std::size_t off = 0; off < payload.size(); off += kMaskChunk) {
      std::size_t k = std::min(kMaskChunk, payload.size() - off);
      pos = maskCopy(scratch.get(), payload.data() + off, k, *mask, pos);
      if (auto st = w.writeAll(base::ByteView(scratch.get(), k)); !st) return st;
    }
    return {};
  }
  if (!payload.empty() && payload.size() <= kServerSmall) {
    std::uint8_t buf[14 + kServerSmall];
    std::memcpy(buf, h, n);
    std::memcpy(buf + n, payload.data(), payload.size());
    return w.writeAll(base::ByteView(buf, n + payload.size()));
  }
  if (auto st = w.writeAll(base::ByteView(h, n)); !st) return st;
  return w.writeAll(payload);
}

}  // namespace ws
