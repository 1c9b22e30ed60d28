/*
 * Checks the address types as plain values, without opening a socket: text to IP, IP to its
 * classes, text to address with port, and address to the sockaddr that socket calls take. Three of
 * the tests walk a table under SCOPED_TRACE, so a failure names the input it came from. One rule
 * runs through the tests: an IPv4-mapped IPv6 address counts as IPv4, whether it arrives as text
 * or in a sockaddr.
 */
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include "net/addr.hpp"

using net::Addr;
using net::IP;

TEST(IP, ParsesAndPrintsBothFamilies) {
  struct Case {
    const char* in;
    const char* out;  // nullptr: must not parse
    bool v4;
  };
  // The refused rows keep the bare form strict: four parts without leading zeros, no space, and
  // neither brackets nor a zone, which only Addr::parse accepts. The v4 flag is read only for rows
  // that parse.
  const Case cases[] = {
      {"1.2.3.4", "1.2.3.4", true},
      {"::ffff:1.2.3.4", "1.2.3.4", true},  // IPv4-mapped reads as IPv4
      {"::1", "::1", false},
      {"2001:DB8:0:0:0:0:0:1", "2001:db8::1", false},
      {"fe80::1", "fe80::1", false},
      {"::", "::", false},
      {"0.0.0.0", "0.0.0.0", true},
      {"1.2.3", nullptr, false},
      {"1.2.3.4.5", nullptr, false},
      {"256.1.1.1", nullptr, false},
      {"01.2.3.4", nullptr, false},
      {"1.2.3.4 ", nullptr, false},
      {"[::1]", nullptr, false},
      {"::1%lo", nullptr, false},
      {"", nullptr, false},
      {"localhost", nullptr, false},
      {"1::2::3", nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto ip = IP::parse(c.in);
    if (!c.out) {
      EXPECT_FALSE(ip.has_value());
      continue;
    }
    ASSERT_TRUE(ip.has_value());
    EXPECT_EQ(ip->toString(), c.out);
    EXPECT_EQ(ip->is4(), c.v4);
    EXPECT_EQ(ip->is6(), !c.v4);
  }
  // The mapped form must also compare equal to the IPv4 value, not just print like it.
  EXPECT_EQ(*IP::parse("::ffff:1.2.3.4"), IP::v4(1, 2, 3, 4));
  EXPECT_EQ(IP().toString(), "");
  EXPECT_FALSE(IP().valid());
}

TEST(IP, Classifies) {
  struct Case {
    const char* ip;
    bool loopback, priv, linkLocal, global, multicast, unspecified;
  };
  const Case cases[] = {
      {"127.0.0.1", true, false, false, false, false, false},
      {"127.9.9.9", true, false, false, false, false, false},
      {"::1", true, false, false, false, false, false},
      {"::ffff:127.0.0.1", true, false, false, false, false, false},
      {"10.1.2.3", false, true, false, true, false, false},
      {"172.16.0.1", false, true, false, true, false, false},
      {"172.31.255.255", false, true, false, true, false, false},
      {"172.32.0.1", false, false, false, true, false, false},
      {"192.168.1.1", false, true, false, true, false, false},
      {"fc00::1", false, true, false, true, false, false},
      {"fd12:3456::1", false, true, false, true, false, false},
      {"169.254.1.1", false, false, true, false, false, false},
      {"fe80::1", false, false, true, false, false, false},
      {"8.8.8.8", false, false, false, true, false, false},
      {"2001:db8::1", false, false, false, true, false, false},
      {"224.0.0.1", false, false, false, false, true, false},
      {"ff02::1", false, false, false, false, true, false},
      {"255.255.255.255", false, false, false, false, false, false},
      {"0.0.0.0", false, false, false, false, false, true},
      {"::", false, false, false, false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ip);
    auto ip = IP::parse(c.ip);
    ASSERT_TRUE(ip);
    EXPECT_EQ(ip->isLoopback(), c.loopback);
    EXPECT_EQ(ip->isPrivate(), c.priv);
    EXPECT_EQ(ip->isLinkLocalUnicast(), c.linkLocal);
    EXPECT_EQ(ip->isGlobalUnicast(), c.global);
    EXPECT_EQ(ip->isMulticast(), c.multicast);
    EXPECT_EQ(ip->isUnspecified(), c.unspecified);
  }
  EXPECT_TRUE(IP::parse("224.0.0.251")->isLinkLocalMulticast());
  EXPECT_FALSE(IP::parse("239.255.255.250")->isLinkLocalMulticast());
  EXPECT_TRUE(IP::parse("255.255.255.255")->isBroadcast());
  EXPECT_EQ(IP::parse("10.1.2.3")->masked(8).toString(), "10.0.0.0");
  // A 20-bit mask keeps the top four bits of the third part: 77 is 01001101, which leaves
  // 01000000, or 64.
  EXPECT_EQ(IP::parse("192.168.77.200")->masked(20).toString(), "192.168.64.0");
  EXPECT_EQ(IP::parse("2001:db8:1:2::5")->masked(48).toString(), "2001:db8:1::");
}

TEST(Addr, ParsesAndPrintsWithBracketsForIPv6) {
  struct Case {
    const char* in;
    const char* out;  // nullptr: error
  };
  const Case cases[] = {
      {"[::1]:9150", "[::1]:9150"},
      {"127.0.0.1:80", "127.0.0.1:80"},
      {"[::ffff:1.2.3.4]:7", "1.2.3.4:7"},
      {"[2001:db8::1]:0", "[2001:db8::1]:0"},
      {"1.2.3.4:65535", "1.2.3.4:65535"},
      {"[fe80::1%1]:5", nullptr},  // checked below: the zone prints as a name
      {"1.2.3.4", nullptr},
      {"1.2.3.4:", nullptr},
      {"1.2.3.4:65536", nullptr},
      {"1.2.3.4:-1", nullptr},
      {"1.2.3.4:http", nullptr},
      {"::1:80", nullptr},
      {"[::1]", nullptr},
      {"[::1]80", nullptr},
      {"host:80", nullptr},
      {"[1.2.3.4%1]:80", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto a = Addr::parse(c.in);
    if (!c.out) {
      // The zone row has no expected text but does parse, so it must not reach the failure check.
      // The std::string makes this a comparison of text, not of pointers.
      if (std::string(c.in) != "[fe80::1%1]:5") {
        ASSERT_FALSE(a.has_value());
        EXPECT_EQ(a.error().code(), base::Code::Invalid);
      }
      continue;
    }
    ASSERT_TRUE(a.has_value()) << a.error().message();
    EXPECT_EQ(a->toString(), c.out);
  }
  // Zone 1 is an interface index, and its printed name depends on the machine. The test therefore
  // parses the printed form again and compares values instead of expecting a fixed text.
  auto z = Addr::parse("[fe80::1%1]:5");
  ASSERT_TRUE(z);
  EXPECT_EQ(z->zone, 1u);
  auto again = Addr::parse(z->toString());
  ASSERT_TRUE(again) << z->toString();
  EXPECT_EQ(*again, *z);
}

TEST(Addr, SockaddrRoundTripMapsIPv4OnDualStackSockets) {
  Addr v4(IP::v4(10, 0, 0, 1), 4242);
  sockaddr_storage ss;
  ASSERT_EQ(v4.toSockaddr(ss, AF_INET6), sizeof(sockaddr_in6));
  auto back = Addr::fromSockaddr(reinterpret_cast<sockaddr*>(&ss), sizeof(sockaddr_in6));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, v4);
  EXPECT_TRUE(back->ip.is4());
  ASSERT_EQ(v4.toSockaddr(ss, AF_INET), sizeof(sockaddr_in));
  Addr v6(IP::loopbackV6(), 1);
  EXPECT_EQ(v6.toSockaddr(ss, AF_INET), 0u);  // an IPv6 address has no IPv4 form
}

// Splitting removes the brackets and joining adds them when the host has colons of its own.
// "a:b:c" is refused because an unbracketed host with colons leaves the port unclear. The port
// stays text here; parsePort checks its range.
TEST(HostPort, SplitsAndJoins) {
  auto hp = net::splitHostPort("[::1]:443");
  ASSERT_TRUE(hp);
  EXPECT_EQ(hp->first, "::1");
  EXPECT_EQ(hp->second, "443");
  hp = net::splitHostPort("example.com:80");
  ASSERT_TRUE(hp);
  EXPECT_EQ(hp->first, "example.com");
  EXPECT_FALSE(net::splitHostPort("example.com"));
  EXPECT_FALSE(net::splitHostPort("a:b:c"));
  EXPECT_EQ(net::joinHostPort("::1", 80), "[::1]:80");
  EXPECT_EQ(net::joinHostPort("example.com", "443"), "example.com:443");
  EXPECT_FALSE(net::parsePort("65536"));
  EXPECT_FALSE(net::parsePort("+1"));
  // Port 0 is a valid result, so callers must test whether there is a value, not whether the
  // number is nonzero.
  EXPECT_EQ(*net::parsePort("0"), 0);
}
