/*
 * Converts addresses between text, socket structures and one 16-byte form, and classifies them by
 * range. IPv4 is held in its mapped form with a kind tag, and both v4 and v6 set the tag to agree
 * with the bytes, which is what lets the defaulted comparisons work. Parsing runs from
 * splitHostPort through the port and the zone to IP::parse, and toString goes the other way
 * through joinHostPort. Malformed input comes back as an empty optional or an error, never as a
 * partly filled address.
 */
#include "net/addr.hpp"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <charconv>
#include <cstring>

namespace net {

namespace {

constexpr std::array<std::uint8_t, 12> kV4Prefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};

bool hasV4Prefix(const std::array<std::uint8_t, 16>& b) {
  return std::memcmp(b.data(), kV4Prefix.data(), kV4Prefix.size()) == 0;
}

// Falls back to the number when the index has no interface name, for example after the interface
// is gone; zoneIndex reads either form.
std::string zoneName(std::uint32_t zone) {
  char name[IF_NAMESIZE] = {};
  if (if_indextoname(zone, name)) return name;
  return std::to_string(zone);
}

std::optional<std::uint32_t> zoneIndex(std::string_view z) {
  if (z.empty()) return std::nullopt;
  std::uint32_t v = 0;
  auto [p, ec] = std::from_chars(z.data(), z.data() + z.size(), v);
  // The whole text must be digits to count as an index. A name that merely starts with digits goes
  // on to the interface lookup.
  if (ec == std::errc() && p == z.data() + z.size()) return v;
  std::string name(z);
  unsigned idx = if_nametoindex(name.c_str());
  if (idx == 0) return std::nullopt;
  return idx;
}

}  // namespace

IP IP::v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) { return v4({a, b, c, d}); }

IP IP::v4(const std::array<std::uint8_t, 4>& b) {
  IP ip;
  ip.kind_ = Kind::V4;
  std::memcpy(ip.b_.data(), kV4Prefix.data(), kV4Prefix.size());
  std::memcpy(ip.b_.data() + 12, b.data(), 4);
  return ip;
}

IP IP::v6(const std::array<std::uint8_t, 16>& b) {
  IP ip;
  ip.b_ = b;
  ip.kind_ = hasV4Prefix(b) ? Kind::V4 : Kind::V6;
  return ip;
}

IP IP::loopbackV6() {
  std::array<std::uint8_t, 16> b{};
  b[15] = 1;
  return v6(b);
}

IP IP::anyV6() { return v6({}); }

std::optional<IP> IP::parse(std::string_view s) {
  // Longer text cannot be a valid address, so it is turned away before it is copied.
  if (s.empty() || s.size() > INET6_ADDRSTRLEN) return std::nullopt;
  std::string z(s);
  if (z.find(':') == std::string::npos) {
    // inet_pton accepts only the strict dotted quad, which is what we want:
    // no octal, no short forms.
    std::array<std::uint8_t, 4> b{};
    if (inet_pton(AF_INET, z.c_str(), b.data()) != 1) return std::nullopt;
    return v4(b);
  }
  std::array<std::uint8_t, 16> b{};
  if (inet_pton(AF_INET6, z.c_str(), b.data()) != 1) return std::nullopt;
  return v6(b);
}

bool IP::isUnspecified() const {
  if (is4()) return bytes4() == std::array<std::uint8_t, 4>{};
  return is6() && b_ == std::array<std::uint8_t, 16>{};
}

bool IP::isLoopback() const {
  if (is4()) return b_[12] == 127;
  return is6() && *this == loopbackV6();
}

bool IP::isPrivate() const {
  if (is4()) {
    // The mask on the second byte covers 172.16 to 172.31: 31 & 0xf0 is 16, while 32 & 0xf0 is 32.
    return b_[12] == 10 || (b_[12] == 172 && (b_[13] & 0xf0) == 16) || (b_[12] == 192 && b_[13] == 168);
  }
  return is6() && (b_[0] & 0xfe) == 0xfc;
}

bool IP::isLinkLocalUnicast() const {
  if (is4()) return b_[12] == 169 && b_[13] == 254;
  // Only the top two bits of the second byte belong to the /10, so fe80 to febf match.
  return is6() && b_[0] == 0xfe && (b_[1] & 0xc0) == 0x80;
}

bool IP::isLinkLocalMulticast() const {
  if (is4()) return b_[12] == 224 && b_[13] == 0 && b_[14] == 0;
  // The low four bits of the second byte are the scope, and 2 means link-local. The flag bits
  // above them are ignored, so ff12:: matches as well as ff02::.
  return is6() && b_[0] == 0xff && (b_[1] & 0x0f) == 0x02;
}

bool IP::isMulticast() const {
  if (is4()) return (b_[12] & 0xf0) == 0xe0;
  return is6() && b_[0] == 0xff;
}

bool IP::isBroadcast() const { return is4() && bytes4() == std::array<std::uint8_t, 4>{255, 255, 255, 255}; }

bool IP::isGlobalUnicast() const {
  return valid() && !isUnspecified() && !isLoopback() && !isMulticast() && !isLinkLocalUnicast() && !isBroadcast();
}

IP IP::masked(int bits) const {
  if (!valid()) return *this;
  int total = is4() ? 32 : 128;
  // IPv4 bits start behind the 96-bit mapped prefix, so masking never touches the prefix and the
  // kind stays right.
  int offset = is4() ? 96 : 0;
  if (bits < 0) bits = 0;
  if (bits > total) bits = total;
  auto b = b_;
  for (int i = offset + bits; i < 128; ++i) b[i / 8] &= std::uint8_t(~(0x80u >> (i % 8)));
  IP out;
  out.kind_ = kind_;
  out.b_ = b;
  return out;
}

std::string IP::toString() const {
  char buf[INET6_ADDRSTRLEN] = {};
  if (is4()) {
    auto b = bytes4();
    inet_ntop(AF_INET, b.data(), buf, sizeof buf);
    return buf;
  }
  if (is6()) {
    inet_ntop(AF_INET6, b_.data(), buf, sizeof buf);
    return buf;
  }
  return {};
}

std::optional<std::uint16_t> parsePort(std::string_view s) {
  // Five digits hold the largest port and cannot overflow v. Leading zeros count towards the
  // length: 00080 reads as 80, 000080 is refused.
  if (s.empty() || s.size() > 5) return std::nullopt;
  unsigned v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The end check refuses trailing text such as "80x", and the range check refuses 65536 to 99999.
  // A sign fails too, as from_chars takes none for an unsigned type.
  if (ec != std::errc() || p != s.data() + s.size() || v > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(v);
}

base::Result<std::pair<std::string, std::string>> splitHostPort(std::string_view hp) {
  auto bad = [&](std::string_view why) {
    return base::fail(base::Code::Invalid, "address " + std::string(hp) + ": " + std::string(why));
  };
  // The last colon is taken because a bracketed IPv6 host has colons of its own.
  std::size_t colon = hp.rfind(':');
  if (colon == std::string_view::npos) return bad("missing port in address");
  std::string_view host, port = hp.substr(colon + 1);
  if (!hp.empty() && hp.front() == '[') {
    std::size_t close = hp.find(']');
    if (close == std::string_view::npos) return bad("missing ']' in address");
    // In "[::1]:80" the bracket is at 4 and the last colon at 5. In "[::1]" the last colon lies
    // inside the brackets, so the port is missing.
    if (close + 1 != colon) {
      if (close + 1 == hp.size()) return bad("missing port in address");
      return bad("unexpected characters after ']'");
    }
    host = hp.substr(1, close - 1);
  } else {
    host = hp.substr(0, colon);
    // An IPv6 host without brackets is refused, because "::1:80" could be an address alone or an
    // address with a port.
    if (host.find(':') != std::string_view::npos) return bad("too many colons in address");
    if (host.find('[') != std::string_view::npos || host.find(']') != std::string_view::npos) {
      return bad("unexpected bracket in address");
    }
  }
  return std::pair{std::string(host), std::string(port)};
}

std::string joinHostPort(std::string_view host, std::string_view port) {
  std::string out;
  if (host.find(':') != std::string_view::npos) {
    out.append("[").append(host).append("]");
  } else {
    out.append(host);
  }
  out.append(":").append(port);
  return out;
}

std::string joinHostPort(std::string_view host, std::uint16_t port) { return joinHostPort(host, std::to_string(port)); }

base::Result<Addr> Addr::parse(std::string_view s) {
  auto hp = splitHostPort(s);
  if (!hp) return base::fail(hp.error());
  auto port = parsePort(hp->second);
  if (!port) return base::fail(base::Code::Invalid, "address " + std::string(s) + ": invalid port");
  std::string_view host = hp->first;
  std::uint32_t zone = 0;
  // The zone is cut off first because IP::parse accepts none. Zone 0 stands for no zone, in the
  // text as in the field.
  if (auto pct = host.find('%'); pct != std::string_view::npos) {
    auto z = zoneIndex(host.substr(pct + 1));
    if (!z) return base::fail(base::Code::Invalid, "address " + std::string(s) + ": unknown zone");
    zone = *z;
    host = host.substr(0, pct);
  }
  auto ip = IP::parse(host);
  if (!ip) return base::fail(base::Code::Invalid, "address " + std::string(s) + ": not an ip address");
  // Tests the parsed kind, not the spelling, so a mapped IPv4 address with a zone is refused too.
  if (zone != 0 && !ip->is6()) return base::fail(base::Code::Invalid, "address " + std::string(s) + ": zone on ipv4");
  return Addr(*ip, *port, zone);
}

std::optional<Addr> Addr::fromSockaddr(const sockaddr* sa, unsigned len) {
  if (!sa) return std::nullopt;
  if (sa->sa_family == AF_INET && len >= sizeof(sockaddr_in)) {
    sockaddr_in in;
    // The copy avoids reading through a pointer that may not be aligned for the concrete
    // structure; the length check above makes sure that all its bytes are there.
    std::memcpy(&in, sa, sizeof in);
    std::array<std::uint8_t, 4> b;
    std::memcpy(b.data(), &in.sin_addr, 4);
    return Addr(IP::v4(b), ntohs(in.sin_port));
  }
  if (sa->sa_family == AF_INET6 && len >= sizeof(sockaddr_in6)) {
    sockaddr_in6 in6;
    std::memcpy(&in6, sa, sizeof in6);
    std::array<std::uint8_t, 16> b;
    std::memcpy(b.data(), &in6.sin6_addr, 16);
    IP ip = IP::v6(b);
    // A mapped address has just become IPv4, so its scope is dropped; otherwise it would differ
    // from the same peer seen on an IPv4 socket.
    return Addr(ip, ntohs(in6.sin6_port), ip.is6() ? in6.sin6_scope_id : 0);
  }
  return std::nullopt;
}

// An invalid address also reports AF_INET6; toSockaddr is what refuses it, by returning 0.
int Addr::family() const { return ip.is4() ? AF_INET : AF_INET6; }

unsigned Addr::toSockaddr(sockaddr_storage& out, int fam) const {
  std::memset(&out, 0, sizeof out);
  if (!ip.valid()) return 0;
  if (fam == AF_INET) {
    if (!ip.is4()) return 0;
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(port);
    auto b = ip.bytes4();
    std::memcpy(&in.sin_addr, b.data(), 4);
    std::memcpy(&out, &in, sizeof in);
    return sizeof in;
  }
  if (fam == AF_INET6) {
    sockaddr_in6 in6{};
    in6.sin6_family = AF_INET6;
    in6.sin6_port = htons(port);
    // The stored bytes are already the mapped form, so IPv4 needs no conversion for an IPv6
    // socket.
    std::memcpy(&in6.sin6_addr, ip.bytes16().data(), 16);
    in6.sin6_scope_id = zone;
    std::memcpy(&out, &in6, sizeof in6);
    return sizeof in6;
  }
  return 0;
}

std::string Addr::toString() const {
  std::string host = ip.toString();
  // The zone joins the host before joinHostPort, so it lands inside the brackets, as Addr::parse
  // expects.
  if (ip.is6() && zone != 0) host += "%" + zoneName(zone);
  return joinHostPort(host, port);
}

}  // namespace net
