/*
 * Carries out the viewer's requests to the relay service. A request dials through Try, which walks
 * the endpoint list and remembers the endpoint that worked, then sends one message and reads
 * answers until the one it waits for arrives. Lookup runs its whole exchange inside Try; the other
 * requests run only the dial there, so a failure after connecting is not retried at another
 * endpoint. Settings are swapped atomically, while the account and the endpoint list each have a
 * lock of their own.
 */
#include "relay/client.hpp"

#include <fmt/format.h>

#include <chrono>
#include <mutex>

#include "base/json.hpp"
#include "base/scope.hpp"
#include "base/strings.hpp"
#include "net/resolve.hpp"
#include "net/url.hpp"
#include "relay/exchange.hpp"
#include "ws/dialer.hpp"

namespace relay {

namespace {

// Deadlines come from the steady clock, not from the clock in the settings, which here serves only
// the wall time of tokens; replacing that clock does not move the time-outs.
base::TimePoint after(base::Duration d) { return std::chrono::steady_clock::now() + d; }

}  // namespace

Client::Client(Settings s) : settings_(std::make_shared<const Settings>(std::move(s))) {}

// The new object is complete before it is swapped in, and the old one lives on while a request
// still holds its pointer.
void Client::Configure(Settings s) { settings_.store(std::make_shared<const Settings>(std::move(s))); }

void Client::SetAccount(std::string account) {
  std::unique_lock lk(accountMu_);
  account_ = std::move(account);
}

std::string Client::Account() const {
  std::shared_lock lk(accountMu_);
  return account_;
}

std::string Client::Token(std::string_view target, std::string_view role) const {
  auto s = settings();
  base::Clock& clock = s->clock ? *s->clock : base::systemClock();
  // Whole seconds, with the fraction cut off: a wall time of 100.9 s goes into the token as 100.
  auto unixNow = std::chrono::duration_cast<std::chrono::seconds>(clock.wallNow().time_since_epoch()).count();
  return makeToken(s->tokenKey, target, role, unixNow);
}

std::vector<std::string> Client::tokensFor(const std::vector<std::string>& targets) const {
  std::vector<std::string> out;
  out.reserve(targets.size());
  for (const auto& t : targets) out.push_back(Token(t, RoleView));
  return out;
}

void Client::SetEndpoints(const std::vector<std::string>& urls) {
  std::vector<std::string> list;
  for (const auto& u : urls) {
    auto t = base::trimSpace(u);
    if (!t.empty()) list.emplace_back(t);
  }
  // Both fields change in one locked section, so Endpoints() cannot run between the two steps and
  // put the old favourite in front of the new list.
  std::unique_lock lk(epMu_);
  endpoints_ = std::move(list);
  lastGood_.clear();
}

std::vector<std::string> Client::BuiltinEndpoints() const {
  auto s = settings();
  return {s->plainEndpoint, s->secureEndpoint};
}

std::vector<std::string> Client::effectiveList(const Settings& s) const {
  if (endpoints_.empty()) return {s.plainEndpoint, s.secureEndpoint};
  return endpoints_;
}

std::vector<std::string> Client::Endpoints() const {
  auto s = settings();
  std::vector<std::string> list;
  std::string last;
  {
    std::shared_lock lk(epMu_);
    list = effectiveList(*s);
    last = lastGood_;
  }
  // The reordering works on copies, outside the lock. With the list a, b, c and b as the last good
  // one, the result is b, a, c.
  if (last.empty()) return list;
  std::vector<std::string> out{last};
  for (auto& e : list)
    if (e != last) out.push_back(std::move(e));
  return out;
}

// Works on the copy that Endpoints() returns and holds no lock while op runs, so a slow dial does
// not block SetEndpoints. If a fails and b succeeds, the next call starts with b; if both fail,
// the caller gets a's error, and the last good endpoint stays as it was.
base::Status Client::Try(const EndpointOp& op) {
  std::optional<base::Error> first;
  for (const auto& url : Endpoints()) {
    auto st = op(url);
    if (st) {
      std::unique_lock lk(epMu_);
      lastGood_ = url;
      return {};
    }
    if (!first) first = st.error();
  }
  if (!first) return base::fail(base::Code::NotFound, "relay: no endpoints");
  return base::fail(*first);
}

base::Result<ws::ConnPtr> Client::dialOne(const Settings& s, const std::string& url) const {
  ws::Dialer d;
  d.HandshakeTimeout = s.dialTimeout;
  d.TLSConfig = s.tls;
  auto c = d.Dial(url);
  if (!c) return std::unexpected(c.error());
  (*c)->SetReadLimit(s.signalReadLimit);
  return *c;
}

// The connection is handed over open, and closing it falls to the caller; the requests below do so
// with a deferred close.
base::Result<Dialed> Client::Dial() {
  auto s = settings();
  Dialed out;
  auto st = Try([&](const std::string& url) -> base::Status {
    auto c = dialOne(*s, url);
    if (!c) return std::unexpected(c.error());
    out.conn = *c;
    out.endpoint = url;
    return {};
  });
  if (!st) return std::unexpected(st.error());
  return out;
}

base::Result<Candidates> Client::Lookup(std::string_view target) {
  Candidates out;
  // An endpoint that accepts the connection but yields no candidates counts as failed, so the next
  // one is tried. Each attempt has its own time-outs: two endpoints that connect and then stay
  // silent cost the lookup time-out twice.
  auto st = Try([&](const std::string& url) -> base::Status {
    auto c = lookupAt(url, target);
    if (!c) return std::unexpected(c.error());
    out = std::move(*c);
    return {};
  });
  if (!st) return std::unexpected(st.error());
  return out;
}

base::Result<Candidates> Client::lookupAt(std::string_view url, std::string_view target) {
  auto s = settings();
  auto c = dialOne(*s, std::string(url));
  if (!c) return std::unexpected(c.error());
  ws::ConnPtr conn = *c;
  auto closer = base::defer([&] { (void)conn->Close(); });
  if (auto st = sendRequest(*conn, lookupRequest(target, Token(target, RoleView), Account())); !st)
    return std::unexpected(st.error());
  // Set once, before the loop: answers of other types are skipped without extending the wait, so a
  // talkative service cannot keep the lookup going.
  if (auto st = conn->SetReadDeadline(after(s->lookupTimeout)); !st) return std::unexpected(st.error());
  for (;;) {
    auto a = readAnswer(*conn);
    if (!a) return std::unexpected(a.error());
    if (a->type != "candidates") continue;
    // A candidates answer that does not decode is skipped as well, and the loop reads on until a
    // usable one comes or the read fails.
    if (auto cand = decodeCandidates(a->body())) return std::move(*cand);
  }
}

net::Addr Client::ReflectorAddr(std::string_view url) const {
  auto s = settings();
  auto u = net::parseUrl(url);
  if (!u) return {};
  std::string host = u->hostname();
  if (host.empty()) return {};
  // A literal needs no resolver and is kept whatever its family; the IPv4 choice below concerns
  // names only. The port always comes from the settings, not from the URL.
  if (auto ip = net::IP::parse(host)) return net::Addr(*ip, s->reflectorPort);
  auto ips = net::resolve(host, after(s->resolveTimeout));
  if (!ips) return {};
  for (const auto& ip : *ips)
    if (ip.is4()) return net::Addr(ip, s->reflectorPort);
  return {};
}

net::Addr Client::BuiltinReflectorAddr() const { return ReflectorAddr(settings()->plainEndpoint); }

base::Result<ws::ConnPtr> Client::DialViewer(std::string_view target, std::string_view device, bool control) {
  auto s = settings();
  ws::ConnPtr conn;
  auto st = Try([&](const std::string& url) -> base::Status {
    auto c = dialOne(*s, url);
    if (!c) return std::unexpected(c.error());
    conn = *c;
    return {};
  });
  if (!st) return std::unexpected(st.error().wrap("relay unreachable"));
  auto closer = base::defer([&] { (void)conn->Close(); });
  // Replaces the signalling limit set by dialOne before the request goes out, so session data
  // arriving right behind "ready" is already read under the session's limit.
  conn->SetReadLimit(s->sessionReadLimit);
  std::string token = Token(target, control ? RoleControl : RoleView);
  if (auto w = sendRequest(*conn, viewerRequest(target, token, device, Account())); !w) return std::unexpected(w.error());
  if (auto d = conn->SetReadDeadline(after(s->viewerTimeout)); !d) return std::unexpected(d.error());
  for (;;) {
    auto a = readAnswer(*conn);
    if (!a) return std::unexpected(a.error());
    if (a->type == "ready") {
      // A zero time point removes the deadline, which would otherwise cut off the running session.
      // The deferred close is dismissed only after this succeeds, so a failure here still closes
      // the connection.
      if (auto d = conn->SetReadDeadline(base::TimePoint{}); !d) return std::unexpected(d.error());
      closer.dismiss();
      return conn;
    }
    if (a->type == "error") {
      auto msg = a->text("message");
      if (!msg) continue;  // an answer that does not decode is skipped
      return base::fail(base::Code::Refused, "relay: " + shownText(*msg));
    }
    if (a->type == "host-offline")
      return base::fail(base::Code::NotFound, fmt::format("host {} is offline (not reachable via the relay)", target));
    if (a->type == "busy") return base::fail(base::Code::Refused, fmt::format("host {} is busy (too many viewers)", target));
  }
}

base::Result<bool> Client::Probe(std::string_view target) {
  auto s = settings();
  auto d = Dial();
  if (!d) return std::unexpected(d.error());
  ws::ConnPtr conn = d->conn;
  auto closer = base::defer([&] { (void)conn->Close(); });
  if (auto st = sendRequest(*conn, probeRequest(target, Token(target, RoleView))); !st) return std::unexpected(st.error());
  if (auto st = conn->SetReadDeadline(after(s->probeTimeout)); !st) return std::unexpected(st.error());
  for (;;) {
    auto a = readAnswer(*conn);
    if (!a) return std::unexpected(a.error());
    if (a->type != "probe") continue;
    const base::Json* on = a->member("online");
    // A probe answer with "online" missing or null means offline, not an error.
    if (!on || on->is_null()) return false;
    if (on->is_boolean()) return on->get<bool>();
    // Any other value does not decode as a single answer.
  }
}

namespace {

// An object from ID to bool; nullopt for anything else.
std::optional<PresenceMap> presenceObject(const base::Json* v) {
  // One value that is not a boolean rejects the whole object: a true and b 1 give nullopt, not a
  // table holding only a. An empty object is valid and gives an empty table.
  if (!v || !v->is_object()) return std::nullopt;
  PresenceMap m;
  for (const auto& [id, on] : v->items()) {
    if (!on.is_boolean()) return std::nullopt;
    m[id] = on.get<bool>();
  }
  return m;
}

}  // namespace

base::Status Client::ProbeMany(const std::vector<std::string>& targets, PresenceMap& online) {
  online.clear();
  if (targets.empty()) return {};
  auto s = settings();
  auto d = Dial();
  if (!d) return std::unexpected(d.error());
  {
    // The inner block closes the batch connection before the fallback starts, where each Probe
    // dials anew.
    ws::ConnPtr conn = d->conn;
    auto closer = base::defer([&] { (void)conn->Close(); });
    if (auto st = sendRequest(*conn, probeManyRequest(targets, tokensFor(targets))); !st) return st;
    if (auto st = conn->SetReadDeadline(after(s->probeTimeout)); !st) return st;
    for (;;) {
      auto a = readAnswer(*conn);
      if (!a) return std::unexpected(a.error());
      if (a->type != "probe") continue;
      if (auto m = presenceObject(a->member("online"))) {
        online = std::move(*m);
        return {};
      }
      break;
    }
  }
  // A service that answers a batch with a single value is asked once per host.
  for (const auto& t : targets) {
    // The first failure ends the run but keeps earlier results: for a, b, c with b failing, online
    // holds only a. Each host has its own probe time-out, so the total wait can grow with the
    // list.
    auto r = Probe(t);
    if (!r) return std::unexpected(r.error());
    online[t] = *r;
  }
  return {};
}

base::Status Client::Watch(const std::vector<std::string>& targets, std::stop_token stop, const PresenceFunc& onUpdate) {
  if (targets.empty()) return {};
  auto s = settings();
  auto d = Dial();
  if (!d) return std::unexpected(d.error());
  ws::ConnPtr conn = d->conn;
  auto closer = base::defer([&] { (void)conn->Close(); });
  // Closing the connection is what ends a blocked read when the caller stops.
  std::stop_callback onStop(stop, [conn] { (void)conn->Close(); });

  // If stop was requested before the callback was registered, the callback has already run and
  // closed the connection. A send that fails for that reason is a normal end, hence the stop test
  // before the error is returned.
  if (auto st = sendRequest(*conn, watchRequest(targets, tokensFor(targets))); !st) {
    if (stop.stop_requested()) return {};
    return st;
  }
  (void)conn->SetReadDeadline(after(s->watchFirstTimeout));
  // The handler is stored in the connection itself; capturing the shared pointer there would make
  // the connection keep itself alive.
  ws::Conn* raw = conn.get();
  base::Duration idle = s->watchIdleTimeout, pongWait = s->pongTimeout;
  // Pings do not reach the loop below as answers, so the handler has to renew the deadline itself;
  // otherwise a watch without presence changes would time out although the service is alive.
  conn->SetPingHandler([raw, idle, pongWait](std::string_view payload) -> base::Status {
    auto st = raw->WriteControl(ws::PongMessage, base::asBytes(payload), after(pongWait));
    // The silence allowed counts from when the watch listens again: the
    // time spent answering (a slow link, a busy machine) is ours, not the
    // service's, and must not use up the wait for its next ping.
    (void)raw->SetReadDeadline(after(idle));
    return st;
  });

  PresenceMap table;
  for (;;) {
    auto a = readAnswer(*conn);
    if (!a) {
      if (stop.stop_requested()) return {};
      return std::unexpected(a.error());
    }
    if (a->type == "error") {
      auto msg = a->text("message");
      if (!msg) continue;
      return base::fail(base::Code::Refused, "relay: " + shownText(*msg));
    }
    if (a->type != "presence") continue;
    auto id = a->text("id");
    if (!id) continue;
    const base::Json* on = a->member("online");
    // An update with an ID changes one entry, one with an empty ID replaces the table. From a
    // true, b false, an update of a to false gives a false, b false; a full update holding only b
    // true then drops a. Updates of the wrong shape change nothing and do not renew the deadline.
    if (!id->empty()) {
      if (!on || !on->is_boolean()) continue;
      table[*id] = on->get<bool>();
    } else {
      auto m = presenceObject(on);
      if (!m) continue;
      table = std::move(*m);
    }
    (void)conn->SetReadDeadline(after(idle));
    // The table is lent by reference and changes with later updates, so a receiver that needs it
    // after returning must copy it.
    onUpdate(table);
  }
}

PunchRequest Client::punchRequest(std::string_view role, std::string_view target, std::string_view device,
                                  bool control) const {
  PunchRequest r;
  r.role = std::string(role);
  r.target = std::string(target);
  // The role argument names the kind of request; the token's role follows the control flag
  // instead, so that the token and the flag sent beside it agree.
  r.token = Token(target, control ? RoleControl : RoleView);
  r.account = Account();
  r.device = std::string(device);
  r.control = control;
  return r;
}

Client& client() {
  // Built on first use, which the language makes thread-safe, and with default settings until
  // Configure is called.
  static Client c;
  return c;
}

}  // namespace relay
