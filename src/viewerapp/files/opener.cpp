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
// reaps it on a thread of its own, so nothing waits for the application;
// an opener that ends unsuccessfully (it found no application, or the one
// it found failed) is reported through failed on that thread.
bool spawnDesktopOpen(const std::string& target, std::function<void()> failed) {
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
  std::thread([pid, failed = std::move(failed)] {
    int status = 0;
    int rc;
    while ((rc = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
    }
    if (rc == pid && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
      dbg::Quiet("files: the default application could not open the target (status {})", status);
      if (failed) failed();
    }
  }).detach();
  return true;
}

}  // namespace

bool isWebAddress(std::string_view text) { return text.starts_with("https://") || text.starts_with("http://"); }

base::Result<std::string> openedCopyPath(std::string_view name) {
  auto cache = base::userCacheDir();
  if (!cache) return base::fail("opened copy: no cache folder", base::Code::NotFound);
  const std::string dir = transfer::joinPath(transfer::joinPath(*cache, "VYR"), "opened");
  if (auto made = base::makeDirs(dir, 0700); !made) return std::unexpected(made.error());
  return transfer::joinPath(dir, transfer::SafeBaseName(name, kCopyFallback));
}

void setDefaultAppOpener(std::function<void(const std::string&)> opener) {
  std::lock_guard lk(openerMu);
  openerSeam() = std::move(opener);
}

bool openWithDefaultApp(const std::string& target) { return openWithDefaultApp(target, nullptr); }

bool openWithDefaultApp(const std::string& target, std::function<void()> failed) {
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
  return spawnDesktopOpen(target, std::move(failed));
}

}  // namespace viewerapp
