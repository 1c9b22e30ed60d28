#include "testkit/lan/netns.hpp"

#include <sched.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

extern char** environ;

namespace testkit {

int threadId() { return static_cast<int>(::syscall(SYS_gettid)); }

bool ipCommand(const std::string& args) {
  // Split on blanks; no shell is involved.
  std::vector<std::string> words{"ip"};
  std::string cur;
  for (char c : args) {
    if (c == ' ') {
      if (!cur.empty()) words.push_back(cur), cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) words.push_back(cur);
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  // posix_spawn from this thread: the child inherits this thread's namespace.
  pid_t pid;
  const char* paths[] = {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"};
  for (const char* p : paths) {
    if (::access(p, X_OK) != 0) continue;
    if (::posix_spawn(&pid, p, nullptr, nullptr, argv.data(), environ) != 0) return false;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  return false;
}

bool linkCarries(const std::string& name, std::chrono::milliseconds patience) {
  // popen forks from this thread, so `ip` looks at this thread's namespace.
  // The name is the test's own, one word.
  if (name.empty() || name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789") != std::string::npos) return false;
  const auto end = std::chrono::steady_clock::now() + patience;
  for (;;) {
    std::string out;
    if (FILE* p = ::popen(("ip -o link show dev " + name + " 2>/dev/null").c_str(), "r")) {
      char buf[512];
      while (std::fgets(buf, sizeof buf, p)) out += buf;
      ::pclose(p);
    }
    // "<...,UP,LOWER_UP>" and "state UP": both ends up and the carrier on;
    // "qdisc noop" while the kernel has not yet attached the queue.
    if (out.find(",UP,LOWER_UP>") != std::string::npos && out.find(" state UP ") != std::string::npos &&
        out.find("qdisc noop") == std::string::npos)
      return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

std::string inNewNetns(const std::function<void()>& body) {
  std::string why;
  std::thread t([&] {
    if (::unshare(CLONE_NEWNET) != 0) {
      why = std::string("cannot make a network namespace: ") + std::strerror(errno);
      return;
    }
    if (!ipCommand("link set lo up")) {
      why = "cannot bring up lo in the new namespace (is the ip tool installed?)";
      return;
    }
    body();
  });
  t.join();
  return why;
}

}  // namespace testkit
