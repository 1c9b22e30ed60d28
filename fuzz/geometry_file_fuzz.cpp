// The window geometry file as the program finds it on disk: anything in
// "windows.json" must read as records that are valid or as none.
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>

#include "wingeom/store.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::filesystem::path dir = [] {
    auto d = std::filesystem::temp_directory_path() / ("vyr-fuzz-geometry-" + std::to_string(::getpid()));
    std::filesystem::create_directories(d / wingeom::kFolderName);
    return d;
  }();
  {
    std::ofstream f(dir / wingeom::kFolderName / wingeom::kFileName, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  wingeom::Store store(wingeom::Store::Options{.configDir = [] { return std::optional(dir); }});
  for (const char* name : {"main", "window-1", ""}) {
    if (auto g = store.Get(name); g && !g->Valid()) __builtin_trap();
  }
  return 0;
}
