#pragma once
// NAT-PMP (RFC 6886) mapping, the gateway guesses that NAT-PMP and PCP share,
// and the request/answer exchange over UDP with its resends.
#include <cstdint>
#include <span>
#include <vector>

#include "base/bytes.hpp"
#include "base/error.hpp"
#include "net/addr.hpp"
#include "net/interfaces.hpp"
#include "net/udp.hpp"
#include "portmap/portmap.hpp"

namespace portmap {

// a.b.c.1 and a.b.c.254 for each private IPv4 network of the up, non-loopback
// interfaces, where a.b.c are the first three bytes of the network address;
// each guess once, in the order found.
std::vector<net::IP> natpmpGateways(const std::vector<net::Interface>& ifaces);
// The gateways to ask under s: s.gateways when set, else the guesses (none
// when the interfaces cannot be listed).
std::vector<net::IP> gatewaysFor(const Settings& s);

// A UDP socket connected to the gateway's NAT-PMP/PCP port.
base::Result<net::UdpConnPtr> openGateway(const Settings& s, const net::IP& gw);
// Sends req and reads one answer of at most bufSize bytes; a read that fails
// sends again, up to s.pmpSends sends, none after s.until. A failed send
// ends it with the send's error, the last failed read with that read's error.
base::Result<base::Bytes> exchange(const Settings& s, net::UdpConn& c, base::ByteView req, std::size_t bufSize);

base::Bytes natpmpMapRequest(Proto proto, std::uint16_t port, std::uint32_t lease);
// The mapped external port from an answer to natpmpMapRequest.
base::Result<int> natpmpParseMap(base::ByteView answer, Proto proto);
// The external address from an answer to the address request.
base::Result<net::IP> natpmpParseAddress(base::ByteView answer);

base::Result<int> natpmpMap(const Settings& s, const net::IP& gw, Proto proto, std::uint16_t port, std::uint32_t lease);
base::Result<net::IP> natpmpExternalIP(const Settings& s, const net::IP& gw);
base::Result<Result> mapNATPMP(const Settings& s, Proto proto, std::uint16_t port, std::uint32_t lease);

}  // namespace portmap
