#pragma once
// The endpoint lists of punching: the candidates this machine offers the
// host, the next ports of a NAT that hands them out in sequence, endpoint
// texts both ways, and this machine's own addresses.
#include <string>
#include <string_view>
#include <vector>

#include "net/addr.hpp"
#include "net/interfaces.hpp"

namespace punch {

// The ports after the highest observed, when every endpoint has the same
// address and their ports lie close together (spread at most 8 per
// endpoint): that address with ports highest+1 .. highest+n, none above
// 65535. Otherwise nothing.
std::vector<net::Addr> SeqPredict(const std::vector<net::Addr>& endpoints, int n);

// What to offer the host, in order and without repeats: the reflexive
// endpoint, the mapped endpoint (each when valid with a port), then each LAN
// address text that parses, with the local port (not when it is 0).
std::vector<net::Addr> Candidates(std::uint16_t localPort, const net::Addr& reflexive, const net::Addr& mapped,
                                  const std::vector<std::string>& lan);

// Every text that parses as an endpoint, in order; when none does, `text`
// alone if it parses.
std::vector<net::Addr> ParseEps(const std::vector<std::string>& texts, std::string_view text);
std::vector<std::string> EpStrings(const std::vector<net::Addr>& endpoints);

// Global unicast IPv6 addresses of this machine (not unique-local, not
// link-local), in interface order; empty when the interfaces cannot be read.
std::vector<std::string> GlobalIPv6s();
bool HaveIPv6();
// Every IPv4 address of this machine that is not loopback (link-local and
// public ones included).
std::vector<std::string> LANv4();

// The same two selections over a given interface list.
std::vector<std::string> GlobalIPv6sOf(const std::vector<net::Interface>& ifaces);
std::vector<std::string> LANv4Of(const std::vector<net::Interface>& ifaces);

}  // namespace punch
