#pragma once
// Opening a web address from the viewer with the desktop's handler.
#include <functional>
#include <string_view>

namespace viewerapp {

// Hands a web address to the desktop's default handler (openWithDefaultApp)
// and returns true; any other text (another scheme, an upper-case scheme, a
// file path) opens nothing and returns false.
bool openURL(std::string_view text);
// The same, with failed called on another thread when the desktop's
// handler, once started, gives up (no browser).
bool openURL(std::string_view text, std::function<void()> failed);

}  // namespace viewerapp
