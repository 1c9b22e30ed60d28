#include "base/ending.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <stop_token>

#include "base/stdlog.hpp"
#include "base/strings.hpp"
#include "base/tasks.hpp"

namespace base {

namespace {

struct State {
  std::mutex mu;
  std::function<void(const EndRequest&)> orderly;  // under mu
  std::optional<EndRequest> asked;                  // under mu
};

State& state() {
  // Never destroyed: an end may be asked for while the exit handlers run.
  static State* s = new State;
  return *s;
}

// The pipe's end the signal handler writes to (-1 before endOnSignals).
std::atomic<int> signalPipe{-1};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads it");
// The pipe's end the signal watch reads (-1 before holdEndSignals).
int signalReadFd = -1;

void onSignal(int sig) {
  const int saved = errno;
  const int fd = signalPipe.load(std::memory_order_relaxed);
  if (fd >= 0) {
    const unsigned char b = static_cast<unsigned char>(sig);
    (void)!::write(fd, &b, 1);
  }
  errno = saved;
}

std::string signalName(int sig) {
  const char* abbrev = ::sigabbrev_np(sig);
  return abbrev ? std::string("SIG") + abbrev : "signal " + std::to_string(sig);
}

// here: the end runs on the caller's thread (the orderly end returns once
// it has set the end going; without one, the process ends there).
bool requestEndOn(EndRequest r, bool here) {
  State& s = state();
  std::function<void(const EndRequest&)> orderly;
  {
    std::lock_guard lk(s.mu);
    if (s.asked) return false;
    s.asked = r;
    orderly = s.orderly;
  }
  auto end = [orderly, r] {
    if (orderly) orderly(r);
    else endProcess(r.status, std::chrono::steady_clock::now() + kDefaultEndPatience);
  };
  if (here) {
    end();
    return true;
  }
  try {
    spawn("program end", end);
  } catch (...) {
    // No thread to be had: the end runs on the caller's.
    end();
  }
  return true;
}

// The task that turns the signals written to the pipe into the request;
// a 0 written by its stop ends it.
void watchSignals(int readFd, std::stop_token stop) {
  std::stop_callback wake(stop, [] {
    const unsigned char zero = 0;
    (void)!::write(signalPipe.load(), &zero, 1);
  });
  for (;;) {
    unsigned char b = 0;
    const ssize_t n = ::read(readFd, &b, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n != 1 || b == 0) return;
    const std::string name = signalName(b);
    if (!endRequested()) stdlogf("the program ends on {}", name);
    // On this thread: a thread of its own would first have to be given a
    // turn, which a program given little CPU on a busy machine waits for.
    (void)requestEndOn(EndRequest{128 + b, b, name}, true);
  }
}

// Set by the first end of the process; a later one parks.
std::atomic<bool> ending{false};

// The last step of every end without the exit handlers: the output
// flushed, then the status the program was asked to end with, if any.
[[noreturn]] void finish(int code) {
  std::fflush(nullptr);
  if (const auto asked = endRequested()) {
    if (asked->signal != 0) {
      // The end a signal's own default action gives (a status the shell
      // shows as 128 + the signal), now that the orderly end is done.
      struct sigaction dfl {};
      dfl.sa_handler = SIG_DFL;
      sigemptyset(&dfl.sa_mask);
      ::sigaction(asked->signal, &dfl, nullptr);
      sigset_t one;
      sigemptyset(&one);
      sigaddset(&one, asked->signal);
      ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
      ::raise(asked->signal);
    }
    std::_Exit(asked->status);
  }
  std::_Exit(code);
}

void reportLeft(const std::vector<std::string>& left, std::string_view what) {
  if (left.empty()) return;
  stdlogf("{} while these tasks still run: {}", what, join(left, ", "));
}

}  // namespace

void setOrderlyEnd(std::function<void(const EndRequest&)> fn) {
  State& s = state();
  std::lock_guard lk(s.mu);
  s.orderly = std::move(fn);
}

bool requestEnd(EndRequest r) { return requestEndOn(std::move(r), false); }

std::optional<EndRequest> endRequested() {
  State& s = state();
  std::lock_guard lk(s.mu);
  return s.asked;
}

void holdEndSignals() {
  static std::once_flag once;
  std::call_once(once, [] {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      stdlogf("the program cannot watch for signals to end: pipe: {}", ::strerror(errno));
      return;
    }
    // The handler never waits: a full pipe drops the byte, and the end
    // was asked for long before.
    ::fcntl(fds[1], F_SETFL, O_NONBLOCK);
    signalReadFd = fds[0];
    signalPipe.store(fds[1]);
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (const int sig : {SIGTERM, SIGHUP, SIGINT}) {
      // A signal the program was started to ignore stays ignored (SIGHUP
      // under nohup, SIGINT for a job the shell runs in the background).
      struct sigaction was {};
      if (::sigaction(sig, nullptr, &was) == 0 && was.sa_handler == SIG_IGN) continue;
      ::sigaction(sig, &sa, nullptr);
    }
    // Held by the handler from here on: one blocked since the program's
    // first code comes to it now.
    sigset_t ends;
    sigemptyset(&ends);
    for (const int sig : {SIGTERM, SIGHUP, SIGINT}) sigaddset(&ends, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &ends, nullptr);
  });
}

namespace {
// The kernel's signal mask of SIGTERM, SIGHUP and SIGINT (bit n-1 for
// signal n), in static storage: blockEndSignals reads nothing of its own.
constexpr unsigned long kEndSignalMask =
    (1UL << (SIGTERM - 1)) | (1UL << (SIGHUP - 1)) | (1UL << (SIGINT - 1));
const unsigned long endSignalMask = kEndSignalMask;
}  // namespace

// Runs before the sanitizers' runtimes may have started: not instrumented,
// and the system call straight, not through a wrapper they watch.
[[gnu::no_sanitize_address, gnu::no_sanitize_thread, gnu::no_sanitize_undefined]] void blockEndSignals() noexcept {
  (void)::syscall(SYS_rt_sigprocmask, SIG_BLOCK, &endSignalMask, nullptr, sizeof endSignalMask);
}

void endOnSignals() {
  holdEndSignals();
  if (signalReadFd < 0) return;
  // One watch at a time. The end asks every task to stop, the watch among
  // them; a program that goes on past an end it was asked for (a test's)
  // gets a new watch on its next call.
  static std::atomic<bool> watching{false};
  if (watching.exchange(true)) return;
  spawn("signal watch", [readFd = signalReadFd](std::stop_token stop) {
    watchSignals(readFd, stop);
    watching = false;
  });
}

int endOfMain(int code, std::chrono::milliseconds limit, TasksLeft whenLeft) {
  const auto left = stopTasks(std::chrono::steady_clock::now() + limit);
  if (left.empty() && !endRequested()) return code;
  if (ending.exchange(true)) parkForever();
  if (left.empty()) finish(code);
  if (whenLeft == TasksLeft::fail) {
    reportLeft(left, "FAILED: the program ends");
    finish(code != 0 ? code : 1);
  }
  reportLeft(left, "the program ends without its exit handlers");
  finish(code);
}

void endProcess(int code, std::chrono::steady_clock::time_point deadline) {
  if (ending.exchange(true)) parkForever();
  reportLeft(stopTasks(deadline), "the program ends");
  finish(code);
}

namespace testing {
void forgetEndRequest() {
  State& s = state();
  std::lock_guard lk(s.mu);
  s.asked.reset();
}
}  // namespace testing

}  // namespace base
