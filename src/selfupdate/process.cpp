#include "selfupdate/process.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include "base/file.hpp"
#include "base/procstat.hpp"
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

namespace {

// Where the kernel keeps this process's arguments: fields 48 and 49
// (arg_start, arg_end) of /proc/self/stat.
base::Result<std::pair<std::uintptr_t, std::uintptr_t>> argumentMemory() {
  auto stat = base::readFile("/proc/self/stat", 1 << 16);
  if (!stat) return base::fail(stat.error().wrap("read process status"));
  const auto parsed = base::parseProcStat(*stat);
  if (!parsed) return base::fail(base::Code::Invalid, "read process status: no name");
  const auto argStart = parsed->field(48), argEnd = parsed->field(49);
  if (!argStart || !argEnd) return base::fail(base::Code::Invalid, "read process status: too few fields");
  std::uintptr_t from = 0, to = 0;
  auto num = [](std::string_view t, std::uintptr_t& out) {
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
    return ec == std::errc() && p == t.data() + t.size();
  };
  if (!num(*argStart, from) || !num(*argEnd, to) || from == 0 || to <= from)
    return base::fail(base::Code::Invalid, "read process status: no argument memory");
  return std::pair{from, to};
}

}  // namespace

base::Status forgetArguments(const std::vector<std::size_t>& positions) {
  if (positions.empty()) return {};
  auto where = argumentMemory();
  if (!where) return base::fail(where.error());
  auto* mem = reinterpret_cast<char*>(where->first);
  const std::size_t size = where->second - where->first;
  // What the system shows must be exactly this memory; otherwise (the
  // arguments were rewritten before) nothing is touched.
  auto shown = base::readFile("/proc/self/cmdline", 1 << 20);
  if (!shown) return base::fail(shown.error().wrap("read command line"));
  if (shown->size() != size || std::memcmp(shown->data(), mem, size) != 0)
    return base::fail(base::Code::Invalid, "forget arguments: the argument memory is not what the system shows");
  std::string kept;
  kept.reserve(size);
  std::size_t index = 0, at = 0;
  while (at < size) {
    const std::size_t end = std::min(size, shown->find('\0', at));
    // Position 0 is the first argument after the program name.
    const bool drop = index > 0 && std::find(positions.begin(), positions.end(), index - 1) != positions.end();
    if (!drop) kept.append(*shown, at, end - at).push_back('\0');
    at = end + 1;
    ++index;
  }
  kept.resize(std::min(kept.size(), size));
  std::memcpy(mem, kept.data(), kept.size());
  std::memset(mem + kept.size(), 0, size - kept.size());
  return {};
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
