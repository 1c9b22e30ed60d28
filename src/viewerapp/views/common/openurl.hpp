#pragma once
// Opening a web address from the viewer with the desktop's handler.
#include <functional>
#include <string>
#include <string_view>

namespace viewerapp {

// Hands a web address to the desktop's default handler (openWithDefaultApp)
// and returns true; any other text (another scheme, an upper-case scheme, a
// file path) opens nothing and returns false. failed, if given, is told why
// when the address could not be opened (no opener, or one that gave up: no
// browser), as openWithDefaultApp says it.
bool openURL(std::string_view text, std::function<void(std::string)> failed = {});

}  // namespace viewerapp
