#pragma once
// Writes a span of time the way the logs and error texts show it: hours,
// minutes and seconds with unit letters, largest first ("30s", "2m0s",
// "1h0m5s", "2.1s"), and spans under a second in ms, µs or ns ("150ms").
#include <string>

#include "base/clock.hpp"

namespace base {

std::string spanText(Duration d);

}  // namespace base
