/*
 * Runs an escalating sequence in ensure: look for the rules, delete and add them, and only then
 * start an elevated copy, whose work is openFirewall. The builders only make argument lists, and
 * runChecked alone hands them to a CommandRunner, so the same flow works over any runner. Deleting
 * first keeps repeated runs from piling up rules under one name.
 */
#include "firewall/firewall.hpp"

#include <unistd.h>

#include <charconv>
#include <climits>

#include "base/strings.hpp"

namespace firewall {

namespace {

// A command succeeds only when it ran and exited with 0, and output is written in that case alone.
// cmd must hold at least the program name, which is split off as its first element.
base::Status runChecked(CommandRunner& run, const std::vector<std::string>& cmd, std::string* output = nullptr) {
  std::vector<std::string> args(cmd.begin() + 1, cmd.end());
  auto r = run.run(cmd.front(), args);
  if (!r) return base::fail(r.error());
  if (r->status != 0) return base::fail("exit status " + std::to_string(r->status));
  if (output) *output = std::move(r->output);
  return {};
}

// "9150", "9150,9152", "9000-9200" (and lists of those) holding port.
bool portListHas(std::string_view value, int port) {
  bool any = false;
  for (const auto& item : base::split(value, ',')) {
    std::string_view t = base::trimSpace(item);
    // The whole item has to be a number, so "Any" or "9150x" matches nothing. For port 9150,
    // "9000-9200" gives a = 9000 and b = 9200 and matches.
    auto num = [](std::string_view s, int& out) {
      s = base::trimSpace(s);
      auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
      return !s.empty() && ec == std::errc() && p == s.data() + s.size();
    };
    int a = 0, b = 0;
    if (auto dash = t.find('-'); dash != std::string_view::npos) {
      if (num(t.substr(0, dash), a) && num(t.substr(dash + 1), b) && a <= port && port <= b) any = true;
    } else if (num(t, a) && a == port) {
      any = true;
    }
  }
  return any;
}

// One rule of the look command's output: the values of its "Name: value" lines.
using ruleBlock = std::vector<std::string>;

// A blank line ends a block, and empty blocks are not stored. Lines split at their first colon, so
// a value may itself hold colons; lines without one are dropped.
std::vector<ruleBlock> splitRules(const std::string& output) {
  std::vector<ruleBlock> blocks;
  ruleBlock cur;
  for (auto line : base::split(output, '\n')) {
    std::string_view l = base::trimSpace(line);
    if (l.empty()) {
      if (!cur.empty()) blocks.push_back(std::move(cur));
      cur.clear();
      continue;
    }
    auto colon = l.find(':');
    if (colon == std::string_view::npos) continue;
    cur.emplace_back(base::trimSpace(l.substr(colon + 1)));
  }
  if (!cur.empty()) blocks.push_back(std::move(cur));
  return blocks;
}

// Both hits must come from the same block, or a UDP rule for 9150 and a TCP rule for 9152 would
// together pass as TCP 9150.
bool blockMatches(const ruleBlock& b, const firewallRule& r) {
  bool proto = false, port = false;
  for (const auto& v : b) {
    if (base::equalFold(v, r.Proto)) proto = true;
    if (portListHas(v, r.Port)) port = true;
  }
  return proto && port;
}

}  // namespace

std::vector<firewallRule> DefaultPorts() { return {{"TCP", 9150}, {"UDP", 9150}, {"UDP", 9152}, {"UDP", 9155}}; }

std::vector<std::string> lookCommand() {
  return {"netsh", "advfirewall", "firewall", "show", "rule", std::string("name=") + kRuleName, "verbose"};
}

std::vector<std::string> removeCommand() {
  return {"netsh", "advfirewall", "firewall", "delete", "rule", std::string("name=") + kRuleName};
}

std::vector<std::string> addCommand(const firewallRule& r) {
  return {"netsh",
          "advfirewall",
          "firewall",
          "add",
          "rule",
          std::string("name=") + kRuleName,
          "dir=in",
          "action=allow",
          "protocol=" + r.Proto,
          "localport=" + std::to_string(r.Port),
          "profile=any",
          std::string("description=") + kRuleDescription};
}

std::string powershellQuoted(const std::string& s) {
  // PowerShell ends a single-quoted string at any of these quote marks; each
  // is doubled to stand for itself.
  static const char* quotes[] = {"'", "\xe2\x80\x98", "\xe2\x80\x99", "\xe2\x80\x9a", "\xe2\x80\x9b"};
  std::string out;
  // Whole UTF-8 sequences are compared at each position, so a three-byte quote mark is doubled as
  // a unit; it's becomes it''s.
  for (std::size_t i = 0; i < s.size();) {
    bool done = false;
    for (const char* q : quotes) {
      std::string_view qv(q);
      if (std::string_view(s).substr(i, qv.size()) == qv) {
        out.append(qv).append(qv);
        i += qv.size();
        done = true;
        break;
      }
    }
    if (!done) out += s[i++];
  }
  return out;
}

std::vector<std::string> elevatedStartCommand(const std::string& path) {
  return {"powershell", "-NoProfile", "-Command",
          "Start-Process -FilePath '" + powershellQuoted(path) + "' -ArgumentList '" + kOpenFirewallOption +
              "' -Verb RunAs -Wait"};
}

bool rulesPresent(const std::string& output, const std::vector<firewallRule>& rules) {
  auto blocks = splitRules(output);
  for (const auto& r : rules) {
    bool found = false;
    for (const auto& b : blocks) found = found || blockMatches(b, r);
    if (!found) return false;
  }
  return true;
}

bool alreadyOpen(const std::vector<firewallRule>& rules, CommandRunner& run) {
  std::string out;
  if (!runChecked(run, lookCommand(), &out)) return false;
  return rulesPresent(out, rules);
}

int addRules(const std::vector<firewallRule>& rules, CommandRunner& run) {
  int result = firewallAdded;
  for (const auto& r : rules)
    if (!runChecked(run, addCommand(r))) result = firewallError;
  return result;
}

base::Status Remove(CommandRunner& run) { return runChecked(run, removeCommand()); }
base::Status Remove() { return Remove(platformRunner()); }

std::optional<std::string> selfPath() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return std::nullopt;
  // readlink writes no terminating zero, so the length it returned has to bound the string.
  return std::string(buf, static_cast<std::size_t>(n));
}

int ensure(const std::vector<firewallRule>& rules, CommandRunner& run,
           const std::function<std::optional<std::string>()>& ownPath) {
  if (alreadyOpen(rules, run)) return firewallAlreadyOpen;
  (void)Remove(run);  // there may be no rule to delete
  if (addRules(rules, run) == firewallAdded) return firewallAdded;
  auto path = ownPath ? ownPath() : std::nullopt;
  if (!path) return firewallError;
  if (!runChecked(run, elevatedStartCommand(*path))) return firewallElevationFailed;
  return firewallAdded;
}

// With a runner that refuses everything, as on Linux, the look, the delete, the adds and the
// elevated start all fail, which gives firewallElevationFailed, or firewallError when selfPath
// finds nothing.
int Ensure(const std::vector<firewallRule>& rules) { return ensure(rules, platformRunner(), selfPath); }

int openFirewall(CommandRunner& run) {
  (void)Remove(run);
  // There is no elevated start on this path, so a copy that still lacks the rights ends with 1
  // instead of starting another.
  return addRules(DefaultPorts(), run) == firewallAdded ? 0 : 1;
}

int openFirewall() { return openFirewall(platformRunner()); }

}  // namespace firewall
