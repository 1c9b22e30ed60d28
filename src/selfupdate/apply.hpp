#pragma once
// Replaces the running program file with a verified new one and restarts
// it, and removes the files that earlier replacements left aside.
//
// The new file is written beside the program under a temporary name, made
// durable and renamed over the program's path in one step, after the
// running file got a second name (path + ".old"). So at every moment the
// program's path holds either the complete old or the complete new program:
// a crash or a failed write never leaves a truncated one, and the old file
// stays reachable.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/bytes.hpp"
#include "base/error.hpp"

namespace selfupdate {

// What the replacement needs of the process; each empty member takes the
// real facility (process.hpp). Tests replace them.
struct ProcessSeams {
  // The running program file.
  std::function<base::Result<std::filesystem::path>()> programPath;
  // The arguments the process was started with, without the program name.
  std::function<base::Result<std::vector<std::string>>()> arguments;
  // Starts a program with an argument vector.
  std::function<base::Status(const std::filesystem::path&, const std::vector<std::string>&)> start;
  // Saves the viewer's preferences; runs before the new program starts, so
  // that an update never ends a session without them.
  std::function<void()> savePrefs;
  // Ends the process with a status (does not return in the real program).
  std::function<void(int)> exit;
  // The process ID used in the second name for the file set aside; 0: this
  // process's.
  int pid = 0;
  // Told the number of bytes written so far after each piece of the new
  // file; a failure ends the write as a failing disk would.
  std::function<base::Status(std::size_t)> afterWrite;
};

// Replaces the program file with newProgram (mode 0755) and starts it with
// this process's arguments less the end-to-end key, then ends the process
// with status 0. Returns only on failure: "the update is not a program for
// this machine (%s)" before anything changes (see machine.hpp); "rename
// self (%v; and %v)" when
// the running file can be set aside under neither path + ".old" nor path +
// "." + pid + ".old"; the write error (the program file untouched); a start
// failure (the new file stays in place, the old one aside). With a test's
// exit seam that returns, it returns success.
base::Status Apply(base::ByteView newProgram, const ProcessSeams& seams = {});

// Removes path + ".old", every path + ".*.old" and the temporary files of
// an interrupted replacement; failures are ignored. Does nothing when the
// program path is unknown.
void CleanupOld(const ProcessSeams& seams = {});

}  // namespace selfupdate
