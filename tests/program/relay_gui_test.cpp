// The program reaching hosts as a user starts it, each run in a network
// namespace of its own (loopback only) on the test's X display, with a home
// folder of the test's own:
// - by ten-digit ID: the relay double, the host with that ID behind it, and
//   another machine at the LAN address the relay lists for the host. The
//   viewer finds the relay through its settings (environment), passes over
//   the machine with the other ID and reaches the right host through the
//   relay; the window shows that host's picture.
// - by an address with a port in "-host": the session comes up, the target
//   is kept as the last used one, and a later "-connect" alone dials it.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include <fmt/format.h>

#include "testkit/media/png_encode.hpp"
#include "tests/program/window_grab.hpp"
#include "theme/palettes.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using programtest::capture;
using programtest::slurp;
using programtest::waitFor;

constexpr const char* kTokenKey = "rig-relay-token-key-0123456789abcdef";

// "name value" lines.
std::map<std::string, int> readStatus(const fs::path& p) {
  std::map<std::string, int> m;
  std::ifstream f(p);
  std::string k;
  int v;
  while (f >> k >> v) m[k] = v;
  return m;
}

// Everything under a folder whose name is `name`, concatenated.
std::string findAll(const fs::path& root, const std::string& name) {
  std::string out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); ++it)
    if (it->path().filename() == name) out += slurp(it->path());
  return out;
}

class ProgramRun : public ::testing::Test {
 protected:
  void SetUp() override {
    if (std::system("unshare -n true >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "network namespaces are not available here (unshare -n failed): the program cannot run "
                      "with loopback only";
    char t[] = "/tmp/program-relay-XXXXXX";
    home = ::mkdtemp(t);
    for (const char* d : {"config", "cache", "data"}) fs::create_directories(home / d);
    // The quiet log is on, so the test can read what the viewer decided.
    std::ofstream(home / "config" / "qev-viewer-prefs.json") << R"({"quietLog": true})";
  }
  void TearDown() override {
    stop();
    if (!home.empty()) fs::remove_all(home);
  }

  // Runs the shell script in a fresh network namespace, in a process group
  // of its own, with the test's home.
  void start(const std::string& script) {
    pid = fork();
    if (pid == 0) {
      ::setpgid(0, 0);
      std::string h = home.string();
      ::setenv("HOME", h.c_str(), 1);
      ::setenv("XDG_CONFIG_HOME", (h + "/config").c_str(), 1);
      ::setenv("XDG_CACHE_HOME", (h + "/cache").c_str(), 1);
      ::setenv("XDG_DATA_HOME", (h + "/data").c_str(), 1);
      execlp("unshare", "unshare", "-n", "sh", "-c", script.c_str(), nullptr);
      _exit(127);
    }
  }
  void stop() {
    if (pid > 0) {
      ::kill(-pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      pid = -1;
    }
  }

  // The primary window's content once cond holds for it (or the last try).
  openh264::RGBAImage shotWhen(const std::function<bool(const openh264::RGBAImage&)>& cond, std::chrono::seconds limit) {
    std::string id;
    openh264::RGBAImage shot;
    waitFor([&] {
      if (id.empty()) id = capture("xdotool search --name 'connect to a computer$' 2>/dev/null | head -n1");
      if (id.empty()) return false;
      shot = programtest::grabWindow(std::stoul(id));
      return !shot.empty() && cond(shot);
    }, limit);
    return shot;
  }

  void keep(const openh264::RGBAImage& shot, const std::string& name) {
    if (shot.empty()) return;
    const char* build = std::getenv("VYR_BUILD_DIR");
    fs::path out = fs::path(build ? build : ".") / name;
    if (auto png = testkit::media::encodePNG(shot))
      std::ofstream(out, std::ios::binary).write(reinterpret_cast<const char*>(png->data()), std::streamsize(png->size()));
  }

  fs::path home;
  pid_t pid = -1;
};

}  // namespace

TEST_F(ProgramRun, AHostIsReachedByItsIDThroughTheRelayAndAnotherMachineIsPassedOver) {
  start(fmt::format(
      "ip link set lo up && ip addr add 10.77.0.2/32 dev lo && "
      "{0} -dir {1} -lan 10.77.0.2 -key {2} > {1}/rig.log 2>&1 & "
      "for i in $(seq 200); do [ -s {1}/rig.url ] && break; sleep 0.1; done; "
      "VYR_RELAY_PLAIN=$(cat {1}/rig.url) VYR_RELAY_SECURE=wss://127.0.0.1:9/relay VYR_RELAY_TOKEN_KEY={2} "
      "exec {3} -connect -host '111 111 1111' > {1}/viewer.log 2>&1",
      RELAY_RIG, home.string(), kTokenKey, VIEWER));
  auto status = [&] { return readStatus(home / "rig.status"); };
  ASSERT_TRUE(waitFor([&] { return status()["right-sessions"] >= 1; }, 90s))
      << "rig:\n" << slurp(home / "rig.log") << slurp(home / "rig.status") << "viewer:\n" << slurp(home / "viewer.log");

  // The window shows the session with the right host's picture (its colour
  // over a good part of the window) and the connected state.
  theme::setViewerTheme(theme::Nightshine);
  const gui::Color ok = theme::viewerPalette().ok;
  auto shot = shotWhen([&](const openh264::RGBAImage& img) {
    return programtest::countNear(img, 40, 200, 220, 40) > img.width * img.height / 20 &&
           programtest::countNear(img, ok.r, ok.g, ok.b, 24) >= 10;
  }, 60s);
  keep(shot, "program-relay-id.png");
  ASSERT_FALSE(shot.empty());
  EXPECT_GT(programtest::countNear(shot, 40, 200, 220, 40), shot.width * shot.height / 20)
      << "the right host's picture is not on the window";
  EXPECT_GE(programtest::countNear(shot, ok.r, ok.g, ok.b, 24), 10) << "no connected state on the window";
  EXPECT_LT(programtest::countNear(shot, 220, 30, 30, 40), shot.width * shot.height / 100)
      << "the other machine's picture is on the window";

  // The other machine was asked who it is and never for a session; the
  // relay carried the session, with tokens signed with the configured key.
  auto st = status();
  EXPECT_GE(st["lookups"], 1);
  EXPECT_GE(st["viewer-requests"], 1);
  EXPECT_GE(st["relayed-sessions"], 1);
  EXPECT_EQ(st["bad-tokens"], 0);
  EXPECT_GE(st["wrong-connections"], 1);
  EXPECT_EQ(st["wrong-stream-requests"], 0);
  EXPECT_EQ(st["wrong-sessions"], 0);
  const std::string quiet = findAll(home, "quiet.log");
  EXPECT_NE(quiet.find("direct: the LAN endpoint answered as host 2222222222, not 1111111111 — passed over"),
            std::string::npos)
      << quiet;
  EXPECT_NE(quiet.find("connect: no quick direct path — relay"), std::string::npos) << quiet;
  // The ID is the last used target.
  EXPECT_TRUE(waitFor([&] { return slurp(home / "config" / "qev-viewer-prefs.json").find(R"("host": "1111111111")") !=
                                   std::string::npos; }, 20s))
      << slurp(home / "config" / "qev-viewer-prefs.json");
}

TEST_F(ProgramRun, AnAddressWithItsPortOnTheCommandLineAndTheLastUsedTarget) {
  const std::string script = fmt::format(
      "ip link set lo up && "
      "{0} -port 9211 -size 640x360 > {1}/demo.log 2>&1 & "
      "for i in $(seq 100); do grep -q listening {1}/demo.log 2>/dev/null && break; sleep 0.1; done; "
      "exec {2} -connect {3} > {1}/viewer.log 2>&1",
      DEMO_HOST, home.string(), VIEWER, "{}");
  start(fmt::format(fmt::runtime(script), "-host ws://127.0.0.1:9211"));
  ASSERT_TRUE(waitFor([&] { return slurp(home / "demo.log").find("a viewer connected") != std::string::npos; }, 60s))
      << "demo host:\n" << slurp(home / "demo.log") << "viewer:\n" << slurp(home / "viewer.log");
  ASSERT_TRUE(waitFor([&] {
    const std::string p = slurp(home / "config" / "qev-viewer-prefs.json");
    return p.find(R"("host": "127.0.0.1")") != std::string::npos && p.find(R"("port": 9211)") != std::string::npos;
  }, 20s)) << slurp(home / "config" / "qev-viewer-prefs.json");
  stop();

  // A later start without a target dials the one used last.
  fs::remove(home / "demo.log");
  start(fmt::format(fmt::runtime(script), ""));
  ASSERT_TRUE(waitFor([&] { return slurp(home / "demo.log").find("a viewer connected") != std::string::npos; }, 60s))
      << "demo host:\n" << slurp(home / "demo.log") << "viewer:\n" << slurp(home / "viewer.log");
  // The host's picture (its colour bars) is on the window.
  auto shot = shotWhen([](const openh264::RGBAImage& img) {
    return programtest::countNear(img, 235, 235, 16, 40) > img.width * img.height / 100;
  }, 60s);
  keep(shot, "program-last-target.png");
  EXPECT_GT(programtest::countNear(shot, 235, 235, 16, 40), shot.width * shot.height / 100);
}
