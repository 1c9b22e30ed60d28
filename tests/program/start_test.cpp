// The start-up sequence through recording stand-ins: the order of its
// steps, which background tasks it starts, when it makes and dials a first
// session tab, what it does with "-e2e", "-resetwindow", Shift held,
// "-openfirewall", and a bad command line.
#include <gtest/gtest.h>

#include <map>

#include "cmd/start/start.hpp"

using namespace viewerapp;

namespace {

// Every step records its name; background tasks are recorded as
// "task:<name>" and run right away, so their bodies show up after it.
struct recorder {
  std::vector<std::string> log;
  std::vector<std::string> args;
  std::string err, out;
  bool shift = false;
  std::string deviceID = "viewer-00112233445566aa";
  std::string keptID;
  // The argument positions taken out of the command line, and how many
  // steps had run by then.
  std::vector<std::size_t> forgotten;
  std::size_t forgottenAfter = 0;
  std::size_t printedAfter = 0;  // steps run when the error was printed
  std::map<std::string, std::string> keys;  // host -> key stored
  std::string resolvedHost = "127.0.0.1";   // what a tab's model resolves an empty host to
  startOpts windowOpts;
  tabPtr windowTab;

  startSteps steps() {
    startSteps s;
    auto rec = [this](std::string name) { return [this, name] { log.push_back(name); }; };
    s.applyQuietLogPref = rec("quiet-log-pref");
    s.setDPIAware = rec("dpi-aware");
    s.forgetCustomRelay = rec("forget-custom-relay");
    s.loadAppearance = rec("appearance");
    s.arguments = [this] {
      log.push_back("parse-flags");
      return args;
    };
    s.forgetArguments = [this](const std::vector<std::size_t>& positions) {
      forgotten.insert(forgotten.end(), positions.begin(), positions.end());
      forgottenAfter = log.size();
    };
    s.printError = [this](std::string_view t) {
      err += t;
      printedAfter = log.size();
    };
    s.printOut = [this](std::string_view t) { out += t; };
    s.resetWindowGeometry = rec("reset-window");
    s.shiftHeldAtLaunch = [this] { return shift; };
    s.openFirewall = [this] {
      log.push_back("open-firewall");
      return 0;
    };
    s.quiet = [this](std::string_view line) { log.push_back("quiet: " + std::string(line)); };
    s.loadDeviceID = [this] {
      log.push_back("device-id");
      return deviceID;
    };
    s.setDeviceID = [this](std::string id) { keptID = id; };
    s.ensureFirewall = rec("firewall");
    s.runUpdateChecker = rec("update-checker");
    s.clearDeadDrives = rec("drive-clean-up");
    s.prewarmGateway = rec("upnp-prewarm");
    s.applyLanguage = rec("language");
    s.newTab = [this](const std::string& host, int port, bool control) {
      log.push_back("new-tab " + host + " " + std::to_string(port) + (control ? " control" : " view"));
      return std::make_shared<tab>();
    };
    s.storeE2EKey = [this](const tabPtr&, const std::string& key) {
      log.push_back("store-e2e");
      keys[resolvedHost] = key;
    };
    s.connect = [this](const tabPtr&) { log.push_back("connect"); };
    s.openDeskWindow = [this](const startOpts& o, tabPtr first) {
      log.push_back("open-window");
      windowOpts = o;
      windowTab = std::move(first);
    };
    s.go = [this](std::string_view name, std::function<void()> fn) {
      log.push_back("task:" + std::string(name));
      fn();
    };
    return s;
  }
};

// The command line is read first, so the key leaves it before any step.
const std::vector<std::string> kHead = {"parse-flags", "quiet-log-pref", "dpi-aware", "forget-custom-relay",
                                        "appearance"};

std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const std::vector<std::string> kMiddle = {"quiet: viewer start v3.0.38 linux embedded-host=false",
                                          "device-id",
                                          "task:firewall",
                                          "firewall",
                                          "task:update checker",
                                          "update-checker",
                                          "task:drive clean-up",
                                          "drive-clean-up",
                                          "upnp-prewarm",
                                          "language"};
const std::vector<std::string> kTail = {"task:first window", "open-window"};

}  // namespace

TEST(StartUp, WithoutOptionsRunsEveryStepInOrderAndMakesNoTab) {
  recorder r;
  auto res = Start(true, r.steps());
  EXPECT_FALSE(res.exitStatus);
  EXPECT_EQ(r.log, joined(joined(kHead, kMiddle), kTail));
  EXPECT_EQ(r.keptID, "viewer-00112233445566aa");
  EXPECT_FALSE(res.first);
  EXPECT_FALSE(r.windowTab);
  EXPECT_EQ(startLine(), "viewer start v3.0.38 linux embedded-host=false");
}

TEST(StartUp, FirstTabFromTheCommandLine) {
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> tabSteps;  // between the gateway warm-up and the window
    std::map<std::string, std::string> keys;
  } cases[] = {
      // A host alone: a tab, not dialled.
      {{"-host", "10.1.2.3", "-port", "9200"}, {"new-tab 10.1.2.3 9200 control"}, {}},
      // The target is split as a typed one: its own port, the ws:// form,
      // brackets around IPv6; "-port" only for a host without a port.
      {{"-connect", "-host", "127.0.0.1:9200"}, {"new-tab 127.0.0.1 9200 control", "connect"}, {}},
      {{"-connect", "-host", "ws://127.0.0.1:9200"}, {"new-tab 127.0.0.1 9200 control", "connect"}, {}},
      {{"-host", " [::1]:9300 "}, {"new-tab ::1 9300 control"}, {}},
      {{"-host", "10.1.2.3:9200", "-port", "9300"}, {"new-tab 10.1.2.3 9200 control"}, {}},
      {{"-host", "123 456 7890"}, {"new-tab 123 456 7890 0 control"}, {}},
      // -connect alone: a tab for the remembered target, dialled at once.
      {{"-connect"}, {"new-tab  0 control", "connect"}, {}},
      {{"-connect", "-view", "-host", "10.1.2.3"}, {"new-tab 10.1.2.3 0 view", "connect"}, {}},
      // Blanks are no host.
      {{"-host", "  \t "}, {}, {}},
      // The key is stored under the host the model resolved.
      {{"-connect", "-e2e", "K3Y"}, {"new-tab  0 control", "store-e2e", "connect"}, {{"127.0.0.1", "K3Y"}}},
      // Without a tab the key goes nowhere.
      {{"-e2e", "K3Y"}, {}, {}},
      // -vyr changes nothing.
      {{"-vyr"}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    recorder r;
    r.args = c.args;
    auto res = Start(true, r.steps());
    ASSERT_FALSE(res.exitStatus) << r.err;
    EXPECT_EQ(r.log, joined(joined(joined(kHead, kMiddle), c.tabSteps), kTail));
    EXPECT_EQ(r.keys, c.keys);
    EXPECT_EQ(bool(res.first), !c.tabSteps.empty());
    EXPECT_EQ(r.windowTab, res.first);
    EXPECT_EQ(r.windowOpts.autoConnect, res.opts.autoConnect);
  }
}

// Every local user can read a process's command line: the key given with
// "-e2e" leaves it right after parsing, before any step of the start-up, in
// every form and also when the command line is refused.
TEST(StartUp, TheKeyLeavesTheCommandLineBeforeAnyStep) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::size_t> forgotten;
  } cases[] = {
      {{"-host", "10.1.2.3", "-e2e", "K3Y", "-connect"}, {2, 3}},
      {{"--e2e=K3Y", "-connect"}, {0}},
      {{"-e2e", "A", "-e2e", "B"}, {0, 1, 2, 3}},
      {{"-view", "-connect"}, {}},
      {{"-e2e", "K3Y", "-nosuch"}, {0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    recorder r;
    r.args = c.args;
    Start(true, r.steps());
    EXPECT_EQ(r.forgotten, c.forgotten);
    if (!c.forgotten.empty()) {
      EXPECT_EQ(r.forgottenAfter, 1u);  // after "parse-flags" alone
    }
  }
}

TEST(StartUp, ResetWindowAndShiftForgetTheGeometryRightAfterParsing) {
  for (bool flag : {false, true})
    for (bool shift : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "flag " << flag << " shift " << shift);
      recorder r;
      if (flag) r.args = {"-resetwindow"};
      r.shift = shift;
      Start(true, r.steps());
      auto want = kHead;
      if (flag || shift) want.push_back("reset-window");
      EXPECT_EQ(r.log, joined(joined(want, kMiddle), kTail));
    }
}

TEST(StartUp, WithoutReadingTheCommandLineEveryOptionKeepsItsDefault) {
  recorder r;
  r.args = {"-connect", "-host", "10.1.2.3"};
  auto res = Start(false, r.steps());
  EXPECT_FALSE(res.first);
  EXPECT_EQ(std::count(r.log.begin(), r.log.end(), "parse-flags"), 0);
}

TEST(StartUp, ABadCommandLineEndsAfterTheFirstFourStepsWithStatusTwo) {
  recorder r;
  r.args = {"-port", "70000"};
  auto res = Start(true, r.steps());
  ASSERT_TRUE(res.exitStatus);
  EXPECT_EQ(*res.exitStatus, 2);
  EXPECT_EQ(r.log, kHead);
  EXPECT_EQ(r.printedAfter, kHead.size());
  EXPECT_NE(r.err.find("port out of range"), std::string::npos);
  EXPECT_NE(r.err.find("Usage of"), std::string::npos);
  EXPECT_TRUE(r.out.empty());

  recorder h;
  h.args = {"-help"};
  res = Start(true, h.steps());
  ASSERT_TRUE(res.exitStatus);
  EXPECT_EQ(*res.exitStatus, 0);
  EXPECT_NE(h.out.find("Usage of"), std::string::npos);
  EXPECT_TRUE(h.err.empty());
}

TEST(StartUp, OpenFirewallAddsTheRulesAndEndsWithoutAWindow) {
  recorder r;
  r.args = {"-openfirewall"};
  auto res = Start(true, r.steps());
  ASSERT_TRUE(res.exitStatus);
  EXPECT_EQ(*res.exitStatus, 0);
  EXPECT_EQ(r.log, joined(kHead, {"open-firewall"}));
}
