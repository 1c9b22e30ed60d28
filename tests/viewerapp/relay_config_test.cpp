// Which relay service the program talks to: the built-in endpoints and
// token key unless the preferences or the environment name others, values
// that do not fit left out with a reason, and the token key kept sealed in
// the file.
#include "viewerapp/session/relay_config.hpp"

#include <map>

#include <gtest/gtest.h>

#include "tests/viewerapp/prefs_home.hpp"
#include "viewerapp/session/data_protect.hpp"

namespace viewerapp {
namespace {

using prefstest::PrefsHome;

envLookup envOf(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](const char* name) -> const char* {
    auto it = vars.find(name);
    return it == vars.end() ? nullptr : it->second.c_str();
  };
}

TEST(RelayConfig, TheBuiltInValuesUnlessTheSettingsSayOtherwise) {
  const relay::Settings builtin;
  const std::string key36(36, 'k');
  struct Case {
    const char* name;
    prefs p;
    std::map<std::string, std::string> env;
    std::string plain, secure, key;
    std::size_t problems;
  };
  prefs fromFile;
  fromFile.RelayPlain = "ws://10.0.0.9:9151/ws";
  fromFile.RelaySecure = "wss://relay.example.net/relay";
  fromFile.RelayTokenKey = "file-key";
  prefs badFile;
  badFile.RelayPlain = "http://10.0.0.9/ws";
  badFile.RelaySecure = "ws://not-secure/relay";
  badFile.RelayTokenKey = "a key with blanks";
  prefs sealedKey;
  sealedKey.RelayTokenKey = std::string(kSealedPrefix) + "AAAA";
  const Case cases[] = {
      {"nothing set", {}, {}, builtin.plainEndpoint, builtin.secureEndpoint, builtin.tokenKey, 0},
      {"the preferences", fromFile, {}, "ws://10.0.0.9:9151/ws", "wss://relay.example.net/relay", "file-key", 0},
      {"the environment wins",
       fromFile,
       {{kEnvRelayPlain, " ws://127.0.0.1:4000/ws "}, {kEnvRelayTokenKey, key36}},
       "ws://127.0.0.1:4000/ws",
       "wss://relay.example.net/relay",
       key36,
       0},
      {"a blank variable is none", fromFile, {{kEnvRelayPlain, "  "}}, "ws://10.0.0.9:9151/ws",
       "wss://relay.example.net/relay", "file-key", 0},
      {"values that do not fit", badFile, {}, builtin.plainEndpoint, builtin.secureEndpoint, builtin.tokenKey, 3},
      {"a key that could not be opened", sealedKey, {}, builtin.plainEndpoint, builtin.secureEndpoint,
       builtin.tokenKey, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> problems;
    auto s = relaySettingsFrom(c.p, envOf(c.env), &problems);
    EXPECT_EQ(s.plainEndpoint, c.plain);
    EXPECT_EQ(s.secureEndpoint, c.secure);
    EXPECT_EQ(s.tokenKey, c.key);
    EXPECT_EQ(problems.size(), c.problems);
    for (const auto& p : problems) {
      EXPECT_EQ(p.find("a key with blanks"), std::string::npos) << p;  // values are never logged
      EXPECT_EQ(p.find("http://"), std::string::npos) << p;
    }
  }
}

using RelayConfigFile = PrefsHome;

// The token key is a secret: sealed in the file like the end-to-end keys,
// read back plain, and kept when a session writes its copy back.
TEST_F(RelayConfigFile, TheTokenKeyIsSealedAndTheSettingsSurviveASessionsWrite) {
  ASSERT_TRUE(savePrefsField([](prefs& p) {
    p.RelayPlain = "ws://10.0.0.9:9151/ws";
    p.RelayTokenKey = "the-token-key";
  }));
  EXPECT_EQ(fileText().find("the-token-key"), std::string::npos) << fileText();
  EXPECT_NE(fileText().find(kSealedPrefix), std::string::npos);
  EXPECT_EQ(loadPrefs().RelayTokenKey, "the-token-key");
  prefs copy = prefsDefaults();  // a session's copy that never saw them
  copy.Host = "10.1.1.1";
  ASSERT_TRUE(saveSessionPrefs(copy));
  const prefs p = loadPrefs();
  EXPECT_EQ(p.Host, "10.1.1.1");
  EXPECT_EQ(p.RelayPlain, "ws://10.0.0.9:9151/ws");
  EXPECT_EQ(relaySettingsFrom(p, envOf({})).tokenKey, "the-token-key");
}

}  // namespace
}  // namespace viewerapp
