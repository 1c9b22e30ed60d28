#include <gtest/gtest.h>

#include <chrono>

#include "portmap/gateway_cache.hpp"
#include "portmap/natpmp.hpp"
#include "portmap/portmap.hpp"
#include "testkit/gateway/igd_device.hpp"
#include "testkit/gateway/pmp_responder.hpp"
#include "testkit/gateway/ssdp_responder.hpp"
#include "testkit/lan/netns.hpp"

using namespace std::chrono_literals;

// A private network namespace where this machine is 10.9.0.1/16 and also
// plays its own gateway: the search goes to the real multicast group and
// port, and NAT-PMP to the real port of a guessed gateway.
TEST(PortmapNetns, DefaultAddressesReachTheGateway) {
  std::string why = testkit::inNewNetns([] {
    ASSERT_TRUE(testkit::ipCommand("link add va type veth peer name vb") &&
                testkit::ipCommand("addr add 10.9.0.1/16 brd + dev va") && testkit::ipCommand("link set va up") &&
                testkit::ipCommand("link set vb up") && testkit::ipCommand("route add default dev va"));
    const net::IP self = *net::IP::parse("10.9.0.1");
    testkit::SsdpResponder ssdp(testkit::SsdpResponder::Options{.bind = net::Addr(net::IP::anyV4(), 1900),
                                                                .group = net::IP::v4(239, 255, 255, 250)});
    testkit::IgdDevice igd("10.9.0.1");
    testkit::PmpResponder pmp(net::Addr(self, 5351));
    ssdp.answerWith(igd.descriptionURL());

    portmap::Settings s;  // the real group, port and gateway guesses
    s.searchWait = 400ms;
    s.pmpReadTimeout = 300ms;
    auto guesses = portmap::gatewaysFor(s);
    ASSERT_EQ(guesses.size(), 2u);
    EXPECT_EQ(guesses[0].toString(), "10.9.0.1");
    EXPECT_EQ(guesses[1].toString(), "10.9.0.254");

    portmap::resetGatewayCache();
    auto r = portmap::Map(s, portmap::UDP, 40000, 120);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->ExternalIP.toString(), "203.0.113.7");
    ASSERT_EQ(igd.mappings().size(), 1u);
    EXPECT_EQ(igd.mappings()[0].internalClient, "10.9.0.1");
    EXPECT_EQ(ssdp.searches().size(), 5u);
    EXPECT_NE(ssdp.searches()[0].find("HOST: 239.255.255.250:1900\r\n"), std::string::npos);

    // Without UPnP, NAT-PMP reaches the first guessed gateway on its real port.
    portmap::resetGatewayCache();
    ssdp.setScript(nullptr);
    r = portmap::Map(s, portmap::UDP, 40000, 120);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->ExternalIP.toString(), "198.51.100.20");
    EXPECT_EQ(pmp.requests().size(), 2u);
    portmap::resetGatewayCache();
  });
  if (!why.empty()) GTEST_SKIP() << "network namespaces unavailable: " << why;
}
