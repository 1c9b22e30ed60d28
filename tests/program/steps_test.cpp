// The real start-up steps on this platform: the firewall task starts no
// command, a custom relay endpoint does not survive a start, the quiet log
// gets the start line when it is switched on, and the update checker holds
// back while a session is connected.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "cmd/start/start.hpp"
#include "cmd/start/updates.hpp"
#include "dbg/quiet.hpp"
#include "relay/relay.hpp"
#include "uitext/uitext.hpp"
#include "viewerapp/session/prefs.hpp"
#include "viewerapp/session/registry.hpp"

namespace fs = std::filesystem;
using namespace viewerapp;

namespace {

std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

class RealSteps : public ::testing::Test {
 protected:
  void SetUp() override {
    char t[] = "/tmp/start-steps-XXXXXX";
    home = ::mkdtemp(t);
    for (const char* d : {"config", "cache", "state", "bin"}) fs::create_directories(home / d);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (home / "state").c_str(), 1);
    viewerapp::testing::resetPrefsProcessState();
  }
  void TearDown() override {
    viewerapp::testing::resetPrefsProcessState();
    fs::remove_all(home);
  }
  fs::path home;
};

}  // namespace

TEST_F(RealSteps, TheFirewallTaskStartsNoCommandOnLinux) {
  // Stand-ins for the commands the rules would need; each leaves a mark
  // when it is started.
  fs::path mark = home / "ran";
  for (const char* cmd : {"netsh", "powershell", "netsh.exe", "powershell.exe"}) {
    fs::path p = home / "bin" / cmd;
    std::ofstream(p) << "#!/bin/sh\necho \"$0 $*\" >> " << mark.string() << "\n";
    fs::permissions(p, fs::perms::owner_all);
  }
  std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", ((home / "bin").string() + ":" + oldPath).c_str(), 1);
  defaultStartSteps().ensureFirewall();
  EXPECT_EQ(defaultStartSteps().openFirewall() == 0, false);
  ::setenv("PATH", oldPath.c_str(), 1);
  EXPECT_FALSE(fs::exists(mark)) << slurp(mark);
}

TEST_F(RealSteps, ACustomRelayEndpointIsForgottenAtStart) {
  relay::SetEndpoints({"wss://custom.example/relay"});
  std::ofstream(home / "config" / "qev-viewer-prefs.json") << R"({"relay": "wss://custom.example/relay", "port": 9222})";
  defaultStartSteps().forgetCustomRelay();
  for (const auto& e : relay::Endpoints()) EXPECT_EQ(e.find("custom.example"), std::string::npos) << e;
  prefs p = loadPrefs();
  EXPECT_TRUE(p.Relay.empty());
  EXPECT_EQ(p.Port, 9222);  // the rest of the file stays
  EXPECT_EQ(slurp(home / "config" / "qev-viewer-prefs.json").find("custom.example"), std::string::npos);
}

// The relay service comes from this installation's settings at start:
// the environment over the preferences over the built-in values.
TEST_F(RealSteps, TheRelayServiceComesFromTheSettingsAtStart) {
  const relay::Settings builtin;
  std::ofstream(home / "config" / "qev-viewer-prefs.json")
      << R"({"relayPlain": "ws://10.0.0.9:9151/ws", "relayTokenKey": "key-from-the-file"})";
  defaultStartSteps().forgetCustomRelay();
  EXPECT_EQ(relay::Endpoints(), (std::vector<std::string>{"ws://10.0.0.9:9151/ws", builtin.secureEndpoint}));
  EXPECT_EQ(relay::client().settings()->tokenKey, "key-from-the-file");

  ::setenv("VYR_RELAY_PLAIN", "ws://127.0.0.1:4000/ws", 1);
  ::setenv("VYR_RELAY_TOKEN_KEY", "key-from-the-environment", 1);
  defaultStartSteps().forgetCustomRelay();
  EXPECT_EQ(relay::Endpoints().front(), "ws://127.0.0.1:4000/ws");
  EXPECT_EQ(relay::client().settings()->tokenKey, "key-from-the-environment");
  EXPECT_EQ(relay::ReflectorAddr(relay::Endpoints().front()).toString(), "127.0.0.1:9153");
  ::unsetenv("VYR_RELAY_PLAIN");
  ::unsetenv("VYR_RELAY_TOKEN_KEY");

  fs::remove(home / "config" / "qev-viewer-prefs.json");
  defaultStartSteps().forgetCustomRelay();
  EXPECT_EQ(relay::Endpoints(), (std::vector<std::string>{builtin.plainEndpoint, builtin.secureEndpoint}));
  EXPECT_EQ(relay::client().settings()->tokenKey, builtin.tokenKey);
}

TEST_F(RealSteps, TheQuietLogGetsTheStartLineOnlyWhenSwitchedOn) {
  startSteps s = defaultStartSteps();
  fs::path log = home / "state" / "VYR" / "quiet.log";
  std::ofstream(home / "config" / "qev-viewer-prefs.json") << R"({"quietLog": false})";
  s.applyQuietLogPref();
  s.quiet(startLine());
  EXPECT_EQ(slurp(log).find("viewer start"), std::string::npos);

  std::ofstream(home / "config" / "qev-viewer-prefs.json") << R"({"quietLog": true})";
  s.applyQuietLogPref();
  s.quiet(startLine());
  EXPECT_NE(slurp(log).find("viewer start v3.0.38 linux embedded-host=false"), std::string::npos) << slurp(log);
  dbg::SetQuiet(false);
}

// The chosen interface language is in force before the first window draws:
// the preferences' "lang", an unknown code giving English.
TEST_F(RealSteps, TheStoredLanguageIsAppliedAtStart) {
  const struct {
    const char* json;
    const char* code;
    const char* newTab;
  } cases[] = {
      {R"({"lang": "mk"})", "mk", "Ново јазиче"},
      {R"({"lang": "sv"})", "sv", "Ny flik"},
      {R"({"lang": "de"})", "en", "New tab"},
      {R"({})", "en", "New tab"},
  };
  for (const auto& c : cases) {
    uitext::Set("en");
    viewerapp::testing::resetPrefsProcessState();
    std::ofstream(home / "config" / "qev-viewer-prefs.json") << c.json;
    defaultStartSteps().applyLanguage();
    EXPECT_EQ(uitext::Current(), c.code) << c.json;
    EXPECT_EQ(uitext::T("New tab"), c.newTab) << c.json;
  }
  uitext::Set("en");
}

TEST_F(RealSteps, TheUpdateCheckerSeesConnectedSessionsAndSavesPreferencesFirst) {
  selfupdate::UpdaterOptions o = viewerUpdaterOptions();
  ASSERT_TRUE(o.anySessionActive);
  ASSERT_TRUE(o.process.savePrefs);
  EXPECT_FALSE(o.embeddedHost);
  EXPECT_FALSE(o.anySessionActive());
  markActive("10.0.0.9", true);
  EXPECT_TRUE(o.anySessionActive());
  markActive("10.0.0.9", false);
  EXPECT_FALSE(o.anySessionActive());
  // With no window open there is nothing to save, and saving does not block.
  o.process.savePrefs();
  // This platform's manifest, never another's.
  EXPECT_NE(o.settings.manifestURL().find("/apps/version-viewer-linux-"), std::string::npos)
      << o.settings.manifestURL();
}
