// Looking at a mount folder that may hold another viewer's drive. Asking a
// FUSE mount for its root's attributes waits for its file system to answer,
// and one whose viewer is stopped, or whose host no longer answers, keeps
// the asking thread in the kernel for as long as that lasts, past any
// signal but the kill. So the question is asked by a child process made for
// it, which is waited for within a limit and killed past it; this process
// never waits on another program's file system.
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <mutex>
#include <set>
#include <system_error>

#include "base/subprocess.hpp"
#include "base/tasks.hpp"
#include "dbg/quiet.hpp"
#include "viewerapp/drive/drive.hpp"

namespace viewerapp {

namespace {

// Folders whose probe has not been reaped: a folder whose probe never came
// back is not asked again until it has, so stalled drives never gather
// more than one waiting child each.
std::mutex probingMu;
std::set<std::string> probingNow;

void probeDone(const std::string& path) {
  std::lock_guard lk(probingMu);
  probingNow.erase(path);
}

// The probe's exit codes.
constexpr int kProbeAnswered = 0, kProbeDead = 1, kProbeOther = 2;

}  // namespace

mountState probeMount(const std::string& path, base::Duration limit) {
  {
    std::lock_guard lk(probingMu);
    if (!probingNow.insert(path).second) return mountState::unanswered;
  }
  const char* const folder = path.c_str();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only calls that are safe after a fork of a process with threads. The
    // descriptors go first: a child that waits long must hold nothing of
    // this process open (its drive's device, its helper's socket).
    long closed = -1;
#ifdef SYS_close_range
    closed = ::syscall(SYS_close_range, 3U, UINT_MAX, 0U);
#endif
    if (closed != 0) {
      for (int fd = 3; fd < 65536; fd++) (void)::close(fd);
    }
    struct stat st {};
    if (::lstat(folder, &st) == 0) ::_exit(kProbeAnswered);
    // A drive whose file system went away while the question waited
    // answers "aborted"; every later question "not connected".
    ::_exit(errno == ENOTCONN || errno == ECONNABORTED ? kProbeDead : kProbeOther);
  }
  if (pid < 0) {
    dbg::Quiet("drive: a mount folder could not be looked at ({})", errno);
    probeDone(path);
    return mountState::unanswered;
  }
  const auto until = std::chrono::steady_clock::now() + limit;
  if (const auto status = base::waitChild(pid, base::taskStopToken(), until)) {
    probeDone(path);
    if (WIFEXITED(*status) && WEXITSTATUS(*status) == kProbeDead) return mountState::dead;
    return mountState::live;
  }
  // Killed: it ends at once unless the drive's file system has taken the
  // question already, and then when that answers or ends. Reaped meanwhile
  // on a task of its own.
  dbg::Quiet("drive: a mount folder did not answer in time; taken as in use");
  (void)::kill(pid, SIGKILL);
  try {
    base::spawn("drive probe reaper", [pid, path](std::stop_token stop) {
      if (base::waitChild(pid, stop)) probeDone(path);
    });
  } catch (const std::system_error&) {
    // Left to whoever adopts it; the folder stays marked, which costs only
    // its letter.
  }
  return mountState::unanswered;
}

}  // namespace viewerapp
