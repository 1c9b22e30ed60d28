// A session tab of the program as a user works it: the demo host set for an
// unattended PIN, with an end-to-end key of its own and an echo service, and
// the viewer opened on its address without connecting, both in a network
// namespace of their own (loopback only) on the test's X display, driven by
// xdotool. The user types the address and connects with the wrong key (the
// built-in one): the form comes back with the error; types the host's key
// and connects again: the PIN card; a wrong PIN: the card says so; the
// right PIN: the workspace with the host's picture. In the Tunnel section a
// route to the echo service is opened, and a client inside the namespace
// sends a line through it and gets it back; in the Chat section a message is
// sent and listed when the host echoes it, marked as the user's own.
// Screenshots of the steps are kept in the build folder ("session-*.png").
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "tests/program/window_grab.hpp"
#include "theme/home_palette.hpp"
#include "theme/palettes.hpp"
#include "vyrkit/vyr_components.hpp"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

using img = openh264::RGBAImage;
using programtest::box;
using programtest::capture;
using programtest::largestBand;
using programtest::near;
using programtest::slurp;
using programtest::waitFor;

constexpr const char* kKey = "DEMO-KEY-7731";
constexpr const char* kPin = "K7-2468";
constexpr int kEchoPort = 7007, kLocalPort = 17007;
constexpr const char* kLine = "echo through the route";

// The fields of a colour along the row y within [x0, x1): runs of the
// colour (joined across breaks of a few pixels), at least minLen pixels
// long; [left, right) each. The row is best one above the fields' text
// (textFree).
std::vector<std::pair<int, int>> runsOf(const img& s, int y, gui::Color c, int x0, int x1, int minLen = 20) {
  constexpr int kTextBreak = 3;
  std::vector<std::pair<int, int>> runs;
  int start = -1;
  for (int x = std::max(0, x0); x <= std::min(x1, s.width); ++x) {
    const bool in = x < std::min(x1, s.width) && near(s, x, y, c, 8);
    if (in && start < 0) start = x;
    if (!in && start >= 0) {
      if (!runs.empty() && start - runs.back().second <= kTextBreak)
        runs.back().second = x;
      else
        runs.push_back({start, x});
      start = -1;
    }
  }
  std::vector<std::pair<int, int>> out;
  for (const auto& r : runs)
    if (r.second - r.first >= minLen) out.push_back(r);
  return out;
}

// The button of a band of its colour: the longest run of the colour on the
// band's middle row (stray pixels of the colour elsewhere on those rows,
// such as the edge of a glyph, widen the band but not the run).
box buttonOf(const img& s, const box& band, gui::Color c) {
  box b = band;
  int best = 0;
  for (const auto& r : runsOf(s, band.cy(), c, 0, s.width, 6))
    if (r.second - r.first > best) best = r.second - r.first, b.x0 = r.first, b.x1 = r.second - 1;
  return b;
}

// A row of a band of fields above their text: a fifth of the way down.
int textFree(const box& b) { return b.y0 + (b.y1 - b.y0) / 5; }

// Pixels of the colour within the box.
int countIn(const img& s, const box& b, gui::Color c, int tol) {
  int n = 0;
  for (int y = std::max(0, b.y0); y <= std::min(b.y1, s.height - 1); ++y)
    for (int x = std::max(0, b.x0); x <= std::min(b.x1, s.width - 1); ++x) n += near(s, x, y, c, tol);
  return n;
}

class SessionRun : public ::testing::Test {
 protected:
  void SetUp() override {
    char t[] = "/tmp/program-session-XXXXXX";
    home = ::mkdtemp(t);
    fs::create_directories(home / "config");
    fs::create_directories(home / "files");
    std::ofstream(home / "files" / "hello.txt") << "hello\n";
    std::ofstream(home / "config" / "qev-viewer-prefs.json") << R"({"winW": 1280, "winH": 860})";
  }
  void TearDown() override {
    programtest::stopRun(pid);
    fs::remove_all(home);
  }

  void start() {
    const std::string h = home.string();
    // A client inside the namespace: once the test says so, it sends a line
    // to the route's local port and writes what comes back.
    const std::string probe = fmt::format(
        "while [ ! -e {0}/probe-go ]; do sleep 0.2; done; "
        "bash -c 'exec 3<>/dev/tcp/127.0.0.1/{1} && printf \"{2}\\n\" >&3 && IFS= read -r -t 30 line <&3; "
        "printf \"%s\" \"$line\" > {0}/probe.out'",
        h, kLocalPort, kLine);
    pid = programtest::startInNamespace(
        home, DEMO_HOST,
        fmt::format("-port 9150 -folder {}/files -size 640x360 -pin {} -key {} -echo-port {}", h, kPin, kKey, kEchoPort),
        VIEWER, "-host 127.0.0.1", probe);
  }

  // The window's picture; when the window went away (the first window is
  // made anew while the program starts), it is looked up again.
  img grab() {
    img shot = programtest::grabWindow(win);
    if (!shot.empty()) return shot;
    const std::string id = capture("xdotool search --name 'connect to a computer$' 2>/dev/null | tail -n1");
    if (!id.empty()) win = std::stoul(id);
    return programtest::grabWindow(win);
  }
  img shoot(const std::string& name) {
    img shot = grab();
    programtest::keepShot(shot, "session-" + name + ".png");
    return shot;
  }
  void click(int x, int y) {
    (void)capture(fmt::format("xdotool mousemove --window {0} {1} {2} sleep 0.2 mousedown 1 sleep 0.15 mouseup 1", win, x, y));
    std::this_thread::sleep_for(400ms);
  }
  void keys(const std::string& k) {
    (void)capture(fmt::format("xdotool key --delay 120 {}", k));
    std::this_thread::sleep_for(300ms);
  }
  void typeText(const std::string& t) {
    (void)capture(fmt::format("xdotool type --delay 60 '{}'", t));
    std::this_thread::sleep_for(300ms);
  }
  std::string logs() { return "\ndemo host:\n" + slurp(home / "demo.log") + "\nviewer:\n" + slurp(home / "viewer.log"); }

  fs::path home;
  pid_t pid = -1;
  unsigned long win = 0;
};

}  // namespace

TEST_F(SessionRun, ConnectPinWorkspaceRouteAndChat) {
  theme::setVYRHomeTheme(theme::Nightshine);
  theme::setViewerTheme(theme::Nightshine);
  const gui::Color primary = vyrkit::buttonInks(vyrkit::ButtonPrimary, false).fill;
  const gui::Color field = theme::homePalette().homeField;
  const gui::Color danger = theme::viewerPalette().danger;
  const gui::Color ok = theme::viewerPalette().ok;
  const gui::Color accent = theme::viewerPalette().accent;
  const gui::Color errFill = gui::Color::rgb(0xffeeef);

  start();
  std::string id;
  ASSERT_TRUE(waitFor([&] {
    return !(id = capture("xdotool search --name 'connect to a computer$' 2>/dev/null | head -n1")).empty();
  }, 60s)) << logs();
  win = std::stoul(id);
  img shot;

  // 0. The window opens on the Home with the session's tab beside the Home
  // tab (the filled one): that tab is clicked.
  const gui::Color yellow = gui::Color::rgb(0xffd300);
  box homeTab;
  ASSERT_TRUE(waitFor([&] {
    shot = grab();
    homeTab = shot.empty() ? box{} : largestBand(shot, yellow, 0, 0, shot.width / 2, shot.height / 20);
    return !homeTab.empty();
  }, 60s)) << "no tab strip" << (shoot("fail-tabs"), "") << logs();
  click(programtest::nextButtonRight(shot, homeTab.x1, homeTab.cy()), homeTab.cy());

  // 1. The connect form: the address typed into the target field (the left
  // one of the two fields), then "Connect securely" (the primary button;
  // the shown tab above is filled in that colour too).
  box connect, fields;
  ASSERT_TRUE(waitFor([&] {
    shot = grab();
    if (shot.empty()) return false;
    connect = largestBand(shot, primary, 0, homeTab.y1 + 8, shot.width, shot.height);
    fields = largestBand(shot, field, 0, 0, shot.width, connect.empty() ? 0 : connect.y0);
    return !connect.empty() && !fields.empty() && runsOf(shot, textFree(fields), field, 0, shot.width).size() >= 2;
  }, 60s)) << "no connect form" << (shoot("fail-form"), "") << logs();
  auto fieldRuns = runsOf(shot, textFree(fields), field, 0, shot.width);
  const int fy = fields.cy();
  const auto target = fieldRuns.front();
  click((target.first + target.second) / 2, fy);
  keys("ctrl+a");
  typeText("127.0.0.1");
  shoot("1-form");
  click(connect.cx(), connect.cy());

  // 2. The built-in key is the wrong one: the form comes back with its error card.
  box err;
  ASSERT_TRUE(waitFor([&] {
    shot = grab();
    err = largestBand(shot, errFill, 0, 0, shot.width, shot.height);
    return !err.empty() && err.y1 - err.y0 > 15;
  }, 60s)) << "no error after connecting with the wrong key" << (shoot("fail-key"), "") << logs();
  EXPECT_GT(countIn(shot, err, danger, 60), 40) << "the error card holds no text in the danger colour";
  shoot("2-wrong-key");

  // 3. The host's key typed into the key field; Connect again: the PIN card.
  shot = grab();
  connect = largestBand(shot, primary, 0, homeTab.y1 + 8, shot.width, shot.height);
  fields = largestBand(shot, field, 0, err.y1, shot.width, connect.y0);
  ASSERT_FALSE(fields.empty());
  fieldRuns = runsOf(shot, textFree(fields), field, 0, shot.width);
  ASSERT_GE(fieldRuns.size(), 2u);
  const auto keyRun = fieldRuns.back();
  click(keyRun.first + (keyRun.second - keyRun.first) / 3, fields.cy());
  typeText(kKey);
  click(connect.cx(), connect.cy());
  ASSERT_TRUE(waitFor([&] { return slurp(home / "demo.log").find("a viewer connected") != std::string::npos; }, 60s))
      << logs();
  box unlock, pinField;
  ASSERT_TRUE(waitFor([&] {
    shot = grab();
    unlock = largestBand(shot, primary, 0, homeTab.y1 + 8, shot.width, shot.height);
    pinField = largestBand(shot, field, 0, 0, shot.width, unlock.empty() ? 0 : unlock.y0);
    // The card's field and its button stand one above the other, as wide.
    return !unlock.empty() && !pinField.empty() && std::abs((unlock.x1 - unlock.x0) - (pinField.x1 - pinField.x0)) < 30 &&
           runsOf(shot, textFree(pinField), field, 0, shot.width).size() == 1;
  }, 60s)) << "no PIN card" << (shoot("fail-pin"), "") << logs();
  shoot("3-pin");

  // 4. A wrong PIN and Enter: the card stays and says so.
  const img beforeWrong = grab();
  click(pinField.cx(), pinField.cy());
  typeText("1111");
  keys("Return");
  ASSERT_TRUE(waitFor([&] { return slurp(home / "demo.log").find("a wrong PIN") != std::string::npos; }, 30s)) << logs();
  box wrong;
  ASSERT_TRUE(waitFor([&] {
    shot = grab();
    wrong = largestBand(shot, danger, 0, pinField.y1, shot.width, shot.height, &beforeWrong);
    return !wrong.empty() && wrong.n > 30;
  }, 30s)) << "no wrong-PIN line on the card" << (shoot("fail-pin-wrong"), "");
  shoot("4-wrong-pin");

  // 5. The right PIN: the workspace with the host's picture.
  shot = grab();
  pinField = largestBand(shot, field, 0, 0, shot.width, shot.height);
  click(pinField.cx(), pinField.cy());
  typeText(kPin);
  keys("Return");
  ASSERT_TRUE(waitFor([&] { return slurp(home / "demo.log").find("the PIN was right") != std::string::npos; }, 30s))
      << logs();
  auto bars = [](const img& s) {
    for (auto [r, g, b] : {std::array<int, 3>{235, 235, 16}, {16, 235, 235}, {235, 16, 235}})
      if (programtest::countNear(s, r, g, b, 40) < s.width * s.height / 200) return false;
    return true;
  };
  // The section strip: the shown section's tile is filled in the signal
  // yellow in the side arrangement, in the primary colour in the bar one
  // (below the tab strip, whose shown tab is yellow too).
  const int below = homeTab.y1 + 8;
  auto shownTile = [&](const img& s) {
    box b = largestBand(s, yellow, 0, below, s.width / 3, s.height / 4);
    return b.empty() ? largestBand(s, primary, 0, below, s.width / 3, s.height / 4) : b;
  };
  box strip;
  ASSERT_TRUE(waitFor([&] {
    shot = grab();
    strip = shot.empty() ? box{} : shownTile(shot);
    return bars(shot) && !strip.empty();
  }, 60s)) << "no workspace with the host's picture" << (shoot("fail-workspace"), "") << logs();
  shoot("5-workspace");
  const int W = shot.width, H = shot.height;

  // Each step clicks the tile right of the shown one (Screen, Files,
  // Tunnel, Drive, Chat).
  auto nextSection = [&] {
    shot = grab();
    strip = shownTile(shot);
    ASSERT_FALSE(strip.empty());
    click(programtest::nextButtonRight(shot, strip.x1, strip.cy()), strip.cy());
    std::this_thread::sleep_for(800ms);
  };

  // 6. The Tunnel section: a route from a local port to the echo service
  // (a bare port: on the host itself), then a client through it.
  nextSection();
  nextSection();
  box openRoute;
  std::vector<std::pair<int, int>> tunFields;
  ASSERT_TRUE(waitFor([&] {
    shot = grab();
    openRoute = largestBand(shot, primary, 0, strip.y1 + 20, W, H);
    if (openRoute.empty()) return false;
    openRoute = buttonOf(shot, openRoute, primary);
    const box row = largestBand(shot, field, 0, openRoute.y0 - 20, openRoute.x0, openRoute.y1 + 20);
    tunFields = row.empty() ? decltype(tunFields){} : runsOf(shot, textFree(row), field, 0, openRoute.x0);
    return tunFields.size() == 2;
  }, 30s)) << "no route form" << (shoot("fail-tunnel"), "");
  const img beforeRoute = grab();
  click((tunFields[0].first + tunFields[0].second) / 2, openRoute.cy());
  typeText(std::to_string(kLocalPort));
  click((tunFields[1].first + tunFields[1].second) / 2, openRoute.cy());
  typeText(std::to_string(kEchoPort));
  click(openRoute.cx(), openRoute.cy());
  // The route's row: its status dot in the ok colour.
  ASSERT_TRUE(waitFor([&] {
    shot = grab();
    return !largestBand(shot, ok, 0, openRoute.y1 + 10, W, H, &beforeRoute).empty();
  }, 30s)) << "no route listed" << (shoot("fail-route"), "") << logs();
  std::ofstream(home / "probe-go") << "go\n";
  EXPECT_TRUE(waitFor([&] { return slurp(home / "probe.out") == kLine; }, 60s))
      << "the line did not come back through the route: '" << slurp(home / "probe.out") << "'" << logs();
  shoot("6-route");

  // 7. The Chat section: a message typed and sent with Enter comes back from
  // the host and is listed as the user's own (the name in the accent colour).
  nextSection();
  nextSection();
  box send;
  std::vector<std::pair<int, int>> composer;
  ASSERT_TRUE(waitFor([&] {
    shot = grab();
    send = largestBand(shot, primary, 0, H / 2, W, H);
    if (send.empty()) return false;
    send = buttonOf(shot, send, primary);
    const box row = largestBand(shot, field, 0, send.y0 - 20, send.x0, send.y1 + 20);
    composer = row.empty() ? decltype(composer){} : runsOf(shot, textFree(row), field, 0, send.x0);
    return composer.size() == 1;
  }, 30s)) << "no chat composer" << (shoot("fail-chat"), "");
  const img beforeChat = grab();
  click((composer[0].first + composer[0].second) / 2, send.cy());
  typeText("hello from the viewer");
  keys("Return");
  EXPECT_TRUE(waitFor([&] { return slurp(home / "demo.log").find("control chat") != std::string::npos; }, 30s)) << logs();
  ASSERT_TRUE(waitFor([&] {
    shot = grab();
    const box own = largestBand(shot, accent, 0, strip.y1 + 20, W, send.y0 - 10, &beforeChat);
    return !own.empty() && own.n > 30;
  }, 30s)) << "the message was not listed as the user's own" << (shoot("fail-chat-echo"), "") << logs();
  shoot("7-chat");

  // Neither the key nor the PIN reached a log.
  for (const char* secret : {kKey, kPin}) {
    EXPECT_EQ(slurp(home / "demo.log").find(secret), std::string::npos) << secret;
    EXPECT_EQ(slurp(home / "viewer.log").find(secret), std::string::npos) << secret;
  }
}
