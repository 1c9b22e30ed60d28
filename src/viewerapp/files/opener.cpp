#include "viewerapp/files/opener.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <mutex>
#include <thread>
#include <vector>

#include "base/file.hpp"
#include "base/xdg.hpp"
#include "dbg/quiet.hpp"
#include "transfer/localpath.hpp"
#include "transfer/transfer.hpp"

extern char** environ;

namespace viewerapp {

namespace {

// The name an opened copy takes when the host's name gives none.
constexpr std::string_view kCopyFallback = "download.bin";

std::mutex openerMu;
std::function<void(const std::string&)>& openerSeam() {
  static std::function<void(const std::string&)> f;
  return f;
}

// Starts "xdg-open target" with its standard streams on /dev/null and
// reaps it on a thread of its own, so nothing waits for the application.
bool spawnDesktopOpen(const std::string& target) {
  posix_spawn_file_actions_t fa;
  if (::posix_spawn_file_actions_init(&fa) != 0) return false;
  for (int fd = 0; fd <= 2; ++fd)
    (void)::posix_spawn_file_actions_addopen(&fa, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  std::string prog = "xdg-open";
  std::vector<char*> argv{prog.data(), const_cast<char*>(target.c_str()), nullptr};
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, prog.c_str(), &fa, nullptr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) {
    dbg::Quiet("files: cannot start the default application: {}", base::errnoError("xdg-open", rc).message());
    return false;
  }
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

}  // namespace

bool isWebAddress(std::string_view text) { return text.starts_with("https://") || text.starts_with("http://"); }

std::string openedCopyName(std::string_view name) { return transfer::SafeBaseName(name, kCopyFallback); }

base::Result<std::string> openedCopyPath(std::string_view name) {
  auto cache = base::userCacheDir();
  if (!cache) return base::fail("opened copy: no cache folder", base::Code::NotFound);
  const std::string dir = transfer::joinPath(transfer::joinPath(*cache, "VYR"), "opened");
  if (auto made = base::makeDirs(dir, 0700); !made) return std::unexpected(made.error());
  return transfer::joinPath(dir, openedCopyName(name));
}

void setDefaultAppOpener(std::function<void(const std::string&)> opener) {
  std::lock_guard lk(openerMu);
  openerSeam() = std::move(opener);
}

bool openWithDefaultApp(const std::string& target) {
  // A relative path could read as an option ("-x") or name another file
  // than the one meant; a NUL would cut the argument short.
  const bool path = target.starts_with('/');
  if ((!path && !isWebAddress(target)) || target.find('\0') != std::string::npos) {
    dbg::Quiet("files: not opening a target that is neither an absolute path nor a web address");
    return false;
  }
  std::function<void(const std::string&)> f;
  {
    std::lock_guard lk(openerMu);
    f = openerSeam();
  }
  if (f) {
    f(target);
    return true;
  }
  return spawnDesktopOpen(target);
}

}  // namespace viewerapp
