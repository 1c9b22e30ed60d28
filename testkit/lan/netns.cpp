#include "testkit/lan/netns.hpp"

#include <sched.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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
