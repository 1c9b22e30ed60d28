// Forward punch, punch to several candidates and waiting for a peer, against
// the host-side counterpart of the test kit, directly and behind a NAT box.
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <thread>

#include "net/udp.hpp"
#include "punch/limits.hpp"
#include "punch/punch.hpp"
#include "punch/session.hpp"
#include "testkit/udp/host_punch.hpp"
#include "testkit/udp/natbox.hpp"
#include "testkit/udp/reflector.hpp"

using namespace std::chrono_literals;
using net::Addr;
using net::IP;
using testkit::udp::HostPunch;

namespace {

net::UdpConnPtr viewerSocket() { return *net::listenUdp(Addr(IP::anyV4(), 0)); }
// Where a peer on the loopback reaches a socket bound to all addresses.
Addr reach(const net::UdpConnPtr& s) { return Addr(IP::loopbackV4(), s->localAddr().port); }
testkit::udp::PortPtr plain(IP ip = IP::loopbackV4()) { return *testkit::udp::plainPort(Addr(ip, 0)); }

// Everything a port receives within `span`, as text.
std::vector<std::string> drain(testkit::udp::Port& p, std::chrono::milliseconds span) {
  std::vector<std::string> out;
  auto until = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < until) {
    if (auto d = p.recv(10ms)) out.emplace_back(d->second.begin(), d->second.end());
  }
  return out;
}
long count(const std::vector<std::string>& v, const std::string& s) { return std::count(v.begin(), v.end(), s); }

// What a port receives until `enough` holds of it (or `limit` passes, which
// only a broken punch lets happen): a check that waits for what it counts
// rather than for a time in which a busy machine may not have sent it.
std::vector<std::string> receiveUntil(testkit::udp::Port& p,
                                      const std::function<bool(const std::vector<std::string>&)>& enough,
                                      std::chrono::milliseconds limit = 20s) {
  std::vector<std::string> out;
  auto until = std::chrono::steady_clock::now() + limit;
  while (!enough(out) && std::chrono::steady_clock::now() < until) {
    if (auto d = p.recv(10ms)) out.emplace_back(d->second.begin(), d->second.end());
  }
  return out;
}

}  // namespace

TEST(Punch, OpensAPathWithAPeerThatProbesBack) {
  auto v = viewerSocket();
  auto h = plain();
  auto host = std::async(std::launch::async, [&] { return HostPunch::punch(*h, {reach(v)}, 5s); });
  auto got = punch::Punch(*v, h->local(), 5s);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, h->local());
  auto hostGot = host.get();
  ASSERT_TRUE(hostGot) << hostGot.error().message();
  EXPECT_EQ(hostGot->port, v->localAddr().port);
  EXPECT_TRUE(net::isNoDeadline(v->socket().deadline(net::Socket::Dir::Read)));
}

TEST(Punch, NeedsAProbeAsWellAsAnAnswerAndAnswersFiveTimes) {
  auto v = viewerSocket();
  auto h = plain();
  // A peer that answers but never probes does not open a path.
  auto mute = std::async(std::launch::async,
                         [&] { return HostPunch::punch(*h, {reach(v)}, 900ms, {.probe = false, .answer = true}); });
  auto got = punch::Punch(*v, h->local(), 700ms);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "punch to " + h->local().toString() + " timed out");
  mute.get();
  drain(*h, 200ms);
  // Answer first, then probe: the probe completes the pair and gets its
  // answer plus four more.
  auto viewer = std::async(std::launch::async, [&] { return punch::Punch(*v, h->local(), 5s); });
  auto first = h->recv(2s);
  ASSERT_TRUE(first);
  EXPECT_EQ(std::string(first->second.begin(), first->second.end()), "QEVPUNCH SYN");
  h->sendTo(base::asBytes("QEVPUNCH ACK"), first->first);
  std::this_thread::sleep_for(50ms);
  drain(*h, 50ms);
  h->sendTo(base::asBytes("QEVPUNCH SYN"), first->first);
  auto res = viewer.get();
  ASSERT_TRUE(res) << res.error().message();
  EXPECT_EQ(count(drain(*h, 300ms), "QEVPUNCH ACK"), 5);
}

TEST(Punch, AProbeFromAnotherPortOfThePeerIsAnsweredAndProbedFromThenOn) {
  auto v = viewerSocket();
  auto silent = plain();  // the candidate, which never speaks
  auto moved = plain();   // the peer's NAT gave it this port instead
  auto viewer = std::async(std::launch::async, [&] { return punch::Punch(*v, silent->local(), 5s); });
  moved->sendTo(base::asBytes("QEVPUNCH SYN"), reach(v));
  // Its one probe gets one answer, and the port is probed again and again
  // from then on (the candidate alone would never hear of it).
  auto heard = receiveUntil(*moved, [](const std::vector<std::string>& got) {
    return count(got, "QEVPUNCH ACK") >= 1 && count(got, "QEVPUNCH SYN") >= 2;
  });
  EXPECT_EQ(count(heard, "QEVPUNCH ACK"), 1);
  EXPECT_GE(count(heard, "QEVPUNCH SYN"), 2) << "not probed from then on";
  moved->sendTo(base::asBytes("QEVPUNCH ACK"), reach(v));
  auto res = viewer.get();
  ASSERT_TRUE(res) << res.error().message();
  EXPECT_EQ(*res, moved->local());
}

TEST(Punch, ThroughASymmetricNatTheSessionBindsToThePortThatAnswered) {
  auto refl = *testkit::udp::ReflectorPair::start(IP::loopbackV4(), 0);
  auto box = testkit::udp::NatBox::start({.mapping = testkit::udp::NatBox::Mapping::AddressAndPortDependent,
                                          .filtering = testkit::udp::NatBox::Filtering::AddressAndPortRestricted,
                                          .sequentialPorts = true});
  ASSERT_TRUE(box) << box.error().message();
  auto h = (*box)->open();
  auto offered = HostPunch::offer({h}, refl.addr(), false);
  ASSERT_EQ(offered.size(), 1u);
  auto v = viewerSocket();
  auto host = std::async(std::launch::async, [&] { return HostPunch::punch(*h, {reach(v)}, 5s); });
  auto got = punch::PunchMulti(*v, offered, 5s);
  ASSERT_TRUE(got) << got.error().message();
  auto hostGot = host.get();
  ASSERT_TRUE(hostGot) << hostGot.error().message();
  EXPECT_EQ(got->ip, (*box)->publicIP());
  EXPECT_NE(got->port, offered[0].port) << "a symmetric NAT answers from a port of its own";

  auto viewerConn = punch::NewSession(v, *got);
  auto hostConn = HostPunch::session(h, *hostGot);
  for (int i = 0; i < 50; ++i) {
    std::string m = "frame " + std::to_string(i) + std::string(static_cast<std::size_t>(i) * 300, 'x');
    ASSERT_TRUE(hostConn->SendMessage(base::asBytes(m)));
    ASSERT_TRUE(viewerConn->SendMessage(base::asBytes("ack " + std::to_string(i))));
  }
  viewerConn->SetReadDeadline(std::chrono::steady_clock::now() + 20s);
  hostConn->SetReadDeadline(std::chrono::steady_clock::now() + 20s);
  for (int i = 0; i < 50; ++i) {
    auto m = viewerConn->ReadMessage();
    ASSERT_TRUE(m) << m.error().message();
    EXPECT_EQ(base::asString(*m), "frame " + std::to_string(i) + std::string(static_cast<std::size_t>(i) * 300, 'x'));
    auto a = hostConn->ReadMessage();
    ASSERT_TRUE(a) << a.error().message();
    EXPECT_EQ(base::asString(*a), "ack " + std::to_string(i));
  }
  viewerConn->Close();
  hostConn->Close();
  EXPECT_TRUE(viewerConn->Done().waitFor(5s));
}

TEST(PunchMulti, CandidatesAndErrors) {
  auto v = viewerSocket();
  // No candidate, or none worth probing.
  auto none = punch::PunchMulti(*v, {}, 1s);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "punch: no peer candidates");
  EXPECT_FALSE(punch::PunchMulti(*v, {Addr(IP::anyV4(), 5), Addr(IP::v4(1, 2, 3, 4), 0)}, 1s));
  // One candidate is Punch, with its error text.
  Addr dead(IP::v4(127, 0, 0, 3), 9);
  auto one = punch::PunchMulti(*v, {dead}, 300ms);
  ASSERT_FALSE(one);
  EXPECT_EQ(one.error().message(), "punch to " + dead.toString() + " timed out");
  auto two = punch::PunchMulti(*v, {dead, Addr(IP::v4(127, 0, 0, 3), 10)}, 300ms);
  ASSERT_FALSE(two);
  EXPECT_EQ(two.error().message(), "punch to 2 candidates timed out");
  // A relay-supplied list is cut to what may be probed.
  std::vector<Addr> flood;
  for (int p = 1; p <= 1000; ++p) flood.emplace_back(IP::v4(127, 0, 0, 3), static_cast<std::uint16_t>(20000 + p));
  auto capped = punch::PunchMulti(*v, flood, 250ms);
  ASSERT_FALSE(capped);
  EXPECT_EQ(capped.error().message(), "punch to 128 candidates timed out");
  // A live peer among dead candidates on other addresses.
  auto h = plain(IP::v4(127, 0, 0, 4));
  auto host = std::async(std::launch::async, [&] { return HostPunch::punch(*h, {reach(v)}, 5s); });
  auto got = punch::PunchMulti(*v, {dead, h->local(), Addr(IP::v4(127, 0, 0, 5), 7)}, 5s);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, h->local());
  EXPECT_TRUE(host.get());
}

TEST(AwaitPeer, TakesTheFirstProbeAndTheReverseDialCompletes) {
  auto v = viewerSocket();
  // Only a probe counts; it is answered.
  auto h = plain();
  auto wait = std::async(std::launch::async, [&] { return punch::AwaitPeer(*v, 5s); });
  h->sendTo(base::asBytes("QEVPUNCH ACK"), reach(v));
  h->sendTo(base::asBytes("hello"), reach(v));
  h->sendTo(base::asBytes("QEVPUNCH SYN"), reach(v));
  auto got = wait.get();
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, h->local());
  // The answer was sent before AwaitPeer returned; a second one (to the
  // answer or the stray datagram) would have been sent before it too.
  auto answers = receiveUntil(*h, [](const std::vector<std::string>& got) { return count(got, "QEVPUNCH ACK") >= 1; });
  auto more = drain(*h, 100ms);
  EXPECT_EQ(count(answers, "QEVPUNCH ACK") + count(more, "QEVPUNCH ACK"), 1);
  auto late = punch::AwaitPeer(*v, 500ms);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message(), "no peer probe within 500ms");

  // The reverse dial: the host punches toward the viewer's candidates, the
  // viewer waits for its probe and then punches back to where it came from.
  // A host that stops probing once its own pair is complete leaves Punch
  // without a second probe; counting the one AwaitPeer answered completes it.
  // The host probes once only, so that what reaches Punch is the same
  // however late the viewer punches back, and each case has a viewer socket
  // of its own: an earlier case's late probes, from the same address, would
  // be taken for this host's.
  struct Case {
    bool trailingProbe, peerProbed, opens;
  } cases[] = {{true, false, true}, {false, true, true}, {false, false, false}};
  for (auto c : cases) {
    SCOPED_TRACE(testing::Message() << c.trailingProbe << c.peerProbed);
    auto dialer = viewerSocket();
    auto box = testkit::udp::NatBox::start({.mapping = testkit::udp::NatBox::Mapping::AddressAndPortDependent});
    ASSERT_TRUE(box);
    auto hp = (*box)->open();
    auto host = std::async(std::launch::async, [&] {
      return HostPunch::punch(*hp, {reach(dialer)}, 20s, {.probeAgain = false, .trailingProbe = c.trailingProbe});
    });
    auto first = punch::AwaitPeer(*dialer, 5s);
    ASSERT_TRUE(first) << first.error().message();
    auto path = punch::Punch(*dialer, *first, c.opens ? 5s : 600ms, {.peerProbed = c.peerProbed});
    ASSERT_EQ(path.has_value(), c.opens);
    if (path) {
      EXPECT_EQ(path->ip, (*box)->publicIP());
    }
    EXPECT_TRUE(host.get());
  }
}
