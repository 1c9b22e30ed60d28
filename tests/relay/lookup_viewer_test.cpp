// Lookup and the relayed-session request against the relay double.
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "testkit/testpki.hpp"

namespace {

using namespace relaytest;
using testkit::RelayReply;
using testkit::WsFrame;

// A host whose candidates fill each field that the lookup test compares, so a member lost on the
// way shows up. The serve callback leaves its transport alone, since these tests look only at the
// signalling.
testkit::RelayHost hostWithCandidates() {
  testkit::RelayHost h;
  h.candidates = {{"reflexive", "203.0.113.9"}, {"lan", {"192.168.1.20"}}, {"ip6", {"2001:db8::5"}},
                  {"port", 9150},              {"mapped", 40001},          {"nat", "cone"},
                  {"version", "3.0.38"},       {"samepublic", true}};
  h.serve = [](std::shared_ptr<vtransport::Transport>) {};
  return h;
}

TEST_F(RelayTest, LookupOnlineOfflineAndUnknown) {
  relay.addHost(kHost, hostWithCandidates());
  client.SetAccount("acct-7");
  auto c = client.Lookup(kHost);
  // Offline and unknown hosts are answers too: Lookup then returns a value with Online false, and
  // its error is kept for requests that got no usable answer.
  ASSERT_TRUE(c.has_value()) << c.error().message();
  EXPECT_TRUE(c->Online);
  EXPECT_EQ(c->Reflexive, "203.0.113.9");
  EXPECT_EQ(c->LAN, std::vector<std::string>{"192.168.1.20"});
  EXPECT_EQ(c->IP6, std::vector<std::string>{"2001:db8::5"});
  EXPECT_EQ(c->Port, 9150);
  EXPECT_EQ(c->Mapped, 40001);
  EXPECT_EQ(c->Nat, "cone");
  EXPECT_EQ(c->Version, "3.0.38");
  EXPECT_TRUE(c->SamePublic);

  // Counted before the lookups further down add their own requests to the double's record.
  auto reqs = relay.requests("lookup");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_TRUE(reqs[0].tokenValid) << reqs[0].tokenReason;
  EXPECT_EQ(reqs[0].tokenRole, "view");
  EXPECT_EQ(reqs[0].path, "/ws");
  EXPECT_EQ(reqs[0].body["account"], "acct-7");
  // The exact text sent, members in sorted order. The token depends on the time of the request, so
  // it is taken from the parsed body and put back into the expected text.
  EXPECT_EQ(reqs[0].raw, R"({"account":"acct-7","role":"lookup","target":"1234567890","token":")" +
                             reqs[0].body["token"].get<std::string>() + "\"}");

  relay.setOnline(kHost, false);
  c = client.Lookup(kHost);
  ASSERT_TRUE(c.has_value());
  EXPECT_FALSE(c->Online);
  EXPECT_EQ(c->Reason, "not-connected");

  c = client.Lookup("9999999999");
  ASSERT_TRUE(c.has_value());
  // An ID the double has never heard of is reported like a host that is away, not as a failure.
  EXPECT_FALSE(c->Online);
}

TEST_F(RelayTest, LookupSkipsWhatIsNotItsAnswer) {
  relay.addHost(kHost, hostWithCandidates());
  RelayReply r;
  // Sent ahead of the real answer: a binary frame, broken text, an error, candidates with a member
  // of the wrong type, and a message of another type. Lookup has to read past them all on the same
  // connection.
  r.before = {WsFrame{false, "binary"},
              WsFrame{true, "not json"},
              WsFrame{true, R"({"type":"error","message":"ignored"})"},
              WsFrame{true, R"({"type":"candidates","online":"not a bool"})"},
              WsFrame{true, R"({"type":"presence","online":true})"}};
  relay.script("lookup", r);
  auto c = client.Lookup(kHost);
  ASSERT_TRUE(c.has_value()) << c.error().message();
  EXPECT_TRUE(c->Online);
  // The presence message also says online but has no port, so 9150 shows that the host's own
  // candidates were the ones read.
  EXPECT_EQ(c->Port, 9150);
}

TEST_F(RelayTest, LookupThatTimesOutMovesToTheNextEndpoint) {
  testkit::RelayDouble second(doubleOptions());
  second.addHost(kHost, hostWithCandidates());
  // The first endpoint accepts the request and never answers, so the lookup has to wait out its
  // time-out there before it moves on.
  relay.script("lookup", RelayReply{RelayReply::Kind::Silence, "", {}});
  client.SetEndpoints({relay.url("/ws"), second.url("/ws")});
  // Long enough for the second endpoint's answer on a loaded machine.
  shortWaits(2s);
  auto c = client.Lookup(kHost);
  ASSERT_TRUE(c.has_value()) << c.error().message();
  EXPECT_TRUE(c->Online);
  // A successful answer, not merely a successful dial, makes an endpoint the last good one; the
  // next lookup therefore starts at the second double.
  EXPECT_EQ(client.Endpoints()[0], second.url("/ws"));

  // With every endpoint silent, the read time-out is the error.
  second.script("lookup", RelayReply{RelayReply::Kind::Silence, "", {}});
  c = client.Lookup(kHost);
  ASSERT_FALSE(c.has_value());
  EXPECT_TRUE(c.error().timeout()) << c.error().message();
}

// The double sends nothing back for a token it can't verify, so the client sees a read time-out,
// the same as with a silent relay. The double's record is what tells the two apart.
TEST_F(RelayTest, ARefusedTokenIsNoAnswer) {
  relay.addHost(kHost, hostWithCandidates());
  auto s = *client.settings();
  s.tokenKey = "a key the service does not hold......";
  // Short, because the wait is paid once for each endpoint: both of the fixture's endpoints lead
  // to this one double. For the same reason the check below asks for at least one request, not
  // exactly one.
  s.lookupTimeout = 300ms;
  client.Configure(s);
  auto c = client.Lookup(kHost);
  ASSERT_FALSE(c.has_value());
  EXPECT_TRUE(c.error().timeout()) << c.error().message();
  auto reqs = relay.requests("lookup");
  ASSERT_FALSE(reqs.empty());
  EXPECT_FALSE(reqs[0].tokenValid);
}

TEST_F(RelayTest, LookupOverTheSecureEndpoint) {
  auto pki = testkit::makeTestPki({"localhost"}, {"127.0.0.1"});
  auto o = doubleOptions();
  o.tls = pki;
  testkit::RelayDouble secure(o);
  secure.addHost(kHost, hostWithCandidates());
  auto s = settingsFor(secure);
  // The plain endpoint comes first in the list, so it is made a dead one to push the lookup on to
  // the TLS endpoint.
  s.plainEndpoint = deadEndpoint();
  // The double's certificate comes from a CA made for this test; without it among the roots the
  // TLS handshake would fail.
  auto roots = net::TlsRoots::fromPem(pki.caPem);
  ASSERT_TRUE(roots.has_value());
  s.tls = net::TlsConfig{"", *roots};
  relay::Client c(s);
  auto got = c.Lookup(kHost);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_TRUE(got->Online);
  EXPECT_EQ(secure.requests("lookup").at(0).path, "/relay");
  EXPECT_EQ(c.Endpoints()[0], secure.url("/relay"));
}

TEST_F(RelayTest, ViewerGetsReadyAndAKeptConnection) {
  relay.addHost(kHost, hostWithCandidates());
  client.SetAccount("acct-9");
  auto conn = client.DialViewer(kHost, "viewer-0011223344556677", true);
  ASSERT_TRUE(conn.has_value()) << conn.error().message();
  // 64 << 20 is 67108864 bytes, or 64 MiB.
  EXPECT_EQ((*conn)->ReadLimit(), std::int64_t(64) << 20);
  auto reqs = relay.requests("viewer");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_TRUE(reqs[0].tokenValid) << reqs[0].tokenReason;
  EXPECT_EQ(reqs[0].tokenRole, "control");
  EXPECT_EQ(reqs[0].raw, R"({"account":"acct-9","device":"viewer-0011223344556677","role":"viewer","target":"1234567890","token":")" +
                             reqs[0].body["token"].get<std::string>() + "\"}");
  // The connection DialViewer returns is the live session itself, not a finished request: the
  // double counts one session until the caller closes it.
  EXPECT_TRUE(relay.waitSessions(1));
  (void)(*conn)->Close();
  EXPECT_TRUE(relay.waitSessions(0));

  // Without the control right the token grants viewing only.
  conn = client.DialViewer(kHost, "viewer-0011223344556677", false);
  ASSERT_TRUE(conn.has_value());
  // Index 1 is this second request. The role in the token follows the last argument of DialViewer:
  // true gave "control", false gives "view".
  EXPECT_EQ(relay.requests("viewer").at(1).tokenRole, "view");
  (void)(*conn)->Close();
}

TEST_F(RelayTest, ViewerRefusalsEndWithTheRelaysExplanation) {
  relay.addHost(kHost, hostWithCandidates());
  struct Case {
    RelayReply reply;
    // The whole error text. Control characters are taken out of the relay's message before it gets
    // there: the escape, CR and LF go, while the harmless "[2J" after the escape stays as ordinary
    // text.
    const char* want;
  } cases[] = {
      {{RelayReply::Kind::Error, "no such \x1b[2Jaccount\r\n", {}}, "relay: no such [2Jaccount"},
      {{RelayReply::Kind::HostOffline, "", {}}, "host 1234567890 is offline (not reachable via the relay)"},
      {{RelayReply::Kind::Busy, "", {}}, "host 1234567890 is busy (too many viewers)"},
      // Other answers are read past.
      {{RelayReply::Kind::Busy,
        "",
        {WsFrame{true, R"({"type":"candidates"})"}, WsFrame{false, "bin"}, WsFrame{true, R"({"type":"error","message":1})"}}},
       "host 1234567890 is busy (too many viewers)"},
  };
  for (const auto& k : cases) {
    relay.script("viewer", k.reply);
    auto conn = client.DialViewer(kHost, "viewer-00", false);
    ASSERT_FALSE(conn.has_value());
    EXPECT_EQ(conn.error().message(), k.want);
  }
  // A refused dial must not leave its connection open.
  EXPECT_TRUE(relay.waitSessions(0));

  // The double's own refusals: an unknown host, a busy one.
  relay.clearScripts();
  auto conn = client.DialViewer("5555555555", "viewer-00", false);
  ASSERT_FALSE(conn.has_value());
  EXPECT_EQ(conn.error().message(), "host 5555555555 is offline (not reachable via the relay)");
  relay.setBusy(kHost, true);
  conn = client.DialViewer(kHost, "viewer-00", false);
  ASSERT_FALSE(conn.has_value());
  EXPECT_EQ(conn.error().message(), "host 1234567890 is busy (too many viewers)");
}

TEST_F(RelayTest, ViewerUnreachableAndSilent) {
  relay.addHost(kHost, hostWithCandidates());
  client.SetEndpoints({deadEndpoint(), deadEndpoint()});
  auto conn = client.DialViewer(kHost, "viewer-00", false);
  ASSERT_FALSE(conn.has_value());
  // Only the start is compared, as the port is whatever deadEndpoint found free.
  EXPECT_TRUE(base::startsWith(conn.error().message(), "relay unreachable: dial tcp 127.0.0.1:")) << conn.error().message();

  // Back to the endpoints from the settings, both of which lead to the double.
  client.SetEndpoints({});
  // A connection dropped before any answer. Asked with the full wait: the
  // relay's close is what ends it, however long a busy machine takes.
  relay.script("viewer", RelayReply{RelayReply::Kind::Drop, "", {}});
  conn = client.DialViewer(kHost, "viewer-00", false);
  ASSERT_FALSE(conn.has_value());
  // A dropped connection and a silent one are told apart by timeout(): false here, true for the
  // silence below.
  EXPECT_FALSE(conn.error().timeout()) << conn.error().message();

  shortWaits(300ms);
  relay.script("viewer", RelayReply{RelayReply::Kind::Silence, "", {}});
  conn = client.DialViewer(kHost, "viewer-00", false);
  ASSERT_FALSE(conn.has_value());
  EXPECT_TRUE(conn.error().timeout()) << conn.error().message();
}

}  // namespace
