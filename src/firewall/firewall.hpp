#pragma once
// Makes sure that the system firewall lets other machines reach the ports on
// which the program takes direct links, punched paths and LAN discovery
// answers: inbound allow rules under one rule name, added with netsh, and an
// elevated start of the program when adding needs rights it lacks. The logic
// runs over a CommandRunner; on Linux the platform's runner runs nothing.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "firewall/runner.hpp"

namespace firewall {

struct firewallRule {
  std::string Proto;  // "TCP" or "UDP"
  int Port = 0;
  friend bool operator==(const firewallRule&, const firewallRule&) = default;
};

inline constexpr const char* kRuleName = "VYR";
inline constexpr const char* kRuleDescription = "VYR direct (P2P) connections";
// The command-line option of the elevated copy: add the rules and end.
inline constexpr const char* kOpenFirewallOption = "-openfirewall";

// Results of Ensure.
inline constexpr int firewallAlreadyOpen = 1;      // every requested rule is present
inline constexpr int firewallAdded = 2;            // added, directly or through the elevated start
inline constexpr int firewallElevationFailed = 3;  // the elevated start could not be run or failed
inline constexpr int firewallError = 5;            // own path unknown, or an add failed

// TCP 9150, UDP 9150, UDP 9152, UDP 9155.
std::vector<firewallRule> DefaultPorts();

// The argument lists of the commands (program name first).
std::vector<std::string> lookCommand();
std::vector<std::string> removeCommand();
std::vector<std::string> addCommand(const firewallRule& r);
std::vector<std::string> elevatedStartCommand(const std::string& selfPath);
// Text as the content of a PowerShell single-quoted string.
std::string powershellQuoted(const std::string& s);

// Whether the look command's output shows every requested rule: each must be
// matched by one rule of the output that names both its protocol (ignoring
// case) and its port (as a whole port or inside a port range).
bool rulesPresent(const std::string& output, const std::vector<firewallRule>& rules);

bool alreadyOpen(const std::vector<firewallRule>& rules, CommandRunner& run);
// firewallAdded when every add succeeded, else firewallError; every rule is tried.
int addRules(const std::vector<firewallRule>& rules, CommandRunner& run);
base::Status Remove(CommandRunner& run);
base::Status Remove();

// The program's own file; nullopt when it cannot be found.
std::optional<std::string> selfPath();

int ensure(const std::vector<firewallRule>& rules, CommandRunner& run,
           const std::function<std::optional<std::string>()>& ownPath);
// The portable entry: ensure over the platform's runner.
int Ensure(const std::vector<firewallRule>& rules);

// What the elevated copy started with kOpenFirewallOption does: replaces the
// program's rules with DefaultPorts(). Returns the process exit status (0
// when every rule was added).
int openFirewall(CommandRunner& run);
int openFirewall();

}  // namespace firewall
