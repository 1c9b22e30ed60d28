#pragma once
// This machine's public endpoint as the relay's reflector sees it, and the
// kind of NAT in front of it, told apart by asking two reflectors from one
// socket: the same public endpoint from both is a cone, different ones a
// symmetric NAT.
#include <string>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "net/addr.hpp"
#include "net/udp.hpp"

namespace punch {

// The reflector ports of the relay server.
inline constexpr std::uint16_t kReflectorPort = 9153;

enum NATKind : int { natUnknown = 0, natCone = 1, natSymmetric = 2, natBlocked = 3 };

// "unknown", "cone", "symmetric", "blocked"; any other value "unknown".
std::string String(NATKind k);
// Unknown and cone can be punched; symmetric and blocked cannot.
bool Punchable(NATKind k);

// The second reflector: the same address, the next port. Invalid when the
// first is invalid or has port 0.
net::Addr Reflector2(const net::Addr& reflector);

// This socket's public endpoint: asks the reflector about every 400 ms
// until it answers or the time is up. Only answers from the reflector's own
// address and port count. Errors: a send error as it is, "bad reflexive
// reply %q: %w", "no reflexive reply from %s".
base::Result<net::Addr> Reflexive(net::UdpConn& socket, const net::Addr& reflector, base::Duration timeout);

// Both queries on the same socket. Never fails: no answer from the first
// reflector is natBlocked; what cannot be measured is natUnknown.
NATKind DetectNAT(net::UdpConn& socket, const net::Addr& reflector1, const net::Addr& reflector2,
                  base::Duration timeout);

// DetectNAT on a fresh IPv4 socket of its own, once more on another socket
// when the first says symmetric, so one odd mapping is not taken for a
// symmetric NAT.
NATKind DetectNATStable(const net::Addr& reflector, base::Duration timeout);

}  // namespace punch
