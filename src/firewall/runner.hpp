#pragma once
// The seam between the firewall logic and the system commands it would run
// (netsh and PowerShell on Windows). Each argument travels as one argument;
// no shell ever sees them.
#include <string>
#include <vector>

#include "base/error.hpp"

namespace firewall {

struct CommandOutput {
  std::string output;  // what the command wrote to its standard output
  int status = 0;      // exit status; 0 is success
};

class CommandRunner {
 public:
  virtual ~CommandRunner() = default;
  // Runs program with args, waits for it and returns its output and exit
  // status; an error when it could not be run at all.
  virtual base::Result<CommandOutput> run(const std::string& program, const std::vector<std::string>& args) = 0;
};

// What "runs nothing" reports on a platform whose firewall is not ours to manage.
inline constexpr const char* kPlatformManagesFirewall = "firewall: this platform manages its own firewall";

// The runner for this platform. On Linux there is no netsh and no PowerShell,
// and the program never raises its own rights: every command fails at once
// with kPlatformManagesFirewall and nothing is started.
CommandRunner& platformRunner();

}  // namespace firewall
