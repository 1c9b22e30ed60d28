/*
 * Passes only text that isWebAddress accepts to the desktop opener; refused text returns false
 * without calling failed.
 */
#include "viewerapp/views/common/openurl.hpp"

#include <string>

#include "viewerapp/files/opener.hpp"

namespace viewerapp {

bool openURL(std::string_view text, std::function<void(std::string)> failed) {
  if (!isWebAddress(text)) return false;
  return openWithDefaultApp(std::string(text), std::move(failed));
}

}  // namespace viewerapp
