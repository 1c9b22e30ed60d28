#pragma once
// The connectivity test of one session model: it checks every road by which
// a session could reach the model's target (the relay's view of the host,
// versions, direct endpoints, IPv6, the NAT types of both ends and trial
// punches through the relay), or this machine's own network when the relay
// does not reach the host, and explains the outcome as lines and a verdict
// in the model's `connTest`. App::runConnectivityTest runs it; this header
// holds the run and the wording of its lines, summary and verdict.
#include <string>
#include <string_view>
#include <vector>

#include "relay/candidates.hpp"
#include "viewerapp/nettest/diag.hpp"
#include "viewerapp/nettest/nettest.hpp"

namespace viewerapp {

class App;

// ---- The wording of the lines.

// ("Relay", OK, "online · host public IP … · port … · UPnP-port … · IPv6 … · LAN …").
std::string relayOnlineDetail(const relay::Candidates& c);
// The "Relay" detail for a host the relay knows nothing of right now.
std::string relayAbsentDetail(std::string_view id, std::string_view reason);
// ("Version match", matched, "viewer v… ↔ host v… — matched" or the mismatch advice).
diagLine versionLine(std::string_view viewerVersion, std::string_view hostVersion);
// ("NAT type", ok, "your NAT: … · host NAT: …" and what follows for punching);
// ok is false when neither side can be punched.
diagLine natLine(std::string_view mine, std::string_view host);
// "%d/%d checks passed." with the labels that passed and failed.
std::string diagSummary(const std::vector<diagLine>& lines);
// The verdict, the first that holds.
std::string diagVerdictFor(bool directAvailable, bool punchWorks, bool onlineChecksRan);

// ---- The run.

// One run of the test on a model. It writes only through the model's
// addDiag and setDiagCurrent and takes the model's lock only briefly; every
// network wait happens outside it.
class connectivityTest {
 public:
  connectivityTest(App& app, netTestSettings s);

  // The whole test: lines, summary and verdict. Returns at once when a test
  // already runs on the model.
  void run();

  // The checks of this machine's network, for a host the relay does not reach.
  void localNetworkChecks();

  // The path trials, asked as the model's device with its control flag.
  pathResult testPunchPath(std::string_view id);
  pathResult testReversePath(std::string_view id);
  pathResult testBirthdayPath(std::string_view id);
  pathResult testIPv6PunchPath(std::string_view id);

 private:
  void onlineHostChecks(const std::string& id, const relay::Candidates& c);
  void finish();
  pathAsker asker();

  App& app_;
  netTestSettings s_;
  bool directAvailable_ = false;
  bool punchWorks_ = false;
  bool onlineChecksRan_ = false;
};

}  // namespace viewerapp
