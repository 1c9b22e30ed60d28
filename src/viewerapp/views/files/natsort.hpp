#pragma once
// How the file panes compare names: a natural order in which "file9" comes
// before "file10" and letter case does not count, and a case-blind search
// for the name filter. Case, digits and white space follow Unicode (ucd),
// never the C locale, so every machine orders and finds names alike.
#include <cstdint>
#include <string_view>

#include "viewerapp/files/dirlist.hpp"

namespace viewerapp {

// -1 when a < b, 0 when equal, +1 when a > b.
int cmpInt64(std::int64_t a, std::int64_t b);

// The natural order of two names (naturalFoldCompare) is the listing's
// own (dirlist.hpp): the session model puts big listings in it off the
// window's thread.

// Whether some byte window of the name, as long as the needle in bytes,
// equals the needle under simple case folding. The windows are cut in
// bytes, so a case pair whose letters differ in UTF-8 length (the Kelvin
// sign and "k") is not found.
bool containsFold(std::string_view name, std::string_view needle);

}  // namespace viewerapp
