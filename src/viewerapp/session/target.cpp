/*
 * Turns typed text into a target and checks that target before a session opens. probeVYRTarget
 * first tests for a remote ID, which it puts to the relay; other text goes through splitVYRTarget
 * and is dialled over TCP. The split is strict about colons and brackets (splitHostPort) but
 * lenient about the port's digits (scanInt), and text that does not split is kept whole as the
 * host with port 0.
 */
#include "viewerapp/session/target.hpp"

#include <limits>

#include "base/strings.hpp"
#include "net/tcp.hpp"
#include "relay/client.hpp"
#include "relay/id.hpp"
#include "uitext/uitext.hpp"

namespace viewerapp {

namespace {

int digitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  // Larger than any base used here, so a character that is no digit ends the number in scanInt.
  return 99;
}

bool isScanSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Reads the leading integer of s the way a formatted scan of an integer
// does; 0 when none can be read or it does not fit 64 bits.
std::int64_t scanInt(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && isScanSpace(s[i])) ++i;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    neg = s[i] == '-';
    ++i;
  }
  int base = 10;
  bool haveDigits = false;
  if (i < s.size() && s[i] == '0') {
    ++i;
    haveDigits = true;  // the zero itself counts, as in "0" or "08"
    base = 8;
    if (i < s.size()) {
      // Setting this bit lowers an ASCII capital, so "0X50" reads as "0x50", which is 80.
      char p = static_cast<char>(s[i] | 0x20);
      if (p == 'x' || p == 'o' || p == 'b') {
        base = p == 'x' ? 16 : p == 'o' ? 8 : 2;
        ++i;
        haveDigits = false;  // a prefix needs digits after it
      }
    }
  }
  std::uint64_t v = 0;
  // The negative side reaches one further, to 2^63, so that the smallest 64-bit value can be read.
  const std::uint64_t limit = neg ? std::uint64_t(std::numeric_limits<std::int64_t>::max()) + 1
                                  : std::uint64_t(std::numeric_limits<std::int64_t>::max());
  for (; i < s.size(); ++i) {
    int d = digitValue(s[i]);
    if (d >= base) break;
    // Tested before multiplying, so v never wraps. In base 10 with a limit of 9223372036854775807,
    // a v of 922337203685477580 may take a 7 but not an 8: (limit - 8) / 10 is 922337203685477579,
    // which is less than v.
    if (v > (limit - std::uint64_t(d)) / std::uint64_t(base)) return 0;  // overflow: no number
    v = v * std::uint64_t(base) + std::uint64_t(d);
    haveDigits = true;
  }
  if (!haveDigits) return 0;
  // 2^63 has no positive counterpart in int64, so the minimum is returned directly instead of
  // being negated.
  if (neg) return v == limit ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(v);
  return static_cast<std::int64_t>(v);
}

}  // namespace

std::optional<hostPort> splitHostPort(std::string_view hp) {
  std::size_t i = hp.rfind(':');
  if (i == std::string_view::npos) return std::nullopt;
  std::size_t j = 0, k = 0;
  std::string_view host;
  if (hp.front() == '[') {
    std::size_t end = hp.find(']');
    if (end == std::string_view::npos) return std::nullopt;
    // The closing bracket must sit right before the last colon.
    if (end + 1 != i) return std::nullopt;
    // For "[::1]:9150" the bracket ends at 4 and the last colon is at 5, which gives the host
    // "::1".
    host = hp.substr(1, end - 1);
    j = 1;
    k = end + 1;
  } else {
    host = hp.substr(0, i);
    // A second colon without brackets is ambiguous, so a bare "fe80::1" is refused here and
    // splitVYRTarget keeps it whole as the host.
    if (host.find(':') != std::string_view::npos) return std::nullopt;
  }
  // j and k step past the one accepted pair of brackets; a further one on either side makes the
  // text malformed.
  if (hp.substr(j).find('[') != std::string_view::npos) return std::nullopt;
  if (hp.substr(k).find(']') != std::string_view::npos) return std::nullopt;
  return hostPort{std::string(host), std::string(hp.substr(i + 1))};
}

vyrTarget splitVYRTarget(std::string_view target) {
  if (base::startsWith(target, "ws://")) target.remove_prefix(5);
  if (base::startsWith(target, "wss://")) target.remove_prefix(6);
  target = base::trimSpace(target);
  auto hp = splitHostPort(target);
  if (!hp) return {std::string(target), 0};
  return {std::move(hp->host), scanInt(hp->port)};
}

std::string targetHost(std::string_view target) { return splitVYRTarget(target).host; }

bool isVYRID(std::string_view text) {
  int digits = 0;
  for (char c : text) {
    if (c >= '0' && c <= '9') ++digits;
    else if (c != ' ') return false;
  }
  return digits == 10;
}

std::string probeVYRTarget(std::string_view typed, const relayProbeFunc& probe, base::Duration dialLimit) {
  // The sentences quote the target as the user typed it, without the blanks
  // around it.
  const std::string target(base::trimSpace(typed));
  if (isVYRID(target)) {
    const std::string id = relay::NormalizeID(target);
    auto online = probe ? probe(id) : relay::client().Probe(id);
    // The sentences are the user's to read: in the user's language.
    if (!online)
      return std::string(uitext::T("The VYR server could not be reached, so this ID cannot be checked — the "
                                   "connection would go nowhere. Check this machine's own internet."));
    if (!*online)
      return uitext::FillTexts(
          uitext::T("ID %s is not online — that machine is not connected to the VYR server right now."), {target});
    return {};
  }
  vyrTarget t = splitVYRTarget(target);
  if (t.host.empty()) return "Enter a remote ID or LAN address.";
  // Covers a missing port, and also one that is negative or reads as no number, such as
  // "host:abc".
  if (t.port <= 0) t.port = 9150;
  // The split removed the brackets, so an IPv6 host gets them back for the sentence: "::1" is
  // shown as "[::1]:9150".
  const bool v6 = t.host.find(':') != std::string::npos;
  const std::string addr = (v6 ? "[" + t.host + "]" : t.host) + ":" + std::to_string(t.port);
  const std::string nothing = uitext::FillTexts(
      uitext::T("Nothing answered at %s — check the address, and that VYR is running and sharing on that machine."),
      {addr});
  // Must come before the cast to 16 bits, which would turn 74686 into 9150 and dial the wrong
  // port.
  if (t.port > 65535) return nothing;
  auto c = net::dialTcp(t.host, static_cast<std::uint16_t>(t.port), std::chrono::steady_clock::now() + dialLimit);
  if (!c) return nothing;
  (*c)->close();
  return {};
}

}  // namespace viewerapp
