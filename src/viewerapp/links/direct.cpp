#include "viewerapp/links/direct.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <system_error>

#include "base/chan.hpp"
#include "base/quote.hpp"
#include "base/strings.hpp"
#include "base/tasks.hpp"
#include "base/waitgroup.hpp"
#include "net/addr.hpp"
#include "net/interfaces.hpp"
#include "dbg/quiet.hpp"
#include "relay/id.hpp"
#include "viewerapp/links/healthz.hpp"
#include "vtransport/ws.hpp"
#include "ws/dialer.hpp"

namespace viewerapp {

namespace {

constexpr std::size_t refusalMaxBytes = 512;

// A host text that can stand in a URL as it is: an IP address or a name
// of letters, digits, dots and hyphens. Anything else (a slash, a '@', a
// blank, a zone) would change what the URL says.
bool validDialHost(std::string_view h) {
  if (h.empty() || h.size() > 253) return false;
  if (h.find(':') != std::string_view::npos) return net::IP::parse(h).has_value();
  return std::all_of(h.begin(), h.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
  });
}

bool validPort(int p) { return p > 0 && p <= 65535; }

// Form encoding of one query value: unreserved characters stay, a blank
// becomes '+', everything else %XX.
std::string formEscape(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

std::size_t utf8Length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 0;
}

}  // namespace

namespace {

// An address a host can really be dialled at: unicast, not unspecified,
// not in 0/8 or the reserved 240/4, not IPv6 link-local (no zone to go
// with it); loopback only when allowed.
std::optional<std::string> usableAddress(std::string_view text, bool allowLoopback) {
  auto ip = net::IP::parse(text);
  if (!ip) return std::nullopt;
  if (ip->isLoopback()) {
    if (!allowLoopback) return std::nullopt;
    return ip->toString();
  }
  if (ip->isUnspecified() || ip->isMulticast() || ip->isBroadcast()) return std::nullopt;
  if (ip->is6() && ip->isLinkLocalUnicast()) return std::nullopt;
  if (ip->is4()) {
    const auto b = ip->bytes4();
    if (b[0] == 0 || b[0] >= 240) return std::nullopt;
  }
  if (!ip->isGlobalUnicast() && !ip->isLinkLocalUnicast()) return std::nullopt;
  return ip->toString();
}

}  // namespace

std::vector<ep> directEndpoints(const relay::Candidates& c, bool haveGlobalIPv6) {
  // Loopback candidates name this very machine; they are the host only
  // when the service saw the host come from loopback too.
  const auto reflexive = net::IP::parse(c.Reflexive);
  const bool allowLoopback = reflexive && reflexive->isLoopback();
  std::vector<ep> out;
  auto add = [&](const std::string& host, int port, const char* kind) {
    if (out.size() >= kMaxDirectEndpoints || !validPort(port)) return;
    auto addr = usableAddress(host, allowLoopback);
    if (!addr) return;
    for (const auto& e : out)
      if (e.host == *addr && e.port == port) return;
    out.push_back(ep{*addr, port, kind});
  };
  add(c.Reflexive, c.Port, "public-IP");
  if (c.Mapped != 0) add(c.Reflexive, c.Mapped, "UPnP-port");
  if (haveGlobalIPv6)
    for (const auto& a : c.IP6) add(a, c.Port, "IPv6");
  for (const auto& a : c.LAN) add(a, c.Port, "LAN");
  return out;
}

std::string streamURL(std::string_view host, int port, std::string_view device, bool control) {
  return fmt::format("ws://{}/stream?device={}&e2e=1&role={}", net::joinHostPort(host, std::to_string(port)),
                     formEscape(device), control ? "control" : "view");
}

std::string refusalText(std::string_view body) {
  body = body.substr(0, std::min(body.size(), refusalMaxBytes));
  std::string out;
  out.reserve(body.size());
  std::size_t i = 0;
  while (i < body.size()) {
    const auto lead = static_cast<unsigned char>(body[i]);
    const std::size_t n = utf8Length(lead);
    if (n == 1) {
      if (lead == '\t' || lead == '\n' || lead == '\r') {
        out += ' ';
      } else if (lead >= 0x20 && lead != 0x7F) {
        out += static_cast<char>(lead);
      }
      ++i;
      continue;
    }
    // A broken or cut-off sequence is dropped byte by byte; the C1 controls
    // (U+0080 to U+009F) go like the ASCII ones.
    if (n == 0 || i + n > body.size() || !base::validUtf8(body.substr(i, n))) {
      ++i;
      continue;
    }
    const bool c1 = lead == 0xC2 && static_cast<unsigned char>(body[i + 1]) < 0xA0;
    if (!c1) out.append(body.substr(i, n));
    i += n;
  }
  return std::string(base::trimSpace(out));
}

base::Result<clientPtr> dialTimeout(std::string_view host, int port, std::string_view device, bool control,
                                    base::Duration timeout) {
  if (!validDialHost(host) || !validPort(port))
    return base::fail(base::Code::Invalid,
                      "direct dial: invalid address " + base::quote(net::joinHostPort(host, std::to_string(port))));
  ws::Dialer d;
  d.HandshakeTimeout = timeout;
  net::HttpResponse answer;
  auto conn = d.Dial(streamURL(host, port, device, control), nullptr, &answer);
  if (!conn) {
    // The host's own explanation of a refusal says more than "403 Forbidden".
    if (answer.statusCode == 403) {
      if (auto why = refusalText(base::asString(answer.body)); !why.empty())
        return base::fail(base::Code::Refused, std::move(why));
    }
    return base::fail(conn.error());
  }
  return client::make(vtransport::NewWS(std::move(*conn)));
}

std::vector<std::string> localGlobalIPv6s() {
  std::vector<std::string> out;
  auto ifs = net::interfaces();
  if (!ifs) return out;
  for (const auto& i : *ifs)
    for (const auto& a : i.addrs)
      if (a.ip.is6() && a.ip.isGlobalUnicast() && !a.ip.isPrivate()) out.push_back(a.ip.toString());
  return out;
}

namespace {

// One race of direct dials, shared by its workers and the caller.
struct directRace {
  std::vector<ep> eps;
  std::string id, device;
  bool control = false;
  base::TimePoint deadline;
  wrongHostFunc onWrongHost;
  std::atomic<std::size_t> next{0};
  base::Chan<clientPtr> results;
  base::WaitGroup pending;
  explicit directRace(std::size_t n) : results(n) {}
};

base::Duration remaining(base::TimePoint deadline) {
  return std::max(base::Duration::zero(), deadline - std::chrono::steady_clock::now());
}

// One endpoint: its health answer must name the host dialled, then the link.
void dialOne(directRace& r, const ep& e) {
  const auto health = probeHealthz(e.host, e.port, remaining(r.deadline));
  if (!health.info) return;  // nothing, or no VYR host, answered
  const std::string reported = relay::NormalizeID(health.info->id);
  if (reported != r.id) {
    dbg::Quiet("direct: the {} endpoint answered as host {}, not {} — passed over", e.kind,
               reported.empty() ? std::string("(no ID)") : base::displaySafe(reported, 32), r.id);
    if (r.onWrongHost) r.onWrongHost(e, reported);
    return;
  }
  if (std::chrono::steady_clock::now() >= r.deadline) return;
  if (auto cl = dialTimeout(e.host, e.port, r.device, r.control, remaining(r.deadline))) {
    (*cl)->pathKind = e.kind;
    if (r.results.trySend(*cl) != base::ChanStatus::Ok) (*cl)->close();
  }
}

void runWorker(const std::shared_ptr<directRace>& r) {
  for (;;) {
    const std::size_t i = r->next.fetch_add(1);
    if (i >= r->eps.size() || std::chrono::steady_clock::now() >= r->deadline) break;
    dialOne(*r, r->eps[i]);
  }
  r->pending.done();
}

// A little more than the limit: what the last dial needs to hand its link over.
constexpr base::Duration kRaceGrace = std::chrono::milliseconds(250);

}  // namespace

clientPtr dialDirect(const relay::Candidates& c, std::string_view id, std::string_view device, bool control,
                     base::Duration timeout, const directDialOptions& opt) {
  if (!c.Online) return nullptr;
  bool v6 = false;
  if (!c.IP6.empty()) v6 = opt.haveGlobalIPv6 ? opt.haveGlobalIPv6() : !localGlobalIPv6s().empty();
  auto eps = directEndpoints(c, v6);
  if (eps.empty()) return nullptr;

  // Room for every endpoint's client, so no dial ever waits on it.
  auto race = std::make_shared<directRace>(eps.size());
  race->eps = std::move(eps);
  race->id = relay::NormalizeID(id);
  race->device = std::string(device);
  race->control = control;
  race->deadline = std::chrono::steady_clock::now() + timeout;
  race->onWrongHost = opt.onWrongHost;
  const std::size_t workers = std::clamp<std::size_t>(opt.maxInFlight, 1, race->eps.size());
  race->pending.add(static_cast<int>(workers));
  for (std::size_t w = 0; w < workers; ++w) {
    try {
      base::spawn("direct dial", [race] { runWorker(race); });
    } catch (const std::system_error&) {
      race->pending.done();  // fewer workers; the others go through the list
    }
  }
  base::spawn("direct dial end", [race] {
    race->pending.wait();
    race->results.close();
  });

  std::optional<clientPtr> first;
  (void)race->results.recvUntil(first, race->deadline + kRaceGrace);
  // Links that answer after the winner, or after the caller gave up, are
  // closed unused.
  base::spawn("direct dial late links", [race] {
    while (auto late = race->results.recv()) (*late)->close();
  });
  return first ? *first : nullptr;
}

}  // namespace viewerapp
