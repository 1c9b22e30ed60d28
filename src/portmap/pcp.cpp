/*
 * Requests port mappings over PCP, using the gateway list, socket and resend loop of the NAT-PMP
 * code. Each attempt sends a 60-byte MAP request with the local address and a fresh random nonce,
 * and accepts only an answer that repeats the nonce. Gateways are tried in order until one grants
 * the mapping or time runs out.
 */
#include "portmap/pcp.hpp"

#include <algorithm>
#include <cstring>

#include "portmap/budget.hpp"
#include "portmap/natpmp.hpp"

namespace portmap {

std::array<std::uint8_t, 16> ipTo16(const net::IP& ip) {
  if (!ip.valid()) return {};
  if (ip.is4()) {
    std::array<std::uint8_t, 16> b{};
    b[10] = b[11] = 0xff;
    auto v4 = ip.bytes4();
    std::copy(v4.begin(), v4.end(), b.begin() + 12);
    return b;
  }
  return ip.bytes16();
}

base::Bytes pcpMapRequest(const net::IP& client, const pcpNonce& nonce, Proto proto, std::uint16_t port,
                          std::uint32_t lease) {
  base::Bytes b(60, 0);
  b[0] = 2;
  b[1] = 1;
  base::putU32BE(&b[4], lease);
  auto c = ipTo16(client);
  std::copy(c.begin(), c.end(), b.begin() + 8);
  std::copy(nonce.begin(), nonce.end(), b.begin() + 24);
  // These are the IP protocol numbers, 17 for UDP and 6 for TCP, unlike the opcodes NAT-PMP uses.
  b[36] = proto == UDP ? 17 : 6;
  base::putU16BE(&b[40], port);
  base::putU16BE(&b[42], port);
  return b;
}

base::Result<Result> pcpParseMap(base::ByteView a, const pcpNonce& nonce) {
  // 0x81 is the MAP opcode 1 with the response bit 0x80 set.
  if (a.size() < 60 || a[0] != 2 || a[1] != 0x81) return base::fail(base::Code::Invalid, "not a PCP MAP response");
  if (a[3] != 0) return base::fail(base::Code::Refused, "PCP result code " + std::to_string(a[3]));
  if (std::memcmp(&a[24], nonce.data(), nonce.size()) != 0) return base::fail(base::Code::Invalid, "PCP nonce mismatch");
  int ext = base::getU16BE(&a[42]);
  if (ext == 0) return base::fail(base::Code::Invalid, "PCP external port 0");
  std::array<std::uint8_t, 16> addr;
  std::copy(a.begin() + 44, a.begin() + 60, addr.begin());
  Result r;
  r.ExternalPort = ext;
  net::IP ip = net::IP::v6(addr);  // an IPv4-mapped address becomes IPv4
  // An all-zero address is no usable result, so ExternalIP stays unset while the port is still
  // returned.
  if (!ip.isUnspecified()) r.ExternalIP = ip;
  return r;
}

base::Result<Result> pcpMap(const Settings& s, const net::IP& gw, Proto proto, std::uint16_t port, std::uint32_t lease) {
  auto c = openGateway(s, gw);
  if (!c) return base::fail(c.error());
  // Connecting the socket made the system choose the source address toward this gateway, and the
  // request must carry that address.
  net::IP client = (*c)->localAddr().ip;
  if (!client.valid() || client.isUnspecified()) {
    (void)(*c)->close();
    return base::fail("no local address toward gateway");
  }
  pcpNonce nonce;
  base::randomBytes(nonce);
  auto ans = exchange(s, **c, pcpMapRequest(client, nonce, proto, port, lease), 1100);
  (void)(*c)->close();
  if (!ans) return base::fail(ans.error());
  return pcpParseMap(*ans, nonce);
}

base::Result<Result> mapPCP(const Settings& s, Proto proto, std::uint16_t port, std::uint32_t lease) {
  auto gws = gatewaysFor(s);
  if (gws.empty()) return base::fail(base::Code::NotFound, "no PCP gateway found");
  base::Error last(base::Code::Timeout, std::string(kOutOfTime));
  for (const auto& gw : gws) {
    if (outOfTime(s)) break;
    auto r = pcpMap(s, gw, proto, port, lease);
    if (r) return r;
    last = r.error();
  }
  return base::fail(last);
}

}  // namespace portmap
