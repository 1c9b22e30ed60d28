// Datagrams on the sockets of a hole punch, from anyone who can reach them:
// the reflector's reply with this machine's public endpoint, and the
// probes, answers and ranking messages of a peer, run through one socket's
// side of the birthday punch with its shared decision. Each input record is
// one datagram; its first byte says where it comes from:
//   0          the reflector: the datagram is read as its reply
//   otherwise  a source on the peer's candidate address (the byte picks
//              the source's port) on one of two sockets (low bit)
#include <cstdint>
#include <string_view>

#include "base/strings.hpp"
#include "fuzz/records.hpp"
#include "punch/birthday.hpp"
#include "punch/datagrams.hpp"

namespace {

bool isText(const base::Bytes& b, std::string_view t) { return base::asString(b) == t; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const auto peerIP = *net::IP::parse("198.51.100.20");
  punch::bdayDecision dec(0x0102030405060708ull);
  punch::bdaySocket sockets[2] = {{dec, 0}, {dec, 1}};
  for (auto& r : fuzz::records(data, size, 256)) {
    if (r.empty()) continue;
    base::ByteView d(r.data() + 1, r.size() - 1);
    if (d.size() > punch::kReadBuffer) d = d.first(punch::kReadBuffer);  // what one read takes
    if (r[0] == 0) {
      auto reply = punch::parseReflexiveReply(d);
      const bool prefixed = base::startsWith(base::asString(d), punch::kReflexivePrefix);
      if (reply.has_value() != prefixed) __builtin_trap();
      if (reply && *reply && !(*reply)->valid()) __builtin_trap();
      continue;
    }
    const auto kind = punch::classify(d).kind;
    const net::Addr from(peerIP, std::uint16_t(40000 + (r[0] >> 1)));
    auto& side = sockets[r[0] & 1];
    const auto before = dec.result();
    auto replies = side.onDatagram(from, d);
    if (side.sources() > punch::kBdayMaxSources) __builtin_trap();
    // Only a probe is answered, and only a peer's win is acknowledged (with
    // its own rank); nothing else makes this end send.
    for (const auto& out : replies) {
      if (isText(out, punch::kAnswer)) {
        if (kind != punch::DatagramKind::probe && kind != punch::DatagramKind::answer) __builtin_trap();
      } else {
        const auto back = punch::classify(out);
        if (back.kind != punch::DatagramKind::winAck || kind != punch::DatagramKind::win ||
            back.rank != punch::classify(d).rank)
          __builtin_trap();
      }
    }
    // A decision, once final, never changes.
    const auto after = dec.result();
    if (!before.reason.empty() && (before.reason != after.reason || !(before.choice.peer == after.choice.peer)))
      __builtin_trap();
  }
  dec.stop();
  const auto res = dec.result();
  if (res.reason.empty()) __builtin_trap();
  return 0;
}
