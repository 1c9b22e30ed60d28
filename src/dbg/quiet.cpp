#include "dbg/quiet.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <filesystem>

#include "appdir/appdir.hpp"
#include "base/stdlog.hpp"
#include "dbg/redact.hpp"

namespace dbg {

namespace {

std::string programBaseName() {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.filename().empty()) return "?";
  return exe.filename().string();
}

// Opens for appending without following a link planted in place of the log,
// and only a regular file (a FIFO there must not block the logging task).
int openAppend(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0600);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::fchmod(fd, 0600) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::uint64_t sizeOf(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

}  // namespace

QuietLog::QuietLog() : QuietLog(Options{}) {}

QuietLog::QuietLog(Options options)
    : opts_(std::move(options)), clock_(opts_.clock ? opts_.clock : &base::systemClock()), pid_(std::to_string(::getpid())) {
  if (!opts_.dir) {
    opts_.dir = [] {
      // The state folder; a log that an earlier version left in the cache
      // folder is carried over first, so it goes on in one place.
      std::string dir = appdir::StateDir();
      appdir::adoptOld("quiet.log", dir);
      appdir::adoptOld("quiet.log.old", dir);
      return dir;
    };
  }
  if (opts_.program.empty()) opts_.program = programBaseName();
}

QuietLog::~QuietLog() {
  std::lock_guard lk(fileMu_);
  closeLocked();
}

void QuietLog::setEnabled(bool on) {
  std::lock_guard lk(switchMu_);
  if (on_.load() == on) {
    if (on && opts_.onEnable) opts_.onEnable();
    return;
  }
  if (on) {
    on_.store(true, std::memory_order_release);
    if (opts_.onEnable) opts_.onEnable();
    write(kOnLine);
  } else {
    write(kOffLine);
    on_.store(false, std::memory_order_release);
    closeFile();
  }
}

std::string QuietLog::formatLine(base::WallTime t, std::string_view text) const {
  auto sinceEpoch = t.time_since_epoch();
  auto secs = std::chrono::floor<std::chrono::seconds>(sinceEpoch);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch - secs).count();
  std::time_t tt = static_cast<std::time_t>(secs.count());
  std::tm tm{};
  localtime_r(&tt, &tm);
  std::string line = fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.{:03} [{}] ", tm.tm_year + 1900, tm.tm_mon + 1,
                                 tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms, pid_);
  line.reserve(line.size() + text.size() + 1);
  // One call is one line.
  for (char c : text) {
    if (c == '\r') continue;
    if (c == '\n')
      line += " | ";
    else
      line.push_back(c);
  }
  line.push_back('\n');
  return line;
}

void QuietLog::write(std::string_view text) {
  try {
    std::string line = formatLine(clock_->wallNow(), text);
    std::lock_guard lk(fileMu_);
    if (!openLocked()) return;
    if (size_ + line.size() > kRotateBytes) {
      rotateLocked();
      if (fd_ < 0) return;
    }
    writeLocked(line);
  } catch (...) {
    // Out of memory or a folder lookup that threw: the line is dropped.
  }
}

void QuietLog::closeFile() {
  std::lock_guard lk(fileMu_);
  closeLocked();
}

bool QuietLog::openLocked() {
  std::string dir = opts_.dir();
  std::string path = dir;
  if (!path.empty() && path.back() != '/') path.push_back('/');
  path += "quiet.log";
  if (fd_ >= 0) {
    if (path == path_) return true;
    closeLocked();  // the log's folder changed
  }
  if (failedAt_ && clock_->now() - *failedAt_ < kRetryAfter) return false;
  fd_ = openAppend(path);
  if (fd_ < 0) {
    recordFailureLocked();
    return false;
  }
  path_ = path;
  size_ = sizeOf(fd_);
  if (!header_) {
    header_ = true;
    std::string header = formatLine(clock_->wallNow(), "");
    header.pop_back();    // the line feed
    header.pop_back();    // the blank after the process ID
    header += " --- " + opts_.program + " ---\n";
    writeLocked(header);
  }
  return fd_ >= 0;
}

void QuietLog::rotateLocked() {
  ::close(fd_);
  fd_ = -1;
  std::string old = path_ + ".old";
  ::unlink(old.c_str());
  if (::rename(path_.c_str(), old.c_str()) != 0) ::unlink(path_.c_str());
  fd_ = openAppend(path_);
  if (fd_ < 0) {
    recordFailureLocked();
    header_ = false;
    return;
  }
  size_ = sizeOf(fd_);
  // Neither the rename nor the delete took effect: start the file afresh
  // rather than let it grow without bound.
  if (size_ > kRotateBytes) {
    if (::ftruncate(fd_, 0) == 0) size_ = 0;
  }
}

void QuietLog::writeLocked(std::string_view line) {
  while (!line.empty()) {
    ssize_t n = ::write(fd_, line.data(), line.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      closeLocked();
      recordFailureLocked();
      return;
    }
    size_ += static_cast<std::uint64_t>(n);
    line.remove_prefix(static_cast<std::size_t>(n));
  }
}

void QuietLog::closeLocked() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  header_ = false;
}

void QuietLog::recordFailureLocked() { failedAt_ = clock_->now(); }

QuietLog& quietLog() {
  // Never destroyed, so that threads and static destructors that log late
  // find it alive.
  static QuietLog* q = new QuietLog(QuietLog::Options{.onEnable = [] { armLogTee(); }});
  return *q;
}

void SetQuiet(bool on) { quietLog().setEnabled(on); }

void armLogTee() {
  static std::atomic<bool> armed{false};
  static std::mutex teeMu;
  if (armed.load(std::memory_order_acquire)) return;
  std::lock_guard lk(teeMu);
  if (armed.load()) return;
  base::setStdlogTee([](std::string_view line) { quietLogTeeWrite(line); });
  armed.store(true, std::memory_order_release);
}

std::string_view stripLoggerStamp(std::string_view text) {
  if (text.size() < 20) return text;
  for (int i = 0; i < 20; ++i) {
    char c = text[static_cast<std::size_t>(i)];
    bool ok;
    switch (i) {
      case 4:
      case 7:
        ok = c == '/';
        break;
      case 10:
      case 19:
        ok = c == ' ';
        break;
      case 13:
      case 16:
        ok = c == ':';
        break;
      default:
        ok = c >= '0' && c <= '9';
    }
    if (!ok) return text;
  }
  return text.substr(20);
}

void quietLogTeeWrite(std::string_view line) {
  QuietLog& q = quietLog();
  if (!q.enabled()) return;
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  q.write("log: " + redactTeeLine(stripLoggerStamp(line)));
}

}  // namespace dbg
