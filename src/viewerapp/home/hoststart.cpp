/*
 * Finds the host program, starts it as a separate process and words its failures for the user. A
 * path from the environment is tried before fixed names beside the running program; the start
 * itself takes whatever path it is given. Two pieces of state are shared by the whole process: the
 * remembered answer whether a host program exists, guarded by a mutex, and a replaceable provider
 * of the share verdict, held in an atomic slot.
 */
#include "viewerapp/home/hoststart.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/atomic_shared.hpp"
#include "base/strings.hpp"
#include "base/subprocess.hpp"
#include "dbg/quiet.hpp"
#include "net/peer_uid.hpp"
#include "uitext/uitext.hpp"
#include "viewerapp/home/localhost.hpp"

extern char** environ;

namespace viewerapp {

namespace fs = std::filesystem;

// The order is the preference, since findHostBinary takes the first that can be run. The paths are
// relative and get joined to the program's own folder.
std::vector<fs::path> hostBinaryCandidates() {
  return {"vyr-combo", fs::path("components") / "vyr-combo", "vyr-host", fs::path("components") / "vyr-host", "Tolvane"};
}

// The regular-file test matters because folders usually carry the execute bit too and would pass
// access alone. stat follows links, so a link to a program counts.
bool vyrExecutable(const fs::path& path) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return ::access(path.c_str(), X_OK) == 0;
}

// An environment path that is relative or cannot be run is passed over, not reported, and the
// search goes on. An empty selfDir is not absolute, so it skips the folder search.
base::Result<fs::path> findHostBinary(const std::optional<std::string>& env, const fs::path& selfDir) {
  if (env) {
    fs::path p(std::string(base::trimSpace(*env)));
    if (p.is_absolute() && vyrExecutable(p)) return p;
  }
  if (selfDir.is_absolute())
    for (const auto& c : hostBinaryCandidates())
      if (vyrExecutable(selfDir / c)) return selfDir / c;
  return base::fail(base::Code::NotFound, kHostMissing);
}

base::Result<fs::path> vyrHostBinary() {
  std::optional<std::string> env;
  if (const char* v = std::getenv(kHostBinaryEnv)) env = v;
  std::error_code ec;
  fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return findHostBinary(env, ec ? fs::path() : self.parent_path());
}

namespace {

struct presence {
  std::mutex mu;
  std::optional<bool> answer;
};

presence& presenceState() {
  static presence* p = new presence;  // read by tasks that may outlive main
  return *p;
}

base::AtomicShared<const std::function<vyrShareVerdict()>>& providerSlot() {
  static auto* slot = new base::AtomicShared<const std::function<vyrShareVerdict()>>();
  return *slot;
}

}  // namespace

// Searches once and remembers yes and no alike, so a program installed later goes unseen until the
// answer is reset. The lock is held during the search, making other callers wait for its result.
bool hostComponentPresent() {
  auto& p = presenceState();
  std::lock_guard lk(p.mu);
  if (!p.answer) p.answer = vyrHostBinary().has_value();
  return *p.answer;
}

// Drops inherited entries of this variable so that the child gets exactly one, set to 1. The "="
// in the prefix spares variables whose names merely start the same way.
std::vector<std::string> hostEnvironment(const std::vector<std::string>& env) {
  const std::string prefix = std::string(kEmbeddedHostEnv) + "=";
  std::vector<std::string> out;
  out.reserve(env.size() + 1);
  for (const auto& e : env)
    if (!e.starts_with(prefix)) out.push_back(e);
  out.push_back(prefix + "1");
  return out;
}

base::Result<pid_t> spawnHostComponent(const fs::path& program) {
  std::vector<std::string> envText;
  for (char** e = environ; e && *e; ++e) envText.emplace_back(*e);
  // The component lives on its own: standard streams on /dev/null, none of
  // this process's sockets or files, its own session, default signals.
  base::StartOptions opts;
  opts.env = hostEnvironment(envText);
  opts.quietStdio = true;
  opts.ownSession = true;
  int err = 0;
  auto pid = base::startDetached({program.string(), "-background"}, opts, "start host component " + program.string(),
                                 &err);
  // With err still 0 there is no system error to word, so the original error is returned.
  // Otherwise the raw message goes to the log and the caller gets readable text under the same
  // code.
  if (pid || err == 0) return pid;
  dbg::Quiet("home: {}", pid.error().message());
  return base::fail(pid.error().code(), hostSpawnText(err, program));
}

std::string hostSpawnText(int err, const fs::path& program) {
  // The path as it is drawn: one line, whatever bytes its name holds.
  const std::string path = base::displaySafe(program.string());
  switch (err) {
    case ENOEXEC:
    case ELIBBAD:
    case EISDIR: return uitext::FillTexts(kHostNotAProgram, {path});
    case EACCES:
    case EPERM: return uitext::FillTexts(kHostNotAllowed, {path});
    case ENOENT:
    case ENOTDIR:
    case ELOOP: return uitext::FillTexts(kHostNotFoundToRun, {path});
    case EAGAIN:
    case ENOMEM: return std::string(kHostNoRoom);
    default: return uitext::FillTexts(kHostSpawnFailed, {net::errnoName(err)});
  }
}

// Takes the raw wait status, not an exit code: on Linux, exit code 3 arrives as 768.
std::string hostExitText(int status) {
  if (WIFEXITED(status)) return uitext::FillCounts(kHostStoppedExit, {WEXITSTATUS(status)});
  if (WIFSIGNALED(status)) return uitext::FillCounts(kHostStoppedSignal, {WTERMSIG(status)});
  return uitext::FillCounts(kHostStoppedStatus, {status});
}

vyrShareVerdict shareVerdictWhenUnreachable() {
  // This local pointer keeps the provider alive during the call, even if another thread replaces
  // it meanwhile.
  auto p = providerSlot().load();
  if (p && *p) {
    vyrShareVerdict v = (*p)();
    // An "on" cannot stand while the host is out of reach, so it gives way to the default verdict.
    if (v.State != "on") return v;
  }
  return {};
}

void setShareVerdictProvider(std::function<vyrShareVerdict()> provider) {
  // An empty function is stored as null, because calling one would throw.
  if (!provider) {
    providerSlot().store(nullptr);
    return;
  }
  providerSlot().store(std::make_shared<const std::function<vyrShareVerdict()>>(std::move(provider)));
}

namespace testing {
void forgetHostComponentPresent() {
  auto& p = presenceState();
  std::lock_guard lk(p.mu);
  p.answer.reset();
}
}  // namespace testing

}  // namespace viewerapp
