#pragma once
// The host component's stand-in program run as another user (nobody, uid
// 65534) on a port of loopback: another user's program that took the
// Host's port first. It answers the Local Host API as a host would and logs
// every request it answered, so a test sees whether anything reached it.
// Needs root to run a program as another user; without it, why says so.
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "base/file.hpp"
#include "base/strings.hpp"
#include "net/tcp.hpp"
#include "tests/home/home_rig.hpp"

namespace hometest {

class foreignHost {
 public:
  static constexpr uid_t kNobody = 65534;

  // wanted: the port to take (one the test just let go); 0: a free one.
  explicit foreignHost(int wanted = 0) {
    if (::geteuid() != 0) {
      why = "needs root to run a program as another user";
      return;
    }
    static std::atomic<int> n{0};
    // In /tmp itself: a test's private temporary folder is closed to others.
    dir_ = std::filesystem::path("/tmp") /
           ("vyr-foreign-host-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
    std::filesystem::create_directories(dir_);
    ::chmod(dir_.c_str(), 0777);  // the program, as nobody, writes its log here
    port = wanted;
    if (!port) {
      // A port that was free a moment ago.
      auto l = net::listenTcp(net::Addr(net::IP::loopbackV4(), 0));
      if (!l) {
        why = "no free port: " + l.error().message();
        return;
      }
      port = (*l)->addr().port;
      (void)(*l)->close();
    }

    // Everything the child needs is made before the fork: after it, the
    // child only changes its user and runs the program.
    const std::string prog = fakeHostProgram().string(), portText = std::to_string(port);
    const std::string logEnv = "VYR_FAKE_HOST_LOG=" + log_().string(), idEnv = "VYR_FAKE_HOST_ID=5550001111";
    std::vector<char*> argv{const_cast<char*>(prog.c_str()), const_cast<char*>("-port"),
                            const_cast<char*>(portText.c_str()), nullptr};
    std::vector<char*> envp{const_cast<char*>(logEnv.c_str()), const_cast<char*>(idEnv.c_str()), nullptr};
    pid_ = ::fork();
    if (pid_ == 0) {
      if (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0) ::_exit(126);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    if (pid_ < 0) {
      why = "fork failed";
      return;
    }
    // Up once it has written its (empty) log, which it does once it listens.
    if (!eventually([&] {
          int status = 0;
          if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return true;
          }
          return std::filesystem::exists(log_());
        }) ||
        pid_ < 0)
      why = "the program did not start: " + prog;
  }
  ~foreignHost() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  foreignHost(const foreignHost&) = delete;
  foreignHost& operator=(const foreignHost&) = delete;

  // The requests it answered so far, "METHOD path body" each.
  std::vector<std::string> log() const {
    std::vector<std::string> out;
    auto text = base::readFile(log_(), 1 << 20);
    if (!text) return out;
    for (auto& line : base::split(*text, '\n'))
      if (!line.empty()) out.push_back(std::move(line));
    return out;
  }

  int port = 0;
  std::string why;  // empty when it runs

 private:
  std::filesystem::path log_() const { return dir_ / "requests.log"; }
  std::filesystem::path dir_;
  pid_t pid_ = -1;
};

// vyr-closing-listener run as nobody on a free port of loopback: another
// user's program that takes every connection and closes it at once (with
// never, takes none). Needs root; without it, why says so.
class closingProgram {
 public:
  explicit closingProgram(bool never = false) {
    if (::geteuid() != 0) {
      why = "needs root to run a program as another user";
      return;
    }
    const char* b = std::getenv("VYR_BUILD_DIR");
    const std::string prog = (std::filesystem::path(b ? b : ".") / "testkit" / "vyr-closing-listener").string();
    std::vector<char*> argv{const_cast<char*>(prog.c_str())};
    if (never) argv.push_back(const_cast<char*>("-never"));
    argv.push_back(nullptr);
    std::vector<char*> envp{nullptr};
    int out[2];
    if (::pipe(out) != 0) {
      why = "no pipe";
      return;
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      if (::setgroups(0, nullptr) != 0 || ::setgid(foreignHost::kNobody) != 0 || ::setuid(foreignHost::kNobody) != 0)
        ::_exit(126);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(out[1]);
    // Its port, once it listens.
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    port = std::atoi(line.c_str());
    if (pid_ < 0 || port <= 0) why = "the program did not start: " + prog;
  }
  ~closingProgram() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  closingProgram(const closingProgram&) = delete;
  closingProgram& operator=(const closingProgram&) = delete;

  int port = 0;
  std::string why;  // empty when it runs

 private:
  pid_t pid_ = -1;
};

}  // namespace hometest
