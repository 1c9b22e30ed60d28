// The program's first window seen from outside: desk_program runs in a
// network namespace of its own on the test's X display, with a home folder
// of the test's own (with the demo host beside it, for a session); the test
// moves, closes and restarts it and reads "windows.json" and the window log
// ("QEV_WINLOG").
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "desk_util.hpp"
#include "theme/palettes.hpp"

using namespace desktest;
using namespace std::chrono_literals;

namespace {

// The program, and the demo host beside it when the run has one, in a
// process group of their own: ending the group ends both, whichever path
// the test took.
struct ProgramRun {
  pid_t pid = -1;    // the program, while it runs
  pid_t group = -1;  // the run's process group, until it is ended
  int status = -1;   // once ended
  std::string winlog;
  std::string demoLog;  // the demo host's output, when the run has one
  ProgramRun() = default;
  ProgramRun(const ProgramRun&) = delete;
  ProgramRun(ProgramRun&& o) noexcept
      : pid(std::exchange(o.pid, -1)),
        group(std::exchange(o.group, -1)),
        status(o.status),
        winlog(std::move(o.winlog)),
        demoLog(std::move(o.demoLog)) {}
  // A test that gave up early leaves nothing behind.
  ~ProgramRun() { endGroup(); }
  // Ends whatever of the run still runs, and collects it.
  void endGroup() {
    if (group <= 0) return;
    ::kill(-group, SIGKILL);
    if (pid > 0) waitpid(pid, nullptr, 0);
    pid = -1;
    // The others were the program's children: orphaned, they came to this
    // process (a subreaper), which collects them.
    while (waitpid(-group, nullptr, 0) > 0) {
    }
    group = -1;
  }
};

std::string homeDir() {
  static const std::string d = [] {
    char t[] = "/tmp/desk-prog-XXXXXX";
    return std::string(mkdtemp(t));
  }();
  return d;
}
std::string geomPath() { return homeDir() + "/config/VYR/windows.json"; }

// Starts the program in a fresh network namespace (loopback only); with
// demo, the demo host listens on the namespace's port 9150 first.
ProgramRun start(const std::string& args, const std::string& tag, bool demo = false) {
  // Whatever a run leaves when its program ends comes to this process.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  ProgramRun r;
  r.winlog = homeDir() + "/winlog-" + tag;
  std::remove(r.winlog.c_str());
  std::string first;
  if (demo) {
    r.demoLog = homeDir() + "/demo-" + tag + ".log";
    std::remove(r.demoLog.c_str());
    std::filesystem::create_directories(homeDir() + "/files");
    first = fmt::format(
        "{0} -port 9150 -folder {1}/files -size 640x360 > {2} 2>&1 & "
        "for i in $(seq 300); do grep -q listening {2} 2>/dev/null && break; sleep 0.1; done; ",
        DEMO_HOST, homeDir(), r.demoLog);
  }
  std::string cmd = fmt::format(
      "HOME={0} XDG_CONFIG_HOME={0}/config XDG_CACHE_HOME={0}/cache XDG_DATA_HOME={0}/data XDG_STATE_HOME={0}/state "
      "QEV_WINLOG={1} "
      "exec unshare -n sh -c 'ip link set lo up && {4}exec {2} {3}'",
      homeDir(), r.winlog, DESK_PROGRAM, args, first);
  r.pid = fork();
  if (r.pid == 0) {
    ::setpgid(0, 0);
    execl("/bin/sh", "sh", "-c", cmd.c_str(), nullptr);
    _exit(127);
  }
  ::setpgid(r.pid, r.pid);
  r.group = r.pid;
  return r;
}

// Waits for the program to end; its exit status, or -1 on a time-out (the
// program is then killed unless kill is false). Once the program has
// ended, what it left of the run (the demo host) is ended too.
int waitExit(ProgramRun& r, std::chrono::milliseconds limit, bool killLate = true) {
  if (r.pid < 0) return r.status;
  auto end = std::chrono::steady_clock::now() + limit;
  do {
    int st = 0;
    pid_t p = waitpid(r.pid, &st, WNOHANG);
    if (p == r.pid) {
      r.pid = -1;
      r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      r.endGroup();
      return r.status;
    }
    std::this_thread::sleep_for(20ms);
  } while (std::chrono::steady_clock::now() < end);
  if (!killLate) return -1;
  r.endGroup();
  return -1;
}

std::string slurp(const std::string& path) {
  std::ifstream f(path);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// The X window of the program (by its title).
std::string windowId() {
  std::string id = capture("xdotool search --name 'connect to a computer$' 2>/dev/null | head -n1");
  while (!id.empty() && (id.back() == '\n' || id.back() == ' ')) id.pop_back();
  return id;
}

struct Geo {
  int x = 0, y = 0, w = 0, h = 0;
};

// The size of the test display, px.
gui::Size displaySize() {
  std::istringstream in(capture("xdotool getdisplaygeometry"));
  gui::Size s;
  in >> s.w >> s.h;
  return s;
}
std::optional<Geo> geometryOf(const std::string& id) {
  std::string out = capture("xdotool getwindowgeometry --shell " + id + " 2>/dev/null");
  Geo g;
  int n = 0;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string k = line.substr(0, eq);
    int v = std::atoi(line.c_str() + eq + 1);
    if (k == "X") g.x = v, ++n;
    if (k == "Y") g.y = v, ++n;
    if (k == "WIDTH") g.w = v, ++n;
    if (k == "HEIGHT") g.h = v, ++n;
  }
  if (n < 4) return std::nullopt;
  return g;
}

// The close control: the rightmost 27 dp square of the strip, 8 dp in from
// the right edge and 6 dp down (the test display has 1 px per dp).
void clickClose(const Geo& g) { xclick({g.x + g.w - 8 - 13, g.y + 6 + 16}); }
void clickMaximize(const Geo& g) { xclick({g.x + g.w - 8 - 27 - 2 - 27 - 2 + 13 - 2, g.y + 6 + 16}); }

bool logHas(const ProgramRun& r, const std::string& what) { return slurp(r.winlog).find(what) != std::string::npos; }

// The mode of the window log's last line ("" when there is none): the log
// may begin with the opening size reported windowed before the window
// manager applies the mode asked for, so only the last line says where the
// window is now.
std::string lastMode(const ProgramRun& r) {
  std::string log = slurp(r.winlog);
  auto at = log.rfind("mode=");
  if (at == std::string::npos) return {};
  auto end = log.find(' ', at);
  return log.substr(at + 5, end == std::string::npos ? std::string::npos : end - at - 5);
}

// Waits until the window covers the whole 1920 x 1080 test screen.
// The window's geometry as text, for failure messages.
std::string geoText(const std::string& id) {
  auto q = geometryOf(id);
  return q ? fmt::format("{}x{}+{}+{}", q->w, q->h, q->x, q->y) : "none";
}

bool waitFullScreenSize(const std::string& id) {
  return waitFor([&] {
    auto q = geometryOf(id);
    return q && q->x == 0 && q->y == 0 && q->w == 1920 && q->h == 1080;
  });
}

// Closes the window with its close control. The control works once the
// window has drawn its strip; until then a click does nothing, so it is
// clicked again until the program ends. Its exit status, or -1.
int closeAndWait(ProgramRun& r, const std::string& id, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (auto g = geometryOf(id)) clickClose(*g);
    int st = waitExit(r, std::chrono::seconds(2), false);
    if (st >= 0) return st;
  }
  return waitExit(r, std::chrono::milliseconds(0));
}

nlohmann::json geomFile() {
  auto j = nlohmann::json::parse(slurp(geomPath()), nullptr, false);
  return j.is_discarded() ? nlohmann::json() : j;
}

}  // namespace

TEST(DeskProgram, GeometrySurvivesARestartAndResetForgetsIt) {
  std::system(fmt::format("rm -rf {0}/config {0}/data && mkdir -p {0}/config {0}/data", homeDir()).c_str());

  // First start: nothing remembered, so the window opens maximised.
  ProgramRun a = start("", "first");
  std::string id;
  ASSERT_TRUE(waitFor([&] { return !(id = windowId()).empty(); })) << "no window";
  ASSERT_TRUE(waitFor([&] { return lastMode(a) == "maximized"; })) << slurp(a.winlog);
  ASSERT_TRUE(waitFullScreenSize(id));
  // The maximise control restores it to its windowed size; then it is moved.
  auto g = geometryOf(id);
  ASSERT_TRUE(g);
  ASSERT_TRUE(waitFor([&] {
    if (lastMode(a) == "windowed") return true;
    clickMaximize(*g);  // again, when the strip was not drawn yet
    return waitFor([&] { return lastMode(a) == "windowed"; }, 2s);
  })) << slurp(a.winlog);
  ASSERT_TRUE(waitFor([&] {
    auto q = geometryOf(id);
    return q && q->w == 1040 && q->h == 680;
  })) << slurp(a.winlog);
  sh("xdotool windowmove " + id + " 230 140");
  ASSERT_TRUE(waitFor([&] {
    auto q = geometryOf(id);
    return q && q->x == 230 && q->y == 140;
  }));
  // The move reached the X server before the close control's click does, so
  // the program hears of it first.
  auto closeAt = std::chrono::steady_clock::now();
  EXPECT_EQ(closeAndWait(a, id), 0) << "the program did not end after its last window";
  // Bounded by the exit timer (3 s); generous for a loaded machine.
  EXPECT_LT(std::chrono::steady_clock::now() - closeAt, 12s);

  nlohmann::json j = geomFile();
  ASSERT_TRUE(j.contains("viewer")) << slurp(geomPath());
  auto v = j["viewer"];
  EXPECT_EQ(v.value("mode", ""), "windowed");
  EXPECT_EQ(v.value("w", 0), 1040);
  EXPECT_EQ(v.value("h", 0), 680);
  EXPECT_EQ(v.value("x", -1), 230) << v.dump();
  EXPECT_EQ(v.value("y", -1), 140) << v.dump();
  EXPECT_EQ(v.value("pw", -1), 1040) << v.dump();
  EXPECT_EQ(v.value("ph", -1), 680) << v.dump();
  // Written through a temporary file that is gone afterwards.
  for (auto& e : std::filesystem::directory_iterator(homeDir() + "/config/VYR"))
    EXPECT_NE(e.path().extension(), ".tmp") << e.path();

  // Second start: the same size and place, windowed, never maximised.
  ProgramRun b = start("", "second");
  ASSERT_TRUE(waitFor([&] { return !(id = windowId()).empty(); }));
  ASSERT_TRUE(waitFor([&] {
    auto q = geometryOf(id);
    return q && q->x == 230 && q->y == 140 && q->w == 1040 && q->h == 680;
  })) << slurp(b.winlog);
  EXPECT_FALSE(logHas(b, "mode=maximized"));
  EXPECT_EQ(closeAndWait(b, id), 0);
  EXPECT_EQ(geomFile()["viewer"].value("x", -1), 230) << slurp(geomPath());

  // "-resetwindow": forgotten, and full screen. The Home keeps its strip in
  // full screen, so the close control is there.
  ProgramRun c = start("-resetwindow", "reset");
  ASSERT_TRUE(waitFor([&] { return !(id = windowId()).empty(); }));
  ASSERT_TRUE(waitFor([&] { return logHas(c, "mode=fullscreen size=1920x1080"); })) << slurp(c.winlog);
  EXPECT_FALSE(std::filesystem::exists(geomPath())) << slurp(geomPath());
  ASSERT_TRUE(waitFullScreenSize(id));
  EXPECT_EQ(closeAndWait(c, id), 0);
  EXPECT_FALSE(geomFile().contains("viewer")) << "a full-screen size was stored: " << slurp(geomPath());
}

TEST(DeskProgram, ShiftAtLaunchForgetsTheGeometryAndAGoneMonitorFallsBack) {
  std::system(fmt::format("rm -rf {0}/config && mkdir -p {0}/config/VYR", homeDir()).c_str());
  // A frame on a monitor that is no longer attached.
  {
    std::ofstream f(geomPath());
    f << R"({"viewer": {"w": 900, "h": 600, "x": 4000, "y": 300, "pw": 900, "ph": 600, "mode": "windowed"}})";
  }
  ProgramRun a = start("", "gone");
  std::string id;
  ASSERT_TRUE(waitFor([&] { return !(id = windowId()).empty(); }));
  // Its frame is not usable, so it opens maximised on the monitor it is on;
  // restored, it has the remembered size, wholly on the screen.
  ASSERT_TRUE(waitFor([&] { return lastMode(a) == "maximized"; })) << slurp(a.winlog);
  ASSERT_TRUE(waitFullScreenSize(id));
  auto g = geometryOf(id);
  ASSERT_TRUE(g);
  ASSERT_TRUE(waitFor([&] {
    if (lastMode(a) == "windowed") return true;
    clickMaximize(*g);
    return waitFor([&] { return lastMode(a) == "windowed"; }, 2s);
  })) << slurp(a.winlog);
  EXPECT_TRUE(waitFor([&] {
    auto q = geometryOf(id);
    return q && q->w == 900 && q->h == 600 && q->x >= 0 && q->x + q->w <= 1920 && q->y >= 0 &&
           q->y + q->h <= 1080;
  })) << slurp(a.winlog);
  EXPECT_EQ(closeAndWait(a, id), 0);
  // The place it had on this screen replaced the gone one.
  auto v = geomFile()["viewer"];
  EXPECT_LT(v.value("x", 99999), 1920) << v.dump();

  // Shift held at launch: forgotten and full screen.
  ASSERT_TRUE(std::filesystem::exists(geomPath()));
  sh("xdotool keydown shift");
  ProgramRun b = start("", "shift");
  bool full = waitFor([&] { return logHas(b, "mode=fullscreen"); });
  sh("xdotool keyup shift");
  ASSERT_TRUE(full) << slurp(b.winlog);
  EXPECT_FALSE(std::filesystem::exists(geomPath()));
  ASSERT_TRUE(waitFor([&] { return !(id = windowId()).empty(); }));
  ASSERT_TRUE(waitFullScreenSize(id));
  EXPECT_EQ(closeAndWait(b, id), 0);
  EXPECT_FALSE(geomFile().contains("viewer")) << slurp(geomPath());
}

namespace {

std::string prefsPath() { return homeDir() + "/config/qev-viewer-prefs.json"; }

// A point 4 px into the top of the window: on its strip when one is drawn.
gui::Point topOf(const Geo& g) { return {g.x + g.w / 2, g.y + 4}; }

void focusAndKey(const std::string& id, const std::string& key) {
  sh("xdotool windowactivate --sync " + id + " 2>/dev/null; xdotool windowfocus --sync " + id);
  sh("xdotool key " + key);
}

// The whole screen, kept in the build folder for a person to look at.
std::string screenShot(const std::string& name) {
  auto px = grabScreen(gui::Rect::fromSize(displaySize()));
  if (!px) return {};
  const char* b = std::getenv("VYR_BUILD_DIR");
  std::string dir = std::string(b ? b : "/tmp") + "/desk-shots";
  sh("mkdir -p " + dir);
  std::string path = dir + "/" + name + ".png";
  (void)gui::writePNG(*px, path);
  return path;
}

}  // namespace

// Full screen from the launch, with "-resetwindow" and with Shift held, is
// left from the window itself: the Home's maximise control, and Escape or
// F11 in a session tab (which shows no strip in full screen). A tab shown
// maximised does not remember that size as its own, so the window that a
// reset opens from the tab's preferences is not as large as the screen
// once it leaves full screen.
TEST(DeskProgram, FullScreenFromTheLaunchIsLeftFromTheWindow) {
  std::system(fmt::format("rm -rf {0}/config {0}/data && mkdir -p {0}/config {0}/data", homeDir()).c_str());
  const auto home = theme::homePaletteFor(theme::Nightshine);
  const uint32_t surface = rgbOf(home.homeSurface);
  const std::string tabArgs = "-host 127.0.0.1 -port 9 -connect";
  std::string id;

  // Nothing remembered: a session tab opens maximised. Closed like that, its
  // preferences keep no maximised size.
  {
    ProgramRun r = start(tabArgs, "tab-maximized");
    ASSERT_TRUE(waitFor([&] { return !(id = windowId()).empty(); }));
    ASSERT_TRUE(waitFor([&] { return lastMode(r) == "maximized"; })) << slurp(r.winlog);
    ASSERT_TRUE(waitFullScreenSize(id));
    std::this_thread::sleep_for(1s);  // frames drawn at the maximised size
    EXPECT_EQ(closeAndWait(r, id), 0);
    auto p = nlohmann::json::parse(slurp(prefsPath()), nullptr, false);
    ASSERT_FALSE(p.is_discarded()) << slurp(prefsPath());
    EXPECT_LT(p.value("winW", 0), 1900) << p.dump();
    EXPECT_LT(p.value("winH", 0), 1000) << p.dump();
  }

  // "-resetwindow" with the Home: its strip stays, and the maximise control
  // takes the window out of full screen.
  {
    ProgramRun r = start("-resetwindow", "reset-home");
    ASSERT_TRUE(waitFor([&] { return !(id = windowId()).empty(); }));
    ASSERT_TRUE(waitFor([&] { return lastMode(r) == "fullscreen"; })) << slurp(r.winlog);
    ASSERT_TRUE(waitFullScreenSize(id));
    ASSERT_TRUE(waitFor([&] { return pixelAt(topOf(*geometryOf(id))) == surface; }));
    screenShot("launch-reset-home-fullscreen");
    auto g = geometryOf(id);
    ASSERT_TRUE(g);
    ASSERT_TRUE(waitFor([&] {
      if (lastMode(r) == "maximized") return true;
      clickMaximize(*g);
      return waitFor([&] { return lastMode(r) == "maximized"; }, 3s);
    })) << slurp(r.winlog);
    std::this_thread::sleep_for(500ms);
    screenShot("launch-reset-home-left");
    EXPECT_EQ(closeAndWait(r, id), 0);
  }

  // Shift held at launch with a session tab, and "-resetwindow" with one:
  // the window opens full screen. The session here never connects, and a
  // session view is full screen only while connected, so the window comes
  // back by itself; should it still be full screen, Escape or F11 brings it
  // back. Either way it ends with its strip, smaller than the screen.
  struct Way {
    const char* name;
    bool shift;
    const char* key;
  } ways[] = {{"shift-tab", true, "Escape"}, {"reset-tab", false, "F11"}};
  for (const Way& w : ways) {
    if (w.shift) sh("xdotool keydown shift");
    ProgramRun r = start(w.shift ? tabArgs : "-resetwindow " + tabArgs, w.name);
    bool full = waitFor([&] { return lastMode(r) == "fullscreen"; });
    if (w.shift) sh("xdotool keyup shift");
    ASSERT_TRUE(full) << w.name << slurp(r.winlog);
    ASSERT_TRUE(waitFor([&] { return !(id = windowId()).empty(); }));
    ASSERT_TRUE(waitFor([&] {
      if (lastMode(r) == "windowed") return true;
      focusAndKey(id, w.key);
      return waitFor([&] { return lastMode(r) == "windowed"; }, 3s);
    })) << w.name << slurp(r.winlog);
    EXPECT_TRUE(waitFor([&] {
      auto q = geometryOf(id);
      return q && q->w < 1920 && q->h < 1080 && pixelAt(topOf(*q)) == surface;
    })) << w.name << ": window at " << geoText(id) << slurp(r.winlog);
    screenShot(std::string("launch-") + w.name + "-left");
    EXPECT_EQ(closeAndWait(r, id), 0) << w.name;
  }
}

// "windows.json" remembers the window from a larger display than the one it
// opens on now: windowed, maximised, or full screen with a session tab.
// However it opens, once it is windowed it lies wholly on the screen, so
// its title bar with the window controls is in reach: the test closes it
// with its close control. Run on a small display (VYR_SCREEN=800x600x24 or
// 1024x768x24 for scripts/with-display) it shows the same.
TEST(DeskProgram, AWindowRememberedLargerThanTheScreenIsFittedToIt) {
  const gui::Size screen = displaySize();
  ASSERT_GT(screen.w, 0);
  ASSERT_GT(screen.h, 0);
  const int w = screen.w + 680, h = screen.h + 400;
  const std::string tabArgs = "-host 127.0.0.1 -port 9 -connect";
  struct Way {
    const char* name;
    std::string mode;
    std::string args;
    const char* leave;  // how it is made windowed: "" already is, "maximize" its control, else a key
  } ways[] = {
      {"windowed", "windowed", "", ""},
      {"maximized", "maximized", "", "maximize"},
      {"full screen with a session tab", "fullscreen", tabArgs, "Escape"},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    std::system(fmt::format("rm -rf {0}/config && mkdir -p {0}/config/VYR", homeDir()).c_str());
    {
      std::ofstream f(geomPath());
      f << fmt::format(R"({{"viewer": {{"w": {0}, "h": {1}, "x": 0, "y": 0, "pw": {0}, "ph": {1}, "mode": "{2}"}}}})", w,
                       h, way.mode);
    }
    ProgramRun r = start(way.args, std::string("large-") + way.mode);
    std::string id;
    ASSERT_TRUE(waitFor([&] { return !(id = windowId()).empty(); })) << "no window";
    if (std::string_view(way.leave) == "maximize") {
      ASSERT_TRUE(waitFor([&] { return lastMode(r) == "maximized"; })) << slurp(r.winlog);
      ASSERT_TRUE(waitFor([&] {
        if (lastMode(r) == "windowed") return true;
        if (auto g = geometryOf(id)) clickMaximize(*g);
        return waitFor([&] { return lastMode(r) == "windowed"; }, 2s);
      })) << slurp(r.winlog);
    } else if (*way.leave) {
      // The session never connects, and a session view is full screen only
      // while connected: the window may come back by itself at once.
      ASSERT_TRUE(waitFor([&] { return logHas(r, "mode=fullscreen"); })) << slurp(r.winlog);
      ASSERT_TRUE(waitFor([&] {
        if (lastMode(r) == "windowed") return true;
        focusAndKey(id, way.leave);
        return waitFor([&] { return lastMode(r) == "windowed"; }, 3s);
      })) << slurp(r.winlog);
    }
    EXPECT_TRUE(waitFor([&] {
      auto q = geometryOf(id);
      return q && lastMode(r) == "windowed" && q->x >= 0 && q->y >= 0 && q->x + q->w <= screen.w &&
             q->y + q->h <= screen.h;
    })) << "window at " << geoText(id) << " on a " << screen.w << "x" << screen.h << " screen\n"
        << slurp(r.winlog);
    screenShot(std::string("large-remembered-") + way.mode);
    EXPECT_EQ(closeAndWait(r, id), 0) << "the close control is out of reach at " << geoText(id);
  }
}

// A window remembered maximised at a size larger than the screen, with a
// session connected to the demo host: Ctrl+Alt+F takes it full screen and
// Ctrl+Alt+F again brings it back. The window manager first puts it back
// where that larger size stood, centred on the screen with its title bar
// off it; the program fits it onto the screen at once (within a second of
// the frame being reported), not once a wait for the mode has run out, and
// closed with its close control it leaves "windows.json" a place on the
// screen, never the one off it.
TEST(DeskProgram, LeavingFullScreenInASessionPutsTheWindowBackOnTheScreenAtOnce) {
  const gui::Size screen = displaySize();
  ASSERT_GT(screen.w, 0);
  ASSERT_GT(screen.h, 0);
  const int w = screen.w * 2 + 160, h = screen.h * 2 + 120;
  std::system(fmt::format("rm -rf {0}/config && mkdir -p {0}/config/VYR", homeDir()).c_str());
  {
    std::ofstream f(geomPath());
    f << fmt::format(R"({{"viewer": {{"w": {0}, "h": {1}, "x": 0, "y": 0, "pw": {0}, "ph": {1}, "mode": "maximized"}}}})",
                     w, h);
  }
  ProgramRun r = start("-host 127.0.0.1 -port 9150 -connect", "leave-fullscreen", true);
  std::string id;
  ASSERT_TRUE(waitFor([&] { return !(id = windowId()).empty(); }, 60s)) << "no window";
  ASSERT_TRUE(waitFor([&] { return slurp(r.demoLog).find("a viewer connected") != std::string::npos; }, 60s))
      << slurp(r.demoLog);
  ASSERT_TRUE(waitFor([&] { return lastMode(r) == "maximized"; }, 60s)) << slurp(r.winlog);
  // Ctrl+Alt+F switches only while the session is connected: pressed again
  // until the window is full screen, each press given time to be taken.
  ASSERT_TRUE(waitFor([&] {
    if (lastMode(r) == "fullscreen") return true;
    focusAndKey(id, "ctrl+alt+f");
    return waitFor([&] { return lastMode(r) == "fullscreen"; }, 10s);
  }, 60s)) << slurp(r.winlog);
  const std::size_t linesBefore = slurp(r.winlog).size();
  focusAndKey(id, "ctrl+alt+f");
  ASSERT_TRUE(waitFor([&] { return slurp(r.winlog).size() > linesBefore && lastMode(r) == "windowed"; }, 60s))
      << slurp(r.winlog);
  const auto reported = std::chrono::steady_clock::now();
  auto onScreen = [&] {
    auto q = geometryOf(id);
    return q && q->x >= 0 && q->y >= 0 && q->x + q->w <= screen.w && q->y + q->h <= screen.h;
  };
  const bool fitted = waitFor(onScreen, 10s);
  const auto took = std::chrono::steady_clock::now() - reported;
  EXPECT_TRUE(fitted) << "window at " << geoText(id) << " on a " << screen.w << "x" << screen.h << " screen\n"
                      << slurp(r.winlog);
  EXPECT_LT(took, 1s) << "fitted only after "
                      << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  screenShot("left-fullscreen-in-a-session");
  EXPECT_EQ(closeAndWait(r, id), 0) << "the close control is out of reach at " << geoText(id);
  auto v = geomFile()["viewer"];
  EXPECT_EQ(v.value("mode", ""), "windowed") << v.dump();
  // (A place at 0 is written without its coordinate.)
  EXPECT_GE(v.value("x", 0), 0) << v.dump();
  EXPECT_GE(v.value("y", 0), 0) << v.dump();
  EXPECT_LE(v.value("x", 0) + 160, screen.w) << v.dump();
  EXPECT_LE(v.value("y", 0) + 48, screen.h) << v.dump();
}
