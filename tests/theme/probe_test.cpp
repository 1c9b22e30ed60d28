/*
 * Checks how the desktop's dark or light preference is found, from parsing the replies up to
 * running the programs that give them. The probe asks the portal through gdbus, then the
 * color-scheme setting, then the name of the GTK theme, and stops at the first answer that
 * decides. FakeDesktop replaces the program runner with canned replies and records what was asked,
 * so the order can be compared. The last two tests start real programs and therefore check time
 * limits and error kinds.
 */
#include "theme/system_probe.hpp"

#include <gtest/gtest.h>

#include <map>

#include "base/subprocess.hpp"

namespace theme {
namespace {

using namespace std::chrono_literals;

TEST(DesktopProbeParse, PortalAndGSettingsReplies) {
  EXPECT_EQ(parsePortalColorScheme("(<<uint32 1>>,)\n"), 1);
  EXPECT_EQ(parsePortalColorScheme("(<uint32 2>,)\n"), 2);
  EXPECT_EQ(parsePortalColorScheme("(<<uint32 0>>,)"), 0);
  // Only a uint32 counts. Any other type, like an empty reply, gives -1, which stays distinct from
  // 0, the portal's valid answer for no preference.
  EXPECT_EQ(parsePortalColorScheme("(<<int32 1>>,)"), -1);
  EXPECT_EQ(parsePortalColorScheme(""), -1);
  EXPECT_EQ(parseGSettingsString("'prefer-dark'\n"), "prefer-dark");
  EXPECT_EQ(parseGSettingsString("  'Adwaita-dark' "), "Adwaita-dark");
  // Quotes and surrounding blanks are removed when present; a bare word comes back as it is.
  EXPECT_EQ(parseGSettingsString("default"), "default");
}

// Answers each program by its first distinctive argument.
struct FakeDesktop {
  std::map<std::string, std::string> answers;  // "gdbus", "color-scheme", "gtk-theme" -> output; missing: fails
  std::vector<std::string> asked;
  std::vector<std::string> busEnv;

  // The run hook captures this object, so the FakeDesktop must outlive the probe it makes.
  DesktopProbe make(bool bus = true) {
    DesktopProbe::Options o;
    o.busAddress = [bus]() -> std::optional<std::string> {
      if (bus) return "unix:path=/nonexistent/bus";
      return std::nullopt;
    };
    o.run = [this](const std::vector<std::string>& argv, const base::RunOptions& ro) -> base::Result<base::RunResult> {
      // For the other calls the last argument names the setting being read, so it serves as the
      // key.
      std::string key = argv[0] == "gdbus" ? "gdbus" : argv.back();
      asked.push_back(key);
      // Holds for each single call, so one program that hangs cannot use more than a second.
      EXPECT_LE(ro.timeout, 1000ms);
      for (auto& [k, v] : ro.env)
        if (k == "DBUS_SESSION_BUS_ADDRESS") busEnv.push_back(v);
      auto it = answers.find(key);
      // A missing answer looks like a program that is not installed; the probe has to move on to
      // its next step.
      if (it == answers.end()) return base::fail(base::Code::NotFound, "run: program not found");
      return base::RunResult{0, it->second};
    };
    return DesktopProbe(o);
  }
};

TEST(DesktopProbe, StepsInOrderUntilOneDecides) {
  struct Case {
    const char* name;
    bool bus;
    std::map<std::string, std::string> answers;
    // The first flag is dark, the second says whether the setting could be read. A portal reply of
    // 0 with nothing else gives {false, true}, since something did answer; no reply at all gives
    // {false, false}.
    ProbeResult want;
    std::vector<std::string> asked;
  } cases[] = {
      {"portal dark", true, {{"gdbus", "(<<uint32 1>>,)\n"}}, {true, true}, {"gdbus"}},
      {"portal light", true, {{"gdbus", "(<<uint32 2>>,)\n"}}, {false, true}, {"gdbus"}},
      {"portal no preference, gsettings dark", true,
       {{"gdbus", "(<<uint32 0>>,)\n"}, {"color-scheme", "'prefer-dark'\n"}}, {true, true},
       {"gdbus", "color-scheme"}},
      {"portal no preference, nothing else", true, {{"gdbus", "(<<uint32 0>>,)\n"}}, {false, true},
       {"gdbus", "color-scheme", "gtk-theme"}},
      {"no bus: portal skipped", false, {{"gdbus", "(<<uint32 1>>,)\n"}, {"color-scheme", "'prefer-light'\n"}},
       {false, true}, {"color-scheme"}},
      {"gtk theme named dark", true, {{"color-scheme", "'default'\n"}, {"gtk-theme", "'Adwaita-dark'\n"}},
       {true, true}, {"gdbus", "color-scheme", "gtk-theme"}},
      {"gtk theme named otherwise", true, {{"gtk-theme", "'Adwaita'\n"}}, {false, true},
       {"gdbus", "color-scheme", "gtk-theme"}},
      {"nothing readable", true, {}, {false, false}, {"gdbus", "color-scheme", "gtk-theme"}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDesktop d;
    d.answers = c.answers;
    auto p = d.make(c.bus);
    EXPECT_EQ(p.probe(), c.want);
    EXPECT_EQ(d.asked, c.asked);
    if (c.bus && !d.asked.empty() && d.asked[0] == "gdbus") {
      // Exactly one entry, even where three programs were asked: the bus address is passed to
      // gdbus and not to the settings calls.
      ASSERT_EQ(d.busEnv.size(), 1u);
      EXPECT_EQ(d.busEnv[0], "unix:path=/nonexistent/bus");
    }
  }
}

TEST(DesktopProbe, RealProgramsNeverBlockLong) {
  // Whatever this machine has (a bus or none, gsettings or none), the probe
  // comes back within its budget and never claims a dark desktop it could
  // not read.
  DesktopProbe::Options o;
  o.budget = 1500ms;
  DesktopProbe p(o);
  auto t0 = std::chrono::steady_clock::now();
  ProbeResult r = p.probe();
  // Far above the 1.5 s budget, so a busy machine does not fail the test while a real hang still
  // does.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
  if (!r.ok) {
    EXPECT_FALSE(r.dark);
  }
}

TEST(RunProgram, OutputExitCodeTimeoutAndMissingProgram) {
  auto r = base::runProgram({"sh", "-c", "printf 'a b'; exit 3"});
  ASSERT_TRUE(r) << r.error().what();
  EXPECT_EQ(r->out, "a b");
  // A program that ran and exited with a non-zero code is a result, not an error.
  EXPECT_EQ(r->exitCode, 3);

  // Arguments are passed as they are, never through a shell.
  r = base::runProgram({"printf", "%s|", "$HOME", "; echo x"});
  ASSERT_TRUE(r);
  // printf reuses its format for each remaining argument, which gives two pieces. A shell would
  // have expanded $HOME and run the echo.
  EXPECT_EQ(r->out, "$HOME|; echo x|");

  base::RunOptions env;
  env.env = {{"VYR_PROBE_TEST", "v1"}};
  r = base::runProgram({"sh", "-c", "printf %s \"$VYR_PROBE_TEST\""}, env);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->out, "v1");

  base::RunOptions quick;
  quick.timeout = 200ms;
  auto t0 = std::chrono::steady_clock::now();
  // The grandchild keeps the pipe open; the whole group is ended.
  r = base::runProgram({"sh", "-c", "sleep 30 & sleep 30"}, quick);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().timeout());
  // Well under the 30 s of the sleeps. Ending only the direct child would leave the pipe open, and
  // a read to its end would wait for the grandchild.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);

  r = base::runProgram({"vyr-no-such-program-here"});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(base::Code::NotFound));
  EXPECT_FALSE(base::findProgram("vyr-no-such-program-here"));
  EXPECT_TRUE(base::findProgram("sh"));
}

}  // namespace
}  // namespace theme
