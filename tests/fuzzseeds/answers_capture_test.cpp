// Short answers from the doubles of the network around the viewer, as the
// viewer's side reads them on the loopback: the gateway (NAT-PMP, PCP,
// SSDP, the device description and SOAP), LAN peers, the relay's answers,
// the update server's manifest, and the host's health answer.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.hpp"
#include "base/json.hpp"
#include "lanaddr/discover.hpp"
#include "net/addr.hpp"
#include "net/tcp.hpp"
#include "net/udp.hpp"
#include "portmap/natpmp.hpp"
#include "portmap/pcp.hpp"
#include "portmap/ssdp.hpp"
#include "portmap/upnp.hpp"
#include "portmap/upnp_desc.hpp"
#include "relay/client.hpp"
#include "relay/exchange.hpp"
#include "relay/messages.hpp"
#include "relay/token.hpp"
#include "selfupdate/manifest.hpp"
#include "testkit/gateway/igd_device.hpp"
#include "testkit/gateway/pmp_responder.hpp"
#include "testkit/gateway/ssdp_responder.hpp"
#include "testkit/host/host_double.hpp"
#include "testkit/lan/lan_peer.hpp"
#include "testkit/relay/relay_double.hpp"
#include "testkit/update/update_server.hpp"
#include "tests/fuzzseeds/seeds.hpp"
#include "ws/dialer.hpp"

namespace {

using namespace std::chrono_literals;
using fuzzseeds::Seed;

// Upper bound for one exchange, so a double that stays silent ends in a failed read instead of a
// hanging test.
constexpr auto kPatience = 20s;

// An absolute point in time, computed at each call, so a deadline must be taken fresh for each
// connection and not stored for the whole test.
base::TimePoint deadline() { return std::chrono::steady_clock::now() + kPatience; }

// One request datagram to addr and the answer that comes back.
std::string udpExchange(const net::Addr& addr, base::ByteView request) {
  // Every failure here returns an empty string, which leaves it to the caller's parser check to
  // fail the test.
  auto c = net::dialUdp(addr);
  if (!c) return {};
  (void)(*c)->setReadDeadline(deadline());
  if (!(*c)->write(request)) return {};
  std::uint8_t buf[2048];
  auto n = (*c)->read(buf);
  if (!n) return {};
  // Built from the length read and not from a terminator, because NAT-PMP and PCP answers are
  // binary and contain zero bytes.
  return std::string(reinterpret_cast<const char*>(buf), *n);
}

// One HTTP request over a fresh TCP connection, and every byte of the
// answer up to the end of the connection.
std::string httpExchange(const std::string& hostPort, const std::string& request) {
  auto c = net::dialTcp(hostPort, deadline());
  if (!c) return {};
  (void)(*c)->setReadDeadline(deadline());
  if (!(*c)->write(base::asBytes(request))) return {};
  std::string out;
  std::uint8_t buf[4096];
  // End of connection and read error both leave the loop, so a timeout returns whatever had
  // arrived by then. Requests must therefore ask for "Connection: close", or the loop waits until
  // the deadline.
  for (;;) {
    auto n = (*c)->read(buf);
    if (!n || *n == 0) break;
    out.append(reinterpret_cast<const char*>(buf), *n);
  }
  return out;
}

std::string get(const std::string& hostPort, const std::string& path) {
  return httpExchange(hostPort, "GET " + path + " HTTP/1.1\r\nHost: " + hostPort + "\r\nConnection: close\r\n\r\n");
}

// The head keeps its closing blank line. For "HTTP/1.1 200 OK\r\n\r\nhi" the mark is found at 15,
// so the head is the first 19 bytes and the body is "hi". Without a blank line everything is head
// and the body is empty.
std::pair<std::string, std::string> splitHead(const std::string& answer) {
  const auto end = answer.find("\r\n\r\n");
  if (end == std::string::npos) return {answer, {}};
  return {answer.substr(0, end + 4), answer.substr(end + 4)};
}

// Each answer goes through the viewer's own parser before it is stored, so a seed is known to
// reach the accepting or refusing path it is named after. Each seed is one leading byte followed
// by the untouched answer.
TEST(AnswersCapture, NatPmpAndPcp) {
  testkit::PmpResponder gw;
  const auto map = udpExchange(gw.addr(), portmap::natpmpMapRequest(portmap::TCP, 40000, 3600));
  auto port = portmap::natpmpParseMap(base::asBytes(map), portmap::TCP);
  // Fatal, because the next line dereferences the result; the message tells why the parser
  // refused.
  ASSERT_TRUE(port) << port.error().message();
  EXPECT_EQ(*port, 40000);
  fuzzseeds::put("portmap_answers_fuzz", "natpmp-map", Seed{}.byte(0).raw(map));

  // The NAT-PMP request for the external address is just two bytes, version 0 and opcode 0.
  const std::uint8_t addressReq[] = {0, 0};
  const auto address = udpExchange(gw.addr(), addressReq);
  auto ip = portmap::natpmpParseAddress(base::asBytes(address));
  ASSERT_TRUE(ip);
  EXPECT_EQ(*ip, net::IP::v4(198, 51, 100, 20));
  fuzzseeds::put("portmap_answers_fuzz", "natpmp-address", Seed{}.byte(5).raw(address));

  testkit::PmpScript refused;
  refused.natpmpResult = 2;
  // The script stays in force for later requests until it is replaced. With a nonzero result code
  // the same kind of request now has to be refused by the parser.
  gw.setScript(refused);
  const auto no = udpExchange(gw.addr(), portmap::natpmpMapRequest(portmap::UDP, 40001, 3600));
  EXPECT_FALSE(portmap::natpmpParseMap(base::asBytes(no), portmap::UDP));
  fuzzseeds::put("portmap_answers_fuzz", "natpmp-refused", Seed{}.byte(10).raw(no));

  // The nonce the fuzz target checks answers against.
  const portmap::pcpNonce nonce{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  // Back to the default script, so the refusal set above does not carry over into the PCP part.
  gw.setScript({});
  // A PCP answer repeats the nonce of its request, and the parser is given the same nonce to
  // compare. Changing it here alone would make the stored seed fail in the fuzz target.
  const auto pcp = udpExchange(gw.addr(), portmap::pcpMapRequest(net::IP::loopbackV4(), nonce, portmap::UDP, 40002, 3600));
  auto r = portmap::pcpParseMap(base::asBytes(pcp), nonce);
  ASSERT_TRUE(r) << r.error().message();
  fuzzseeds::put("portmap_answers_fuzz", "pcp-map", Seed{}.byte(1).raw(pcp));

  testkit::PmpScript pcpRefused;
  pcpRefused.pcpResult = 8;
  gw.setScript(pcpRefused);
  const auto pcpNo = udpExchange(gw.addr(), portmap::pcpMapRequest(net::IP::loopbackV4(), nonce, portmap::TCP, 40003, 3600));
  // The nonce still matches, so the refusal comes from the result code in the answer.
  EXPECT_FALSE(portmap::pcpParseMap(base::asBytes(pcpNo), nonce));
  fuzzseeds::put("portmap_answers_fuzz", "pcp-refused", Seed{}.byte(6).raw(pcpNo));
}

TEST(AnswersCapture, UpnpGateway) {
  testkit::IgdDevice igd;
  const std::string hostPort = igd.ip() + ":" + std::to_string(igd.port());

  // Discovery: the search answer that points at the description.
  testkit::SsdpResponder ssdp;
  // The responder has to know the description's address before the search is sent, since that
  // address is what its answer carries.
  ssdp.answerWith(igd.descriptionURL());
  const auto search = portmap::searchMessage(ssdp.addr(), portmap::searchTargets().front());
  const auto found = udpExchange(ssdp.addr(), base::asBytes(search));
  // The header is looked up by its lower-case name.
  EXPECT_EQ(portmap::ssdpHeader(found, "location"), igd.descriptionURL());
  fuzzseeds::put("portmap_answers_fuzz", "ssdp-answer", Seed{}.byte(4).raw(found));

  // The description.
  const auto [descHead, desc] = splitHead(get(hostPort, "/rootDesc.xml"));
  auto root = portmap::parseDescription(desc);
  ASSERT_TRUE(root);
  fuzzseeds::put("portmap_answers_fuzz", "description", Seed{}.byte(2).raw(desc));
  fuzzseeds::put("http_head_fuzz", "gateway-description", Seed{}.byte(3).raw(descHead));

  // SOAP: the external address, then the same failing, then a refused mapping.
  auto soap = [&](const std::string& action, const std::string& body) {
    // Content-Length is taken from the body, so the device knows where the request ends, and the
    // SOAPAction value is the service type and the action joined by "#" in quotes. The answer
    // comes back already split into head and body.
    return splitHead(httpExchange(
        hostPort, "POST " + std::string(testkit::IgdDevice::kControlPath) + " HTTP/1.1\r\nHost: " + hostPort +
                      "\r\nContent-Type: text/xml; charset=\"utf-8\"\r\nSOAPAction: \"" +
                      testkit::IgdDevice::kServiceType + "#" + action + "\"\r\nContent-Length: " +
                      std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body));
  };
  // Sent twice unchanged: the first answer is a success and the second a fault, and only the
  // device's state differs between them.
  const auto ipBody = portmap::soapBody(testkit::IgdDevice::kServiceType, "GetExternalIPAddress", "");
  const auto [okHead, ok] = soap("GetExternalIPAddress", ipBody);
  ASSERT_NE(ok.find("203.0.113.7"), std::string::npos);
  fuzzseeds::put("portmap_answers_fuzz", "soap-external-ip", Seed{}.byte(3).raw(ok));

  // Taking the address away must come after the success above has been captured. From here on the
  // same action answers with a fault.
  igd.setExternalIP(std::nullopt);
  const auto [faultHead, fault] = soap("GetExternalIPAddress", ipBody);
  // rfind with position 0 tests only the start of the text, so this is a prefix check: the fault
  // has to begin with error 501.
  EXPECT_EQ(portmap::upnpFaultText(fault).rfind("UPnP error 501", 0), 0u) << portmap::upnpFaultText(fault);
  fuzzseeds::put("portmap_answers_fuzz", "soap-fault", Seed{}.byte(8).raw(fault));
  fuzzseeds::put("http_head_fuzz", "gateway-soap-fault", Seed{}.byte(0).raw(faultHead));

  // Must be the same port as args.externalPort below, or the device would have no reason to answer
  // with conflict error 718.
  igd.refuseExternalPorts({40000});
  portmap::addPortMappingArgs args;
  args.externalPort = 40000;
  args.internalPort = 40000;
  args.internalClient = "127.0.0.1";
  args.lease = 3600;
  const auto [conflictHead, conflict] =
      soap("AddPortMapping", portmap::addPortMappingBody(testkit::IgdDevice::kServiceType, args));
  EXPECT_NE(portmap::upnpFaultText(conflict).find("718"), std::string::npos);
  fuzzseeds::put("portmap_answers_fuzz", "soap-conflict", Seed{}.byte(13).raw(conflict));
}

TEST(AnswersCapture, LanPeers) {
  testkit::LanPeer peer;
  // The second reply leaves out the version and address and has a non-ASCII name with a space, so
  // both the full and the short form are captured.
  peer.setReplies({{testkit::LanPeer::reply("1234567890", "front-desk", 9150, "3.0.38", "192.168.1.20"), {}},
                   {testkit::LanPeer::reply("9876543210", "büro 2", 40123), {}}});
  auto c = net::dialUdp(peer.addr());
  ASSERT_TRUE(c);
  (void)(*c)->setReadDeadline(deadline());
  ASSERT_TRUE((*c)->write(base::asBytes("QEV1?")));
  // One query brings two datagrams and each read takes one of them. If a reply were lost, the read
  // would fail at the deadline.
  for (int i = 0; i < 2; i++) {
    std::uint8_t buf[2048];
    auto n = (*c)->read(buf);
    ASSERT_TRUE(n);
    std::string_view d(reinterpret_cast<const char*>(buf), *n);
    ASSERT_TRUE(d.starts_with("QEV1!"));
    // Drops the five bytes of "QEV1!". The decoder takes only what follows, and the seed is stored
    // in that same form.
    d.remove_prefix(5);
    auto p = lanaddr::decodePeer(d);
    ASSERT_TRUE(p);
    // UDP does not promise an order, so either peer may come first. That is also why seeds are
    // named by index and not by ID.
    EXPECT_TRUE(p->ID == "1234567890" || p->ID == "9876543210");
    fuzzseeds::put("small_answers_fuzz", "lan-reply-" + std::to_string(i), Seed{}.byte(0).raw(d));
  }
}

TEST(AnswersCapture, RelayAnswers) {
  const std::string key = "test-relay-key-0123456789abcdefghijk";
  testkit::RelayDouble::Options o;
  // The relay double and the client that makes the tokens below must share this key, or the relay
  // would refuse the tokens.
  o.tokenKey = key;
  testkit::RelayDouble relayd(o);
  testkit::RelayHost online;
  online.candidates = {{"reflexive", "203.0.113.5"}, {"lan", {"192.168.1.20", "10.0.0.4"}},
                       {"ip6", {"2001:db8::1"}}, {"port", 9150}, {"mapped", 40000},
                       {"nat", "cone"}, {"version", "3.0.38"}};
  online.serve = [](std::shared_ptr<vtransport::Transport>) {};
  relayd.addHost("1234567890", online);
  testkit::RelayHost offline;
  offline.online = false;
  relayd.addHost("1111111111", offline);
  testkit::RelayHost busy;
  busy.busy = true;
  relayd.addHost("2222222222", busy);

  relay::Settings s;
  s.tokenKey = key;
  // Used only to make tokens; the connections themselves are opened by ask().
  relay::Client tokens(s);
  // Opens a new WebSocket for each request, sends it and returns the first message that comes
  // back. A failure at any step gives an empty string.
  auto ask = [&](const std::string& request) -> std::string {
    ws::Dialer d;
    d.HandshakeTimeout = kPatience;
    auto c = d.Dial(relayd.url("/ws"));
    if (!c) return {};
    if (!relay::sendRequest(**c, request)) return {};
    auto m = (*c)->ReadMessage();
    if (!m) return {};
    return std::string(base::asString(m->data));
  };
  int n = 0;
  // Relay seeds get the leading bytes 1, 4, 7 and so on: n is 0 for the first call and grows by
  // one with each stored answer, so the seventh gets 1 + 3 * 6 = 19. Reordering the calls changes
  // the bytes. The ASSERT leaves only this lambda, so the test goes on after an answer that does
  // not decode.
  auto keep = [&](std::string_view name, const std::string& text) {
    auto a = relay::decodeAnswer(text);
    ASSERT_TRUE(a) << text;
    fuzzseeds::put("small_answers_fuzz", "relay-" + std::string(name), Seed{}.byte(std::uint8_t(1 + 3 * n++)).raw(text));
  };

  const auto cands = ask(relay::lookupRequest("1234567890", tokens.Token("1234567890", relay::RoleView), ""));
  // Decoded here beyond what keep() checks, to be sure that the seed holds real candidates and not
  // just a well-formed answer.
  auto a = relay::decodeAnswer(cands);
  ASSERT_TRUE(a);
  auto c = relay::decodeCandidates(a->body());
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->Online);
  EXPECT_EQ(c->Port, 9150);
  keep("lookup-online", cands);
  keep("lookup-offline", ask(relay::lookupRequest("1111111111", tokens.Token("1111111111", relay::RoleView), "")));
  keep("probe", ask(relay::probeRequest("1234567890", tokens.Token("1234567890", relay::RoleView))));
  // IDs and tokens are parallel lists: the first token belongs to the first ID.
  keep("probe-many", ask(relay::probeManyRequest({"1234567890", "1111111111"},
                                                 {tokens.Token("1234567890", relay::RoleView),
                                                  tokens.Token("1111111111", relay::RoleView)})));
  // Asks with RoleControl, where the lookups and probes above use RoleView, and names the host
  // that was added as busy.
  keep("viewer-busy", ask(relay::viewerRequest("2222222222", tokens.Token("2222222222", relay::RoleControl),
                                               "viewer-00112233aabbccdd", "")));
  // The refusal of a bad token is itself an answer that must decode, so it is kept like the
  // others.
  keep("bad-token", ask(relay::lookupRequest("1234567890", "not-a-token", "")));
  // Has to come after the other lookups, because the scripted error takes the place of the normal
  // answer for a host that is online.
  relayd.script("lookup", {testkit::RelayReply::Kind::Error, "service is restarting, try later", {}});
  keep("error", ask(relay::lookupRequest("1234567890", tokens.Token("1234567890", relay::RoleView), "")));
  relayd.stop();
}

TEST(AnswersCapture, UpdateManifestAndHealth) {
  testkit::update::UpdateServer server;
  const auto signer = testkit::update::SigningKey::generate();
  server.publish("linux", "3.1.0", std::string(300, 'p'), signer);
  const std::string base = server.base();
  const std::string hostPort = base.substr(base.find("//") + 2);

  const auto [head, body] = splitHead(get(hostPort, testkit::update::UpdateServer::manifestPath("linux")));
  selfupdate::Manifest m;
  ASSERT_TRUE(base::decodeJson(body, m));
  auto pub = selfupdate::decodePublicKey(signer.publicHex());
  ASSERT_TRUE(pub);
  // Checks the signature on the manifest as decoded from the answer, with the key read back from
  // its hex text, so the two seeds below belong together.
  EXPECT_TRUE(selfupdate::signatureValid(m, *pub));
  fuzzseeds::put("small_answers_fuzz", "update-manifest", Seed{}.byte(2).raw(body));
  fuzzseeds::put("small_answers_fuzz", "update-key", Seed{}.byte(5).raw(signer.publicHex()));
  fuzzseeds::put("http_head_fuzz", "update-manifest", Seed{}.byte(9).raw(head));

  // Only "linux" was published, so this name has to give a 404. Its head is what gets stored.
  const auto [missing, missingBody] = splitHead(get(hostPort, "/apps/version-viewer-plan9.json"));
  EXPECT_EQ(missing.rfind("HTTP/1.1 404", 0), 0u) << missing;
  fuzzseeds::put("http_head_fuzz", "update-missing", Seed{}.byte(1).raw(missing));

  testkit::HostDouble host;
  const auto [healthHead, health] = splitHead(get(host.ip() + ":" + std::to_string(host.port()), "/healthz"));
  // The ID in the body shows that the answer came from the host double's health page; only the
  // head is stored.
  EXPECT_NE(health.find("1234567890"), std::string::npos);
  fuzzseeds::put("http_head_fuzz", "host-health", Seed{}.byte(2).raw(healthHead));
  host.stop();
  server.stop();
}

}  // namespace
