// The program against a host whose screen is hostile: the demo host with
// -hostile-picture gives its screen the largest size (16384 x 16384) and
// sends, once a second, a flat JPEG tile of that size (one MiB that would
// take seconds of a core and a gigabyte to decode) and a red mark in the
// middle of the picture. The viewer, started with "-connect -host
// 127.0.0.1", both in a network namespace of their own on the test's X
// display, must show the picture (black, with the mark) and stay small and
// quick while the tiles keep coming: its peak memory and CPU time stay
// within bounds, the user's Disconnect is said to the host and hands the
// memory back, and the program's end finds no task still at work. Run with a
// limit on its data that cannot hold such a picture, the tab says so, and
// asked to end while the tiles keep coming it finds no task still at work.
// Screenshots go to the build folder ("hostile-*.png").
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "tests/program/demo_window.hpp"
#include "tests/program/window_grab.hpp"
#include "theme/palettes.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using img = openh264::RGBAImage;
using programtest::box;
using programtest::capture;
using programtest::largestBand;
using programtest::slurp;
using programtest::waitFor;

constexpr double kMiB = 1024.0 * 1024.0;

// A "Key:  N kB" line of the process's status, in bytes; 0 when gone.
double statusBytes(pid_t pid, const std::string& key) {
  std::ifstream f(fmt::format("/proc/{}/status", pid));
  std::string line;
  while (std::getline(f, line))
    if (line.rfind(key, 0) == 0) return double(std::stoll(line.substr(key.size()))) * 1024.0;
  return 0;
}

// The CPU time the process has used, in seconds.
double cpuSeconds(pid_t pid) {
  std::ifstream f(fmt::format("/proc/{}/stat", pid));
  std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const auto close = all.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(all.substr(close + 2));
  std::string field;
  double ticks = 0;
  // Fields after the name: state is the 3rd; utime and stime the 14th and 15th.
  for (int i = 3; i <= 15 && rest >> field; ++i)
    if (i >= 14) ticks += std::stod(field);
  return ticks / double(::sysconf(_SC_CLK_TCK));
}

int redPixels(const img& s) { return programtest::countNear(s, 230, 30, 30, 60); }

// The box of the pixels near a colour within [x0,x1) x [y0,y1): small text
// has few pixels of its exact colour.
box colourBox(const img& s, gui::Color c, int tol, int x0, int y0, int x1, int y1) {
  box b;
  for (int y = std::max(0, y0); y < std::min(y1, s.height); ++y)
    for (int x = std::max(0, x0); x < std::min(x1, s.width); ++x)
      if (programtest::near(s, x, y, c, tol)) b.add(x, y);
  return b;
}

class HostilePicture : public programtest::DemoWindowTest {
 protected:
  HostilePicture() : DemoWindowTest("hostile") {}

  bool tilesSent(int n) { return demoSaid(fmt::format("hostile tiles sent: {}\n", n)); }

  void endLeavesNoTask(const char* when) {
    const auto took = DemoWindowTest::endLeavesNoTask();
    std::printf("hostile picture: SIGTERM %s to the end %lld ms\n", when, static_cast<long long>(took.count()));
  }
};

}  // namespace

TEST_F(HostilePicture, AHugePictureAndHostileTilesCostTheProgramLittle) {
  start("-hostile-picture");
  ASSERT_TRUE(window()) << logs();
  // The picture, fitted: black with the red mark in its middle.
  img shot;
  ASSERT_TRUE(waitFor([&] {
    shot = programtest::grabWindow(win);
    return !shot.empty() && redPixels(shot) > 100;
  }, 60s)) << "no red mark on the window" << (shoot("fail-mark"), "") << logs();
  shoot("1-picture");
  // Five rounds of hostile tiles: each refused from its header, never
  // decoded.
  ASSERT_TRUE(waitFor([&] { return tilesSent(5); }, 60s)) << logs();
  const std::string refusal = "screen: refused a tile of 16384x16384 at (0, 0): over the limit of 16777216 pixels";
  ASSERT_TRUE(waitFor([&] {
    const std::string v = slurp(home / "viewer.log");
    std::size_t n = 0;
    for (std::size_t at = v.find(refusal); at != std::string::npos; at = v.find(refusal, at + 1)) ++n;
    return n >= 5;
  }, 30s)) << logs();
  const double peak = statusBytes(pid, "VmHWM:") / kMiB;
  const double cpu = cpuSeconds(pid);
  // A picture of 16384 x 16384 costs gigabytes and a tile seconds when
  // they are taken as they come.
  std::printf("hostile picture: the viewer's peak resident memory %.0f MiB, CPU %.2f s since its start\n", peak, cpu);
  EXPECT_LT(peak, 600) << "peak resident memory, MiB";
  EXPECT_LT(cpu, 10) << "CPU seconds since the start";
  // The window still draws: the picture as before, and its controls.
  shot = shoot("2-after-tiles");
  EXPECT_GT(redPixels(shot), 100);

  // Disconnect, in the header's danger colour at its right.
  theme::setViewerTheme(theme::Nightshine);
  // (Below the tab strip, whose close button at the far right is red too.)
  const box disconnect = colourBox(shot, theme::viewerPalette().danger, 60, shot.width * 3 / 4, shot.height / 20,
                                   shot.width, shot.height / 8);
  ASSERT_GT(disconnect.n, 20) << "no Disconnect in the header";
  auto click = [&](const box& b) {
    (void)capture(fmt::format("xdotool mousemove --window {0} {1} {2} sleep 0.2 mousedown 1 sleep 0.15 mouseup 1", win,
                              b.cx(), b.cy()));
  };
  click(disconnect);
  // The dialog that asks first: its Disconnect, filled in that colour.
  box confirm;
  ASSERT_TRUE(waitFor([&] {
    shot = programtest::grabWindow(win);
    confirm = shot.empty() ? box{}
                           : largestBand(shot, theme::viewerPalette().danger, shot.width / 4, shot.height / 4,
                                         shot.width * 3 / 4, shot.height * 3 / 4);
    return confirm.n > 200;
  }, 30s)) << "no dialog to confirm the Disconnect" << (shoot("fail-confirm"), "") << logs();
  click(confirm);
  ASSERT_TRUE(waitFor([&] { return slurp(home / "demo.log").find("control bye") != std::string::npos; }, 30s))
      << (shoot("fail-disconnect"), "") << logs();
  // The picture's memory goes back once the session is over.
  EXPECT_TRUE(waitFor([&] { return statusBytes(pid, "VmRSS:") / kMiB < 400; }, 20s))
      << "resident after Disconnect: " << statusBytes(pid, "VmRSS:") / kMiB << " MiB";
  std::printf("hostile picture: resident after Disconnect %.0f MiB\n", statusBytes(pid, "VmRSS:") / kMiB);
  shoot("3-disconnected");

  endLeavesNoTask("after Disconnect");
}

// With a limit on its data that cannot hold a picture of 16384 x 16384, the
// program refuses it and the tab says why instead of a black picture; the
// hostile tiles that keep coming are refused as before.
TEST_F(HostilePicture, APictureTheMemoryCannotHoldIsSaidInTheTab) {
  start("-hostile-picture -hostile-no-mark", "prlimit --data=2147483648 -- ");
  ASSERT_TRUE(window()) << logs();
  ASSERT_TRUE(waitFor([&] { return tilesSent(2); }, 60s)) << logs();
  ASSERT_TRUE(waitFor([&] {
    return slurp(home / "viewer.log").find("screen: refused a framebuffer of 16384x16384: not enough free memory") !=
           std::string::npos;
  }, 30s)) << logs();
  // The tab's stage says why, in the muted colour, where the picture would
  // be (before, it says that it waits for the picture).
  theme::setViewerTheme(theme::Nightshine);
  const gui::Color muted = theme::viewerPalette().muted;
  const std::string said =
      "The remote screen is 16384 × 16384 pixels — more than the memory free on this computer can hold, so no "
      "picture can be shown. Closing other programs may help.";
  ASSERT_TRUE(waitFor([&] { return programtest::shownText(home).find(said) != std::string::npos; }, 30s))
      << "the stage does not say why; the window shows: " << programtest::shownText(home)
      << (shoot("fail-no-memory"), "") << logs();
  for (const auto& r : programtest::shownRuns(home))
    if (r.text.size() > 8 && said.find(r.text) != std::string::npos) {
      EXPECT_EQ(r.color, muted) << r.text;
    }
  const img shot = shoot("4-no-memory");
  EXPECT_EQ(redPixels(shot), 0);
  // Asked to end while the tiles keep coming, the program finds none of its
  // tasks still at work on one.
  ASSERT_TRUE(waitFor([&] { return tilesSent(3); }, 60s)) << logs();
  endLeavesNoTask("in the session");
}
