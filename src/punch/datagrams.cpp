/*
 * Sorts received datagrams by exact text, or by prefix and exact length when a binary rank
 * follows, and builds those ranked messages in the same layout.
 */
#include "punch/datagrams.hpp"

#include <fmt/format.h>

#include "base/quote.hpp"
#include "base/strings.hpp"

namespace punch {

PunchDatagram classify(base::ByteView datagram) {
  const std::string_view text = base::asString(datagram);
  if (text == kProbe) return {DatagramKind::probe};
  if (text == kAnswer) return {DatagramKind::answer};
  // The prefix is 13 bytes and the rank 8, which makes 21, so the rank starts at offset 21 - 8 =
  // 13. The length test comes first and keeps the read inside the datagram.
  if (text.size() == kWinSize && base::startsWith(text, kWinPrefix))
    return {DatagramKind::win, base::getU64BE(datagram.data() + kWinSize - 8)};
  if (text.size() == kWinAckSize && base::startsWith(text, kWinAckPrefix))
    return {DatagramKind::winAck, base::getU64BE(datagram.data() + kWinAckSize - 8)};
  return {};
}

base::Bytes rankMessage(std::string_view prefix, std::uint64_t rank) {
  base::Bytes m(prefix.begin(), prefix.end());
  m.resize(prefix.size() + 8);
  base::putU64BE(m.data() + prefix.size(), rank);
  return m;
}

// The outer optional tells whether this is a reply, the inner result whether its endpoint parsed.
std::optional<base::Result<net::Addr>> parseReflexiveReply(base::ByteView datagram) {
  const std::string_view text = base::asString(datagram);
  if (!base::startsWith(text, kReflexivePrefix)) return std::nullopt;
  auto ep = net::Addr::parse(base::trimSpace(text.substr(kReflexivePrefix.size())));
  if (!ep)
    return base::Result<net::Addr>(base::fail(
        base::Code::Invalid, fmt::format("bad reflexive reply {}: {}", base::quote(text), ep.error().message())));
  return base::Result<net::Addr>(*ep);
}

}  // namespace punch
