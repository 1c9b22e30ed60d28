// The program as a newcomer runs it: the demo host and the viewer with
// "-connect -host 127.0.0.1" in a network namespace of their own (loopback
// only) on the test's X display, with a home folder of the test's own. The
// test waits until the demo host serves the viewer's session, takes a
// screenshot of the primary window, keeps it as "program-demo.png" in the
// build folder, and checks that it shows a live session tab: not a blank
// window, the connected state drawn in the palette's colour for it, and the
// colour bars of the host's test picture.
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "tests/program/demo_run.hpp"
#include "theme/palettes.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace demotest;


// The window manager reads the program's title as the text it is (title
// bar, task bar, switcher), whatever LANG says, and in the language the
// viewer is set to: the EWMH name and the old name both hold it in UTF-8,
// read back with xprop.
TEST_F(DemoRun, TheWindowsTitleReachesTheWindowManagerInEveryLocale) {
  struct Case {
    const char* lang;  // LANG; nullptr: unset
    const char* prefs;  // the viewer's language setting; nullptr: none
    std::string title;
  } const cases[] = {
      {nullptr, nullptr, "VYR Viewer \u2014 connect to a computer"},
      {"C", nullptr, "VYR Viewer \u2014 connect to a computer"},
      {"C.UTF-8", nullptr, "VYR Viewer \u2014 connect to a computer"},
      {nullptr, "mk", "VYR Viewer \u2014 поврзете се со компјутер"},
  };
  const char* before = std::getenv("LANG");
  const std::string kept = before ? before : "";
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("LANG {}, language {}", c.lang ? c.lang : "unset", c.prefs ? c.prefs : "unset"));
    ::unsetenv("LC_ALL");
    if (c.lang)
      ::setenv("LANG", c.lang, 1);
    else
      ::unsetenv("LANG");
    fs::remove(home / "config" / "qev-viewer-prefs.json");
    if (c.prefs) std::ofstream(home / "config" / "qev-viewer-prefs.json") << fmt::format(R"({{"lang": "{}"}})", c.prefs);
    start();
    std::string id;
    ASSERT_TRUE(waitFor([&] { return !(id = capture("xdotool search --name '^VYR Viewer' 2>/dev/null | head -n1")).empty(); }, 30s))
        << slurp(home / "viewer.log");
    std::string props;
    const bool right = waitFor(
        [&] {
          props = capture("LC_ALL=C.UTF-8 xprop -id " + id + " _NET_WM_NAME WM_NAME 2>&1");
          return props.find("_NET_WM_NAME(UTF8_STRING) = \"" + c.title + "\"") != std::string::npos &&
                 props.find("\nWM_NAME(UTF8_STRING) = \"" + c.title + "\"") != std::string::npos;
        },
        10s);
    EXPECT_TRUE(right) << props;
    programtest::stopRun(pid);
    pid = -1;
    ASSERT_TRUE(waitFor([&] { return capture("xdotool search --name '^VYR Viewer' 2>/dev/null").empty(); }, 30s))
        << "the window stayed after its program ended";
  }
  if (before)
    ::setenv("LANG", kept.c_str(), 1);
  else
    ::unsetenv("LANG");
}

TEST_F(DemoRun, ThePrimaryWindowShowsALiveSessionWithTheDemoHost) {
  start();
  ASSERT_TRUE(waitFor([&] { return slurp(home / "demo.log").find("a viewer connected") != std::string::npos; }, 60s))
      << "demo host:\n" << slurp(home / "demo.log") << "viewer:\n" << slurp(home / "viewer.log");
  std::string id;
  ASSERT_TRUE(waitFor([&] { return !(id = capture("xdotool search --name 'connect to a computer$' 2>/dev/null | head -n1")).empty(); }, 30s))
      << slurp(home / "viewer.log");

  // The session reaches "connected" on the window: its state is drawn in
  // the palette's colour for it (the dark mode of a fresh home).
  theme::setViewerTheme(theme::Nightshine);
  const gui::Color ok = theme::viewerPalette().ok;
  openh264::RGBAImage shot;
  auto okPixels = [&](const openh264::RGBAImage& img) {
    int n = 0;
    for (int y = 0; y < img.height; ++y)
      for (int x = 0; x < img.width; ++x) {
        const std::uint8_t* p = img.row(y) + std::size_t(x) * 4;
        if (std::abs(p[0] - ok.r) + std::abs(p[1] - ok.g) + std::abs(p[2] - ok.b) <= 24) ++n;
      }
    return n;
  };
  // The host's test picture: its colour bars, each over a good part of the window.
  auto bars = [](const openh264::RGBAImage& img) {
    for (auto [r, g, b] : {std::array<int, 3>{235, 235, 16}, {16, 235, 235}, {235, 16, 235}}) {
      int n = 0;
      for (int y = 0; y < img.height; ++y)
        for (int x = 0; x < img.width; ++x) {
          const std::uint8_t* p = img.row(y) + std::size_t(x) * 4;
          if (std::abs(p[0] - r) + std::abs(p[1] - g) + std::abs(p[2] - b) <= 40) ++n;
        }
      if (n < img.width * img.height / 100) return false;
    }
    return true;
  };
  bool live = waitFor([&] {
    shot = grabWindow(std::stoul(id));
    return !shot.empty() && okPixels(shot) >= 10 && bars(shot);
  }, 60s);

  // Kept for a look.
  if (!shot.empty()) {
    const char* build = std::getenv("VYR_BUILD_DIR");
    fs::path out = fs::path(build ? build : ".") / "program-demo.png";
    if (auto png = testkit::media::encodePNG(shot)) std::ofstream(out, std::ios::binary).write(
        reinterpret_cast<const char*>(png->data()), std::streamsize(png->size()));
  }
  ASSERT_FALSE(shot.empty());
  EXPECT_GE(shot.width, 680);
  EXPECT_GE(shot.height, 420);
  // Not blank: many colours, and no colour covers nearly all of it.
  std::set<std::uint32_t> colours;
  std::map<std::uint32_t, int> counts;
  for (int y = 0; y < shot.height; ++y)
    for (int x = 0; x < shot.width; ++x) {
      const std::uint8_t* p = shot.row(y) + std::size_t(x) * 4;
      std::uint32_t c = std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2];
      colours.insert(c);
      ++counts[c];
    }
  int most = 0;
  for (auto& [c, n] : counts) most = std::max(most, n);
  EXPECT_GE(colours.size(), 50u);
  EXPECT_LT(double(most) / (double(shot.width) * shot.height), 0.97);
  EXPECT_TRUE(live) << "no connected state on the window; viewer:\n" << slurp(home / "viewer.log");
  EXPECT_TRUE(bars(shot)) << "the host's test picture is not on the window";
  // The viewer made its device ID, kept it, and sent it with the link.
  std::string device = slurp(home / "config" / "qev-viewer-id");
  EXPECT_EQ(device.size(), 23u);
  EXPECT_NE(slurp(home / "demo.log").find("(device " + device + ")"), std::string::npos) << slurp(home / "demo.log");
}

// The demo host's second viewer asks for control: the program opens "Who is
// on this machine" by itself, and "Give up and leave", clicked where the
// window shows it, reaches the host.
TEST_F(DemoRun, ASecondViewersRequestIsAnsweredInTheProgram) {
  start("-second-viewer Sam -ask-every 2");
  ASSERT_TRUE(waitFor([&] { return slurp(home / "demo.log").find("the second viewer asks for control") != std::string::npos; },
                      60s))
      << "demo host:\n" << slurp(home / "demo.log") << "viewer:\n" << slurp(home / "viewer.log");
  std::string id;
  ASSERT_TRUE(waitFor([&] { return !(id = capture("xdotool search --name 'connect to a computer$' 2>/dev/null | head -n1")).empty(); }, 30s));
  theme::setViewerTheme(theme::Nightshine);
  const gui::Color danger = theme::viewerPalette().danger;
  // The destructive answer: the box of the pixels in the danger colour,
  // which only the dialog's card shows at full strength over the scrim.
  openh264::RGBAImage shot;
  int x0 = 0, y0 = 0, x1 = -1, y1 = -1, n = 0;
  auto findButton = [&] {
    shot = grabWindow(std::stoul(id));
    x0 = shot.width, y0 = shot.height, x1 = -1, y1 = -1, n = 0;
    auto near = [&](int x, int y) {
      const std::uint8_t* p = shot.row(y) + std::size_t(x) * 4;
      return std::abs(p[0] - danger.r) + std::abs(p[1] - danger.g) + std::abs(p[2] - danger.b) <= 12;
    };
    // Rows the button's fill crosses hold a long run of it; the window's
    // red close cross and thin glyphs do not.
    for (int y = 0; y < shot.height; ++y) {
      int row = 0;
      for (int x = 0; x < shot.width; ++x) row += near(x, y);
      if (row < 60) continue;
      for (int x = 0; x < shot.width; ++x)
        if (near(x, y)) {
          ++n;
          x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
        }
    }
    return n > 1500 && x1 - x0 < 300 && y1 - y0 < 80;
  };
  const bool found = waitFor(findButton, 60s);
  if (!shot.empty()) {
    const char* build = std::getenv("VYR_BUILD_DIR");
    fs::path out = fs::path(build ? build : ".") / "program-handover.png";
    if (auto png = testkit::media::encodePNG(shot)) std::ofstream(out, std::ios::binary).write(
        reinterpret_cast<const char*>(png->data()), std::streamsize(png->size()));
  }
  ASSERT_TRUE(found) << n << " pixels in the danger colour, box " << x0 << "," << y0 << " " << x1 << "," << y1;
  // A click as a hand makes it, in the window's own coordinates, once the
  // dialog has stood for a moment: a dialog that opened by itself holds
  // presses back for half a second after it appears or is filled anew (the
  // second viewer asks again every few seconds). A hand whose click came
  // in such a moment clicks again.
  auto answered = [&] {
    return slurp(home / "demo.log").find("control control-response answer leave") != std::string::npos;
  };
  bool gone = false;
  for (int attempt = 0; attempt < 3 && !gone; ++attempt) {
    std::this_thread::sleep_for(800ms);
    if (!findButton()) break;
    std::system(fmt::format("xdotool mousemove --window {} {} {} sleep 0.1 mousedown 1 sleep 0.15 mouseup 1", id,
                            (x0 + x1) / 2, (y0 + y1) / 2)
                    .c_str());
    gone = waitFor(answered, 10s);
  }
  EXPECT_TRUE(gone || waitFor(answered, 30s)) << slurp(home / "demo.log");
  EXPECT_TRUE(waitFor([&] { return slurp(home / "demo.log").find("the second viewer got the answer leave") != std::string::npos; },
                      30s));
}



// The session controls in the left column (a fresh home: dark, menu at the
// side): the picture button below Fit opens the picture panel with its
// colour strips, the Grey tile and a drag of the quality slider reach the
// demo host.
TEST_F(DemoRun, TheSessionControlsSetThePictureOfTheDemoHost) {
  start();
  ASSERT_TRUE(waitFor([&] { return slurp(home / "demo.log").find("a viewer connected") != std::string::npos; }, 60s))
      << "demo host:\n" << slurp(home / "demo.log") << "viewer:\n" << slurp(home / "viewer.log");
  std::string id;
  ASSERT_TRUE(waitFor([&] { return !(id = capture("xdotool search --name 'connect to a computer$' 2>/dev/null | head -n1")).empty(); }, 30s));
  const unsigned long win = std::stoul(id);
  theme::setVYRHomeTheme(theme::Nightshine);
  const gui::Color railGold = theme::homePalette().chromeGold;
  openh264::RGBAImage shot;
  // Fit is active: the lowest signal-yellow area of the left column (the
  // Screen tile above it is yellow too).
  box fit;
  ASSERT_TRUE(waitFor([&] {
    shot = grabWindow(win);
    if (shot.empty() || !colourBars(shot)) return false;
    auto yellow = blobsOf(shot, theme::vyrGold, 12, shot.width / 3, 200);
    if (yellow.size() < 2) return false;
    fit = *std::max_element(yellow.begin(), yellow.end(), [](const box& a, const box& b) { return a.y1 < b.y1; });
    return true;
  }, 60s)) << "no live picture with the controls beside it; viewer:\n" << slurp(home / "viewer.log");
  keep(shot, "program-controls-closed.png");
  // The picture button lies under the PICTURE heading, below the row of
  // Fit: one chip height and a half below it, measured by Fit's height.
  const int chip = fit.y1 - fit.y0 + 1;
  auto clickAt = [&](int x, int y) {
    (void)capture(fmt::format("xdotool mousemove --window {} {} {} sleep 0.1 mousedown 1 sleep 0.15 mouseup 1", win, x, y));
  };
  clickAt(fit.cx(), fit.y1 + chip * 16 / 10);
  // The panel: the full-colour strip's pure hues in the left column.
  auto panelOpen = [&] {
    shot = grabWindow(win);
    if (shot.empty()) return false;
    const int w = shot.width / 3;
    int red = 0, cyan = 0;
    for (int y = 0; y < shot.height; ++y)
      for (int x = 0; x < w; ++x) {
        red += nearPx(shot, x, y, {255, 0, 0, 255}, 9);
        cyan += nearPx(shot, x, y, {0, 255, 255, 255}, 9);
      }
    return red >= 20 && cyan >= 20;
  };
  ASSERT_TRUE(waitFor(panelOpen, 30s)) << "the picture panel did not open";
  keep(shot, "program-controls-dock.png");
  // The Grey tile: the grey ramp on the row of the strips, right of the
  // first pure red.
  const auto reds = blobsOf(shot, {255, 0, 0, 255}, 9, shot.width / 3, 4);
  ASSERT_FALSE(reds.empty());
  const box red = reds.front();
  int greyX = -1;
  for (int x = red.x1 + 1; x < shot.width / 3 && greyX < 0; ++x) {
    const std::uint8_t* p = shot.row(red.cy()) + std::size_t(x) * 4;
    if (p[0] == p[1] && p[1] == p[2] && p[0] >= 140 && p[0] <= 160) greyX = x;
  }
  ASSERT_GE(greyX, 0) << "no grey ramp beside the full-colour strip";
  clickAt(greyX, red.cy());
  EXPECT_TRUE(waitFor([&] { return slurp(home / "demo.log").find("control colors value 1") != std::string::npos; }, 30s))
      << slurp(home / "demo.log");
  // The quality slider: its filled track with the thumb is an area of the
  // rail yellow long and low (the lit chips and the open picture button
  // are as high as a chip); dragged from its middle to past its left end.
  shot = grabWindow(win);
  ASSERT_FALSE(shot.empty());
  box track;
  for (const box& b : blobsOf(shot, railGold, 12, shot.width / 3, 40))
    if (b.y1 - b.y0 + 1 < chip * 6 / 10 && b.x1 - b.x0 > chip * 2) track = b;
  ASSERT_FALSE(track.empty()) << "no slider track";
  (void)capture(fmt::format("xdotool mousemove --window {0} {1} {2} sleep 0.1 mousedown 1 sleep 0.1 "
                            "mousemove --window {0} {3} {2} sleep 0.1 mousemove --window {0} {4} {2} sleep 0.15 mouseup 1",
                            win, track.cx(), track.cy(), (track.x0 + track.cx()) / 2, std::max(1, track.x0 - 40)));
  EXPECT_TRUE(waitFor([&] { return slurp(home / "demo.log").find("control quality value 20") != std::string::npos; }, 30s))
      << slurp(home / "demo.log");
  shot = grabWindow(win);
  keep(shot, "program-controls-dock-set.png");
}

// A light mode with the Screen's menu on top: the controls stand in a bar
// above the remote picture.
TEST_F(DemoRun, TheSessionControlsStandAboveThePictureInTheBarForm) {
  fs::create_directories(home / "config" / "VYR");
  std::ofstream(home / "config" / "VYR" / "theme.json") << R"({"theme": "sunshine"})";
  std::ofstream(home / "config" / "qev-viewer-prefs.json") << R"({"menuDocks": {"screen": "bar"}})";
  start();
  ASSERT_TRUE(waitFor([&] { return slurp(home / "demo.log").find("a viewer connected") != std::string::npos; }, 60s))
      << "demo host:\n" << slurp(home / "demo.log") << "viewer:\n" << slurp(home / "viewer.log");
  std::string id;
  ASSERT_TRUE(waitFor([&] { return !(id = capture("xdotool search --name 'connect to a computer$' 2>/dev/null | head -n1")).empty(); }, 30s));
  const unsigned long win = std::stoul(id);
  theme::setVYRHomeTheme(theme::Sunshine);
  const gui::Color bg = theme::viewerPalette().bg;
  openh264::RGBAImage shot;
  box fit, bars;
  const bool found = waitFor([&] {
    shot = grabWindow(win);
    if (shot.empty() || !colourBars(shot)) return false;
    // Fit: the signal-yellow area away from the left edge (the Screen tile
    // of the section bar is at it).
    fit = {};
    for (const box& b : blobsOf(shot, theme::vyrGold, 12, shot.width, 200))
      if (b.x0 > shot.width / 20) fit = b;
    const auto yellowBars = blobsOf(shot, {235, 235, 16}, 40, shot.width, 500);
    if (yellowBars.empty()) return false;
    bars = yellowBars.front();
    return !fit.empty();
  }, 60s);
  keep(shot, "program-controls-bar.png");
  ASSERT_TRUE(found) << "viewer:\n" << slurp(home / "viewer.log");
  EXPECT_LT(fit.y1, bars.y0) << "the controls stand above the picture";
  EXPECT_GT(programtest::countNear(shot, bg.r, bg.g, bg.b, 6), shot.width * 8) << "the light mode's background";
}
