#pragma once
// Runs a helper program as a child process with an argument vector (never
// through a shell) and a deadline, and collects what it prints. Used for the
// small desktop queries the program makes (the colour-scheme setting) and
// for handing things to the desktop.
#include <sys/types.h>

#include <chrono>
#include <optional>
#include <stop_token>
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

struct StartOptions {
  // The child's whole environment as "NAME=value"; this process's when unset.
  std::optional<std::vector<std::string>> env;
  // Standard input, output and error on /dev/null instead of shared.
  bool quietStdio = false;
  // A session of its own, so that it outlives this process's terminal.
  bool ownSession = false;
  // When set, this descriptor is handed on as the child's descriptor 3 (a
  // copy; it must not be 3 itself, which keeps its close-on-exec there).
  int passFd = -1;
};

// Starts argv[0] (a path, not looked up) with argv and does not wait for it.
// No descriptor beyond the standard three (and passFd) is passed on, even
// one that lacks close-on-exec, and the signal mask and dispositions start at their
// defaults. The caller reaps the child. Errors read "<what>: <why>"; err,
// when given, gets the errno of a start the system refused (a file that is
// no program it can run, one this user may not run), 0 otherwise, so that
// the caller can say why in its own words.
Result<pid_t> startDetached(const std::vector<std::string>& argv, const StartOptions& opts, const std::string& what,
                            int* err = nullptr);

// Waits for the child pid to end and reaps it: its wait status, or nullopt
// when waitpid fails or stop is requested first (the child then runs on,
// not reaped). Sleeps until the child ends or stop is requested (through
// the child's pidfd; a kernel without one has it looked at a few times a
// second), so a reaper task costs nothing while the child runs and ends at
// once when the program does.
std::optional<int> waitChild(pid_t pid, std::stop_token stop);
// The same within a time limit: nullopt also once `until` has passed (the
// child then runs on, not reaped).
std::optional<int> waitChild(pid_t pid, std::stop_token stop, std::chrono::steady_clock::time_point until);

}  // namespace base
