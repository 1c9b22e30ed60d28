#pragma once
// Remote IDs: the ten digits under which a host is registered with the
// signalling and relay service. Users type them with blanks between digit
// groups; every request carries the normalised form.
#include <string>
#include <string_view>

namespace relay {

// White space trimmed at both ends and every blank inside removed.
std::string NormalizeID(std::string_view text);

// True when the normalised text is exactly ten ASCII digits.
bool IsID(std::string_view text);

}  // namespace relay
