#pragma once
// Runs a helper program as a child process with an argument vector (never
// through a shell) and a deadline, and collects what it prints. Used for the
// small desktop queries the program makes (the colour-scheme setting) and
// for handing things to the desktop.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace base {

struct RunResult {
  int exitCode = -1;   // -1 when ended by a signal
  std::string out;     // standard output, cut at the limit
};

struct RunOptions {
  std::chrono::milliseconds timeout{1000};
  std::size_t maxOutput = 64 * 1024;
  // Variables added to (or replacing those of) the inherited environment.
  std::vector<std::pair<std::string, std::string>> env;
};

// The full path of a program: argv0 as it is when it holds a slash, else the
// first executable file of that name in $PATH; nullopt when there is none.
std::optional<std::string> findProgram(const std::string& name);

// Starts argv[0] (looked up with findProgram) with standard input and error
// on /dev/null and waits for it to end. Past the time-out the child is
// killed and reaped, and the call fails with Code::Timeout. A program that
// cannot be found fails with Code::NotFound.
Result<RunResult> runProgram(const std::vector<std::string>& argv, const RunOptions& opts = {});

}  // namespace base
