#pragma once
// The plain-text datagrams of hole punching, matched byte for byte.
#include <string_view>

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

}  // namespace punch
