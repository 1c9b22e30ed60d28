// libfuse3's high-level operations, each handed to the driveFS that the
// mount was made with, and the mount's life on its own task.
#define FUSE_USE_VERSION 31
#include "viewerapp/drive/drivefuse.hpp"

#include <fcntl.h>
#include <fuse.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cxxabi.h>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

#include "base/procstat.hpp"
#include "base/subprocess.hpp"
#include "base/tasks.hpp"
#include "dbg/quiet.hpp"

namespace viewerapp {

namespace {

driveFS& fsOf() { return *static_cast<driveFS*>(fuse_get_context()->private_data); }

// No exception may cross libfuse's C frames: a failure inside an operation
// answers EIO. The unwinding of a cancelled thread passes through.
template <class F>
int guarded(F f) {
  try {
    return f();
  } catch (const abi::__forced_unwind&) {
    throw;
  } catch (...) {
    return -EIO;
  }
}

void* opInit(fuse_conn_info* conn, fuse_config* cfg) {
  // Opening with O_TRUNC reaches the host as a truncation of its own:
  // opening does nothing with the flags it is given.
  conn->want &= ~unsigned(FUSE_CAP_ATOMIC_O_TRUNC);
  // Attributes are remembered by driveFS as well; the kernel keeps its own
  // for the same second and remembers no missing names.
  cfg->attr_timeout = 1.0;
  cfg->entry_timeout = 1.0;
  cfg->negative_timeout = 0;
  cfg->use_ino = 0;
  // Everything works by path: a removed file is removed on the host at
  // once instead of being kept there under a hidden name.
  cfg->hard_remove = 1;
  return fuse_get_context()->private_data;
}

int opGetattr(const char* p, struct stat* st, fuse_file_info*) {
  return guarded([&] { return fsOf().Getattr(p, st); });
}

int opReaddir(const char* p, void* buf, fuse_fill_dir_t filler, off_t, fuse_file_info*, fuse_readdir_flags) {
  return guarded([&] {
    return fsOf().Readdir(p, [&](const char* name, const struct stat* st) {
      return filler(buf, name, st, 0, static_cast<fuse_fill_dir_flags>(0)) != 0;
    });
  });
}

int opStatfs(const char* p, struct statvfs* sv) {
  return guarded([&] { return fsOf().Statfs(p, sv); });
}

int opRead(const char* p, char* buf, size_t size, off_t off, fuse_file_info*) {
  return guarded([&] {
    return fsOf().Read(p, std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(buf), size), off);
  });
}

int opWrite(const char* p, const char* buf, size_t size, off_t off, fuse_file_info*) {
  return guarded([&] {
    return fsOf().Write(p, base::ByteView(reinterpret_cast<const std::uint8_t*>(buf), size), off);
  });
}

// A file opened only for writing has its writes passed straight from the
// writer's buffer to the host, each call at once as before, without a copy
// in the kernel's page cache on the way (which nothing could read through
// this open, and which cost a copy of every byte). Opens that can read keep
// the page cache, so that the kernel reads ahead and shared mappings work.
unsigned writeOnly(const fuse_file_info* fi) { return (fi->flags & O_ACCMODE) == O_WRONLY ? 1 : 0; }

int opCreate(const char* p, mode_t, fuse_file_info* fi) {
  const int rc = guarded([&] { return fsOf().Create(p); });
  fi->fh = rc == 0 ? 0 : ~std::uint64_t(0);
  fi->direct_io = writeOnly(fi);
  return rc;
}

int opTruncate(const char* p, off_t size, fuse_file_info*) {
  return guarded([&] { return fsOf().Truncate(p, size); });
}
int opUnlink(const char* p) {
  return guarded([&] { return fsOf().Unlink(p); });
}
int opMkdir(const char* p, mode_t) {
  return guarded([&] { return fsOf().Mkdir(p); });
}
int opRmdir(const char* p) {
  return guarded([&] { return fsOf().Rmdir(p); });
}
int opRename(const char* from, const char* to, unsigned int flags) {
  return guarded([&] { return fsOf().Rename(from, to, flags); });
}

int opOpen(const char*, fuse_file_info* fi) {
  fi->fh = 0;
  fi->direct_io = writeOnly(fi);
  return 0;
}
int opRelease(const char*, fuse_file_info*) { return 0; }
int opFlush(const char*, fuse_file_info*) { return 0; }
int opFsync(const char*, int, fuse_file_info*) { return 0; }
int opChmod(const char*, mode_t, fuse_file_info*) { return 0; }
int opChown(const char*, uid_t, gid_t, fuse_file_info*) { return 0; }
int opUtimens(const char*, const struct timespec[2], fuse_file_info*) { return 0; }

const fuse_operations& operations() {
  static const fuse_operations ops = [] {
    fuse_operations o{};
    o.init = opInit;
    o.getattr = opGetattr;
    o.readdir = opReaddir;
    o.statfs = opStatfs;
    o.read = opRead;
    o.write = opWrite;
    o.create = opCreate;
    o.truncate = opTruncate;
    o.unlink = opUnlink;
    o.mkdir = opMkdir;
    o.rmdir = opRmdir;
    o.rename = opRename;
    o.open = opOpen;
    o.opendir = opOpen;
    o.release = opRelease;
    o.releasedir = opRelease;
    o.flush = opFlush;
    o.fsync = opFsync;
    o.chmod = opChmod;
    o.chown = opChown;
    o.utimens = opUtimens;
    return o;
  }();
  return ops;
}

// The kernel's control folder of the FUSE connection mounted at the
// folder, when the control file system is there: writing to its "abort"
// ends the connection even while a process still holds the folder.
std::string connectionDir(const std::string& mountpoint) {
  std::string found;
  for (const auto& m : mountTable())
    if (m.path == mountpoint) found = std::to_string(m.dev);
  if (found.empty()) return {};
  std::string dir = "/sys/fs/fuse/connections/" + found;
  std::error_code ec;
  return std::filesystem::exists(dir + "/abort", ec) ? dir : std::string();
}

// What a mount may leave behind: the descriptors of this process (by
// number and what they stand for, as numbers are used again) and the
// "fusermount3" programs it started. Read from /proc alone: descriptors of
// other threads are only looked at, never used.
struct processTrace {
  std::map<int, std::string> fds;
  std::set<int> helpers;
};

processTrace traceNow() {
  processTrace t;
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc/self/fd", ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code lec;
    auto target = std::filesystem::read_symlink(it->path(), lec);
    if (!lec) t.fds[std::atoi(it->path().filename().c_str())] = target.string();
  }
  const std::string self = std::to_string(::getpid());
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string pid = it->path().filename().string();
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in("/proc/" + pid + "/stat");
    std::string line;
    if (!std::getline(in, line)) continue;
    const auto st = base::parseProcStat(line);
    if (!st || st->name != "fusermount3") continue;
    if (const auto parent = st->field(4); parent && *parent == self) t.helpers.insert(std::atoi(pid.c_str()));
  }
  return t;
}

// Whether the descriptor is passed on to programs started later (its
// flags in /proc/self/fdinfo lack O_CLOEXEC).
bool inherited(int fd) {
  std::ifstream in("/proc/self/fdinfo/" + std::to_string(fd));
  std::string key;
  while (in >> key) {
    if (key != "flags:") continue;
    unsigned long flags = 0;
    in >> std::oct >> flags;
    return (flags & O_CLOEXEC) == 0;
  }
  return false;
}

// Whether the socket of this inode is a local (AF_UNIX) one.
bool localSocket(const std::string& inode) {
  std::ifstream in("/proc/net/unix");
  std::string line;
  std::getline(in, line);  // the heading
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string num, refs, proto, flags, type, state, ino;
    if (f >> num >> refs >> proto >> flags >> type >> state >> ino && ino == inode) return true;
  }
  return false;
}

// libfuse's end of the socket to its auto_unmount helper: a local socket
// that appeared during the mount and, unlike every descriptor of this
// program, is passed on to the programs it starts.
int helperSocket(const processTrace& before) {
  int found = -1;
  for (const auto& [fd, target] : traceNow().fds) {
    auto was = before.fds.find(fd);
    if (was != before.fds.end() && was->second == target) continue;
    if (!target.starts_with("socket:[") || target.back() != ']') continue;
    if (!inherited(fd) || !localSocket(target.substr(8, target.size() - 9))) continue;
    found = fd;
  }
  return found;
}

// One mount at a time, so that what appeared during it is its own.
std::mutex mountMu;

}  // namespace

fuseHost::fuseHost(std::shared_ptr<driveFS> fs) : fs_(std::move(fs)) {}

fuseHost::~fuseHost() = default;

base::Status fuseHost::mount(const std::string& mountpoint) {
  std::unique_lock lk(mu_);
  if (stopped_) return {};
  std::vector<std::string> words = {"vyr-drive", "-o", "fsname=vyr-drive,subtype=vyr,auto_unmount"};
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  fuse_args args = FUSE_ARGS_INIT(static_cast<int>(argv.size()), argv.data());
  struct fuse* f = fuse_new(&args, &operations(), sizeof(fuse_operations), fs_.get());
  fuse_opt_free_args(&args);
  if (!f) return base::fail("drive: the file system could not be set up");
  {
    std::lock_guard one(mountMu);
    const processTrace before = traceNow();
    if (fuse_mount(f, mountpoint.c_str()) != 0) {
      fuse_destroy(f);
      return base::fail("drive: the mount failed");
    }
    helperSock_ = helperSocket(before);
    // Programs started later must not hold the helper's socket open.
    if (helperSock_ >= 0) (void)::fcntl(helperSock_, F_SETFD, FD_CLOEXEC);
    for (int pid : traceNow().helpers)
      if (!before.helpers.count(pid)) helperPid_ = pid;
  }
  f_ = f;
  mountpoint_ = mountpoint;
  connDir_ = connectionDir(mountpoint);
  lk.unlock();

  dbg::Quiet("drive: mounted");
  const int rc = fuse_loop_mt(f, 0);

  lk.lock();
  f_ = nullptr;
  lk.unlock();
  // The connection is gone when the folder was unmounted: then this only
  // closes the device. Otherwise (the loop failed) it unmounts.
  fuse_unmount(f);
  fuse_destroy(f);
  endHelper();
  dbg::Quiet("drive: unmounted ({})", rc);
  if (rc != 0) return base::fail(fmt::format("drive: the file system stopped ({})", rc));
  return {};
}

void fuseHost::endHelper() {
  // The helper sees its socket close, finds the folder unmounted and ends;
  // it is our child, so it is waited for, off this task.
  if (helperSock_ >= 0) ::close(helperSock_);
  helperSock_ = -1;
  const int pid = std::exchange(helperPid_, -1);
  if (pid <= 0) return;
  try {
    base::spawn("drive helper reaper", [pid](std::stop_token stop) { (void)base::waitChild(pid, stop); });
  } catch (const std::system_error&) {
    (void)::waitpid(pid, nullptr, WNOHANG);
  }
}

void fuseHost::unmount() {
  std::lock_guard lk(mu_);
  stopped_ = true;
  if (!f_) return;
  fuse_exit(f_);
  if (!connDir_.empty()) {
    // Calls that still wait for the host fail at once instead of holding
    // the unmount up.
    const int fd = ::open((connDir_ + "/abort").c_str(), O_WRONLY | O_CLOEXEC);
    if (fd >= 0) {
      (void)!::write(fd, "1", 1);
      ::close(fd);
    }
  }
  detachMount(mountpoint_);
}

}  // namespace viewerapp
