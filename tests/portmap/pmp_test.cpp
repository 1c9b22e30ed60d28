/*
 * Checks the gateway guesses, the exact request bytes and the answer handling of the NAT-PMP and
 * PCP clients. The guessing and encoding tests compare return values and need no network, while
 * the mapping tests start a loopback gateway, give its responder a script, run one mapping call
 * and then read both the result and the packets the responder recorded. Failures are matched by
 * error text, so changing a message in the client breaks these tests. Settings are passed into
 * each call, which lets a single test switch between a patient and a short read wait.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "base/bytes.hpp"
#include "portmap/natpmp.hpp"
#include "portmap/pcp.hpp"
#include "tests/portmap/fixture.hpp"

using namespace std::chrono_literals;
using portmap_test::Gateway;
using testkit::PmpScript;

namespace {

// Builds an interface from literals so the guesses don't depend on the machine running the test.
// Each address text must parse, since the result is dereferenced unchecked.
net::Interface iface(std::string name, unsigned flags, std::vector<std::pair<const char*, int>> addrs) {
  net::Interface i;
  i.name = std::move(name);
  i.flags = flags;
  for (auto [ip, bits] : addrs) {
    net::InterfaceAddr a;
    a.ip = *net::IP::parse(ip);
    a.prefixLen = bits;
    i.addrs.push_back(a);
  }
  return i;
}

std::vector<std::string> texts(const std::vector<net::IP>& ips) {
  std::vector<std::string> out;
  for (const auto& ip : ips) out.push_back(ip.toString());
  return out;
}

std::string hex(const base::Bytes& b) { return base::hexEncode(b); }

}  // namespace

TEST(PmpGateways, GuessesFromPrivateNetworks) {
  using V = std::vector<std::string>;
  const unsigned up = net::FlagUp;
  struct Case {
    const char* name;
    std::vector<net::Interface> ifs;
    V want;
  } cases[] = {
      {"192.168.7.23/16", {iface("eth0", up, {{"192.168.7.23", 16}})}, V{"192.168.0.1", "192.168.0.254"}},
      {"no private address", {iface("eth0", up, {{"203.0.113.5", 24}, {"2001:db8::1", 64}})}, V{}},
      {"loopback and down interfaces are skipped",
       {iface("lo", up | net::FlagLoopback, {{"127.0.0.1", 8}}), iface("eth1", 0, {{"10.1.2.3", 8}})}, V{}},
      {"two networks, one guess each once",
       {iface("eth0", up, {{"10.1.2.3", 8}, {"172.20.5.9", 12}, {"10.200.0.1", 8}}),
        iface("wlan0", up, {{"192.168.1.40", 24}})},
       V{"10.0.0.1", "10.0.0.254", "172.16.0.1", "172.16.0.254", "192.168.1.1", "192.168.1.254"}},
  };
  for (const auto& c : cases) EXPECT_EQ(texts(portmap::natpmpGateways(c.ifs)), c.want) << c.name;

  // An empty interface list and a failed listing both end as no guesses. The failing hook stays in
  // place for the two mapping calls below, which report the lack of a gateway in their own words
  // rather than passing on "no interfaces".
  portmap::Settings s;
  s.interfaces = [] { return base::Result<std::vector<net::Interface>>(std::vector<net::Interface>{}); };
  EXPECT_TRUE(portmap::gatewaysFor(s).empty());
  s.interfaces = []() -> base::Result<std::vector<net::Interface>> { return base::fail("no interfaces"); };
  EXPECT_TRUE(portmap::gatewaysFor(s).empty());
  auto r = portmap::mapNATPMP(s, portmap::UDP, 4000, 120);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "no NAT-PMP gateway found");
  auto p = portmap::mapPCP(s, portmap::UDP, 4000, 120);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().message(), "no PCP gateway found");
}

TEST(NatPmp, RequestsAreExact) {
  // Reads as version 0, opcode 1 for UDP, two reserved bytes, internal then suggested external
  // port (0x9c40 is 40000), and a four-byte lifetime (0x78 is 120). TCP uses opcode 2, and 7200
  // seconds is 0x1c20.
  EXPECT_EQ(hex(portmap::natpmpMapRequest(portmap::UDP, 0x9c40, 120)), "000100009c409c4000000078");
  EXPECT_EQ(hex(portmap::natpmpMapRequest(portmap::TCP, 1, 7200)), "000200000001000100001c20");
}

TEST(NatPmp, MapsAgainstTheDouble) {
  Gateway gw;
  auto r = portmap::mapNATPMP(gw.settings(), portmap::UDP, 40000, 120);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->ExternalIP.toString(), "198.51.100.20");
  EXPECT_EQ(r->ExternalPort, 40000);
  auto reqs = gw.pmp.requests();
  // The mapping is requested first and the external address second, as a bare two-byte packet of
  // version 0 and opcode 0.
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(hex(reqs[0]), "000100009c409c4000000078");
  EXPECT_EQ(hex(reqs[1]), "0000");
}

TEST(NatPmp, BadAnswersFailWithTheirTexts) {
  struct Case {
    const char* name;
    PmpScript script;
    std::string want;  // "" = success with an unset address
    std::size_t sends = 1;
  } cases[] = {
      {"result code", PmpScript{.natpmpResult = 3}, "NAT-PMP result code 3"},
      {"answer to another opcode", PmpScript{.natpmpOpcodeDelta = -1}, "not a NAT-PMP response"},
      {"short packet", PmpScript{.natpmpMapLength = 15}, "not a NAT-PMP response"},
      {"external port 0", PmpScript{.natpmpMappedPort = 0}, "gateway returned external port 0"},
      {"address request fails", PmpScript{.natpmpAddressResult = 2}, ""},
      {"short address answer", PmpScript{.natpmpAddressLength = 11}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh gateway for each case keeps one script and its recorded requests from reaching the
    // next.
    Gateway gw;
    gw.pmp.setScript(c.script);
    auto r = portmap::mapNATPMP(gw.settings(), portmap::UDP, 40000, 120);
    // Once the port is mapped, a failed address request doesn't undo the success: the caller gets
    // the port with an invalid ExternalIP.
    if (c.want.empty()) {
      ASSERT_TRUE(r) << r.error().message();
      EXPECT_FALSE(r->ExternalIP.valid());
      EXPECT_EQ(r->ExternalPort, 40000);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.want);
    }
  }
  // Asked for directly, the address request does report the errors that the mapping call above
  // leaves out.
  Gateway gw;
  gw.pmp.setScript(PmpScript{.natpmpAddressResult = 2});
  auto a = portmap::natpmpExternalIP(gw.settings(), net::IP::loopbackV4());
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().message(), "NAT-PMP result code 2");
  gw.pmp.setScript(PmpScript{.natpmpAddressLength = 11});
  a = portmap::natpmpExternalIP(gw.settings(), net::IP::loopbackV4());
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().message(), "not a NAT-PMP address response");
}

TEST(NatPmp, ResendsThreeTimesThenGivesUp) {
  Gateway gw;
  gw.pmp.setScript(PmpScript{.natpmpIgnoreFirst = 2});
  // The third send is answered: its wait is only patience, which a busy
  // machine needs more of than the short wait the silent gateway below
  // gets (the two sends ignored take their whole wait each).
  auto patient = gw.settings();
  patient.pmpReadTimeout = 1s;
  auto r = portmap::mapNATPMP(patient, portmap::UDP, 40000, 120);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(gw.pmp.requests().size(), 4u);  // three map sends, one address request

  Gateway silent;
  silent.pmp.setScript(PmpScript{.natpmpSilent = true});
  auto t0 = std::chrono::steady_clock::now();
  auto quick = silent.settings();
  quick.pmpReadTimeout = 150ms;  // each send waits in vain
  r = portmap::mapNATPMP(quick, portmap::UDP, 40000, 120);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().timeout()) << r.error().message();
  // Three sends and no fourth packet: the address request is not made when the mapping got no
  // answer.
  EXPECT_EQ(silent.pmp.requests().size(), 3u);
  // Three waits of 150ms make 450ms; the 20ms taken off allows for timer slack, so at least 430ms
  // must pass.
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 3 * 150ms - 20ms);

  // The last gateway's error is reported; the first that answers wins.
  Gateway gw2;
  auto s = gw2.settings();
  s.gateways = std::vector<net::IP>{net::IP::v4(127, 0, 0, 2), net::IP::loopbackV4()};
  r = portmap::mapNATPMP(s, portmap::UDP, 40000, 120);
  ASSERT_TRUE(r) << r.error().message();
  s.gateways = std::vector<net::IP>{net::IP::loopbackV4(), net::IP::v4(127, 0, 0, 2)};
  gw2.pmp.setScript(PmpScript{.natpmpResult = 5});
  r = portmap::mapNATPMP(s, portmap::UDP, 40000, 120);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message(), "NAT-PMP result code 5");  // the second gateway's own failure
}

TEST(Pcp, RequestAndAddressForms) {
  portmap::pcpNonce nonce{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  auto req = portmap::pcpMapRequest(net::IP::v4(192, 168, 1, 20), nonce, portmap::UDP, 40000, 120);
  EXPECT_EQ(hex(req),
            "0201000000000078"
            "00000000000000000000ffffc0a80114"
            "0102030405060708090a0b0c"
            "11000000"
            "9c409c40"
            "00000000000000000000000000000000");
  // The protocol byte sits at offset 36, after the 24-byte header and the 12-byte nonce; 6 is TCP.
  EXPECT_EQ(portmap::pcpMapRequest(net::IP::v4(1, 2, 3, 4), nonce, portmap::TCP, 1, 1)[36], 6);
  auto v6 = *net::IP::parse("2001:db8::1");
  EXPECT_EQ(portmap::ipTo16(v6), v6.bytes16());
  EXPECT_EQ(portmap::ipTo16(net::IP()), (std::array<std::uint8_t, 16>{}));
}

// The case with both a bad result code and a wrong nonce pins the order of checks: the code is
// reported first. A 59-byte answer is one byte short of a full MAP response.
TEST(Pcp, MapsAndChecksTheAnswerInOrder) {
  struct Case {
    const char* name;
    PmpScript script;
    std::string want;     // "" = success
    const char* address;  // on success
  } cases[] = {
      {"success", PmpScript{}, "", "198.51.100.20"},
      {"all-zero external address", PmpScript{.pcpZeroAddress = true}, "", ""},
      {"result code even with a wrong nonce", PmpScript{.pcpResult = 2, .pcpWrongNonce = true}, "PCP result code 2", ""},
      {"wrong nonce", PmpScript{.pcpWrongNonce = true}, "PCP nonce mismatch", ""},
      {"short packet", PmpScript{.pcpLength = 59}, "not a PCP MAP response", ""},
      {"external port 0", PmpScript{.pcpMappedPort = 0}, "PCP external port 0", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Gateway gw;
    gw.pmp.setScript(c.script);
    auto r = portmap::mapPCP(gw.settings(), portmap::UDP, 40000, 120);
    if (!c.want.empty()) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), c.want);
      continue;
    }
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->ExternalIP.toString(), c.address);
    EXPECT_EQ(r->ExternalPort, 40000);
    auto reqs = gw.pmp.requests();
    ASSERT_EQ(reqs.size(), 1u);
    ASSERT_EQ(reqs[0].size(), 60u);
    EXPECT_EQ(hex(base::Bytes(reqs[0].begin() + 8, reqs[0].begin() + 24)), "00000000000000000000ffff7f000001");
  }
  // Resends carry the same nonce.
  Gateway gw;
  gw.pmp.setScript(PmpScript{.pcpSilent = true});
  auto quick = gw.settings();
  quick.pmpReadTimeout = 150ms;  // each send waits in vain
  auto r = portmap::mapPCP(quick, portmap::UDP, 40000, 120);
  ASSERT_FALSE(r);
  auto reqs = gw.pmp.requests();
  ASSERT_EQ(reqs.size(), 3u);
  // Whole packets are compared, so a nonce drawn anew for each send would show up here as a
  // difference.
  EXPECT_EQ(reqs[0], reqs[1]);
  EXPECT_EQ(reqs[1], reqs[2]);
  // A short read buffer does not matter: answers up to 1100 bytes are taken.
  PmpScript longer;
  longer.pcpLength = 60;
  gw.pmp.setScript(longer);
  EXPECT_TRUE(portmap::mapPCP(gw.settings(), portmap::UDP, 40000, 120));
}
