// libfuse3's high-level operations, each handed to the driveFS that the
// mount was made with, and the mount's life on its own task.
#define FUSE_USE_VERSION 31
#include "viewerapp/drive/drivefuse.hpp"

#include <fcntl.h>
#include <fuse.h>
#include <fuse_lowlevel.h>
#include <linux/fuse.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <cxxabi.h>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/subprocess.hpp"
#include "base/tasks.hpp"
#include "dbg/quiet.hpp"
#include "viewerapp/drive/drivehelper.hpp"

#include <fmt/format.h>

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
  // Every request and answer passes through the mount's fuseDevice, which
  // splicing would bypass.
  conn->want &= ~unsigned(FUSE_CAP_SPLICE_READ | FUSE_CAP_SPLICE_WRITE | FUSE_CAP_SPLICE_MOVE);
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

// The mount's device number, by which its line in the mount table is told
// from a later mount at the same folder; 0 when the folder is not a mount
// point.
unsigned long mountedDevice(const std::string& folder) {
  unsigned long dev = 0;
  for (const auto& m : mountTable())
    if (m.path == folder) dev = m.dev;
  return dev;
}

}  // namespace

// The FUSE device of one mount as libfuse reads and writes it (through
// fuse_session_custom_io). It serves two ends:
// - libfuse keeps a handle (with a buffer of the listing) for every open
//   folder and frees it only when it handles the kernel's RELEASEDIR. A
//   mount that ends while a folder is open, or just after one was closed
//   (its release still queued in the kernel), never gets that request, and
//   fuse_destroy frees no handle. So the handles libfuse gave the kernel and
//   has not freed are read off what passes here, and released through
//   libfuse itself once its loop has ended.
// - The loop's threads wait here for requests. A process that holds a folder
//   of the drive (its working folder) keeps the kernel's connection alive
//   after the mount is detached, so no request or error would ever come;
//   unmount wakes the threads through an event descriptor instead, which
//   needs nothing of the system (the FUSE control folder is often missing).
class fuseDevice {
 public:
  fuseDevice() : wake_(::eventfd(0, EFD_CLOEXEC)) {}
  ~fuseDevice() {
    if (wake_ >= 0) ::close(wake_);
  }
  fuseDevice(const fuseDevice&) = delete;
  fuseDevice& operator=(const fuseDevice&) = delete;

  bool ready() const { return wake_ >= 0; }

  // Takes the mounted session's device over: from here on libfuse reads
  // and writes it through this.
  bool attach(struct fuse* f) {
    struct fuse_session* se = fuse_get_session(f);
    fd_ = fuse_session_fd(se);
    // Several threads wait for the same device: the one that loses the
    // race for a request must not block in read.
    const int flags = ::fcntl(fd_, F_GETFL);
    if (flags < 0 || ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK) != 0) return false;
    key_ = f;
    {
      std::lock_guard lk(tableMu());
      table()[key_] = this;
    }
    static const fuse_custom_io io = [] {
      fuse_custom_io o{};
      o.read = hookRead;
      o.writev = hookWritev;
      return o;
    }();
    if (fuse_session_custom_io(se, &io, fd_) != 0) {
      forget();
      return false;
    }
    return true;
  }

  // Stops the hooks from finding this device (before the session is
  // destroyed, whose address a later mount may get).
  void forget() {
    std::lock_guard lk(tableMu());
    auto it = table().find(key_);
    if (it != table().end() && it->second == this) table().erase(it);
  }

  // The loop's threads stop waiting: each read ends as at the connection's
  // end. The event stays readable, so later reads end too.
  void wake() {
    const std::uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
  }

  // Releases, through libfuse, the folder handles that it still holds.
  // After the loop has ended, while the session lives; answers go nowhere.
  int drain(struct fuse_session* se) {
    std::vector<std::uint64_t> left;
    {
      std::lock_guard lk(mu_);
      drained_ = true;
      left.assign(held_.begin(), held_.end());
      for (const auto& [unique, fh] : releasing_) left.push_back(fh);
      held_.clear();
      releasing_.clear();
    }
    // Requests of this process's own, with numbers the kernel (which counts
    // up from 2 in steps of 2) never reaches.
    std::uint64_t unique = std::uint64_t(1) << 62;
    for (std::uint64_t fh : left) {
      struct {
        fuse_in_header in;
        fuse_release_in arg;
      } req{};
      req.in.len = sizeof req;
      req.in.opcode = FUSE_RELEASEDIR;
      req.in.unique = unique += 2;
      // libfuse looks up the folder's path only to hand it on; the root
      // is there until the end, whatever the kernel forgot.
      req.in.nodeid = FUSE_ROOT_ID;
      req.in.uid = ::getuid();
      req.in.gid = ::getgid();
      req.arg.fh = fh;
      fuse_buf buf{};
      buf.size = sizeof req;
      buf.mem = &req;
      buf.fd = -1;
      fuse_session_process_buf(se, &buf);
    }
    return static_cast<int>(left.size());
  }

 private:
  static std::mutex& tableMu() {
    static std::mutex mu;
    return mu;
  }
  static std::unordered_map<const void*, fuseDevice*>& table() {
    static auto* t = new std::unordered_map<const void*, fuseDevice*>;
    return *t;
  }
  // libfuse hands its hooks the session's user data (the struct fuse).
  static fuseDevice* deviceOf(const void* user) {
    std::lock_guard lk(tableMu());
    auto it = table().find(user);
    return it != table().end() ? it->second : nullptr;
  }
  static ssize_t hookRead(int fd, void* buf, size_t len, void* user) {
    fuseDevice* d = deviceOf(user);
    return d ? d->read(fd, buf, len) : ::read(fd, buf, len);
  }
  static ssize_t hookWritev(int fd, struct iovec* iov, int count, void* user) {
    fuseDevice* d = deviceOf(user);
    return d ? d->writev(fd, iov, count) : ::writev(fd, iov, count);
  }

  ssize_t read(int fd, void* buf, size_t len) {
    for (;;) {
      pollfd p[2] = {{fd, POLLIN, 0}, {wake_, POLLIN, 0}};
      if (::poll(p, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return -1;
      }
      if (p[1].revents != 0) {
        // What the device says once the connection has ended: libfuse
        // ends its loop.
        errno = ENODEV;
        return -1;
      }
      const ssize_t n = ::read(fd, buf, len);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
      if (n > 0) noteRequest(buf, static_cast<std::size_t>(n));
      return n;
    }
  }

  void noteRequest(const void* buf, std::size_t n) {
    fuse_in_header in;
    if (n < sizeof in) return;
    std::memcpy(&in, buf, sizeof in);
    if (in.opcode == FUSE_OPENDIR) {
      std::lock_guard lk(mu_);
      opening_.insert(in.unique);
    } else if (in.opcode == FUSE_RELEASEDIR && n >= sizeof in + sizeof(fuse_release_in)) {
      fuse_release_in arg;
      std::memcpy(&arg, static_cast<const char*>(buf) + sizeof in, sizeof arg);
      // Still held until libfuse answers it: a request read as the loop
      // ends is dropped unhandled.
      std::lock_guard lk(mu_);
      if (held_.erase(arg.fh) != 0) releasing_[in.unique] = arg.fh;
    }
  }

  ssize_t writev(int fd, struct iovec* iov, int count) {
    // The answer's header and, for an opened folder, the handle after it.
    struct {
      fuse_out_header out;
      fuse_open_out open;
    } head{};
    std::size_t total = 0, got = 0;
    for (int i = 0; i < count; i++) {
      const std::size_t take = std::min(iov[i].iov_len, sizeof head - got);
      std::memcpy(reinterpret_cast<char*>(&head) + got, iov[i].iov_base, take);
      got += take;
      total += iov[i].iov_len;
    }
    bool added = false;
    {
      std::lock_guard lk(mu_);
      if (drained_) return static_cast<ssize_t>(total);
      if (got >= sizeof head.out) {
        if (opening_.erase(head.out.unique) != 0 && head.out.error == 0 && got >= sizeof head) {
          // Counted before the kernel learns the handle and can release it.
          added = held_.insert(head.open.fh).second;
        }
        if (auto it = releasing_.find(head.out.unique); it != releasing_.end()) {
          // libfuse answers a release once it has freed the handle; an
          // error means the request never reached it.
          if (head.out.error != 0) held_.insert(it->second);
          releasing_.erase(it);
        }
      }
    }
    const ssize_t n = ::writev(fd, iov, count);
    if (n < 0 && added) {
      const int err = errno;
      // The kernel no longer waits for this folder (its opening was
      // interrupted): libfuse releases the handle itself then, and only
      // then.
      if (err == ENOENT) {
        std::lock_guard lk(mu_);
        held_.erase(head.open.fh);
      }
      errno = err;
    }
    return n;
  }

  int fd_ = -1;
  int wake_ = -1;
  const void* key_ = nullptr;
  std::mutex mu_;
  std::unordered_set<std::uint64_t> opening_;                  // OPENDIR requests not answered yet
  std::unordered_set<std::uint64_t> held_;                     // folder handles libfuse holds
  std::unordered_map<std::uint64_t, std::uint64_t> releasing_;  // RELEASEDIR request → its handle
  bool drained_ = false;
};

fuseHost::fuseHost(std::shared_ptr<driveFS> fs) : fs_(std::move(fs)) {}

fuseHost::~fuseHost() = default;

base::Status fuseHost::mount(const std::string& mountpoint) {
  std::unique_lock lk(mu_);
  if (stopped_) return {};
  auto device = std::make_unique<fuseDevice>();
  if (!device->ready())
    return std::unexpected(base::errnoError("drive: the mount's wake-up could not be made", errno));
  std::string name = "vyr-drive";
  char* argv[] = {name.data(), nullptr};
  fuse_args args = FUSE_ARGS_INIT(1, argv);
  struct fuse* f = fuse_new(&args, &operations(), sizeof(fuse_operations), fs_.get());
  fuse_opt_free_args(&args);
  if (!f) return base::fail("drive: the file system could not be set up");
  // Mounted by fusermount3 with auto_unmount, started here so that its
  // process and socket are known for certain; libfuse is handed the
  // mounted device (as "/dev/fd/N") and leaves mounting and unmounting to
  // this host.
  auto helper = startMountHelper(mountpoint, "rw,nosuid,nodev,fsname=vyr-drive,subtype=vyr,auto_unmount");
  if (!helper) {
    fuse_destroy(f);
    return std::unexpected(helper.error());
  }
  helperPid_ = helper->pid;
  helperSock_ = helper->sock;
  mountpoint_ = mountpoint;
  mountDev_ = mountedDevice(mountpoint);
  if (fuse_mount(f, fmt::format("/dev/fd/{}", helper->device).c_str()) != 0) {
    ::close(helper->device);
    (void)detachMount(mountpoint_);
    endHelper();
    fuse_destroy(f);
    return base::fail("drive: the mount failed");
  }
  if (!device->attach(f)) {
    const int err = errno;
    lk.unlock();
    (void)takeDown(f, *device, false);
    return std::unexpected(base::errnoError("drive: the mount's device could not be taken over", err));
  }
  f_ = f;
  device_ = device.get();
  lk.unlock();

  dbg::Quiet("drive: mounted");
  const int rc = fuse_loop_mt(f, 0);

  lk.lock();
  f_ = nullptr;
  device_ = nullptr;
  const bool detached = detachedOnUnmount_;
  lk.unlock();
  const base::Status down = takeDown(f, *device, detached);
  dbg::Quiet("drive: unmounted ({})", rc);
  if (!down) return down;
  if (rc != 0) return base::fail(fmt::format("drive: the file system stopped ({})", rc));
  return {};
}

base::Status fuseHost::takeDown(struct fuse* f, fuseDevice& device, bool detachedAlready) {
  // The mount is detached already when unmount ended the loop; otherwise
  // (the loop failed, or the connection was ended from outside, which
  // leaves a dead mount) it is detached here. Where the mount could not be
  // told in the table, the folder is detached as it is named, unless
  // unmount did so: a second time could take down what another viewer has
  // mounted there since.
  base::Status detached;
  if (mountDev_ != 0 ? mountedDevice(mountpoint_) == mountDev_ : !detachedAlready) detached = detachMount(mountpoint_);
  // Frees what libfuse keeps of the mount; the device is closed with the
  // session.
  fuse_unmount(f);
  if (const int released = device.drain(fuse_get_session(f)); released > 0)
    dbg::Quiet("drive: released {} folder(s) still open when the mount ended", released);
  device.forget();
  fuse_destroy(f);
  endHelper();
  // A drive that stays mounted (dead, now that its device is closed) is
  // said, with why.
  if (mountDev_ == 0) return detached;
  if (mountedDevice(mountpoint_) == mountDev_) {
    if (detached) return base::fail(base::Code::Refused, std::string(kDriveUnmountRefused));
    return detached;
  }
  return {};
}

void fuseHost::endHelper() {
  // The helper sees its socket close, finds the folder unmounted and ends
  // within milliseconds. It is our child, so it is waited for: here for a
  // moment, else on a task of its own. Neither gives up when the program
  // ends: a helper left to whoever adopts it stays unreaped where nothing
  // reaps (as in many containers), so the end waits for it as for any
  // task, and a helper that does not end is named with its reaper.
  if (helperSock_ >= 0) ::close(helperSock_);
  helperSock_ = -1;
  const int pid = std::exchange(helperPid_, -1);
  if (pid <= 0) return;
  const auto now = std::chrono::steady_clock::now();
  if (base::waitChild(pid, std::stop_token(), now + std::chrono::milliseconds(500))) return;
  try {
    base::spawn("drive helper reaper", [pid] {
      (void)base::waitChild(pid, std::stop_token(), std::chrono::steady_clock::now() + std::chrono::seconds(10));
    });
  } catch (const std::system_error&) {
    (void)base::waitChild(pid, std::stop_token(), now + std::chrono::seconds(10));
  }
}

void fuseHost::unmount() {
  std::lock_guard lk(mu_);
  // Once: a window's close unmounts the drive of its session and then ends
  // the program, which asks the mount's task to stop as well; detaching the
  // folder a second time could take down what has been mounted there since.
  if (std::exchange(stopped_, true) || !f_) return;
  // Taken down while the loop still answers. The folder is free at once;
  // a process still inside (detached, then) keeps what it holds, and its
  // calls fail once the loop has ended.
  const auto down = unmountOrDetach(mountpoint_);
  detachedOnUnmount_ = down.has_value();
  detachedInUse_ = down.value_or(false);
  fuse_exit(f_);
  device_->wake();
}

bool fuseHost::detachedInUse() const {
  std::lock_guard lk(mu_);
  return detachedInUse_;
}

}  // namespace viewerapp
