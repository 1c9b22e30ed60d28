// The program against a host that sends its whole screen as one tile: the
// demo host with -one-tile-picture sends its screen, four flat quarters
// (green, blue, cyan and magenta from the top left), as one JPEG tile after
// its size, and again every 5 seconds. The viewer, started with "-connect
// -host 127.0.0.1", both in a network namespace of their own on the test's
// X display, must draw an 8K screen (7680 x 4320) sent so, fitted in its
// window, and refuse nothing of it. With -refused-tile the host also sends,
// from its tenth second on, once a second a tile over what a viewer decodes
// at once: the picture stays, and words appear over it, in the warning
// colour, that were not there before (the viewer run as a normal user, as
// users run it). Each run ends with SIGTERM and finds no task still at
// work. Screenshots go to the build folder ("one-tile-*.png").
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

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
using programtest::slurp;
using programtest::waitFor;

// The quarters of the host's screen, from the top left.
constexpr std::array<gui::Color, 4> kQuarters = {gui::Color{40, 200, 60, 255}, gui::Color{40, 80, 220, 255},
                                                 gui::Color{40, 200, 210, 255}, gui::Color{210, 40, 200, 255}};

// The box of the pixels near a colour; small flat areas are counted too.
box colourBox(const img& s, gui::Color c, int tol) {
  box b;
  for (int y = 0; y < s.height; ++y)
    for (int x = 0; x < s.width; ++x)
      if (programtest::near(s, x, y, c, tol)) b.add(x, y);
  return b;
}

// All four quarters show, each a large area, in their places: the whole
// picture arrived and is drawn.
bool quartersShown(const img& s) {
  if (s.empty()) return false;
  std::array<box, 4> q;
  for (std::size_t i = 0; i < 4; ++i) {
    q[i] = colourBox(s, kQuarters[i], 30);
    if (q[i].n < 20000) return false;
  }
  return q[0].cx() < q[1].cx() && q[2].cx() < q[3].cx() && q[0].cy() < q[2].cy() && q[1].cy() < q[3].cy();
}

class OneTilePicture : public programtest::DemoWindowTest {
 protected:
  OneTilePicture() : DemoWindowTest("one-tile") {}
};

}  // namespace

// An 8K screen sent as one tile is drawn whole, fitted in the window, and
// again each time it comes; nothing of it is refused.
TEST_F(OneTilePicture, AnEightKScreenSentAsOneTileIsDrawn) {
  start("-size 7680x4320 -one-tile-picture");
  ASSERT_TRUE(window()) << logs();
  img shot;
  ASSERT_TRUE(waitFor([&] {
    shot = programtest::grabWindow(win);
    return quartersShown(shot);
  }, 60s)) << "the four quarters of the picture are not on the window" << (shoot("fail-8k"), "") << logs();
  shoot("1-8k");
  // It keeps coming and keeps being drawn.
  ASSERT_TRUE(waitFor([&] { return demoSaid("whole-screen tiles sent: 3\n"); }, 60s)) << logs();
  shot = shoot("2-8k-again");
  EXPECT_TRUE(quartersShown(shot));
  const std::string viewer = slurp(home / "viewer.log");
  EXPECT_EQ(viewer.find("screen: refused"), std::string::npos) << logs();
  endLeavesNoTask();
}

// A tile the viewer refuses is said over the picture, which stays: words in
// the warning colour appear where there were none before the refusals.
TEST_F(OneTilePicture, ARefusedTileIsSaidOverThePicture) {
  asNormalUser();
  start("-size 1280x720 -one-tile-picture -refused-tile");
  ASSERT_TRUE(window()) << logs();
  img before;
  ASSERT_TRUE(waitFor([&] {
    before = programtest::grabWindow(win);
    return quartersShown(before);
  }, 60s)) << "the four quarters of the picture are not on the window" << (shoot("fail-picture"), "") << logs();
  // The shot before the first refusal, which the host sends from its tenth
  // second on.
  ASSERT_FALSE(demoSaid("tiles to refuse sent:")) << "the refusals began before the picture was seen" << logs();
  programtest::keepShot(before, "one-tile-3-before.png");
  ASSERT_TRUE(waitFor([&] { return demoSaid("tiles to refuse sent: 2\n"); }, 60s)) << logs();
  ASSERT_TRUE(waitFor([&] {
    return slurp(home / "viewer.log").find("screen: refused a tile of 16384x16384") != std::string::npos;
  }, 30s)) << logs();
  // Below the header (the top tenth of the window, where the session's
  // chip may use the same colour), over or beside the picture.
  const gui::Color warns[] = {theme::viewerPaletteOf(theme::kDarkTable).warn,
                              theme::viewerPaletteOf(theme::kLightTable).warn};
  img shot;
  box said;
  ASSERT_TRUE(waitFor([&] {
    shot = programtest::grabWindow(win);
    if (shot.empty() || shot.width != before.width || shot.height != before.height) return false;
    for (const auto& c : warns) {
      said = programtest::largestBand(shot, c, 0, shot.height / 10, shot.width, shot.height, &before);
      if (said.n > 60) return true;
    }
    return false;
  }, 30s)) << "no words over the picture" << (shoot("fail-said"), "") << logs();
  shoot("4-said");
  EXPECT_TRUE(quartersShown(shot)) << "the picture went";
  EXPECT_GT(said.x1 - said.x0, 100) << "a line of words";
  endLeavesNoTask();
}
