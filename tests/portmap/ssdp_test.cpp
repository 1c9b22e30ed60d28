#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>
#include <string>

#include "base/clock.hpp"
#include "base/tasks.hpp"
#include "portmap/gateway_cache.hpp"
#include "portmap/ssdp.hpp"
#include "portmap/upnp.hpp"
#include "tests/portmap/fixture.hpp"

using namespace std::chrono_literals;
using portmap_test::Gateway;

TEST(Ssdp, SearchDatagramsAreExactAndInOrder) {
  Gateway gw;
  gw.ssdp.setScript(nullptr);
  portmap::resetGatewayCache();
  auto found = portmap::discoverIGDs(gw.settings(), 200ms);
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_TRUE(found->empty());
  auto got = gw.ssdp.searches();
  const char* targets[] = {
      "urn:schemas-upnp-org:device:InternetGatewayDevice:1", "urn:schemas-upnp-org:device:InternetGatewayDevice:2",
      "urn:schemas-upnp-org:service:WANIPConnection:1",       "urn:schemas-upnp-org:service:WANIPConnection:2",
      "urn:schemas-upnp-org:service:WANPPPConnection:1",
  };
  ASSERT_EQ(got.size(), 5u);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(got[i], "M-SEARCH * HTTP/1.1\r\nHOST: " + gw.ssdp.addr().toString() +
                          "\r\nMAN: \"ssdp:discover\"\r\nMX: 2\r\nST: " + targets[i] + "\r\n\r\n");
  }
  // The default group is the real one.
  EXPECT_EQ(portmap::searchMessage(portmap::Settings{}.ssdpGroup, "x"),
            "M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 2\r\nST: x\r\n\r\n");
}

TEST(Ssdp, HeaderLookup) {
  struct Case {
    const char* datagram;
    const char* want;
  } cases[] = {
      {"HTTP/1.1 200 OK\r\nLOCATION: http://1.2.3.4/d.xml\r\n\r\n", "http://1.2.3.4/d.xml"},
      {"HTTP/1.1 200 OK\r\nlocation:http://a/x  \r\n", "http://a/x"},
      {"HTTP/1.1 200 OK\r\n  Location \t: v1\r\nLOCATION: v2\r\n", "v1"},
      {"HTTP/1.1 200 OK\r\n:LOCATION: x\r\n", ""},
      {"HTTP/1.1 200 OK\r\nLOCATIONS: x\r\n", ""},
      {"HTTP/1.1 200 OK\r\nST: x\r\n\r\n", ""},
      {"LOCATION: first-line\r\n", "first-line"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(portmap::ssdpHeader(c.datagram, "LOCATION"), c.want) << c.datagram;
}

TEST(Ssdp, KeepsDistinctLocationsOnTheAnsweringGatewayOnly) {
  Gateway gw;
  const std::string good = gw.igd.descriptionURL();
  const std::string other = "http://127.0.0.1:1/other.xml";
  gw.ssdp.setScript([good, other](const std::string& search) -> std::vector<std::string> {
    if (search.find("InternetGatewayDevice:1") == std::string::npos) return {};
    return {
        testkit::SsdpResponder::answer(good),
        testkit::SsdpResponder::answer(good),  // the same gateway again
        "HTTP/1.1 200 OK\r\nST: upnp:rootdevice\r\n\r\n",  // no LOCATION
        testkit::SsdpResponder::answer("http://192.0.2.1:80/d.xml"),  // another machine
        testkit::SsdpResponder::answer("https://127.0.0.1:8443/d.xml"),  // not plain HTTP
        testkit::SsdpResponder::answer("http://localhost:5000/d.xml"),  // not an address
        testkit::SsdpResponder::answer("http://127.0.0.1:0/d.xml"),     // no port to reach
        std::string(3000, 'L'),                                          // oversized junk
        std::string("\x00\xff\r\nLOCATION\r\n", 13),                     // binary junk
        testkit::SsdpResponder::answer(other),
    };
  });
  auto found = portmap::discoverIGDs(gw.settings(), 300ms);
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ(*found, (std::vector<std::string>{good, other}));
}

// The search on a task of the program (the warm-up's gateway discovery)
// ends as soon as the task is asked to stop, as at the program's end,
// instead of listening out its whole wait; what answered by then is kept.
TEST(Ssdp, ASearchOnATaskEndsWhenTheTaskIsAskedToStop) {
  Gateway gw;
  std::optional<base::Result<std::vector<std::string>>> found;
  base::TaskThread search("gateway discovery", [&](std::stop_token) { found = portmap::discoverIGDs(gw.settings(), 60s); });
  // Every search answered: the answers wait at the searcher, read or not.
  const auto askedBy = std::chrono::steady_clock::now() + 20s;
  while (gw.ssdp.answered() < 5 && std::chrono::steady_clock::now() < askedBy) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(gw.ssdp.answered(), 5u);
  const auto t0 = std::chrono::steady_clock::now();
  search.request_stop();
  search.join();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  ASSERT_TRUE(found && *found) << (found ? found->error().message() : "no result");
  EXPECT_EQ(**found, (std::vector<std::string>{gw.igd.descriptionURL()}));
}

TEST(Ssdp, CacheServesForItsLifetimeAlsoWhenEmpty) {
  Gateway gw;
  gw.ssdp.setScript(nullptr);  // nothing answers
  base::FakeClock clock;
  auto s = gw.settings();
  s.clock = &clock;
  portmap::resetGatewayCache();

  auto first = portmap::cachedDiscoverIGDs(s, 150ms);
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->empty());
  EXPECT_EQ(gw.ssdp.searches().size(), 5u);

  // An empty result is cached too: UPnP fails at once for the next 120 s.
  gw.ssdp.answerWith(gw.igd.descriptionURL());
  clock.advance(119s);
  auto r = portmap::mapUPnP(s, portmap::UDP, 40000, 120);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "no UPnP gateway found");
  EXPECT_EQ(gw.ssdp.searches().size(), 5u);  // no search was run

  clock.advance(1s);
  // Time enough for the gateway double to answer on a busy machine.
  auto second = portmap::cachedDiscoverIGDs(s, 1s);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, std::vector<std::string>{gw.igd.descriptionURL()});
  EXPECT_EQ(gw.ssdp.searches().size(), 10u);
  portmap::resetGatewayCache();
}
