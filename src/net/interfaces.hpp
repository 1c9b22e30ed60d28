#pragma once
// The machine's network interfaces with their addresses, in the order the
// system lists them.
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "net/addr.hpp"

namespace net {

enum InterfaceFlag : unsigned {
  FlagUp = 1u << 0,
  FlagBroadcast = 1u << 1,
  FlagLoopback = 1u << 2,
  FlagPointToPoint = 1u << 3,
  FlagMulticast = 1u << 4,
  FlagRunning = 1u << 5,
};

struct InterfaceAddr {
  IP ip;
  int prefixLen = 0;          // network mask length; -1 when the system gave none
  std::optional<IP> broadcast;  // IPv4 directed broadcast address, when the interface has one
  // The network mask in the address's own form (4 bytes for IPv4).
  IP mask() const;
};

struct Interface {
  unsigned index = 0;
  std::string name;
  unsigned flags = 0;
  std::vector<InterfaceAddr> addrs;

  bool up() const { return flags & FlagUp; }
  bool loopback() const { return flags & FlagLoopback; }
};

base::Result<std::vector<Interface>> interfaces();

}  // namespace net
