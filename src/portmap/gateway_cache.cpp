/*
 * Answers gateway searches from one process-wide list while it is fresh, and otherwise searches
 * and replaces it. One mutex guards the list, its time stamp and the filled flag together.
 */
#include "portmap/gateway_cache.hpp"

#include <algorithm>
#include <mutex>

#include "portmap/budget.hpp"

namespace portmap {

namespace {

struct Cache {
  std::mutex mu;
  std::vector<std::string> urls;
  base::TimePoint at{};
  bool filled = false;
};

// Never destroyed: a background search may finish while the process exits.
Cache& cache() {
  static Cache* c = new Cache;
  return *c;
}

base::Clock& clockOf(const Settings& s) { return s.clock ? *s.clock : base::systemClock(); }

}  // namespace

base::Result<std::vector<std::string>> cachedDiscoverIGDs(const Settings& s, base::Duration wait) {
  {
    Cache& c = cache();
    std::lock_guard lk(c.mu);
    // With a cacheTTL of 120 s, a list aged 119 s is returned and one aged 120 s is not.
    if (c.filled && clockOf(s).now() - c.at < s.cacheTTL) return c.urls;
  }
  auto found = discoverIGDs(s, stepWait(s, wait));
  if (found) storeGateways(s, *found);
  return found;
}

void storeGateways(const Settings& s, std::vector<std::string> urls) {
  Cache& c = cache();
  auto now = clockOf(s).now();
  std::lock_guard lk(c.mu);
  c.urls = std::move(urls);
  c.at = now;
  c.filled = true;
}

void forgetGateway(const std::string& url) {
  Cache& c = cache();
  std::lock_guard lk(c.mu);
  // The stamp and filled stay as they are, so a list emptied here still counts as a result until
  // it expires.
  c.urls.erase(std::remove(c.urls.begin(), c.urls.end(), url), c.urls.end());
}

void resetGatewayCache() {
  Cache& c = cache();
  std::lock_guard lk(c.mu);
  c.urls.clear();
  c.filled = false;
  c.at = {};
}

}  // namespace portmap
