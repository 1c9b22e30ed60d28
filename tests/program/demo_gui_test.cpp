// The program as a newcomer runs it: the demo host and the viewer with
// "-connect -host 127.0.0.1" in a network namespace of their own (loopback
// only) on the test's X display, with a home folder of the test's own. The
// test waits until the demo host serves the viewer's session, takes a
// screenshot of the primary window, keeps it as "program-demo.png" in the
// build folder, and checks that it shows a live session tab: not a blank
// window, the connected state drawn in the palette's colour for it, and the
// colour bars of the host's test picture.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "testkit/media/png_encode.hpp"
#include "tests/program/window_grab.hpp"
#include "theme/palettes.hpp"

// Last: Xlib's macros clash with the toolkit's names.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using programtest::capture;
using programtest::slurp;
using programtest::waitFor;

using programtest::grabWindow;

class DemoRun : public ::testing::Test {
 protected:
  void SetUp() override {
    char t[] = "/tmp/program-demo-XXXXXX";
    home = ::mkdtemp(t);
    fs::create_directories(home / "config");
    fs::create_directories(home / "cache");
    fs::create_directories(home / "files");
    std::ofstream(home / "files" / "hello.txt") << "hello\n";
  }
  void TearDown() override {
    programtest::stopRun(pid);
    fs::remove_all(home);
  }

  // Both programs in one fresh network namespace, in a process group of
  // their own.
  void start(const std::string& demoArgs = "") {
    pid = programtest::startInNamespace(home, DEMO_HOST,
                                        fmt::format("-port 9150 -folder {}/files -size 640x360 {}", home.string(), demoArgs),
                                        VIEWER, "-connect -host 127.0.0.1");
  }

  fs::path home;
  pid_t pid = -1;
};

}  // namespace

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

namespace {

// A box of pixels in window coordinates.
struct box {
  int x0 = 0, y0 = 0, x1 = -1, y1 = -1;
  bool empty() const { return x1 < x0; }
  int cx() const { return (x0 + x1) / 2; }
  int cy() const { return (y0 + y1) / 2; }
};

bool nearPx(const openh264::RGBAImage& img, int x, int y, gui::Color c, int tol) {
  const std::uint8_t* p = img.row(y) + std::size_t(x) * 4;
  return std::abs(p[0] - c.r) + std::abs(p[1] - c.g) + std::abs(p[2] - c.b) <= tol;
}

// The connected areas of a colour left of xMax, each at least minPx pixels.
std::vector<box> blobsOf(const openh264::RGBAImage& img, gui::Color c, int tol, int xMax, int minPx) {
  const int W = std::min(img.width, xMax), H = img.height;
  std::vector<std::uint8_t> seen(std::size_t(W) * H, 0);
  std::vector<box> out;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      if (seen[std::size_t(y) * W + x] || !nearPx(img, x, y, c, tol)) continue;
      box b{x, y, x, y};
      int n = 0;
      std::vector<std::pair<int, int>> stack{{x, y}};
      seen[std::size_t(y) * W + x] = 1;
      while (!stack.empty()) {
        auto [px, py] = stack.back();
        stack.pop_back();
        ++n;
        b.x0 = std::min(b.x0, px), b.x1 = std::max(b.x1, px), b.y0 = std::min(b.y0, py), b.y1 = std::max(b.y1, py);
        for (auto [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
          const int qx = px + dx, qy = py + dy;
          if (qx < 0 || qy < 0 || qx >= W || qy >= H || seen[std::size_t(qy) * W + qx]) continue;
          if (!nearPx(img, qx, qy, c, tol)) continue;
          seen[std::size_t(qy) * W + qx] = 1;
          stack.push_back({qx, qy});
        }
      }
      if (n >= minPx) out.push_back(b);
    }
  return out;
}

void keep(const openh264::RGBAImage& shot, const std::string& name) {
  if (shot.empty()) return;
  const char* build = std::getenv("VYR_BUILD_DIR");
  fs::path out = fs::path(build ? build : ".") / name;
  if (auto png = testkit::media::encodePNG(shot))
    std::ofstream(out, std::ios::binary).write(reinterpret_cast<const char*>(png->data()), std::streamsize(png->size()));
}

// The host's test picture: its colour bars, each over a good part of the window.
bool colourBars(const openh264::RGBAImage& img) {
  for (auto [r, g, b] : {std::array<int, 3>{235, 235, 16}, {16, 235, 235}, {235, 16, 235}})
    if (programtest::countNear(img, r, g, b, 40) < img.width * img.height / 200) return false;
  return true;
}

}  // namespace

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

namespace {

// The lines of the demo host's input log, without the session's number.
std::vector<std::string> inputLines(const fs::path& log) {
  std::vector<std::string> out;
  std::istringstream in(slurp(log));
  for (std::string line; std::getline(in, line);) {
    const auto colon = line.find(": ");
    out.push_back(colon == std::string::npos ? line : line.substr(colon + 2));
  }
  return out;
}

bool startsWith(const std::string& s, std::string_view p) { return s.compare(0, p.size(), p) == 0; }

// The keycode the X server's keyboard description names so ("RALT").
int keycodeNamed(const char* name) {
  XkbDescPtr xkb = nullptr;
  Display* d = XOpenDisplay(nullptr);
  if (!d) return 0;
  int found = 0;
  if ((xkb = XkbGetMap(d, 0, XkbUseCoreKbd)) != nullptr) {
    if (XkbGetNames(d, XkbKeyNamesMask, xkb) == Success && xkb->names && xkb->names->keys)
      for (int code = xkb->min_key_code; code <= xkb->max_key_code && !found; ++code)
        if (std::strncmp(xkb->names->keys[code].name, name, XkbKeyNameLength) == 0) found = code;
    XkbFreeKeyboard(xkb, 0, True);
  }
  XCloseDisplay(d);
  return found;
}

}  // namespace

// A user with a German keyboard types "@", "€" and "{" (AltGr with Q, E
// and 7) into the picture of a session: the host gets the three characters
// and no Alt at all. Ctrl pressed right before a click goes down on the
// host before the click, and Shift pressed in the middle of a drag reaches
// the host before the drag's next position, not at the drop.
TEST_F(DemoRun, KeysAndPointerReachTheHostAsTyped) {
  const fs::path log = home / "input.log";
  start("-input-log " + log.string());
  ASSERT_TRUE(waitFor([&] { return slurp(home / "demo.log").find("a viewer connected") != std::string::npos; }, 60s))
      << "demo host:\n" << slurp(home / "demo.log") << "viewer:\n" << slurp(home / "viewer.log");
  std::string id;
  ASSERT_TRUE(waitFor([&] { return !(id = capture("xdotool search --name 'connect to a computer$' 2>/dev/null | head -n1")).empty(); }, 30s));
  const unsigned long win = std::stoul(id);
  // The picture: the middle of its yellow bar.
  openh264::RGBAImage shot;
  box bar;
  ASSERT_TRUE(waitFor([&] {
    shot = grabWindow(win);
    if (shot.empty() || !colourBars(shot)) return false;
    auto yellow = blobsOf(shot, {235, 235, 16, 255}, 40, shot.width, 2000);
    if (yellow.empty()) return false;
    bar = *std::max_element(yellow.begin(), yellow.end(),
                            [](const box& a, const box& b) { return a.y1 - a.y0 < b.y1 - b.y0; });
    return true;
  }, 60s)) << "no live picture; viewer:\n" << slurp(home / "viewer.log");
  auto xdo = [&](const std::string& args) { (void)capture("xdotool " + args); };
  // A click gives the picture the keyboard; the host sees it once the
  // session may send input.
  auto clicked = [&] {
    auto l = inputLines(log);
    return std::find_if(l.begin(), l.end(), [](auto& s) { return startsWith(s, "button 0 up"); }) != l.end();
  };
  ASSERT_TRUE(waitFor([&] {
    xdo(fmt::format("mousemove --window {} {} {} sleep 0.1 mousedown 1 sleep 0.15 mouseup 1", win, bar.cx(), bar.cy()));
    return waitFor(clicked, 3s);
  }, 60s)) << slurp(log) << "\nviewer:\n" << slurp(home / "viewer.log");
  std::this_thread::sleep_for(300ms);
  const std::size_t typedFrom = inputLines(log).size();

  // AltGr on a German layout.
  const int ralt = keycodeNamed("RALT");
  ASSERT_GT(ralt, 0);
  ASSERT_EQ(std::system("setxkbmap -option '' -layout de"), 0);
  xdo(fmt::format("keydown {0} sleep 0.05 key --delay 80 q e 7 sleep 0.05 keyup {0}", ralt));
  auto typedDone = [&] {
    auto l = inputLines(log);
    return std::find(l.begin() + std::ptrdiff_t(std::min(typedFrom, l.size())), l.end(), "text {") != l.end();
  };
  const bool typed = waitFor(typedDone, 20s);
  std::this_thread::sleep_for(300ms);
  (void)std::system("setxkbmap -option '' -layout us");
  ASSERT_TRUE(typed) << slurp(log);
  std::vector<std::string> typedLines;
  {
    auto l = inputLines(log);
    for (std::size_t i = typedFrom; i < l.size(); ++i)
      if (!startsWith(l[i], "move ")) typedLines.push_back(l[i]);
  }
  EXPECT_EQ(typedLines, (std::vector<std::string>{"text @", "text €", "text {"}));

  // Alt+Q with the left Alt, then with the right one, on a US layout,
  // where the right Alt is a second Alt: the host gets the shortcut and not
  // the "q" X gives the key as well; a letter typed after them is text.
  std::size_t from = inputLines(log).size();
  xdo(fmt::format("keydown Alt_L sleep 0.05 key q sleep 0.05 keyup Alt_L sleep 0.1 "
                  "keydown {0} sleep 0.05 key q sleep 0.05 keyup {0} sleep 0.1 key x",
                  ralt));
  ASSERT_TRUE(waitFor([&] {
    auto l = inputLines(log);
    return std::find(l.begin() + std::ptrdiff_t(std::min(from, l.size())), l.end(), "text x") != l.end();
  }, 20s)) << slurp(log);
  {
    std::vector<std::string> l;
    auto all = inputLines(log);
    for (std::size_t i = from; i < all.size(); ++i)
      if (!startsWith(all[i], "move ")) l.push_back(all[i]);
    EXPECT_EQ(l, (std::vector<std::string>{"key AltLeft down", "key KeyQ down", "key KeyQ up", "key AltLeft up",
                                           "key AltLeft down", "key KeyQ down", "key KeyQ up", "key AltLeft up",
                                           "text x"}));
  }

  // Ctrl, then a click, with nothing between them.
  from = inputLines(log).size();
  xdo(fmt::format("mousemove --window {} {} {} sleep 0.3", win, bar.cx() + 10, bar.cy()));
  xdo("keydown --delay 0 ctrl mousedown 1 mouseup 1 sleep 0.2 keyup ctrl");
  ASSERT_TRUE(waitFor([&] {
    auto l = inputLines(log);
    return std::find(l.begin() + std::ptrdiff_t(from), l.end(), "key ControlLeft up") != l.end();
  }, 20s)) << slurp(log);
  {
    std::vector<std::string> l;
    auto all = inputLines(log);
    for (std::size_t i = from; i < all.size(); ++i)
      if (!startsWith(all[i], "move ")) l.push_back(all[i].substr(0, all[i].find(" 0.") == std::string::npos ? all[i].size() : all[i].find(" 0.")));
    EXPECT_EQ(l, (std::vector<std::string>{"key ControlLeft down", "button 0 down", "button 0 up", "key ControlLeft up"}));
  }

  // A drag with Shift pressed half-way: Shift down, then a position, then
  // the drop.
  from = inputLines(log).size();
  xdo(fmt::format("mousedown 1 sleep 0.2 mousemove --window {0} {1} {3} sleep 0.2 keydown shift sleep 0.2 "
                  "mousemove --window {0} {2} {3} sleep 0.3 mouseup 1 sleep 0.1 keyup shift",
                  win, bar.cx() + 20, bar.cx() + 40, bar.cy()));
  ASSERT_TRUE(waitFor([&] {
    auto l = inputLines(log);
    return std::find(l.begin() + std::ptrdiff_t(from), l.end(), "key ShiftLeft up") != l.end();
  }, 20s)) << slurp(log);
  auto all = inputLines(log);
  std::vector<std::string> drag(all.begin() + std::ptrdiff_t(from), all.end());
  auto at = [&](auto pred) { return std::size_t(std::find_if(drag.begin(), drag.end(), pred) - drag.begin()); };
  const std::size_t shiftDown = at([](auto& s) { return s == "key ShiftLeft down"; });
  const std::size_t drop = at([](auto& s) { return startsWith(s, "button 0 up"); });
  ASSERT_LT(shiftDown, drag.size()) << slurp(log);
  ASSERT_LT(drop, drag.size()) << slurp(log);
  EXPECT_TRUE(std::any_of(drag.begin() + std::ptrdiff_t(shiftDown), drag.begin() + std::ptrdiff_t(drop),
                          [](auto& s) { return startsWith(s, "move "); }))
      << "no position between Shift and the drop:\n" << slurp(log);
}

namespace {

// The demo run with the host's input log and the picture holding the
// keyboard, as a user types into a session.
class DemoTyping : public DemoRun {
 protected:
  void TearDown() override {
    // What a test held down comes up, and the other program goes.
    (void)capture("xdotool keyup shift keyup ctrl keyup alt mouseup 1");
    if (other > 0) {
      ::kill(other, SIGKILL);
      ::waitpid(other, nullptr, 0);
    }
    (void)std::system("setxkbmap -option '' -layout us");
    DemoRun::TearDown();
  }

  // Starts both programs, the host writing what the viewer sends to log;
  // once the picture shows, a click on it gives it the keyboard, and the
  // host has seen that click.
  void startTyping() {
    log = home / "input.log";
    // A run before this one is gone, its window and its logs with it.
    programtest::stopRun(pid);
    pid = -1;
    ASSERT_TRUE(waitFor([&] { return capture("xdotool search --name 'connect to a computer$' 2>/dev/null").empty(); }, 30s));
    for (const char* f : {"input.log", "demo.log", "viewer.log"}) fs::remove(home / f);
    start("-input-log " + log.string());
    ASSERT_TRUE(waitFor([&] { return inputReady(); }, 60s))
        << "demo host:\n" << slurp(home / "demo.log") << "viewer:\n" << slurp(home / "viewer.log");
    std::string id;
    ASSERT_TRUE(waitFor([&] { return !(id = capture("xdotool search --name 'connect to a computer$' 2>/dev/null | head -n1")).empty(); }, 30s));
    win = std::stoul(id);
    ASSERT_TRUE(waitFor([&] {
      const auto shot = grabWindow(win);
      if (shot.empty() || !colourBars(shot)) return false;
      auto yellow = blobsOf(shot, {235, 235, 16, 255}, 40, shot.width, 2000);
      if (yellow.empty()) return false;
      bar = *std::max_element(yellow.begin(), yellow.end(),
                              [](const box& a, const box& b) { return a.y1 - a.y0 < b.y1 - b.y0; });
      return true;
    }, 60s)) << "no live picture; viewer:\n" << slurp(home / "viewer.log");
    const std::size_t before = inputLines(log).size();
    ASSERT_TRUE(waitFor([&] {
      xdo(fmt::format("mousemove --window {} {} {} sleep 0.1 mousedown 1 sleep 0.15 mouseup 1", win, bar.cx(), bar.cy()));
      return waitFor([&] { return seen(before, "button 0 up"); }, 3s);
    }, 60s)) << slurp(log) << "\nviewer:\n" << slurp(home / "viewer.log");
  }
  bool inputReady() { return slurp(home / "demo.log").find("a viewer connected") != std::string::npos; }
  void xdo(const std::string& args) { (void)capture("xdotool " + args); }
  std::size_t mark() { return inputLines(log).size(); }
  // Whether a line from index from on starts so.
  bool seen(std::size_t from, std::string_view start) {
    const auto l = inputLines(log);
    for (std::size_t i = from; i < l.size(); ++i)
      if (startsWith(l[i], start)) return true;
    return false;
  }
  // The host's lines from index from on, without the moves, and a button's
  // line without its place.
  std::vector<std::string> linesFrom(std::size_t from) {
    std::vector<std::string> out;
    const auto l = inputLines(log);
    for (std::size_t i = from; i < l.size(); ++i) {
      if (startsWith(l[i], "move ")) continue;
      out.push_back(startsWith(l[i], "button ") ? l[i].substr(0, l[i].find(" 0.")) : l[i]);
    }
    return out;
  }
  // Another program's window, to switch to, once the window manager has
  // taken it in (it gives a new window the keyboard).
  unsigned long otherWindow() {
    other = ::fork();
    if (other == 0) {
      ::execlp("xmessage", "xmessage", "-title", "another program", "-geometry", "+1300+100", "another program",
               nullptr);
      ::_exit(127);
    }
    std::string id;
    if (!waitFor([&] { return !(id = capture("xdotool search --name '^another program$' 2>/dev/null | head -n1")).empty(); }, 30s))
      return 0;
    const unsigned long w = std::stoul(id);
    return waitFor([&] { return active() == w; }, 30s) ? w : 0;
  }
  unsigned long active() {
    const std::string a = capture("xdotool getactivewindow 2>/dev/null");
    return a.empty() ? 0 : std::stoul(a);
  }
  // Asks the window to close as a window manager's close button does: the
  // window's WM_DELETE_WINDOW protocol message.
  static bool askToClose(unsigned long w) {
    Display* d = XOpenDisplay(nullptr);
    if (!d) return false;
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    const bool sent = XSendEvent(d, w, False, NoEventMask, &ev) != 0;
    XFlush(d);
    XCloseDisplay(d);
    return sent;
  }

  fs::path log;
  unsigned long win = 0;
  box bar;
  pid_t other = -1;
};

}  // namespace

// Switching windows with Alt+Tab, away and back, opening the window menu
// (Alt+Space, then Escape) and a Shift held while the focus goes elsewhere
// send the host no lone Alt or Shift: the next letter typed is all it
// gets. On a German layout Ctrl+AltGr+Delete is the secure attention
// sequence and Ctrl+AltGr+End Ctrl+Alt+End.
TEST_F(DemoTyping, SwitchingWindowsAndCtrlWithAltGrReachTheHostAsMeant) {
  ASSERT_NO_FATAL_FAILURE(startTyping());
  const unsigned long away = otherWindow();
  ASSERT_NE(away, 0u) << "xmessage did not open (x11-utils)";
  xdo(fmt::format("windowactivate --sync {}", win));
  ASSERT_TRUE(waitFor([&] { return active() == win; }, 10s));
  auto typedUntil = [&](std::size_t from, const char* letter) {
    xdo(fmt::format("key {}", letter));
    return waitFor([&] { return seen(from, std::string("text ") + letter); }, 20s);
  };

  std::size_t from = mark();
  xdo("keydown alt sleep 0.1 key Tab sleep 0.2 keyup alt");
  ASSERT_TRUE(waitFor([&] { return active() == away; }, 10s)) << "Alt+Tab did not switch windows";
  xdo("keydown alt sleep 0.1 key Tab sleep 0.2 keyup alt");
  ASSERT_TRUE(waitFor([&] { return active() == win; }, 10s)) << "Alt+Tab did not switch back";
  ASSERT_TRUE(typedUntil(from, "x")) << slurp(log);
  EXPECT_EQ(linesFrom(from), (std::vector<std::string>{"text x"})) << "Alt+Tab away and back";

  from = mark();
  xdo("keydown alt sleep 0.1 key space sleep 0.3 keyup alt sleep 0.3 key Escape sleep 0.2");
  ASSERT_TRUE(waitFor([&] { return active() == win; }, 10s));
  ASSERT_TRUE(typedUntil(from, "y")) << slurp(log);
  EXPECT_EQ(linesFrom(from), (std::vector<std::string>{"text y"})) << "the window menu";

  from = mark();
  xdo("keydown shift sleep 0.1");
  xdo(fmt::format("windowactivate --sync {}", away));
  ASSERT_TRUE(waitFor([&] { return active() == away; }, 10s));
  xdo("sleep 0.2 keyup shift sleep 0.1");
  xdo(fmt::format("windowactivate --sync {}", win));
  ASSERT_TRUE(waitFor([&] { return active() == win; }, 10s));
  ASSERT_TRUE(typedUntil(from, "z")) << slurp(log);
  EXPECT_EQ(linesFrom(from), (std::vector<std::string>{"text z"})) << "Shift held as the focus left";

  const int ralt = keycodeNamed("RALT");
  ASSERT_GT(ralt, 0);
  ASSERT_EQ(std::system("setxkbmap -option '' -layout de"), 0);
  from = mark();
  xdo(fmt::format("keydown ctrl sleep 0.05 keydown {0} sleep 0.05 key Delete sleep 0.05 key End sleep 0.05 "
                  "keyup {0} sleep 0.05 keyup ctrl",
                  ralt));
  ASSERT_TRUE(typedUntil(from, "x")) << slurp(log);
  EXPECT_EQ(linesFrom(from),
            (std::vector<std::string>{"key ControlLeft down", "cad", "key AltLeft down", "key End down", "key End up",
                                      "key AltLeft up", "key ControlLeft up", "text x"}))
      << "Ctrl+AltGr+Delete, Ctrl+AltGr+End";
}

// Shift and the mouse button held on the picture when the window is closed
// (the window manager's close) or the program is asked to end (SIGTERM):
// the host gets the button's up and Shift's up before the goodbye, and
// nothing stays down.
TEST_F(DemoTyping, EndingWithShiftAndAButtonHeldLetsGoOfThemFirst) {
  for (const char* how : {"window closed", "SIGTERM"}) {
    SCOPED_TRACE(how);
    ASSERT_NO_FATAL_FAILURE(startTyping());
    const std::size_t from = mark();
    xdo(fmt::format("mousemove --window {} {} {} sleep 0.1 keydown shift sleep 0.2 mousedown 1 sleep 0.2 "
                    "mousemove --window {} {} {}",
                    win, bar.cx(), bar.cy(), win, bar.cx() + 20, bar.cy()));
    ASSERT_TRUE(waitFor([&] { return seen(from, "button 0 down"); }, 20s)) << slurp(log);
    if (std::string_view(how) == "SIGTERM")
      ASSERT_EQ(::kill(pid, SIGTERM), 0);
    else
      ASSERT_TRUE(askToClose(win));
    ASSERT_TRUE(waitFor([&] { return seen(from, "bye"); }, 20s)) << slurp(log) << "\nviewer:\n" << slurp(home / "viewer.log");
    EXPECT_EQ(linesFrom(from),
              (std::vector<std::string>{"key ShiftLeft down", "button 0 down", "button 0 up", "key ShiftLeft up", "bye"}));
    xdo("keyup shift mouseup 1");
  }
}

// Alt+Tab with the hand on the mouse: the pointer moves over the picture
// between Alt going down and the switch to another window. The host gets
// no Alt at all (a lone Alt puts a program on it in its menu mode), three
// times out of three; the next letter typed is all it gets.
TEST_F(DemoTyping, AltTabWithThePointerMovingSendsTheHostNoAlt) {
  ASSERT_NO_FATAL_FAILURE(startTyping());
  const unsigned long away = otherWindow();
  ASSERT_NE(away, 0u) << "xmessage did not open (x11-utils)";
  for (const char* letter : {"x", "y", "z"}) {
    SCOPED_TRACE(letter);
    xdo(fmt::format("windowactivate --sync {}", win));
    ASSERT_TRUE(waitFor([&] { return active() == win; }, 10s));
    xdo(fmt::format("mousemove --window {} {} {} sleep 0.2", win, bar.cx(), bar.cy()));
    const std::size_t from = mark();
    xdo("keydown Alt_L sleep 0.1 mousemove_relative 1 0 sleep 0.1 key Tab keyup Alt_L");
    ASSERT_TRUE(waitFor([&] { return active() == away; }, 10s)) << "Alt+Tab did not switch windows";
    xdo(fmt::format("windowactivate --sync {}", win));
    ASSERT_TRUE(waitFor([&] { return active() == win; }, 10s));
    xdo(fmt::format("key {}", letter));
    ASSERT_TRUE(waitFor([&] { return seen(from, std::string("text ") + letter); }, 20s)) << slurp(log);
    EXPECT_EQ(linesFrom(from), (std::vector<std::string>{std::string("text ") + letter})) << slurp(log);
  }
}

namespace {

// The input log's lines of one session of the demo host (its number n),
// without the moves, and a button's line without its place.
std::vector<std::string> sessionLines(const fs::path& log, int n) {
  std::vector<std::string> out;
  const std::string prefix = fmt::format("session {}: ", n);
  std::istringstream in(slurp(log));
  for (std::string line; std::getline(in, line);) {
    if (!startsWith(line, prefix)) continue;
    line.erase(0, prefix.size());
    if (startsWith(line, "move ")) continue;
    out.push_back(startsWith(line, "button ") ? line.substr(0, line.find(" 0.")) : line);
  }
  return out;
}

// The number of the demo host's newest session ("session N: a viewer
// connected"), 0 before the first.
int newestSession(const fs::path& demoLog) {
  const std::string d = slurp(demoLog);
  const std::string_view said = ": a viewer connected";
  const auto at = d.rfind(said);
  if (at == std::string::npos) return 0;
  const auto start = d.rfind("session ", at);
  return start == std::string::npos ? 0 : std::atoi(d.c_str() + start + 8);
}

}  // namespace

// The link drops (the demo host's SIGUSR1, as a network that goes away)
// while Shift and the mouse button are down on the host; the viewer links
// again by itself. The new link starts with nothing held: letting go of
// Shift and the button there sends it no up, and only the click that gives
// the picture the keyboard back, and what is typed, reach it.
TEST_F(DemoTyping, ALinkDroppedWithAKeyAndAButtonHeldSendsTheNewLinkNoStrayUps) {
  ASSERT_NO_FATAL_FAILURE(startTyping());
  const int first = newestSession(home / "demo.log");
  ASSERT_GT(first, 0);
  const std::size_t from = mark();
  xdo(fmt::format("mousemove --window {} {} {} sleep 0.1 keydown shift sleep 0.2 mousedown 1 sleep 0.2", win, bar.cx(),
                  bar.cy()));
  ASSERT_TRUE(waitFor([&] { return seen(from, "button 0 down"); }, 20s)) << slurp(log);
  EXPECT_TRUE(seen(from, "key ShiftLeft down")) << slurp(log);

  const std::string demoPid = capture(fmt::format("pgrep -g {} -x vyr-demo-host", pid));
  ASSERT_FALSE(demoPid.empty()) << "the demo host's process is not found";
  ASSERT_EQ(::kill(std::stoi(demoPid), SIGUSR1), 0);
  ASSERT_TRUE(waitFor([&] { return slurp(home / "demo.log").find("every session's link dropped") != std::string::npos; },
                      30s));
  int second = 0;
  ASSERT_TRUE(waitFor([&] { return (second = newestSession(home / "demo.log")) > first; }, 60s))
      << "the viewer did not link again; viewer:\n" << slurp(home / "viewer.log");
  // The picture again, over the new link.
  ASSERT_TRUE(waitFor([&] {
    const auto shot = grabWindow(win);
    return !shot.empty() && colourBars(shot);
  }, 60s)) << "no picture over the new link";
  std::this_thread::sleep_for(500ms);
  xdo("mouseup 1 sleep 0.2 keyup shift sleep 0.2");
  // A click gives the picture the keyboard back; then a letter.
  ASSERT_TRUE(waitFor([&] {
    xdo(fmt::format("mousemove --window {} {} {} sleep 0.1 mousedown 1 sleep 0.15 mouseup 1", win, bar.cx(), bar.cy()));
    return waitFor([&] {
      const auto l = sessionLines(log, second);
      return std::find(l.begin(), l.end(), "button 0 up") != l.end();
    }, 3s);
  }, 60s)) << slurp(log);
  xdo("key x");
  ASSERT_TRUE(waitFor([&] {
    const auto l = sessionLines(log, second);
    return std::find(l.begin(), l.end(), "text x") != l.end();
  }, 20s)) << slurp(log);
  EXPECT_EQ(sessionLines(log, second), (std::vector<std::string>{"button 0 down", "button 0 up", "text x"}))
      << slurp(log);
}
