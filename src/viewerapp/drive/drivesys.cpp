// The system side of the remote drive: whether FUSE can mount here, which
// folder a new drive is mounted at, taking a mount down, and starting the
// file manager on it.
#define FUSE_USE_VERSION 31
#include <dirent.h>
#include <fcntl.h>
#include <fuse.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <utility>

#include "base/file.hpp"
#include "base/subprocess.hpp"
#include "base/xdg.hpp"
#include "dbg/quiet.hpp"
#include "viewerapp/drive/drive.hpp"

namespace viewerapp {

namespace {

// Mount folders handed out to drives of this process and not given back.
std::mutex reservedMu;
std::set<std::string> reserved;

// A path of /proc/self/mountinfo, where blanks, tabs, line breaks and
// backslashes are written as three octal digits after a backslash.
std::string unescapeMount(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); i++) {
    if (s[i] == '\\' && i + 3 < s.size()) {
      const std::string_view oct = s.substr(i + 1, 3);
      if (oct.size() == 3 && oct.find_first_not_of("01234567") == std::string_view::npos) {
        out += static_cast<char>(((oct[0] - '0') << 6) | ((oct[1] - '0') << 3) | (oct[2] - '0'));
        i += 3;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

bool emptyFolder(const std::string& path) {
  DIR* d = ::opendir(path.c_str());
  if (!d) return false;
  bool empty = true;
  while (auto* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") {
      empty = false;
      break;
    }
  }
  ::closedir(d);
  return empty;
}

bool makeFolders(const std::string& path) {
  std::string cur;
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t j = path.find('/', i + 1);
    if (j == std::string::npos) j = path.size();
    cur = path.substr(0, j);
    i = j;
    if (cur.empty() || cur == "/") continue;
    if (::mkdir(cur.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Whether the folder can take a new mount: it does not exist (it is made),
// or it is an empty folder that nothing is mounted on. A dead mount left by
// a process that ended without unmounting is detached first; a mount that
// does not answer within the limit counts as live.
bool freeFolder(const std::string& path, base::Duration probeLimit) {
  if (isMountPoint(path)) {
    if (probeMount(path, probeLimit) != mountState::dead) return false;
    dbg::Quiet("drive: detaching a dead mount left in a mount folder");
    (void)detachMount(path);
    if (isMountPoint(path)) return false;
  }
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) return false;
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (::lstat(path.c_str(), &st) != 0) return false;
  }
  return S_ISDIR(st.st_mode) && emptyFolder(path);
}

}  // namespace

fuseFinding fuseDeviceFinding(int openErrno) {
  // Refused by its permissions, or by the container's list of devices this
  // process may open: there, but not for this user.
  return openErrno == EACCES || openErrno == EPERM ? fuseFinding::notPermitted : fuseFinding::missing;
}

fuseFinding findFuse() {
  if (fuse_version() < 30) {
    dbg::Quiet("drive: libfuse3 is too old ({})", fuse_version());
    return fuseFinding::missing;
  }
  if (!base::findProgram("fusermount3")) {
    dbg::Quiet("drive: fusermount3 is not installed");
    return fuseFinding::missing;
  }
  const int fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    dbg::Quiet("drive: /dev/fuse cannot be opened ({})", err);
    return fuseDeviceFinding(err);
  }
  ::close(fd);
  return fuseFinding::usable;
}

namespace {

// The temporary folder is every user's: there the mount folders live in a
// folder of this user's own, the one the settings use too.
std::string privateTempFolder() { return base::tempDir() + "/vyr-" + std::to_string(::getuid()); }

// The folder of the mount folders, and the private folder it must be inside
// when it is in the temporary folder (else empty).
std::pair<std::string, std::string> driveFolders() {
  if (auto r = base::userRuntimeDir()) return {*r + "/VYR/drives", {}};
  if (auto c = base::userCacheDir()) return {*c + "/VYR/drives", {}};
  std::string own = privateTempFolder();
  return {own + "/drives", own};
}

}  // namespace

std::string driveFolderRoot() { return driveFolders().first; }

base::Result<std::string> driveMountpoint(base::Duration probeLimit) {
  const auto [root, own] = driveFolders();
  if (!own.empty()) {
    // Another user may have made a folder of this name first: then nothing
    // is mounted there.
    if (::mkdir(own.c_str(), 0700) != 0 && errno != EEXIST)
      return std::unexpected(base::errnoError("create folder " + own, errno));
    if (auto st = base::checkPrivateFolder(own); !st) return std::unexpected(st.error());
  }
  if (!makeFolders(root)) return base::fail("cannot make the mount folder " + root);
  for (char letter = 'Z'; letter >= 'G'; letter--) {
    std::string path = root + "/" + letter;
    {
      std::lock_guard lk(reservedMu);
      if (reserved.count(path)) continue;
    }
    // Looked at without the lock: a probe may wait on another viewer's
    // drive. A folder that another drive of this process took meanwhile
    // is passed over.
    if (!freeFolder(path, probeLimit)) continue;
    std::lock_guard lk(reservedMu);
    if (!reserved.insert(path).second) continue;
    return path;
  }
  return base::fail("no free mount folder");
}

void releaseMountpoint(const std::string& folder) {
  {
    std::lock_guard lk(reservedMu);
    if (!reserved.erase(folder)) return;
  }
  // The empty folder goes with its drive.
  if (!isMountPoint(folder)) (void)::rmdir(folder.c_str());
}

int clearDeadDrives(base::Duration probeLimit) {
  const std::string root = driveFolderRoot();
  // The mount table once, not once a letter.
  std::set<std::string> mounted;
  for (auto& m : mountTable()) mounted.insert(std::move(m.path));
  int cleared = 0, stuck = 0;
  std::string why;
  for (char letter = 'Z'; letter >= 'G'; letter--) {
    const std::string path = root + "/" + letter;
    {
      std::lock_guard lk(reservedMu);
      if (reserved.count(path)) continue;
    }
    if (!mounted.count(path) || probeMount(path, probeLimit) != mountState::dead) continue;
    const base::Status st = detachMount(path);
    if (!isMountPoint(path)) {
      cleared++;
    } else {
      stuck++;
      if (!st) why = st.error().message();
    }
  }
  if (cleared > 0) dbg::Quiet("drive: detached {} dead drive(s) left by a viewer that was killed", cleared);
  if (stuck > 0) dbg::Quiet("drive: {} dead drive(s) could not be detached: {}", stuck, why.empty() ? "still mounted" : why);
  return cleared;
}

std::vector<mountEntry> mountTable() {
  std::vector<mountEntry> out;
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string id, parent, dev, root, mp;
    if (!(f >> id >> parent >> dev >> root >> mp)) continue;
    unsigned major = 0, minor = 0;
    mountEntry e;
    e.path = unescapeMount(mp);
    if (std::sscanf(dev.c_str(), "%u:%u", &major, &minor) == 2) e.dev = (static_cast<unsigned long>(major) << 20) | minor;
    out.push_back(std::move(e));
  }
  return out;
}

bool isMountPoint(const std::string& folder) {
  for (const auto& m : mountTable())
    if (m.path == folder) return true;
  return false;
}

std::string userUnmountBlocker() {
  // fusermount3 lets a user unmount only a mount that /etc/mtab lists as
  // that user's; a system without the file (a minimal root) refuses every
  // user's unmount.
  if (::access("/etc/mtab", R_OK) != 0) return std::string(kDriveNoMtab);
  return {};
}

base::Status detachMount(const std::string& folder) {
  if (::geteuid() == 0) {
    if (::umount2(folder.c_str(), MNT_DETACH | UMOUNT_NOFOLLOW) == 0 || errno == EINVAL || errno == ENOENT) return {};
  }
  // Users unmount their own FUSE mounts through the setuid helper.
  base::RunOptions opts;
  opts.timeout = std::chrono::seconds(10);
  auto r = base::runProgram({"fusermount3", "-u", "-z", "-q", "--", folder}, opts);
  if (r && r->exitCode == 0) return {};
  // Root needs nothing of /etc/mtab.
  std::string why = ::geteuid() == 0 ? std::string() : userUnmountBlocker();
  if (why.empty()) why = r ? std::string(kDriveUnmountRefused) : r.error().message();
  dbg::Quiet("drive: a drive folder could not be unmounted: {}", why);
  return base::fail(base::Code::Refused, std::move(why));
}

base::Result<bool> unmountOrDetach(const std::string& folder) {
  // Unmounted outright first: that is refused only while something still
  // holds the mount (the kernel's EBUSY; fusermount3 says no more than that
  // it failed), and then it is detached after all.
  if (::geteuid() == 0) {
    if (::umount2(folder.c_str(), UMOUNT_NOFOLLOW) == 0 || errno == EINVAL || errno == ENOENT) return false;
  } else {
    base::RunOptions opts;
    opts.timeout = std::chrono::seconds(10);
    auto r = base::runProgram({"fusermount3", "-u", "-q", "--", folder}, opts);
    if (r && r->exitCode == 0) return false;
  }
  if (auto st = detachMount(folder); !st) return std::unexpected(st.error());
  dbg::Quiet("drive: detached while still in use");
  return true;
}

}  // namespace viewerapp
