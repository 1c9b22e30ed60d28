/*
 * Asks likely gateways one after another for a port mapping and returns the first that is granted.
 * Each request opens its own connected UDP socket, goes through exchange for resends and
 * deadlines, and closes the socket before the answer is parsed. The parsers check length, version
 * and opcode before they trust any later field.
 */
#include "portmap/natpmp.hpp"

#include <algorithm>
#include <chrono>

#include "portmap/budget.hpp"

namespace portmap {

std::vector<net::IP> natpmpGateways(const std::vector<net::Interface>& ifaces) {
  std::vector<net::IP> out;
  auto add = [&](net::IP ip) {
    if (std::find(out.begin(), out.end(), ip) == out.end()) out.push_back(ip);
  };
  for (const auto& itf : ifaces) {
    if (!itf.up() || itf.loopback()) continue;
    for (const auto& a : itf.addrs) {
      if (!a.ip.is4() || !a.ip.isPrivate()) continue;
      auto net4 = a.ip.masked(a.prefixLen < 0 ? 32 : a.prefixLen).bytes4();
      add(net::IP::v4(net4[0], net4[1], net4[2], 1));
      add(net::IP::v4(net4[0], net4[1], net4[2], 254));
    }
  }
  return out;
}

std::vector<net::IP> gatewaysFor(const Settings& s) {
  // A list that is set but empty is returned as it is, without guessing; mapNATPMP then reports
  // NotFound.
  if (s.gateways) return *s.gateways;
  auto ifaces = s.interfaces ? s.interfaces() : net::interfaces();
  if (!ifaces) return {};
  return natpmpGateways(*ifaces);
}

base::Result<net::UdpConnPtr> openGateway(const Settings& s, const net::IP& gw) {
  auto c = net::listenUdp(net::Addr(net::IP::anyV4(), 0));
  if (!c) return base::fail(c.error());
  if (auto st = (*c)->connect(net::Addr(gw, s.pmpPort)); !st) {
    (void)(*c)->close();
    return base::fail(st.error());
  }
  return c;
}

base::Result<base::Bytes> exchange(const Settings& s, net::UdpConn& c, base::ByteView req, std::size_t bufSize) {
  base::Bytes buf(bufSize);
  // This error is returned only when time is up before the first send; afterwards the last read's
  // error replaces it.
  base::Error last(base::Code::Timeout, std::string(kOutOfTime));
  // A pmpSends of zero or less still allows one send.
  for (int i = 0; i < std::max(1, s.pmpSends); ++i) {
    if (outOfTime(s)) break;
    (void)c.setReadDeadline(stepDeadline(s, s.pmpReadTimeout));
    if (auto st = c.write(req); !st) return base::fail(st.error());
    auto n = c.read(buf);
    if (n) {
      // Cut to the bytes received, so that the parsers' size checks see the real length of the
      // answer and not bufSize.
      buf.resize(*n);
      return buf;
    }
    last = n.error();
  }
  return base::fail(last);
}

base::Bytes natpmpMapRequest(Proto proto, std::uint16_t port, std::uint32_t lease) {
  base::Bytes b(12, 0);
  b[0] = 0;
  // The opcode is 1 for UDP and 2 for TCP.
  b[1] = proto == UDP ? 1 : 2;
  base::putU16BE(&b[4], port);
  // The same number is asked for outside as inside, but the gateway may grant another, so callers
  // must use the port in the answer.
  base::putU16BE(&b[6], port);
  base::putU32BE(&b[8], lease);
  return b;
}

base::Result<int> natpmpParseMap(base::ByteView a, Proto proto) {
  std::uint8_t op = proto == UDP ? 1 : 2;
  // An answer carries the request's opcode plus 128: 129 for UDP, 130 for TCP. An answer for the
  // other protocol is therefore rejected.
  if (a.size() < 16 || a[0] != 0 || a[1] != op + 128) return base::fail(base::Code::Invalid, "not a NAT-PMP response");
  if (int rc = base::getU16BE(&a[2]); rc != 0) return base::fail(base::Code::Refused, "NAT-PMP result code " + std::to_string(rc));
  int ext = base::getU16BE(&a[10]);
  if (ext == 0) return base::fail(base::Code::Invalid, "gateway returned external port 0");
  return ext;
}

base::Result<net::IP> natpmpParseAddress(base::ByteView a) {
  if (a.size() < 12 || a[0] != 0 || a[1] != 128) return base::fail(base::Code::Invalid, "not a NAT-PMP address response");
  if (int rc = base::getU16BE(&a[2]); rc != 0) return base::fail(base::Code::Refused, "NAT-PMP result code " + std::to_string(rc));
  return net::IP::v4(a[8], a[9], a[10], a[11]);
}

base::Result<int> natpmpMap(const Settings& s, const net::IP& gw, Proto proto, std::uint16_t port, std::uint32_t lease) {
  auto c = openGateway(s, gw);
  if (!c) return base::fail(c.error());
  auto ans = exchange(s, **c, natpmpMapRequest(proto, port, lease), 16);
  (void)(*c)->close();
  if (!ans) return base::fail(ans.error());
  return natpmpParseMap(*ans, proto);
}

base::Result<net::IP> natpmpExternalIP(const Settings& s, const net::IP& gw) {
  auto c = openGateway(s, gw);
  if (!c) return base::fail(c.error());
  // Version 0 and opcode 0 ask for the external address; the answer's opcode is then 128.
  const std::uint8_t req[2] = {0, 0};
  auto ans = exchange(s, **c, req, 12);
  (void)(*c)->close();
  if (!ans) return base::fail(ans.error());
  return natpmpParseAddress(*ans);
}

base::Result<Result> mapNATPMP(const Settings& s, Proto proto, std::uint16_t port, std::uint32_t lease) {
  auto gws = gatewaysFor(s);
  if (gws.empty()) return base::fail(base::Code::NotFound, "no NAT-PMP gateway found");
  base::Error last(base::Code::Timeout, std::string(kOutOfTime));
  for (const auto& gw : gws) {
    if (outOfTime(s)) break;
    auto ext = natpmpMap(s, gw, proto, port, lease);
    if (!ext) {
      last = ext.error();
      continue;
    }
    Result r;
    r.ExternalPort = *ext;
    // The mapping already exists here, so a failed address query only leaves ExternalIP unset and
    // does not fail the call.
    if (auto ip = natpmpExternalIP(s, gw)) r.ExternalIP = *ip;
    return r;
  }
  return base::fail(last);
}

}  // namespace portmap
