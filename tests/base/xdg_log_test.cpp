/*
 * Checks which per-user folders come out of the environment variables, and what the log hands to
 * its two callbacks. The folder test drives a table of settings through one temporary home, which
 * puts the caller's environment back when it ends. The log test installs process-wide callbacks
 * that capture local vectors, so it has to clear both before it returns.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "base/stdlog.hpp"
#include "base/xdg.hpp"
#include "tests/base/temp_home.hpp"

TEST(Xdg, FoldersFollowTheVariablesWithTheirFallbacks) {
  testhome::TempHome h;
  using O = std::optional<std::string>;
  // An empty optional unsets the variable, while "" sets it to nothing; rows 1 and 2 expect both
  // to fall back alike. In the want fields an empty optional means that no folder is found.
  struct Case {
    O home, config, cache, runtime, tmp;
    O wantConfig, wantCache, wantRuntime;
    std::string wantTemp, wantConfigOrTemp;
  };
  const std::vector<Case> cases = {
      {"/h", "/c", "/k", "/r", "/t", "/c", "/k", "/r", "/t", "/c"},
      {"/h", {}, {}, {}, {}, "/h/.config", "/h/.cache", {}, "/tmp", "/h/.config"},
      {"/h/", "", "", "", "", "/h/.config", "/h/.cache", {}, "/tmp", "/h/.config"},
      // Relative paths are not trusted: they would depend on the working folder.
      {"/h", "rel", "rel", "rel", "rel", "/h/.config", "/h/.cache", {}, "/tmp", "/h/.config"},
      {{}, {}, {}, {}, "/t", {}, {}, {}, "/t", "/t"},
      {"relhome", {}, {}, {}, {}, {}, {}, {}, "/tmp", "/tmp"},
      {{}, "/c", {}, {}, {}, "/c", {}, {}, "/tmp", "/c"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    h.set("HOME", c.home);
    h.set("XDG_CONFIG_HOME", c.config);
    h.set("XDG_CACHE_HOME", c.cache);
    h.set("XDG_RUNTIME_DIR", c.runtime);
    h.set("TMPDIR", c.tmp);
    EXPECT_EQ(base::userConfigDir(), c.wantConfig) << i;
    EXPECT_EQ(base::userCacheDir(), c.wantCache) << i;
    EXPECT_EQ(base::userRuntimeDir(), c.wantRuntime) << i;
    EXPECT_EQ(base::tempDir(), c.wantTemp) << i;
    EXPECT_EQ(base::configDirOrTemp(), c.wantConfigOrTemp) << i;
    // This expectation is derived, not tabled: row 6 has a config folder but no cache folder, so
    // it wants /tmp here.
    EXPECT_EQ(base::cacheDirOrTemp(), c.wantCache.value_or(c.wantTemp)) << i;
  }
}

TEST(Stdlog, WritesOneStampedLinePerCallToTheOutputAndTheTee) {
  std::vector<std::string> out, tee;
  base::setStdlogOutput([&](std::string_view l) { out.emplace_back(l); });
  base::setStdlogTee([&](std::string_view l) { tee.emplace_back(l); });
  EXPECT_TRUE(base::stdlogTeeInstalled());
  base::stdlog("hello");
  base::stdlog("already ended\n");
  base::stdlogf("dial {}: {}", "relay", 42);
  // Only the tee goes, so the fourth line reaches the output alone: four lines there, three here.
  base::setStdlogTee(nullptr);
  EXPECT_FALSE(base::stdlogTeeInstalled());
  base::stdlog("after");
  base::setStdlogOutput(nullptr);

  ASSERT_EQ(out.size(), 4u);
  ASSERT_EQ(tee.size(), 3u);
  // "2025/03/07 14:05:09 ": digits but for the separators.
  auto stamped = [](const std::string& l) {
    if (l.size() < 20) return false;
    for (int i = 0; i < 20; ++i) {
      // A '0' in the pattern stands for any digit; other characters must match exactly.
      char want = i == 4 || i == 7 ? '/' : i == 10 || i == 19 ? ' ' : i == 13 || i == 16 ? ':' : '0';
      if (want == '0' ? !std::isdigit(static_cast<unsigned char>(l[i])) : l[i] != want) return false;
    }
    return true;
  };
  const std::vector<std::string> texts = {"hello\n", "already ended\n", "dial relay: 42\n", "after\n"};
  for (std::size_t i = 0; i < out.size(); ++i) {
    EXPECT_TRUE(stamped(out[i])) << out[i];
    ASSERT_GE(out[i].size(), 20u);
    EXPECT_EQ(out[i].substr(20), texts[i]);
    if (i < tee.size()) {
      EXPECT_EQ(tee[i], out[i]);
    }
  }
}
