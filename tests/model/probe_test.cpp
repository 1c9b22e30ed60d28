// The check of a typed target before a tab opens for it, and the presence
// requests that go through the relay client: against the relay double and
// the host double on loopback.
#include <gtest/gtest.h>

#include "fixture.hpp"
#include "net/tcp.hpp"
#include "viewerapp/paths/presence.hpp"
#include "viewerapp/session/target.hpp"

namespace modeltest {
namespace {

using namespace viewerapp;

// Puts a host on the relay double that is registered but offline, so a probe for its ID gets an
// answer of "not online" rather than a failed request.
testkit::RelayHost offlineHost() {
  testkit::RelayHost h;
  h.online = false;
  return h;
}

// The check asks the given relay client rather than the process-wide one.
relayProbeFunc viaRelay(relay::Client* rc) {
  // The lambda keeps only the raw pointer, so the client must outlive the returned function.
  return [rc](std::string_view id) { return relayProbe(id, rc); };
}

// Port 0 lets the system pick a free port. Once the listener is closed nothing accepts there, so a
// dial to the returned number finds no host.
int closedPort() {
  auto l = net::listenTcp(net::Addr(net::IP::loopbackV4(), 0));
  EXPECT_TRUE(l);
  const int p = (*l)->addr().port;
  (void)(*l)->close();
  return p;
}

// Plain spaces may stand anywhere, and what is left must be exactly ten ASCII digits: nine or
// eleven fail, as do a tab, hyphens and ten digits of another script.
TEST(TargetCheck, WhatIsARemoteID) {
  struct Case {
    const char* text;
    bool id;
  } cases[] = {{"1234567890", true},     {"123 456 7890", true},  {" 1 2 3 4 5 6 7 8 9 0 ", true},
               {"123\t456 7890", false}, {"123-456-7890", false}, {"12345678901", false},
               {"123456789", false},     {"", false},             {"١٢٣٤٥٦٧٨٩٠", false}};
  for (const auto& c : cases) EXPECT_EQ(isVYRID(c.text), c.id) << c.text;
}

TEST_F(ModelTest, TheCheckOfATypedTargetAndItsTexts) {
  withRelay(/*direct=*/false);
  relay_->addHost("5555555555", offlineHost());
  const int closed = closedPort();
  // An empty problem means the target passes. The case without a port shows that 9150 is filled
  // in, and the blank ones that they get a prompt instead of a dial.
  struct Case {
    std::string target;
    std::string problem;
  } cases[] = {
      {"123 456 7890", ""},
      {" 555 555 5555 ", "ID 555 555 5555 is not online — that machine is not connected to the VYR server right now."},
      {fmt::format("127.0.0.1:{}", host.port()), ""},
      {fmt::format("ws://127.0.0.1:{}", host.port()), ""},
      {fmt::format("127.0.0.1:{}", closed),
       fmt::format("Nothing answered at 127.0.0.1:{} — check the address, and that VYR is running and sharing on that "
                   "machine.",
                   closed)},
      {fmt::format("[::1]:{}", closed),
       fmt::format("Nothing answered at [::1]:{} — check the address, and that VYR is running and sharing on that "
                   "machine.",
                   closed)},
      {"127.0.0.77", "Nothing answered at 127.0.0.77:9150 — check the address, and that VYR is running and sharing on "
                     "that machine."},
      {"   ", "Enter a remote ID or LAN address."},
      {"ws://", "Enter a remote ID or LAN address."},
  };
  for (const auto& c : cases) EXPECT_EQ(probeVYRTarget(c.target, viaRelay(relayClient_.get()), 2s), c.problem) << c.target;
  // Of the nine targets only the first two are IDs, and each costs one request; addresses and
  // blank input never reach the relay.
  EXPECT_EQ(relay_->requests("probe").size(), 2u);

  // A relay that cannot be reached: the ID cannot be checked.
  relay::Settings gone;
  // Both endpoints lead to the closed port, so the client fails whichever it picks.
  gone.plainEndpoint = fmt::format("ws://127.0.0.1:{}/ws", closed);
  gone.secureEndpoint = fmt::format("wss://127.0.0.1:{}/relay", closed);
  gone.tokenKey = kRelayKey;
  relay::Client nowhere(gone);
  EXPECT_EQ(probeVYRTarget("1234567890", viaRelay(&nowhere)),
            "The VYR server could not be reached, so this ID cannot be checked — the connection would go nowhere. "
            "Check this machine's own internet.");
}

TEST_F(ModelTest, PresenceOfManyHostsAndAWatch) {
  withRelay(/*direct=*/false);
  relay_->addHost("5555555555", offlineHost());
  relay::PresenceMap online;
  ASSERT_TRUE(relayProbeMany({kID, "5555555555"}, online, relayClient_.get()));
  // The offline host is in the map as false, not left out.
  EXPECT_EQ(online, (relay::PresenceMap{{kID, true}, {"5555555555", false}}));
  // Two layers: the result says whether the relay answered, the value inside whether the host is
  // online.
  auto one = relayProbe("5555555555", relayClient_.get());
  ASSERT_TRUE(one);
  EXPECT_FALSE(*one);

  std::stop_source stop;
  std::mutex m;
  std::vector<relay::PresenceMap> seen;
  // The watch blocks until its stop token fires, so it needs its own thread; ending that way
  // counts as success.
  std::thread watcher([&] {
    EXPECT_TRUE(relayWatch({kID, "5555555555"}, stop.get_token(),
                           [&](const relay::PresenceMap& p) {
                             std::lock_guard lk(m);
                             seen.push_back(p);
                           },
                           relayClient_.get()));
  });
  // The change must come after the watch is registered, so that it arrives as an update.
  ASSERT_TRUE(relay_->waitWatchers(1));
  relay_->setOnline("5555555555", true);
  EXPECT_TRUE(eventually([&] {
    std::lock_guard lk(m);
    // The count comes first because at() throws on a missing key.
    return !seen.empty() && seen.back().count("5555555555") && seen.back().at("5555555555");
  }));
  // Without the stop request the join would wait on a watch that does not end.
  stop.request_stop();
  watcher.join();
}

}  // namespace
}  // namespace modeltest
