/*
 * Resolves the user's folders from environment variables, with absEnv as the one filter that each
 * lookup passes through, HOME included.
 */
#include "base/xdg.hpp"

#include <cstdlib>

namespace base {

namespace {

std::optional<std::string> absEnv(const char* name) {
  const char* v = std::getenv(name);
  // An empty value fails here too, as its first character is the terminator.
  if (!v || v[0] != '/') return std::nullopt;
  return std::string(v);
}

std::optional<std::string> xdgOrHome(const char* var, const char* homeSub) {
  if (auto v = absEnv(var)) return v;
  if (auto h = homeDir()) {
    std::string p = *h;
    // HOME=/ gives /.config rather than //.config. back() needs a non-empty string, which absEnv
    // guarantees by requiring the leading slash.
    if (p.back() != '/') p += '/';
    return p + homeSub;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> homeDir() { return absEnv("HOME"); }
std::optional<std::string> userConfigDir() { return xdgOrHome("XDG_CONFIG_HOME", ".config"); }
std::optional<std::string> userCacheDir() { return xdgOrHome("XDG_CACHE_HOME", ".cache"); }
std::optional<std::string> userStateDir() { return xdgOrHome("XDG_STATE_HOME", ".local/state"); }
std::optional<std::string> userRuntimeDir() { return absEnv("XDG_RUNTIME_DIR"); }

std::string tempDir() {
  if (auto t = absEnv("TMPDIR")) return *t;
  return "/tmp";
}

std::string configDirOrTemp() { return userConfigDir().value_or(tempDir()); }
std::string cacheDirOrTemp() { return userCacheDir().value_or(tempDir()); }

}  // namespace base
