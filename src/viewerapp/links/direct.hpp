#pragma once
// Direct links to a host's own session endpoint ("/stream" on its TCP port,
// 9150 unless it says otherwise): one dial to a typed address, or a race
// over every address the relay reported for a host, the first answer
// winning. The link that comes back still has to run the end-to-end
// handshake like any other.
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "relay/candidates.hpp"
#include "viewerapp/links/conn.hpp"

namespace viewerapp {

// One direct endpoint of a host and the path kind its link carries if it wins.
struct ep {
  std::string host;  // IPv4 or IPv6 address, or a name
  int port = 0;
  std::string kind;  // "public-IP", "UPnP-port", "IPv6", "LAN"
  bool operator==(const ep&) const = default;
};

// The endpoints to dial, in order: public-IP, UPnP-port, IPv6 (only when
// this machine has a global IPv6 address itself), LAN. Only usable unicast
// IP addresses are listed: no names, no unspecified, broadcast, multicast
// or reserved addresses, no IPv6 link-local address (it needs a zone), and
// loopback only when the host's public address is loopback itself (the
// host then runs on this machine). Ports out of range and repeats are left
// out, and no more than kMaxDirectEndpoints are listed.
std::vector<ep> directEndpoints(const relay::Candidates& c, bool haveGlobalIPv6);

// Most endpoints one dial tries, and most dials in flight at once.
inline constexpr std::size_t kMaxDirectEndpoints = 32;
inline constexpr std::size_t kMaxDirectDialsInFlight = 8;

// Told when an endpoint answers as another host than the one dialled (its
// reported ID, empty when it reports none).
using wrongHostFunc = std::function<void(const ep& e, std::string_view reportedID)>;

// "ws://host:port/stream?device=…&e2e=1&role=control|view", the host in
// brackets when it contains ':'.
std::string streamURL(std::string_view host, int port, std::string_view device, bool control);

// One direct link within timeout. A host that refuses with 403 and an
// explanation gives that explanation (cleaned for display) as the error;
// any other failure is the WebSocket error as it is.
base::Result<clientPtr> dialTimeout(std::string_view host, int port, std::string_view device, bool control,
                                    base::Duration timeout);

struct directDialOptions {
  // Whether this machine has a global IPv6 address; absent: look at the
  // network interfaces (localGlobalIPv6s).
  std::function<bool()> haveGlobalIPv6;
  // Told of every endpoint that is another host.
  wrongHostFunc onWrongHost;
  std::size_t maxInFlight = kMaxDirectDialsInFlight;
};

// Dials the endpoints of the host with remote ID `id`, several at once (at
// most maxInFlight), all within timeout from the call; returns the first
// client that answers, its pathKind set to the endpoint's kind, and closes
// any later ones. An endpoint counts only when its health answer reports
// that very ID: a machine that reports another one (or none) is another
// host that happens to sit at that address, and is passed over (told to
// onWrongHost and the quiet log). None when the host is offline, lists
// nothing, or nothing right answers in time.
clientPtr dialDirect(const relay::Candidates& c, std::string_view id, std::string_view device, bool control,
                     base::Duration timeout, const directDialOptions& opt = {});

// This machine's global IPv6 addresses: on its interfaces, IPv6 (not
// IPv4-mapped), global unicast and not unique-local (fc00::/7).
std::vector<std::string> localGlobalIPv6s();

// A host's refusal text made fit to show: at most 512 bytes of the body,
// line breaks and tabs as blanks, other control characters and broken UTF-8
// dropped, blanks trimmed.
std::string refusalText(std::string_view body);

}  // namespace viewerapp
