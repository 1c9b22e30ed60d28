// The names this viewer goes by: in chat, in the announcement to the host,
// and the platform it reports.
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "base/strings.hpp"
#include "viewerapp/session/model.hpp"

namespace viewerapp {

namespace {

std::string computerName() {
  char buf[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return {};
  return std::string(base::trimSpace(buf));
}

std::string envText(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

}  // namespace

std::string chatDisplayName() {
  std::string n = computerName();
  return n.empty() ? "Viewer" : n;
}

std::string viewerDisplayName() {
  static const std::string name = [] {
    std::string user = envText("USER");
    if (user.empty()) user = envText("USERNAME");
    const std::string computer = computerName();
    if (!user.empty() && !computer.empty()) return user + "@" + computer;
    return !user.empty() ? user : computer;
  }();
  return name;
}

std::string_view viewerPlatform() { return "linux"; }

}  // namespace viewerapp
