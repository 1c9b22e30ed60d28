/*
 * Asks reflectors which endpoint they see for a socket and judges the NAT by comparing two such
 * answers. Detection sends both questions from the same socket, since the comparison means nothing
 * across different local ports. The stable variant repeats a symmetric verdict on a fresh socket
 * before accepting it.
 */
#include "punch/nat.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "punch/datagrams.hpp"

namespace punch {

std::string String(NATKind k) {
  switch (k) {
    case natCone:
      return "cone";
    case natSymmetric:
      return "symmetric";
    case natBlocked:
      return "blocked";
    default:
      return "unknown";
  }
}

bool Punchable(NATKind k) { return k == natUnknown || k == natCone; }

net::Addr Reflector2(const net::Addr& reflector) {
  // Port 65535 has no successor and would wrap to 0; the empty address returned instead makes
  // DetectNAT answer natUnknown.
  if (!reflector.valid() || reflector.port == 0 || reflector.port == 65535) return {};
  return net::Addr(reflector.ip, static_cast<std::uint16_t>(reflector.port + 1), reflector.zone);
}

base::Result<net::Addr> Reflexive(net::UdpConn& socket, const net::Addr& reflector, base::Duration timeout) {
  auto& clock = base::systemClock();
  auto deadline = clock.now() + timeout;
  std::uint8_t buf[kReadBuffer];
  while (clock.now() < deadline) {
    if (auto st = socket.writeTo(base::asBytes(kReflexiveRequest), reflector); !st) {
      socket.setReadDeadline(net::noDeadline);
      return base::fail(st.error());
    }
    // The request is repeated after 400 ms without a reply: a one-second timeout sends at about 0,
    // 400 and 800 ms.
    socket.setReadDeadline(std::min(clock.now() + std::chrono::milliseconds(400), deadline));
    for (;;) {
      auto d = socket.readFrom(buf);
      if (!d) break;
      // Datagrams from elsewhere are skipped without resending; the read deadline set above still
      // bounds this inner loop.
      if (d->from.ip != reflector.ip || d->from.port != reflector.port) continue;
      auto reply = parseReflexiveReply(base::ByteView(buf, d->n));
      if (!reply) continue;
      socket.setReadDeadline(net::noDeadline);
      return std::move(*reply);
    }
  }
  socket.setReadDeadline(net::noDeadline);
  return base::fail(base::Code::Timeout, fmt::format("no reflexive reply from {}", reflector.toString()));
}

NATKind DetectNAT(net::UdpConn& socket, const net::Addr& reflector1, const net::Addr& reflector2,
                  base::Duration timeout) {
  auto first = Reflexive(socket, reflector1, timeout);
  if (!first) return natBlocked;
  if (!reflector2.valid()) return natUnknown;
  auto second = Reflexive(socket, reflector2, timeout);
  if (!second) return natUnknown;
  return *first == *second ? natCone : natSymmetric;
}

NATKind DetectNATStable(const net::Addr& reflector, base::Duration timeout) {
  NATKind k = natUnknown;
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto s = net::listenUdp(net::Addr(net::IP::anyV4(), 0));
    if (!s) return natUnknown;
    k = DetectNAT(**s, reflector, Reflector2(reflector), timeout);
    (*s)->close();
    // One answer other than symmetric is enough, so symmetric followed by cone gives cone.
    if (k != natSymmetric) return k;
  }
  return k;
}

}  // namespace punch
