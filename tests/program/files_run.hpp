#pragma once
// What the whole-program tests of the file manager share: a private home
// with a local folder and the demo host's folder, the demo host and the
// viewer started in a network namespace of their own (loopback only) on
// the test's X display, the viewer's window found, screenshots kept in the
// build folder, clicks as a mouse makes them, and the rows of a pane found
// by their glyphs.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <regex>
#include <thread>

#include <fmt/format.h>

#include "testkit/media/png_encode.hpp"
#include "tests/program/window_grab.hpp"
#include "theme/palettes.hpp"

namespace filesrun {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using programtest::capture;
using programtest::slurp;
using programtest::waitFor;

inline void writeRandom(const fs::path& p, std::size_t n, unsigned seed) {
  std::mt19937 g(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = char(g());
  std::ofstream(p, std::ios::binary) << s;
}

using img = openh264::RGBAImage;
using programtest::box;
using programtest::largestBand;
using programtest::near;
using programtest::nextButtonRight;

// The centres of the row glyphs in a pane (x range) below y0, top to
// bottom: an amber folder or a grey-blue page.
inline std::vector<std::pair<int, int>> glyphRows(const img& s, int x0, int x1, int y0) {
  const gui::Color amber{230, 176, 77, 255}, page{184, 192, 208, 255};
  auto glyph = [&](int x, int y) { return near(s, x, y, amber, 24) || near(s, x, y, page, 24); };
  // The glyphs' column: the leftmost column with a good number of glyph
  // pixels (text of the same colours lies further right).
  int xi = -1;
  for (int x = x0; x < x1 && xi < 0; ++x) {
    int n = 0;
    for (int y = y0; y < s.height; ++y) n += glyph(x, y) ? 1 : 0;
    if (n >= 10) xi = x;
  }
  if (xi < 0) return {};
  x0 = std::max(x0, xi - 4);
  x1 = std::min(x1, xi + 36);
  std::vector<std::pair<int, int>> out;
  box cur;
  int lastY = -100;
  for (int y = y0; y < s.height; ++y) {
    box row;
    for (int x = x0; x < x1; ++x)
      if (near(s, x, y, amber, 24) || near(s, x, y, page, 24)) row.add(x, y);
    if (row.n < 3 || row.x1 - row.x0 > 40) continue;
    if (y - lastY > 3 && !cur.empty()) {
      if (cur.y1 - cur.y0 >= 8) out.push_back({cur.cx(), cur.cy()});
      cur = box{};
    }
    cur.add(row.x0, y);
    cur.add(row.x1, y);
    lastY = y;
  }
  if (!cur.empty() && cur.y1 - cur.y0 >= 8) out.push_back({cur.cx(), cur.cy()});
  return out;
}

// The rows of a pane (x range) below y0: the centres of the row glyphs,
// top to bottom (an amber folder or a grey-blue page), each standing on the
// pane's own ground left of its glyph (the viewer's background, or a row's
// fill over it). Pieces of the remote picture in the same colours (the
// Screen section, still shown while a click on the Files tile waits to be
// read) are no rows.
inline std::vector<std::pair<int, int>> paneRows(const img& s, int x0, int x1, int y0) {
  std::vector<std::pair<int, int>> out;
  for (const auto& r : glyphRows(s, x0, x1, y0))
    if (r.first >= 25 && near(s, r.first - 25, r.second, theme::viewerPalette().bg, 30)) out.push_back(r);
  return out;
}

inline bool sameBytes(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  return fs::exists(a, ec) && fs::exists(b, ec) && slurp(a) == slurp(b) && !slurp(a).empty();
}

class FilesRun : public ::testing::Test {
 protected:
  void SetUp() override {
    char t[] = "/tmp/program-files-XXXXXX";
    home = ::mkdtemp(t);
    for (const char* d : {"config", "cache", "local", "remote/tree/sub"}) fs::create_directories(home / d);
    writeRandom(home / "local" / "up.bin", 300000, 1);
    writeRandom(home / "local" / "cutme.bin", 70000, 2);
    writeRandom(home / "remote" / "tree" / "a.txt", 5000, 3);
    writeRandom(home / "remote" / "tree" / "sub" / "b.bin", 200000, 4);
    writeRandom(home / "remote" / "rn.txt", 1000, 5);
    writeRandom(home / "remote" / "del.txt", 1000, 6);
    writeRandom(home / "remote" / "mv.bin", 90000, 7);
    // The viewer opens the local folder of the test.
    std::ofstream(home / "config" / "qev-viewer-prefs.json")
        << fmt::format("{{\"localPath\": \"{}\", \"winW\": 1500, \"winH\": 900, \"quietLog\": true}}",
                       (home / "local").string());
  }
  void TearDown() override {
    if (!restarted.empty() && std::atoi(restarted.c_str()) > 0) {
      // Orphaned when its shell ended, it came to this process (a
      // subreaper), which collects it.
      ::kill(std::atoi(restarted.c_str()), SIGKILL);
      ::waitpid(std::atoi(restarted.c_str()), nullptr, 0);
    }
    programtest::stopRun(pid);
    (void)capture("fusermount3 -u -z " + home.string() + "/runtime/VYR/drives/Z 2>/dev/null");
    fs::remove_all(home);
  }

  void start() {
    ASSERT_TRUE(programtest::keyRepeatOff()) << "no X display";
    pid = programtest::startInNamespace(
        home, DEMO_HOST, fmt::format("-port 9150 -folder {}/remote -size 640x360 {}", home.string(), demoArgs),
        viewerAs + VIEWER, "-connect -host 127.0.0.1");
  }
  // The viewer runs as a normal user, as users run it: as root (where the
  // tests run in CI) under the user nobody, who then owns the test's home.
  void asNormalUser() {
    bool failed = false;
    viewerAs = programtest::normalUserPrefix(home, &failed);
    ASSERT_FALSE(failed) << "the home could not be given to the user nobody";
  }

  openh264::RGBAImage shoot(const std::string& name) {
    openh264::RGBAImage shot = programtest::grabWindow(win);
    const char* build = std::getenv("VYR_BUILD_DIR");
    fs::path out = fs::path(build ? build : ".") / ("files-" + name + ".png");
    if (auto png = testkit::media::encodePNG(shot))
      std::ofstream(out, std::ios::binary).write(reinterpret_cast<const char*>(png->data()),
                                                 std::streamsize(png->size()));
    return shot;
  }

  // Waits until the viewer is connected to the demo host and its window is
  // found (win).
  void connectedWindow() {
    ASSERT_TRUE(waitFor([&] { return slurp(home / "demo.log").find("a viewer connected") != std::string::npos; }, 60s))
        << "demo host:\n" << slurp(home / "demo.log") << "viewer:\n" << slurp(home / "viewer.log");
    std::string id;
    // By its title, or (should the title have moved on to the session) as
    // the visible window of the viewer's process.
    ASSERT_TRUE(waitFor([&] {
      id = capture("xdotool search --name 'connect to a computer$' 2>/dev/null | head -n1");
      if (id.empty()) id = capture(fmt::format("xdotool search --onlyvisible --pid {} 2>/dev/null | tail -n1", pid));
      return !id.empty();
    }, 60s)) << "no viewer window; titles: " << capture("xdotool search --onlyvisible --name '.' getwindowname %@ 2>&1")
             << "\nviewer:\n" << slurp(home / "viewer.log");
    win = std::stoul(id);
  }
  // A click as a mouse makes one, at window px.
  void click(int x, int y) {
    (void)capture(fmt::format("xdotool mousemove --window {0} {1} {2} sleep 0.2 mousedown 1 sleep 0.15 mouseup 1", win, x, y));
    std::this_thread::sleep_for(400ms);
  }

  // The demo host's process, found in the run's process group.
  std::string demoPid() { return capture(fmt::format("pgrep -g {} -f '^{} '", pid, DEMO_HOST)); }
  // Runs the demo host again in the run's network namespace (with its own
  // log), as a host that comes back after it went away.
  void restartDemo(const std::string& log) {
    restarted = capture(fmt::format("nsenter -t {} -n sh -c '{} -port 9150 -folder {}/remote -size 640x360 > {} 2>&1 & "
                                    "echo $!'",
                                    pid, DEMO_HOST, home.string(), (home / log).string()));
  }

  // The section the tab shows, by the words under its tiles ("Files ·
  // Secure transfer"), read with the pointer off the tiles (a tile under
  // it names itself there).
  std::string sectionShown() {
    static const std::regex hint("^(Screen|Files|Tunnel|Drive|Chat) \u00b7 ");
    std::smatch m;
    for (const auto& r : programtest::shownRuns(home))
      if (std::regex_search(r.text, m, hint)) return m[1];
    return {};
  }
  // Shows the section whose tile is right of the gold one (the section
  // shown), and waits until the window says it shows another: until the
  // window has read the click it shows the section before, such as the
  // Screen section's picture, where rows would be looked for in vain (or
  // found in the picture's colours). The tiles are found again for each
  // click (the window may still be taking its size, and its menu with it);
  // a click the window did not take (a busy machine) is made again, a
  // hand's pause later.
  void showNextSection(const box& /*strip: found again*/) {
    (void)capture(fmt::format("xdotool mousemove --window {} 5 5", win));
    std::string before;
    ASSERT_TRUE(waitFor([&] { return !(before = sectionShown()).empty(); }, 60s))
        << "no section named under the tiles; the window shows: " << programtest::shownText(home);
    ASSERT_TRUE(waitFor([&] {
      const img shot = programtest::grabWindow(win);
      const box gold = shot.empty() ? box{} : largestBand(shot, theme::vyrGold, 0, 0, shot.width / 3, shot.height / 4);
      if (gold.n < 400) return false;
      click(nextButtonRight(shot, gold.x1, gold.cy()), gold.cy());
      (void)capture(fmt::format("xdotool mousemove --window {} 5 5", win));
      return waitFor([&] {
        const std::string now = sectionShown();
        return !now.empty() && now != before;
      }, 10s);
    }, 90s)) << "the section right of " << before << " does not show; the window shows: "
             << programtest::shownText(home) << (shoot("section-fail"), "");
  }

  // What the Files section showed once filesSection found it: the window,
  // the section tiles' band (the rows lie below it) and the rows of the
  // two panes.
  struct filesView {
    img shot;
    box strip;
    std::vector<std::pair<int, int>> remoteRows, localRows;
  };
  filesView fv;

  // The pixels of colour c in the shelf's column (left of the local pane,
  // below the section tiles).
  int shelfPx(const openh264::RGBAImage& s, gui::Color c) const {
    int n = 0;
    const int right = fv.localRows.empty() ? s.width / 3 : fv.localRows[0].first - 40;
    for (int y = fv.strip.y1; y < s.height; ++y)
      for (int x = 0; x < right; ++x) n += near(s, x, y, c, 12) ? 1 : 0;
    return n;
  }
  // Opens the Files section (the tile right of the shown section's, which
  // is filled in gold) and waits until the panes list `remote` and `local`
  // rows (remote 0: any number of remote rows).
  void filesSection(std::size_t remote, std::size_t local) {
    ASSERT_TRUE(waitFor([&] {
      fv.shot = programtest::grabWindow(win);
      fv.strip = fv.shot.empty() ? box{}
                                 : largestBand(fv.shot, theme::vyrGold, 0, 0, fv.shot.width / 3, fv.shot.height / 4);
      return fv.strip.n >= 400;  // a whole tile, not the gold of the product mark alone
    }, 60s)) << "no section tiles on the window";
    ASSERT_NO_FATAL_FAILURE(showNextSection(fv.strip));
    const gui::Color surface = theme::homePalette().homeSurface;
    ASSERT_TRUE(waitFor([&] {
      fv.shot = programtest::grabWindow(win);
      if (fv.shot.empty()) return false;
      fv.remoteRows = paneRows(fv.shot, fv.shot.width / 2, fv.shot.width, fv.strip.y1);
      fv.localRows = paneRows(fv.shot, 0, fv.shot.width / 2, fv.strip.y1);
      return programtest::countNear(fv.shot, surface.r, surface.g, surface.b, 6) > fv.shot.width * fv.shot.height / 10 &&
             (remote == 0 ? !fv.remoteRows.empty() : fv.remoteRows.size() == remote) && fv.localRows.size() == local;
    }, 60s)) << "the panes do not list their files: " << fv.remoteRows.size() << " and " << fv.localRows.size()
             << (shoot("section-fail"), "");
  }

  // The selection chip of the pane at x (window px) ("1 / 112 · 68 KB"),
  // empty while that pane selects nothing. The panes lie either side of
  // the bridge between them, with its UPLOAD.
  std::string selectionChip(int x) {
    static const std::regex chip("^[0-9][0-9,]* / [0-9][0-9,]* \u00b7 ");
    const auto runs = programtest::shownRuns(home);
    int bridge = -1;
    for (const auto& r : runs)
      if (r.text == "UPLOAD") bridge = r.x;
    if (bridge < 0) return {};
    for (const auto& r : runs)
      if ((r.x > bridge) == (x > bridge) && std::regex_search(r.text, chip)) return r.text;
    return {};
  }
  // Clicks at the point, again until the window shows what the click does
  // (a click read before the window answers clicks is made again, a hand's
  // pause later). Whether it did.
  bool clickUntil(int x, int y, const std::function<bool()>& done) {
    return waitFor([&] {
      click(x, y);
      return waitFor(done, 10s);
    }, 90s);
  }
  // A click on the row at `from`, Ctrl+C, a click on the row at `to` (in
  // the other pane), Ctrl+V: what `from` selects goes there. Each click is
  // seen taken before the keys that follow it: the pane clicked shows the
  // row selected.
  void copyOnto(std::pair<int, int> from, std::pair<int, int> to, bool selectAll = false) {
    ASSERT_TRUE(clickUntil(from.first + 120, from.second, [&] { return selectionChip(from.first).starts_with("1 / "); }))
        << "the row clicked is not selected; the window shows: " << programtest::shownText(home);
    if (selectAll) {
      (void)capture("xdotool key --delay 120 ctrl+a");
      ASSERT_TRUE(waitFor([&] {
        const std::string chip = selectionChip(from.first);
        return !chip.empty() && !chip.starts_with("1 / ");
      }, 30s)) << "Ctrl+A selected nothing more; the window shows: " << programtest::shownText(home);
    }
    (void)capture("xdotool key --delay 120 ctrl+c");
    ASSERT_TRUE(clickUntil(to.first + 120, to.second, [&] { return selectionChip(to.first).starts_with("1 / "); }))
        << "the row clicked in the other pane is not selected; the window shows: " << programtest::shownText(home);
    (void)capture("xdotool key --delay 120 ctrl+v");
  }
  // STOP ALL, the danger-filled button that comes with the transfers (right
  // of the window's first third, below y0; idle: the window before it
  // came). Empty when it did not show; fail names the screenshot then.
  box stopAllButton(const img& idle, int y0, const std::string& fail) {
    (void)capture(fmt::format("xdotool mousemove --window {} 5 5", win));
    box stop;
    const bool shown = waitFor([&] {
      const img shot = programtest::grabWindow(win);
      stop = shot.empty() ? box{} : largestBand(shot, theme::viewerPalette().danger, shot.width / 3, y0, shot.width,
                                               shot.height, &idle);
      return !stop.empty() && stop.x1 - stop.x0 >= 12 && stop.y1 - stop.y0 >= 12;
    }, 30s);
    if (!shown) shoot(fail);
    return shown ? stop : box{};
  }

  // The window's picture once it holds still: two grabs in a row alike
  // (an empty picture when it never does within limit).
  img steadyPicture(std::chrono::seconds limit = 30s) {
    img last, now;
    (void)waitFor([&] {
      last = std::move(now);
      now = programtest::grabWindow(win);
      return !now.empty() && now.width == last.width && now.height == last.height && now.pix == last.pix;
    }, limit);
    return now.pix == last.pix ? now : img{};
  }

  fs::path home;
  std::string demoArgs;  // more arguments of the demo host
  std::string viewerAs;  // what the viewer's command starts with (another user's)
  pid_t pid = -1;
  unsigned long win = 0;
  std::string restarted;  // the pid of a demo host restartDemo started
};

}  // namespace filesrun
