// Files the viewer keeps between runs and reads back, which another copy of
// the program, another program or a broken disk may have written: the file
// of interrupted transfers and "theme.json". The first byte picks the file;
// the rest is its content. Each is read, written back through the program's
// own writer and read again.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "theme/store.hpp"
#include "viewerapp/files/resumefile.hpp"

namespace {

std::filesystem::path home;
// Where the files are, found and made once (their folders stay).
std::filesystem::path statePath, themePath;

void put(const std::filesystem::path& p, const std::uint8_t* data, std::size_t size) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

class FixedProbe final : public theme::SystemProbe {
 public:
  theme::ProbeResult probe() override { return {true, true}; }
};

void transfers(const std::uint8_t* data, std::size_t size) {
  put(statePath, data, size);
  auto rows = viewerapp::loadAllPersistedXfers();
  // The rows of one host go back through the writer, and come back the
  // same, in the same order, up to the cap; the other hosts' rows stay.
  const std::string host = rows.empty() ? "192.0.2.1" : rows.front().host;
  if (host.empty()) return;  // an empty host saves nothing
  std::vector<viewerapp::persistedXfer> mine;
  for (auto& r : rows)
    if (r.host == host) {
      r.savedAt = 0;  // never dropped by age, whatever today is
      mine.push_back(r);
    }
  viewerapp::saveXfersForHost(host, mine);
  auto back = viewerapp::loadPrunedPersistedXfers();
  std::vector<viewerapp::persistedXfer> again;
  std::copy_if(back.begin(), back.end(), std::back_inserter(again), [&](const auto& r) { return r.host == host; });
  mine.resize(std::min(mine.size(), viewerapp::kPersistMaxRows));
  if (again != mine) __builtin_trap();
}

void themeFile(const std::uint8_t* data, std::size_t size) {
  const auto& path = themePath;
  put(path, data, size);
  theme::Store::Options o;
  o.path = [path] { return path.string(); };
  o.probe = std::make_shared<FixedProbe>();
  theme::Mode m;
  {
    theme::Store s(o);
    m = s.Load();
    if (m < theme::Nightshine || m > theme::FollowSystem) __builtin_trap();
    s.Set(m);
  }
  // What was written reads back as the same mode.
  theme::Store again(o);
  if (again.Load([] { return std::optional<theme::Mode>(theme::Sunrise); }) != m) __builtin_trap();
}

}  // namespace

// The files live in a folder of the target's own, never the user's.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Shared memory where there is some: every run writes and syncs files.
  const auto base = std::filesystem::exists("/dev/shm") ? std::filesystem::path("/dev/shm")
                                                        : std::filesystem::temp_directory_path();
  home = base / ("vyr-fuzz-saved-" + std::to_string(::getpid()));
  std::filesystem::create_directories(home);
  ::setenv("HOME", home.c_str(), 1);
  for (const char* v : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"}) ::unsetenv(v);
  statePath = viewerapp::xferStatePath();
  themePath = home / "theme.json";
  std::filesystem::create_directories(statePath.parent_path());
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  if (data[0] & 1)
    themeFile(data + 1, size - 1);
  else
    transfers(data + 1, size - 1);
  return 0;
}
