/*
 * Builds and converts the address lists used for punching. The list builders keep input order and
 * skip entries that do not qualify instead of failing, so an empty list is the usual sign that
 * nothing was found. The interface filters work on a given list, and thin wrappers feed them this
 * machine's interfaces.
 */
#include "punch/endpoints.hpp"

#include <algorithm>

namespace punch {

std::vector<net::Addr> SeqPredict(const std::vector<net::Addr>& endpoints, int n) {
  if (endpoints.size() < 2 || n <= 0) return {};
  const net::IP& ip = endpoints.front().ip;
  std::vector<int> ports;
  for (const auto& e : endpoints) {
    if (e.ip != ip) return {};
    ports.push_back(e.port);
  }
  std::sort(ports.begin(), ports.end());
  int lo = ports.front(), hi = ports.back();
  // Ports 40000, 40004 and 40010 spread over 10, within 8 * 3 = 24, so n = 3 predicts 40011 to
  // 40013. Two endpoints 17 apart exceed 16 and predict nothing.
  if (8 * static_cast<long>(endpoints.size()) < hi - lo) return {};
  std::vector<net::Addr> out;
  // p is an int, so it can pass 65535 and end the loop instead of wrapping to 0.
  for (int p = hi + 1; p <= hi + n && p <= 65535; ++p) out.emplace_back(ip, static_cast<std::uint16_t>(p));
  return out;
}

std::vector<net::Addr> Candidates(std::uint16_t localPort, const net::Addr& reflexive, const net::Addr& mapped,
                                  const std::vector<std::string>& lan) {
  std::vector<net::Addr> out;
  auto add = [&](const net::Addr& a) {
    // A repeat keeps its earlier place, so a mapped endpoint equal to the reflexive one is listed
    // once, in front.
    if (std::find(out.begin(), out.end(), a) == out.end()) out.push_back(a);
  };
  if (reflexive.valid() && reflexive.port != 0) add(reflexive);
  if (mapped.valid() && mapped.port != 0) add(mapped);
  if (localPort != 0) {
    for (const auto& t : lan) {
      auto ip = net::IP::parse(t);
      if (ip && ip->valid()) add(net::Addr(*ip, localPort));
    }
  }
  return out;
}

std::vector<net::Addr> ParseEps(const std::vector<std::string>& texts, std::string_view text) {
  std::vector<net::Addr> out;
  for (const auto& t : texts) {
    if (auto a = net::Addr::parse(t)) out.push_back(*a);
  }
  // The single text counts only when the whole list gave nothing; one good entry is enough to
  // ignore it.
  if (out.empty()) {
    if (auto a = net::Addr::parse(text)) out.push_back(*a);
  }
  return out;
}

std::vector<std::string> EpStrings(const std::vector<net::Addr>& endpoints) {
  std::vector<std::string> out;
  out.reserve(endpoints.size());
  for (const auto& e : endpoints) out.push_back(e.toString());
  return out;
}

std::vector<std::string> GlobalIPv6sOf(const std::vector<net::Interface>& ifaces) {
  std::vector<std::string> out;
  for (const auto& i : ifaces) {
    for (const auto& a : i.addrs) {
      if (a.prefixLen < 0 || !a.ip.is6()) continue;
      if (!a.ip.isGlobalUnicast() || a.ip.isPrivate()) continue;  // fc00::/7 is private here
      out.push_back(a.ip.toString());
    }
  }
  return out;
}

std::vector<std::string> LANv4Of(const std::vector<net::Interface>& ifaces) {
  std::vector<std::string> out;
  for (const auto& i : ifaces) {
    for (const auto& a : i.addrs) {
      if (a.ip.is4() && !a.ip.isLoopback()) out.push_back(a.ip.toString());
    }
  }
  return out;
}

std::vector<std::string> GlobalIPv6s() {
  // A failed interface read looks the same to callers as having no such address, so HaveIPv6 then
  // answers false.
  auto ifs = net::interfaces();
  return ifs ? GlobalIPv6sOf(*ifs) : std::vector<std::string>{};
}

bool HaveIPv6() { return !GlobalIPv6s().empty(); }

std::vector<std::string> LANv4() {
  auto ifs = net::interfaces();
  return ifs ? LANv4Of(*ifs) : std::vector<std::string>{};
}

}  // namespace punch
