#pragma once
// The process's standard logger: one line per call on standard error,
// prefixed with the local date and time as "2025/03/07 14:05:09 ". One tee
// may be installed to receive every line as well (the quiet log installs
// itself there); the tee runs under the logger's lock, so it must not log
// through stdlog itself.
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace base {

// Receives one whole line, time stamp and final line feed included.
using StdlogSink = std::function<void(std::string_view line)>;

void stdlog(std::string_view text);

template <class... A>
void stdlogf(fmt::format_string<A...> format, A&&... args) {
  std::string text;
  try {
    text = fmt::format(format, std::forward<A>(args)...);
  } catch (...) {
    return;  // a log line is never worth an exception
  }
  stdlog(text);
}

// Installs the tee (an empty function removes it).
void setStdlogTee(StdlogSink tee);
bool stdlogTeeInstalled();
// Replaces standard error as the logger's own output (an empty function
// restores it); tests capture lines with it.
void setStdlogOutput(StdlogSink out);

}  // namespace base
