// How long a signal to end (SIGTERM, SIGHUP, SIGINT) still ends the viewer
// outright as it starts. Its first code (the program's .preinit_array)
// holds the three signals until the program can end in order; before it
// runs, the loader maps and relocates every library the program needs, and
// a signal then takes its default action. The window is measured from
// outside: the viewer is started again and again, and from just before
// its exec its status file is read until it shows the three signals
// blocked (the viewer is then killed). Run as the machine is, then beside
// busy loops at the lowest priority, one per core ("-busy N" for another
// number).
//
// Goal: none to meet; it prints the window (median, 90th percentile and
// the longest) and the libraries mapped by then, which the README's limits
// state. (The start of a program of no libraries, measured so, takes about
// 10 ms on the same machine; the loader's own work, LD_DEBUG=statistics,
// about 3 ms of the rest.)
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

constexpr int kStarts = 40;
constexpr unsigned long long kEnds = (1ULL << (SIGTERM - 1)) | (1ULL << (SIGHUP - 1)) | (1ULL << (SIGINT - 1));

// The process's blocked signals, from its status file; 0 when unreadable.
unsigned long long blocked(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/status", static_cast<int>(pid));
  std::ifstream f(path);
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("SigBlk:", 0) == 0) return std::strtoull(line.c_str() + 7, nullptr, 16);
  return 0;
}

// The shared libraries the process has mapped.
std::size_t librariesOf(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/maps");
  std::set<std::string> libs;
  std::string line;
  while (std::getline(f, line)) {
    const auto at = line.find('/');
    if (at != std::string::npos && line.find(".so", at) != std::string::npos) libs.insert(line.substr(at));
  }
  return libs.size();
}

struct window {
  double ms = 0;
  std::size_t libraries = 0;
  bool seen = false;
};

window once(const std::string& home) {
  window w;
  const auto t0 = Clock::now();
  const pid_t pid = ::fork();
  if (pid == 0) {
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (home + "/state").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
    ::unsetenv("DISPLAY");
    ::execl(VIEWER, VIEWER, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  const auto limit = t0 + std::chrono::seconds(10);
  while (Clock::now() < limit) {
    if ((blocked(pid) & kEnds) == kEnds) {
      w.ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
      w.libraries = librariesOf(pid);
      w.seen = true;
      break;
    }
    int st = 0;
    if (::waitpid(pid, &st, WNOHANG) == pid) return w;
    // Read a few times a millisecond: reading the status file without a
    // pause slows the loader it watches.
    ::usleep(200);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return w;
}

void measure(const char* how, const std::string& home) {
  std::vector<double> ms;
  std::size_t libs = 0;
  for (int i = 0; i < kStarts; ++i) {
    const window w = once(home);
    if (!w.seen) {
      std::printf("%s: start %d never blocked the signals to end\n", how, i);
      continue;
    }
    ms.push_back(w.ms);
    libs = std::max(libs, w.libraries);
  }
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  std::printf("%s: a signal to end takes its default action for the first %.1f ms (median of %zu starts; 90th "
              "percentile %.1f ms, longest %.1f ms), while the loader maps %zu libraries\n",
              how, ms[ms.size() / 2], ms.size(), ms[ms.size() * 9 / 10], ms.back(), libs);
}

}  // namespace

int main(int argc, char** argv) {
  unsigned busy = std::max(1u, std::thread::hardware_concurrency());
  for (int i = 1; i + 1 < argc; ++i)
    if (std::strcmp(argv[i], "-busy") == 0) busy = static_cast<unsigned>(std::atoi(argv[i + 1]));
  char t[] = "/tmp/early-signal-XXXXXX";
  const std::string home = ::mkdtemp(t);
  for (const char* d : {"/config", "/state", "/cache"}) (void)std::system(("mkdir -p " + home + d).c_str());
  measure("without busy loops", home);
  std::vector<pid_t> loops;
  for (unsigned i = 0; i < busy; ++i) {
    const pid_t p = ::fork();
    if (p == 0) {
      (void)::nice(19);
      volatile unsigned long n = 0;
      for (;;) {
        n = n + 1;
      }
    }
    loops.push_back(p);
  }
  measure(("beside " + std::to_string(busy) + " busy loops").c_str(), home);
  for (pid_t p : loops) {
    ::kill(p, SIGKILL);
    ::waitpid(p, nullptr, 0);
  }
  (void)std::system(("rm -rf " + home).c_str());
  return 0;
}
