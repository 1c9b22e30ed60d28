#pragma once
// LAN discovery: one broadcast request ("QEV1?") and the records that host
// components on the network send back ("QEV1!" and a JSON object). The
// application's LAN scan is a thin call to discoverPeers.
//
// Replies are not authenticated (the protocol has no means to): anyone on
// the network can claim to be a host. A listed peer is therefore only a
// suggestion of an address to dial; the session's end-to-end handshake is
// what proves the host. What a reply may put on screen is kept tame: the
// address is the sender's own, texts lose control characters, and a port
// that is not a port reads as none (0).
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/bytes.hpp"
#include "base/clock.hpp"
#include "net/addr.hpp"

namespace lanaddr {

// One host found on the LAN.
struct peerInfo {
  std::string ID;       // "id"
  std::string Name;     // "name"
  std::string IP;       // "ip": replaced by the address the reply came from
  std::int64_t Port = 0;  // "port": the host's listening port; 0 when none (or not a port)
  std::string Version;  // "version"
  friend bool operator==(const peerInfo&, const peerInfo&) = default;
};

inline constexpr std::string_view kDiscoverRequest = "QEV1?";
inline constexpr std::string_view kDiscoverReplyPrefix = "QEV1!";

struct DiscoverSettings {
  std::uint16_t listenPort = 9155;  // falls back to any free port when taken
  std::uint16_t peerPort = 9152;
  // Where requests go; unset: BroadcastTargets(peerPort).
  std::optional<std::vector<net::Addr>> targets;
  // Runs once the requests went out (a test holds the scan there, as a
  // busy machine may).
  std::function<void()> afterSend;
};

// Gathers replies: drops what is not a reply, replies without an ID and
// replies from this machine (loopback or one of localIPs); keeps the last
// reply per ID.
class PeerCollector {
 public:
  explicit PeerCollector(std::set<std::string> localIPs) : local_(std::move(localIPs)) {}
  // True when the datagram was kept.
  bool add(base::ByteView datagram, const net::IP& from);
  // Sorted by Name, byte by byte.
  std::vector<peerInfo> peers() const;

 private:
  std::set<std::string> local_;
  std::map<std::string, peerInfo> byID_;
};

// Decodes the JSON of a reply (after the prefix); nullopt when it does not
// decode or has no ID.
std::optional<peerInfo> decodePeer(std::string_view json);

// Broadcasts a request and lists the hosts that answer within timeout
// (always waits the whole time). Never fails: an empty list when nothing
// answered or no socket could be opened.
std::vector<peerInfo> discoverPeers(base::Duration timeout);
std::vector<peerInfo> discoverPeers(const DiscoverSettings& s, base::Duration timeout);

}  // namespace lanaddr
