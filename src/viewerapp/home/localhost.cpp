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

// The connection a call left in the queue of a program that did not take
// it, by port, with what that call found: while it still waits there, no
// call adds another one (a program that never accepts would otherwise
// gather one every second).
struct waitingConn {
  net::Addr host, mine;  // the listener's end and this end
  apiFailure found;
};
std::mutex waitingMu;
std::map<int, waitingConn>& waiting() {
  static auto* m = new std::map<int, waitingConn>;  // read by calls until the process ends
  return *m;
}

// What the call that left a connection waiting at the port found, while
// that connection still waits to be taken; once it was taken, or is gone,
// or cannot be looked at, it is forgotten.
std::optional<apiFailure> stillWaiting(int port, net::SocketOwners& owners) {
  std::optional<waitingConn> w;
  {
    std::lock_guard lk(waitingMu);
    if (auto it = waiting().find(port); it != waiting().end()) w = it->second;
  }
  if (!w) return std::nullopt;
  auto row = owners.find(w->host, w->mine);
  if (row && net::waitingToBeTaken(*row)) return w->found;
  std::lock_guard lk(waitingMu);
  waiting().erase(port);
  return std::nullopt;
}

// Who holds the port, by what the check of the connection found. A program
// that closed the connection at once closes every connection so, whoever's
// it is (the listening socket of another user's is found anotherUser).
portHolder holderOf(const net::PeerCheck& seen) {
  switch (seen.is) {
    case net::peerIs::ours: return portHolder::none;
    case net::peerIs::anotherUser: return portHolder::anotherUser;
    case net::peerIs::closedAtOnce: return portHolder::closesAtOnce;
    case net::peerIs::neverTaken: return portHolder::silent;
    case net::peerIs::gone: return portHolder::nothing;
    case net::peerIs::cannotCheck: return portHolder::unknown;
  }
  return portHolder::unknown;
}

base::Code codeOf(portHolder h) {
  switch (h) {
    case portHolder::anotherUser: return base::Code::Refused;
    case portHolder::silent: return base::Code::Timeout;
    case portHolder::closesAtOnce: return base::Code::Eof;
    default: return base::Code::Other;
  }
}

std::unexpected<apiFailure> failed(base::Error e, portHolder held = portHolder::none, int checkErr = 0,
                                   std::uint64_t listener = 0) {
  return std::unexpected(apiFailure{std::move(e), held, checkErr, listener});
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

bool heldByAnotherUser(const apiFailure& e) { return e.held == portHolder::anotherUser; }

bool reachedNoHost(const apiFailure& e) { return e.held != portHolder::none; }

std::string_view heldNote(const apiFailure& e) {
  if (e.sent) return {};
  switch (e.held) {
    case portHolder::anotherUser: return kForeignHostNote;
    case portHolder::closesAtOnce: return kClosingHostNote;
    case portHolder::silent: return kSilentHostNote;
    case portHolder::unknown: return kUncheckedHostNote;
    case portHolder::nothing: return kNoHostNote;
    case portHolder::none: break;
  }
  return {};
}

std::string_view failureNote(const apiFailure& e) {
  if (const std::string_view held = heldNote(e); !held.empty()) return held;
  return e.error.is(base::Code::Timeout) ? kSlowHostNote : kBrokenAnswerNote;
}

std::string localHostURL(int port, std::string_view path) {
  return "http://127.0.0.1:" + std::to_string(port) + std::string(path);
}

std::string bodyText(const net::HttpResponse& r) { return std::string(r.body.begin(), r.body.end()); }

apiResult<net::HttpResponse> localHostClient::request(std::string_view method, std::string_view path,
                                                      std::string body, std::size_t maxBody, bool cut,
                                                      std::uint64_t* listener, bool* sent,
                                                      std::stop_token stop) const {
  if (sent) *sent = false;
  if (port_ < 1 || port_ > 65535)
    return failed(base::Error(base::Code::Invalid, "local host api: invalid port " + std::to_string(port_)));
  if (!plainPath(path)) return failed(base::Error(base::Code::Invalid, "local host api: invalid path"));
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
  o.stop = std::move(stop);
  const base::TimePoint start = std::chrono::steady_clock::now();
  const base::TimePoint deadline = start + timeout_;
  net::SocketOwners& owners = owners_ ? *owners_ : net::kernelSocketOwners();
  if (auto w = stillWaiting(port_, owners)) {
    w->error = base::Error(w->error.code(), "local host api: an earlier connection still waits to be taken: no new "
                                            "one is made (" + w->error.message() + ")");
    return std::unexpected(std::move(*w));
  }
  // Nothing is sent to a listener that is not this user's own (or root's),
  // nor to one whose owner cannot be told at all (the check cannot run
  // here), nor to one whose program did not take the connection by the
  // deadline: that connection is kept in mind, so the next call makes no
  // second one while it still waits.
  std::optional<net::PeerCheck> seen;
  o.checkConn = [&](const net::TcpConn& c) -> base::Status {
    seen = net::checkListener(c, deadline, owners);
    if (seen->ours()) {
      // The request goes out right after a check that passed.
      if (sent) *sent = true;
      return {};
    }
    const portHolder held = holderOf(*seen);
    base::Error e(codeOf(held), "local host api: " + seen->text());
    if (seen->queued) {
      std::lock_guard lk(waitingMu);
      waiting()[c.remoteAddr().port] = {c.remoteAddr(), c.localAddr(),
                                        apiFailure{e, held, seen->err, seen->listener}};
    }
    return base::fail(std::move(e));
  };
  std::uint64_t answered = 0;
  o.answerBytes = &answered;
  auto r = net::httpDo(req, start + answerTimeout_, o);
  if (r) {
    if (listener) *listener = seen ? seen->listener : 0;
    return std::move(*r);
  }
  // No connection was made: nothing listens on the port.
  if (!seen) return failed(r.error(), portHolder::nothing);
  // A program of this user's whose connection the check found still open,
  // and which then ended it without a byte of answer: the same program as
  // one whose connection the check finds closed already, said the same
  // whichever of the two the check happened to see.
  auto f = failed(r.error(), holderOf(*seen), seen->err, seen->listener);
  f.error().sent = seen->ours();
  if (seen->ours() && answered == 0 && !r.error().is(base::Code::Timeout)) f.error().held = portHolder::closesAtOnce;
  return f;
}

apiResult<net::HttpResponse> localHostClient::get(std::string_view path, std::size_t maxBody, bool cut,
                                                  std::uint64_t* listener) const {
  return request("GET", path, {}, maxBody, cut, listener);
}

apiResult<net::HttpResponse> localHostClient::send(std::string_view method, std::string_view path,
                                                   const base::OrderedJson& body, std::size_t maxBody, bool cut,
                                                   bool* sent, std::stop_token stop) const {
  return request(method, path, base::dumpJson(body), maxBody, cut, nullptr, sent, std::move(stop));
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

apiResult<vyrHostStatus> fetchVYRHost(const localHostClient& c, std::uint64_t* listener) {
  auto r = c.get("/api/status", localHostClient::kMaxBody, false, listener);
  if (!r) return std::unexpected(std::move(r.error()));
  if (r->statusCode != 200) return failed(base::Error("host status: " + r->status));
  vyrHostStatus s;
  if (auto st = decodeBody(*r, s); !st) return failed(st.error());
  return s;
}

}  // namespace viewerapp
