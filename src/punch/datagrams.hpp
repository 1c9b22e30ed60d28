#pragma once
// The plain-text datagrams of hole punching, matched byte for byte, and
// what a received datagram is.
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/bytes.hpp"
#include "base/error.hpp"
#include "net/addr.hpp"

namespace punch {

inline constexpr std::string_view kReflexiveRequest = "QEVPUNCH?";
inline constexpr std::string_view kReflexivePrefix = "QEVPUNCH ";  // then "addr:port"
inline constexpr std::string_view kProbe = "QEVPUNCH SYN";
inline constexpr std::string_view kAnswer = "QEVPUNCH ACK";
inline constexpr std::string_view kWinPrefix = "QEVPUNCH WIN ";        // then the rank, 8 bytes
inline constexpr std::string_view kWinAckPrefix = "QEVPUNCH WINACK ";  // then the rank, 8 bytes
inline constexpr std::size_t kWinSize = 21;
inline constexpr std::size_t kWinAckSize = 24;

inline constexpr std::size_t kReadBuffer = 512;  // every punch read takes at most this much

// A datagram from a peer's punch: a probe, an answer, or one of the two
// messages of the birthday punch's ranking with its rank. Anything else,
// a near miss included, is `other`.
enum class DatagramKind { other, probe, answer, win, winAck };
struct PunchDatagram {
  DatagramKind kind = DatagramKind::other;
  std::uint64_t rank = 0;  // win and winAck
};
PunchDatagram classify(base::ByteView datagram);

// "WIN " or "WINACK " with the rank, as sent.
base::Bytes rankMessage(std::string_view prefix, std::uint64_t rank);

// A reflector's reply, "QEVPUNCH " and the endpoint it saw ("addr:port",
// blanks around it allowed): that endpoint. Nothing for a datagram that is
// not a reply; "bad reflexive reply %q: %w" for one whose endpoint does not
// parse.
std::optional<base::Result<net::Addr>> parseReflexiveReply(base::ByteView datagram);

}  // namespace punch
