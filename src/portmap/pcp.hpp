#pragma once
// PCP (RFC 6887) mapping with the MAP opcode.
#include <array>
#include <cstdint>

#include "base/bytes.hpp"
#include "base/error.hpp"
#include "net/addr.hpp"
#include "portmap/portmap.hpp"

namespace portmap {

using pcpNonce = std::array<std::uint8_t, 12>;

// An IPv4 address in IPv4-mapped 16-byte form, an IPv6 address as it is,
// anything else (an unset address) as 16 zero bytes.
std::array<std::uint8_t, 16> ipTo16(const net::IP& ip);

base::Bytes pcpMapRequest(const net::IP& client, const pcpNonce& nonce, Proto proto, std::uint16_t port,
                          std::uint32_t lease);
// Checks an answer in the order: size and header, result code, nonce,
// external port; the address is unset when the gateway gave an unspecified one.
base::Result<Result> pcpParseMap(base::ByteView answer, const pcpNonce& nonce);

base::Result<Result> pcpMap(const Settings& s, const net::IP& gw, Proto proto, std::uint16_t port, std::uint32_t lease);
base::Result<Result> mapPCP(const Settings& s, Proto proto, std::uint16_t port, std::uint32_t lease);

}  // namespace portmap
