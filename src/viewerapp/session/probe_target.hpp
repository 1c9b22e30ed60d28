#pragma once
// The check of a typed target before a session tab opens for it: a remote
// ID is asked of the relay service, an address gets one TCP dial. The
// answer is a sentence for the user, empty when the target looks reachable.
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "relay/client.hpp"

namespace viewerapp {

// True when the text holds exactly ten ASCII digits and nothing else but
// blanks (a tab or a dash makes it false).
bool isVYRID(std::string_view text);

// How long the dial of an address may take.
inline constexpr base::Duration kProbeDial = std::chrono::seconds(4);

// The problem with a typed target, empty when it looks reachable:
// - an ID: "The VYR server could not be reached, …" when the service does
//   not answer, "ID <target> is not online — …" when the host is not there;
// - an address (port 9150 when it names none): "Enter a remote ID or LAN
//   address." without a host, "Nothing answered at <host:port> — …" when no
//   TCP connection comes within dialLimit.
// Blocks (up to the probe's 8 s, or dialLimit): run it on a task of its own.
std::string probeVYRTarget(std::string_view target, relay::Client* rc = nullptr, base::Duration dialLimit = kProbeDial);

}  // namespace viewerapp
