/*
 * Checks the UPnP side of port mapping from the pure helpers up to the whole exchange. The first
 * tests feed strings to the description parser, the URL resolver and the SOAP builders, with no
 * gateway involved. The fixture tests then run mapUPnP against in-process doubles: the search
 * responder hands out a description URL, and the device double serves the description and the SOAP
 * calls and records the mappings made. Discovery goes through a cache that outlives a single call,
 * so whatever changes the gateway a call should find must also reset that cache.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "portmap/gateway_cache.hpp"
#include "portmap/upnp.hpp"
#include "portmap/upnp_desc.hpp"
#include "tests/portmap/fixture.hpp"

using namespace std::chrono_literals;
using portmap_test::Gateway;
using testkit::IgdDevice;
using testkit::RawHttpAnswer;
using testkit::RawHttpRequest;

namespace {

// Boils a description down to one comparable string, the service type and the control URL with a
// space between. An empty result means the document parsed but no WAN service was found. A parse
// failure is recorded as a test failure here and gives "<error>", so the two can't be confused.
std::string wanType(const char* xml) {
  auto root = portmap::parseDescription(xml);
  EXPECT_TRUE(root) << root.error().message();
  if (!root) return "<error>";
  auto* s = portmap::firstWANService(root->Device);
  return s ? s->ServiceType + " " + s->ControlURL : "";
}

// The settings are taken from the gateway double, so gw has to stay declared before s: members are
// initialised in declaration order. The cache is cleared on both sides of each test, so that no
// test finds the gateway of an earlier one, whose double is gone by then.
struct UpnpTest : ::testing::Test {
  Gateway gw;
  portmap::Settings s = gw.settings();
  void SetUp() override { portmap::resetGatewayCache(); }
  void TearDown() override { portmap::resetGatewayCache(); }
};

}  // namespace

// The order of the search is what counts. A device's own services win over those of its
// sub-devices even where the deviceList comes first in the document, hence /own and not /deep. A
// device without services doesn't end the search, and blanks around a control URL are trimmed, so
// " /ppp " becomes "/ppp".
TEST(UpnpDescription, FindsTheFirstWANServiceDepthFirst) {
  struct Case {
    const char* name;
    const char* xml;
    const char* want;
  } cases[] = {
      {"standard tree, three levels", "", "urn:schemas-upnp-org:service:WANIPConnection:1 /ctl/IPConn"},
      {"in a sub-device below a device without one",
       "<root><device><serviceList><service><serviceType>urn:x:Other:1</serviceType></service></serviceList>"
       "<deviceList><device/><device><serviceList><service><serviceType>urn:x:WANPPPConnection:1</serviceType>"
       "<controlURL> /ppp </controlURL></service></serviceList></device></deviceList></device></root>",
       "urn:x:WANPPPConnection:1 /ppp"},
      {"own services before sub-devices",
       "<root><device><deviceList><device><serviceList><service><serviceType>urn:x:WANIPConnection:2</serviceType>"
       "<controlURL>/deep</controlURL></service></serviceList></device></deviceList>"
       "<serviceList><service><serviceType>urn:x:WANPPPConnection:1</serviceType><controlURL>/own</controlURL>"
       "</service></serviceList></device></root>",
       "urn:x:WANPPPConnection:1 /own"},
      {"namespace prefixes do not matter",
       "<d:root xmlns:d=\"urn:schemas-upnp-org:device-1-0\"><d:device><d:serviceList><d:service>"
       "<d:serviceType>urn:x:WANIPConnection:1</d:serviceType><d:controlURL>/p</d:controlURL></d:service>"
       "</d:serviceList></d:device></d:root>",
       "urn:x:WANIPConnection:1 /p"},
      {"a type that would break out of a header is skipped",
       "<root><device><serviceList><service><serviceType>urn:x:WANIPConnection:1\"\r\nX: y</serviceType>"
       "<controlURL>/bad</controlURL></service><service><serviceType>urn:x:WANIPConnection:1</serviceType>"
       "<controlURL>/good</controlURL></service></serviceList></device></root>",
       "urn:x:WANIPConnection:1 /good"},
      {"none at all", "<root><device><serviceList/></device></root>", ""},
      {"no device", "<root/>", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty xml stands for the double's standard description, which is built at run time and so
    // can't be a literal in the table.
    std::string xml = *c.xml ? c.xml : IgdDevice::standardDescription();
    EXPECT_EQ(wanType(xml.c_str()), c.want);
  }
}

TEST(UpnpDescription, HostileDocumentsAreHarmless) {
  // Nesting far deeper than any gateway: read without running off the stack.
  std::string deep = "<root><device>";
  for (int i = 0; i < 20000; ++i) deep += "<deviceList><device>";
  deep += "<serviceList><service><serviceType>urn:x:WANIPConnection:1</serviceType></service></serviceList>";
  for (int i = 0; i < 20000; ++i) deep += "</device></deviceList>";
  deep += "</device></root>";
  // Empty, not "<error>": the document must still parse, while the service 20,000 levels down is
  // not reported. A parser that rejected such depth would fail inside wanType.
  EXPECT_EQ(wanType(deep.c_str()), "");

  // Nothing at all, an unclosed tree, plain text, mismatched tags and bytes that aren't UTF-8:
  // each must come back as an error, not as an empty tree.
  for (const char* bad : {"", "<root><device>", "not xml", "<root><a></b></root>", "\xff\xfe<"}) {
    auto r = portmap::parseDescription(bad);
    EXPECT_FALSE(r) << bad;
  }
}

// References resolve as a browser would do it. With the base /a/b/rootDesc.xml, "../ctl?x=1" drops
// the file name, climbs from /a/b/ to /a/ and keeps its query, giving /a/ctl?x=1. In
// "./././c/./../e" the ".." cancels the c, leaving /a/e. An empty reference is the base itself,
// and a base without a path counts as "/".
TEST(UpnpDescription, ResolvesControlURLs) {
  struct Case {
    const char* base;
    const char* ref;
    const char* want;
  } cases[] = {
      {"http://10.0.0.1:5000/rootDesc.xml", "/ctl/IPConn", "http://10.0.0.1:5000/ctl/IPConn"},
      {"http://10.0.0.1:5000/dir/rootDesc.xml", "ctl/IPConn", "http://10.0.0.1:5000/dir/ctl/IPConn"},
      {"http://10.0.0.1:5000/a/b/rootDesc.xml", "../ctl?x=1", "http://10.0.0.1:5000/a/ctl?x=1"},
      {"http://10.0.0.1:5000", "ctl", "http://10.0.0.1:5000/ctl"},
      {"http://10.0.0.1:5000/", "http://10.0.0.2/x", "http://10.0.0.2/x"},
      {"http://10.0.0.1:5000/", "//10.0.0.3:7/y", "http://10.0.0.3:7/y"},
      {"http://10.0.0.1:5000/a/d.xml", "", "http://10.0.0.1:5000/a/d.xml"},
      {"http://10.0.0.1:5000/a/d.xml", "./././c/./../e", "http://10.0.0.1:5000/a/e"},
  };
  for (const auto& c : cases) {
    auto r = portmap::upnpResolveURL(c.base, c.ref);
    // An ASSERT, because the next line dereferences r.
    ASSERT_TRUE(r) << c.ref << ": " << r.error().message();
    EXPECT_EQ(*r, c.want) << c.base << " + " << c.ref;
  }
}

TEST(UpnpSoap, RequestsAreExact) {
  // The external port comes first in the initialiser and the internal one third. They differ here
  // (40001 and 40000) so that swapping them would show in the body.
  EXPECT_EQ(portmap::addPortMappingBody("urn:schemas-upnp-org:service:WANIPConnection:1",
                                        {40001, portmap::UDP, 40000, "192.168.1.20", 120}),
            "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
            "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>"
            "<u:AddPortMapping xmlns:u=\"urn:schemas-upnp-org:service:WANIPConnection:1\">"
            "<NewRemoteHost></NewRemoteHost><NewExternalPort>40001</NewExternalPort><NewProtocol>UDP</NewProtocol>"
            "<NewInternalPort>40000</NewInternalPort><NewInternalClient>192.168.1.20</NewInternalClient>"
            "<NewEnabled>1</NewEnabled><NewPortMappingDescription>VYR</NewPortMappingDescription>"
            "<NewLeaseDuration>120</NewLeaseDuration></u:AddPortMapping></s:Body></s:Envelope>");
  EXPECT_EQ(portmap::soapBody("urn:x:WANPPPConnection:1", "GetExternalIPAddress", ""),
            "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\" "
            "s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body>"
            "<u:GetExternalIPAddress xmlns:u=\"urn:x:WANPPPConnection:1\"></u:GetExternalIPAddress>"
            "</s:Body></s:Envelope>");
  // Text that is not ours is escaped in the XML.
  EXPECT_NE(portmap::soapBody("a\"b<c&", "X", "").find("xmlns:u=\"a&quot;b&lt;c&amp;\""), std::string::npos);
  EXPECT_STREQ(portmap::upnpName(portmap::UDP), "UDP");
  EXPECT_STREQ(portmap::upnpName(portmap::TCP), "TCP");
  // Whatever isn't portmap::UDP is named TCP. The argument is the program's own constant, and 17
  // is not its value.
  EXPECT_STREQ(portmap::upnpName(17), "TCP");
}

// The fault text ends up in error messages, so it is kept short and on one line. A UPnP fault is
// reduced to its code and description; other text is trimmed and cut to 200 characters. Control
// characters are dropped, not replaced: "bad\r\nforged line" closes up to "badforged line", and of
// the colour sequence only the printable "[31m" is left.
TEST(UpnpSoap, FaultTexts) {
  EXPECT_EQ(portmap::upnpFaultText(IgdDevice::faultBody(718, "ConflictInMappingEntry")),
            "UPnP error 718 ConflictInMappingEntry");
  EXPECT_EQ(portmap::upnpFaultText("  plain words \n"), "plain words");
  EXPECT_EQ(portmap::upnpFaultText(std::string(300, 'z')), std::string(200, 'z'));
  EXPECT_EQ(portmap::upnpFaultText("<a><Body/></a>"), "<a><Body/></a>");
  EXPECT_EQ(portmap::upnpFaultText("bad\r\nforged line\x1b[31m"), "badforged line[31m");
}

TEST_F(UpnpTest, MapsAndReportsTheExternalAddress) {
  auto r = portmap::mapUPnP(s, portmap::UDP, 40000, 120);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->ExternalIP.toString(), "203.0.113.7");
  EXPECT_EQ(r->ExternalPort, 40000);
  auto m = gw.igd.mappings();
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0].remoteHost, "");
  EXPECT_EQ(m[0].externalPort, 40000);
  EXPECT_EQ(m[0].protocol, "UDP");
  EXPECT_EQ(m[0].internalPort, 40000);
  EXPECT_EQ(m[0].internalClient, "127.0.0.1");
  EXPECT_EQ(m[0].enabled, "1");
  EXPECT_EQ(m[0].description, "VYR");
  EXPECT_EQ(m[0].lease, "120");
  auto reqs = gw.igd.requests();
  ASSERT_EQ(reqs.size(), 3u);  // description, AddPortMapping, GetExternalIPAddress
  // The header value carries its own double quotes around service type, '#' and action.
  EXPECT_EQ(reqs[1].header("SOAPAction"), "\"urn:schemas-upnp-org:service:WANIPConnection:1#AddPortMapping\"");
  EXPECT_EQ(reqs[1].header("Content-Type"), "text/xml; charset=\"utf-8\"");
  EXPECT_EQ(reqs[2].header("SOAPAction"), "\"urn:schemas-upnp-org:service:WANIPConnection:1#GetExternalIPAddress\"");
}

// The ports are tried in the order 40000, 40001, 40002, 41000, and then the mapping is given up.
// With the first three refused the result is therefore 41000, and with all four refused the error
// is the gateway's refusal. Only the external port moves; the internal one stays at 40000.
TEST_F(UpnpTest, TriesTheNextExternalPorts) {
  struct Case {
    std::set<int> refused;
    int want;  // 0: all refused
  } cases[] = {
      {{40000}, 40001},
      {{40000, 40001}, 40002},
      {{40000, 40001, 40002}, 41000},
      {{40000, 40001, 40002, 41000}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    // A new device for each case, so that neither refusals nor mappings carry over. The search
    // must then answer with its URL, and the cache must forget the previous device, which no
    // longer exists.
    testkit::IgdDevice igd;
    gw.ssdp.answerWith(igd.descriptionURL());
    portmap::resetGatewayCache();
    igd.refuseExternalPorts(c.refused);
    auto r = portmap::mapUPnP(s, portmap::TCP, 40000, 120);
    if (c.want == 0) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message(), "AddPortMapping: HTTP 500: UPnP error 718 ConflictInMappingEntry");
      EXPECT_TRUE(igd.mappings().empty());
      continue;
    }
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->ExternalPort, c.want);
    auto m = igd.mappings();
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0].internalPort, 40000);
    EXPECT_EQ(m[0].protocol, "TCP");
  }
}

// Failing to learn the external address doesn't fail the mapping: mapUPnP succeeds and leaves
// ExternalIP unset, which prints as "". The cache is not reset between the cases, since the
// gateway stays the same and its address is asked for again on each call.
TEST_F(UpnpTest, ExternalAddressAnswers) {
  struct Case {
    std::optional<std::string> answer;
    const char* want;  // "" = unset
  } cases[] = {
      {std::nullopt, ""},                          // SOAP fault: mapping still made
      {"  ::ffff:203.0.113.9 ", "203.0.113.9"},   // mapped form becomes IPv4
      {"2001:db8::5", "2001:db8::5"},
      {"not-an-address", ""},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    gw.igd.setExternalIP(c.answer);
    auto r = portmap::mapUPnP(s, portmap::UDP, 40000, 120);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->ExternalIP.toString(), c.want);
    if (!*c.want) {
      // Callers can pass an unset address to this check without testing for it first.
      EXPECT_FALSE(portmap::GloballyRoutable(r->ExternalIP));
    }
  }
  gw.igd.setExternalIP("not-an-address");
  // Asked directly, the same two answers are errors, which mapUPnP leaves out of its result.
  auto e = portmap::getExternalIP(s, gw.igd.controlURL(), IgdDevice::kServiceType);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().message(), "bad external IP \"not-an-address\"");
  gw.igd.setExternalIP(std::nullopt);
  e = portmap::getExternalIP(s, gw.igd.controlURL(), IgdDevice::kServiceType);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().message(), "GetExternalIPAddress: HTTP 500");
}

// Each override answers one kind of request and returns nullopt for the rest, which the double
// then answers as usual. That is how the POST cases get past the description and fail at
// AddPortMapping. In every case no mapping may be left on the gateway.
TEST_F(UpnpTest, BadGatewaysFailWithTheirOwnErrorAndStayHarmless) {
  const std::string desc = gw.igd.descriptionURL();
  struct Case {
    const char* name;
    std::function<std::optional<RawHttpAnswer>(const RawHttpRequest&)> o;
    std::string want;  // error text, or prefix when it ends with '*'
  } cases[] = {
      {"description 404", [](const RawHttpRequest& r) -> std::optional<RawHttpAnswer> {
         if (r.method == "GET") return RawHttpAnswer{testkit::httpAnswer(404, "no"), false, false};
         return std::nullopt;
       },
       "GET " + desc + ": HTTP 404"},
      {"malformed description", [](const RawHttpRequest& r) -> std::optional<RawHttpAnswer> {
         if (r.method == "GET") return RawHttpAnswer{testkit::httpAnswer(200, "<root><device>"), false, false};
         return std::nullopt;
       },
       "parse device description: *"},
      {"oversized description", [](const RawHttpRequest& r) -> std::optional<RawHttpAnswer> {
         if (r.method == "GET") {
           // Well formed, but over 3 MB, so it is the size alone that makes the parse fail.
           std::string big = "<root>" + std::string(3 << 20, ' ') + "</root>";
           return RawHttpAnswer{testkit::httpAnswer(200, big), false, false};
         }
         return std::nullopt;
       },
       "parse device description: *"},
      {"no WAN service", [](const RawHttpRequest& r) -> std::optional<RawHttpAnswer> {
         if (r.method == "GET")
           return RawHttpAnswer{testkit::httpAnswer(200, IgdDevice::standardDescription("urn:x:Other:1")), false, false};
         return std::nullopt;
       },
       "no WAN connection service on the gateway"},
      {"control URL on another machine", [](const RawHttpRequest& r) -> std::optional<RawHttpAnswer> {
         if (r.method == "GET")
           return RawHttpAnswer{testkit::httpAnswer(200, IgdDevice::standardDescription(
                                                             IgdDevice::kServiceType, "http://192.0.2.9:80/ctl")),
                                false, false};
         return std::nullopt;
       },
       "control URL \"http://192.0.2.9:80/ctl\" is not on the gateway"},
      {"URL base on another machine", [](const RawHttpRequest& r) -> std::optional<RawHttpAnswer> {
         // The control URL itself is relative and looks local; it is the document's URL base that
         // leads it to another machine. So the check has to look at the resolved URL.
         if (r.method == "GET")
           return RawHttpAnswer{testkit::httpAnswer(200, IgdDevice::standardDescription(IgdDevice::kServiceType,
                                                                                        "/ctl", "http://192.0.2.9/")),
                                false, false};
         return std::nullopt;
       },
       "control URL \"http://192.0.2.9/ctl\" is not on the gateway"},
      {"SOAP fault that is not XML", [](const RawHttpRequest& r) -> std::optional<RawHttpAnswer> {
         if (r.method == "POST")
           return RawHttpAnswer{testkit::httpAnswer(501, "  " + std::string(500, 'e') + "  "), false, false};
         return std::nullopt;
       },
       "AddPortMapping: HTTP 501: " + std::string(200, 'e')},
      {"truncated SOAP answer", [](const RawHttpRequest& r) -> std::optional<RawHttpAnswer> {
         // Announces 500 bytes of body and sends three.
         if (r.method == "POST") return RawHttpAnswer{"HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\n<s:", false, false};
         return std::nullopt;
       },
       "AddPortMapping: http: unexpected end of body"},
      {"garbage instead of HTTP", [](const RawHttpRequest&) -> std::optional<RawHttpAnswer> {
         // There is no line end in these 70,000 bytes, so the header never finishes. The method
         // isn't looked at, so the description request already fails.
         return RawHttpAnswer{std::string(70000, '\x01'), false, false};
       },
       "http: answer header too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    gw.igd.setOverride(c.o);
    portmap::resetGatewayCache();  // a gateway that failed is not asked again within the cache's life
    auto r = portmap::mapUPnP(s, portmap::UDP, 40000, 120);
    ASSERT_FALSE(r);
    if (c.want.back() == '*') {
      // rfind with start position 0 matches at the very beginning or not at all, which makes it a
      // prefix test.
      EXPECT_EQ(r.error().message().rfind(c.want.substr(0, c.want.size() - 1), 0), 0u) << r.error().message();
    } else {
      EXPECT_EQ(r.error().message(), c.want);
    }
    EXPECT_TRUE(gw.igd.mappings().empty());
  }
}

TEST_F(UpnpTest, SlowGatewayIsCutOffByTheTimeLimits) {
  // Set before the call, as the limit is read from the settings passed in.
  s.describeTimeout = 300ms;
  gw.igd.setOverride([](const RawHttpRequest&) -> std::optional<RawHttpAnswer> { return RawHttpAnswer{"", true, false}; });
  auto t0 = std::chrono::steady_clock::now();
  auto r = portmap::mapUPnP(s, portmap::UDP, 40000, 120);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().timeout()) << r.error().message();
  // Far above the 300 ms limit, to leave room for a busy machine; that the limit was what ended
  // the call is shown by timeout() above.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 20s);
}

TEST_F(UpnpTest, AFailingGatewayMovesOnToTheNext) {
  testkit::IgdDevice second;
  // The dead location is answered first, so a mapping on the second device shows that the first
  // failure was passed over. The script ignores which target was searched for and gives both
  // answers each time; discovery keeps each location once.
  gw.ssdp.setScript([url = second.descriptionURL()](const std::string&) {
    return std::vector<std::string>{testkit::SsdpResponder::answer("http://127.0.0.1:1/dead.xml"),
                                    testkit::SsdpResponder::answer(url)};
  });
  auto r = portmap::mapUPnP(s, portmap::UDP, 40000, 120);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(second.mappings().size(), 1u);
}
