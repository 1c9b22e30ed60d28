// Starting fusermount3 for a mount and receiving the mount's device from it.
#include "viewerapp/drive/drivehelper.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stop_token>
#include <vector>

#include <fmt/format.h>

#include "base/scope.hpp"
#include "base/subprocess.hpp"

extern char** environ;

namespace viewerapp {

namespace {

// The variable that names the helper's socket to fusermount3.
constexpr std::string_view kCommVar = "_FUSE_COMMFD";

// The descriptor fusermount3 sends over its socket once the folder is
// mounted; -1 when the socket closed without one (the mount failed).
int receiveDevice(int sock) {
  char byte = 0;
  iovec iov{&byte, 1};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  ssize_t n;
  do {
    n = ::recvmsg(sock, &msg, MSG_CMSG_CLOEXEC);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return -1;
  int fd = -1;
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS && c->cmsg_len >= CMSG_LEN(sizeof(int)))
      std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
  }
  return fd;
}

}  // namespace

base::Result<mountHelper> startMountHelper(const std::string& folder, const std::string& options) {
  const auto prog = base::findProgram("fusermount3");
  if (!prog) return base::fail(base::Code::NotFound, "drive: fusermount3 is not installed");
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0)
    return std::unexpected(base::errnoError("drive: the mount helper's socket", errno));
  int ours = sv[0], theirs = sv[1];
  auto closeOurs = base::defer([&] {
    if (ours >= 0) ::close(ours);
  });
  // Handed on as descriptor 3, which must be a copy so that the copy loses
  // close-on-exec.
  if (theirs == 3) {
    const int moved = ::fcntl(theirs, F_DUPFD_CLOEXEC, 4);
    ::close(theirs);
    theirs = moved;
    if (theirs < 0) return std::unexpected(base::errnoError("drive: the mount helper's socket", errno));
  }
  auto closeTheirs = base::defer([&] { ::close(theirs); });

  // It stays for the drive's life and says nothing anyone reads: what it
  // would print goes nowhere, as when libfuse starts it. It holds nothing
  // else of this program either (another drive's socket would keep that
  // drive's helper waiting after its viewer died).
  base::StartOptions opts;
  opts.quietStdio = true;
  opts.passFd = theirs;
  opts.env.emplace();
  for (char** e = environ; e && *e; ++e) {
    const std::string_view v = *e;
    if (!(v.starts_with(kCommVar) && v.size() > kCommVar.size() && v[kCommVar.size()] == '=')) opts.env->emplace_back(v);
  }
  opts.env->push_back(std::string(kCommVar) + "=3");
  auto started = base::startDetached({*prog, "-o", options, "--", folder}, opts, "drive: fusermount3 could not be started");
  if (!started) return std::unexpected(started.error());
  const pid_t pid = *started;
  // Only the helper holds its end now: the socket reads as closed once the
  // helper has ended.
  closeTheirs.dismiss();
  ::close(theirs);

  const int device = receiveDevice(ours);
  if (device < 0) {
    ::close(std::exchange(ours, -1));
    const auto status = base::waitChild(pid, std::stop_token());
    if (status && WIFEXITED(*status))
      return base::fail(fmt::format("drive: fusermount3 could not mount the folder (exit {})", WEXITSTATUS(*status)));
    return base::fail("drive: fusermount3 could not mount the folder");
  }
  mountHelper h;
  h.pid = pid;
  h.sock = std::exchange(ours, -1);
  h.device = device;
  return h;
}

}  // namespace viewerapp
