#pragma once
// IP addresses and socket endpoints. An IPv4-mapped IPv6 address (::ffff:a.b.c.d)
// is the IPv4 address a.b.c.d here, so an address read from a dual-stack socket
// compares equal to the same address read from an IPv4 socket. IPv6 endpoints
// are written in brackets ("[::1]:9150").
#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.hpp"

struct sockaddr;
struct sockaddr_storage;

namespace net {

// One IPv4 or IPv6 address; the default value is "no address" (invalid).
class IP {
 public:
  IP() = default;
  static IP v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d);
  static IP v4(const std::array<std::uint8_t, 4>& b);
  // A 16-byte address; an IPv4-mapped one becomes IPv4.
  static IP v6(const std::array<std::uint8_t, 16>& b);
  static IP loopbackV4() { return v4(127, 0, 0, 1); }
  static IP loopbackV6();
  static IP anyV4() { return v4(0, 0, 0, 0); }
  static IP anyV6();

  // Dotted IPv4 or any IPv6 text form (an IPv4-mapped one reads as IPv4).
  // No brackets, no zone, no port.
  static std::optional<IP> parse(std::string_view s);

  bool valid() const { return kind_ != Kind::None; }
  bool is4() const { return kind_ == Kind::V4; }
  bool is6() const { return kind_ == Kind::V6; }

  // The 16-byte form (IPv4 as ::ffff:a.b.c.d) and, for IPv4, the 4 bytes.
  const std::array<std::uint8_t, 16>& bytes16() const { return b_; }
  std::array<std::uint8_t, 4> bytes4() const { return {b_[12], b_[13], b_[14], b_[15]}; }

  bool isUnspecified() const;
  bool isLoopback() const;
  // 10/8, 172.16/12, 192.168/16 and fc00::/7.
  bool isPrivate() const;
  bool isLinkLocalUnicast() const;    // 169.254/16, fe80::/10
  bool isLinkLocalMulticast() const;  // 224.0.0.0/24, ff02::/16
  bool isMulticast() const;
  bool isBroadcast() const;  // 255.255.255.255
  // Any unicast address that is not unspecified, loopback, link-local or the
  // IPv4 broadcast address (private ranges count as global unicast).
  bool isGlobalUnicast() const;

  // The first `bits` bits kept, the rest cleared (bits count from the IPv4 or
  // IPv6 form as the address is).
  IP masked(int bits) const;

  std::string toString() const;  // "" for an invalid address

  friend bool operator==(const IP&, const IP&) = default;
  friend auto operator<=>(const IP&, const IP&) = default;

 private:
  enum class Kind : std::uint8_t { None, V4, V6 };
  Kind kind_ = Kind::None;
  std::array<std::uint8_t, 16> b_{};
};

// An IP address with a port and, for IPv6 link-local addresses, a zone
// (the interface index).
struct Addr {
  IP ip;
  std::uint16_t port = 0;
  std::uint32_t zone = 0;

  Addr() = default;
  Addr(IP i, std::uint16_t p, std::uint32_t z = 0) : ip(i), port(p), zone(z) {}

  // "1.2.3.4:80", "[::1]:9150", "[fe80::1%eth0]:5"; the port is required.
  static base::Result<Addr> parse(std::string_view s);
  static std::optional<Addr> fromSockaddr(const sockaddr* sa, unsigned len);

  bool valid() const { return ip.valid(); }
  // Writes the address for a socket of the given family (AF_INET6 sockets
  // take IPv4 addresses in their mapped form). Returns the length, 0 when the
  // address does not fit that family.
  unsigned toSockaddr(sockaddr_storage& out, int family) const;
  // The natural family of the address: AF_INET or AF_INET6.
  int family() const;

  std::string toString() const;
  friend bool operator==(const Addr&, const Addr&) = default;
  friend auto operator<=>(const Addr&, const Addr&) = default;
};

// Splits "host:port", "[v6host]:port" into host (without brackets) and port text.
base::Result<std::pair<std::string, std::string>> splitHostPort(std::string_view hostport);
// Joins host and port, bracketing a host that contains ':'.
std::string joinHostPort(std::string_view host, std::string_view port);
std::string joinHostPort(std::string_view host, std::uint16_t port);
// A decimal port 0..65535.
std::optional<std::uint16_t> parsePort(std::string_view s);

}  // namespace net
