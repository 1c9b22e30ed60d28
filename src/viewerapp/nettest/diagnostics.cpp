/*
 * Runs a connectivity test on a session model and words its results. A run claims the model
 * through diagRunning, looks the target up at the relay or probes a typed address, and adds one
 * line per finished check. Along the way it gathers three flags: direct path, punch, online checks
 * done. The last step turns the lines into a summary and the flags into a verdict, then releases
 * the model. The wording functions take plain values and touch no model state.
 */
#include "viewerapp/nettest/diagnostics.hpp"

#include <fmt/format.h>

#include <mutex>
#include <utility>

#include "base/scope.hpp"
#include "base/strings.hpp"
#include "net/udp.hpp"
#include "punch/endpoints.hpp"
#include "punch/nat.hpp"
#include "relay/client.hpp"
#include "relay/id.hpp"
#include "uitext/uitext.hpp"
#include "viewerapp/session/e2e_viewer.hpp"
#include "viewerapp/session/model.hpp"

namespace viewerapp {

// ---- Wording.

std::string relayOnlineDetail(const relay::Candidates& c) {
  return testText("online · host public IP %s · port %s · UPnP-port %s · IPv6 %s · LAN %s",
                  {c.Reflexive, std::to_string(c.Port), std::to_string(c.Mapped), std::to_string(c.IP6.size()),
                   std::to_string(c.LAN.size())});
}

std::string relayAbsentDetail(std::string_view id, std::string_view reason) {
  // Only this exact reason gets the specific advice; an empty or unfamiliar reason takes the
  // general text below.
  if (reason == "not-connected") {
    return testText("reachable, but host %s is not connected to it — check that the host is running and has network",
                    {id});
  }
  return testText(
      "reachable, but host %s is not available through it. The relay did not say why (an older relay build): "
      "the host may not be running, or may have lost its network.",
      {id});
}

diagLine versionLine(std::string_view viewerVersion, std::string_view hostVersion) {
  diagLine l;
  l.Label = testText("Version match");
  // The versions are compared as plain strings, so "1.2" and "1.2.0" count as a mismatch.
  l.OK = viewerVersion == hostVersion;
  l.Detail = testText("viewer v%s ↔ host v%s", {viewerVersion, hostVersion});
  l.Detail += l.OK ? testText(" — matched")
                   : testText(" — MISMATCH! Rebuild & upload BOTH host and viewer to the SAME version — a mismatched "
                              "pair looks like a transport bug.");
  return l;
}

namespace {

bool unpunchable(std::string_view kind) { return kind == "symmetric" || kind == "blocked"; }

// A kind of NAT in the user's language ("unknown" when none was found); a
// word the host sent that is none of the kinds stays as it came.
std::string natWord(std::string_view kind) {
  if (kind.empty()) kind = "unknown";
  // Each kind is also the key of its translation, so a word outside this list must not be passed
  // to testText as if it were one.
  for (std::string_view k : {"cone", "symmetric", "blocked", "unknown"})
    if (kind == k) return testText(k);
  return std::string(kind);
}

}  // namespace

diagLine natLine(std::string_view mine, std::string_view host) {
  diagLine l;
  l.Label = testText("NAT type");
  // One punchable side is enough: cone against symmetric passes, symmetric against blocked fails.
  l.OK = !(unpunchable(mine) && unpunchable(host));
  l.Detail = testText("your NAT: %s · host NAT: %s",
                      {natWord(mine), natWord(host)});
  // The order of the branches matters. Two symmetric sides also make OK false, so they must be
  // caught here before the general failure text takes them.
  if (mine == "symmetric" && host == "symmetric") {
    l.Detail += testText(" — BOTH symmetric: hole-punch can't open; the relay is required (only IPv6 bypasses this)");
  } else if (!l.OK) {
    // Blocked on one side and symmetric or blocked on the other: no punch
    // can open either, so the line must not promise one.
    l.Detail += testText(
        " — neither side can be punched: hole-punch can't open; the relay is required (only IPv6 bypasses this)");
  } else if (mine == "unknown" || mine.empty() || host.empty()) {
    // The line stays OK in this case: a missing measurement is not counted as a failed check.
    l.Detail += testText(" — detection partly unavailable (relay's 2nd reflector not deployed?)");
  } else {
    l.Detail += testText(" — at least one side is punchable → hole-punch should work");
  }
  return l;
}

// Each line counts once and labels keep the order of the lines. With Relay and IPv6 passed and NAT
// type failed, the text starts "2/3 checks passed." and then names both groups; an empty group is
// left out.
std::string diagSummary(const std::vector<diagLine>& lines) {
  std::vector<std::string> ok, failed;
  for (const auto& l : lines) (l.OK ? ok : failed).push_back(l.Label);
  std::string s = testText("%s/%s checks passed.", {std::to_string(ok.size()), std::to_string(lines.size())});
  if (!ok.empty()) s += " " + testText("OK: %s.", {base::join(ok, ", ")});
  if (!failed.empty()) s += " " + testText("FAILED: %s.", {base::join(failed, ", ")});
  return s;
}

// The order is the ranking: a direct path wins even when a punch worked too. onlineChecksRan
// matters only when neither did, to tell a host that is online but limited to the relay from one
// that was not reached at all.
std::string diagVerdictFor(bool directAvailable, bool punchWorks, bool onlineChecksRan) {
  if (directAvailable)
    return testText("Direct P2P available — the session bypasses the relay (screen + files go peer-to-peer).");
  if (punchWorks) {
    return testText("P2P via UDP hole punching works — the session upgrades off the relay automatically after "
                    "connecting (no port-forward needed).");
  }
  if (onlineChecksRan) {
    return testText("No P2P path opened — the session would stay on the RELAY. Needs a public IP / port-forward / "
                    "UPnP / IPv6 on the host, or a reachable viewer port for reverse-dial.");
  }
  return testText("Host not reachable by any path — check the ID, that the host is running, and the relay.");
}

// ---- The model's writers of the lines.

void App::setDiagCurrent(std::string_view label) {
  {
    // The lock covers only the write; logging and the redraw request come after it is released.
    std::lock_guard lk(mu);
    connTest.diagCurrent = std::string(label);
  }
  // An empty label means that no check is under way, which is not worth a log line.
  if (!label.empty()) logf("test: probing {} …", label);
  invalidate();
}

void App::addDiag(std::string_view label, bool ok, std::string_view detail) {
  {
    std::lock_guard lk(mu);
    connTest.diag.push_back(diagLine{std::string(label), ok, std::string(detail)});
  }
  logf("test: [{}] {} — {}", ok ? "OK" : "FAIL", label, detail);
  invalidate();
}

void App::runConnectivityTest() { runConnectivityTest(netTestSettings{}); }

// The run happens on the calling thread and returns when the test is over, so the caller waits
// through every network timeout. The run object is a temporary, so its result flags start false
// each time.
void App::runConnectivityTest(const netTestSettings& s) { connectivityTest(*this, s).run(); }

// ---- The run.

connectivityTest::connectivityTest(App& app, netTestSettings s) : app_(app), s_(resolved(std::move(s))) {}

// Device and control flag are read together under the lock, afresh for each trial, so the lock is
// free again before the trial starts waiting on the network.
pathAsker connectivityTest::asker() {
  std::lock_guard lk(app_.mu);
  return {app_.device, app_.askControl};
}

// The qualification is needed: inside the class the plain name finds this member, which hides the
// free function that does the work.
pathResult connectivityTest::testPunchPath(std::string_view id) { return viewerapp::testPunchPath(s_, id, asker()); }
pathResult connectivityTest::testReversePath(std::string_view id) {
  return viewerapp::testReversePath(s_, id, asker());
}
pathResult connectivityTest::testBirthdayPath(std::string_view id) {
  return viewerapp::testBirthdayPath(s_, id, asker());
}
pathResult connectivityTest::testIPv6PunchPath(std::string_view id) {
  return viewerapp::testIPv6PunchPath(s_, id, asker());
}

void connectivityTest::run() {
  std::string host;
  int port = 0;
  {
    std::lock_guard lk(app_.mu);
    auto& t = app_.connTest;
    // Checking and setting the flag under one lock keeps two callers from both starting a run. The
    // early return leaves the running test's lines alone.
    if (t.diagRunning) return;  // one test at a time per model
    t.diagRunning = true;
    // The fields are cleared one by one because connTest.clear() would also reset diagRunning,
    // which was just set.
    t.diag.clear();
    t.diagVerdict.clear();
    t.diagCurrent.clear();
    // Host and port are copied, so the whole run tests one target even if the model's target
    // changes meanwhile.
    host = app_.host;
    port = app_.port;
  }
  app_.invalidate();

  // This line is informational and added as passed, so it raises both numbers of the summary by
  // one.
  app_.addDiag(testText("Encryption key"), true, keyOriginFor(host));

  if (relay::IsID(host)) {
    const std::string id = relay::NormalizeID(host);
    app_.setDiagCurrent(testText("Relay (lookup)"));
    auto c = relayOf(s_).Lookup(id);
    // When the lookup itself fails, no further check runs and all three flags stay false, which
    // gives the verdict "not reachable by any path".
    if (!c) {
      app_.addDiag(testText("Relay"), false, testText("unreachable: %s", {c.error().message()}));
    } else if (c->Online) {
      onlineHostChecks(id, *c);
    } else {
      app_.addDiag(testText("Relay"), true, relayAbsentDetail(id, c->Reason));
      // These checks set none of the verdict flags: they explain this machine's side, while the
      // verdict still says the host was not reached.
      localNetworkChecks();
    }
  } else {
    // A typed address has no relay record, so this single probe decides the verdict: direct when
    // it succeeds, otherwise not reachable, since onlineChecksRan_ stays false.
    auto e = probeEndpoint(testText("Direct · LAN/host"), host, port, s_.probeTimeout);
    app_.addDiag(e.line.Label, e.line.OK, e.line.Detail);
    directAvailable_ = directAvailable_ || e.direct;
  }
  finish();
}

// Tries the paths to an online host one after another, cheapest knowledge first: what the relay
// told, then direct probes, IPv6, NAT types and trial punches. A failed check adds its line and
// the run goes on.
void connectivityTest::onlineHostChecks(const std::string& id, const relay::Candidates& c) {
  app_.addDiag(testText("Relay"), true, relayOnlineDetail(c));
  if (!c.Version.empty()) {
    auto v = versionLine(s_.viewerVersion, c.Version);
    app_.addDiag(v.Label, v.OK, v.Detail);
  }

  struct endpoint {
    std::string label, host;
    int port;
  };
  std::vector<endpoint> eps;
  // A mapped port of 0 means there is no mapping to try. With a mapping, one IPv6 and two LAN
  // addresses, five endpoints are probed: mapped, public, IPv6, LAN, LAN.
  if (c.Mapped != 0) eps.push_back({testText("Direct · public IP (UPnP-mapped port)"), c.Reflexive, c.Mapped});
  eps.push_back({testText("Direct · public IP"), c.Reflexive, c.Port});
  for (const auto& a : c.IP6) eps.push_back({testText("Direct · IPv6"), a, c.Port});
  for (const auto& a : c.LAN) eps.push_back({testText("Direct · LAN"), a, c.Port});
  // All endpoints are probed even after one succeeds, so that each gets its line. The probes run
  // in turn, and their timeouts add up when nothing answers.
  for (const auto& e : eps) {
    app_.setDiagCurrent(e.label);
    auto r = probeEndpoint(e.label, e.host, e.port, s_.probeTimeout);
    app_.addDiag(r.line.Label, r.line.OK, r.line.Detail);
    directAvailable_ = directAvailable_ || r.direct;
  }

  bool v6Works = false;
  app_.setDiagCurrent(testText("IPv6 availability"));
  const auto own6 = s_.globalIPv6s();
  // The IPv6 punch is tried only when both ends have an address; in the other cases v6Works stays
  // false and the line says which end lacks it.
  if (!own6.empty() && !c.IP6.empty()) {
    app_.addDiag("IPv6", true,
                 testText("both ends have global IPv6 (you: %s · host: %s addr) → a direct NAT-free path is available",
                          {own6.front(), std::to_string(c.IP6.size())}));
    app_.setDiagCurrent(testText("IPv6 hole-punch"));
    auto r = testIPv6PunchPath(id);
    app_.addDiag(testText("P2P · IPv6-punch"), r.ok, r.text);
    v6Works = r.ok;
  } else if (!own6.empty()) {
    app_.addDiag("IPv6", false,
                 testText("you have IPv6 (%s) but the host advertises none — enable IPv6 on the host's network for a "
                          "NAT-free path.",
                          {own6.front()}));
  } else {
    app_.addDiag("IPv6", false,
                 testText("this machine has NO global IPv6 — the cleanest NAT-free path (and the main escape from "
                          "double-CGNAT) is unavailable. Enable IPv6 on your router / ISP; most mobile 5G already has it."));
  }

  app_.setDiagCurrent(testText("NAT type (both ends)"));
  auto nat = natLine(s_.myNAT(), c.Nat);
  app_.addDiag(nat.Label, nat.OK, nat.Detail);

  app_.setDiagCurrent(testText("Forward hole-punch (UDP)"));
  auto fwd = testPunchPath(id);
  app_.addDiag(testText("P2P · hole-punch"), fwd.ok, fwd.text);

  app_.setDiagCurrent(testText("Reverse-dial (host dials back)"));
  auto rev = testReversePath(id);
  app_.addDiag(testText("Reverse-P2P · dial-back"), rev.ok, rev.text);

  // The birthday punch opens many sockets, so it is tried only after the three other punches
  // failed. A direct endpoint found earlier does not skip it, since directAvailable_ is not asked
  // here.
  punchWorks_ = v6Works || fwd.ok || rev.ok;
  if (!punchWorks_) {
    app_.setDiagCurrent(testText("Birthday punch (symmetric NAT)"));
    auto b = testBirthdayPath(id);
    app_.addDiag(testText("P2P · birthday-punch"), b.ok, b.text);
    punchWorks_ = b.ok;
  }
  onlineChecksRan_ = true;
}

void connectivityTest::localNetworkChecks() {
  const std::string udp = testText("Outbound UDP");
  app_.setDiagCurrent(udp);
  // The lambda lets a failed step return early from the UDP part alone; the IPv6 check after it
  // still runs.
  [&] {
    const net::Addr reflector = relayOf(s_).BuiltinReflectorAddr();
    if (!reflector.valid()) {
      app_.addDiag(udp, false, testText("no reflector address could be derived from the relay URL"));
      return;
    }
    auto sock = net::listenUdp(net::Addr(net::IP::anyV4(), 0));
    if (!sock) {
      app_.addDiag(udp, false, testText("cannot open a UDP socket: %s", {sock.error().message()}));
      return;
    }
    // Closes the socket on every way out of the lambda, including the return after a silent
    // reflector.
    auto closeSock = base::defer([&] { (*sock)->close(); });
    auto pub = punch::Reflexive(**sock, reflector, s_.localReflexive);
    if (!pub) {
      app_.addDiag(udp, false,
                   testText("the reflector did not answer — this network blocks outbound UDP, so every P2P path is "
                            "closed and sessions must use the relay: %s",
                            {pub.error().message()}));
      return;
    }
    app_.addDiag(udp, true, testText("reflector answered — this machine's public endpoint is %s", {pub->toString()}));
    app_.setDiagCurrent(testText("NAT type"));
    const auto kind = punch::DetectNATStable(reflector, s_.localNATTimeout);
    // Here the line passes only for a punchable NAT, unlike natLine, which has two ends to weigh.
    app_.addDiag(testText("NAT type"), punch::Punchable(kind),
                 testText("this machine is behind a %s NAT", {natWord(punch::String(kind))}));
  }();

  app_.setDiagCurrent(testText("IPv6 availability"));
  const auto own6 = s_.globalIPv6s();
  if (!own6.empty()) {
    app_.addDiag("IPv6", true, testText("this machine has global IPv6 (%s)", {own6.front()}));
  } else {
    app_.addDiag("IPv6", false, testText("this machine has NO global IPv6 — the cleanest NAT-free path is unavailable"));
  }
}

void connectivityTest::finish() {
  std::string text;
  {
    // Summary and verdict are built and stored under one lock, while diagRunning is still set, so
    // no new run can clear the lines in between.
    std::lock_guard lk(app_.mu);
    text = diagSummary(app_.connTest.diag) + "\n\n" + diagVerdictFor(directAvailable_, punchWorks_, onlineChecksRan_);
    app_.connTest.diagVerdict = text;
  }
  app_.logf("test: verdict — {}", text);
  app_.invalidate();
  std::lock_guard lk(app_.mu);
  // The flag is cleared last: a reader that sees the test ended finds its verdict already stored,
  // and only now may another run start.
  app_.connTest.diagRunning = false;
  app_.connTest.diagCurrent.clear();
}

}  // namespace viewerapp
