#include "viewerapp/views/common/openurl.hpp"

#include <string>

#include "viewerapp/files/opener.hpp"

namespace viewerapp {

bool openURL(std::string_view text) {
  if (!isWebAddress(text)) return false;
  return openWithDefaultApp(std::string(text));
}

}  // namespace viewerapp
