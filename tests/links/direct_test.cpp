// Direct dial: the link request, one dial with its refusals and time-outs,
// the race over a host's endpoints, and the health answer.
#include <gtest/gtest.h>

#include "links_fixture.hpp"
#include "net/addr.hpp"
#include "viewerapp/links/healthz.hpp"

namespace links_test {
namespace {

using testkit::HostDouble;
using viewerapp::ep;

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
  c.LAN = {"192.168.1.20", "203.0.113.7", "192.168.1.20", "fe80::2", "bad host", ""};
  EXPECT_EQ(viewerapp::directEndpoints(c, false), (std::vector<ep>{
                                                      {"203.0.113.7", 9150, "public-IP"},
                                                      {"192.168.1.20", 9150, "LAN"},
                                                      {"fe80::2", 9150, "LAN"},
                                                  }));
  c.Mapped = 40000;
  EXPECT_EQ(viewerapp::directEndpoints(c, true), (std::vector<ep>{
                                                     {"203.0.113.7", 9150, "public-IP"},
                                                     {"203.0.113.7", 40000, "UPnP-port"},
                                                     {"2001:db8::5", 9150, "IPv6"},
                                                     {"192.168.1.20", 9150, "LAN"},
                                                     {"fe80::2", 9150, "LAN"},
                                                 }));
  c.Port = 0;
  c.Reflexive.clear();
  EXPECT_TRUE(viewerapp::directEndpoints(c, true).empty());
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
  // answers late, the "LAN" one at once.
  testkit::HostOptions slowOpt;
  slowOpt.ip = "127.0.0.1";
  HostDouble slow(slowOpt);
  slow.acceptStreams(300ms);
  testkit::HostOptions fastOpt;
  fastOpt.ip = "127.0.0.2";
  fastOpt.port = slow.port();
  HostDouble fast(fastOpt);

  relay::Candidates c;
  c.Online = true;
  c.Reflexive = "127.0.0.1";
  c.Port = slow.port();
  c.LAN = {"127.0.0.2"};
  auto win = viewerapp::dialDirect(c, "dev", true, 10s, v6(false));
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
  EXPECT_EQ(viewerapp::dialDirect(off, "dev", true, 10s, v6(false)), nullptr);  // not online
  relay::Candidates empty;
  empty.Online = true;
  EXPECT_EQ(viewerapp::dialDirect(empty, "dev", true, 10s, v6(false)), nullptr);

  HostDouble a, b;
  a.refuseStreams("no");
  b.silentStreams();
  relay::Candidates c;
  c.Online = true;
  c.Reflexive = "127.0.0.1";
  c.Port = a.port();
  c.Mapped = b.port();
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(viewerapp::dialDirect(c, "dev", false, 400ms, v6(false)), nullptr);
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
  c.Port = host.port();
  c.IP6 = {"::1"};
  EXPECT_EQ(viewerapp::dialDirect(c, "dev", true, 2s, v6(false)), nullptr);
  EXPECT_EQ(host.connections(), 0);
  auto win = viewerapp::dialDirect(c, "dev", true, 10s, v6(true));
  ASSERT_TRUE(win);
  EXPECT_EQ(win->pathKind, "IPv6");
  win->close();

  // An IPv6 LAN address is dialled in brackets too.
  relay::Candidates lan;
  lan.Online = true;
  lan.Port = host.port();
  lan.LAN = {"::1"};
  auto l = viewerapp::dialDirect(lan, "dev", true, 10s, v6(false));
  ASSERT_TRUE(l);
  EXPECT_EQ(l->pathKind, "LAN");
  l->close();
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
