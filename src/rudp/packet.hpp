#pragma once
// The packets of the reliable UDP link and the limits both ends work to.
// One packet per datagram, numbers big-endian:
//   DATA  1, seq(4), payload (1..1100 bytes of the message stream)
//   ACK   2, next expected seq(4), count(2), count × held seq(4)
//   PING  3
// The message stream is each message as a 4-byte length and its bytes, cut
// into DATA payloads without regard to message boundaries.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/bytes.hpp"

namespace rudp {

inline constexpr std::uint8_t kTypeData = 1;
inline constexpr std::uint8_t kTypeAck = 2;
inline constexpr std::uint8_t kTypePing = 3;

inline constexpr std::size_t kDataHeader = 5;
inline constexpr std::size_t kAckHeader = 7;

inline constexpr std::size_t kWindow = 256;       // segments in flight
inline constexpr std::size_t kMaxPayload = 1100;  // stream bytes per DATA packet
inline constexpr std::size_t kMaxAckNumbers = 48;
inline constexpr std::size_t kMaxHeld = 512;  // out-of-order segments held
// A DATA packet this many numbers or more ahead of the next expected one is
// not held: the peer's window (256) keeps real data well inside it, and a
// stray or forged packet far ahead must not take a slot for good or wait
// to be spliced into the stream once the numbers come round.
inline constexpr std::uint32_t kMaxAhead = 1024;
inline constexpr std::int64_t kReadyLimit = 4 * 1024 * 1024;   // unread bytes that stop acceptance
inline constexpr std::size_t kUnsentLimit = 2 * 1024 * 1024;   // unsent bytes that stop intake
inline constexpr std::size_t kStreamKeep = 64 * 1024;          // larger idle buffers are released
inline constexpr std::uint32_t kMaxMessage = 64 * 1024 * 1024;  // longest message a stream may carry

inline constexpr std::chrono::milliseconds kInitialRTO{150};
inline constexpr std::chrono::milliseconds kMaxRTO{1000};
// A segment the peer reports missing is resent only once it is this old:
// on a path that reorders, a later segment can overtake it without its
// being lost, however short the round trip.
inline constexpr std::chrono::milliseconds kHoleAge{75};
inline constexpr std::chrono::seconds kRttWindow{10};        // how long a least round trip is trusted

inline constexpr std::size_t kSendQueue = 64;  // messages waiting for the pump
inline constexpr std::size_t kInQueue = 256;   // datagrams waiting for the pump

// Serial order of sequence numbers: a comes before b when a − b, read as a
// signed 32-bit number, is negative.
inline bool seqLess(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b) < 0; }

// Whether a datagram is a packet of this link at all: a DATA packet of 5
// to 5 + kMaxPayload bytes, an ACK packet of at least 5 bytes, or a PING of
// any length.
bool Plausible(base::ByteView datagram);

base::Bytes dataPacket(std::uint32_t seq, base::ByteView payload);
// held: the numbers listed after the count (at most kMaxAckNumbers are written).
base::Bytes ackPacket(std::uint32_t next, std::span<const std::uint32_t> held);
base::Bytes pingPacket();

}  // namespace rudp
