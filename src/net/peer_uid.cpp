#include "net/peer_uid.hpp"

#include <unistd.h>

#include <array>
#include <charconv>
#include <cstring>
#include <string>

#include <fmt/format.h>

#include "base/file.hpp"
#include "net/tcp.hpp"

namespace net {
namespace {

// Socket states as the kernel numbers them in the tables.
constexpr unsigned kTimeWait = 0x06, kClose = 0x07, kListen = 0x0A;

bool hexU32(std::string_view s, std::uint32_t& out) {
  if (s.empty() || s.size() > 8) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out, 16);
  return ec == std::errc() && p == s.data() + s.size();
}

// "0100007F:1F90" (v4) or 32 hex digits and a port (v6). The kernel prints
// each 32-bit word of the address as the number it holds in memory, so the
// bytes are the word's bytes in this machine's order.
bool parseEndpoint(std::string_view s, bool v6, Addr& out) {
  auto colon = s.find(':');
  if (colon == std::string_view::npos) return false;
  std::string_view ip = s.substr(0, colon), port = s.substr(colon + 1);
  std::uint32_t p = 0;
  if (!hexU32(port, p) || p > 0xFFFF) return false;
  std::size_t words = v6 ? 4 : 1;
  if (ip.size() != words * 8) return false;
  std::array<std::uint8_t, 16> b{};
  for (std::size_t i = 0; i < words; ++i) {
    std::uint32_t w = 0;
    if (!hexU32(ip.substr(i * 8, 8), w)) return false;
    std::memcpy(b.data() + i * 4, &w, 4);
  }
  out.ip = v6 ? IP::v6(b) : IP::v4(std::array<std::uint8_t, 4>{b[0], b[1], b[2], b[3]});
  out.port = static_cast<std::uint16_t>(p);
  out.zone = 0;
  return true;
}

bool sameEnd(const Addr& a, const Addr& b) { return a.ip == b.ip && a.port == b.port; }

}  // namespace

std::vector<TcpSocketEntry> parseProcNetTcp(std::string_view text, bool v6) {
  std::vector<TcpSocketEntry> out;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    // sl local rem st tx:rx tr:when retrnsmt uid ...
    std::array<std::string_view, 8> f;
    std::size_t n = 0, i = 0;
    while (n < f.size() && i < line.size()) {
      while (i < line.size() && line[i] == ' ') ++i;
      std::size_t j = i;
      while (j < line.size() && line[j] != ' ') ++j;
      if (j > i) f[n++] = line.substr(i, j - i);
      i = j;
    }
    if (n < f.size() || f[0].empty() || f[0].back() != ':') continue;  // the heading, or a torn row
    TcpSocketEntry e;
    std::uint32_t st = 0;
    if (!parseEndpoint(f[1], v6, e.local) || !parseEndpoint(f[2], v6, e.remote) || !hexU32(f[3], st)) continue;
    if (st == kTimeWait || st == kClose || st == kListen) continue;
    auto [p, ec] = std::from_chars(f[7].data(), f[7].data() + f[7].size(), e.uid);
    if (ec != std::errc() || p != f[7].data() + f[7].size()) continue;
    out.push_back(e);
  }
  return out;
}

base::Result<std::uint32_t> socketOwner(std::span<const TcpSocketEntry> table, const Addr& local,
                                        const Addr& remote) {
  for (const auto& e : table)
    if (sameEnd(e.local, local) && sameEnd(e.remote, remote)) return e.uid;
  return base::fail(base::Code::NotFound, fmt::format("no socket {} -> {} in the tables", local.toString(),
                                                      remote.toString()));
}

namespace {

std::vector<TcpSocketEntry> readTables() {
  std::vector<TcpSocketEntry> all;
  for (bool v6 : {false, true}) {
    // The tables grow with the machine's connections; 16 MiB is far past
    // any desktop and still bounds a read that goes wrong.
    auto text = base::readFile(v6 ? "/proc/net/tcp6" : "/proc/net/tcp", 16u << 20);
    if (!text) continue;  // no IPv6 in this kernel
    auto rows = parseProcNetTcp(*text, v6);
    all.insert(all.end(), rows.begin(), rows.end());
  }
  return all;
}

}  // namespace

base::Result<std::uint32_t> peerSocketUid(const Addr& local, const Addr& remote) {
  // The other end's row has the two ends the other way round.
  auto table = readTables();
  auto uid = socketOwner(table, remote, local);
  if (!uid) return std::unexpected(uid.error().wrap("owner of the peer socket"));
  return uid;
}

base::Result<std::uint32_t> peerSocketUid(const TcpConn& conn) {
  return peerSocketUid(conn.localAddr(), conn.remoteAddr());
}

base::Status checkPeerIsUser(std::span<const TcpSocketEntry> table, const Addr& local, const Addr& remote,
                             std::uint32_t uid) {
  auto owner = socketOwner(table, remote, local);
  if (!owner)
    return base::fail(base::Code::Refused, "owner of the peer socket: " + owner.error().message());
  if (*owner != uid) return base::fail(base::Code::Refused, fmt::format("peer socket belongs to uid {}", *owner));
  return {};
}

base::Status checkPeerIsThisUser(const TcpConn& conn) {
  auto table = readTables();
  return checkPeerIsUser(table, conn.localAddr(), conn.remoteAddr(), static_cast<std::uint32_t>(geteuid()));
}

}  // namespace net
