#include "selfupdate/process.hpp"

#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "base/file.hpp"

extern char** environ;

namespace selfupdate {

base::Result<std::filesystem::path> selfProgramPath() {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return base::fail(base::errnoError("locate program file", ec.value()));
  return p;
}

base::Result<std::vector<std::string>> selfArguments() {
  // /proc files report no size, so readFile reads them to their end.
  auto raw = base::readFile("/proc/self/cmdline", 1 << 20);
  if (!raw) return base::fail(raw.error().wrap("read command line"));
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < raw->size()) {
    std::size_t end = raw->find('\0', start);
    if (end == std::string::npos) end = raw->size();
    args.emplace_back(raw->substr(start, end - start));
    start = end + 1;
  }
  if (!args.empty()) args.erase(args.begin());  // the program name
  return args;
}

base::Status startProgram(const std::filesystem::path& program, const std::vector<std::string>& args) {
  std::vector<std::string> argvText;
  argvText.reserve(args.size() + 1);
  argvText.push_back(program.string());
  argvText.insert(argvText.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argvText) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_init(&attr);
  // Only the standard streams are shared; sockets and files of this process
  // stay behind even where they lack close-on-exec.
  posix_spawn_file_actions_addclosefrom_np(&fa, 3);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, argvText[0].c_str(), &fa, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return base::fail(base::errnoError("start " + program.string(), rc));
  return {};
}

void exitNow(int status) {
  std::fflush(nullptr);
  ::_exit(status);
}

}  // namespace selfupdate
