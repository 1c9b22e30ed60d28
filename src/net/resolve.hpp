#pragma once
// Name resolution bounded by a deadline. The system resolver cannot be
// interrupted, so a lookup that outlives its deadline finishes on its own
// thread and its answer is dropped.
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "base/error.hpp"
#include "net/addr.hpp"

namespace net {

// The addresses of host in the resolver's order of preference, without
// duplicates. An IP literal (also "[::1]" and "fe80::1%eth0") is returned as
// it is without a lookup. Errors: "lookup <host>: no such host" (NotFound),
// "lookup <host>: i/o timeout" (Timeout).
base::Result<std::vector<IP>> resolve(std::string_view host, base::TimePoint deadline);

}  // namespace net
