#pragma once
// Typed targets: a remote ID (ten digits, blanks allowed) or an address with
// an optional port, as the user types them in a connect field or passes them
// on the command line.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "base/error.hpp"

namespace viewerapp {

// A target split into its host text and port (0 when it has none).
struct vyrTarget {
  std::string host;
  std::int64_t port = 0;
  bool operator==(const vyrTarget&) const = default;
};

// Drops a leading "ws://" (then a leading "wss://"), trims white space and
// splits host:port or [host]:port. Text that does not split (no port, a bare
// IPv6 address, malformed brackets) is the host, with port 0. The port is
// read as a number with an optional sign and a base prefix ("0x", "0o",
// "0b", or a leading "0" for octal); reading stops at the first character
// that does not belong, and text with no number gives 0.
vyrTarget splitVYRTarget(std::string_view target);

// The host part of a target: splitVYRTarget(target).host.
std::string targetHost(std::string_view target);

// Splits host:port or [host]:port the strict way a network address is
// split; nullopt when the text has no port or is malformed.
struct hostPort {
  std::string host;
  std::string port;
};
std::optional<hostPort> splitHostPort(std::string_view text);

// True when the text holds exactly ten ASCII digits and nothing else but
// blanks (a tab or a dash makes it false).
bool isVYRID(std::string_view text);

// Whether a remote ID is online, as the relay answers it.
using relayProbeFunc = std::function<base::Result<bool>(std::string_view id)>;

// The check of a typed target before a session opens for it: empty when it
// looks reachable, else the sentence to show. A remote ID is asked of the
// relay (probe; the relay client's Probe when empty); an address is dialled
// over TCP (port 9150 when it has none) within dialLimit and closed again.
std::string probeVYRTarget(std::string_view target, const relayProbeFunc& probe = {},
                           base::Duration dialLimit = std::chrono::seconds(4));

}  // namespace viewerapp
