#include "selfupdate/apply.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <optional>
#include <string_view>

#include "base/scope.hpp"
#include "base/strings.hpp"
#include "selfupdate/machine.hpp"
#include "selfupdate/process.hpp"
#include "selfupdate/restart_args.hpp"

namespace fs = std::filesystem;

namespace selfupdate {

namespace {

constexpr std::size_t kWritePiece = std::size_t(1) << 20;
constexpr std::string_view kTempInfix = ".update-";
constexpr std::string_view kTempSuffix = ".new";

// One replacement at a time in this process: the update button and the
// automatic checker may find the same update together.
std::mutex applyMu;

base::Result<fs::path> programPathOf(const ProcessSeams& s) {
  return s.programPath ? s.programPath() : selfProgramPath();
}

// Writes data to a new file at tmp with exactly mode 0755, flushed to disk.
// On failure the partial file is removed.
base::Status writeNewFile(const fs::path& tmp, const fs::path& shownAs, base::ByteView data, const ProcessSeams& s) {
  const std::string ctx = "write " + shownAs.string();
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0700);
  if (fd < 0) return base::fail(base::errnoError(ctx, errno));
  bool ok = false;
  auto cleanup = base::defer([&] {
    if (fd >= 0) ::close(fd);
    if (!ok) ::unlink(tmp.c_str());
  });
  std::size_t done = 0;
  while (done < data.size()) {
    std::size_t piece = std::min(kWritePiece, data.size() - done);
    std::size_t end = done + piece;
    while (done < end) {
      ssize_t n = ::write(fd, data.data() + done, end - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return base::fail(base::errnoError(ctx, errno));
      }
      done += static_cast<std::size_t>(n);
    }
    if (s.afterWrite) {
      if (auto st = s.afterWrite(done); !st) return base::fail(st.error().wrap(ctx));
    }
  }
  // The mode is set on the open file, so the umask has no say in it.
  if (::fchmod(fd, 0755) != 0) return base::fail(base::errnoError(ctx, errno));
  if (::fsync(fd) != 0) return base::fail(base::errnoError(ctx, errno));
  int rc = ::close(fd);
  fd = -1;
  if (rc != 0) return base::fail(base::errnoError(ctx, errno));
  ok = true;
  return {};
}

// Gives the program file the second name aside. A hard link keeps the
// program's own path in place until the new file replaces it; where the
// file system has no hard links the file is renamed instead. Returns
// whether it was renamed (and so must be moved back on failure).
base::Result<bool> setAside(const fs::path& path, const fs::path& aside) {
  std::error_code ec;
  fs::remove(aside, ec);  // an older leftover; failure shows in the link below
  if (::link(path.c_str(), aside.c_str()) == 0) return false;
  int err = errno;
  if (err == EPERM || err == EOPNOTSUPP || err == ENOSYS || err == EMLINK) {
    if (::rename(path.c_str(), aside.c_str()) == 0) return true;
    err = errno;
  }
  return base::fail(base::errnoError("rename " + path.string() + " " + aside.string(), err));
}

void syncDir(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

std::string randomName() {
  return base::hexEncode(base::randomBytes(8));
}

}  // namespace

base::Status Apply(base::ByteView newProgram, const ProcessSeams& s) {
  std::lock_guard lk(applyMu);
  // A file that cannot run here would take the program's place and then
  // fail to start: it is refused before anything changes.
  if (auto st = programForThisMachine(newProgram); !st) return st;
  auto pathR = programPathOf(s);
  if (!pathR) return base::fail(pathR.error());
  const fs::path path = *pathR;
  fs::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  const std::string name = path.filename().string();
  const int pid = s.pid ? s.pid : static_cast<int>(::getpid());

  // 1. The new program, complete and durable, under a temporary name.
  fs::path tmp = dir / (name + std::string(kTempInfix) + randomName() + std::string(kTempSuffix));
  if (auto st = writeNewFile(tmp, path, newProgram, s); !st) return st;
  auto dropTmp = base::defer([&] { ::unlink(tmp.c_str()); });

  // 2. The running program gets its second name.
  fs::path aside = path;
  aside += ".old";
  auto moved = setAside(path, aside);
  if (!moved) {
    fs::path second = path;
    second += "." + std::to_string(pid) + ".old";
    auto moved2 = setAside(path, second);
    if (!moved2) {
      return base::fail(base::Code::Refused,
                        "rename self (" + moved.error().message() + "; and " + moved2.error().message() + ")");
    }
    aside = second;
    moved = moved2;
  }

  // 3. One rename puts the new program in place.
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    if (*moved) (void)::rename(aside.c_str(), path.c_str());
    return base::fail(base::errnoError("write " + path.string(), err));
  }
  dropTmp.dismiss();
  syncDir(dir);

  // 4. Restart with the same arguments, less the end-to-end key.
  auto args = s.arguments ? s.arguments() : selfArguments();
  if (!args) return base::fail(args.error());
  if (s.savePrefs) s.savePrefs();
  auto started = s.start ? s.start(path, withoutE2EKey(*args)) : startProgram(path, withoutE2EKey(*args));
  if (!started) return started;

  // 5. Nothing else is closed: the new program takes over from here.
  if (s.exit) {
    s.exit(0);
  } else {
    exitNow(0);
  }
  return {};
}

void CleanupOld(const ProcessSeams& s) {
  auto pathR = programPathOf(s);
  if (!pathR) return;
  const fs::path path = *pathR;
  fs::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  const std::string name = path.filename().string();
  std::error_code ec;
  fs::path old = path;
  old += ".old";
  fs::remove(old, ec);

  // Only the names a replacement gives: "<name>.<process ID>.old" and
  // "<name>.update-<16 hex digits>.new". Other files that merely look alike
  // are not the updater's to remove.
  const std::string prefix = name + ".";
  const std::string tempPrefix = name + std::string(kTempInfix);
  auto between = [](std::string_view n, std::string_view head, std::string_view tail) -> std::optional<std::string_view> {
    if (n.size() <= head.size() + tail.size() || !base::startsWith(n, head) || !base::endsWith(n, tail))
      return std::nullopt;
    return n.substr(head.size(), n.size() - head.size() - tail.size());
  };
  std::vector<fs::path> doomed;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string n = it->path().filename().string();
    const auto pid = between(n, prefix, ".old");
    const bool leftAside =
        pid && pid->size() <= 10 && pid->find_first_not_of("0123456789") == std::string_view::npos;
    const auto random = between(n, tempPrefix, kTempSuffix);
    const bool unfinished =
        random && random->size() == 16 && random->find_first_not_of("0123456789abcdef") == std::string_view::npos;
    if (leftAside || unfinished) doomed.push_back(it->path());
  }
  for (const auto& p : doomed) fs::remove(p, ec);
}

}  // namespace selfupdate
