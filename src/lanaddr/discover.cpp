#include "lanaddr/discover.hpp"

#include <algorithm>
#include <array>
#include <stop_token>

#include "base/json.hpp"
#include "base/strings.hpp"
#include "base/tasks.hpp"
#include "lanaddr/lanaddr.hpp"
#include "net/udp.hpp"

namespace lanaddr {

namespace {

// A flood of made-up IDs cannot grow the list without bound.
constexpr std::size_t kMaxPeers = 1024;

struct wirePeer {
  std::string id, name, ip, version;
  std::int64_t port = 0;
};

void from_json(base::JsonReader& r, wirePeer& p) {
  r.get("id", p.id);
  r.get("name", p.name);
  r.get("ip", p.ip);
  r.get("port", p.port);
  r.get("version", p.version);
}

}  // namespace

std::optional<peerInfo> decodePeer(std::string_view json) {
  base::JsonLimits lim;
  lim.maxBytes = 4096;
  lim.maxDepth = 8;
  auto w = base::decodeJson<wirePeer>(json, lim);
  if (!w || w->id.empty()) return std::nullopt;
  peerInfo p;
  p.ID = base::stripControl(w->id);
  p.Name = base::stripControl(w->name);
  p.IP = base::stripControl(w->ip);
  p.Version = base::stripControl(w->version);
  p.Port = (w->port >= 1 && w->port <= 65535) ? w->port : 0;
  if (p.ID.empty()) return std::nullopt;
  return p;
}

bool PeerCollector::add(base::ByteView datagram, const net::IP& from) {
  auto text = base::asString(datagram);
  if (text.size() <= 4 || !base::startsWith(text, kDiscoverReplyPrefix)) return false;
  auto p = decodePeer(text.substr(kDiscoverReplyPrefix.size()));
  if (!p) return false;
  p->IP = from.toString();
  if (from.isLoopback() || local_.count(p->IP)) return false;
  if (byID_.size() >= kMaxPeers && !byID_.count(p->ID)) return false;
  byID_[p->ID] = std::move(*p);
  return true;
}

std::vector<peerInfo> PeerCollector::peers() const {
  std::vector<peerInfo> out;
  out.reserve(byID_.size());
  for (const auto& [id, p] : byID_) out.push_back(p);
  std::stable_sort(out.begin(), out.end(), [](const peerInfo& a, const peerInfo& b) { return a.Name < b.Name; });
  return out;
}

std::vector<peerInfo> discoverPeers(base::Duration timeout) { return discoverPeers(DiscoverSettings{}, timeout); }

std::vector<peerInfo> discoverPeers(const DiscoverSettings& s, base::Duration timeout) {
  auto sock = net::listenUdp(net::Addr(net::IP::anyV4(), s.listenPort));
  if (!sock) sock = net::listenUdp(net::Addr(net::IP::anyV4(), 0));
  if (!sock) return {};
  auto& c = **sock;
  (void)setBroadcast(c);
  auto targets = s.targets ? *s.targets : BroadcastTargets(s.peerPort);
  for (const auto& t : targets) (void)c.writeTo(base::asBytes(kDiscoverRequest), t);
  PeerCollector col(LocalIPs());
  (void)c.setReadDeadline(std::chrono::steady_clock::now() + timeout);
  if (s.afterSend) s.afterSend();
  // The end of the program does not wait out the listening time: the
  // close wakes the read, and the scan lists what came so far.
  std::stop_callback onStop(base::taskStopToken(), [&c] { (void)c.close(); });
  std::array<std::uint8_t, 2048> buf;
  for (;;) {
    auto d = c.readFrom(buf);
    if (!d) break;
    col.add(std::span(buf.data(), d->n), d->from.ip);
  }
  // Answers that came within the listening time count even when this
  // thread got its turn only after it (a busy machine): they are read from
  // the socket before it closes.
  while (auto d = c.readQueued(buf)) col.add(std::span(buf.data(), d->n), d->from.ip);
  (void)c.close();
  return col.peers();
}

}  // namespace lanaddr
