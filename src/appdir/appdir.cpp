#include "appdir/appdir.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "base/bytes.hpp"
#include "base/file.hpp"
#include "base/xdg.hpp"

namespace appdir {

namespace {

// A candidate may lie in a folder that other users can write to (the
// working folder, $TMPDIR). Such a user could have made the folder first,
// or put a link there, to catch what the log records; only a real folder
// that this user owns and others cannot write to is taken.
bool ownedAndPrivate(const std::string& folder) {
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & S_IWOTH) == 0;
}

std::string firstUsable(const std::vector<std::string>& list) {
  for (const auto& c : list) {
    if (!base::makeDirs(c, 0755)) continue;
    if (!ownedAndPrivate(c)) continue;
    if (writable(c)) return c;
  }
  return lastResort();
}

// The largest file taken over by copying (the quiet log rotates at 2 MiB).
constexpr std::size_t kMaxAdopted = 8 << 20;

}  // namespace

std::string join(std::string_view folder, std::string_view name) {
  std::string p(folder);
  if (!p.empty() && p.back() != '/') p.push_back('/');
  p.append(name);
  return p;
}

std::vector<std::string> candidates() {
  std::vector<std::string> out;
  if (auto c = base::userConfigDir()) out.push_back(join(*c, kFolderName));
  std::error_code ec;
  auto cwd = std::filesystem::current_path(ec);
  if (!ec && !cwd.empty()) out.push_back(join(cwd.string(), kFolderName));
  if (const char* t = std::getenv("TMPDIR"); t && t[0] == '/') out.push_back(join(t, kFolderName));
  return out;
}

std::vector<std::string> stateCandidates() {
  std::vector<std::string> out;
  if (auto s = base::userStateDir()) out.push_back(join(*s, kFolderName));
  for (auto& c : candidates()) out.push_back(std::move(c));
  return out;
}

std::string Dir() { return firstUsable(candidates()); }
std::string StateDir() { return firstUsable(stateCandidates()); }

std::string Path(std::string_view name) { return join(Dir(), name); }
std::string StatePath(std::string_view name) { return join(StateDir(), name); }

std::string oldDir() {
  auto c = base::userCacheDir();
  return c ? join(*c, kFolderName) : std::string();
}

void adoptOld(std::string_view name, const std::string& dir) {
  const std::string from = oldDir();
  if (from.empty() || dir.empty() || from == dir) return;
  const std::string src = join(from, name), dst = join(dir, name);
  struct stat st {};
  if (::lstat(dst.c_str(), &st) == 0 || errno != ENOENT) return;  // the new place has its own
  if (::lstat(src.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  if (::rename(src.c_str(), dst.c_str()) == 0) return;
  if (errno != EXDEV) return;
  auto text = base::readFile(src, kMaxAdopted);
  if (!text) return;
  if (!base::writeFileAtomic(dst, *text, st.st_mode & 0777)) return;
  ::unlink(src.c_str());
}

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
