#include "viewerapp/files/opener.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <optional>


#include "base/file.hpp"
#include "base/subprocess.hpp"
#include "base/tasks.hpp"
#include "base/xdg.hpp"
#include "dbg/quiet.hpp"
#include "transfer/localpath.hpp"
#include "transfer/transfer.hpp"
#include "uitext/uitext.hpp"

namespace viewerapp {

namespace {

// The name an opened copy takes when the host's name gives none.
constexpr std::string_view kCopyFallback = "download.bin";
// The folder of one opened copy: this and six random characters.
constexpr std::string_view kCopyFolderPrefix = "copy-";

using failure = std::function<void(std::string)>;

std::mutex openerMu;
std::function<void(const std::string&)>& openerSeam() {
  static std::function<void(const std::string&)> f;
  return f;
}
std::string& openerProgram() {
  static std::string p;
  return p;
}

// What the opener's exit status says, as the desktop's opener defines it.
// Each reason reads in the user's language: the callers put it into a note
// as it comes.
std::string exitReason(int status) {
  using uitext::T;
  if (WIFSIGNALED(status)) return std::string(T("the desktop's opener stopped before it was done"));
  switch (WEXITSTATUS(status)) {
    case 2: return std::string(T("the desktop's opener could not find it"));
    case 3: return std::string(T("no application is set up to open it"));
    default: return uitext::FillCounts(T("the desktop's opener failed (exit status %d)"), {WEXITSTATUS(status)});
  }
}

// Starts "xdg-open target" with its standard streams on /dev/null and
// reaps it on a thread of its own, so nothing waits for the application;
// an opener that ends with a failure is reported there. The opener, and
// the application it starts, get no descriptor of this process beyond the
// standard three: not the session's sockets, nor a file being written.
bool spawnDesktopOpen(const std::string& target, const failure& failed) {
  std::string prog;
  {
    std::lock_guard lk(openerMu);
    prog = openerProgram().empty() ? std::string("xdg-open") : openerProgram();
  }
  const auto path = base::findProgram(prog);
  if (!path) {
    dbg::Quiet("files: cannot start the default application: {} was not found", prog);
    if (failed) failed(std::string(uitext::T("no program that opens files and folders was found (xdg-open is missing)")));
    return false;
  }
  base::StartOptions opts;
  opts.quietStdio = true;
  auto started = base::startDetached({*path, target}, opts, prog);
  if (!started) {
    dbg::Quiet("files: cannot start the default application: {}", started.error().message());
    if (failed)
      failed(uitext::FillTexts(uitext::T("the desktop's opener could not be started: %s"), {started.error().message()}));
    return false;
  }
  const pid_t pid = *started;
  base::spawn("opener reaper", [pid, failed](std::stop_token stop) {
    const std::optional<int> ended = base::waitChild(pid, stop);
    if (!ended) return;  // the program ends first
    const int status = *ended;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
    dbg::Quiet("files: the default application's opener failed (status {})", status);
    if (failed) failed(exitReason(status));
  });
  return true;
}

}  // namespace

bool isWebAddress(std::string_view text) { return text.starts_with("https://") || text.starts_with("http://"); }

std::string openedCopyName(std::string_view name) { return transfer::SafeBaseName(name, kCopyFallback); }

base::Result<std::string> openedCopiesDir() {
  auto cache = base::userCacheDir();
  if (!cache) return base::fail("opened copy: no cache folder", base::Code::NotFound);
  const std::string dir = transfer::joinPath(transfer::joinPath(*cache, "VYR"), "opened");
  if (auto made = base::makeDirs(dir, 0700); !made) return std::unexpected(made.error());
  return dir;
}

base::Result<std::string> openedCopyPath(std::string_view name) {
  auto dir = openedCopiesDir();
  if (!dir) return std::unexpected(dir.error());
  // A folder of its own for every open: a copy opened before (one being
  // edited, or one another tab is about to hand to the desktop) is never
  // replaced by the next file of that name. Made by this user alone, 0700.
  std::string tmpl = transfer::joinPath(*dir, std::string(kCopyFolderPrefix) + "XXXXXX");
  if (!::mkdtemp(tmpl.data())) return std::unexpected(base::errnoError("create folder " + tmpl, errno));
  return transfer::joinPath(tmpl, openedCopyName(name));
}

namespace {

// The mark of a complete copy sits beside its folder, never inside it:
// nothing the host names can take its place.
std::string madeMark(const std::string& folder) { return folder + ".made"; }

bool later(const struct timespec& a, const struct timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

}  // namespace

void markOpenedCopyMade(const std::string& path) {
  const std::string mark = madeMark(transfer::parentPath(path));
  const int fd = ::open(mark.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    // Without its mark the copy is only never removed.
    dbg::Quiet("files: could not mark the opened copy {} as made ({})", path, base::errnoError("open", errno).message());
    return;
  }
  ::close(fd);
}

void dropStaleOpenedCopies(const std::string& dir, std::chrono::system_clock::time_point now) {
  namespace fs = std::filesystem;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::directory_entry& e = *it;
    const std::string name = e.path().filename().string();
    // Only the folders made above; anything else there is left alone.
    if (!name.starts_with(kCopyFolderPrefix) || name.size() != kCopyFolderPrefix.size() + 6) continue;
    struct stat st {};
    if (::lstat(e.path().c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) continue;
    const std::string mark = madeMark(e.path().string());
    struct stat made {};
    if (::lstat(mark.c_str(), &made) != 0 || !S_ISREG(made.st_mode) || made.st_uid != ::geteuid()) continue;
    if (now - std::chrono::system_clock::from_time_t(made.st_mtim.tv_sec) < kOpenedCopyKeep) continue;
    // Any change after the mark, to the folder (a file saved anew beside
    // the copy, an editor's own file) or to what it holds, is the user's.
    bool changed = later(st.st_mtim, made.st_mtim);
    std::error_code inEc;
    for (fs::directory_iterator in(e.path(), inEc), end; !changed && in != end && !inEc; in.increment(inEc)) {
      struct stat fst {};
      changed = ::lstat(in->path().c_str(), &fst) != 0 || later(fst.st_mtim, made.st_mtim);
    }
    if (changed || inEc) continue;
    std::error_code rmEc;
    fs::remove_all(e.path(), rmEc);  // links inside are removed, never followed
    if (!rmEc) ::unlink(mark.c_str());
  }
}

void setDefaultAppOpener(std::function<void(const std::string&)> opener) {
  std::lock_guard lk(openerMu);
  openerSeam() = std::move(opener);
}

void setDefaultAppProgram(std::string program) {
  std::lock_guard lk(openerMu);
  openerProgram() = std::move(program);
}

bool openWithDefaultApp(const std::string& target, std::function<void(std::string)> failed) {
  // A relative path could read as an option ("-x") or name another file
  // than the one meant; a NUL would cut the argument short.
  const bool path = target.starts_with('/');
  if ((!path && !isWebAddress(target)) || target.find('\0') != std::string::npos) {
    dbg::Quiet("files: not opening a target that is neither an absolute path nor a web address");
    if (failed) failed(std::string(uitext::T("it is neither a full path nor a web address")));
    return false;
  }
  std::function<void(const std::string&)> f;
  {
    std::lock_guard lk(openerMu);
    f = openerSeam();
  }
  if (f) {
    f(target);
    return true;
  }
  return spawnDesktopOpen(target, failed);
}

}  // namespace viewerapp
