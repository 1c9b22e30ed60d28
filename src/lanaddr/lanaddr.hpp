#pragma once
// This machine's own addresses and the destinations of a LAN broadcast: what
// LAN discovery sends to, and how it (and the session view's check whether a
// target names this machine) recognises the machine itself.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "net/addr.hpp"
#include "net/interfaces.hpp"
#include "net/udp.hpp"

namespace lanaddr {

// 127.0.0.1 and 255.255.255.255, then SubnetBroadcasts(port); duplicates kept.
std::vector<net::Addr> BroadcastTargets(std::uint16_t port);
// The directed broadcast address of each IPv4 network of this machine (the
// address ORed with the inverse of its mask), in the system's order;
// loopback addresses are skipped. Empty when the interfaces cannot be read.
std::vector<net::Addr> SubnetBroadcasts(std::uint16_t port);
// The text form of every interface address, IPv4 and IPv6, loopback included.
std::set<std::string> LocalIPs();

// The same over a given interface list.
std::vector<net::Addr> subnetBroadcastsOf(const std::vector<net::Interface>& ifaces, std::uint16_t port);
std::set<std::string> localIPsOf(const std::vector<net::Interface>& ifaces);

// Allows broadcast datagrams on the socket (SO_BROADCAST = 1) through its raw
// control hook.
base::Status setBroadcast(net::UdpConn& c);

}  // namespace lanaddr
