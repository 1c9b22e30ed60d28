#include "viewerapp/files/opener.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <mutex>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "base/file.hpp"
#include "base/subprocess.hpp"
#include "base/tasks.hpp"
#include "base/xdg.hpp"
#include "dbg/quiet.hpp"
#include "transfer/localpath.hpp"
#include "transfer/transfer.hpp"

extern char** environ;

namespace viewerapp {

namespace {

// The name an opened copy takes when the host's name gives none.
constexpr std::string_view kCopyFallback = "download.bin";

using failure = std::function<void(std::string)>;

std::mutex openerMu;
std::function<void(const std::string&)>& openerSeam() {
  static std::function<void(const std::string&)> f;
  return f;
}
std::string& openerProgram() {
  static std::string p;
  return p;
}

// What the opener's exit status says, as the desktop's opener defines it.
std::string exitReason(int status) {
  if (WIFSIGNALED(status)) return "the desktop's opener stopped before it was done";
  switch (WEXITSTATUS(status)) {
    case 2: return "the desktop's opener could not find it";
    case 3: return "no application is set up to open it";
    default: return fmt::format("the desktop's opener failed (exit status {})", WEXITSTATUS(status));
  }
}

// Starts "xdg-open target" with its standard streams on /dev/null and
// reaps it on a thread of its own, so nothing waits for the application;
// an opener that ends with a failure is reported there.
bool spawnDesktopOpen(const std::string& target, const failure& failed) {
  std::string prog;
  {
    std::lock_guard lk(openerMu);
    prog = openerProgram().empty() ? std::string("xdg-open") : openerProgram();
  }
  posix_spawn_file_actions_t fa;
  if (::posix_spawn_file_actions_init(&fa) != 0) {
    if (failed) failed("the desktop's opener could not be started");
    return false;
  }
  for (int fd = 0; fd <= 2; ++fd)
    (void)::posix_spawn_file_actions_addopen(&fa, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
  std::vector<char*> argv{prog.data(), const_cast<char*>(target.c_str()), nullptr};
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, prog.c_str(), &fa, nullptr, argv.data(), environ);
  ::posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) {
    dbg::Quiet("files: cannot start the default application: {}", base::errnoError(prog, rc).message());
    if (failed)
      failed(rc == ENOENT ? "no program that opens files and folders was found (xdg-open is missing)"
                          : "the desktop's opener could not be started: " + base::errnoError(prog, rc).message());
    return false;
  }
  base::spawn("opener reaper", [pid, failed](std::stop_token stop) {
    const std::optional<int> ended = base::waitChild(pid, stop);
    if (!ended) return;  // the program ends first
    const int status = *ended;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
    dbg::Quiet("files: the default application's opener failed (status {})", status);
    if (failed) failed(exitReason(status));
  });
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

void setDefaultAppProgram(std::string program) {
  std::lock_guard lk(openerMu);
  openerProgram() = std::move(program);
}

bool openWithDefaultApp(const std::string& target, std::function<void(std::string)> failed) {
  // A relative path could read as an option ("-x") or name another file
  // than the one meant; a NUL would cut the argument short.
  const bool path = target.starts_with('/');
  if ((!path && !isWebAddress(target)) || target.find('\0') != std::string::npos) {
    dbg::Quiet("files: not opening a target that is neither an absolute path nor a web address");
    if (failed) failed("it is neither a full path nor a web address");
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
  return spawnDesktopOpen(target, failed);
}

}  // namespace viewerapp
