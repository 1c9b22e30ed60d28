/*
 * Carries out the network work behind the connectivity test: health probes of endpoints, the NAT
 * measurement and four trial punches, each reported as a flag with a sentence. Missing settings
 * are first filled with the real relay client and system functions, so a caller can replace any of
 * them. A punch trial opens its UDP sockets, works out the endpoints to offer, sends them through
 * the relay marked as a test, and then tries to open the path. Sockets and relay connections are
 * closed before a trial returns.
 */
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
#include "uitext/uitext.hpp"

namespace viewerapp {

// Only unset members are filled in; whatever the caller supplied stays. The path trials call
// globalIPv6s, lanV4 and mapPort without checking them, so settings must pass through here first.
netTestSettings resolved(netTestSettings s) {
  if (!s.relay) s.relay = &relay::client();
  if (!s.globalIPv6s) s.globalIPv6s = [] { return punch::GlobalIPv6s(); };
  if (!s.lanV4) s.lanV4 = [] { return punch::LANv4(); };
  if (!s.mapPort) {
    s.mapPort = [](std::uint16_t port, std::uint32_t lease, std::optional<base::Duration> limit) {
      // Without a limit the plain Map call is used, so how long it may take is left to portmap.
      return limit ? portmap::MapTimeout(portmap::UDP, port, lease, *limit) : portmap::Map(portmap::UDP, port, lease);
    };
  }
  if (!s.myNAT) {
    // The copy inside the function must not point back at itself.
    netTestSettings plain = s;
    plain.myNAT = nullptr;
    // The function owns its copy of the settings and stays usable after s is moved or gone. The
    // relay in that copy is still a plain pointer, so the client must outlive it.
    s.myNAT = [plain = std::move(plain)] { return measureMyNAT(plain); };
  }
  return s;
}

// Falls back to the shared client, so this also works on settings that were not resolved.
relay::Client& relayOf(const netTestSettings& s) { return s.relay ? *s.relay : relay::client(); }

std::string testText(std::string_view text) { return std::string(uitext::T(text)); }
// The English format is the lookup key, and the values are filled in after translation. Numbers
// are passed as text, which is why the formats use %s throughout.
std::string testText(std::string_view format, std::initializer_list<std::string_view> values) {
  return uitext::FillTexts(uitext::T(format), values);
}

// ---- Health probes.

std::string probeFailure(std::string_view where, const base::Error& e) {
  // The tests run from specific to general, and the first match decides. Lookup failures come
  // first because a lookup can time out too, and would otherwise be told as a computer that is
  // off.
  const std::string& m = e.message();
  auto ends = [&](std::string_view tail) { return m.ends_with(tail); };
  // A name is looked up before anything is dialled ("lookup <name>: …",
  // also inside "dial tcp: …"): the dial never began.
  const bool lookup = m.starts_with("lookup ") || m.find(": lookup ") != std::string::npos;
  // The link's own words are for the log; the line says what they mean.
  if (lookup && (ends("no such host") || e.is(base::Code::NotFound)))
    return testText("%s — that name could not be found", {where});
  // Takes every other lookup failure, timeouts included.
  if (lookup)
    return testText("%s — that name could not be looked up: this computer's name service gave no answer", {where});
  // The code and the wording are both checked, since a timeout may be recognizable by only one of
  // them.
  if (e.is(base::Code::Timeout) || ends("i/o timeout") || ends("connection timed out"))
    return testText("%s — no answer in time: the computer may be off, or a firewall drops the connection", {where});
  if (ends("connection refused"))
    return testText("%s — nothing takes connections on this port there: is VYR running and sharing on that computer?",
                    {where});
  if (ends("no route to host") || ends("host is unreachable"))
    return testText("%s — this computer has no way to that address", {where});
  if (ends("network is unreachable"))
    return testText("%s — this computer is on no network that reaches that address", {where});
  if (ends("no such host") || (e.is(base::Code::NotFound) && m.starts_with("lookup ")))
    return testText("%s — that name could not be found", {where});
  if (e.is(base::Code::Eof) || ends("connection reset by peer") || ends("broken pipe"))
    return testText("%s — the connection was cut before an answer came", {where});
  // readHealthAnswer gives a status other than 200 this form: a 404 arrives as Refused with "HTTP
  // 404". The prefix tells it from a refused connection, where no program answered.
  if (e.is(base::Code::Refused) && m.starts_with("HTTP "))
    return testText("%s — a program answered, but not with a VYR host's health answer (%s)", {where, m});
  // What was typed is quoted as it is; anything else is said as the link
  // gives it.
  if (e.is(base::Code::Invalid)) return std::string(where) + " — " + testText(m);
  return testText("%s — the check failed: %s", {where, m});
}

// Works only on a finished probe and does no network access. The line's OK starts false, so both
// early returns report a failed check.
endpointCheck endpointLine(std::string_view label, std::string_view host, int port, const healthProbe& p) {
  const std::string where = net::joinHostPort(host, std::to_string(port));
  endpointCheck c;
  c.line.Label = std::string(label);
  if (p.err) {
    c.line.Detail = probeFailure(where, *p.err);
    return c;
  }
  if (!p.fromHost) {
    // Something answered, but not a host: a web server or another program
    // on the port would otherwise pass for a direct path.
    c.line.Detail = testText("%s — answered in %sms, but not with a VYR host's health answer (another program on this port?)",
                             {where, std::to_string(p.elapsedMs)});
    return c;
  }
  // The version is added only when the answer carried one; without it the endpoint still counts as
  // reachable.
  const std::string version = p.info && !p.info->version.empty() ? testText(" · host v%s", {p.info->version}) : "";
  c.line.OK = true;
  c.line.Detail = testText("%s — reachable in %sms", {where, std::to_string(p.elapsedMs)}) + version;
  c.direct = true;
  return c;
}

endpointCheck probeEndpoint(std::string_view label, std::string_view host, int port, base::Duration limit) {
  return endpointLine(label, host, port, probeHealthz(host, port, limit));
}

// ---- NAT type.

std::string measureMyNAT(const netTestSettings& s) {
  const net::Addr reflector = relayOf(s).BuiltinReflectorAddr();
  // natLine treats this same word as a detection that is partly unavailable, so a missing
  // reflector does not look like a blocked network.
  if (!reflector.valid()) return "unknown";
  return punch::String(punch::DetectNATStable(reflector, s.myNATTimeout));
}

// ---- Path trials.

namespace {

constexpr std::string_view kNoReflector = "cannot resolve the relay's UDP reflector address";

// A test request: the role's token, no account, marked as a test.
relay::PunchRequest testRequest(const netTestSettings& s, std::string_view role, std::string_view id,
                                const pathAsker& who) {
  // The client fills in the request for this role and host; the account is then removed and the
  // test mark set, so every trial here goes out that way.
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
// On success the caller receives an open connection and has to close it. On failure conn is null
// and failure holds the text to show.
sentRequest sendTestRequest(const netTestSettings& s, const relay::PunchRequest& r) {
  auto d = relayOf(s).Dial();
  if (!d) return {nullptr, testText("relay unreachable: %s", {d.error().message()})};
  if (auto st = relay::sendRequest(*d->conn, relay::encodePunchRequest(r)); !st) {
    // Nobody else gets this connection once the send has failed, so it is closed here.
    d->conn->Close();
    return {nullptr, testText("relay write failed: %s", {st.error().message()})};
  }
  return {d->conn, {}};
}

// The host's endpoints from its "punch-ans"; none when the host is
// offline, the relay refuses, the connection fails or the time is up. The
// connection is closed either way.
std::vector<net::Addr> awaitHostEndpoints(ws::Conn& c, base::Duration limit) {
  // The limit counts from this moment, not from when the request was sent. Failure and an answer
  // without usable endpoints look the same to callers: an empty list.
  auto a = relay::awaitPunchAnswer(c, std::chrono::steady_clock::now() + limit);
  c.Close();
  if (!a) return {};
  return punch::ParseEps(a->eps, a->ep);
}

// A mapping worth offering: it worked, names a globally routable address
// and a real port.
net::Addr offeredMapping(const base::Result<portmap::Result>& m) {
  // The range is checked before the cast, because a 16-bit port would wrap: 65536 would become 0.
  // An unusable mapping gives a default address, which callers tell by valid().
  if (!m || !portmap::GloballyRoutable(m->ExternalIP) || m->ExternalPort <= 0 || m->ExternalPort > 65535) return {};
  return net::Addr(m->ExternalIP, static_cast<std::uint16_t>(m->ExternalPort));
}

// Port 0 lets the system pick a free port; callers read the chosen one from localAddr().
base::Result<net::UdpConnPtr> probeUdp4() { return net::listenUdp(net::Addr(net::IP::anyV4(), 0)); }

}  // namespace

// One socket serves the whole trial. The reflexive endpoint and the port mapping belong to its
// local port, so punching from another socket would not match what the host was told.
pathResult testPunchPath(const netTestSettings& s, std::string_view id, const pathAsker& who) {
  const net::Addr reflector = relayOf(s).BuiltinReflectorAddr();
  if (!reflector.valid()) return {false, testText(kNoReflector)};
  auto sock = probeUdp4();
  if (!sock) return {false, testText("cannot open a local UDP socket: %s", {sock.error().message()})};
  auto closeSock = base::defer([&] { (*sock)->close(); });
  const std::uint16_t localPort = (*sock)->localAddr().port;

  auto pub = punch::Reflexive(**sock, reflector, s.reflexiveTimeout);
  if (!pub) return {false, testText("reflector did not answer — outbound UDP may be blocked: %s", {pub.error().message()})};
  // A failed mapping does not end the trial: an invalid address goes to Candidates, and the public
  // and LAN endpoints remain to be offered.
  const net::Addr mapped = offeredMapping(s.mapPort(localPort, s.mapLease, s.mapTimeout));
  const auto mine = punch::Candidates(localPort, *pub, mapped, s.lanV4());

  relay::PunchRequest r = testRequest(s, "punch", id, who);
  // ep carries the public endpoint alone, while eps carries the full candidate list.
  r.ep = pub->toString();
  r.eps = punch::EpStrings(mine);
  auto sent = sendTestRequest(s, r);
  if (!sent.conn) return {false, sent.failure};
  // The relay connection is closed inside this call, before the punch; from here on only the UDP
  // socket is needed.
  const auto host = awaitHostEndpoints(*sent.conn, s.answerTimeout);
  if (host.empty()) return {false, testText("host did not answer the punch (offline, or its build predates hole punching)")};

  auto got = punch::PunchMulti(**sock, host, s.punchTimeout);
  if (!got) {
    return {false, testText("no direct UDP path to host (%s candidate(s) tried) — likely a symmetric NAT on one side (%s)",
                            {std::to_string(host.size()), got.error().message()})};
  }
  return {true, testText("direct UDP path via %s · advertised %s candidate(s), host offered %s",
                         {testText(got->ip.isPrivate() ? "LAN (same network)" : "internet hole-punch"),
                          std::to_string(mine.size()), std::to_string(host.size())})};
}

// Here the host sends first: this side publishes a reachable port and waits for the host's probe.
// No answer is read from the relay; the packet on the socket is the reply.
pathResult testReversePath(const netTestSettings& s, std::string_view id, const pathAsker& who) {
  const net::Addr reflector = relayOf(s).BuiltinReflectorAddr();
  if (!reflector.valid()) return {false, testText(kNoReflector)};
  auto sock = probeUdp4();
  if (!sock) return {false, testText("cannot open a local UDP socket: %s", {sock.error().message()})};
  auto closeSock = base::defer([&] { (*sock)->close(); });
  const std::uint16_t localPort = (*sock)->localAddr().port;

  const net::Addr mapped = offeredMapping(s.mapPort(localPort, s.mapLease, std::nullopt));
  net::Addr pub;
  // A silent reflector is not fatal in this trial, as a mapped port may be enough for the host to
  // reach. pub then stays invalid.
  if (auto p = punch::Reflexive(**sock, reflector, s.reflexiveTimeout)) pub = *p;
  const auto mine = punch::Candidates(localPort, pub, mapped, s.lanV4());
  if (mine.empty())
    return {false, testText("could not open a reachable UDP port (no UPnP on the router and no reflexive reply)")};
  // The port the host is asked to reach.
  const std::string via = mapped.valid() ? testText("UPnP-mapped port")
                          : pub.valid()  ? testText("reflexive port (public IP / full-cone only)")
                                         : "";

  relay::PunchRequest r = testRequest(s, "rdial", id, who);
  // The list was found non-empty above, so front() is valid.
  r.ep = mine.front().toString();
  r.eps = punch::EpStrings(mine);
  auto sent = sendTestRequest(s, r);
  if (!sent.conn) return {false, sent.failure};
  // The connection stays open through the wait and the punch, and closes when the function
  // returns.
  auto closeRelay = base::defer([&] { sent.conn->Close(); });

  auto first = punch::AwaitPeer(**sock, s.dialBackTimeout);
  if (!first)
    return {false, testText("the host never dialed back (via %s) — our port is not reachable from the host", {via})};
  // AwaitPeer answered the host's probe already, so the host's answer to
  // ours completes the pair.
  auto path = punch::Punch(**sock, *first, s.punchTimeout, {.peerProbed = true});
  if (!path) return {false, testText("host dialed back but the path did not confirm (%s)", {path.error().message()})};
  return {true, testText("the host dialed back and a direct UDP path opened (via %s)", {via})};
}

// Offers the public endpoints of many sockets plus predicted ones, to raise the chance that a port
// pair matches when a NAT picks a new port for each destination.
pathResult testBirthdayPath(const netTestSettings& s, std::string_view id, const pathAsker& who) {
  const net::Addr reflector = relayOf(s).BuiltinReflectorAddr();
  if (!reflector.valid()) return {false, testText(kNoReflector)};
  std::vector<net::UdpConnPtr> socks;
  // Captures the vector by reference before it is filled, so however many sockets get opened, all
  // are closed on every return.
  auto closeSocks = base::defer([&] {
    for (auto& c : socks) c->close();
  });
  // The first socket that cannot be opened ends the loop, and the trial goes on with those it has.
  for (int i = 0; i < s.birthdaySockets; ++i) {
    auto c = probeUdp4();
    if (!c) break;
    socks.push_back(std::move(*c));
  }
  std::vector<net::Addr> pubs;
  for (auto& c : socks) {
    // Sockets without a reply add no endpoint but remain in socks and still take part in the
    // punch. The queries run in turn, so their timeouts add up.
    if (auto p = punch::Reflexive(*c, reflector, s.birthdayReflexive)) pubs.push_back(*p);
  }
  if (pubs.empty()) return {false, testText("no reflexive replies — outbound UDP blocked")};
  // Observed endpoints come first and predictions follow, so the list keeps what was measured
  // ahead of what is guessed.
  std::vector<net::Addr> mine = pubs;
  for (auto& p : punch::SeqPredict(pubs, s.birthdayPredict)) mine.push_back(p);

  relay::PunchRequest r = testRequest(s, "punch", id, who);
  r.wide = true;
  r.ep = pubs.front().toString();
  r.eps = punch::EpStrings(mine);
  auto sent = sendTestRequest(s, r);
  if (!sent.conn) return {false, sent.failure};
  const auto host = awaitHostEndpoints(*sent.conn, s.answerTimeout);
  if (host.empty()) return {false, testText("host did not answer the wide punch (old build?)")};

  auto won = punch::PunchBirthday(socks, host, s.birthdayPunch);
  if (!won) {
    return {false, testText("birthday punch missed (%s sockets × %s candidates) — random-port symmetric NAT, only the relay works",
                            {std::to_string(socks.size()), std::to_string(host.size())})};
  }
  return {true, testText("birthday punch OPENED a path — a sequential-port symmetric NAT was beaten")};
}

// Needs no reflector and no port mapping: the machine's global addresses, paired with the socket's
// port, are offered as they are.
pathResult testIPv6PunchPath(const netTestSettings& s, std::string_view id, const pathAsker& who) {
  const auto own = s.globalIPv6s();
  if (own.empty()) return {false, testText("this machine has no global IPv6")};
  // An IPv6-only socket cannot carry IPv4-mapped traffic, so a success here really is an IPv6
  // path.
  auto sock = net::listenUdp(net::Addr(net::IP::anyV6(), 0), {.v6Only = true});
  if (!sock) return {false, testText("cannot open a udp6 socket: %s", {sock.error().message()})};
  auto closeSock = base::defer([&] { (*sock)->close(); });
  const std::uint16_t localPort = (*sock)->localAddr().port;
  std::vector<net::Addr> mine;
  for (const auto& a : own) {
    // Texts that do not parse, or that are not IPv6, are skipped; the check below handles a list
    // left empty by this.
    if (auto ip = net::IP::parse(a); ip && ip->is6()) mine.emplace_back(*ip, localPort);
  }
  if (mine.empty()) return {false, testText("no global IPv6 candidates")};

  relay::PunchRequest r = testRequest(s, "punch", id, who);
  // Marks the request as IPv6; the role is "punch", as in the IPv4 trial.
  r.v6 = true;
  r.ep = mine.front().toString();
  r.eps = punch::EpStrings(mine);
  auto sent = sendTestRequest(s, r);
  if (!sent.conn) return {false, sent.failure};
  const auto host = awaitHostEndpoints(*sent.conn, s.answerTimeout);
  if (host.empty()) return {false, testText("host advertised no IPv6 (its network has none, or an older build)")};

  // Both ends must have offered IPv6 addresses to get this far, so a failure is worded as a
  // firewall and not as missing IPv6.
  auto got = punch::PunchMulti(**sock, host, s.punchTimeout);
  if (!got) {
    return {false, testText("both have IPv6 but the punch didn't open (%s host candidates) — a strict IPv6 firewall on one side (%s)",
                            {std::to_string(host.size()), got.error().message()})};
  }
  return {true, testText("IPv6 hole-punch OPENED a NAT-free direct path")};
}

}  // namespace viewerapp
