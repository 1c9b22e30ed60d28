// The endpoint lists, NAT kinds and candidate limits: plain functions.
#include <gtest/gtest.h>

#include "punch/endpoints.hpp"
#include "punch/limits.hpp"
#include "punch/nat.hpp"

using net::Addr;
using net::IP;

namespace {

// The parse result is dereferenced unchecked, so pass only text that is a valid address with a
// port.
Addr ep(const char* s) { return *Addr::parse(s); }
std::vector<Addr> eps(std::initializer_list<const char*> l) {
  std::vector<Addr> v;
  for (auto s : l) v.push_back(ep(s));
  return v;
}

}  // namespace

TEST(Endpoints, SeqPredictFollowsCloselySpacedPorts) {
  // Prediction starts just above the highest port seen, not at the next gap: the highest here is
  // 110, so 64 guesses run from 111 to 174.
  auto got = punch::SeqPredict(eps({"1.2.3.4:100", "1.2.3.4:102", "1.2.3.4:110"}), 64);
  ASSERT_EQ(got.size(), 64u);
  EXPECT_EQ(got.front(), ep("1.2.3.4:111"));
  EXPECT_EQ(got.back(), ep("1.2.3.4:174"));
  struct Case {
    std::vector<Addr> in;
    int n;
    // Only the number of guesses is checked. It can fall short of n: with 65501 as the highest
    // port, 65502 to 65535 leaves 34 ports, not 64.
    std::size_t want;
  } cases[] = {
      {eps({"1.2.3.4:100", "1.2.3.4:120"}), 64, 0},       // spread 20 > 16
      {eps({"1.2.3.4:100", "1.2.3.4:116"}), 64, 64},      // spread 16 = 16
      {eps({"1.2.3.4:100", "5.6.7.8:101"}), 64, 0},       // two addresses
      {eps({"1.2.3.4:100"}), 64, 0},                      // one endpoint
      {eps({"1.2.3.4:100", "1.2.3.4:101"}), 0, 0},        // n not positive
      {eps({"1.2.3.4:65500", "1.2.3.4:65501"}), 64, 34},  // the port range ends
      {eps({"[2001:db8::1]:7", "[2001:db8::1]:9"}), 2, 2},
      {eps({"1.2.3.4:100", "[::ffff:1.2.3.4]:101"}), 1, 1},  // a mapped address is the same IPv4
  };
  for (auto& c : cases) EXPECT_EQ(punch::SeqPredict(c.in, c.n).size(), c.want);
}

TEST(Endpoints, CandidatesInOrderWithoutRepeats) {
  auto refl = ep("8.8.4.4:4000");
  std::vector<std::string> lan = {"192.168.1.5", "not an address", "10.0.0.7", "192.168.1.5"};
  EXPECT_EQ(punch::Candidates(5000, refl, ep("8.8.4.4:4001"), lan),
            eps({"8.8.4.4:4000", "8.8.4.4:4001", "192.168.1.5:5000", "10.0.0.7:5000"}));
  // The mapped endpoint equal to the reflexive one is dropped.
  EXPECT_EQ(punch::Candidates(5000, refl, refl, {}), eps({"8.8.4.4:4000"}));
  // No LAN entries without a local port; nothing without a port.
  EXPECT_EQ(punch::Candidates(0, refl, Addr(), lan), eps({"8.8.4.4:4000"}));
  // Every source drops out for its own reason: the reflexive address has port 0, the mapped one is
  // a default Addr, and local port 0 rules out the LAN list.
  EXPECT_TRUE(punch::Candidates(0, Addr(IP::v4(8, 8, 4, 4), 0), Addr(), lan).empty());
}

TEST(Endpoints, ParseEpsFallsBackToTheSingleTextOnlyWhenNoEntryParses) {
  EXPECT_EQ(punch::ParseEps({"1.2.3.4:5", "junk", "[::1]:6"}, "9.9.9.9:9"), eps({"1.2.3.4:5", "[::1]:6"}));
  // An address without a port does not count as an endpoint, so neither entry parses and the
  // single text is used instead.
  EXPECT_EQ(punch::ParseEps({"junk", "1.2.3.4"}, "9.9.9.9:9"), eps({"9.9.9.9:9"}));
  EXPECT_TRUE(punch::ParseEps({}, "nope").empty());
  EXPECT_EQ(punch::EpStrings(eps({"1.2.3.4:5", "[2001:db8::1]:6"})),
            (std::vector<std::string>{"1.2.3.4:5", "[2001:db8::1]:6"}));
}

TEST(Endpoints, OwnAddressSelections) {
  auto addr = [](const char* ip, int prefix) { return net::InterfaceAddr{*IP::parse(ip), prefix, std::nullopt}; };
  // The eth0 entries each probe one selection rule. When adding an address, work out its place in
  // both expected lists below, since results follow interface order and then address order.
  std::vector<net::Interface> ifs = {
      {1, "lo", net::FlagUp | net::FlagLoopback, {addr("127.0.0.1", 8), addr("::1", 128)}},
      {2,
       "eth0",
       net::FlagUp,
       {addr("192.168.1.5", 24), addr("fe80::1", 64), addr("2001:db8::5", 64), addr("fd00::5", 64),
        addr("2001:db8::6", -1), addr("169.254.3.4", 16), addr("::ffff:10.1.2.3", -1)}},
      {3, "wan", net::FlagUp, {addr("2a00:1450::1", 64), addr("8.8.8.8", 32)}},
  };
  // Loopback, link-local fe80::1 and unique local fd00::5 are left out, and so is 2001:db8::6,
  // whose prefix length is -1.
  EXPECT_EQ(punch::GlobalIPv6sOf(ifs), (std::vector<std::string>{"2001:db8::5", "2a00:1450::1"}));
  EXPECT_EQ(punch::LANv4Of(ifs), (std::vector<std::string>{"192.168.1.5", "169.254.3.4", "10.1.2.3", "8.8.8.8"}));
  // The real machine: whatever it has, loopback is never offered.
  for (const auto& a : punch::LANv4()) EXPECT_NE(a, "127.0.0.1");
  // Whether the machine has IPv6 varies, so the two functions are held to agree with each other
  // rather than to a fixed answer.
  EXPECT_EQ(punch::HaveIPv6(), !punch::GlobalIPv6s().empty());
}

TEST(Endpoints, NATKindsAndTheSecondReflector) {
  EXPECT_EQ(punch::String(punch::natUnknown), "unknown");
  EXPECT_EQ(punch::String(punch::natCone), "cone");
  EXPECT_EQ(punch::String(punch::natSymmetric), "symmetric");
  EXPECT_EQ(punch::String(punch::natBlocked), "blocked");
  // A number cast to the enum still gets a printable name instead of failing.
  EXPECT_EQ(punch::String(static_cast<punch::NATKind>(9)), "unknown");
  // Unknown counts as punchable, so a NAT that could not be typed does not rule out an attempt.
  // Only symmetric and blocked do.
  EXPECT_TRUE(punch::Punchable(punch::natUnknown));
  EXPECT_TRUE(punch::Punchable(punch::natCone));
  EXPECT_FALSE(punch::Punchable(punch::natSymmetric));
  EXPECT_FALSE(punch::Punchable(punch::natBlocked));
  // The second reflector is taken to sit at the same IP, one port up: 9153 gives 9154. Without a
  // valid first endpoint, port 0 included, there is nothing to derive and the result is invalid.
  EXPECT_EQ(punch::Reflector2(ep("203.0.113.9:9153")), ep("203.0.113.9:9154"));
  EXPECT_FALSE(punch::Reflector2(Addr()).valid());
  EXPECT_FALSE(punch::Reflector2(Addr(IP::v4(1, 2, 3, 4), 0)).valid());
}

TEST(Endpoints, OnlyUsableCandidatesAreProbedAndNotTooMany) {
  // Of ten entries, counting the default Addr added below, two survive. The rest are unspecified,
  // multicast or broadcast addresses, a zero port, a repeat of the first entry and the invalid
  // Addr.
  std::vector<Addr> in = eps({"1.2.3.4:5", "0.0.0.0:5", "224.0.0.1:5", "255.255.255.255:5", "1.2.3.4:0", "1.2.3.4:5",
                              "[::]:5", "[ff02::1]:5", "[2001:db8::1]:5"});
  in.push_back(Addr());
  EXPECT_EQ(punch::usableCandidates(in), eps({"1.2.3.4:5", "[2001:db8::1]:5"}));
  std::vector<Addr> many;
  // Ports count up from 1 on one address, so an entry's port is also its position. The last kept
  // port being equal to the cap shows that the first entries are kept, in order.
  for (int p = 1; p <= 1000; ++p) many.emplace_back(IP::v4(10, 0, 0, 1), static_cast<std::uint16_t>(p));
  auto capped = punch::usableCandidates(many);
  ASSERT_EQ(capped.size(), punch::kMaxCandidates);
  EXPECT_EQ(capped.back().port, punch::kMaxCandidates);
  // A budget of 3 grants three takes and refuses the fourth. The refused take must leave the
  // unsigned remainder at 0 and not wrap it round.
  punch::ProbeBudget budget(3);
  EXPECT_TRUE(budget.take());
  EXPECT_TRUE(budget.take());
  EXPECT_TRUE(budget.take());
  EXPECT_FALSE(budget.take());
  EXPECT_EQ(budget.left(), 0u);
}
