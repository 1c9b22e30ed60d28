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

// A folder in a place others can write to is only ours when we own it, it is
// no link and nobody else may enter it.
base::Status checkPrivate(const fs::path& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return std::unexpected(base::errnoError("check folder " + dir.string(), errno));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0)
    return base::fail(base::Code::Refused, "folder " + dir.string() + " is not private to this user");
  return {};
}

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
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected(base::errnoError("create folder " + dir.string(), errno));
  if (auto st = checkPrivate(dir); !st) return std::unexpected(st.error());
  return dir;
}

}  // namespace viewerapp
