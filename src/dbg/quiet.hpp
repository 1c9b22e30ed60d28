#pragma once
// The quiet log: the program's diagnostic log "quiet.log" in the data
// folder, written only while the user has switched it on. Any task may add
// a line with Quiet(); the process's standard logger is teed into it with
// paths, file names and addresses masked. The file moves to "quiet.log.old"
// before it would pass 2 MiB. The log never reports a failure: a line that
// cannot be written is dropped, and after a failed open or write nothing is
// tried for 30 s.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "base/clock.hpp"

namespace dbg {

inline constexpr std::uint64_t kRotateBytes = 2097152;
inline constexpr std::chrono::seconds kRetryAfter{30};
inline constexpr std::string_view kOnLine = "quiet log: ON \u2014 recording everything this build records, not only the network";
inline constexpr std::string_view kOffLine =
    "quiet log: OFF \u2014 nothing further is recorded until it is turned on again; this file stays where it is";

// One quiet log. The process has one (quietLog()); tests make their own
// with a fake clock and folder.
class QuietLog {
 public:
  struct Options {
    std::function<std::string()> dir{};  // the log's folder, asked before every line; appdir::StateDir when empty
    base::Clock* clock = nullptr;      // time stamps and the retry pause; the system clock when null
    std::string program{};             // named in the header line; the program file's base name when empty
    std::function<void()> onEnable{};  // run whenever the switch is (or is found) on
  };

  QuietLog();
  explicit QuietLog(Options options);
  ~QuietLog();
  QuietLog(const QuietLog&) = delete;
  QuietLog& operator=(const QuietLog&) = delete;

  // The switch, read with one atomic load.
  bool enabled() const { return on_.load(std::memory_order_acquire); }

  // Turns the log on (writing the ON line) or off (writing the OFF line and
  // closing the file). Setting the value it already has writes nothing.
  void setEnabled(bool on);

  // Adds one line while the switch is on; formats nothing while it is off.
  template <class... A>
  void log(fmt::format_string<A...> format, A&&... args) {
    if (!enabled()) return;
    if (opts_.onEnable) opts_.onEnable();
    try {
      write(fmt::format(format, std::forward<A>(args)...));
    } catch (...) {
      // A line that cannot be formatted is dropped.
    }
  }

  // Adds one line whatever the switch: the local time with milliseconds,
  // the process ID in brackets and the text, in which carriage returns are
  // dropped and line feeds become " | ".
  void write(std::string_view text);

  // Closes the file; the next line opens it again with a header line.
  void closeFile();

  // The line as write() puts it in the file.
  std::string formatLine(base::WallTime t, std::string_view text) const;

 private:
  bool openLocked();
  void rotateLocked();
  void writeLocked(std::string_view line);
  void closeLocked();
  void recordFailureLocked();

  Options opts_;
  base::Clock* clock_;
  std::string pid_;
  std::atomic<bool> on_{false};
  std::mutex switchMu_;
  std::mutex fileMu_;
  int fd_ = -1;
  std::string path_;
  std::uint64_t size_ = 0;
  bool header_ = false;
  std::optional<base::TimePoint> failedAt_;
};

// The process's quiet log (state folder from appdir, system clock).
QuietLog& quietLog();

// Switches the process's quiet log; called at start from the preference
// and when the user toggles it.
void SetQuiet(bool on);

// Adds one line to the process's quiet log while it is on.
template <class... A>
void Quiet(fmt::format_string<A...> format, A&&... args) {
  quietLog().log(format, std::forward<A>(args)...);
}

// Tees the standard logger into the process's quiet log; done once, the
// tee then stays for the life of the process.
void armLogTee();

// What the tee does with one line of the standard logger while the log is
// on: trailing line ends and the logger's time stamp are removed and the
// rest, masked, is added as "log: " and the text.
void quietLogTeeWrite(std::string_view line);

// Removes a leading standard-logger time stamp "2025/03/07 14:05:09 ".
std::string_view stripLoggerStamp(std::string_view text);

}  // namespace dbg
