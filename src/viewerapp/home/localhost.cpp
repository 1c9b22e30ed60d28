#include "viewerapp/home/localhost.hpp"

#include <charconv>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>

#include "base/strings.hpp"
#include "dbg/quiet.hpp"
#include "net/httpclient.hpp"
#include "net/peer_uid.hpp"
#include "net/tcp.hpp"

namespace viewerapp {

namespace {

constexpr std::string_view kForeign = "local host api: another user's program holds the port";
constexpr std::string_view kSilent = "local host api: the program on the port does not take connections";
constexpr std::string_view kUnchecked = "local host api: whose program holds the port cannot be told";

// The connection a call left in the queue of a program that did not take
// it, by port: while it still waits there, no call adds another one (a
// program that never accepts would otherwise gather one every second).
struct waitingConn {
  net::Addr host, mine;  // the listener's end and this end
};
std::mutex waitingMu;
std::map<int, waitingConn>& waiting() {
  static auto* m = new std::map<int, waitingConn>;  // read by calls until the process ends
  return *m;
}

// Whether the connection left at the port is still waiting to be taken;
// once it was taken, or is gone, or cannot be looked at, it is forgotten.
bool stillWaiting(int port, net::SocketOwners& owners) {
  std::optional<waitingConn> w;
  {
    std::lock_guard lk(waitingMu);
    if (auto it = waiting().find(port); it != waiting().end()) w = it->second;
  }
  if (!w) return false;
  auto row = owners.find(w->host, w->mine);
  if (row && net::waitingToBeTaken(*row)) return true;
  std::lock_guard lk(waitingMu);
  waiting().erase(port);
  return false;
}

// Nothing is sent to a listener that is not this user's own (or root's).
// Nor to one whose owner cannot be told at all (the check cannot run here),
// nor to one whose program did not take the connection by the deadline:
// that connection is kept in mind, so the next call makes no second one
// while it still waits. Any other failure of the check is no other user's
// for sure: that call fails as it stands.
base::Status ownListener(const net::TcpConn& c, base::TimePoint deadline, net::SocketOwners& owners) {
  auto st = net::checkListenerIsOurs(c, deadline, owners);
  if (st) return {};
  if (st.error().is(base::Code::Refused))
    return base::fail(base::Code::Refused, std::string(kForeign) + " (" + st.error().message() + ")");
  if (net::ownerCheckFaultOf(st.error()) != net::ownerCheckFault::none)
    return base::fail(base::Code::Other, std::string(kUnchecked) + " (" + st.error().message() + ")");
  if (st.error().is(base::Code::Timeout)) {
    std::lock_guard lk(waitingMu);
    waiting()[c.remoteAddr().port] = {c.remoteAddr(), c.localAddr()};
    return base::fail(base::Code::Timeout, std::string(kSilent) + " (" + st.error().message() + ")");
  }
  return base::fail(st.error().wrap("local host api"));
}

// A path of our own making: "/" and visible ASCII, so nothing typed or
// received can turn the request towards another place.
bool plainPath(std::string_view path) {
  if (path.empty() || path.front() != '/' || path.starts_with("//")) return false;
  for (char ch : path) {
    auto c = static_cast<unsigned char>(ch);
    if (c <= 0x20 || c >= 0x7f || c == '\\' || c == '#' || c == '@') return false;
  }
  return true;
}

}  // namespace

int localHostPortFrom(const prefs& p, const envLookup& env, std::string* problem) {
  auto port = [&](std::optional<int> v, const char* from) -> int {
    if (v && *v >= 1 && *v <= 65535) return *v;
    if (problem) *problem = std::string("local host api: ") + from + " is no port from 1 to 65535 — 9150 is used";
    return kDefaultHostApiPort;
  };
  if (env) {
    if (const char* e = env(kEnvHostApiPort); e && !base::trimSpace(e).empty()) {
      const std::string_view text = base::trimSpace(e);
      int v = 0;
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
      return port(ec == std::errc() && end == text.data() + text.size() ? std::optional(v) : std::nullopt,
                  kEnvHostApiPort);
    }
  }
  if (p.HostApiPort == 0) return kDefaultHostApiPort;
  return port(p.HostApiPort, "the hostApiPort setting");
}

int localHostPortSetting() {
  std::string problem;
  const int port = localHostPortFrom(loadPrefs(), [](const char* n) { return std::getenv(n); }, &problem);
  if (!problem.empty()) dbg::Quiet("{}", problem);
  return port;
}

bool heldByAnotherUser(const base::Error& e) { return e.is(base::Code::Refused) && e.message().starts_with(kForeign); }

portHolder heldBy(const base::Error& e) {
  if (heldByAnotherUser(e)) return portHolder::anotherUser;
  if (e.is(base::Code::Timeout) && e.message().starts_with(kSilent)) return portHolder::silent;
  if (e.message().starts_with(kUnchecked)) return portHolder::unknown;
  return portHolder::none;
}

std::string_view uncheckedReason(const base::Error& e) {
  if (heldBy(e) != portHolder::unknown) return {};
  return net::ownerCheckFaultOf(e) == net::ownerCheckFault::denied ? kCheckDenied : kCheckMissing;
}

std::string_view heldNote(const base::Error& e) {
  switch (heldBy(e)) {
    case portHolder::anotherUser: return kForeignHostNote;
    case portHolder::silent: return kSilentHostNote;
    case portHolder::unknown: return kUncheckedHostNote;
    case portHolder::none: break;
  }
  return {};
}

bool reachedNoHost(const base::Error& e) {
  // A failed dial reads "dial tcp <address>: <why>".
  return heldBy(e) != portHolder::none || e.message().starts_with("dial tcp ");
}

std::string localHostURL(int port, std::string_view path) {
  return "http://127.0.0.1:" + std::to_string(port) + std::string(path);
}

std::string bodyText(const net::HttpResponse& r) { return std::string(r.body.begin(), r.body.end()); }

base::Result<net::HttpResponse> localHostClient::request(std::string_view method, std::string_view path,
                                                         std::string body, std::size_t maxBody, bool cut) const {
  if (port_ < 1 || port_ > 65535) return base::fail(base::Code::Invalid, "local host api: invalid port " + std::to_string(port_));
  if (!plainPath(path)) return base::fail(base::Code::Invalid, "local host api: invalid path");
  net::HttpRequest req;
  req.method = std::string(method);
  req.url = localHostURL(port_, path);
  if (method != "GET") {
    req.headers.emplace_back("Content-Type", "application/json");
    req.body = std::move(body);
  }
  net::HttpClientOptions o;
  o.maxBody = maxBody;
  o.failOverLimit = !cut;
  o.allowHttps = false;
  const base::TimePoint deadline = std::chrono::steady_clock::now() + timeout_;
  net::SocketOwners& owners = owners_ ? *owners_ : net::kernelSocketOwners();
  if (stillWaiting(port_, owners))
    return base::fail(base::Code::Timeout,
                      std::string(kSilent) + " (an earlier connection still waits to be taken: no new one is made)");
  o.checkConn = [deadline, &owners](const net::TcpConn& c) { return ownListener(c, deadline, owners); };
  return net::httpDo(req, deadline, o);
}

base::Result<net::HttpResponse> localHostClient::get(std::string_view path, std::size_t maxBody, bool cut) const {
  return request("GET", path, {}, maxBody, cut);
}

base::Result<net::HttpResponse> localHostClient::send(std::string_view method, std::string_view path,
                                                      const base::OrderedJson& body, std::size_t maxBody,
                                                      bool cut) const {
  return request(method, path, base::dumpJson(body), maxBody, cut);
}

void from_json(base::JsonReader& r, vyrShareVerdict& v) { r.get("state", v.State).get("text", v.Text).get("reason", v.Reason); }

void from_json(base::JsonReader& r, vyrHostStatus& s) {
  r.get("version", s.Version).get("id", s.ID).get("name", s.Name).get("viewers", s.Viewers).get("pinSet", s.PinSet);
  r.get("share", s.Share).get("shareSwitch", s.ShareSwitch).get("sharing", s.Sharing).get("warnings", s.Warnings);
  r.get("relayToday", s.RelayTodayLine).get("account", s.AccountLine).get("inControl", s.InControl);
  r.get("bytesUp", s.BytesUp).get("grantSaved", s.GrantSaved).get("direct_bytes", s.DirectBytes);
  r.get("relay_bytes", s.RelayBytes).get("pinFails", s.PinFails).get("receipt", s.Receipt);
}

void from_json(base::JsonReader& r, vyrHostSession& s) {
  r.get("id", s.ID).get("who", s.Who).get("transport", s.Transport).get("seconds", s.Seconds);
}

void from_json(base::JsonReader& r, vyrHostChatMessage& m) {
  r.get("name", m.Name).get("text", m.Text).get("ts", m.Ts).get("fromHost", m.FromHost);
}

void from_json(base::JsonReader& r, vyrHostChat& c) { r.get("ver", c.Ver).get("messages", c.Messages); }

void from_json(base::JsonReader& r, vyrE2EStatus& e) { r.get("custom", e.Custom); }

void from_json(base::JsonReader& r, vyrServiceStatus& s) {
  r.get("supported", s.Supported).get("installed", s.Installed).get("running", s.Running);
}

void from_json(base::JsonReader& r, vyrAutostartStatus& s) {
  r.get("supported", s.Supported).get("installed", s.Installed).get("asked", s.Asked);
}

void from_json(base::JsonReader& r, vyrMenuStatus& s) { r.get("supported", s.Supported).get("installed", s.Installed); }

base::Result<vyrHostStatus> fetchVYRHost(const localHostClient& c) {
  auto r = c.get("/api/status");
  if (!r) return std::unexpected(r.error());
  if (r->statusCode != 200) return base::fail("host status: " + r->status);
  vyrHostStatus s;
  if (auto st = decodeBody(*r, s); !st) return std::unexpected(st.error());
  return s;
}

}  // namespace viewerapp
