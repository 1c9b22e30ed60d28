#pragma once
// The program's own version and the order of dotted version texts, which
// decides whether a published build is newer than the running one.
#include <string_view>

namespace selfupdate {

// The version of this build.
inline constexpr std::string_view kCurrentVersion = "3.0.38";

// Whether version a is older than version b. Both are split at every ".";
// each part is read, trimmed of white space, as a decimal integer (a missing
// part or one that is no number counts as 0) and the first position where
// they differ decides. So 3.0.38 is older than 3.0.38.1 and not older than
// 3.0.38.0.
bool VersionLess(std::string_view a, std::string_view b);

}  // namespace selfupdate
