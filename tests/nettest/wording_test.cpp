// The wording of the connectivity test's lines, summary and verdict, and the
// line a health probe gives.
#include <gtest/gtest.h>

#include <cerrno>

#include "base/error.hpp"
#include "base/scope.hpp"
#include "net/tcp.hpp"
#include "uitext/uitext.hpp"
#include "viewerapp/links/healthz.hpp"
#include "viewerapp/nettest/diagnostics.hpp"
#include "viewerapp/nettest/nettest.hpp"

namespace {

using viewerapp::diagLine;

// The ending follows from both kinds together. One punchable side is enough, so symmetric with
// cone and blocked with cone both pass. The failing rows have no cone and no missing kind: two
// symmetric sides get the BOTH ending, and a pair with a blocked side gets the other one.
TEST(NatLine, SaysWhetherAPunchCanOpen) {
  const std::string both = " — BOTH symmetric: hole-punch can't open; the relay is required (only IPv6 bypasses this)";
  const std::string neither =
      " — neither side can be punched: hole-punch can't open; the relay is required (only IPv6 bypasses this)";
  // This ending is for a kind that is not known. It comes for an empty kind on either side and for
  // the word unknown on this side, and the line still passes, since a missing result does not show
  // that a punch fails. Against cone, the host's word unknown gets the punchable ending instead,
  // although an empty host kind is displayed with that same word.
  const std::string partly = " — detection partly unavailable (relay's 2nd reflector not deployed?)";
  const std::string should = " — at least one side is punchable → hole-punch should work";
  struct Case {
    std::string mine, host;
    bool ok;
    std::string detail;
  } cases[] = {
      {"cone", "cone", true, "your NAT: cone · host NAT: cone" + should},
      {"symmetric", "cone", true, "your NAT: symmetric · host NAT: cone" + should},
      {"cone", "symmetric", true, "your NAT: cone · host NAT: symmetric" + should},
      {"symmetric", "symmetric", false, "your NAT: symmetric · host NAT: symmetric" + both},
      // Neither end can be punched: the line must not promise a punch.
      {"blocked", "symmetric", false, "your NAT: blocked · host NAT: symmetric" + neither},
      {"symmetric", "blocked", false, "your NAT: symmetric · host NAT: blocked" + neither},
      {"blocked", "blocked", false, "your NAT: blocked · host NAT: blocked" + neither},
      {"blocked", "cone", true, "your NAT: blocked · host NAT: cone" + should},
      {"unknown", "cone", true, "your NAT: unknown · host NAT: cone" + partly},
      {"", "cone", true, "your NAT: unknown · host NAT: cone" + partly},
      {"cone", "", true, "your NAT: cone · host NAT: unknown" + partly},
      {"symmetric", "", true, "your NAT: symmetric · host NAT: unknown" + partly},
      {"cone", "unknown", true, "your NAT: cone · host NAT: unknown" + should},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mine + " / " + c.host);
    auto l = viewerapp::natLine(c.mine, c.host);
    EXPECT_EQ(l.Label, "NAT type");
    EXPECT_EQ(l.OK, c.ok);
    EXPECT_EQ(l.Detail, c.detail);
  }
}

// The kinds of NAT are words of the user's language too; a word the host
// sent that is no kind stays as it came.
TEST(NatLine, NamesTheKindsInTheUsersLanguage) {
  // The language is set for the whole program, not passed to natLine. English is put back when the
  // test ends, because the tests around it compare English text and would fail if Spanish stayed
  // on.
  uitext::Set("es");
  auto english = base::defer([] { uitext::Set("en"); });
  const std::string said = viewerapp::natLine("symmetric", "").Detail;
  EXPECT_TRUE(said.starts_with("tu NAT: simétrico · NAT del anfitrión: desconocido")) << said;
  EXPECT_NE(viewerapp::natLine("cone", "wobbly").Detail.find("wobbly"), std::string::npos);
}

TEST(VersionLine, MatchesOnlyTheSameVersion) {
  auto same = viewerapp::versionLine("3.0.38", "3.0.38");
  EXPECT_EQ(same, (diagLine{"Version match", true, "viewer v3.0.38 ↔ host v3.0.38 — matched"}));
  auto old = viewerapp::versionLine("3.0.38", "3.0.4");
  EXPECT_EQ(old, (diagLine{"Version match", false,
                           "viewer v3.0.38 ↔ host v3.0.4 — MISMATCH! Rebuild & upload BOTH host and viewer to the SAME "
                           "version — a mismatched pair looks like a transport bug."}));
  EXPECT_FALSE(viewerapp::versionLine("3.0.38", "3.0.38.0").OK);
}

TEST(RelayLines, OnlineAndAbsent) {
  relay::Candidates c;
  c.Online = true;
  c.Reflexive = "203.0.113.9";
  c.Port = 9150;
  c.Mapped = 40001;
  c.IP6 = {"2001:db8::1", "2001:db8::2"};
  c.LAN = {"192.168.1.20"};
  EXPECT_EQ(viewerapp::relayOnlineDetail(c),
            "online · host public IP 203.0.113.9 · port 9150 · UPnP-port 40001 · IPv6 2 · LAN 1");
  EXPECT_EQ(viewerapp::relayAbsentDetail("1234567890", "not-connected"),
            "reachable, but host 1234567890 is not connected to it — check that the host is running and has network");
  // Only the exact reason not-connected supports the claim that the host is absent. An empty
  // reason, another word and the same word in other letter case all get the text that admits the
  // cause is unknown.
  for (std::string reason : {"", "banned", "Not-Connected"}) {
    auto d = viewerapp::relayAbsentDetail("1234567890", reason);
    EXPECT_TRUE(d.starts_with("reachable, but host 1234567890 is not available through it. The relay did not say why "
                              "(an older relay build): "))
        << d;
    EXPECT_GT(d.size(), std::string_view("... (an older relay build): ").size());
  }
}

// Passed lines are named before failed ones, whatever their mix, and each group keeps the order of
// the input: A failed, B passed, C failed gives OK: B, then FAILED: A, C. A group without lines is
// dropped together with its heading, so an empty list leaves just the count.
TEST(Summary, CountsAndNamesTheLinesInOrder) {
  EXPECT_EQ(viewerapp::diagSummary({}), "0/0 checks passed.");
  EXPECT_EQ(viewerapp::diagSummary({{"Encryption key", true, ""}, {"Relay", false, "x"}}),
            "1/2 checks passed. OK: Encryption key. FAILED: Relay.");
  EXPECT_EQ(viewerapp::diagSummary({{"A", true, ""}, {"B", true, ""}}), "2/2 checks passed. OK: A, B.");
  EXPECT_EQ(viewerapp::diagSummary({{"A", false, ""}, {"B", true, ""}, {"C", false, ""}}),
            "1/3 checks passed. OK: B. FAILED: A, C.");
}

TEST(Verdict, TheFirstThatHolds) {
  const std::string direct = "Direct P2P available — the session bypasses the relay (screen + files go peer-to-peer).";
  const std::string punch =
      "P2P via UDP hole punching works — the session upgrades off the relay automatically after connecting (no "
      "port-forward needed).";
  const std::string relayOnly =
      "No P2P path opened — the session would stay on the RELAY. Needs a public IP / port-forward / UPnP / IPv6 on "
      "the host, or a reachable viewer port for reverse-dial.";
  const std::string none = "Host not reachable by any path — check the ID, that the host is running, and the relay.";
  // The flags are tried from left to right and the first true one picks the text. With all three
  // true only the direct text appears, and a direct path counts even when the other two are false.
  EXPECT_EQ(viewerapp::diagVerdictFor(true, true, true), direct);
  EXPECT_EQ(viewerapp::diagVerdictFor(true, false, false), direct);
  EXPECT_EQ(viewerapp::diagVerdictFor(false, true, true), punch);
  EXPECT_EQ(viewerapp::diagVerdictFor(false, false, true), relayOnly);
  EXPECT_EQ(viewerapp::diagVerdictFor(false, false, false), none);
}

TEST(EndpointLine, OnlyAHostsHealthAnswerIsADirectPath) {
  viewerapp::healthProbe failed;
  failed.elapsedMs = 3;
  // This error is built from text alone, with no code or errno, and the line still reads it as a
  // port without a listener, so the words "connection refused" decide here.
  failed.err = base::Error("connection refused");
  viewerapp::healthProbe host;
  host.elapsedMs = 12;
  host.info = viewerapp::healthInfo{};
  host.info->ok = true;
  host.info->version = "3.0.38";
  host.fromHost = true;
  viewerapp::healthProbe noVersion = host;
  noVersion.info->version.clear();
  viewerapp::healthProbe webServer;
  webServer.elapsedMs = 7;
  webServer.info = viewerapp::healthInfo{};

  // Each row pairs an address and a probe with the exact line. The IPv6 host is put in brackets so
  // its colons cannot run into the port, a host that sends no version loses that part with its
  // separator, and an empty host still gives :9150.
  struct Case {
    std::string host;
    int port;
    viewerapp::healthProbe p;
    bool ok;
    std::string detail;
  } cases[] = {
      {"10.0.0.5", 9150, failed, false,
       "10.0.0.5:9150 — nothing takes connections on this port there: is VYR running and sharing on that computer?"},
      {"10.0.0.5", 9150, host, true, "10.0.0.5:9150 — reachable in 12ms · host v3.0.38"},
      {"2001:db8::7", 9150, host, true, "[2001:db8::7]:9150 — reachable in 12ms · host v3.0.38"},
      {"10.0.0.5", 9150, noVersion, true, "10.0.0.5:9150 — reachable in 12ms"},
      {"10.0.0.5", 9150, webServer, false,
       "10.0.0.5:9150 — answered in 7ms, but not with a VYR host's health answer (another program on this port?)"},
      {"", 9150, failed, false,
       ":9150 — nothing takes connections on this port there: is VYR running and sharing on that computer?"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.detail);
    auto e = viewerapp::endpointLine("Direct · LAN", c.host, c.port, c.p);
    EXPECT_EQ(e.line, (diagLine{"Direct · LAN", c.ok, c.detail}));
    EXPECT_EQ(e.direct, c.ok);
  }
}

// A probe that failed says what that means, in the user's words and
// language, never the link's own text ("dial tcp …: connection refused").
TEST(EndpointLine, AFailedProbeIsSaidInTheUsersWords) {
  uitext::Set("en");
  auto back = base::defer([] { uitext::Set("en"); });
  // A port nothing listens on, for real.
  auto l = net::listenTcp(net::Addr(net::IP::loopbackV4(), 0));
  ASSERT_TRUE(l);
  // Port 0 lets the system choose a free port, so its number has to be read before the listener is
  // closed. After the close a connection to it is refused, which gives the table a real error
  // instead of a made-up one.
  const int closed = (*l)->addr().port;
  (void)(*l)->close();
  const auto refused = viewerapp::probeHealthz("127.0.0.1", closed, std::chrono::seconds(5));
  // These stop the test early: the first row below dereferences this error, and its expected line
  // holds only if the failure really was a refusal.
  ASSERT_TRUE(refused.err);
  ASSERT_NE(refused.err->message().find("connection refused"), std::string::npos) << refused.err->message();

  // The rows check that code and words are weighed together. Two of them carry Code::Timeout with
  // an i/o timeout text, yet the dial gives the line about no answer in time and the lookup gives
  // the one about the name service. An error that fits no other row gets the last format, which
  // quotes its own text.
  struct Case {
    const char* what;
    base::Error err;
    const char* format;  // of the checks table
    std::string filled;  // its second %s, if any
  } cases[] = {
      {"nothing listens", *refused.err,
       "%s — nothing takes connections on this port there: is VYR running and sharing on that computer?", ""},
      {"no answer in time", base::Error(base::Code::Timeout, "dial tcp 10.0.0.5:9150: i/o timeout"),
       "%s — no answer in time: the computer may be off, or a firewall drops the connection", ""},
      {"no route", base::errnoError("dial tcp 10.0.0.5:9150", EHOSTUNREACH),
       "%s — this computer has no way to that address", ""},
      {"no network", base::errnoError("dial tcp 10.0.0.5:9150", ENETUNREACH),
       "%s — this computer is on no network that reaches that address", ""},
      {"no such name", base::Error(base::Code::NotFound, "lookup desk-7.lan: no such host"),
       "%s — that name could not be found", ""},
      {"no such name, through the dial", base::Error(base::Code::NotFound, "dial tcp: lookup desk-7.lan: no such host"),
       "%s — that name could not be found", ""},
      {"the name service does not answer",
       base::Error("dial tcp: lookup nosuch.invalid: temporary failure in name resolution"),
       "%s — that name could not be looked up: this computer's name service gave no answer", ""},
      {"the name service fails", base::Error("lookup nosuch.invalid: server misbehaving"),
       "%s — that name could not be looked up: this computer's name service gave no answer", ""},
      {"the name service is slow", base::Error(base::Code::Timeout, "lookup nosuch.invalid: i/o timeout"),
       "%s — that name could not be looked up: this computer's name service gave no answer", ""},
      {"cut", base::errnoError("read", ECONNRESET), "%s — the connection was cut before an answer came", ""},
      {"another program", base::Error(base::Code::Refused, "HTTP 404"),
       "%s — a program answered, but not with a VYR host's health answer (%s)", "HTTP 404"},
      {"anything else", base::Error("http: malformed status line"), "%s — the check failed: %s",
       "http: malformed status line"},
  };
  const std::string where = "10.0.0.5:9150";
  for (const char* lang : {"en", "mk", "sv", "da", "es"}) {
    uitext::Set(lang);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(lang) + ": " + c.what);
      // The expected text goes through the same table as the code under test, so this checks which
      // format is chosen and how it is filled, not how a translation is worded.
      const std::string want =
          c.filled.empty() ? uitext::FillTexts(uitext::T(c.format), {where})
                           : uitext::FillTexts(uitext::T(c.format), {where, c.filled});
      EXPECT_EQ(viewerapp::probeFailure(where, c.err), want);
      // A format absent from the table would give the same untranslated text on both sides, and
      // the comparison above would pass. This check catches that; English is left out because its
      // text is the key itself.
      if (std::string_view(lang) != "en") {
        EXPECT_NE(uitext::T(c.format), std::string_view(c.format)) << "not in the table";
      }
      viewerapp::healthProbe p;
      p.err = c.err;
      EXPECT_EQ(viewerapp::endpointLine("Direct · LAN/host", "10.0.0.5", 9150, p).line.Detail, want);
    }
    // What was typed is quoted as it is.
    EXPECT_EQ(viewerapp::probeFailure(":9150", base::Error(base::Code::Invalid, "no address to probe")),
              ":9150 — " + std::string(uitext::T("no address to probe")));
  }
}

}  // namespace
