// The birthday punch: the decision on its own, then many sockets against the
// host-side counterpart, directly and behind a symmetric NAT.
#include <gtest/gtest.h>

#include <set>
#include <tuple>

#include <future>
#include <thread>

#include "net/udp.hpp"
#include "punch/birthday.hpp"
#include "punch/endpoints.hpp"
#include "punch/limits.hpp"
#include "punch/session.hpp"
#include "testkit/udp/host_punch.hpp"
#include "testkit/udp/natbox.hpp"
#include "testkit/udp/reflector.hpp"
#include "testkit/sanitizers.hpp"

using namespace std::chrono_literals;
using net::Addr;
using net::IP;
using punch::bdayDecision;
using testkit::udp::HostPunch;

namespace {

const Addr kA(IP::v4(10, 0, 0, 1), 1000);
const Addr kB(IP::v4(10, 0, 0, 2), 2000);

struct Lines {
  std::mutex mu;
  std::vector<std::string> v;
  std::function<void(std::string_view)> sink() {
    return [this](std::string_view l) {
      std::lock_guard lk(mu);
      v.emplace_back(l);
    };
  }
  std::vector<std::string> get() {
    std::lock_guard lk(mu);
    return v;
  }
};

std::vector<net::UdpConnPtr> viewerSockets(int n) {
  std::vector<net::UdpConnPtr> v;
  for (int i = 0; i < n; ++i) v.push_back(*net::listenUdp(Addr(IP::anyV4(), 0)));
  return v;
}
std::vector<Addr> reachOf(const std::vector<net::UdpConnPtr>& socks) {
  std::vector<Addr> out;
  for (auto& s : socks) out.emplace_back(IP::loopbackV4(), s->localAddr().port);
  return out;
}
std::vector<testkit::udp::PortPtr> plainPorts(int n) {
  std::vector<testkit::udp::PortPtr> v;
  for (int i = 0; i < n; ++i) v.push_back(*testkit::udp::plainPort());
  return v;
}

}  // namespace

TEST(BirthdayDecision, ProposeAdoptConfirmStop) {
  {  // The first proposal wins; a second is refused.
    bdayDecision d(50);
    EXPECT_TRUE(d.propose(0, kA));
    EXPECT_TRUE(d.raced());
    EXPECT_FALSE(d.settled());
    EXPECT_FALSE(d.propose(1, kB));
    auto own = d.announcing();
    ASSERT_TRUE(own);
    EXPECT_EQ(own->socket, 0u);
    // A WINACK for another rank changes nothing; ours makes it final.
    d.confirm(49);
    EXPECT_FALSE(d.settled());
    d.confirm(50);
    EXPECT_TRUE(d.settled());
    EXPECT_FALSE(d.announcing());
    auto r = d.result();
    EXPECT_TRUE(r.have);
    EXPECT_EQ(r.reason, "self");
    EXPECT_EQ(r.choice.peer, kA);
  }
  {  // A higher peer rank replaces our proposal; lower or equal does not.
    bdayDecision d(50);
    d.propose(0, kA);
    EXPECT_FALSE(d.adopt(1, kB, 49));
    EXPECT_FALSE(d.adopt(1, kB, 50));
    EXPECT_TRUE(d.adopt(1, kB, 51));
    EXPECT_TRUE(d.settled());
    auto r = d.result();
    EXPECT_EQ(r.reason, "peer-outranked-ours");
    EXPECT_EQ(r.choice.socket, 1u);
    EXPECT_FALSE(d.adopt(0, kA, 99)) << "final";
    d.stop();
    EXPECT_EQ(d.result().reason, "peer-outranked-ours");
  }
  {  // With nothing chosen any rank is adopted.
    bdayDecision d(50);
    EXPECT_TRUE(d.adopt(2, kB, 1));
    EXPECT_TRUE(d.raced());
    EXPECT_EQ(d.result().reason, "peer");
    EXPECT_FALSE(d.propose(0, kA));
  }
  {  // Stopping: unacknowledged with a pair, none without.
    bdayDecision d(50);
    d.propose(0, kA);
    d.stop();
    EXPECT_EQ(d.result().reason, "unacknowledged");
    bdayDecision e(50);
    e.stop();
    EXPECT_TRUE(e.settled());
    EXPECT_FALSE(e.raced());
    EXPECT_FALSE(e.result().have);
    EXPECT_EQ(e.result().reason, "none");
  }
}

TEST(BirthdayDecision, TiebreakStillRanksWhenTheRandomSourceFails) {
  auto fixed = punch::bdayTiebreak([](std::span<std::uint8_t> b) {
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i + 1);
    return true;
  });
  EXPECT_EQ(fixed, 0x0102030405060708ull);
  auto before = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch());
  auto fallback = punch::bdayTiebreak([](std::span<std::uint8_t>) { return false; });
  EXPECT_GE(fallback, static_cast<std::uint64_t>(before.count()));
  EXPECT_NE(punch::bdayTiebreak(), punch::bdayTiebreak());
}

TEST(BirthdayDecision, EachSocketMayProbeForTheWholeWindowAndNoLonger) {
  // The window's rounds to every candidate: the first at once, then one
  // every 80 ms; a hostile list or window gets no more than the caps allow.
  EXPECT_GE(punch::bdaySocketProbes(10s, 88), std::uint64_t(1 + 125) * 88);
  EXPECT_LE(punch::bdaySocketProbes(10s, 88), std::uint64_t(1 + 125 + 2) * 88);
  EXPECT_EQ(punch::bdaySocketProbes(1h, 5000), punch::bdaySocketProbes(punch::kBdayMaxWindow, punch::kMaxCandidates));
  EXPECT_EQ(punch::bdaySocketProbes(0s, 4), 2u * 4);
}

TEST(Birthday, NeedsSocketsAndPeersAndReportsNoPath) {
  auto socks = viewerSockets(2);
  auto a = punch::PunchBirthday({}, {kA}, 1s);
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().message(), "birthday punch: need sockets and peers");
  auto b = punch::PunchBirthday(socks, {}, 1s);
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error().message(), "birthday punch: need sockets and peers");
  // Nobody answers: the deadline ends it, every task stopped.
  auto t0 = std::chrono::steady_clock::now();
  auto c = punch::PunchBirthday(socks, {Addr(IP::v4(127, 0, 0, 3), 9), Addr(IP::v4(127, 0, 0, 3), 10),
                                       Addr(IP::v4(127, 0, 0, 3), 11)},
                                400ms);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().message(), "birthday punch: no path from 2 sockets to 3 candidates");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);
  for (auto& s : socks) EXPECT_TRUE(net::isNoDeadline(s->socket().deadline(net::Socket::Dir::Read)));
}

TEST(Birthday, BothEndsSettleOnOnePairWhicheverRanksHigher) {
  // Each end may or may not have proposed a pair of its own before the
  // other's announcement came, so the lower end adopts with either reason.
  // The higher end always has one by then: an end sends the answers that
  // complete a pair before it announces that pair, so the peer completes
  // its side of it first and never takes the lower rank for want of a pair.
  struct Case {
    std::uint64_t viewerRank, hostRank;
    const char* viewerReasons;  // acceptable reasons at each end
    const char* hostReasons;
  } cases[] = {
      {1000, 1, "self", "peer|peer-outranked-ours"},  // ours is higher: the host adopts it and acknowledges
      {1, 1000, "peer|peer-outranked-ours", "self"},  // the host's is higher: we adopt it
  };
  for (auto c : cases) {
    SCOPED_TRACE(c.viewerRank);
    Lines lines;
    auto socks = viewerSockets(6);
    auto ports = plainPorts(4);
    std::vector<Addr> hostCands;
    for (auto& p : ports) hostCands.push_back(p->local());
    auto host = std::async(std::launch::async, [&] {
      return HostPunch::birthday(ports, reachOf(socks), 5s, {.rank = c.hostRank});
    });
    auto got = punch::PunchBirthday(socks, hostCands, 5s, {.log = lines.sink(), .rank = c.viewerRank});
    auto h = host.get();
    ASSERT_TRUE(got) << got.error().message();
    ASSERT_TRUE(h) << h.error().message();
    EXPECT_NE(std::string(c.viewerReasons).find(got->reason), std::string::npos) << got->reason;
    EXPECT_NE(std::string(c.hostReasons).find(h->how), std::string::npos) << h->how;
    // One pair, seen from both sides.
    EXPECT_EQ(got->peer, ports[h->port]->local());
    EXPECT_EQ(h->peer.port, got->socket->localAddr().port);
    auto l = lines.get();
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l[0], "punch-wide: pair settled by=" + got->reason + " sockets=6 candidates=4");
    // The pair carries a session both ways.
    auto viewer = punch::NewSession(got->socket, got->peer);
    auto hostConn = HostPunch::session(ports[h->port], h->peer);
    ASSERT_TRUE(viewer->SendMessage(base::asBytes("ping over the pair")));
    hostConn->SetReadDeadline(std::chrono::steady_clock::now() + 10s);
    auto m = hostConn->ReadMessage();
    ASSERT_TRUE(m) << m.error().message();
    EXPECT_EQ(base::asString(*m), "ping over the pair");
    viewer->Close();
    hostConn->Close();
  }
}

TEST(Birthday, AnAnnouncementNeverAcknowledgedIsNotSuccess) {
  Lines lines;
  auto socks = viewerSockets(3);
  auto ports = plainPorts(2);
  std::vector<Addr> hostCands;
  for (auto& p : ports) hostCands.push_back(p->local());
  // The host ranks lower and adopts our pair, but its WINACKs never come.
  auto host = std::async(std::launch::async, [&] {
    return HostPunch::birthday(ports, reachOf(socks), 4s, {.rank = 1, .acknowledge = false});
  });
  auto t0 = std::chrono::steady_clock::now();
  auto got = punch::PunchBirthday(socks, hostCands, 4s, {.log = lines.sink(), .rank = 1u << 30});
  auto took = std::chrono::steady_clock::now() - t0;
  host.get();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message().rfind("birthday punch: pair with 127.0.0.1:", 0), 0u) << got.error().message();
  EXPECT_NE(got.error().message().find("never acknowledged by the peer"), std::string::npos);
  EXPECT_GE(took, 650ms) << "announced for the whole window";
  auto l = lines.get();
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0], "punch-wide: pair settled by=unacknowledged sockets=3 candidates=2");
}

TEST(Birthday, KeepsProbingForItsWholeWindowAgainstAFullCandidateList) {
  // 24 sockets and a host list as long as a real one (4 live ports, then 84
  // predicted ones that never answer), with a host that begins its own
  // spray 4 s into our 10 s window, well after a budget shared by all the
  // sockets would have run out: every socket must still be probing then,
  // and the host is reached. The host sprays for 5 s, so the pair has time
  // to settle before either window ends even on a slow machine.
#if defined(VYR_UNDER_ASAN) || defined(VYR_UNDER_TSAN)
  // 24 sockets spraying 88 candidates every 80 ms keep a sanitized build so
  // busy that the pair's 700 ms announcement often passes before the other
  // end reads it; the normal build runs it, and the budget's size is
  // checked everywhere by EachSocketMayProbeForTheWholeWindowAndNoLonger.
  GTEST_SKIP() << "timing-bound: not run under the sanitizers";
#endif
  Lines lines;
  auto socks = viewerSockets(24);
  auto ports = plainPorts(4);
  std::vector<Addr> hostCands;
  for (auto& p : ports) hostCands.push_back(p->local());
  std::vector<net::UdpConnPtr> silent;  // bound, so no other program gets these probes
  for (int i = 0; i < 84; ++i) {
    silent.push_back(*net::listenUdp(Addr(IP::loopbackV4(), 0)));
    hostCands.emplace_back(IP::loopbackV4(), silent.back()->localAddr().port);
  }
  // One of the silent candidates notes which of our sockets probed it in
  // the second before the host begins.
  constexpr auto kHostBegins = 4000ms;
  const auto t0 = std::chrono::steady_clock::now();
  std::set<std::uint16_t> lateProbers;
  std::thread watch([&] {
    std::uint8_t buf[64];
    net::UdpConn& c = *silent[40];
    while (std::chrono::steady_clock::now() < t0 + kHostBegins) {
      c.setReadDeadline(std::chrono::steady_clock::now() + 50ms);
      auto d = c.readFrom(buf);
      if (d && std::chrono::steady_clock::now() >= t0 + kHostBegins - 1s) lateProbers.insert(d->from.port);
    }
  });
  auto host = std::async(std::launch::async, [&] {
    std::this_thread::sleep_until(t0 + kHostBegins);
    return HostPunch::birthday(ports, reachOf(socks), 5s);
  });
  auto got = punch::PunchBirthday(socks, hostCands, 10s, {.log = lines.sink()});
  auto h = host.get();
  watch.join();
  EXPECT_EQ(lateProbers.size(), socks.size()) << "some sockets had stopped probing by 3 s";
  ASSERT_TRUE(got) << got.error().message() << "; the host: " << (h ? h->how : h.error().message());
  ASSERT_TRUE(h) << h.error().message();
  EXPECT_EQ(got->peer, ports[h->port]->local());
  EXPECT_EQ(h->peer.port, got->socket->localAddr().port);
  auto l = lines.get();
  ASSERT_EQ(l.size(), 1u);
  EXPECT_NE(l[0].find(" sockets=24 candidates=88"), std::string::npos) << l[0];
}

TEST(Birthday, BeatsASequentialSymmetricNatWithPredictedPorts) {
#if defined(VYR_UNDER_ASAN) || defined(VYR_UNDER_TSAN)
  // Dozens of sockets must meet inside one punch window through a NAT run in
  // user space; slowed down tenfold by ThreadSanitizer they rarely do, and
  // slowed down by AddressSanitizer on a busy machine they missed the
  // window in three tries (or the messages after it their deadline) about
  // one run in four. The normal build runs it; the punch's memory and races
  // are covered under the sanitizers by the other birthday tests.
  GTEST_SKIP() << "timing-bound: not run under the sanitizers";
#endif
  auto refl = *testkit::udp::ReflectorPair::start(IP::loopbackV4(), 0);
  auto box = testkit::udp::NatBox::start({.mapping = testkit::udp::NatBox::Mapping::AddressAndPortDependent,
                                          .filtering = testkit::udp::NatBox::Filtering::AddressAndPortRestricted,
                                          .sequentialPorts = true,
                                          .seed = 77});
  ASSERT_TRUE(box) << box.error().message();
  std::vector<testkit::udp::PortPtr> ports;
  for (int i = 0; i < 6; ++i) ports.push_back((*box)->open());
  // The host's answer: its public endpoints and the ports predicted after them.
  auto hostCands = HostPunch::offer(ports, refl.addr(), true);
  ASSERT_GT(hostCands.size(), 6u) << "sequential mappings are predictable";
  auto reflexive = std::vector<Addr>(hostCands.begin(), hostCands.begin() + 6);
  EXPECT_EQ(punch::SeqPredict(reflexive, 64).size(), 64u);
  // A user-space NAT on a machine busy with sanitizer builds can drop the
  // datagram an acknowledgement rides on; like a session's next round, the
  // punch is tried again with fresh sockets before the test gives up.
  auto attempt = [&] {
    auto socks = viewerSockets(24);
    auto host = std::async(std::launch::async, [&] { return HostPunch::birthday(ports, reachOf(socks), 8s); });
    auto got = punch::PunchBirthday(socks, hostCands, 8s);
    return std::make_pair(std::move(got), host.get());
  };
  auto [got, h] = attempt();
  for (int tries = 1; tries < 3 && (!got || !h); ++tries) std::tie(got, h) = attempt();
  ASSERT_TRUE(got) << got.error().message();
  ASSERT_TRUE(h) << h.error().message();
  EXPECT_EQ(got->peer.ip, (*box)->publicIP());
  EXPECT_EQ(h->peer.port, got->socket->localAddr().port);
  auto maps = (*box)->mappings(*ports[h->port]);
  EXPECT_NE(std::find(maps.begin(), maps.end(), got->peer), maps.end()) << "the pair runs through a live mapping";
  auto viewer = punch::NewSession(got->socket, got->peer);
  auto hostConn = HostPunch::session(ports[h->port], h->peer);
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(hostConn->SendMessage(base::Bytes(3000, static_cast<std::uint8_t>(i))));
  viewer->SetReadDeadline(std::chrono::steady_clock::now() + 10s);
  for (int i = 0; i < 20; ++i) {
    auto m = viewer->ReadMessage();
    ASSERT_TRUE(m) << m.error().message();
    EXPECT_EQ(*m, base::Bytes(3000, static_cast<std::uint8_t>(i)));
  }
  viewer->Close();
  hostConn->Close();
}
