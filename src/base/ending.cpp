#include "base/ending.hpp"

#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <stop_token>

#include "base/stdlog.hpp"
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
    requestEnd(EndRequest{128 + b, b, name});
  }
}

}  // namespace

void setOrderlyEnd(std::function<void(const EndRequest&)> fn) {
  State& s = state();
  std::lock_guard lk(s.mu);
  s.orderly = std::move(fn);
}

bool requestEnd(EndRequest r) {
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
  try {
    spawn("program end", end);
  } catch (...) {
    // No thread to be had: the end runs on the caller's.
    end();
  }
  return true;
}

std::optional<EndRequest> endRequested() {
  State& s = state();
  std::lock_guard lk(s.mu);
  return s.asked;
}

void endOnSignals() {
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
    signalPipe.store(fds[1]);
    spawn("signal watch", [readFd = fds[0]](std::stop_token stop) { watchSignals(readFd, stop); });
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
  });
}

namespace testing {
void forgetEndRequest() {
  State& s = state();
  std::lock_guard lk(s.mu);
  s.asked.reset();
}
}  // namespace testing

}  // namespace base
