/*
 * Checks how broadcast destinations and local addresses are derived from interfaces. A made-up
 * list gives exact results; on the running machine only the fixed leading entries, loopback and
 * agreement between two calls can be asserted. The last test reads the socket option back from the
 * kernel.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <algorithm>

#include "lanaddr/lanaddr.hpp"

namespace {

net::Interface iface(std::string name, unsigned flags, std::vector<std::pair<const char*, int>> addrs) {
  net::Interface i;
  i.name = std::move(name);
  i.flags = flags;
  for (auto [ip, bits] : addrs) {
    net::InterfaceAddr a;
    // The parse result is dereferenced unchecked, so each literal must be a valid address.
    a.ip = *net::IP::parse(ip);
    a.prefixLen = bits;
    i.addrs.push_back(a);
  }
  return i;
}

std::vector<std::string> texts(const std::vector<net::Addr>& v) {
  std::vector<std::string> out;
  for (const auto& a : v) out.push_back(a.toString());
  return out;
}

}  // namespace

TEST(LanAddr, SubnetBroadcastsAndLocalAddresses) {
  std::vector<net::Interface> ifs = {
      iface("lo", net::FlagUp | net::FlagLoopback, {{"127.0.0.1", 8}, {"::1", 128}}),
      iface("eth0", net::FlagUp, {{"10.1.2.3", 8}, {"fe80::1", 64}, {"192.168.1.40", 24}}),
      iface("wlan0", 0, {{"172.20.5.9", 12}, {"2001:db8::7", 64}}),
      iface("tun0", net::FlagUp, {{"100.64.1.2", 32}}),
  };
  EXPECT_EQ(texts(lanaddr::subnetBroadcastsOf(ifs, 9152)),
            (std::vector<std::string>{"10.255.255.255:9152", "192.168.1.255:9152", "172.31.255.255:9152",
                                      "100.64.1.2:9152"}));
  EXPECT_EQ(lanaddr::localIPsOf(ifs),
            (std::set<std::string>{"127.0.0.1", "::1", "10.1.2.3", "fe80::1", "192.168.1.40", "172.20.5.9",
                                   "2001:db8::7", "100.64.1.2"}));
  EXPECT_TRUE(lanaddr::subnetBroadcastsOf({}, 1).empty());
}

TEST(LanAddr, BroadcastTargetsOnThisMachine) {
  auto t = lanaddr::BroadcastTargets(9152);
  // Stops here if short, since the indexing below needs two entries.
  ASSERT_GE(t.size(), 2u);
  EXPECT_EQ(t[0].toString(), "127.0.0.1:9152");
  EXPECT_EQ(t[1].toString(), "255.255.255.255:9152");
  auto subnets = lanaddr::SubnetBroadcasts(9152);
  EXPECT_EQ(std::vector<net::Addr>(t.begin() + 2, t.end()), subnets);
  auto local = lanaddr::LocalIPs();
  EXPECT_TRUE(local.count("127.0.0.1"));
}

TEST(LanAddr, SetBroadcastTurnsTheOptionOn) {
  auto c = net::listenUdp(net::Addr(net::IP::loopbackV4(), 0));
  ASSERT_TRUE(c);
  ASSERT_TRUE(lanaddr::setBroadcast(**c));
  // Starts at 0 so that a 1 can only come from getsockopt.
  int on = 0;
  ASSERT_TRUE((*c)->control([&](int fd) {
    socklen_t len = sizeof on;
    return ::getsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, &len);
  }));
  EXPECT_EQ(on, 1);
}
