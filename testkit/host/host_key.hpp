#pragma once
// The end-to-end key a host component uses out of the box: the same build
// setting the viewer reads, so the two defaults can never drift apart.
#include <string_view>

namespace testkit {

std::string_view hostBuiltinKey();

}  // namespace testkit
