// Whole connectivity tests on a session model against the relay, host,
// reflector and gateway doubles: an online host reachable directly, a host
// the relay reaches but no direct path does (with and without a punch that
// opens), an IPv6 punch, a birthday punch, an ID the relay does not reach,
// an unreachable relay, and typed addresses.
#include <future>

#include "tests/nettest/fixture.hpp"

namespace nettest {
namespace {

// The closing sentences a verdict may end with, one for each outcome. The tests compare them
// whole, so a change of wording in the viewer has to be made here too.
const std::string kDirect = "Direct P2P available — the session bypasses the relay (screen + files go peer-to-peer).";
const std::string kPunch =
    "P2P via UDP hole punching works — the session upgrades off the relay automatically after connecting (no "
    "port-forward needed).";
const std::string kRelayOnly =
    "No P2P path opened — the session would stay on the RELAY. Needs a public IP / port-forward / UPnP / IPv6 on "
    "the host, or a reachable viewer port for reverse-dial.";
const std::string kNone = "Host not reachable by any path — check the ID, that the host is running, and the relay.";
// Expected when the relay reaches the host. For an ID it does not reach, the IPv6 line ends sooner
// and leaves out the router advice, so that test spells out its own text.
const std::string kNoIPv6 =
    "this machine has NO global IPv6 — the cleanest NAT-free path (and the main escape from double-CGNAT) is "
    "unavailable. Enable IPv6 on your router / ISP; most mobile 5G already has it.";

// A verdict is a summary, a blank line and a closing sentence; this gives the sentence. The npos
// check matters: npos + 2 wraps round to 1, which would return the text without its first
// character instead of nothing.
std::string verdictLine(const std::string& v) {
  auto cut = v.find("\n\n");
  return cut == std::string::npos ? std::string() : v.substr(cut + 2);
}
// Without a blank line find gives npos, and substr then returns the whole text, so a verdict that
// lost its separator still shows up in full in a failed comparison.
std::string summaryLine(const std::string& v) { return v.substr(0, v.find("\n\n")); }

// With a start position of 0, rfind can match only at the very beginning and does not scan the
// rest of the string.
bool startsWith(const std::string& s, std::string_view p) { return s.rfind(p, 0) == 0; }

// The host double's own port is advertised both as the public and as the LAN address, so both
// direct probes meet the same listener. The host side also punches and dials back, which leaves
// IPv6 as the only line that can fail.
TEST_F(NetTest, OnlineHostReachableDirectly) {
  addHost({{"reflexive", "127.0.0.1"},
           {"port", host.port()},
           {"mapped", 0},
           {"lan", {"127.0.0.1"}},
           {"ip6", json::array()},
           {"nat", "cone"},
           {"version", "3.0.38"}},
          {.punches = true, .dialsBack = true});
  auto a = makeApp("123 456 7890");  // typed with blanks
  a->runConnectivityTest(settings());

  auto lines = linesOf(*a);
  // This has to be an ASSERT: the checks below index up to lines[8], which would read past the end
  // of a shorter list.
  ASSERT_EQ(labelsOf(lines), (std::vector<std::string>{"Encryption key", "Relay", "Version match", "Direct · public IP",
                                                         "Direct · LAN", "IPv6", "NAT type", "P2P · hole-punch",
                                                         "Reverse-P2P · dial-back"}));
  EXPECT_EQ(lines[0], (diagLine{"Encryption key", true, viewerapp::keyOriginFor("123 456 7890")}));
  // The expected text above comes from the viewer's own function, so the wording is pinned here
  // separately.
  EXPECT_TRUE(startsWith(lines[0].Detail, "using the BUILT-IN public key")) << lines[0].Detail;
  // The counts follow from the candidates given above: mapped is 0, ip6 is an empty list and lan
  // holds one address.
  EXPECT_EQ(lines[1].Detail, fmt::format("online · host public IP 127.0.0.1 · port {} · UPnP-port 0 · IPv6 0 · LAN 1",
                                         host.port()));
  // The host's half is the version advertised above, the viewer's half is its own. When the
  // viewer's version changes, the candidates and the texts in this test must change with it.
  EXPECT_EQ(lines[2], (diagLine{"Version match", true, "viewer v3.0.38 ↔ host v3.0.38 — matched"}));
  // The measured milliseconds differ from run to run, so only the text before and after them is
  // compared.
  for (int i : {3, 4}) {
    EXPECT_TRUE(lines[i].OK) << lines[i].Detail;
    EXPECT_TRUE(startsWith(lines[i].Detail, fmt::format("127.0.0.1:{} — reachable in ", host.port())));
    EXPECT_TRUE(lines[i].Detail.ends_with("ms · host v3.0.38")) << lines[i].Detail;
  }
  // settings() supplies an empty list of global IPv6 addresses, so this line fails even on a
  // machine that has one.
  EXPECT_EQ(lines[5], (diagLine{"IPv6", false, kNoIPv6}));
  // No myNAT is set here, so the viewer's side is found through the fixture's reflectors, while
  // the host's "cone" is what its candidates say.
  EXPECT_EQ(lines[6], (diagLine{"NAT type", true,
                                "your NAT: cone · host NAT: cone — at least one side is punchable → hole-punch should "
                                "work"}));
  // One candidate each way: the viewer's loopback endpoint as the reflector saw it, and the single
  // port that hostAnswer opened for this trial.
  EXPECT_EQ(lines[7], (diagLine{"P2P · hole-punch", true,
                                "direct UDP path via internet hole-punch · advertised 1 candidate(s), host offered 1"}));
  // No gateway maps a port in this test, hence the reflexive port; with withGateway() the same
  // line names the UPnP-mapped port.
  EXPECT_EQ(lines[8], (diagLine{"Reverse-P2P · dial-back", true,
                                "the host dialed back and a direct UDP path opened (via reflexive port (public IP / "
                                "full-cone only))"}));

  const auto v = verdictOf(*a);
  // Nine lines with one failure give 8/9. Labels keep the order of the lines within the passed and
  // the failed group.
  EXPECT_EQ(summaryLine(v),
            "8/9 checks passed. OK: Encryption key, Relay, Version match, Direct · public IP, Direct · LAN, NAT type, "
            "P2P · hole-punch, Reverse-P2P · dial-back. FAILED: IPv6.");
  // The hole punch and the dial-back passed as well, yet a direct path takes precedence in the
  // closing sentence.
  EXPECT_EQ(verdictLine(v), kDirect);
  EXPECT_FALSE(runningOf(*a));
  EXPECT_EQ(currentOf(*a), "");

  // The test requests: the normalised ID, a view token, no account, marked
  // as a test; the forward one offers the public endpoint it learnt.
  auto lookups = rawRequests("lookup");
  ASSERT_EQ(lookups.size(), 1u);
  EXPECT_EQ(lookups[0].body["target"], kID);
  // The forward and the reverse request must agree in all of these fields, so one loop checks
  // both.
  for (std::string role : {"punch", "rdial"}) {
    auto rs = rawRequests(role);
    ASSERT_EQ(rs.size(), 1u) << role;
    const auto& b = rs[0].body;
    EXPECT_TRUE(rs[0].tokenValid) << rs[0].tokenReason;
    EXPECT_EQ(rs[0].tokenRole, "view");
    EXPECT_EQ(b["target"], kID);
    EXPECT_EQ(b["test"], true);
    EXPECT_EQ(b["device"], kDevice);
    EXPECT_EQ(b["control"], false);
    // SetUp gives the client an account key, so its absence here shows that a test request leaves
    // it out even when one is set.
    EXPECT_FALSE(b.contains("account")) << b.dump();
    // The flags have to be missing altogether, not merely false, on an ordinary request.
    EXPECT_FALSE(b.contains("wide"));
    EXPECT_FALSE(b.contains("v6"));
    ASSERT_EQ(b["eps"].size(), 1u);
    EXPECT_EQ(b["ep"], b["eps"][0]);
    EXPECT_TRUE(startsWith(b["ep"].get<std::string>(), "127.0.0.1:"));
  }

  // Every line and the verdict went to the session log, and the views were
  // asked to redraw as the test went.
  EXPECT_TRUE(logHas(*a, "test: probing Relay (lookup) …"));
  EXPECT_TRUE(logHas(*a, "test: [OK] Version match — viewer v3.0.38 ↔ host v3.0.38 — matched"));
  EXPECT_TRUE(logHas(*a, "test: [FAIL] IPv6 — this machine has NO global IPv6"));
  EXPECT_TRUE(logHas(*a, "test: verdict — 8/9 checks passed."));
  // A lower bound rather than an exact count; 20 is a little more than two redraws for each of the
  // nine lines.
  EXPECT_GE(redraws_.load(), 20);
}

// The host side takes no part: hostAnswer names the silent dead_ port for both punches and starts
// no dial-back. Every trial therefore runs into its limit, which is why failingSettings() is used,
// and the birthday punch is reached as the last resort.
TEST_F(NetTest, RelayOnlyHostWhereNothingOpens) {
  addHost({{"reflexive", ""}, {"port", 9150}, {"nat", "symmetric"}, {"version", "3.0.4"}}, {});
  auto a = makeApp(kID, 0, true);
  auto s = failingSettings();
  // Fixed by hand, because the reflectors are not told to look symmetric in this test.
  s.myNAT = [] { return std::string("symmetric"); };
  a->runConnectivityTest(s);

  auto lines = linesOf(*a);
  ASSERT_EQ(labelsOf(lines),
            (std::vector<std::string>{"Encryption key", "Relay", "Version match", "Direct · public IP", "IPv6", "NAT type",
                                      "P2P · hole-punch", "Reverse-P2P · dial-back", "P2P · birthday-punch"}));
  // The two blanks after "IP" are right: the empty public address stands between them.
  EXPECT_EQ(lines[1].Detail, "online · host public IP  · port 9150 · UPnP-port 0 · IPv6 0 · LAN 0");
  // A version mismatch fails its own line but does not end the run; the probes and trials after it
  // still take place.
  EXPECT_FALSE(lines[2].OK);
  EXPECT_TRUE(lines[2].Detail.ends_with("host v3.0.4 — MISMATCH! Rebuild & upload BOTH host and viewer to the SAME "
                                        "version — a mismatched pair looks like a transport bug."));
  // Without a public address the line is still there, and fails.
  EXPECT_EQ(lines[3], (diagLine{"Direct · public IP", false, ":9150 — no address to probe"}));
  EXPECT_EQ(lines[5], (diagLine{"NAT type", false,
                                "your NAT: symmetric · host NAT: symmetric — BOTH symmetric: hole-punch can't open; the "
                                "relay is required (only IPv6 bypasses this)"}));
  // hostAnswer offers this address when the host does not punch, so the timeout text has to name
  // it.
  const std::string dead = dead_->local().toString();
  EXPECT_EQ(lines[6], (diagLine{"P2P · hole-punch", false,
                                "no direct UDP path to host (1 candidate(s) tried) — likely a symmetric NAT on one side "
                                "(punch to " + dead + " timed out)"}));
  EXPECT_EQ(lines[7], (diagLine{"Reverse-P2P · dial-back", false,
                                "the host never dialed back (via reflexive port (public IP / full-cone only)) — our port "
                                "is not reachable from the host"}));
  // Four sockets is birthdaySockets from settings(); the one candidate is dead_, which hostAnswer
  // also returns for a wide punch without the birthday role.
  EXPECT_EQ(lines[8], (diagLine{"P2P · birthday-punch", false,
                                "birthday punch missed (4 sockets × 1 candidates) — random-port symmetric NAT, only the "
                                "relay works"}));
  EXPECT_EQ(verdictLine(verdictOf(*a)), kRelayOnly);
  EXPECT_EQ(summaryLine(verdictOf(*a)),
            "2/9 checks passed. OK: Encryption key, Relay. FAILED: Version match, Direct · public IP, IPv6, NAT type, P2P "
            "· hole-punch, Reverse-P2P · dial-back, P2P · birthday-punch.");

  // The control flag asks for a control token; the wide request offers the
  // public endpoints of every birthday socket.
  auto punches = rawRequests("punch");
  // The forward punch comes first and the wide one second. The dial-back has the role "rdial" and
  // is not counted here.
  ASSERT_EQ(punches.size(), 2u);
  EXPECT_EQ(punches[0].tokenRole, "control");
  EXPECT_EQ(punches[0].body["control"], true);
  EXPECT_FALSE(punches[0].body.contains("wide"));
  EXPECT_EQ(punches[1].body["wide"], true);
  EXPECT_GE(punches[1].body["eps"].size(), 4u);  // predicted ports may follow
  EXPECT_EQ(punches[1].body["ep"], punches[1].body["eps"][0]);
}

// Both advertised ports carry the number of dead_, so the direct probes fail, while the punch
// opens through a fresh port that hostAnswer creates. The gateway must be set up before the run,
// since withGateway() replaces the gateway list and drops the cached one.
TEST_F(NetTest, RelayOnlyHostWithAPunchThatOpensAndAMappedPort) {
  withGateway();
  addHost({{"reflexive", "127.0.0.1"}, {"port", dead_->local().port}, {"mapped", dead_->local().port},
           {"nat", "cone"}},
          {.punches = true, .dialsBack = true});
  auto a = makeApp(kID);
  a->runConnectivityTest(settings());

  auto lines = linesOf(*a);
  // A mapped port other than 0 adds a line of its own ahead of the plain public address. There is
  // no "Version match" line because these candidates carry no version.
  ASSERT_EQ(labelsOf(lines),
            (std::vector<std::string>{"Encryption key", "Relay", "Direct · public IP (UPnP-mapped port)",
                                      "Direct · public IP", "IPv6", "NAT type", "P2P · hole-punch",
                                      "Reverse-P2P · dial-back"}));
  EXPECT_FALSE(lines[2].OK);
  EXPECT_FALSE(lines[3].OK);
  // The gateway's mapping is offered besides the public endpoint (the host
  // side here only probes the loopback one), and the reverse dial says so.
  EXPECT_EQ(lines[6], (diagLine{"P2P · hole-punch", true,
                                "direct UDP path via internet hole-punch · advertised 2 candidate(s), host offered 1"}));
  EXPECT_EQ(lines[7], (diagLine{"Reverse-P2P · dial-back", true,
                                "the host dialed back and a direct UDP path opened (via UPnP-mapped port)"}));
  // With both direct lines failed, the opened punch decides the closing sentence.
  EXPECT_EQ(verdictLine(verdictOf(*a)), kPunch);
  auto punches = punchRequests("punch");
  ASSERT_EQ(punches.size(), 1u);
  // The loopback endpoint is expected first and the gateway's external address second; loopbackEps
  // drops the latter on the host side.
  ASSERT_EQ(punches[0]["eps"].size(), 2u);
  EXPECT_TRUE(startsWith(punches[0]["eps"][1].get<std::string>(), "198.51.100.20:"));
  auto rdials = punchRequests("rdial");
  ASSERT_EQ(rdials.size(), 1u);
  EXPECT_EQ(rdials[0]["ep"], rdials[0]["eps"][0]);
}

// Only the v6 flag is set, so the host answers the IPv6 punch from [::1], while the forward punch
// is pointed at dead_ and no dial-back comes. One opened path is enough to leave out the birthday
// punch.
TEST_F(NetTest, IPv6PunchThatOpensSkipsTheBirthdayPunch) {
  addHost({{"reflexive", ""}, {"port", dead_->local().port}, {"ip6", {"::1"}}, {"nat", "symmetric"}}, {.v6 = true});
  auto a = makeApp(kID);
  auto s = failingSettings();
  s.punchTimeout = 3s;  // the IPv6 punch is meant to open
  s.dialBackTimeout = 700ms;
  // The loopback address stands in for a global one, so the whole IPv6 trial stays on this
  // machine.
  s.globalIPv6s = [] { return std::vector<std::string>{"::1"}; };
  a->runConnectivityTest(s);

  auto lines = linesOf(*a);
  ASSERT_EQ(labelsOf(lines),
            (std::vector<std::string>{"Encryption key", "Relay", "Direct · public IP", "Direct · IPv6", "IPv6",
                                      "P2P · IPv6-punch", "NAT type", "P2P · hole-punch", "Reverse-P2P · dial-back"}));
  // The IPv6 endpoint is probed and shown in brackets.
  EXPECT_FALSE(lines[3].OK);
  EXPECT_TRUE(startsWith(lines[3].Detail, fmt::format("[::1]:{} — ", dead_->local().port))) << lines[3].Detail;
  EXPECT_EQ(lines[4], (diagLine{"IPv6", true,
                                "both ends have global IPv6 (you: ::1 · host: 1 addr) → a direct NAT-free path is "
                                "available"}));
  EXPECT_EQ(lines[5], (diagLine{"P2P · IPv6-punch", true, "IPv6 hole-punch OPENED a NAT-free direct path"}));
  EXPECT_FALSE(lines[7].OK);
  EXPECT_FALSE(lines[8].OK);
  // An IPv6 punch earns the same closing sentence as an IPv4 one, even though the "P2P ·
  // hole-punch" line failed.
  EXPECT_EQ(verdictLine(verdictOf(*a)), kPunch);
  EXPECT_TRUE(rawRequests("punch").size() == 2u);  // IPv6 and forward; no wide one
  // Index 0 is the IPv6 request because that trial runs before the forward punch, as the order of
  // the labels above shows.
  auto v6 = punchRequests("punch")[0];
  EXPECT_EQ(v6["v6"], true);
  EXPECT_TRUE(startsWith(v6["ep"].get<std::string>(), "[::1]:")) << v6.dump();
}

// The host side joins in only for the wide request, where hostAnswer opens three ports and offers
// them all. The forward punch and the dial-back fail first, on the short limits.
TEST_F(NetTest, BirthdayPunchOpensWhenTheOthersFail) {
  addHost({{"reflexive", ""}, {"port", 9150}, {"nat", "symmetric"}}, {.birthday = true});
  auto a = makeApp(kID);
  auto s = failingSettings();
  // Raised from the 700ms of failingSettings() because this trial is meant to open; it matches the
  // 4s that the host side keeps trying.
  s.birthdayPunch = 4s;
  s.globalIPv6s = [] { return std::vector<std::string>{"::1"}; };  // the host offers none
  a->runConnectivityTest(s);

  auto lines = linesOf(*a);
  // The list of labels is not asserted in this test, so lines are looked up by label. The pointers
  // lead into `lines`, which must stay unchanged while they are used.
  const auto* v6 = find(lines, "IPv6");
  ASSERT_TRUE(v6);
  EXPECT_EQ(*v6, (diagLine{"IPv6", false,
                           "you have IPv6 (::1) but the host advertises none — enable IPv6 on the host's network for a "
                           "NAT-free path."}));
  const auto* b = find(lines, "P2P · birthday-punch");
  ASSERT_TRUE(b);
  EXPECT_EQ(*b, (diagLine{"P2P · birthday-punch", true,
                          "birthday punch OPENED a path — a sequential-port symmetric NAT was beaten"}));
  EXPECT_EQ(verdictLine(verdictOf(*a)), kPunch);
}

// When the relay cannot reach the ID, the run turns to this machine's own UDP, NAT and IPv6
// instead of the host. The cases share one fixture, and their order matters: addHost registers kID
// with the relay double and nothing removes it, so the case with an unknown ID has to come first.
TEST_F(NetTest, IDTheRelayDoesNotReachChecksThisMachine) {
  // labels and oks run in parallel, one entry for each expected line, and must have the same
  // length.
  struct Case {
    const char* name;
    bool known;          // the relay knows the ID (offline), else not at all
    std::string reason;  // the lookup's reason for a known ID
    testkit::udp::NatLook look;
    std::vector<std::string> labels;
    std::vector<bool> oks;
  } cases[] = {
      {"not connected, cone", false, "", testkit::udp::NatLook::Truthful,
       {"Encryption key", "Relay", "Outbound UDP", "NAT type", "IPv6"},
       {true, true, true, true, false}},
      {"no reason, symmetric", true, "", testkit::udp::NatLook::Symmetric,
       {"Encryption key", "Relay", "Outbound UDP", "NAT type", "IPv6"},
       {true, true, true, false, false}},
      {"UDP blocked", true, "not-connected", testkit::udp::NatLook::Blocked,
       {"Encryption key", "Relay", "Outbound UDP", "IPv6"},
       {true, true, false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The reflectors are shared by the cases, so each sets its own look instead of inheriting the
    // previous one.
    refl_.setLook(c.look);
    if (c.known) addHost({{"reason", c.reason}}, {}, false);
    auto a = makeApp(kID);
    auto s = settings();
    s.localReflexive = 1s;
    s.localNATTimeout = 1s;
    a->runConnectivityTest(s);
    auto lines = linesOf(*a);
    // Stops the test before the loop below can index c.oks beyond its end; an ASSERT leaves the
    // whole test, not just this case.
    ASSERT_EQ(labelsOf(lines), c.labels);
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].OK, c.oks[i]) << lines[i].Label;
    // An ID the relay has never heard of is expected to give the reason "not-connected", while a
    // known offline host passes on its own reason, here also an empty one.
    EXPECT_EQ(lines[1].Detail, viewerapp::relayAbsentDetail(kID, c.known ? c.reason : "not-connected"));
    // Without a reflector answer there is no NAT line, so lines[3] is the NAT type only in the
    // other branch.
    if (c.look == testkit::udp::NatLook::Blocked) {
      EXPECT_EQ(lines[2].Detail,
                "the reflector did not answer — this network blocks outbound UDP, so every P2P path is closed and "
                "sessions must use the relay: no reflexive reply from " +
                    refl_.addr().toString());
    } else {
      EXPECT_TRUE(startsWith(lines[2].Detail, "reflector answered — this machine's public endpoint is 127.0.0.1:"))
          << lines[2].Detail;
      EXPECT_EQ(lines[3].Detail, c.look == testkit::udp::NatLook::Symmetric
                                     ? "this machine is behind a symmetric NAT"
                                     : "this machine is behind a cone NAT");
    }
    // IPv6 is the last line in every case, but at index 3 when UDP is blocked and 4 otherwise.
    EXPECT_EQ(lines.back(),
              (diagLine{"IPv6", false, "this machine has NO global IPv6 — the cleanest NAT-free path is unavailable"}));
    EXPECT_EQ(verdictLine(verdictOf(*a)), kNone);
  }
  // No punch was asked for a host the relay does not reach.
  EXPECT_TRUE(rawRequests("punch").empty());
}

// A relay that cannot be contacted ends the run at once: unlike for an absent ID, the local UDP
// and NAT checks are not made either.
TEST_F(NetTest, UnreachableRelayGivesTwoLines) {
  relay_->stop();
  auto a = makeApp(kID);
  a->runConnectivityTest(settings());
  auto lines = linesOf(*a);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].Label, "Encryption key");
  EXPECT_TRUE(lines[0].OK);
  EXPECT_EQ(lines[1].Label, "Relay");
  EXPECT_FALSE(lines[1].OK);
  EXPECT_TRUE(startsWith(lines[1].Detail, "unreachable: ")) << lines[1].Detail;
  // The reason after the prefix depends on how the connection failed, so it only has to be there.
  EXPECT_GT(lines[1].Detail.size(), std::string("unreachable: ").size());
  EXPECT_EQ(verdictOf(*a), "1/2 checks passed. OK: Encryption key. FAILED: Relay.\n\n" + kNone);
  EXPECT_TRUE(logHas(*a, "test: [FAIL] Relay — unreachable: "));
  // In the log the blank line of the verdict becomes two spaces, which keeps the entry on one
  // line.
  EXPECT_TRUE(logHas(*a, "test: verdict — 1/2 checks passed. OK: Encryption key. FAILED: Relay.  " + kNone));
}

// A typed address skips the relay, so each run gives only the key line and one direct probe. The
// steps share `host` and change it as they go; stopping it has to come last.
TEST_F(NetTest, TypedAddresses) {
  // A host that answers its health probe.
  auto a = makeApp(host.ip(), host.port());
  a->runConnectivityTest(settings());
  auto lines = linesOf(*a);
  ASSERT_EQ(labelsOf(lines), (std::vector<std::string>{"Encryption key", "Direct · LAN/host"}));
  EXPECT_TRUE(lines[1].OK);
  EXPECT_TRUE(startsWith(lines[1].Detail, fmt::format("127.0.0.1:{} — reachable in ", host.port())));
  EXPECT_EQ(verdictLine(verdictOf(*a)), kDirect);
  EXPECT_FALSE(logHas(*a, "test: probing"));  // no current label for the address probe

  // Something answers 200 on the port, but not as a host: not a direct path.
  for (std::string body : {"<html>it works</html>", R"({"status":"up"})", R"({"ok":false,"version":"3.0.38"})"}) {
    // The three bodies fail in different ways: not JSON at all, JSON without an "ok" field, and a
    // proper version with "ok" false. A 200 status alone must not count as a host.
    SCOPED_TRACE(body);
    host.setHealth(200, body);
    a->runConnectivityTest(settings());
    lines = linesOf(*a);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_FALSE(lines[1].OK);
    EXPECT_TRUE(lines[1].Detail.ends_with("but not with a VYR host's health answer (another program on this port?)"))
        << lines[1].Detail;
    EXPECT_EQ(verdictLine(verdictOf(*a)), kNone);
  }
  host.setHealth(200, "");

  // A host text that would reshape the URL is refused before any request.
  const int before = host.connections();
  // The text names the double's real port, so any request made from it would arrive there and show
  // in the counters checked below.
  auto evil = makeApp(fmt::format("127.0.0.1:{}/stream?x=", host.port()), host.port());
  evil->runConnectivityTest(settings());
  lines = linesOf(*evil);
  ASSERT_EQ(lines.size(), 2u);
  // The host text contains colons and is therefore shown in brackets like an IPv6 address,
  // followed by the port; hence the port number appears three times.
  EXPECT_EQ(lines[1], (diagLine{"Direct · LAN/host", false,
                                fmt::format("[127.0.0.1:{}/stream?x=]:{} — invalid host \"127.0.0.1:{}/stream?x=\"",
                                            host.port(), host.port(), host.port())}));
  EXPECT_EQ(host.connections(), before);
  EXPECT_TRUE(host.streamRequests().empty());

  // An IPv6 host is probed and shown in brackets.
  testkit::HostDouble host6({.ip = "::1"});
  auto six = makeApp("::1", host6.port());
  six->runConnectivityTest(settings());
  lines = linesOf(*six);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[1].OK) << lines[1].Detail;
  EXPECT_TRUE(startsWith(lines[1].Detail, fmt::format("[::1]:{} — reachable in ", host6.port()))) << lines[1].Detail;
  // Stopped here because TearDown only knows the fixture's own `host`.
  host6.stop();

  // Nothing listening: not reachable by any path.
  const auto port = host.port();
  host.stop();
  auto gone = makeApp("127.0.0.1", port);
  gone->runConnectivityTest(settings());
  lines = linesOf(*gone);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_FALSE(lines[1].OK);
  EXPECT_TRUE(startsWith(lines[1].Detail, fmt::format("127.0.0.1:{} — ", port)));
  EXPECT_EQ(verdictLine(verdictOf(*gone)), kNone);
}

// The first run is held inside its lookup by the relay hook, which gives a stable moment to start
// a second one on the same model. Everything visible must be unchanged by that second call, and
// the relay must have seen one lookup only.
TEST_F(NetTest, ASecondStartWhileOneRunsDoesNothing) {
  std::promise<void> release;
  // Shared, because the hook captures it by copy and a plain std::future cannot be copied.
  auto released = release.get_future().share();
  std::atomic<bool> held{false};
  relay_->onRequest([&, released](const testkit::RelayRequest& r) -> std::optional<std::vector<testkit::WsFrame>> {
    // exchange returns false just once, so only the first lookup waits; the later run goes
    // straight through.
    if (r.role == "lookup" && !held.exchange(true)) released.wait();
    return std::nullopt;
  });
  auto a = makeApp(kID);
  // The async policy is needed: a deferred task would not start before get(), and the poll below
  // would never see the run.
  auto first = std::async(std::launch::async, [&] { a->runConnectivityTest(settings()); });
  // Polls for up to 2000 × 5ms, about 10s. Once the label shows, the run cannot get past the
  // lookup until the promise is set, so the checks that follow do not race with it.
  ASSERT_TRUE([&] {
    for (int i = 0; i < 2000; ++i) {
      if (currentOf(*a) == "Relay (lookup)") return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }());
  EXPECT_TRUE(runningOf(*a));
  const auto before = linesOf(*a);
  ASSERT_EQ(labelsOf(before), (std::vector<std::string>{"Encryption key"}));

  a->runConnectivityTest(settings());  // returns at once
  EXPECT_EQ(linesOf(*a), before);
  EXPECT_EQ(currentOf(*a), "Relay (lookup)");
  EXPECT_TRUE(runningOf(*a));
  EXPECT_EQ(verdictOf(*a), "");

  release.set_value();
  // Has to come after the release, since it waits for the first run to finish.
  first.get();
  EXPECT_FALSE(runningOf(*a));
  EXPECT_EQ(currentOf(*a), "");
  EXPECT_EQ(rawRequests("lookup").size(), 1u);
  EXPECT_FALSE(verdictOf(*a).empty());
  // The lines stay until the next run, which starts afresh.
  const auto after = linesOf(*a);
  EXPECT_GT(after.size(), 1u);
  a->runConnectivityTest(settings());
  // Equal labels, not a doubled list, show that the new run cleared the old lines first.
  EXPECT_EQ(labelsOf(linesOf(*a)), labelsOf(after));
  // The hook refers to the local `held`, while the relay double lives on until TearDown, so it is
  // removed before the locals go away.
  relay_->onRequest(nullptr);
}

}  // namespace
}  // namespace nettest
