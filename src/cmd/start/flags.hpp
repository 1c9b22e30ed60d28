#pragma once
// The program's command line: the options, how they are read (one or two
// dashes; a value after a blank or "="; a bool option bare means true and
// takes a value only after "="; parsing stops at "--" or the first argument
// that is no option), the checks of their values and the usage text.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desk/first_window.hpp"

namespace viewerapp {

// What the command line asked for.
struct startFlagsResult {
  startOpts opts;
  bool resetWindow = false;   // "-resetwindow"
  bool openFirewall = false;  // "-openfirewall": add the firewall rules and end
  // Set when the process is to end instead of starting: 2 for a bad command
  // line, 0 for "-h" or "-help".
  std::optional<int> exitStatus;
  // For the standard error stream when exitStatus is set: the problem (if
  // any) and the usage text.
  std::string message;
  // The positions of the arguments (counted without the program name) that
  // carry the end-to-end key: "-e2e" and its value, or "-e2e=KEY".
  std::vector<std::size_t> secretArgs;
};

// Reads the arguments (without the program name). Never ends the process.
startFlagsResult parseStartFlags(const std::vector<std::string>& args, std::string_view program = "vyr-viewer");

// The usage text of the options, one entry per option in name order.
std::string startUsage(std::string_view program = "vyr-viewer");

// Why a "-host" value cannot name a computer: nullopt when it is blank, a
// ten-digit ID (blanks allowed) or an address (a name, an IPv4 address or an
// IPv6 address, in brackets when a port follows) with an optional port from
// 1 to 65535, optionally after "ws://" or "wss://".
std::optional<std::string> targetProblem(std::string_view host);

}  // namespace viewerapp
