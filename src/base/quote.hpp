#pragma once
// Quotes text for an error message the way "%q" does: in double quotes, with
// backslash escapes for quotes, backslashes, control characters and bytes
// that are not UTF-8, so peer-supplied text cannot forge lines or hide
// characters in a log.
#include <string>
#include <string_view>

namespace base {

std::string quote(std::string_view s);

}  // namespace base
