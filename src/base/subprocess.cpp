/*
 * Starts child processes with posix_spawn and collects how they end. runProgram looks the program
 * up, reads its output through a pipe until that closes, then reaps the child, with one deadline
 * over both stages. startDetached only starts a program and returns its process id, which
 * waitChild can later wait on and reap. Scope guards release descriptors and spawn objects on the
 * early returns too.
 */
#include "base/subprocess.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "base/scope.hpp"

extern char** environ;

namespace base {

namespace {

bool executable(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// The inherited environment with the extra variables laid over it.
std::vector<std::string> buildEnv(const std::vector<std::pair<std::string, std::string>>& extra) {
  std::map<std::string, std::string> vars;
  std::vector<std::string> order;
  for (char** e = environ; e && *e; ++e) {
    std::string kv(*e);
    auto eq = kv.find('=');
    if (eq == std::string::npos) continue;
    std::string k = kv.substr(0, eq);
    // order records each name once, at its first place, while the last value wins: A=1, B=2 with
    // an extra A=3 gives A=3, B=2.
    if (!vars.contains(k)) order.push_back(k);
    vars[k] = kv.substr(eq + 1);
  }
  for (auto& [k, v] : extra) {
    if (!vars.contains(k)) order.push_back(k);
    vars[k] = v;
  }
  std::vector<std::string> out;
  out.reserve(order.size());
  for (auto& k : order) out.push_back(k + "=" + vars[k]);
  return out;
}

}  // namespace

std::optional<std::string> findProgram(const std::string& name) {
  if (name.empty()) return std::nullopt;
  if (name.find('/') != std::string::npos) {
    if (executable(name)) return name;
    return std::nullopt;
  }
  const char* path = std::getenv("PATH");
  std::string p = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  size_t start = 0;
  while (start <= p.size()) {
    size_t end = p.find(':', start);
    if (end == std::string::npos) end = p.size();
    std::string dir = p.substr(start, end - start);
    // Empty and relative entries are passed over, so the current directory is not searched through
    // them.
    if (!dir.empty() && dir[0] == '/') {
      std::string full = dir + "/" + name;
      if (executable(full)) return full;
    }
    start = end + 1;
  }
  return std::nullopt;
}

Result<RunResult> runProgram(const std::vector<std::string>& argv, const RunOptions& opts) {
  if (argv.empty()) return fail(Code::Invalid, "run: no program");
  const std::string ctx = "run " + argv[0];
  auto prog = findProgram(argv[0]);
  if (!prog) return fail(Code::NotFound, ctx + ": program not found");

  int pipefd[2];
  // Close-on-exec keeps the original ends from staying open in the child, which writes through the
  // copy made on descriptor 1.
  if (::pipe2(pipefd, O_CLOEXEC) != 0) return std::unexpected(errnoError(ctx, errno));
  auto closeRead = defer([&] { ::close(pipefd[0]); });
  bool writeOpen = true;
  auto closeWrite = defer([&] {
    if (writeOpen) ::close(pipefd[1]);
  });

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  auto faDone = defer([&] { posix_spawn_file_actions_destroy(&fa); });
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, pipefd[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  auto attrDone = defer([&] { posix_spawnattr_destroy(&attr); });
  // The child starts with default signal handling and its own process
  // group, so a time-out can end it together with anything it started.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  std::vector<char*> args;
  for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> envStrings = buildEnv(opts.env);
  std::vector<char*> envp;
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  // posix_spawn returns the error number itself, so rc and not errno is reported. The found path
  // is what runs, while the child sees argv[0] as the caller wrote it.
  int rc = ::posix_spawn(&pid, prog->c_str(), &fa, &attr, args.data(), envp.data());
  if (rc != 0) return std::unexpected(errnoError(ctx, rc));
  ::close(pipefd[1]);
  // End of file reaches the reader only once no write end is open, the parent's included. Clearing
  // the flag stops the guard from closing that number a second time.
  writeOpen = false;

  RunResult res;
  bool timedOut = false;
  auto deadline = std::chrono::steady_clock::now() + opts.timeout;
  char buf[4096];
  for (;;) {
    // Rounds down, so a remainder of 0.9 ms counts as 0 and ends the wait as a time-out.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    pollfd pfd{pipefd[0], POLLIN, 0};
    int n = ::poll(&pfd, 1, int(left.count()));
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (n == 0) continue;
    ssize_t got = ::read(pipefd[0], buf, sizeof buf);
    if (got < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      break;
    }
    if (got == 0) break;  // the child closed its output
    // Output past maxOutput is read and thrown away, so the child does not block on a full pipe:
    // with a limit of 10 and 8 bytes held, a read of 4 keeps 2.
    size_t room = opts.maxOutput > res.out.size() ? opts.maxOutput - res.out.size() : 0;
    res.out.append(buf, std::min(room, size_t(got)));
  }

  // The output is closed; the child may still be running (or may have left
  // a grandchild holding the pipe). Wait for it within what is left.
  int status = 0;
  bool reaped = false;
  // Polling with WNOHANG, rather than a blocking wait, lets the deadline apply to a child that
  // closed its output but runs on.
  while (!timedOut) {
    pid_t w = ::waitpid(pid, &status, WNOHANG);
    if (w == pid) {
      reaped = true;
      break;
    }
    if (w < 0 && errno != EINTR) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      timedOut = true;
      break;
    }
    ::usleep(2000);
  }
  // The negative id reaches the child's whole process group, whose id equals its pid; the second
  // call names the child itself.
  if (timedOut) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
  }
  // Blocks until the child is reaped, so a killed one is not left as a zombie.
  while (!reaped) {
    pid_t w = ::waitpid(pid, &status, 0);
    if (w == pid || (w < 0 && errno != EINTR)) reaped = true;
  }
  if (timedOut) return fail(Code::Timeout, ctx + ": timed out");
  res.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return res;
}

// Does not search PATH, so argv[0] must be the program's path. The started child is left for the
// caller to reap. err, when given, receives the raw spawn error, and stays 0 when the arguments
// are refused.
Result<pid_t> startDetached(const std::vector<std::string>& argv, const StartOptions& opts, const std::string& what,
                            int* err) {
  if (err) *err = 0;
  if (argv.empty()) return fail(Code::Invalid, what + ": no program");
  if (opts.passFd == 3) return fail(Code::Invalid, what + ": descriptor 3 cannot be handed on as itself");
  std::vector<std::string> argText = argv;
  std::vector<char*> args;
  for (auto& a : argText) args.push_back(a.data());
  args.push_back(nullptr);
  std::vector<std::string> envText;
  if (opts.env) {
    envText = *opts.env;
  } else {
    for (char** e = environ; e && *e; ++e) envText.emplace_back(*e);
  }
  std::vector<char*> envp;
  for (auto& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  auto faDone = defer([&] { posix_spawn_file_actions_destroy(&fa); });
  if (opts.quietStdio) {
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  }
  // File actions run in the order added, so the copy to 3 has to come before the closing, which
  // could otherwise take passFd away. With a descriptor handed on, closing starts at 4 so that 3
  // survives.
  if (opts.passFd >= 0) posix_spawn_file_actions_adddup2(&fa, opts.passFd, 3);
  posix_spawn_file_actions_addclosefrom_np(&fa, opts.passFd >= 0 ? 4 : 3);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  auto attrDone = defer([&] { posix_spawnattr_destroy(&attr); });
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (opts.ownSession) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(&attr, flags);

  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, argText[0].c_str(), &fa, &attr, args.data(), envp.data());
  if (rc != 0) {
    if (err) *err = rc;
    return std::unexpected(errnoError(what, rc));
  }
  return pid;
}

namespace {

// Looks every few milliseconds, then five times a second: for a kernel
// without pidfd_open (before 5.3).
std::optional<int> waitChildPolling(pid_t pid, std::stop_token stop, std::chrono::steady_clock::time_point until) {
  std::mutex mu;
  std::condition_variable_any cv;
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    int status = 0;
    const pid_t w = ::waitpid(pid, &status, WNOHANG);
    if (w == pid) return status;
    if (w < 0 && errno != EINTR) return std::nullopt;
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return std::nullopt;
    std::unique_lock lk(mu);
    (void)cv.wait_for(lk, stop, std::min<std::chrono::steady_clock::duration>(pause, until - now), [] { return false; });
    if (stop.stop_requested()) return std::nullopt;
    // Pauses run 1, 2, 4 and so on to 128 ms, then stay at 200.
    pause = std::min(pause * 2, std::chrono::milliseconds(200));
  }
}

}  // namespace

std::optional<int> waitChild(pid_t pid, std::stop_token stop) {
  return waitChild(pid, std::move(stop), std::chrono::steady_clock::time_point::max());
}

// The result is the raw wait status, to be read with WIFEXITED and its kin. nullopt means stop,
// the time limit or a failed wait; after the first two the child is still unreaped and can be
// waited for again.
std::optional<int> waitChild(pid_t pid, std::stop_token stop, std::chrono::steady_clock::time_point until) {
  // The child's pidfd turns readable when it ends, the eventfd when stop is
  // requested; the wait sleeps until one of them does or the time is up.
  int pidfd = -1;
#ifdef SYS_pidfd_open
  pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#endif
  if (pidfd < 0) return waitChildPolling(pid, stop, until);
  auto closePid = defer([pidfd] { ::close(pidfd); });
  const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) return waitChildPolling(pid, stop, until);
  auto closeWake = defer([wake] { ::close(wake); });
  // Runs at once if stop was already requested. Declared after closeWake, it is destroyed first,
  // and its destructor waits for a callback under way in another thread, so the write does not hit
  // a closed descriptor.
  std::stop_callback onStop(stop, [wake] {
    const std::uint64_t one = 1;
    (void)!::write(wake, &one, sizeof one);
  });
  for (;;) {
    int status = 0;
    const pid_t w = ::waitpid(pid, &status, WNOHANG);
    // Checked before stop and the deadline, so a child that has already ended is reported even
    // when either has come.
    if (w == pid) return status;
    if (w < 0 && errno != EINTR) return std::nullopt;
    if (stop.stop_requested()) return std::nullopt;
    int timeout = -1;
    // One sleep lasts at most an hour, which keeps the count within an int; longer waits go round
    // the loop. 1.2 ms left becomes 2.
    if (until != std::chrono::steady_clock::time_point::max()) {
      const auto left = until - std::chrono::steady_clock::now();
      if (left <= std::chrono::steady_clock::duration::zero()) return std::nullopt;
      // Rounded up, so that the wait does not wake just before its time.
      timeout = static_cast<int>(std::min<std::int64_t>(
          std::chrono::ceil<std::chrono::milliseconds>(left).count(), 60 * 60 * 1000));
    }
    pollfd fds[2] = {{pidfd, POLLIN, 0}, {wake, POLLIN, 0}};
    if (::poll(fds, 2, timeout) < 0 && errno != EINTR) return std::nullopt;
  }
}

}  // namespace base
