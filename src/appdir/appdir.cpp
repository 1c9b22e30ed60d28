#include "appdir/appdir.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "base/bytes.hpp"
#include "base/file.hpp"
#include "base/xdg.hpp"

namespace appdir {

namespace {

std::string join(std::string_view folder, std::string_view name) {
  std::string p(folder);
  if (!p.empty() && p.back() != '/') p.push_back('/');
  p.append(name);
  return p;
}

// A candidate may lie in a folder that other users can write to (the
// working folder, $TMPDIR). Such a user could have made the folder first,
// or put a link there, to catch what the log records; only a real folder
// that this user owns and others cannot write to is taken.
bool ownedAndPrivate(const std::string& folder) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & S_IWOTH) == 0;
}

}  // namespace

std::vector<std::string> candidates() {
  std::vector<std::string> out;
  if (auto c = base::userCacheDir()) out.push_back(join(*c, kFolderName));
  if (auto c = base::userConfigDir()) out.push_back(join(*c, kFolderName));
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  if (!ec && !cwd.empty()) out.push_back(join(cwd.string(), kFolderName));
  if (const char* t = std::getenv("TMPDIR"); t && t[0] == '/') out.push_back(join(t, kFolderName));
  return out;
}

std::string Dir() {
  for (const auto& c : candidates()) {
    if (!base::makeDirs(c, 0755)) continue;
    if (!ownedAndPrivate(c)) continue;
    if (writable(c)) return c;
  }
  return lastResort();
}

std::string Path(std::string_view name) { return join(Dir(), name); }

bool writable(const std::string& folder) {
  // A fixed name would let anyone who can write the folder plant a link
  // under it and have the test truncate the link's target.
  std::string probe = join(folder, ".qev-write-test-" + base::hexEncode(base::randomBytes(8)));
  int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  ::unlink(probe.c_str());
  return true;
}

std::string lastResort() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty() || !exe.has_parent_path()) return ".";
  return exe.parent_path().string();
}

}  // namespace appdir
