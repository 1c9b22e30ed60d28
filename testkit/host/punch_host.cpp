/*
 * Answers the punch requests that the relay double hands over and turns a path that opens into a
 * session of the host double. answer() sorts a request into one of four kinds, opens UDP ports and
 * returns their endpoints, while a spawned thread does the punching. That thread gives the winning
 * port to serve() and closes ports that did not win. Options, counts and the thread list are
 * shared under mu_, and stop() joins the threads.
 */
#include "testkit/host/punch_host.hpp"

#include "base/json.hpp"
#include "vtransport/rudp.hpp"

namespace testkit {

using json = nlohmann::json;
using udp::HostPunch;

namespace {

// The viewer's candidates that a loopback host may probe.
std::vector<net::Addr> loopbackEps(const json& body) {
  // Entries that are not strings, do not parse or are not loopback are dropped without an error,
  // so the result may be empty; answer() then starts no punch.
  std::vector<net::Addr> out;
  if (!body.contains("eps") || !body["eps"].is_array()) return out;
  for (const auto& e : body["eps"]) {
    if (!e.is_string()) continue;
    auto a = net::Addr::parse(e.get<std::string>());
    if (a && a->ip.isLoopback()) out.push_back(*a);
  }
  return out;
}

// An empty list gives an empty "ep" as well, which is how this host declines a punch.
json punchAns(const std::vector<net::Addr>& eps) {
  json list = json::array();
  for (const auto& e : eps) list.push_back(e.toString());
  return json{{"type", "punch-ans"}, {"ep", eps.empty() ? "" : eps.front().toString()}, {"eps", list}};
}

}  // namespace

PunchHost::PunchHost(HostDouble& host, RelayDouble& relay, PunchHostOptions options)
    : host_(host), relay_(relay), o_(std::move(options)) {
  relay_.onPunch([this](const RelayRequest& r) { return answer(r); });
}

PunchHost::~PunchHost() { stop(); }

void PunchHost::setOptions(PunchHostOptions options) {
  std::lock_guard lk(mu_);
  o_ = std::move(options);
}

int PunchHost::requests(const std::string& kind) const {
  std::lock_guard lk(mu_);
  auto it = counts_.find(kind);
  return it == counts_.end() ? 0 : it->second;
}

void PunchHost::stop() {
  // The flag and the swap share one lock, so spawn() cannot add a thread that nobody joins.
  // Joining happens outside the lock, and nothing here cancels a running punch, so this waits
  // until it returns.
  std::vector<std::thread> ts;
  {
    std::lock_guard lk(mu_);
    stopped_ = true;
    ts.swap(threads_);
  }
  for (auto& t : ts) t.join();
}

SessionScript PunchHost::upgradable(HostDouble& host, SessionScript base) {
  // The script keeps a reference to host, which must outlive every copy of it. Sessions without
  // finished keys are passed over, and an unknown fingerprint gives no secret.
  base.upgradeSecretFor = [&host](std::string_view fingerprint) -> std::optional<base::Bytes> {
    for (const auto& s : host.sessions())
      if (s->keyed() && s->fingerprint() == fingerprint) return s->upgradeSecret();
    return std::nullopt;
  };
  return base;
}

template <class F>
void PunchHost::spawn(F f) {
  std::lock_guard lk(mu_);
  if (stopped_) return;
  threads_.emplace_back(std::move(f));
}

udp::PortPtr PunchHost::port(bool v6) {
  udp::NatBox* nat;
  {
    std::lock_guard lk(mu_);
    nat = o_.nat;
  }
  // The box serves IPv4 only; IPv6 requests get a plain port even when a box is set. Port 0 below
  // lets the system choose a free one.
  if (nat && !v6) return nat->open();
  auto p = udp::plainPort(net::Addr(v6 ? net::IP::loopbackV6() : net::IP::loopbackV4(), 0));
  return p ? *p : nullptr;
}

std::vector<net::Addr> PunchHost::endpoints(const std::vector<udp::PortPtr>& ports) {
  udp::NatBox* nat;
  net::Addr reflector;
  {
    std::lock_guard lk(mu_);
    nat = o_.nat;
    reflector = o_.reflector;
  }
  // Checking the first port is enough, because answer() opens all ports of one request with the
  // same v6 value.
  if (nat && !ports.empty() && ports.front()->local().ip.is4()) {
    return HostPunch::offer(ports, reflector, ports.size() > 1);
  }
  std::vector<net::Addr> out;
  for (const auto& p : ports) out.push_back(p->local());
  return out;
}

void PunchHost::serve(udp::PortPtr port, const net::Addr& peer) {
  auto conn = HostPunch::session(std::move(port), peer);
  opened_++;
  host_.serveSession(std::make_shared<vtransport::RUDP>(std::move(conn)));
}

json PunchHost::answer(const RelayRequest& r) {
  PunchHostOptions o;
  {
    std::lock_guard lk(mu_);
    // Working on a copy lets beforeAnswer run without mu_, so it may block or call setOptions().
    // The choices made from o stay fixed for this request, but port() and endpoints() read the box
    // anew.
    o = o_;
  }
  if (r.body.value("target", std::string()) != o.id) return json{{"type", "host-offline"}};
  const auto cands = loopbackEps(r.body);
  const bool wide = r.body.value("wide", false);
  const bool v6 = r.body.value("v6", false);
  // The order decides when flags overlap: a request with both "wide" and "v6" set counts as "wide"
  // and gets IPv4 ports.
  const std::string kind = r.role == "rdial" ? "rdial" : wide ? "wide" : v6 ? "v6" : "punch";
  {
    std::lock_guard lk(mu_);
    counts_[kind]++;
  }
  if (o.beforeAnswer) o.beforeAnswer(kind);
  const auto limit = o.punchTimeout;

  if (kind == "rdial") {
    if (o.dialsBack && !cands.empty()) {
      auto p = port(false);
      if (p) {
        spawn([this, p, cands, limit] {
          if (auto peer = HostPunch::punch(*p, cands, limit))
            serve(p, *peer);
          else
            p->close();
        });
      }
    }
    return nullptr;  // the host answers over UDP, if at all
  }
  const bool takesPart = kind == "wide" ? o.birthday : kind == "v6" ? o.v6 : o.punches;
  if (!takesPart || cands.empty()) return punchAns({});
  if (kind == "wide") {
    std::vector<udp::PortPtr> ports;
    // A port that fails to open is left out, so three wanted ports with one failure offer two.
    for (int i = 0; i < o.birthdayPorts; ++i)
      if (auto p = port(false)) ports.push_back(p);
    auto eps = endpoints(ports);
    spawn([this, ports, cands, limit] {
      if (auto won = HostPunch::birthday(ports, cands, limit)) {
        // won->port is an index into ports: if it is 1 of three, ports 0 and 2 are closed and port
        // 1 carries the session.
        for (std::size_t i = 0; i < ports.size(); ++i)
          if (i != won->port) ports[i]->close();
        serve(ports[won->port], won->peer);
      } else {
        for (auto& p : ports) p->close();
      }
    });
    return punchAns(eps);
  }
  auto p = port(kind == "v6");
  if (!p) return punchAns({});
  auto eps = endpoints({p});
  spawn([this, p, cands, limit] {
    if (auto peer = HostPunch::punch(*p, cands, limit))
      serve(p, *peer);
    else
      p->close();
  });
  return punchAns(eps);
}

}  // namespace testkit
