#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "portmap/gateway_cache.hpp"
#include "portmap/portmap.hpp"
#include "testkit/gateway/rawhttp.hpp"
#include "tests/portmap/fixture.hpp"

using namespace std::chrono_literals;
using portmap_test::Gateway;
using testkit::PmpScript;

namespace {

// A description server that never answers.
testkit::RawHttpAnswer silence(const testkit::RawHttpRequest&) {
  testkit::RawHttpAnswer a;
  a.silent = true;
  return a;
}

struct MapTest : ::testing::Test {
  Gateway gw;
  portmap::Settings s = gw.settings();
  void SetUp() override { portmap::resetGatewayCache(); }
  void TearDown() override {
    // Leave no background task behind for the next test.
    auto until = std::chrono::steady_clock::now() + 30s;
    while (portmap::backgroundTasks() > 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(portmap::backgroundTasks(), 0);
    portmap::resetGatewayCache();
  }
  void noUPnP() { gw.ssdp.setScript(nullptr); }
};

}  // namespace

TEST_F(MapTest, EachProtocolInTurn) {
  // UPnP answers: NAT-PMP and PCP are never asked.
  auto r = portmap::Map(s, portmap::UDP, 40000, 120);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->ExternalIP.toString(), "203.0.113.7");
  EXPECT_TRUE(gw.pmp.requests().empty());

  // No UPnP gateway: NAT-PMP answers.
  portmap::resetGatewayCache();
  noUPnP();
  r = portmap::Map(s, portmap::UDP, 40000, 120);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->ExternalIP.toString(), "198.51.100.20");
  EXPECT_EQ(gw.pmp.requests().front()[0], 0);

  // NAT-PMP refuses: PCP answers.
  gw.pmp.setScript(PmpScript{.natpmpResult = 2});
  r = portmap::Map(s, portmap::UDP, 40000, 120);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(gw.pmp.requests().back()[0], 2);
  EXPECT_EQ(r->ExternalPort, 40000);
}

TEST_F(MapTest, AllFailingGivesTheJoinedErrors) {
  noUPnP();
  gw.pmp.setScript(PmpScript{.natpmpResult = 3, .pcpResult = 8});
  auto r = portmap::Map(s, portmap::UDP, 40000, 120);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "port mapping failed (upnp: no UPnP gateway found; natpmp: NAT-PMP result code 3; pcp: PCP result code 8)");

  // A UPnP gateway that refuses everything reports its own last error.
  portmap::resetGatewayCache();
  gw.ssdp.answerWith(gw.igd.descriptionURL());
  gw.igd.refuseExternalPorts({40000, 40001, 40002, 41000});
  r = portmap::Map(s, portmap::UDP, 40000, 120);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "port mapping failed (upnp: AddPortMapping: HTTP 500: UPnP error 718 ConflictInMappingEntry; "
            "natpmp: NAT-PMP result code 3; pcp: PCP result code 8)");
}

TEST_F(MapTest, TimeoutBackgroundsASlowMappingThatStillFillsTheCache) {
  s.searchWait = 1500ms;  // a cold cache means a search of this length
  auto r = portmap::MapTimeout(s, portmap::UDP, 40000, 120, 200ms);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "port mapping timed out (backgrounded)");
  EXPECT_TRUE(r.error().timeout());
  EXPECT_EQ(portmap::backgroundTasks(), 1);  // still searching
  EXPECT_TRUE(gw.igd.mappings().empty());

  // The worker finishes on its own: the mapping is made and the cache filled.
  auto until = std::chrono::steady_clock::now() + 30s;
  while (portmap::backgroundTasks() > 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(portmap::backgroundTasks(), 0);
  EXPECT_EQ(gw.igd.mappings().size(), 1u);

  // With the cache warm the same call succeeds within its limit.
  auto searches = gw.ssdp.searches().size();
  r = portmap::MapTimeout(s, portmap::UDP, 40000, 120, 10s);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->ExternalPort, 40000);
  EXPECT_EQ(gw.ssdp.searches().size(), searches);
}

TEST_F(MapTest, ADeviceWithManySilentLocationsDoesNotStallTheMapping) {
  // One device answers every search with five distinct locations on a
  // server that never answers; NAT-PMP would map the port.
  testkit::RawHttpServer silent(silence);
  gw.ssdp.setScript([&](const std::string&) {
    std::vector<std::string> v;
    for (int i = 0; i < 5; ++i) v.push_back(testkit::SsdpResponder::answer(silent.url("/desc" + std::to_string(i))));
    return v;
  });
  s.describeTimeout = 1s;
  auto t0 = std::chrono::steady_clock::now();
  auto r = portmap::Map(s, portmap::UDP, 40000, 120);
  auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->ExternalIP.toString(), "198.51.100.20");
  const auto asked = silent.requests().size();
  EXPECT_LE(asked, 2u) << "one device's locations are not all tried";
  EXPECT_LT(took, 4s);

  // While the search is remembered, the gateways that did not answer are
  // not asked again.
  t0 = std::chrono::steady_clock::now();
  r = portmap::Map(s, portmap::UDP, 40000, 120);
  took = std::chrono::steady_clock::now() - t0;
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(silent.requests().size(), asked);
  EXPECT_LT(took, 900ms);
}

TEST_F(MapTest, GatewaysTriedAndTheWholeAttemptAreBounded) {
  // Six devices, each with a description that never comes.
  std::vector<std::unique_ptr<testkit::RawHttpServer>> devices;
  for (int i = 0; i < 6; ++i) {
    devices.push_back(std::make_unique<testkit::RawHttpServer>(silence));
  }
  gw.ssdp.setScript([&](const std::string&) {
    std::vector<std::string> v;
    for (auto& d : devices) v.push_back(testkit::SsdpResponder::answer(d->url("/rootDesc.xml")));
    return v;
  });
  auto asked = [&] {
    std::size_t n = 0;
    for (auto& d : devices) n += d->requests().size();
    return n;
  };
  s.describeTimeout = 300ms;
  s.locationsPerDevice = 10;  // all six answer from the loopback address
  auto r = portmap::Map(s, portmap::UDP, 40000, 120);
  ASSERT_TRUE(r) << r.error().message();  // NAT-PMP, after the gateways that were tried
  EXPECT_EQ(asked(), s.maxGateways);

  // However slow each step, one Map ends with its budget; what is left
  // untried says so.
  portmap::resetGatewayCache();
  s.describeTimeout = 30s;
  s.mapBudget = 1500ms;
  auto t0 = std::chrono::steady_clock::now();
  r = portmap::Map(s, portmap::UDP, 40000, 120);
  auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_FALSE(r);
  EXPECT_LT(took, 4s);
  EXPECT_NE(r.error().message().find("natpmp: port mapping ran out of time; pcp: port mapping ran out of time)"),
            std::string::npos)
      << r.error().message();
}

TEST_F(MapTest, PrewarmFillsTheCache) {
  portmap::Prewarm(s);
  auto until = std::chrono::steady_clock::now() + 30s;
  while (portmap::backgroundTasks() > 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(gw.ssdp.searches().size(), 5u);
  auto cached = portmap::cachedDiscoverIGDs(s, 10s);
  ASSERT_TRUE(cached);
  EXPECT_EQ(*cached, std::vector<std::string>{gw.igd.descriptionURL()});
  EXPECT_EQ(gw.ssdp.searches().size(), 5u);
}

TEST_F(MapTest, ProcessWideSettingsAreUsed) {
  auto saved = portmap::settings();
  EXPECT_EQ(saved.ssdpGroup.toString(), "239.255.255.250:1900");
  EXPECT_EQ(saved.pmpPort, 5351);
  EXPECT_EQ(saved.searchWait, 3s);
  EXPECT_EQ(saved.cacheTTL, 120s);
  portmap::setSettings(s);
  auto r = portmap::Map(portmap::UDP, 40000, 120);
  portmap::setSettings(saved);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(gw.igd.mappings().size(), 1u);
}

TEST(GloballyRoutable, Table) {
  struct Case {
    const char* ip;
    bool want;
  } cases[] = {
      {"100.64.0.1", false},   {"100.127.255.255", false}, {"100.128.0.1", true},  {"2606:4700::1111", true},
      {"fd00::1", false},      {"fe80::1", false},         {"127.0.0.1", false},   {"0.0.0.0", false},
      {"::", false},           {"::1", false},             {"10.1.2.3", false},    {"172.16.0.1", false},
      {"172.32.0.1", true},    {"192.168.1.1", false},     {"169.254.1.1", false}, {"224.0.0.1", false},
      {"239.255.255.250", false}, {"255.255.255.255", false}, {"ff02::1", false}, {"8.8.8.8", true},
      {"203.0.113.7", true},
  };
  for (const auto& c : cases) EXPECT_EQ(portmap::GloballyRoutable(*net::IP::parse(c.ip)), c.want) << c.ip;
  EXPECT_FALSE(portmap::GloballyRoutable(net::IP()));
}
