/*
 * Tries UPnP, NAT-PMP and PCP in turn for one mapping, on the caller's thread or on a counted
 * background task. The forms without Settings take a copy of the process-wide settings under the
 * lock, so a later setSettings does not touch an attempt under way. Map writes an absolute end
 * time into its own copy and hands that to each protocol. MapTimeout runs the same Map on a task
 * and waits for its result through a queue.
 */
#include "portmap/portmap.hpp"

#include <atomic>
#include <memory>
#include <mutex>

#include "base/chan.hpp"
#include "base/tasks.hpp"
#include "portmap/budget.hpp"
#include "portmap/gateway_cache.hpp"
#include "portmap/natpmp.hpp"
#include "portmap/pcp.hpp"
#include "portmap/ssdp.hpp"
#include "portmap/upnp.hpp"

namespace portmap {

namespace {

struct Shared {
  std::mutex mu;
  Settings settings;
  std::atomic<int> tasks{0};
};

// Never destroyed: background tasks may still run while the process exits.
Shared& shared() {
  static Shared* s = new Shared;
  return *s;
}

// Runs f on a task of its own that is counted while it runs.
template <class F>
void background(const char* name, F f) {
  // Counted before the spawn, so a quick task cannot lower the count before it was raised; the
  // catch takes the count back when no task could be started.
  shared().tasks.fetch_add(1);
  try {
    base::spawn(name, [f = std::move(f)]() mutable {
      f();
      shared().tasks.fetch_sub(1);
    });
  } catch (...) {
    shared().tasks.fetch_sub(1);
    throw;
  }
}

// The element of the one-entry queue between MapTimeout and its worker.
using res = base::Result<Result>;

}  // namespace

void setSettings(const Settings& s) {
  std::lock_guard lk(shared().mu);
  shared().settings = s;
}

Settings settings() {
  std::lock_guard lk(shared().mu);
  return shared().settings;
}

base::Result<Result> Map(Proto proto, std::uint16_t port, std::uint32_t lease) {
  return Map(settings(), proto, port, lease);
}

base::Result<Result> Map(const Settings& given, Proto proto, std::uint16_t port, std::uint32_t lease) {
  Settings s = given;
  // The earlier end wins: an end already set by the caller can shorten the attempt, never lengthen
  // it.
  s.until = std::min(given.until, std::chrono::steady_clock::now() + given.mapBudget);
  auto late = [&] { return base::Result<Result>(base::fail(base::Code::Timeout, std::string(kOutOfTime))); };
  auto u = mapUPnP(s, proto, port, lease);
  if (u) return u;
  // With no time left the protocol is not started, and the time-out text stands in for its error
  // in the final message.
  auto n = outOfTime(s) ? late() : mapNATPMP(s, proto, port, lease);
  if (n) return n;
  auto p = outOfTime(s) ? late() : mapPCP(s, proto, port, lease);
  if (p) return p;
  return base::fail("port mapping failed (upnp: " + u.error().message() + "; natpmp: " + n.error().message() +
                    "; pcp: " + p.error().message() + ")");
}

base::Result<Result> MapTimeout(Proto proto, std::uint16_t port, std::uint32_t lease, base::Duration timeout) {
  return MapTimeout(settings(), proto, port, lease, timeout);
}

base::Result<Result> MapTimeout(const Settings& s, Proto proto, std::uint16_t port, std::uint32_t lease,
                                base::Duration timeout) {
  // One entry of room, so the worker never blocks when nobody waits any more.
  auto q = std::make_shared<base::Chan<res>>(1);
  // The task shares ownership of the queue and has its own Settings, so it can go on after the
  // caller has returned. A clock set in Settings is only a pointer and must outlive the task.
  background("port mapping", [q, s, proto, port, lease] { (void)q->trySend(Map(s, proto, port, lease)); });
  std::optional<res> got;
  if (q->recvFor(got, timeout) != base::ChanStatus::Ok || !got) {
    return base::fail(base::Code::Timeout, "port mapping timed out (backgrounded)");
  }
  return std::move(*got);
}

void Prewarm() { Prewarm(settings()); }

void Prewarm(const Settings& s) {
  background("gateway discovery", [s] {
    auto found = discoverIGDs(s, s.searchWait);
    if (found) storeGateways(s, std::move(*found));
  });
}

bool GloballyRoutable(const net::IP& ip) {
  if (!ip.valid() || ip.isUnspecified()) return false;
  if (ip.isLoopback() || ip.isPrivate() || ip.isLinkLocalUnicast() || ip.isLinkLocalMulticast()) return false;
  if (!ip.isGlobalUnicast()) return false;
  if (ip.is4()) {
    auto b = ip.bytes4();
    // The mask keeps the top two bits of the second byte: 64 to 127 give 64 and are refused, while
    // 128 gives 128 and passes.
    if (b[0] == 100 && (b[1] & 0xc0) == 64) return false;  // 100.64.0.0/10, shared address space
  }
  return true;
}

int backgroundTasks() { return shared().tasks.load(); }

}  // namespace portmap
