#pragma once
// Typed targets: a remote ID (ten digits, blanks allowed) or an address with
// an optional port, as the user types them in a connect field or passes them
// on the command line.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

}  // namespace viewerapp
