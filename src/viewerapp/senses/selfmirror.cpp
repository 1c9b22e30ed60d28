/*
 * Decides whether a host text points at this very machine, and combines that with the monitor
 * count and WAYLAND_DISPLAY to tell a self mirror from a case that only warns. Both verdicts check
 * the cheap conditions first and end in selfTarget, which tries the text itself before asking for
 * the interface addresses. The cached addresses and the replaceable seams share one process-wide
 * state behind its mutex.
 */
#include "viewerapp/senses/selfmirror.hpp"

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <string>

#include "base/strings.hpp"
#include "net/interfaces.hpp"

namespace viewerapp {

namespace {

constexpr auto kAddrsFresh = std::chrono::seconds(2);

struct guardState {
  std::mutex mu;
  selfViewSeams seams;
  bool have = false;
  base::TimePoint at{};
  std::optional<std::vector<net::IP>> addrs;
};

guardState& state() {
  // Kept to the end of the process: a frame may still ask while it exits.
  static auto* s = new guardState;
  return *s;
}

std::optional<std::string> realEnv(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

std::optional<std::vector<net::IP>> realAddrs() {
  auto ifs = net::interfaces();
  if (!ifs) return std::nullopt;
  std::vector<net::IP> out;
  for (const auto& itf : *ifs)
    for (const auto& a : itf.addrs) out.push_back(a.ip);
  return out;
}

std::optional<std::vector<net::IP>> localAddrs() {
  guardState& s = state();
  std::lock_guard lk(s.mu);
  base::Clock& clock = s.seams.clock ? *s.seams.clock : base::systemClock();
  const base::TimePoint now = clock.now();
  // A clock set back would otherwise keep the old list until it caught up. A failed read is kept
  // like a good one, so it too stands for up to two seconds.
  if (!s.have || now - s.at >= kAddrsFresh || now < s.at) {
    // The seam runs with the mutex held: calling back into selfTarget or setSelfViewSeams from it
    // would deadlock.
    s.addrs = s.seams.addrs ? s.seams.addrs() : realAddrs();
    s.at = now;
    s.have = true;
  }
  return s.addrs;
}

bool waylandSet() {
  std::optional<std::string> v;
  {
    guardState& s = state();
    std::lock_guard lk(s.mu);
    if (s.seams.env) v = s.seams.env("WAYLAND_DISPLAY");
    else v = realEnv("WAYLAND_DISPLAY");
  }
  return v && !v->empty();
}

// The address part of a host text: without a port and the brackets.
std::string bareHost(std::string_view host) {
  std::string h(base::trimSpace(host));
  if (auto hp = net::splitHostPort(h)) h = hp->first;
  while (!h.empty() && (h.front() == '[' || h.front() == ']')) h.erase(0, 1);
  while (!h.empty() && (h.back() == '[' || h.back() == ']')) h.pop_back();
  return h;
}

}  // namespace

void setSelfViewSeams(selfViewSeams s) {
  guardState& g = state();
  std::lock_guard lk(g.mu);
  g.seams = std::move(s);
  // Without this the next question could still be answered from addresses read through the former
  // seams.
  g.have = false;
  g.addrs.reset();
}

bool selfTarget(std::string_view host) {
  const std::string h = bareHost(host);
  if (h.empty()) return false;
  if (base::equalFold(h, "localhost")) return true;
  // An IPv6 zone names the link, not the address.
  std::string_view addr = h;
  if (auto pct = addr.find('%'); pct != std::string_view::npos) {
    if (addr.find(':') == std::string_view::npos || pct + 1 == addr.size()) return false;
    addr = addr.substr(0, pct);
  }
  auto ip = net::IP::parse(addr);
  if (!ip) return false;
  if (ip->isLoopback()) return true;
  auto addrs = localAddrs();
  if (!addrs) return false;
  for (const auto& a : *addrs)
    if (a == *ip) return true;  // IPv4-mapped forms compare as IPv4
  return false;
}

bool selfMirror(std::string_view host, long long monitorCount) {
  if (monitorCount != 1) return false;
  if (waylandSet()) return false;
  return selfTarget(host);
}

bool selfMirrorWarning(std::string_view host, long long monitorCount) {
  // Two monitors under Wayland can warn, though selfMirror refuses any count but one.
  if (monitorCount < 1) return false;
  if (!waylandSet()) return false;
  return selfTarget(host);
}

}  // namespace viewerapp
