/*
 * Stamps each text with the local time and passes the finished line to the output, then to the
 * tee. One lock covers both calls and the replacing of either sink, so lines from several threads
 * do not mix.
 */
#include "base/stdlog.hpp"

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <mutex>
#include <string>

namespace base {

namespace {

struct Logger {
  std::mutex mu;
  StdlogSink tee;
  StdlogSink out;
};

Logger& logger() {
  static Logger* l = new Logger;  // outlives every static destructor that might log
  return *l;
}

void writeStderr(std::string_view line) {
  // A write may take only part of the line, so the rest is tried again; errors other than EINTR
  // drop it.
  while (!line.empty()) {
    ssize_t n = ::write(2, line.data(), line.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    line.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

void stdlog(std::string_view text) {
  std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  localtime_r(&now, &tm);
  char stamp[32];
  std::size_t n = std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &tm);
  std::string line;
  line.reserve(n + text.size() + 1);
  line.append(stamp, n).append(text);
  if (line.back() != '\n') line.push_back('\n');

  Logger& l = logger();
  std::lock_guard lk(l.mu);
  try {
    if (l.out)
      l.out(line);
    else
      writeStderr(line);
    if (l.tee) l.tee(line);
  } catch (...) {
    // A failing sink must not take the caller down with it.
  }
}

void setStdlogTee(StdlogSink tee) {
  Logger& l = logger();
  // Waits for a line in progress, so the old tee is not called again once this returns.
  std::lock_guard lk(l.mu);
  l.tee = std::move(tee);
}

bool stdlogTeeInstalled() {
  Logger& l = logger();
  std::lock_guard lk(l.mu);
  return static_cast<bool>(l.tee);
}

void setStdlogOutput(StdlogSink out) {
  Logger& l = logger();
  std::lock_guard lk(l.mu);
  l.out = std::move(out);
}

}  // namespace base
