// Direct dial: the link request, one dial with its refusals and time-outs,
// the race over a host's endpoints, and the health answer.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

#include "links_fixture.hpp"
#include "net/addr.hpp"
#include "net/tcp.hpp"
#include "viewerapp/links/healthz.hpp"

namespace links_test {
namespace {

using testkit::HostDouble;
using viewerapp::ep;

// The ID every host double reports unless told otherwise.
constexpr const char* kHostID = "1234567890";

TEST(StreamURL, AddressQueryAndRole) {
  EXPECT_EQ(viewerapp::streamURL("192.168.1.20", 9150, "1234567890", true),
            "ws://192.168.1.20:9150/stream?device=1234567890&e2e=1&role=control");
  EXPECT_EQ(viewerapp::streamURL("fe80::1", 9150, "dev", false), "ws://[fe80::1]:9150/stream?device=dev&e2e=1&role=view");
  EXPECT_EQ(viewerapp::streamURL("desk.local", 80, "a b&c=d/é", false),
            "ws://desk.local:80/stream?device=a+b%26c%3Dd%2F%C3%A9&e2e=1&role=view");
}

TEST(DirectDial, TheHostSeesTheRequestAndTheLinkCarriesASession) {
  HostDouble host;
  auto c = viewerapp::dialTimeout(host.ip(), host.port(), "a b&c", false, 10s);
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ((*c)->pathKind, "");
  auto reqs = host.streamRequests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].target, "/stream?device=a+b%26c&e2e=1&role=view");
  EXPECT_EQ(reqs[0].member("device"), "a b&c");
  EXPECT_EQ(reqs[0].member("e2e"), "1");
  EXPECT_EQ(reqs[0].member("role"), "view");
  ASSERT_TRUE((*c)->handshakeE2E(viewerapp::builtinE2EKey()));
  (*c)->close();
}

TEST(DirectDial, AHostsRefusalIsShownCleaned) {
  struct Case {
    const char* name;
    std::string body;
    int status;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"plain reason", "This device does not accept direct links.\n", 403, "This device does not accept direct links."},
      {"control characters", "\x1b[31mgo\x07 away\r\nnow\x7f", 403, "[31mgo away  now"},
      {"C1 controls and broken UTF-8", "ok \xc2\x9b\xc3\xa9\xff!", 403, "ok é!"},
      {"blank body", "   \r\n\t ", 403, "ws: server answered 403 Forbidden"},
      {"empty body", "", 403, "ws: server answered 403 Forbidden"},
      {"another status", "maintenance", 503, "ws: server answered 503 Service Unavailable"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    HostDouble host;
    host.refuseStreams(tc.body, tc.status);
    auto c = viewerapp::dialTimeout(host.ip(), host.port(), "dev", true, 10s);
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().message(), tc.want);
  }
}

TEST(DirectDial, TheRefusalTextIsBoundedAndKeepsWholeCharacters) {
  std::string body(509, 'a');
  body += "\xc3\xa9\xc3\xa9";  // the 512-byte cut falls inside the second é
  body += std::string(1000, 'b');
  const auto t = viewerapp::refusalText(body);
  EXPECT_EQ(t, std::string(509, 'a') + "\xc3\xa9");
  HostDouble host;
  host.refuseStreams(std::string(3000, 'z'));
  auto c = viewerapp::dialTimeout(host.ip(), host.port(), "dev", true, 10s);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().message(), std::string(512, 'z'));
  EXPECT_EQ(c.error().code(), base::Code::Refused);
}

TEST(DirectDial, SilentAndSlowHostsAndBadAddresses) {
  HostDouble host;
  host.silentStreams();
  auto t0 = std::chrono::steady_clock::now();
  auto c = viewerapp::dialTimeout(host.ip(), host.port(), "dev", true, 300ms);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().code(), base::Code::Timeout) << c.error().message();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);

  host.acceptStreams(30s);  // answers far too late
  c = viewerapp::dialTimeout(host.ip(), host.port(), "dev", true, 300ms);
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().code(), base::Code::Timeout) << c.error().message();

  host.acceptStreams(100ms);  // slow, but within the time-out
  c = viewerapp::dialTimeout(host.ip(), host.port(), "dev", true, 10s);
  ASSERT_TRUE(c) << c.error().message();
  (*c)->close();

  for (auto bad : {"", "1.2.3.4/evil?", "host name", "a@b", "::1%lo", "[::1]"}) {
    auto r = viewerapp::dialTimeout(bad, 9150, "dev", true, 300ms);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().code(), base::Code::Invalid) << bad;
  }
  EXPECT_FALSE(viewerapp::dialTimeout("127.0.0.1", 0, "dev", true, 300ms));
  EXPECT_FALSE(viewerapp::dialTimeout("127.0.0.1", 70000, "dev", true, 300ms));
}

TEST(DirectEndpoints, OrderKindsAndWhatIsLeftOut) {
  relay::Candidates c;
  c.Online = true;
  c.Reflexive = "203.0.113.7";
  c.Port = 9150;
  c.Mapped = 9150;  // equal to the port: no separate UPnP endpoint
  c.IP6 = {"2001:db8::5", ""};
  c.LAN = {"192.168.1.20", "203.0.113.7", "192.168.1.20", "169.254.3.4", "bad host", ""};
  EXPECT_EQ(viewerapp::directEndpoints(c, false), (std::vector<ep>{
                                                      {"203.0.113.7", 9150, "public-IP"},
                                                      {"192.168.1.20", 9150, "LAN"},
                                                      {"169.254.3.4", 9150, "LAN"},
                                                  }));
  c.Mapped = 40000;
  EXPECT_EQ(viewerapp::directEndpoints(c, true), (std::vector<ep>{
                                                     {"203.0.113.7", 9150, "public-IP"},
                                                     {"203.0.113.7", 40000, "UPnP-port"},
                                                     {"2001:db8::5", 9150, "IPv6"},
                                                     {"192.168.1.20", 9150, "LAN"},
                                                     {"169.254.3.4", 9150, "LAN"},
                                                 }));
  c.Port = 0;
  c.Reflexive.clear();
  EXPECT_TRUE(viewerapp::directEndpoints(c, true).empty());
}

// Only addresses a host can be reached at become dial URLs; loopback only
// when the service saw the host come from loopback (the host then runs on
// this machine).
TEST(DirectEndpoints, OnlyUsableUnicastAddresses) {
  struct Case {
    const char* addr;
    const char* reflexive;
    const char* dialled;  // nullptr: left out
  } cases[] = {
      {"192.168.1.20", "203.0.113.7", "192.168.1.20"},
      {"10.0.0.5", "", "10.0.0.5"},
      {"::ffff:192.168.1.9", "203.0.113.7", "192.168.1.9"},
      {"0.0.0.0", "203.0.113.7", nullptr},
      {"0.1.2.3", "203.0.113.7", nullptr},
      {"::", "203.0.113.7", nullptr},
      {"127.0.0.1", "203.0.113.7", nullptr},
      {"127.0.0.1", "", nullptr},
      {"::1", "203.0.113.7", nullptr},
      {"127.0.0.1", "127.0.0.9", "127.0.0.1"},
      {"::1", "127.0.0.9", "::1"},
      {"255.255.255.255", "203.0.113.7", nullptr},
      {"224.0.0.251", "203.0.113.7", nullptr},
      {"239.255.255.250", "203.0.113.7", nullptr},
      {"ff02::1", "203.0.113.7", nullptr},
      {"fe80::2", "203.0.113.7", nullptr},
      {"240.0.0.1", "203.0.113.7", nullptr},
      {"desk.example", "203.0.113.7", nullptr},
      {"192.168.1.20:80", "203.0.113.7", nullptr},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.addr);
    relay::Candidates c;
    c.Online = true;
    c.Reflexive = tc.reflexive;
    c.Port = 9150;
    c.LAN = {tc.addr};
    std::vector<ep> lan;
    for (auto& e : viewerapp::directEndpoints(c, true))
      if (e.kind == "LAN") lan.push_back(e);
    if (tc.dialled)
      EXPECT_EQ(lan, (std::vector<ep>{{tc.dialled, 9150, "LAN"}}));
    else
      EXPECT_TRUE(lan.empty());
  }
  // A public address that is no usable address is not dialled either.
  relay::Candidates bad;
  bad.Online = true;
  bad.Reflexive = "255.255.255.255";
  bad.Port = 9150;
  bad.Mapped = 9151;
  EXPECT_TRUE(viewerapp::directEndpoints(bad, true).empty());
  // However many candidates the service lists, a dial tries a bounded number.
  relay::Candidates many;
  many.Online = true;
  many.Port = 9150;
  for (int i = 0; i < 8000; ++i) many.LAN.push_back(fmt::format("10.{}.{}.{}", i / 65536, (i / 256) % 256, i % 256));
  EXPECT_EQ(viewerapp::directEndpoints(many, true).size(), viewerapp::kMaxDirectEndpoints);
}

TEST(DirectEndpoints, LocalGlobalIPv6LeavesOutPrivateAndLinkLocal) {
  for (const auto& a : viewerapp::localGlobalIPv6s()) {
    auto ip = net::IP::parse(a);
    ASSERT_TRUE(ip) << a;
    EXPECT_TRUE(ip->is6());
    EXPECT_FALSE(ip->isPrivate()) << a;
    EXPECT_FALSE(ip->isLinkLocalUnicast()) << a;
    EXPECT_FALSE(ip->isLoopback()) << a;
  }
}

viewerapp::directDialOptions v6(bool have) {
  viewerapp::directDialOptions o;
  o.haveGlobalIPv6 = [have] { return have; };
  return o;
}

TEST(DialDirect, TheFirstAnswerWinsWithItsKindAndTheLateOneIsClosed) {
  // Two hosts behind one port on two loopback addresses: the "public" one
  // answers late (only once the dial has taken the other one: a fixed delay
  // was shorter than the "LAN" one's answer on a busy machine now and then),
  // the "LAN" one at once.
  testkit::HostOptions slowOpt;
  slowOpt.ip = "127.0.0.1";
  HostDouble slow(slowOpt);
  base::Signal lanTaken;
  testkit::StreamAnswer afterTheLAN;
  afterTheLAN.after = lanTaken;
  slow.setStreamAnswer(afterTheLAN);
  testkit::HostOptions fastOpt;
  fastOpt.ip = "127.0.0.2";
  fastOpt.port = slow.port();
  HostDouble fast(fastOpt);

  relay::Candidates c;
  c.Online = true;
  c.Reflexive = "127.0.0.1";
  c.Port = slow.port();
  c.LAN = {"127.0.0.2"};
  auto win = viewerapp::dialDirect(c, kHostID, "dev", true, 10s, v6(false));
  lanTaken.fire();
  ASSERT_TRUE(win);
  EXPECT_EQ(win->pathKind, "LAN");
  ASSERT_TRUE(win->handshakeE2E(viewerapp::builtinE2EKey()));
  auto winner = fast.nextSession(kPatience);
  ASSERT_TRUE(winner);
  EXPECT_EQ(winner->request().member("role"), "control");

  // The public address answers later; that link is closed unused.
  auto late = slow.nextSession(kPatience);
  ASSERT_TRUE(late);
  EXPECT_TRUE(late->waitEnded(kPatience));
  EXPECT_FALSE(late->keyed());
  EXPECT_FALSE(winner->ended());
  win->close();
}

TEST(DialDirect, NothingToDialOrNothingAnswers) {
  relay::Candidates off;
  off.Reflexive = "127.0.0.1";
  off.Port = 9;
  EXPECT_EQ(viewerapp::dialDirect(off, kHostID, "dev", true, 10s, v6(false)), nullptr);  // not online
  relay::Candidates empty;
  empty.Online = true;
  EXPECT_EQ(viewerapp::dialDirect(empty, kHostID, "dev", true, 10s, v6(false)), nullptr);

  HostDouble a, b;
  a.refuseStreams("no");
  b.silentStreams();
  relay::Candidates c;
  c.Online = true;
  c.Reflexive = "127.0.0.1";
  c.Port = a.port();
  c.Mapped = b.port();
  // The limit leaves room for both requests to arrive (each a connection
  // and an upgrade, which a busy machine took more than 400 ms for); the
  // silent host then holds the dial only until the limit.
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(viewerapp::dialDirect(c, kHostID, "dev", false, 3s, v6(false)), nullptr);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
  EXPECT_EQ(a.streamRequests().size(), 1u);
  EXPECT_EQ(b.streamRequests().size(), 1u);
}

TEST(DialDirect, IPv6AddressesOnlyWithAGlobalIPv6AddressHere) {
  testkit::HostOptions opt;
  opt.ip = "::1";
  HostDouble host(opt);
  relay::Candidates c;
  c.Online = true;
  c.Reflexive = "127.0.0.9";  // the host runs here: nothing listens there
  c.Port = host.port();
  c.IP6 = {"::1"};
  EXPECT_EQ(viewerapp::dialDirect(c, kHostID, "dev", true, 2s, v6(false)), nullptr);
  EXPECT_EQ(host.connections(), 0);
  auto win = viewerapp::dialDirect(c, kHostID, "dev", true, 10s, v6(true));
  ASSERT_TRUE(win);
  EXPECT_EQ(win->pathKind, "IPv6");
  win->close();

  // An IPv6 LAN address is dialled in brackets too.
  relay::Candidates lan;
  lan.Online = true;
  lan.Reflexive = "127.0.0.9";
  lan.Port = host.port();
  lan.LAN = {"::1"};
  auto l = viewerapp::dialDirect(lan, kHostID, "dev", true, 10s, v6(false));
  ASSERT_TRUE(l);
  EXPECT_EQ(l->pathKind, "LAN");
  l->close();
}

// A machine that answers at one of the host's addresses but is another
// host (a LAN address that is somebody else's on this network) is passed
// over: the session never lands on the wrong machine.
TEST(DialDirect, OnlyTheHostWithTheIDDialledIsTaken) {
  testkit::HostOptions wrongOpt;
  wrongOpt.ip = "127.0.0.2";
  wrongOpt.id = "2222222222";
  HostDouble wrong(wrongOpt);  // answers at once
  testkit::HostOptions rightOpt;
  rightOpt.ip = "127.0.0.3";
  rightOpt.port = wrong.port();
  rightOpt.id = "1111111111";
  HostDouble right(rightOpt);
  right.acceptStreams(200ms);  // answers later than the wrong one would

  relay::Candidates c;
  c.Online = true;
  c.Reflexive = "127.0.0.2";
  c.Port = wrong.port();
  c.LAN = {"127.0.0.3"};
  std::mutex m;
  std::vector<std::pair<std::string, std::string>> told;
  viewerapp::directDialOptions o = v6(false);
  o.onWrongHost = [&](const ep& e, std::string_view id) {
    std::lock_guard lk(m);
    told.emplace_back(e.kind, std::string(id));
  };
  auto win = viewerapp::dialDirect(c, "111 111 1111", "dev", true, 10s, o);
  ASSERT_TRUE(win);
  EXPECT_EQ(win->pathKind, "LAN");
  ASSERT_TRUE(win->handshakeE2E(viewerapp::builtinE2EKey()));
  EXPECT_TRUE(right.nextSession(kPatience));
  EXPECT_TRUE(wrong.streamRequests().empty());  // never asked for a session
  {
    std::lock_guard lk(m);
    EXPECT_EQ(told, (std::vector<std::pair<std::string, std::string>>{{"public-IP", "2222222222"}}));
  }
  win->close();

  // Only other machines answer: no direct path at all.
  c.LAN.clear();
  EXPECT_EQ(viewerapp::dialDirect(c, "1111111111", "dev", true, 10s, o), nullptr);
  // A machine that reports no ID, or answers its health check with
  // something else, is no host of that ID either; one that writes the ID
  // with blanks is.
  for (auto [body, ok] : {std::pair{std::string(R"({"ok":true,"version":"3.0.38"})"), false},
                          {std::string("<html>hello</html>"), false},
                          {std::string(R"({"ok":true,"id":"222 222 2222"})"), true}}) {
    SCOPED_TRACE(body);
    wrong.setHealth(200, body);
    auto got = viewerapp::dialDirect(c, "2222222222", "dev", true, 10s, o);
    EXPECT_EQ(bool(got), ok);
    if (got) got->close();
  }
  EXPECT_TRUE(wrong.streamRequests().size() == 1u);
}

// Silent listeners on many loopback addresses: they take a connection and
// never answer, so every dial runs until the limit.
struct SilentListeners {
  explicit SilentListeners(int n) {
    for (int attempt = 0; attempt < 20 && lns.empty(); ++attempt) {
      std::uint16_t port = 0;
      for (int i = 1; i <= n; ++i) {
        auto l = net::listenTcp(net::Addr(net::IP::v4(127, 0, 0, std::uint8_t(i)), port));
        if (!l) {
          for (auto& x : lns) (void)x->close();
          lns.clear();
          break;
        }
        port = (*l)->addr().port;
        lns.push_back(*l);
      }
    }
    for (auto& l : lns)
      threads.emplace_back([this, l] {
        while (auto c = l->accept()) {
          const int now = ++open;
          for (int p = peak.load(); now > p && !peak.compare_exchange_weak(p, now);) {}
          ++accepted;
          std::lock_guard lk(mu);
          conns.emplace_back(std::thread([this, conn = *c] {
            std::uint8_t b[512];
            for (;;) {
              auto r = conn->read(b);
              if (!r || *r == 0) break;
            }
            --open;
            (void)conn->close();
          }));
        }
      });
  }
  ~SilentListeners() {
    for (auto& l : lns) (void)l->close();
    for (auto& t : threads) t.join();
    for (auto& t : conns) t.join();
  }
  std::uint16_t port() const { return lns.empty() ? 0 : lns[0]->addr().port; }
  std::vector<net::TcpListenerPtr> lns;
  std::vector<std::thread> threads;
  std::mutex mu;
  std::vector<std::thread> conns;  // under mu; joined after the listener threads
  std::atomic<int> open{0}, peak{0}, accepted{0};
};

// However many addresses the service lists, the dial keeps a few in flight
// and ends within its limit.
TEST(DialDirect, ManyCandidatesAreDialledAFewAtATimeWithinTheLimit) {
  SilentListeners silent(40);
  ASSERT_FALSE(silent.lns.empty());
  relay::Candidates c;
  c.Online = true;
  c.Reflexive = "127.0.0.1";
  c.Port = silent.port();
  for (int i = 2; i <= 40; ++i) c.LAN.push_back(fmt::format("127.0.0.{}", i));
  for (int i = 0; i < 8000; ++i) c.LAN.push_back(fmt::format("127.1.{}.{}", i / 256, i % 256));
  const auto t0 = std::chrono::steady_clock::now();
  auto got = viewerapp::dialDirect(c, kHostID, "dev", true, 1200ms, v6(false));
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(got, nullptr);
  EXPECT_GE(took, 1s);
  EXPECT_LT(took, 3s);  // the limit and a little
  EXPECT_LE(silent.peak.load(), int(viewerapp::kMaxDirectDialsInFlight));
  EXPECT_GT(silent.peak.load(), 1);
  // The dials end with the limit: their connections close soon after.
  EXPECT_TRUE([&] {
    const auto end = std::chrono::steady_clock::now() + kPatience;
    while (silent.open.load() > 0 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
    return silent.open.load() == 0;
  }());
}

TEST(Healthz, TheHostsAnswerAndItsFailures) {
  HostDouble host;
  auto p = viewerapp::probeHealthz(host.ip(), host.port(), 5s);
  ASSERT_FALSE(p.err) << p.err->message();
  ASSERT_TRUE(p.info);
  EXPECT_TRUE(p.info->ok);
  EXPECT_EQ(p.info->version, "3.0.38");
  EXPECT_EQ(p.info->platform, "windows");
  EXPECT_EQ(p.info->port, host.port());
  EXPECT_GE(p.elapsedMs, 0);

  host.setHealth(200, R"({"OK":true,"Version":"3.1.0","extra":[1,2]})");
  p = viewerapp::probeHealthz(host.ip(), host.port(), 5s);
  ASSERT_TRUE(p.info);
  EXPECT_EQ(p.info->version, "3.1.0");

  host.setHealth(200, "<html>not json</html>");
  p = viewerapp::probeHealthz(host.ip(), host.port(), 5s);
  EXPECT_FALSE(p.err);
  ASSERT_TRUE(p.info);
  EXPECT_EQ(*p.info, viewerapp::healthInfo{});

  host.setHealth(200, R"({"version":7})");  // wrong type: no fields
  p = viewerapp::probeHealthz(host.ip(), host.port(), 5s);
  ASSERT_TRUE(p.info);
  EXPECT_EQ(p.info->version, "");

  host.setHealth(503, "down");
  p = viewerapp::probeHealthz(host.ip(), host.port(), 5s);
  ASSERT_TRUE(p.err);
  EXPECT_EQ(p.err->message(), "HTTP 503");
  EXPECT_FALSE(p.info);

  const auto port = host.port();
  host.stop();
  p = viewerapp::probeHealthz("127.0.0.1", port, 2s);
  EXPECT_TRUE(p.err);
}

}  // namespace
}  // namespace links_test
