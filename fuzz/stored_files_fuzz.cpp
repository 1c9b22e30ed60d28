// Files the viewer reads back from disk, which another program or a broken
// disk may have written: the preferences with their sealed keys and the
// address book, and the device ID. The first byte picks the file.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "devid/devid.hpp"
#include "viewerapp/session/prefs.hpp"

namespace {

void put(const std::filesystem::path& p, const std::uint8_t* data, std::size_t size) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

}  // namespace

// The files live in a folder of the target's own, never the user's.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string home = std::filesystem::temp_directory_path() / ("vyr-fuzz-files-" + std::to_string(::getpid()));
  std::filesystem::create_directories(home);
  ::setenv("HOME", home.c_str(), 1);
  for (const char* v : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"})
    ::unsetenv(v);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  if (data[0] & 1) {
    const auto path = std::filesystem::path(::getenv("HOME")) / "devid" / devid::kFileName;
    put(path, data + 1, size - 1);
    devid::Options o;
    o.path = path;
    o.random = [](std::span<std::uint8_t, 8> b) {
      for (auto& x : b) x = 0x5a;
      return true;
    };
    // Whatever the file held, the ID must be fit for URLs and JSON.
    if (!devid::usableID(devid::loadDeviceID(o))) __builtin_trap();
    return 0;
  }
  put(viewerapp::prefsPath(), data + 1, size - 1);
  (void)viewerapp::readPrefsRaw();
  (void)viewerapp::loadPrefs();
  return 0;
}
