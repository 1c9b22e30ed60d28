#include "base/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include <fmt/format.h>

#include "base/bytes.hpp"
#include "base/scope.hpp"

namespace base {

namespace fs = std::filesystem;

namespace {

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }
  // Closes and reports the result, which for written files can carry a
  // late write error.
  int close() {
    int fd = fd_;
    fd_ = -1;
    return fd >= 0 ? ::close(fd) : 0;
  }

 private:
  int fd_;
};

Status writeAll(int fd, std::string_view data, const std::string& context) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errnoError(context, errno));
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Error openError(const std::string& context, int err) {
  if (err == ELOOP) return Error(Code::Refused, context + ": refusing to follow a symbolic link");
  return errnoError(context, err);
}

}  // namespace

Result<std::string> readFile(const fs::path& path, std::size_t maxBytes) {
  const std::string ctx = "read " + path.string();
  // O_NONBLOCK keeps a planted FIFO from hanging the open.
  Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!fd.ok()) return std::unexpected(openError(ctx, errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(errnoError(ctx, errno));
  if (!S_ISREG(st.st_mode)) return fail(Code::Refused, ctx + ": not a regular file");
  if (static_cast<std::uint64_t>(st.st_size) > maxBytes)
    return fail(Code::TooLarge, fmt::format("{}: file of {} bytes exceeds the {}-byte limit", ctx, st.st_size, maxBytes));
  std::string out;
  out.resize(static_cast<std::size_t>(st.st_size));
  std::size_t have = 0;
  const std::size_t room = maxBytes < SIZE_MAX ? maxBytes + 1 : maxBytes;
  for (;;) {
    // One byte of room past the limit tells a file that grew since fstat.
    if (have == out.size()) {
      if (out.size() > maxBytes)
        return fail(Code::TooLarge, fmt::format("{}: file exceeds the {}-byte limit", ctx, maxBytes));
      out.resize(std::min(std::max<std::size_t>(out.size() * 2, 4096), room));
    }
    ssize_t n = ::read(fd.get(), out.data() + have, out.size() - have);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errnoError(ctx, errno));
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  if (have > maxBytes) return fail(Code::TooLarge, fmt::format("{}: file exceeds the {}-byte limit", ctx, maxBytes));
  out.resize(have);
  return out;
}

Status writeFileAtomic(const fs::path& path, std::string_view data, mode_t mode) {
  const std::string ctx = "write " + path.string();
  const fs::path name = path.filename();
  if (name.empty() || name == "." || name == "..") return fail(Code::Invalid, ctx + ": not a file name");
  fs::path dir = path.parent_path();
  if (dir.empty()) dir = ".";

  // Every step works relative to the folder's descriptor, so the temporary
  // file and the target stay in the one folder even if its path changes.
  Fd dfd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dfd.ok()) return std::unexpected(errnoError(ctx, errno));

  struct stat st {};
  if (::fstatat(dfd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISLNK(st.st_mode)) return fail(Code::Refused, ctx + ": refusing to replace a symbolic link");
    if (!S_ISREG(st.st_mode)) return fail(Code::Refused, ctx + ": not a regular file");
  } else if (errno != ENOENT) {
    return std::unexpected(errnoError(ctx, errno));
  }

  const std::string tmp = "." + name.string() + "." + hexEncode(randomBytes(6)) + ".tmp";
  // Made exclusively and readable by the owner only until it has its final
  // mode, so nobody can open it half-written.
  Fd fd(::openat(dfd.get(), tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd.ok()) return std::unexpected(openError(ctx, errno));
  auto cleanup = defer([&] { ::unlinkat(dfd.get(), tmp.c_str(), 0); });

  if (::fchmod(fd.get(), mode) != 0) return std::unexpected(errnoError(ctx, errno));
  if (auto st2 = writeAll(fd.get(), data, ctx); !st2) return st2;
  if (::fsync(fd.get()) != 0) return std::unexpected(errnoError(ctx, errno));
  if (fd.close() != 0) return std::unexpected(errnoError(ctx, errno));
  if (::renameat(dfd.get(), tmp.c_str(), dfd.get(), name.c_str()) != 0) return std::unexpected(errnoError(ctx, errno));
  cleanup.dismiss();
  // Makes the rename itself durable; some file systems do not support
  // syncing a folder, which is no reason to fail a write that took place.
  ::fsync(dfd.get());
  return {};
}

Status writeFileInPlace(const fs::path& path, std::string_view data, mode_t mode) {
  const std::string ctx = "write " + path.string();
  Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0600));
  if (!fd.ok()) return std::unexpected(openError(ctx, errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(errnoError(ctx, errno));
  // Checked before truncating, so a device or FIFO is never touched.
  if (!S_ISREG(st.st_mode)) return fail(Code::Refused, ctx + ": not a regular file");
  if (::fchmod(fd.get(), mode) != 0) return std::unexpected(errnoError(ctx, errno));
  if (::ftruncate(fd.get(), 0) != 0) return std::unexpected(errnoError(ctx, errno));
  if (auto w = writeAll(fd.get(), data, ctx); !w) return w;
  if (::fsync(fd.get()) != 0) return std::unexpected(errnoError(ctx, errno));
  if (fd.close() != 0) return std::unexpected(errnoError(ctx, errno));
  return {};
}

namespace {

// exact: the folders made get exactly mode; otherwise mkdir's own rule
// (mode less the umask) applies.
Status makeDirsWith(const fs::path& path, mode_t mode, bool exact) {
  const std::string ctx = "create folder " + path.string();
  if (path.empty()) return fail(Code::Invalid, ctx + ": empty path");
  fs::path cur;
  for (const auto& part : path.lexically_normal()) {
    cur /= part;
    if (part.empty() || part == "/" || part == ".") continue;
    if (!exact && ::mkdir(cur.c_str(), mode) == 0) continue;
    if (exact && ::mkdir(cur.c_str(), 0700) == 0) {
      // Set the exact mode through a descriptor opened without following
      // links, so a link swapped in after mkdir cannot take the chmod.
      Fd d(::open(cur.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!d.ok() || ::fchmod(d.get(), mode) != 0) return std::unexpected(errnoError(ctx, errno));
      continue;
    }
    int err = errno;
    if (err != EEXIST) return std::unexpected(errnoError(ctx, err));
    struct stat st {};
    if (::stat(cur.c_str(), &st) != 0) return std::unexpected(errnoError(ctx, errno));
    if (!S_ISDIR(st.st_mode)) return fail(Code::Invalid, ctx + ": " + cur.string() + " is not a folder");
  }
  return {};
}

}  // namespace

Status makeDirs(const fs::path& path, mode_t mode) { return makeDirsWith(path, mode, true); }

Status makeDirsUnderUmask(const fs::path& path) { return makeDirsWith(path, 0777, false); }

Status checkPrivateFolder(const fs::path& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return std::unexpected(errnoError("check folder " + dir.string(), errno));
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0)
    return fail(Code::Refused, "folder " + dir.string() + " is not private to this user");
  return {};
}

Result<fs::path> keepBroken(const fs::path& path) {
  fs::path aside = path;
  aside += ".broken";
  if (::rename(path.c_str(), aside.c_str()) != 0)
    return std::unexpected(errnoError("keep " + path.string() + " aside", errno));
  return aside;
}

}  // namespace base
