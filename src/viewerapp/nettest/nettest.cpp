#include "viewerapp/nettest/nettest.hpp"

#include <fmt/format.h>

#include <utility>

#include "base/scope.hpp"
#include "net/addr.hpp"
#include "net/udp.hpp"
#include "punch/birthday.hpp"
#include "punch/endpoints.hpp"
#include "punch/nat.hpp"
#include "punch/punch.hpp"
#include "relay/client.hpp"
#include "relay/exchange.hpp"
#include "relay/messages.hpp"

namespace viewerapp {

netTestSettings resolved(netTestSettings s) {
  if (!s.relay) s.relay = &relay::client();
  if (!s.globalIPv6s) s.globalIPv6s = [] { return punch::GlobalIPv6s(); };
  if (!s.lanV4) s.lanV4 = [] { return punch::LANv4(); };
  if (!s.mapPort) {
    s.mapPort = [](std::uint16_t port, std::uint32_t lease, std::optional<base::Duration> limit) {
      return limit ? portmap::MapTimeout(portmap::UDP, port, lease, *limit) : portmap::Map(portmap::UDP, port, lease);
    };
  }
  if (!s.myNAT) {
    // The copy inside the function must not point back at itself.
    netTestSettings plain = s;
    plain.myNAT = nullptr;
    s.myNAT = [plain = std::move(plain)] { return measureMyNAT(plain); };
  }
  return s;
}

relay::Client& relayOf(const netTestSettings& s) { return s.relay ? *s.relay : relay::client(); }

// ---- Health probes.

endpointCheck endpointLine(std::string_view label, std::string_view host, int port, const healthProbe& p) {
  const std::string where = net::joinHostPort(host, std::to_string(port));
  endpointCheck c;
  c.line.Label = std::string(label);
  if (p.err) {
    c.line.Detail = where + " — " + p.err->message();
    return c;
  }
  if (!p.fromHost) {
    // Something answered, but not a host: a web server or another program
    // on the port would otherwise pass for a direct path.
    c.line.Detail = fmt::format("{} — answered in {}ms, but not with a VYR host's health answer (another program on this port?)",
                                where, p.elapsedMs);
    return c;
  }
  const std::string version = p.info && !p.info->version.empty() ? " · host v" + p.info->version : "";
  c.line.OK = true;
  c.line.Detail = fmt::format("{} — reachable in {}ms{}", where, p.elapsedMs, version);
  c.direct = true;
  return c;
}

endpointCheck probeEndpoint(std::string_view label, std::string_view host, int port, base::Duration limit) {
  return endpointLine(label, host, port, probeHealthz(host, port, limit));
}

// ---- NAT type.

std::string measureMyNAT(const netTestSettings& s) {
  const net::Addr reflector = relayOf(s).BuiltinReflectorAddr();
  if (!reflector.valid()) return "unknown";
  return punch::String(punch::DetectNATStable(reflector, s.myNATTimeout));
}

// ---- Path trials.

namespace {

constexpr std::string_view kNoReflector = "cannot resolve the relay's UDP reflector address";

// A test request: the role's token, no account, marked as a test.
relay::PunchRequest testRequest(const netTestSettings& s, std::string_view role, std::string_view id,
                                const pathAsker& who) {
  relay::PunchRequest r = relayOf(s).punchRequest(role, id, who.device, who.control);
  r.account.reset();
  r.test = true;
  return r;
}

// A relay connection that carries the request, or the failure text.
struct sentRequest {
  ws::ConnPtr conn;
  std::string failure;
};
sentRequest sendTestRequest(const netTestSettings& s, const relay::PunchRequest& r) {
  auto d = relayOf(s).Dial();
  if (!d) return {nullptr, "relay unreachable: " + d.error().message()};
  if (auto st = relay::sendRequest(*d->conn, relay::encodePunchRequest(r)); !st) {
    d->conn->Close();
    return {nullptr, "relay write failed: " + st.error().message()};
  }
  return {d->conn, {}};
}

// The host's endpoints from its "punch-ans"; none when the host is
// offline, the relay refuses, the connection fails or the time is up. The
// connection is closed either way.
std::vector<net::Addr> awaitHostEndpoints(ws::Conn& c, base::Duration limit) {
  auto a = relay::awaitPunchAnswer(c, std::chrono::steady_clock::now() + limit);
  c.Close();
  if (!a) return {};
  return punch::ParseEps(a->eps, a->ep);
}

// A mapping worth offering: it worked, names a globally routable address
// and a real port.
net::Addr offeredMapping(const base::Result<portmap::Result>& m) {
  if (!m || !portmap::GloballyRoutable(m->ExternalIP) || m->ExternalPort <= 0 || m->ExternalPort > 65535) return {};
  return net::Addr(m->ExternalIP, static_cast<std::uint16_t>(m->ExternalPort));
}

base::Result<net::UdpConnPtr> probeUdp4() { return net::listenUdp(net::Addr(net::IP::anyV4(), 0)); }

}  // namespace

pathResult testPunchPath(const netTestSettings& s, std::string_view id, const pathAsker& who) {
  const net::Addr reflector = relayOf(s).BuiltinReflectorAddr();
  if (!reflector.valid()) return {false, std::string(kNoReflector)};
  auto sock = probeUdp4();
  if (!sock) return {false, "cannot open a local UDP socket: " + sock.error().message()};
  auto closeSock = base::defer([&] { (*sock)->close(); });
  const std::uint16_t localPort = (*sock)->localAddr().port;

  auto pub = punch::Reflexive(**sock, reflector, s.reflexiveTimeout);
  if (!pub) return {false, "reflector did not answer — outbound UDP may be blocked: " + pub.error().message()};
  const net::Addr mapped = offeredMapping(s.mapPort(localPort, s.mapLease, s.mapTimeout));
  const auto mine = punch::Candidates(localPort, *pub, mapped, s.lanV4());

  relay::PunchRequest r = testRequest(s, "punch", id, who);
  r.ep = pub->toString();
  r.eps = punch::EpStrings(mine);
  auto sent = sendTestRequest(s, r);
  if (!sent.conn) return {false, sent.failure};
  const auto host = awaitHostEndpoints(*sent.conn, s.answerTimeout);
  if (host.empty()) return {false, "host did not answer the punch (offline, or its build predates hole punching)"};

  auto got = punch::PunchMulti(**sock, host, s.punchTimeout);
  if (!got) {
    return {false, fmt::format("no direct UDP path to host ({} candidate(s) tried) — likely a symmetric NAT on one side ({})",
                               host.size(), got.error().message())};
  }
  return {true, fmt::format("direct UDP path via {} · advertised {} candidate(s), host offered {}",
                            got->ip.isPrivate() ? "LAN (same network)" : "internet hole-punch", mine.size(),
                            host.size())};
}

pathResult testReversePath(const netTestSettings& s, std::string_view id, const pathAsker& who) {
  const net::Addr reflector = relayOf(s).BuiltinReflectorAddr();
  if (!reflector.valid()) return {false, std::string(kNoReflector)};
  auto sock = probeUdp4();
  if (!sock) return {false, "cannot open a local UDP socket: " + sock.error().message()};
  auto closeSock = base::defer([&] { (*sock)->close(); });
  const std::uint16_t localPort = (*sock)->localAddr().port;

  const net::Addr mapped = offeredMapping(s.mapPort(localPort, s.mapLease, std::nullopt));
  net::Addr pub;
  if (auto p = punch::Reflexive(**sock, reflector, s.reflexiveTimeout)) pub = *p;
  const auto mine = punch::Candidates(localPort, pub, mapped, s.lanV4());
  if (mine.empty()) return {false, "could not open a reachable UDP port (no UPnP on the router and no reflexive reply)"};
  // The port the host is asked to reach.
  const std::string via = mapped.valid() ? "UPnP-mapped port"
                          : pub.valid()  ? "reflexive port (public IP / full-cone only)"
                                         : "";

  relay::PunchRequest r = testRequest(s, "rdial", id, who);
  r.ep = mine.front().toString();
  r.eps = punch::EpStrings(mine);
  auto sent = sendTestRequest(s, r);
  if (!sent.conn) return {false, sent.failure};
  auto closeRelay = base::defer([&] { sent.conn->Close(); });

  auto first = punch::AwaitPeer(**sock, s.dialBackTimeout);
  if (!first) return {false, fmt::format("the host never dialed back (via {}) — our port is not reachable from the host", via)};
  // AwaitPeer answered the host's probe already, so the host's answer to
  // ours completes the pair.
  auto path = punch::Punch(**sock, *first, s.punchTimeout, {.peerProbed = true});
  if (!path) return {false, fmt::format("host dialed back but the path did not confirm ({})", path.error().message())};
  return {true, fmt::format("the host dialed back and a direct UDP path opened (via {})", via)};
}

pathResult testBirthdayPath(const netTestSettings& s, std::string_view id, const pathAsker& who) {
  const net::Addr reflector = relayOf(s).BuiltinReflectorAddr();
  if (!reflector.valid()) return {false, std::string(kNoReflector)};
  std::vector<net::UdpConnPtr> socks;
  auto closeSocks = base::defer([&] {
    for (auto& c : socks) c->close();
  });
  for (int i = 0; i < s.birthdaySockets; ++i) {
    auto c = probeUdp4();
    if (!c) break;
    socks.push_back(std::move(*c));
  }
  std::vector<net::Addr> pubs;
  for (auto& c : socks) {
    if (auto p = punch::Reflexive(*c, reflector, s.birthdayReflexive)) pubs.push_back(*p);
  }
  if (pubs.empty()) return {false, "no reflexive replies — outbound UDP blocked"};
  std::vector<net::Addr> mine = pubs;
  for (auto& p : punch::SeqPredict(pubs, s.birthdayPredict)) mine.push_back(p);

  relay::PunchRequest r = testRequest(s, "punch", id, who);
  r.wide = true;
  r.ep = pubs.front().toString();
  r.eps = punch::EpStrings(mine);
  auto sent = sendTestRequest(s, r);
  if (!sent.conn) return {false, sent.failure};
  const auto host = awaitHostEndpoints(*sent.conn, s.answerTimeout);
  if (host.empty()) return {false, "host did not answer the wide punch (old build?)"};

  auto won = punch::PunchBirthday(socks, host, s.birthdayPunch);
  if (!won) {
    return {false, fmt::format("birthday punch missed ({} sockets × {} candidates) — random-port symmetric NAT, only the relay works",
                               socks.size(), host.size())};
  }
  return {true, "birthday punch OPENED a path — a sequential-port symmetric NAT was beaten"};
}

pathResult testIPv6PunchPath(const netTestSettings& s, std::string_view id, const pathAsker& who) {
  const auto own = s.globalIPv6s();
  if (own.empty()) return {false, "this machine has no global IPv6"};
  auto sock = net::listenUdp(net::Addr(net::IP::anyV6(), 0), {.v6Only = true});
  if (!sock) return {false, "cannot open a udp6 socket: " + sock.error().message()};
  auto closeSock = base::defer([&] { (*sock)->close(); });
  const std::uint16_t localPort = (*sock)->localAddr().port;
  std::vector<net::Addr> mine;
  for (const auto& a : own) {
    if (auto ip = net::IP::parse(a); ip && ip->is6()) mine.emplace_back(*ip, localPort);
  }
  if (mine.empty()) return {false, "no global IPv6 candidates"};

  relay::PunchRequest r = testRequest(s, "punch", id, who);
  r.v6 = true;
  r.ep = mine.front().toString();
  r.eps = punch::EpStrings(mine);
  auto sent = sendTestRequest(s, r);
  if (!sent.conn) return {false, sent.failure};
  const auto host = awaitHostEndpoints(*sent.conn, s.answerTimeout);
  if (host.empty()) return {false, "host advertised no IPv6 (its network has none, or an older build)"};

  auto got = punch::PunchMulti(**sock, host, s.punchTimeout);
  if (!got) {
    return {false, fmt::format("both have IPv6 but the punch didn't open ({} host candidates) — a strict IPv6 firewall on one side ({})",
                               host.size(), got.error().message())};
  }
  return {true, "IPv6 hole-punch OPENED a NAT-free direct path"};
}

}  // namespace viewerapp
