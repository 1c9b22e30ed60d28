/*
 * Opens direct UDP paths to a host with the relay as go-between. Each attempt opens its own
 * sockets, gathers the addresses they may be reached at, sends these to the host through the
 * relay, probes until a peer answers, and then hands the winning socket to a session client. A
 * null client means that the path did not work, and the attempt's sockets are closed by then. The
 * settings stay fixed after construction; what is shared between attempts lives in the App, whose
 * fields are read and written here under its mutex. stickyDial picks one attempt by the remembered
 * kind, and natTypes fills the App's NAT types on demand.
 */
#include "viewerapp/paths/punchpath.hpp"

#include "base/scope.hpp"
#include "punch/birthday.hpp"
#include "punch/endpoints.hpp"
#include "punch/nat.hpp"
#include "punch/punch.hpp"
#include "punch/session.hpp"
#include "relay/client.hpp"
#include "relay/exchange.hpp"
#include "relay/messages.hpp"
#include "viewerapp/session/model.hpp"
#include "vtransport/rudp.hpp"

namespace viewerapp {

std::string punchKind(const net::Addr& endpoint, std::string_view base) {
  std::string kind(base);
  const net::IP& ip = endpoint.ip;
  if (ip.valid() && (ip.isPrivate() || ip.isLinkLocalUnicast())) kind += kLANSuffix;
  return kind;
}

void closeUDPs(const std::vector<net::UdpConnPtr>& sockets) {
  for (const auto& s : sockets)
    if (s) (void)s->close();
}

namespace {

struct asker {
  std::string device;
  bool control = false;
};

// Copies both fields under one lock, so they belong together and the slow network steps that
// follow run without the mutex.
asker askerOf(App& a) {
  std::lock_guard lk(a.mu);
  return {a.device, a.askControl};
}

base::Result<net::UdpConnPtr> udp4() { return net::listenUdp(net::Addr(net::IP::anyV4(), 0)); }

// A mapping worth offering: it worked, names a globally routable address
// and a real port.
net::Addr keptMapping(const base::Result<portmap::Result>& m) {
  // The range check must come before the cast: port 70000 would wrap to 4464 in 16 bits. The
  // default address returned here is how callers see that there is no mapping.
  if (!m || !portmap::GloballyRoutable(m->ExternalIP) || m->ExternalPort <= 0 || m->ExternalPort > 65535) return {};
  return net::Addr(m->ExternalIP, static_cast<std::uint16_t>(m->ExternalPort));
}

// Sends the request on a relay connection of its own; null when no
// endpoint takes the connection or the send fails (then it is closed).
ws::ConnPtr sendPunchRequest(relay::Client& rc, const relay::PunchRequest& r) {
  auto d = rc.Dial();
  if (!d) return nullptr;
  if (auto st = relay::sendRequest(*d->conn, relay::encodePunchRequest(r)); !st) {
    (void)d->conn->Close();
    return nullptr;
  }
  return d->conn;
}

// The host's candidates from its "punch-ans" within the limit; none on
// "host-offline", "error", a read error or the time running out. The relay
// connection is closed either way.
std::vector<net::Addr> hostCandidates(const ws::ConnPtr& conn, base::Duration limit) {
  // The limit becomes a fixed point in time here, so it covers the whole wait for the answer.
  auto a = relay::awaitPunchAnswer(*conn, std::chrono::steady_clock::now() + limit);
  (void)conn->Close();
  if (!a) return {};
  return punch::ParseEps(a->eps, a->ep);
}

// Takes the socket over: the caller must have given up its own hold first, or its deferred close
// would end the new session.
clientPtr sessionClient(net::UdpConnPtr sock, const net::Addr& peer, std::string kind, bool reverse) {
  auto conn = punch::NewSession(std::move(sock), peer);
  return client::make(std::make_shared<vtransport::RUDP>(std::move(conn)), std::move(kind), reverse);
}

}  // namespace

// Fills the empty functions once, so the attempts can call them without a check. A mapping without
// a limit goes to portmap::Map, one with a limit to portmap::MapTimeout.
punchPaths::punchPaths(punchSettings s) : s_(std::move(s)) {
  if (!s_.globalIPv6s) s_.globalIPv6s = [] { return punch::GlobalIPv6s(); };
  if (!s_.lanV4) s_.lanV4 = [] { return punch::LANv4(); };
  if (!s_.mapPort) {
    s_.mapPort = [](std::uint16_t port, std::uint32_t lease, std::optional<base::Duration> limit) {
      return limit ? portmap::MapTimeout(portmap::UDP, port, lease, *limit) : portmap::Map(portmap::UDP, port, lease);
    };
  }
}

relay::Client& punchPaths::relayClient() const { return s_.relay ? *s_.relay : relay::client(); }

bool punchPaths::haveIPv6() const { return !s_.globalIPv6s().empty(); }

// Hole punch over IPv4. One socket serves the reflector query, the gateway mapping and the punch,
// because the public endpoint and the mapping hold for that local port alone. Without a public
// endpoint the attempt ends before the host is asked.
clientPtr punchPaths::tryPunch(App& a, std::string_view id) const {
  const asker who = askerOf(a);
  relay::Client& rc = relayClient();
  const net::Addr reflector = rc.BuiltinReflectorAddr();
  if (!reflector.valid()) return nullptr;
  auto sock = udp4();
  if (!sock) return nullptr;
  // Closes the socket on every early return; success empties the pointer first, which turns this
  // into a no-op.
  auto closeSock = base::defer([&] {
    if (*sock) (void)(*sock)->close();
  });
  const std::uint16_t localPort = (*sock)->localAddr().port;

  auto pub = punch::Reflexive(**sock, reflector, s_.reflexive);
  if (!pub) return nullptr;
  const net::Addr mapped = keptMapping(s_.mapPort(localPort, s_.mapLease, s_.mapLimit));
  const auto mine = punch::Candidates(localPort, *pub, mapped, s_.lanV4());

  relay::PunchRequest r = rc.punchRequest("punch", id, who.device, who.control);
  r.ep = pub->toString();
  r.eps = punch::EpStrings(mine);
  auto conn = sendPunchRequest(rc, r);
  if (!conn) return nullptr;
  const auto host = hostCandidates(conn, s_.answer);
  if (host.empty()) return nullptr;

  auto got = punch::PunchMulti(**sock, host, s_.punch);
  if (!got) return nullptr;
  auto s = std::exchange(*sock, nullptr);
  return sessionClient(std::move(s), *got, punchKind(*got, kHolePunch), false);
}

// Lets the host probe first, instead of waiting for its answer message as tryPunch does. A missing
// public endpoint is tolerated as long as some candidate is left, and the mapping is requested
// without a time limit.
clientPtr punchPaths::tryReverseDial(App& a, std::string_view id) const {
  const asker who = askerOf(a);
  relay::Client& rc = relayClient();
  const net::Addr reflector = rc.BuiltinReflectorAddr();
  if (!reflector.valid()) return nullptr;
  auto sock = udp4();
  if (!sock) return nullptr;
  auto closeSock = base::defer([&] {
    if (*sock) (void)(*sock)->close();
  });
  const std::uint16_t localPort = (*sock)->localAddr().port;

  const net::Addr mapped = keptMapping(s_.mapPort(localPort, s_.mapLease, std::nullopt));
  net::Addr pub;  // without a reflexive answer the mapped and LAN candidates still go
  if (auto p = punch::Reflexive(**sock, reflector, s_.reflexive)) pub = *p;
  const auto mine = punch::Candidates(localPort, pub, mapped, s_.lanV4());
  if (mine.empty()) return nullptr;

  relay::PunchRequest r = rc.punchRequest("rdial", id, who.device, who.control);
  // The first candidate stands in for the public endpoint, since pub may be invalid at this point.
  r.ep = mine.front().toString();
  r.eps = punch::EpStrings(mine);
  auto d = rc.Dial();
  if (!d) return nullptr;
  // The relay connection stays open, unread, until the attempt ends.
  auto closeRelay = base::defer([&] { (void)d->conn->Close(); });
  if (!relay::sendRequest(*d->conn, relay::encodePunchRequest(r))) return nullptr;

  // The first probe is answered by AwaitPeer, so the punch that follows is
  // complete with the host's answer to our own probe: the host stops probing
  // once its side of the pair is complete and would send no second one.
  auto first = punch::AwaitPeer(**sock, s_.awaitPeer);
  if (!first) return nullptr;
  auto got = punch::Punch(**sock, *first, s_.punch, {.peerProbed = true});
  if (!got) return nullptr;
  auto s = std::exchange(*sock, nullptr);
  return sessionClient(std::move(s), *got, punchKind(*got, kReverse), true);
}

// Punches between global IPv6 addresses. No reflector or gateway is asked: this machine's own
// addresses, each with the socket's port, are the candidates.
clientPtr punchPaths::tryPunchIPv6(App& a, std::string_view id) const {
  const auto own = s_.globalIPv6s();
  if (own.empty()) return nullptr;
  const asker who = askerOf(a);
  relay::Client& rc = relayClient();
  auto sock = net::listenUdp(net::Addr(net::IP::anyV6(), 0), {.v6Only = true});
  if (!sock) return nullptr;
  auto closeSock = base::defer([&] {
    if (*sock) (void)(*sock)->close();
  });
  const std::uint16_t localPort = (*sock)->localAddr().port;
  std::vector<net::Addr> mine;
  for (const auto& t : own) {
    // Text that does not parse as IPv6 is skipped. The socket is bound to the any address, so one
    // port goes with each of them.
    if (auto ip = net::IP::parse(t); ip && ip->is6()) mine.emplace_back(*ip, localPort);
  }
  if (mine.empty()) return nullptr;

  relay::PunchRequest r = rc.punchRequest("punch", id, who.device, who.control);
  r.v6 = true;
  r.ep = mine.front().toString();
  r.eps = punch::EpStrings(mine);
  auto conn = sendPunchRequest(rc, r);
  if (!conn) return nullptr;
  const auto host = hostCandidates(conn, s_.answer);
  if (host.empty()) return nullptr;

  auto got = punch::PunchMulti(**sock, host, s_.punch);
  if (!got) return nullptr;
  auto s = std::exchange(*sock, nullptr);
  return sessionClient(std::move(s), *got, std::string(kIPv6Punch), false);
}

// Punches from many sockets at once, offering the host their observed public endpoints, predicted
// further ones and the LAN addresses. The sockets must stay open from the reflector query to the
// punch, as each observed endpoint belongs to its socket.
clientPtr punchPaths::tryPunchBirthday(App& a, std::string_view id) const {
  const asker who = askerOf(a);
  relay::Client& rc = relayClient();
  const net::Addr reflector = rc.BuiltinReflectorAddr();
  if (!reflector.valid()) return nullptr;
  std::vector<net::UdpConnPtr> socks;
  auto closeSocks = base::defer([&] { closeUDPs(socks); });
  std::vector<net::Addr> pubs;
  for (int i = 0; i < s_.birthdaySockets; ++i) {
    auto c = udp4();
    // Running out of sockets is no failure: the attempt goes on with those already open. A socket
    // without a reflector answer also stays in the set and takes part in the punch.
    if (!c) break;
    socks.push_back(*c);
    // The queries run one after another, so their waits add up: with 10 sockets and 3 s each, a
    // silent reflector would cost 30 s.
    if (auto p = punch::Reflexive(**c, reflector, s_.birthdayReflexive)) pubs.push_back(*p);
  }
  if (pubs.empty()) return nullptr;

  std::vector<net::Addr> mine = pubs;
  for (const auto& p : punch::SeqPredict(pubs, s_.birthdayPredict)) mine.push_back(p);
  // The set cannot be empty here, since an observed endpoint needs an open socket. LAN candidates
  // carry the first socket's port alone.
  const std::uint16_t firstPort = socks.front()->localAddr().port;
  for (const auto& t : s_.lanV4()) {
    if (auto ip = net::IP::parse(t); ip && ip->valid()) mine.emplace_back(*ip, firstPort);
  }

  relay::PunchRequest r = rc.punchRequest("punch", id, who.device, who.control);
  r.wide = true;
  r.ep = pubs.front().toString();
  r.eps = punch::EpStrings(mine);
  auto conn = sendPunchRequest(rc, r);
  if (!conn) return nullptr;
  const auto host = hostCandidates(conn, s_.answer);
  if (host.empty()) return nullptr;

  // A pair whose announcement the host never acknowledged is a failure
  // here: the two ends might have settled on different pairs.
  auto won = punch::PunchBirthday(socks, host, s_.birthdayPunch);
  if (!won) return nullptr;
  std::vector<net::UdpConnPtr> rest;
  // The winner is left out by pointer, so that the deferred close does not shut the socket the
  // session now uses.
  for (auto& s : socks)
    if (s != won->socket) rest.push_back(s);
  socks = std::move(rest);  // the deferred close takes every other socket
  return sessionClient(won->socket, won->peer, punchKind(won->peer, kBirthdayPunch), false);
}

// Repeats the single attempt that matches the remembered kind and tries no other one; a kind that
// no branch matches gives null. The status callback may be empty.
clientPtr punchPaths::stickyDial(App& a, std::string_view id, const pathStatusFunc& status) const {
  const std::string kind = a.recalledPath(id);
  auto say = [&](std::string_view s) {
    if (status) status(s);
  };
  if (kind == kReverse) {
    say("reverse-dialing (last known path)…");
    return tryReverseDial(a, id);
  }
  if (kind == kIPv6Punch) {
    // Checked before the status is set, so no text appears for an attempt that cannot start.
    if (!haveIPv6()) return nullptr;
    say("IPv6-punching (last known path)…");
    return tryPunchIPv6(a, id);
  }
  if (kind == kHolePunch || kind == std::string(kHolePunch) + std::string(kLANSuffix)) {
    say("hole-punching (last known path)…");
    return tryPunch(a, id);
  }
  if (kind == kBirthdayPunch) {
    say("birthday-punching (last known path)…");
    return tryPunchBirthday(a, id);
  }
  return nullptr;
}

std::string punchPaths::detectMyNAT() const {
  const net::Addr reflector = relayClient().BuiltinReflectorAddr();
  if (!reflector.valid()) return "unknown";
  return punch::String(punch::DetectNATStable(reflector, s_.natTimeout));
}

// Returns the host's type first, then this machine's. Known values come from the App. The mutex is
// released during the measurement and the lookup, so two callers may both do the work, and the
// later store stays.
std::pair<std::string, std::string> punchPaths::natTypes(App& a, std::string_view id) const {
  std::string mine, theirs;
  {
    std::lock_guard lk(a.mu);
    mine = a.myNATKind;
    theirs = a.hostNATKind;
  }
  if (mine.empty()) {
    // Any text is kept, "unknown" included, so a later call finds it filled and does not measure
    // again.
    mine = detectMyNAT();
    std::lock_guard lk(a.mu);
    a.myNATKind = mine;
  }
  if (theirs.empty()) {
    auto lookup = a.dialers().lookup;
    // A missing lookup function is turned into an error, so one test covers it, a failed lookup
    // and an empty type. In these cases the host's type stays empty and the next call asks again.
    if (auto c = lookup ? lookup(id) : base::Result<relay::Candidates>(base::fail("no lookup")); c && !c->Nat.empty()) {
      theirs = c->Nat;
      std::lock_guard lk(a.mu);
      a.hostNATKind = theirs;
    }
  }
  return {theirs, mine};
}

}  // namespace viewerapp
