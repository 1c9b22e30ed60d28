#include "rudp/packet.hpp"

#include <algorithm>

namespace rudp {

bool Plausible(base::ByteView d) {
  if (d.empty()) return false;
  switch (d[0]) {
    case kTypeData:
      // No sender cuts more than kMaxPayload bytes into one: a longer one
      // is no packet of this link, and never held.
      return d.size() >= kDataHeader && d.size() <= kDataHeader + kMaxPayload;
    case kTypeAck:
      return d.size() >= kDataHeader;
    case kTypePing:
      return true;
    default:
      return false;
  }
}

base::Bytes dataPacket(std::uint32_t seq, base::ByteView payload) {
  base::Bytes p(kDataHeader + payload.size());
  p[0] = kTypeData;
  base::putU32BE(p.data() + 1, seq);
  std::copy(payload.begin(), payload.end(), p.begin() + kDataHeader);
  return p;
}

base::Bytes ackPacket(std::uint32_t next, std::span<const std::uint32_t> held) {
  std::size_t n = std::min(held.size(), kMaxAckNumbers);
  base::Bytes p(kAckHeader + 4 * n);
  p[0] = kTypeAck;
  base::putU32BE(p.data() + 1, next);
  base::putU16BE(p.data() + 5, static_cast<std::uint16_t>(n));
  for (std::size_t i = 0; i < n; ++i) base::putU32BE(p.data() + kAckHeader + 4 * i, held[i]);
  return p;
}

base::Bytes pingPacket() { return base::Bytes{kTypePing}; }

}  // namespace rudp
