/*
 * Turns the build's macros into update settings: preprocessor branches name the target system and
 * processor, while the host and public key must be supplied or compilation stops.
 */
#include "selfupdate/settings.hpp"

#ifndef VYR_UPDATE_HOST
#error "VYR_UPDATE_HOST must be set by the build"
#endif
#ifndef VYR_UPDATE_PUBLIC_KEY
#error "VYR_UPDATE_PUBLIC_KEY must be set by the build"
#endif

namespace selfupdate {

std::string platformName() {
  std::string os =
#if defined(__linux__)
      "linux";
#elif defined(__APPLE__)
      "darwin";
#elif defined(_WIN32)
      "windows";
#else
      "unknown";
#endif
  std::string arch =
#if defined(__x86_64__)
      "amd64";
#elif defined(__aarch64__)
      "arm64";
#elif defined(__i386__)
      "386";
#elif defined(__arm__)
      "arm";
#elif defined(__riscv) && __riscv_xlen == 64
      "riscv64";
#else
      "unknown";
#endif
  // An unrecognised processor still gets a name, such as "linux-unknown".
  return os + "-" + arch;
}

// The server must have no trailing slash, since the added path begins with one.
std::string Settings::manifestURL() const { return server + "/apps/version-viewer-" + platform + ".json"; }

Settings buildSettings() {
  Settings s;
  s.server = std::string("https://") + VYR_UPDATE_HOST;
  s.platform = platformName();
  s.publicKeyHex = VYR_UPDATE_PUBLIC_KEY;
  return s;
}

}  // namespace selfupdate
