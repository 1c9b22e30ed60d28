/*
 * Filters candidate endpoints in order; the cap counts accepted entries, so unusable or repeated
 * ones do not use up places.
 */
#include "punch/limits.hpp"

#include <algorithm>

namespace punch {

std::vector<net::Addr> usableCandidates(const std::vector<net::Addr>& candidates) {
  std::vector<net::Addr> out;
  for (const auto& c : candidates) {
    if (out.size() >= kMaxCandidates) break;
    if (!c.valid() || c.port == 0 || c.ip.isUnspecified() || c.ip.isMulticast() || c.ip.isBroadcast()) continue;
    if (std::find(out.begin(), out.end(), c) != out.end()) continue;
    out.push_back(c);
  }
  return out;
}

}  // namespace punch
