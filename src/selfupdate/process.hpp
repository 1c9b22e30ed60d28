#pragma once
// What the replacement needs of the running process on this platform: the
// path of its program file, its command-line arguments, starting a program
// with an argument vector (never through a shell) and ending at once.
#include <filesystem>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace selfupdate {

// The path of the running program file (from /proc/self/exe).
base::Result<std::filesystem::path> selfProgramPath();

// The process's command-line arguments without the program name (from
// /proc/self/cmdline).
base::Result<std::vector<std::string>> selfArguments();

// Takes arguments out of the process's own argument memory, which every
// local user can read (/proc/<pid>/cmdline): those at the given positions
// (counted without the program name) go, the later ones move up, and the
// room left at the end is filled with NUL bytes. For a secret given on the
// command line, once it has been read.
base::Status forgetArguments(const std::vector<std::size_t>& positions);

// Starts program with args (the program name is not among them) as argv,
// sharing this process's standard input, output and error and its
// environment; no other descriptor is passed on, and signal dispositions
// and the signal mask start at their defaults. Does not wait for it.
// Errors read "start <program>: <why>".
base::Status startProgram(const std::filesystem::path& program, const std::vector<std::string>& args);

// Flushes the standard streams and ends the process with status at once,
// without running destructors or exit handlers.
[[noreturn]] void exitNow(int status);

}  // namespace selfupdate
