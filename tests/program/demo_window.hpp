#pragma once
// A whole-program test's run against the demo host: a home of its own, the
// demo host and the viewer ("-connect -host 127.0.0.1") in a network
// namespace, the session's window once the host serves it, screenshots of
// it, both programs' logs, and the viewer's end by SIGTERM. TearDown ends
// everything the run started, whatever path the test took.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "tests/program/window_grab.hpp"

namespace programtest {

class DemoWindowTest : public ::testing::Test {
 protected:
  // shotPrefix names this test's screenshots ("<prefix>-<name>.png").
  explicit DemoWindowTest(std::string shotPrefix) : shotPrefix_(std::move(shotPrefix)) {}

  void SetUp() override {
    std::string t = "/tmp/program-" + shotPrefix_ + "-XXXXXX";
    home = ::mkdtemp(t.data());
    std::filesystem::create_directories(home / "config");
    std::filesystem::create_directories(home / "files");
    std::ofstream(home / "config" / "qev-viewer-prefs.json") << R"({"winW": 1280, "winH": 860})";
  }
  void TearDown() override {
    // The viewer may be collected already; its group (the demo host) is
    // still ended here.
    stopRun(pid);
    std::filesystem::remove_all(home);
  }

  // viewerPrefix goes before the viewer's path (a limit, another user).
  void start(const std::string& demoArgs, const std::string& viewerPrefix = "") {
    pid = startInNamespace(home, DEMO_HOST, fmt::format("-port 9150 -folder {}/files {}", home.string(), demoArgs),
                           viewerAs + viewerPrefix + VIEWER, "-connect -host 127.0.0.1");
  }
  // The viewer runs as a normal user, as users run it: as root (where the
  // tests run in CI) under the user nobody, who then owns the test's home.
  void asNormalUser() {
    bool failed = false;
    viewerAs = normalUserPrefix(home, &failed);
    ASSERT_FALSE(failed) << "the home could not be given to the user nobody";
  }
  // The session's window, once the demo host serves it.
  bool window() {
    using namespace std::chrono_literals;
    if (!waitFor([&] { return demoSaid("a viewer connected"); }, 60s)) return false;
    std::string id;
    if (!waitFor([&] { return !(id = capture("xdotool search --name 'connect to a computer$' 2>/dev/null | head -n1")).empty(); },
                 30s))
      return false;
    win = std::stoul(id);
    return true;
  }
  openh264::RGBAImage shoot(const std::string& name) {
    openh264::RGBAImage shot = grabWindow(win);
    keepShot(shot, shotPrefix_ + "-" + name + ".png");
    return shot;
  }
  std::string logs() { return "\ndemo host:\n" + slurp(home / "demo.log") + "\nviewer:\n" + slurp(home / "viewer.log"); }
  bool demoSaid(const std::string& line) { return slurp(home / "demo.log").find(line) != std::string::npos; }

  // SIGTERM: the viewer ends within its bound with no task left running (a
  // decode that went on would be named). Returns how long it took.
  std::chrono::milliseconds endLeavesNoTask() {
    using namespace std::chrono_literals;
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(::kill(pid, SIGTERM), 0);
    int status = 0;
    EXPECT_TRUE(waitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 20s)) << logs();
    EXPECT_EQ(slurp(home / "viewer.log").find("while these tasks still run"), std::string::npos) << logs();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
  }

  std::filesystem::path home;
  std::string viewerAs;
  pid_t pid = -1;
  unsigned long win = 0;

 private:
  std::string shotPrefix_;
};

}  // namespace programtest
