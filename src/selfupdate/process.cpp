#include "selfupdate/process.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "base/file.hpp"
#include "base/subprocess.hpp"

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
  std::vector<std::string> argv;
  argv.reserve(args.size() + 1);
  argv.push_back(program.string());
  argv.insert(argv.end(), args.begin(), args.end());
  // Only the standard streams are shared; sockets and files of this process
  // stay behind even where they lack close-on-exec.
  auto pid = base::startDetached(argv, {}, "start " + program.string());
  if (!pid) return base::fail(pid.error());
  return {};
}

void exitNow(int status) {
  std::fflush(nullptr);
  ::_exit(status);
}

}  // namespace selfupdate
