/*
 * Turns the machine's interface list into broadcast destinations and into a set of its own
 * addresses. The two functions that take a list do the work; their wrappers read the list from the
 * system and treat a failed read as having no interfaces. A socket needs setBroadcast before it
 * can send to the broadcast destinations.
 */
#include "lanaddr/lanaddr.hpp"

#include <sys/socket.h>

namespace lanaddr {

std::vector<net::Addr> subnetBroadcastsOf(const std::vector<net::Interface>& ifaces, std::uint16_t port) {
  std::vector<net::Addr> out;
  for (const auto& itf : ifaces) {
    for (const auto& a : itf.addrs) {
      if (!a.ip.is4() || a.ip.isLoopback()) continue;
      auto ip = a.ip.bytes4();
      auto mask = a.mask().bytes4();
      out.emplace_back(net::IP::v4(std::uint8_t(ip[0] | ~mask[0]), std::uint8_t(ip[1] | ~mask[1]),
                                   std::uint8_t(ip[2] | ~mask[2]), std::uint8_t(ip[3] | ~mask[3])),
                       port);
    }
  }
  return out;
}

std::set<std::string> localIPsOf(const std::vector<net::Interface>& ifaces) {
  std::set<std::string> out;
  for (const auto& itf : ifaces)
    for (const auto& a : itf.addrs)
      if (a.ip.valid()) out.insert(a.ip.toString());
  return out;
}

std::vector<net::Addr> SubnetBroadcasts(std::uint16_t port) {
  auto ifaces = net::interfaces();
  if (!ifaces) return {};
  return subnetBroadcastsOf(*ifaces, port);
}

std::vector<net::Addr> BroadcastTargets(std::uint16_t port) {
  std::vector<net::Addr> out{net::Addr(net::IP::loopbackV4(), port), net::Addr(net::IP::v4(255, 255, 255, 255), port)};
  // When the interfaces cannot be read this adds nothing, and the two fixed targets remain.
  for (auto& a : SubnetBroadcasts(port)) out.push_back(a);
  return out;
}

std::set<std::string> LocalIPs() {
  auto ifaces = net::interfaces();
  if (!ifaces) return {};
  return localIPsOf(*ifaces);
}

base::Status setBroadcast(net::UdpConn& c) {
  return c.control([](int fd) {
    int on = 1;
    return ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  });
}

}  // namespace lanaddr
