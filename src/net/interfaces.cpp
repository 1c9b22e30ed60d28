/*
 * Lists the machine's interfaces by folding the flat list of getifaddrs, which has an entry per
 * address, into one Interface per name. For each IPv4 or IPv6 address, prefixOf reduces the
 * netmask to a length, and InterfaceAddr::mask() turns that length back into a mask on demand.
 */
#include "net/interfaces.hpp"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <bit>
#include <cstring>

namespace net {

namespace {

int prefixOf(const sockaddr* mask) {
  if (!mask) return -1;
  const std::uint8_t* p = nullptr;
  std::size_t n = 0;
  if (mask->sa_family == AF_INET) {
    p = reinterpret_cast<const std::uint8_t*>(&reinterpret_cast<const sockaddr_in*>(mask)->sin_addr);
    n = 4;
  } else if (mask->sa_family == AF_INET6) {
    p = reinterpret_cast<const std::uint8_t*>(&reinterpret_cast<const sockaddr_in6*>(mask)->sin6_addr);
    n = 16;
  } else {
    return -1;
  }
  int bits = 0;
  for (std::size_t i = 0; i < n; ++i) {
    bits += std::popcount(p[i]);
    // A mask must be ones then zeros; anything else has no prefix length.
    if (p[i] != 0xff) {
      if (std::uint8_t(p[i] << std::popcount(p[i])) != 0) return -1;
      for (std::size_t j = i + 1; j < n; ++j)
        if (p[j] != 0) return -1;
      break;
    }
  }
  return bits;
}

// System flags without a counterpart here are dropped.
unsigned flagsOf(unsigned f) {
  unsigned out = 0;
  if (f & IFF_UP) out |= FlagUp;
  if (f & IFF_BROADCAST) out |= FlagBroadcast;
  if (f & IFF_LOOPBACK) out |= FlagLoopback;
  if (f & IFF_POINTOPOINT) out |= FlagPointToPoint;
  if (f & IFF_MULTICAST) out |= FlagMulticast;
  if (f & IFF_RUNNING) out |= FlagRunning;
  return out;
}

}  // namespace

IP InterfaceAddr::mask() const {
  if (!ip.valid()) return {};
  int total = ip.is4() ? 32 : 128;
  // An unknown length (-1) yields the full mask, as for a single host.
  int bits = prefixLen < 0 ? total : prefixLen;
  std::array<std::uint8_t, 16> b{};
  // Sets bits from the highest down: for length 20, i = 19 sets 0x10 in b[2], completing
  // 255.255.240.0.
  for (int i = 0; i < bits && i < total; ++i) b[i / 8] |= std::uint8_t(0x80u >> (i % 8));
  if (ip.is4()) return IP::v4({b[0], b[1], b[2], b[3]});
  IP m = IP::v6(b);
  return m;
}

base::Result<std::vector<Interface>> interfaces() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return base::fail(base::errnoError("net: interfaces", errno));
  std::vector<Interface> out;
  auto entry = [&](const ifaddrs* ifa) -> Interface& {
    for (auto& i : out)
      if (i.name == ifa->ifa_name) return i;
    Interface i;
    i.name = ifa->ifa_name;
    i.index = ::if_nametoindex(ifa->ifa_name);
    i.flags = flagsOf(ifa->ifa_flags);
    out.push_back(std::move(i));
    return out.back();
  };
  for (const ifaddrs* ifa = list; ifa; ifa = ifa->ifa_next) {
    // Done before the address checks, so an interface without an address is listed too. The
    // reference holds only until the next entry() call, which may grow the vector.
    Interface& itf = entry(ifa);
    if (!ifa->ifa_addr) continue;
    int fam = ifa->ifa_addr->sa_family;
    if (fam != AF_INET && fam != AF_INET6) continue;
    unsigned len = fam == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    auto a = Addr::fromSockaddr(ifa->ifa_addr, len);
    if (!a) continue;
    InterfaceAddr ia;
    ia.ip = a->ip;
    ia.prefixLen = prefixOf(ifa->ifa_netmask);
    // The broadcast pointer shares its storage with the point-to-point peer address, so the flag
    // must say which one it is.
    if (fam == AF_INET && (ifa->ifa_flags & IFF_BROADCAST) && ifa->ifa_broadaddr) {
      if (auto b = Addr::fromSockaddr(ifa->ifa_broadaddr, sizeof(sockaddr_in))) ia.broadcast = b->ip;
    }
    itf.addrs.push_back(ia);
  }
  ::freeifaddrs(list);
  return out;
}

}  // namespace net
