// Reflexive addresses and NAT typing against the reflector doubles, with
// and without a NAT box in front.
#include <gtest/gtest.h>

#include "net/udp.hpp"
#include "punch/nat.hpp"
#include "testkit/udp/host_punch.hpp"
#include "testkit/udp/natbox.hpp"
#include "testkit/udp/reflector.hpp"

using namespace std::chrono_literals;
using net::Addr;
using net::IP;
using testkit::udp::NatLook;
using testkit::udp::Reflector;
using testkit::udp::ReflectorPair;
using Reply = Reflector::Reply;

namespace {

// Port 0 lets the system choose a free port. As the socket is bound to all addresses, its local
// address has no usable IP, so tests take only the port from it.
net::UdpConnPtr socketOnAll() { return *net::listenUdp(Addr(IP::anyV4(), 0)); }

ReflectorPair reflectors(NatLook look = NatLook::Truthful) {
  auto r = ReflectorPair::start(IP::v4(127, 0, 0, 1), 0, look);
  EXPECT_TRUE(r) << r.error().message();
  return std::move(*r);
}

}  // namespace

TEST(Reflexive, ReturnsTheEndpointTheReflectorSaw) {
  auto refl = reflectors();
  auto s = socketOnAll();
  auto got = punch::Reflexive(*s, refl.addr(), 5s);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, Addr(IP::loopbackV4(), s->localAddr().port));
  // The read deadline is cleared: a later read waits again.
  EXPECT_TRUE(net::isNoDeadline(s->socket().deadline(net::Socket::Dir::Read)));
}

TEST(Reflexive, CountsOnlyProperAnswersFromTheReflectorItself) {
  auto refl = reflectors();
  // Wrong port, wrong prefix, then an answer padded with spaces.
  refl.first->setScript([](const Addr& from, int n) -> std::optional<Reply> {
    if (n == 1) return Reply{"QEVPUNCH 1.1.1.1:1", true};
    // The prefix has to be followed by a space: neither a longer word nor, in the next reply, the
    // bare word is read as an answer.
    if (n == 2) return Reply{"QEVPUNCHX 1.1.1.1:1"};
    if (n == 3) return Reply{"QEVPUNCH"};
    return Reply{"QEVPUNCH   " + from.toString() + " \t"};
  });
  auto s = socketOnAll();
  // Requests repeat about every 400 ms, so three ignored replies cost roughly 1.2 s, well inside
  // the 10 s limit.
  auto got = punch::Reflexive(*s, refl.addr(), 10s);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(got->port, s->localAddr().port);
  // Ignored replies neither end the query nor produce an error, so it is the fourth request that
  // gets the usable answer.
  EXPECT_EQ(refl.first->requests(), 4);
}

TEST(Reflexive, Failures) {
  auto refl = reflectors();
  auto s = socketOnAll();
  // With the right prefix and source, an unreadable endpoint is an error of its own. It is not
  // skipped like the replies in the previous test.
  refl.first->setScript([](const Addr&, int) { return std::optional<Reply>(Reply{"QEVPUNCH not-an-endpoint"}); });
  auto bad = punch::Reflexive(*s, refl.addr(), 5s);
  ASSERT_FALSE(bad);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. The
  // parser's own text after the colon is left open.
  EXPECT_EQ(bad.error().message().rfind("bad reflexive reply \"QEVPUNCH not-an-endpoint\": ", 0), 0u)
      << bad.error().message();
  refl.first->setScript([](const Addr&, int) { return std::optional<Reply>(); });
  // With requests near 0, 400 and 800 ms, a limit of 900 ms has room for the three expected below.
  auto none = punch::Reflexive(*s, refl.addr(), 900ms);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "no reflexive reply from " + refl.addr().toString());
  EXPECT_GE(refl.first->requests(), 3) << "asked again about every 400 ms";
}

TEST(DetectNAT, KindsByWhatTheReflectorsSay) {
  struct Case {
    NatLook look;
    punch::NATKind want;
  } cases[] = {
      {NatLook::Cone, punch::natCone},
      {NatLook::Symmetric, punch::natSymmetric},
      {NatLook::Blocked, punch::natBlocked},
      {NatLook::Unknown, punch::natUnknown},
  };
  for (auto c : cases) {
    // Each case gets its own reflectors and socket, so no late reply to one case is waiting to be
    // read in the next.
    auto refl = reflectors(c.look);
    auto s = socketOnAll();
    EXPECT_EQ(punch::DetectNAT(*s, refl.addr(), refl.second->addr(), 700ms), c.want) << static_cast<int>(c.look);
  }
  // No second reflector: unknown once the first answers, blocked otherwise.
  auto refl = reflectors();
  auto s = socketOnAll();
  // Telling cone from symmetric takes two answers to compare. With a default Addr as the second
  // reflector, one answer shows only that UDP gets through.
  EXPECT_EQ(punch::DetectNAT(*s, refl.addr(), Addr(), 1s), punch::natUnknown);
  refl.setLook(NatLook::Blocked);
  EXPECT_EQ(punch::DetectNAT(*s, refl.addr(), Addr(), 500ms), punch::natBlocked);
}

// The doubles themselves: a box in front shows the reflectors the mapping
// behaviour it plays.
TEST(DetectNAT, TheNatBoxShowsTheReflectorsItsMapping) {
  auto refl = reflectors();
  struct Case {
    testkit::udp::NatBox::Mapping mapping;
    punch::NATKind want;
  } cases[] = {
      {testkit::udp::NatBox::Mapping::EndpointIndependent, punch::natCone},
      {testkit::udp::NatBox::Mapping::AddressAndPortDependent, punch::natSymmetric},
  };
  for (auto c : cases) {
    auto box = testkit::udp::NatBox::start({.mapping = c.mapping});
    ASSERT_TRUE(box) << box.error().message();
    auto port = (*box)->open();
    // The host-side reflexive query goes through the box; DetectNAT's logic
    // is the same on both reflectors' answers.
    auto a = testkit::udp::HostPunch::reflexive(*port, refl.addr(), 3s);
    // Both queries must leave from the same inside port. The question is whether one port keeps
    // its public endpoint towards two destinations, and a second port would have a mapping of its
    // own.
    auto b = testkit::udp::HostPunch::reflexive(*port, refl.second->addr(), 3s);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->ip, (*box)->publicIP());
    // Equal endpoints mean the mapping ignores the destination, which is cone. Different ones mean
    // a new mapping for each destination, which is symmetric.
    EXPECT_EQ(*a == *b ? punch::natCone : punch::natSymmetric, c.want);
  }
}

TEST(DetectNAT, StableCallsSymmetricOnlyWhenTwoSocketsAgree) {
  auto refl = reflectors();
  // The second reflector lies about the first socket it hears from only.
  std::mutex mu;
  // Empty until the first query arrives, then fixed, so later sockets are recognised by having a
  // different port.
  std::optional<std::uint16_t> firstPort;
  refl.second->setScript([&](const Addr& from, int) -> std::optional<Reply> {
    std::lock_guard lk(mu);
    if (!firstPort) firstPort = from.port;
    Addr shown = from;
    // Flipping the lowest bit always gives a different port and cannot overflow: 40000 becomes
    // 40001, and 40001 becomes 40000.
    if (from.port == *firstPort) shown.port = static_cast<std::uint16_t>(from.port ^ 1);
    return Reflector::truthful(shown);
  });
  // The first socket gets two different ports and looks symmetric. The second socket is told the
  // truth by both reflectors, and that one cone result decides.
  EXPECT_EQ(punch::DetectNATStable(refl.addr(), 2s), punch::natCone) << "cone on the second attempt wins";
  refl.setLook(NatLook::Symmetric);
  // Now every socket is shown differing endpoints, so the second attempt confirms the first.
  EXPECT_EQ(punch::DetectNATStable(refl.addr(), 2s), punch::natSymmetric);
  refl.setLook(NatLook::Blocked);
  EXPECT_EQ(punch::DetectNATStable(refl.addr(), 400ms), punch::natBlocked);
  refl.setLook(NatLook::Cone);
  // A blocked result does not stick: the next call judges the network afresh.
  EXPECT_EQ(punch::DetectNATStable(refl.addr(), 2s), punch::natCone);
}
