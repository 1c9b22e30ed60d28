// What another user of the machine can read of the viewer's command line
// (/proc/<pid>/cmdline) while the program starts, with the end-to-end key
// given as "-e2e".
//
// From exec until the program's own code runs, the kernel shows the
// arguments as they were given; no program can wipe them sooner than its
// first instructions, so no test can demand that. What can be pinned is the
// earliest moment the program does anything: the test traces its system
// calls and stops it at the first step of its start-up (its first look at
// its preferences file), or at its first new thread or socket should one
// come before that, and reads the command line there from this process.
//
// And "scripts/run --demo", which starts the viewer with the arguments it
// was given: no process it leaves running but the viewer may hold them.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/file.hpp"

namespace {

namespace fs = std::filesystem;

// A word of the tracee's memory at a time, up to the string's end.
std::string peekString(pid_t pid, unsigned long long at) {
  std::string out;
  while (out.size() < 4096) {
    errno = 0;
    const long word = ::ptrace(PTRACE_PEEKDATA, pid, reinterpret_cast<void*>(at + out.size()), nullptr);
    if (errno != 0) break;
    char bytes[sizeof word];
    std::memcpy(bytes, &word, sizeof word);
    for (char b : bytes) {
      if (b == '\0') return out;
      out.push_back(b);
    }
  }
  return out;
}

std::vector<std::string> splitNul(const std::string& raw) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < raw.size()) {
    const std::size_t end = std::min(raw.size(), raw.find('\0', at));
    out.push_back(raw.substr(at, end - at));
    at = end + 1;
  }
  while (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

struct stopped {
  std::string where;    // "preferences", or the call that came first
  std::string cmdline;  // as /proc/<pid>/cmdline showed it there
  std::string status;   // as /proc/<pid>/status showed it there
  std::string failure;  // why the program was not stopped
};

// Starts the viewer under trace and stops it at its first step.
stopped runToFirstStep(const std::vector<std::string>& args, const fs::path& home) {
  stopped out;
  std::vector<std::string> words = {VIEWER};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<std::string> env = {"HOME=" + home.string(),
                                  "XDG_CONFIG_HOME=" + (home / "config").string(),
                                  "XDG_CACHE_HOME=" + (home / "cache").string(),
                                  "XDG_DATA_HOME=" + (home / "data").string(),
                                  "XDG_STATE_HOME=" + (home / "state").string(),
                                  "TMPDIR=" + home.string(),
                                  "PATH=/usr/bin:/bin"};
  std::vector<char*> argv, envp;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ::_exit(126);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  if (pid < 0) {
    out.failure = "fork failed";
    return out;
  }
  int status = 0;
  // The stop at exec.
  if (::waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) {
    out.failure = "the program did not start under trace";
    return out;
  }
  ::ptrace(PTRACE_SETOPTIONS, pid, nullptr,
           reinterpret_cast<void*>(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL));
  int pass = 0;  // a signal for the program itself, handed on
  for (;;) {
    if (::ptrace(PTRACE_SYSCALL, pid, nullptr, reinterpret_cast<void*>(static_cast<long>(pass))) != 0) {
      out.failure = std::string("ptrace: ") + std::strerror(errno);
      break;
    }
    pass = 0;
    if (::waitpid(pid, &status, 0) != pid) {
      out.failure = "lost the program";
      break;
    }
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
      out.failure = "the program ended before its first step";
      return out;
    }
    if (!WIFSTOPPED(status)) continue;
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
      pass = WSTOPSIG(status) == SIGTRAP ? 0 : WSTOPSIG(status);
      continue;
    }
    __ptrace_syscall_info info{};
    if (::ptrace(PTRACE_GET_SYSCALL_INFO, pid, reinterpret_cast<void*>(sizeof info), &info) <= 0) {
      out.failure = std::string("no system call information: ") + std::strerror(errno);
      break;
    }
    if (info.op != PTRACE_SYSCALL_INFO_ENTRY) continue;
    const auto nr = static_cast<long>(info.entry.nr);
    if (nr == SYS_openat || nr == SYS_openat2) {
      if (peekString(pid, info.entry.args[1]).ends_with("/qev-viewer-prefs.json")) out.where = "preferences";
#ifdef SYS_open
    } else if (nr == SYS_open) {
      if (peekString(pid, info.entry.args[0]).ends_with("/qev-viewer-prefs.json")) out.where = "preferences";
#endif
    } else if (nr == SYS_clone || nr == SYS_clone3 || nr == SYS_socket) {
      out.where = nr == SYS_socket ? "socket" : "a new thread";
#ifdef SYS_fork
    } else if (nr == SYS_fork || nr == SYS_vfork) {
      out.where = "a new process";
#endif
    }
    if (!out.where.empty()) {
      std::ifstream f("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
      out.cmdline.assign(std::istreambuf_iterator<char>(f), {});
      std::ifstream st("/proc/" + std::to_string(pid) + "/status");
      out.status.assign(std::istreambuf_iterator<char>(st), {});
      break;
    }
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return out;
}

}  // namespace

TEST(CommandLineKey, IsGoneBeforeTheProgramsFirstStep) {
  const fs::path home = fs::path(::testing::TempDir()) / ("vyr-cmdline-" + std::to_string(::getpid()));
  fs::create_directories(home / "config");
  struct Case {
    std::vector<std::string> args, shown;
  } cases[] = {
      {{"-host", "10.1.2.3", "-e2e", "S3CRET-K3Y-0001", "-connect"}, {"-host", "10.1.2.3", "-connect"}},
      {{"--e2e=S3CRET-K3Y-0002", "-host", "10.1.2.3"}, {"-host", "10.1.2.3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const stopped s = runToFirstStep(c.args, home);
    ASSERT_TRUE(s.failure.empty()) << s.failure;
    EXPECT_EQ(s.where, "preferences") << "the program did something else first";
    const auto shown = splitNul(s.cmdline);
    ASSERT_FALSE(shown.empty());
    // The program's own command line, after exec: the other arguments stay.
    EXPECT_EQ(shown[0], VIEWER);
    EXPECT_EQ(std::vector<std::string>(shown.begin() + 1, shown.end()), c.shown)
        << ::testing::PrintToString(s.cmdline);
    EXPECT_EQ(s.cmdline.find("S3CRET"), std::string::npos) << ::testing::PrintToString(s.cmdline);
  }
  std::error_code ec;
  fs::remove_all(home, ec);
}

// The signals that end a program (a logout's SIGTERM and SIGHUP, a
// terminal's Ctrl+C) are caught from the program's first step on, so that
// one sent while it starts still ends it in order, with its line in the log.
TEST(StartSignals, AreCaughtFromTheProgramsFirstStep) {
  const fs::path home = fs::path(::testing::TempDir()) / ("vyr-signals-" + std::to_string(::getpid()));
  fs::create_directories(home / "config");
  const stopped s = runToFirstStep({"-host", "10.1.2.3"}, home);
  ASSERT_TRUE(s.failure.empty()) << s.failure;
  EXPECT_EQ(s.where, "preferences") << "the program did something else first";
  const auto at = s.status.find("\nSigCgt:\t");
  ASSERT_NE(at, std::string::npos) << s.status;
  const unsigned long long caught = std::stoull(s.status.substr(at + 9, 16), nullptr, 16);
  for (const int sig : {SIGTERM, SIGHUP, SIGINT})
    EXPECT_TRUE(caught & (1ULL << (sig - 1))) << ::sigabbrev_np(sig) << " is not caught yet: SigCgt "
                                              << s.status.substr(at + 9, 16);
  std::error_code ec;
  fs::remove_all(home, ec);
}

namespace {

std::string readAll(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

void writeProgram(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
  fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
}

// A process's command line, "" for one that is gone: a stream's read
// throws when the process ends between the open and the read (ESRCH),
// which a machine running other tests does.
std::string commandLine(const fs::path& proc) { return base::readFile(proc / "cmdline", 1 << 20).value_or(""); }

// The processes of the machine whose command line holds `text`.
std::vector<pid_t> holders(const std::string& text) {
  std::vector<pid_t> out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (commandLine(e.path()).find(text) != std::string::npos) out.push_back(std::stoi(name));
  }
  return out;
}

}  // namespace

// The demo script starts the viewer behind a shell that lives as long as
// the demo: that shell, the script while it builds and the demo host hold
// none of the viewer's arguments in their command lines; the viewer gets
// them all, in order. Run in a copy of the script's tree whose build step
// does nothing and whose viewer records its arguments and waits.
TEST(CommandLineKey, TheDemoScriptKeepsTheViewersArgumentsOutOfItsCommandLines) {
  const std::string ns = ::geteuid() == 0 ? "unshare -n true" : "unshare -r -n true";
  if (std::system((ns + " >/dev/null 2>&1").c_str()) != 0)
    GTEST_SKIP() << "the demo needs a network namespace of its own: '" << ns << "' failed here";
  const fs::path tree = fs::path(::testing::TempDir()) / ("vyr-run-demo-" + std::to_string(::getpid()));
  fs::remove_all(tree);
  fs::create_directories(tree / "scripts");
  fs::copy_file(fs::path(SOURCE_DIR) / "scripts" / "run", tree / "scripts" / "run");
  writeProgram(tree / "scripts" / "build", "#!/bin/sh\nexit 0\n");
  const fs::path cmd = tree / "build" / "src" / "cmd";
  fs::create_directories(cmd / "demo-host");
  fs::create_symlink(DEMO_HOST, cmd / "demo-host" / "vyr-demo-host");
  const fs::path said = tree / "said";
  writeProgram(cmd / "viewer" / "vyr-viewer",
               "#!/bin/sh\n"
               "printf '%s\\n' \"$@\" > '" + (tree / "args").string() + "'\n"
               "echo $$ > '" + said.string() + ".tmp' && mv '" + said.string() + ".tmp' '" + said.string() + "'\n"
               "while read -r _; do :; done\n");

  const std::string key = "S3CRET-K3Y-" + std::to_string(::getpid());
  const std::vector<std::string> args = {"-e2e", key, "-view", "two words", "$(touch pwned)", "'"};
  int in[2];
  ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::chdir(tree.c_str());
    ::unsetenv("VYR_DEMO_SECOND_VIEWER");
    ::unsetenv("VYR_DEMO_PIN");
    ::unsetenv("VYR_DEMO_VIEWER_ARGS");
    std::vector<std::string> words = {(tree / "scripts" / "run").string(), "--demo"};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(in[0]);
  ASSERT_GT(pid, 0);
  bool up = false;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!(up = fs::exists(said)) && std::chrono::steady_clock::now() < until) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::vector<pid_t> others;
  if (up) {
    const pid_t viewer = std::stoi(readAll(said));
    for (pid_t p : holders(key))
      if (p != viewer) others.push_back(p);
  }
  ::close(in[1]);  // the viewer ends, and the demo with it
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(up) << "the viewer was not started";
  EXPECT_TRUE(others.empty()) << "held by " << ::testing::PrintToString(others);
  std::vector<std::string> want = {"-connect", "-host", "127.0.0.1", "-port", "9150"};
  want.insert(want.end(), args.begin(), args.end());
  std::vector<std::string> got;
  std::string line;
  std::ifstream f(tree / "args");
  while (std::getline(f, line)) got.push_back(line);
  EXPECT_EQ(got, want);
  EXPECT_FALSE(fs::exists(tree / "pwned"));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::error_code ec;
  fs::remove_all(tree, ec);
}
