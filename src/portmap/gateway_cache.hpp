#pragma once
// The process-wide memory of the last completed gateway search, so that a
// mapping within two minutes of a search need not wait for another one.
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "portmap/portmap.hpp"
#include "portmap/ssdp.hpp"

namespace portmap {

// The cached list when a search ended less than s.cacheTTL ago; otherwise a
// new search of `wait`, whose list (also an empty one) is stored unless the
// search failed. The lock is not held during the search, so two callers may
// search at once; the later to finish replaces the cache.
base::Result<std::vector<std::string>> cachedDiscoverIGDs(const Settings& s, base::Duration wait);

// Stores the result of a completed search, stamped now.
void storeGateways(const Settings& s, std::vector<std::string> urls);

// Takes a description URL out of the remembered search: a gateway that did
// not answer, or whose description was of no use, is not asked again until
// the next search.
void forgetGateway(const std::string& url);

}  // namespace portmap
