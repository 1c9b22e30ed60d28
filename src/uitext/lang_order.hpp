#pragma once
// The order in which the language choice lists languages.
#include <vector>

#include "uitext/uitext.hpp"

namespace uitext::detail {

// Sorts stably with "en" first and the others by code in byte order.
std::vector<Lang> orderLangs(std::vector<Lang> langs);

}  // namespace uitext::detail
