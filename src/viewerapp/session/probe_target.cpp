/*
 * Turns typed text into an empty string or a sentence for the user: ten-digit text is settled by
 * the relay probe alone, and everything else is split into host and port and dialled once.
 */
#include "viewerapp/session/probe_target.hpp"

#include <algorithm>

#include "base/strings.hpp"
#include "net/addr.hpp"
#include "net/tcp.hpp"
#include "relay/id.hpp"
#include "viewerapp/paths/presence.hpp"
#include "viewerapp/session/target.hpp"

namespace viewerapp {

bool isVYRID(std::string_view text) {
  int digits = 0;
  for (char c : text) {
    if (c >= '0' && c <= '9')
      ++digits;
    else if (c != ' ')
      return false;
  }
  // Blanks may stand anywhere, so "123 456 7890" passes, while nine or eleven digits fail.
  return digits == 10;
}

std::string probeVYRTarget(std::string_view target, relay::Client* rc, base::Duration dialLimit) {
  const std::string typed(base::trimSpace(target));
  if (isVYRID(typed)) {
    auto online = relayProbe(relay::NormalizeID(typed), rc);
    // The probe's answer has two layers: no value means the service gave no answer, a false value
    // means it answered that the host is absent. The first must be ruled out before *online is
    // read.
    if (!online)
      return "The VYR server could not be reached, so this ID cannot be checked — the connection would go nowhere. "
             "Check this machine's own internet.";
    if (!*online)
      return "ID " + typed + " is not online — that machine is not connected to the VYR server right now.";
    return {};
  }
  const vyrTarget t = splitVYRTarget(typed);
  if (t.host.empty()) return "Enter a remote ID or LAN address.";
  const std::int64_t port = t.port <= 0 ? 9150 : t.port;
  const std::string address = net::joinHostPort(t.host, std::to_string(port));
  const std::string nothing =
      "Nothing answered at " + address + " — check the address, and that VYR is running and sharing on that machine.";
  // Must come before the cast to 16 bits, where 65537 would wrap to 1 and the wrong port would be
  // dialled.
  if (port > 65535) return nothing;
  auto c = net::dialTcp(t.host, static_cast<std::uint16_t>(port), std::chrono::steady_clock::now() + dialLimit);
  if (!c) return nothing;
  (void)(*c)->close();
  return {};
}

}  // namespace viewerapp
