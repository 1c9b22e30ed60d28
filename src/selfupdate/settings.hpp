#pragma once
// Where the update manifest is fetched from and which key must have signed
// it: settings of the build that callers (and tests) may replace.
#include <string>

namespace selfupdate {

// The name of the platform this build runs on, as it appears in the
// manifest's file name: the operating system and the processor
// architecture ("linux-amd64", "linux-arm64"), so a build never fetches the
// manifest, and so never installs the program, of another platform.
std::string platformName();

struct Settings {
  // Scheme and authority of the update server: "https://<host>" from the
  // build setting VYR_UPDATE_HOST; tests point it at a loopback double.
  std::string server;
  // The platform whose manifest is asked for (platformName()).
  std::string platform;
  // The update public key, 64 hexadecimal digits (build setting
  // VYR_UPDATE_PUBLIC_KEY). It is decoded at each use; a value that does not
  // decode to 32 bytes turns the updates off.
  std::string publicKeyHex;

  // server + "/apps/version-viewer-" + platform + ".json"
  std::string manifestURL() const;
};

// The values this program was built with.
Settings buildSettings();

}  // namespace selfupdate
