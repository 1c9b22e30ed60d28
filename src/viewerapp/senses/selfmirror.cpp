#include "viewerapp/senses/selfmirror.hpp"

#include <cstdlib>
#include <string>

#include "base/strings.hpp"
#include "net/addr.hpp"
#include "net/interfaces.hpp"
#include "viewerapp/session/target.hpp"

namespace viewerapp {

namespace {

// The address part of a host text: without a port, brackets and an IPv6 zone.
std::string bareHost(std::string_view host) {
  std::string h(base::trimSpace(host));
  if (auto hp = splitHostPort(h)) h = hp->host;
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  if (auto pct = h.find('%'); pct != std::string::npos) h.resize(pct);
  return h;
}

}  // namespace

bool selfTarget(std::string_view host) {
  const std::string h = bareHost(host);
  if (h.empty()) return false;
  if (base::equalFold(h, "localhost")) return true;
  auto ip = net::IP::parse(h);
  if (!ip) return false;
  if (ip->isLoopback()) return true;
  auto ifs = net::interfaces();
  if (!ifs) return false;
  for (const auto& itf : *ifs)
    for (const auto& a : itf.addrs)
      if (a.ip == *ip) return true;
  return false;
}

bool selfMirror(std::string_view host, long long monitorCount) {
  if (monitorCount != 1) return false;
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (wayland && *wayland) return false;
  return selfTarget(host);
}

}  // namespace viewerapp
