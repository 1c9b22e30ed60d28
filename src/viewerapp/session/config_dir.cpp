/*
 * Picks the folder for the viewer's settings and, on request, makes it ready, falling back to a
 * per-user folder when no configuration folder is found.
 */
#include "viewerapp/session/config_dir.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/file.hpp"
#include "base/xdg.hpp"

namespace viewerapp {

namespace fs = std::filesystem;

namespace {

fs::path privateTempDir() { return fs::path(base::tempDir()) / ("vyr-" + std::to_string(::getuid())); }

}  // namespace

fs::path viewerConfigDir() {
  if (auto c = base::userConfigDir()) return fs::path(*c);
  return privateTempDir();
}

base::Result<fs::path> ensureViewerConfigDir() {
  if (auto c = base::userConfigDir()) {
    fs::path dir(*c);
    if (auto st = base::makeDirs(dir, 0700); !st) return std::unexpected(st.error());
    return dir;
  }
  fs::path dir = privateTempDir();
  // An existing folder is normal on a later run. EEXIST also comes for a file or link of that
  // name, so the check below decides.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected(base::errnoError("create folder " + dir.string(), errno));
  if (auto st = base::checkPrivateFolder(dir); !st) return std::unexpected(st.error());
  return dir;
}

}  // namespace viewerapp
