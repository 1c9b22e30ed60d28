/*
 * Checks the firewall module by the commands it builds and the order in which it runs them. A
 * scripted runner stands in for netsh and PowerShell, recording each command line and answering as
 * the test dictates, so a case can fail any one step and then compare both the result code and the
 * recorded sequence. That sequence is look, remove, add every port, and an elevated start only
 * when adding fails. The last test uses the platform's own runner instead and expects it to
 * refuse.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/strings.hpp"
#include "firewall/firewall.hpp"

using firewall::CommandOutput;
using firewall::firewallRule;

namespace {

// Records every command and answers from a script keyed by the command's
// verb ("show", "delete", "add", "powershell").
class FakeRunner : public firewall::CommandRunner {
 public:
  // May be left unset; each command then gets a default CommandOutput, which the cases below use
  // as success with no output.
  std::function<base::Result<CommandOutput>(const std::vector<std::string>&)> answer;
  // Full command lines in call order, program first. A command is stored before it is answered, so
  // those that fail are listed too.
  std::vector<std::vector<std::string>> ran;

  // Joins program and arguments into one vector, the same shape that lookCommand() and
  // addCommand() return, so recorded commands can be compared with them directly.
  base::Result<CommandOutput> run(const std::string& program, const std::vector<std::string>& args) override {
    std::vector<std::string> cmd{program};
    cmd.insert(cmd.end(), args.begin(), args.end());
    ran.push_back(cmd);
    if (answer) return answer(cmd);
    return CommandOutput{};
  }

  // In "netsh advfirewall firewall show ..." the verb is element 3, so a recorded netsh command
  // needs at least four elements. Any other program stands for itself, which is how "powershell"
  // appears in the expected lists.
  std::vector<std::string> verbs() const {
    std::vector<std::string> out;
    for (const auto& c : ran) out.push_back(c[0] == "netsh" ? c[3] : c[0]);
    return out;
  }
};

// Same mapping as FakeRunner::verbs(), for the answer scripts, which are handed a single command
// and not the runner.
std::string verbOf(const std::vector<std::string>& c) { return c[0] == "netsh" ? c[3] : c[0]; }

// One block of a verbose netsh listing, in which only protocol and local port vary. The port is
// text so that a case can pass a list such as "9152,9155" or a range such as "9150-9155".
std::string rule(const char* proto, const char* port) {
  return std::string("Rule Name:                            VYR\n"
                     "----------------------------------------------------------------------\n"
                     "Description:                          VYR direct (P2P) connections\n"
                     "Enabled:                              Yes\n"
                     "Direction:                            In\n"
                     "Profiles:                             Domain,Private,Public\n"
                     "LocalIP:                              Any\n"
                     "RemoteIP:                             Any\n"
                     "Protocol:                             ") +
         proto + "\nLocalPort:                            " + port +
         "\nRemotePort:                           Any\nEdge traversal:                       No\n"
         "Action:                               Allow\n\n";
}

std::string allFour() { return rule("TCP", "9150") + rule("UDP", "9150") + rule("UDP", "9152") + rule("UDP", "9155") + "Ok.\n"; }

// Returns an optional because ensure() takes a path source that may come back empty. The path
// holds a space, so the quoting in the elevated command matters.
std::optional<std::string> fixedPath() { return std::string("C:\\Program Files\\VYR\\vyr-viewer.exe"); }

}  // namespace

// Look, remove and add all use the name VYR. The rules share it, so one delete by name covers all
// four ports and no port has to be given.
TEST(Firewall, CommandsAreExact) {
  EXPECT_EQ(firewall::DefaultPorts(),
            (std::vector<firewallRule>{{"TCP", 9150}, {"UDP", 9150}, {"UDP", 9152}, {"UDP", 9155}}));
  EXPECT_EQ(firewall::lookCommand(),
            (std::vector<std::string>{"netsh", "advfirewall", "firewall", "show", "rule", "name=VYR", "verbose"}));
  EXPECT_EQ(firewall::removeCommand(),
            (std::vector<std::string>{"netsh", "advfirewall", "firewall", "delete", "rule", "name=VYR"}));
  EXPECT_EQ(firewall::addCommand({"UDP", 9152}),
            (std::vector<std::string>{"netsh", "advfirewall", "firewall", "add", "rule", "name=VYR", "dir=in",
                                      "action=allow", "protocol=UDP", "localport=9152", "profile=any",
                                      "description=VYR direct (P2P) connections"}));
  EXPECT_EQ(firewall::elevatedStartCommand("C:\\Program Files\\VYR\\vyr-viewer.exe"),
            (std::vector<std::string>{"powershell", "-NoProfile", "-Command",
                                      "Start-Process -FilePath 'C:\\Program Files\\VYR\\vyr-viewer.exe' "
                                      "-ArgumentList '-openfirewall' -Verb RunAs -Wait"}));
  // A quote in the path cannot end the string and run the rest as a command.
  EXPECT_EQ(firewall::elevatedStartCommand("C:\\x'; Remove-Item C:\\ -Recurse; '\xe2\x80\x99.exe")[3],
            "Start-Process -FilePath 'C:\\x''; Remove-Item C:\\ -Recurse; ''\xe2\x80\x99\xe2\x80\x99.exe' "
            "-ArgumentList '-openfirewall' -Verb RunAs -Wait");
}

// Protocol and port have to match within the same block, and ports compare as numbers, not as
// substrings. The block "UDP 9150-9155" covers 9150, 9152 and 9155 at once, while "TCP 91500"
// leaves TCP 9150 missing.
TEST(Firewall, RulesMustBePresentRuleByRule) {
  auto four = firewall::DefaultPorts();
  struct Case {
    const char* name;
    std::string output;
    bool want;
  } cases[] = {
      {"all four", allFour(), true},
      {"protocol in another case", rule("tcp", "9150") + rule("udp", "9150") + rule("Udp", "9152,9155"), true},
      {"a range holds the ports", rule("TCP", "9150") + rule("UDP", "9150-9155"), true},
      {"UDP 9150 missing though TCP 9150 is there", rule("TCP", "9150") + rule("UDP", "9152") + rule("UDP", "9155"),
       false},
      {"19150 is not 9150", rule("TCP", "19150") + rule("UDP", "19150") + rule("UDP", "9152") + rule("UDP", "9155"),
       false},
      {"91500 is not 9150", rule("TCP", "91500") + rule("UDP", "9150,9152,9155"), false},
      {"no rules", "No rules match the specified criteria.\n", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(firewall::rulesPresent(c.output, four), c.want) << c.name;
  // With no ports wanted there is nothing to miss, so even empty output counts as present.
  EXPECT_TRUE(firewall::rulesPresent("", {}));
}

TEST(Firewall, AllPresentRunsOnlyTheLook) {
  FakeRunner r;
  r.answer = [](const std::vector<std::string>&) { return base::Result<CommandOutput>(CommandOutput{allFour(), 0}); };
  EXPECT_EQ(firewall::ensure(firewall::DefaultPorts(), r, fixedPath), firewall::firewallAlreadyOpen);
  // Comparing the whole record, not just its first entry, proves that no delete or add followed
  // the look.
  EXPECT_EQ(r.ran, std::vector<std::vector<std::string>>{firewall::lookCommand()});
}

TEST(Firewall, EnsureWalksRemoveAddAndElevation) {
  struct Case {
    const char* name;
    std::function<base::Result<CommandOutput>(const std::vector<std::string>&)> answer;
    // False makes the path source return nullopt, so there is no program to start elevated.
    bool pathKnown;
    int want;
    std::vector<std::string> verbs;
  } cases[] = {
      {"one rule missing, admin rights: all re-added",
       [](const std::vector<std::string>& c) -> base::Result<CommandOutput> {
         // UDP 9152 and 9155 are absent from this listing, yet all four rules are deleted and
         // added again, not just the absent two.
         if (verbOf(c) == "show") return CommandOutput{rule("TCP", "9150") + rule("UDP", "9150"), 0};
         return CommandOutput{};
       },
       true, firewall::firewallAdded, {"show", "delete", "add", "add", "add", "add"}},
      {"look fails to run, no rule to delete",
       [](const std::vector<std::string>& c) -> base::Result<CommandOutput> {
         // base::fail means the command could not run at all, unlike a nonzero exit status. A look
         // that fails this way counts as rules missing.
         if (verbOf(c) == "show") return base::fail("cannot run netsh");
         // Status 1 from the delete must not stop the adds, since on a first run there may be no
         // rule to delete.
         if (verbOf(c) == "delete") return CommandOutput{"No rules match", 1};
         return CommandOutput{};
       },
       true, firewall::firewallAdded, {"show", "delete", "add", "add", "add", "add"}},
      {"adds fail: every add tried, then the elevated start",
       [](const std::vector<std::string>& c) -> base::Result<CommandOutput> {
         // One failed add does not cut the loop short: four are tried before a single elevated
         // start, whose success yields firewallAdded.
         if (verbOf(c) == "add") return CommandOutput{"The requested operation requires elevation", 1};
         if (verbOf(c) == "show") return CommandOutput{"", 1};
         return CommandOutput{};
       },
       true, firewall::firewallAdded, {"show", "delete", "add", "add", "add", "add", "powershell"}},
      {"elevated start fails",
       [](const std::vector<std::string>& c) -> base::Result<CommandOutput> {
         if (verbOf(c) == "add" || verbOf(c) == "powershell") return CommandOutput{"", 1};
         return CommandOutput{};
       },
       true, firewall::firewallElevationFailed, {"show", "delete", "add", "add", "add", "add", "powershell"}},
      {"elevated start cannot run",
       [](const std::vector<std::string>& c) -> base::Result<CommandOutput> {
         // A start that cannot run gives the same result as one that exits with 1 in the case
         // above.
         if (verbOf(c) == "powershell") return base::fail("no powershell");
         if (verbOf(c) == "add") return base::fail("no netsh");
         return CommandOutput{};
       },
       true, firewall::firewallElevationFailed, {"show", "delete", "add", "add", "add", "add", "powershell"}},
      {"own path unknown",
       [](const std::vector<std::string>& c) -> base::Result<CommandOutput> {
         // The path is needed only after an add has failed. With none known the walk ends in
         // firewallError and no powershell command is recorded.
         if (verbOf(c) == "add") return CommandOutput{"", 1};
         return CommandOutput{};
       },
       false, firewall::firewallError, {"show", "delete", "add", "add", "add", "add"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeRunner r;
    r.answer = c.answer;
    // The two branches are different types, a function and a lambda, so both are wrapped to give
    // the conditional one common type.
    auto path = c.pathKnown ? std::function<std::optional<std::string>()>(fixedPath)
                            : std::function<std::optional<std::string>()>([] { return std::nullopt; });
    EXPECT_EQ(firewall::ensure(firewall::DefaultPorts(), r, path), c.want);
    EXPECT_EQ(r.verbs(), c.verbs);
    // k counts adds only, while i counts all commands. With show and delete first, the add at i =
    // 2 is checked against port entry 0 and the one at i = 5 against entry 3.
    for (std::size_t i = 0, k = 0; i < r.ran.size(); ++i) {
      if (verbOf(r.ran[i]) == "add") {
        EXPECT_EQ(r.ran[i], firewall::addCommand(firewall::DefaultPorts()[k++]));
      }
      if (verbOf(r.ran[i]) == "powershell") {
        EXPECT_EQ(r.ran[i], firewall::elevatedStartCommand(*fixedPath()));
      }
    }
  }
}

TEST(Firewall, RemoveAndTheElevatedCopy) {
  FakeRunner r;
  r.answer = [](const std::vector<std::string>& c) -> base::Result<CommandOutput> {
    if (verbOf(c) == "delete") return CommandOutput{"", 1};
    return CommandOutput{};
  };
  auto st = firewall::Remove(r);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "exit status 1");
  // Drops the delete recorded by Remove(), so the verbs checked next come from openFirewall()
  // alone.
  r.ran.clear();
  EXPECT_EQ(firewall::openFirewall(r), 0);
  // There is no look and no powershell here: the elevated copy must not start another one. The
  // script still fails the delete with status 1, and the result is 0 all the same because the adds
  // succeed.
  EXPECT_EQ(r.verbs(), (std::vector<std::string>{"delete", "add", "add", "add", "add"}));
  r.answer = [](const std::vector<std::string>&) -> base::Result<CommandOutput> { return CommandOutput{"", 1}; };
  EXPECT_EQ(firewall::openFirewall(r), 1);
}

TEST(Firewall, LinuxRunsNothingAndSaysWhy) {
  auto r = firewall::platformRunner().run("netsh", {"advfirewall"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "firewall: this platform manages its own firewall");
  auto st = firewall::Remove();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), firewall::kPlatformManagesFirewall);
  // Nothing is added and nothing elevated: the start-up task ends at once.
  EXPECT_EQ(firewall::Ensure(firewall::DefaultPorts()), firewall::firewallElevationFailed);
  // Nonzero is the failure value of openFirewall(), whose result is 0 only when the rules were
  // added.
  EXPECT_NE(firewall::openFirewall(), 0);
  auto self = firewall::selfPath();
  ASSERT_TRUE(self);
  // Ties the test to its executable's name: renaming the test binary breaks this line.
  EXPECT_TRUE(base::endsWith(*self, "firewall_tests"));
}
