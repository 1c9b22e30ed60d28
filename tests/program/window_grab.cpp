/*
 * Runs a demo host and a viewer as one process group and gives a test two views of what the viewer
 * shows: the texts it logs under home, and the pixels of its X window. A run begins with
 * startInNamespace, whose pid goes to stopRun; normalUserPrefix, when used, comes first with the
 * same home, because its result is put before the viewer's path. The colour searches work on the
 * images grabWindow returns, in window coordinates. The state shared between the processes is the
 * set of files under home, which are read afresh on each call.
 */
#include "tests/program/window_grab.hpp"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "testkit/media/png_encode.hpp"

// Last: Xlib defines names (Status) that other headers use.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace programtest {

pid_t startInNamespace(const std::filesystem::path& home, const std::string& demoHost, const std::string& demoArgs,
                       const std::string& viewer, const std::string& viewerArgs, const std::string& alongside) {
  // What the run leaves behind once its leader has ended (the demo host,
  // a client started alongside) comes to this process, which ends and
  // collects it in stopRun.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  const std::string h = home.string();
  for (const char* d : {"config", "cache", "data", "state"}) std::filesystem::create_directories(home / d);
  std::filesystem::create_directories(home / "runtime");
  ::chmod((home / "runtime").c_str(), 0700);
  // The first "&" puts the whole "ip ... && demo host" list in the background, so the wait loop
  // starts at once. It polls the log up to 100 times, 0.1 s apart, and after about 10 s the viewer
  // starts even if "listening" never appeared. The final exec lets the viewer take over the
  // shell's process, so the pid from fork becomes the viewer's own.
  const std::string script = fmt::format(
      "ip link set lo up && "
      "{0} {1} > {2}/demo.log 2>&1 & "
      "for i in $(seq 100); do grep -q listening {2}/demo.log 2>/dev/null && break; sleep 0.1; done; "
      "{5}"
      "exec {3} {4} > {2}/viewer.log 2>&1",
      demoHost, demoArgs, h, viewer, viewerArgs, alongside.empty() ? std::string() : "( " + alongside + " ) & ");
  pid_t pid = fork();
  if (pid == 0) {
    ::setpgid(0, 0);
    ::setenv("HOME", h.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (h + "/config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (h + "/cache").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (h + "/data").c_str(), 1);
    ::setenv("XDG_STATE_HOME", (h + "/state").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (h + "/runtime").c_str(), 1);
    ::setenv("QEV_TEXTLOG", (h + "/texts").c_str(), 1);
    execlp("unshare", "unshare", "-n", "sh", "-c", script.c_str(), nullptr);
    // Reached only when unshare could not be executed; _exit keeps the child from running the test
    // process's exit handlers or flushing its copied stdio buffers.
    _exit(127);
  }
  return pid;
}

void stopRun(pid_t pid) {
  // A failed fork gives -1, and negating that would signal process 1; 0 would signal the caller's
  // own group.
  if (pid <= 0) return;
  ::kill(-pid, SIGKILL);
  // The leader (unless the test collected it already), then whatever of its
  // group came to this process.
  ::waitpid(pid, nullptr, 0);
  // Blocks until no child of that group is left, when waitpid returns -1. This also collects
  // orphans, which become children here through the subreaper setting made at the start.
  while (::waitpid(-pid, nullptr, 0) > 0) {
  }
}

std::string normalUserPrefix(const std::filesystem::path& home, bool* failed) {
  *failed = false;
  if (::geteuid() != 0) return {};
  // Created before the chown so that they change owner too; startInNamespace then finds them in
  // place and leaves the owner as it is.
  for (const char* d : {"config", "cache", "data", "state", "runtime"}) std::filesystem::create_directories(home / d);
  // capture drops the exit status, so the echoed "ok" is what tells success from failure.
  if (capture(fmt::format("chown -R 65534:65534 {} && echo ok", home.string())) != "ok") {
    *failed = true;
    return {};
  }
  return "setpriv --reuid=65534 --regid=65534 --clear-groups ";
}

std::vector<shownRun> shownRuns(const std::filesystem::path& home) {
  std::vector<shownRun> out;
  std::istringstream in(slurp(home / "texts"));
  for (std::string line; std::getline(in, line);) {
    // "#rrggbb x y text"
    if (line.size() < 8 || line[0] != '#') continue;
    // For "#ff8000 12 40 New tab" the six digits give the colour 255, 128, 0, and the rest, from
    // index 8, gives x = 12, y = 40 and the text "New tab". Skipping white space before getline
    // keeps the separating space out of the text, while spaces inside it stay.
    const unsigned long rgb = std::strtoul(line.substr(1, 6).c_str(), nullptr, 16);
    std::istringstream head(line.substr(8));
    shownRun r;
    r.color = gui::Color{std::uint8_t(rgb >> 16), std::uint8_t(rgb >> 8), std::uint8_t(rgb), 255};
    if (!(head >> r.x >> r.y)) continue;
    std::getline(head >> std::ws, r.text);
    out.push_back(std::move(r));
  }
  return out;
}

std::string shownText(const std::filesystem::path& home) {
  std::string all;
  for (const auto& r : shownRuns(home)) all += r.text + " ";
  return all;
}

// Alpha is ignored and the position is not checked, so callers must keep x and y inside the image.
bool near(const openh264::RGBAImage& s, int x, int y, gui::Color c, int tol) {
  const std::uint8_t* p = s.row(y) + std::size_t(x) * 4;
  return std::abs(p[0] - c.r) + std::abs(p[1] - c.g) + std::abs(p[2] - c.b) <= tol;
}

void box::add(int x, int y) {
  x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
  ++n;
}

// Collects matching pixels row by row, joins nearby rows into bands and returns the band with the
// highest n. The limits are clamped to s alone, so before must be at least as large as s in the
// searched area.
box largestBand(const openh264::RGBAImage& s, gui::Color c, int x0, int y0, int x1, int y1,
                const openh264::RGBAImage* before) {
  std::vector<box> bands;
  box cur;
  int lastY = -100;
  for (int y = std::max(0, y0); y < std::min(y1, s.height); ++y) {
    box row;
    for (int x = std::max(0, x0); x < std::min(x1, s.width); ++x)
      if (near(s, x, y, c) && !(before && near(*before, x, y, c))) row.add(x, y);
    if (row.n < 6) continue;
    // Rows 10 and 13 still share a band; rows 10 and 14 do not, since 4 > 3. Rows skipped above
    // for having too few pixels leave lastY alone and so count towards the gap.
    if (y - lastY > 3 && !cur.empty()) {
      bands.push_back(cur);
      cur = box{};
    }
    cur.add(row.x0, y);
    cur.add(row.x1, y);
    cur.n += row.n;
    lastY = y;
  }
  if (!cur.empty()) bands.push_back(cur);
  box best;
  // The strict comparison keeps the topmost band on a tie, and the result stays empty when there
  // are no bands.
  for (const auto& b : bands)
    if (b.n > best.n) best = b;
  return best;
}

// The gap colour is sampled at x + 2, which must lie inside the image. With x = 10, a gap up to 19
// and a button on 20 to 59, the result is {20, 60} and nextButtonRight gives 40. With no button
// before the right edge, both ends equal the image width.
std::pair<int, int> nextButtonSpan(const openh264::RGBAImage& s, int x, int y) {
  const std::uint8_t* g = s.row(y) + std::size_t(x + 2) * 4;
  const gui::Color gap{g[0], g[1], g[2], 255};
  int a = x + 2;
  while (a < s.width && near(s, a, y, gap, 6)) ++a;
  int b = a, run = 0;
  // Only five gap-coloured pixels in a row end the button, so shorter stretches of that colour
  // inside it, as in a label, do not cut it short. The trailing run is taken off again on return.
  while (b < s.width && run < 5) {
    run = near(s, b, y, gap, 6) ? run + 1 : 0;
    ++b;
  }
  return {a, b - run};
}

int nextButtonRight(const openh264::RGBAImage& s, int x, int y) {
  auto [a, b] = nextButtonSpan(s, x, y);
  return (a + b) / 2;
}

void keepShot(const openh264::RGBAImage& img, const std::string& name) {
  if (img.empty()) return;
  const char* build = std::getenv("VYR_BUILD_DIR");
  const std::filesystem::path out = std::filesystem::path(build ? build : ".") / name;
  if (auto png = testkit::media::encodePNG(img))
    std::ofstream(out, std::ios::binary).write(reinterpret_cast<const char*>(png->data()), std::streamsize(png->size()));
}

namespace {
// A window that went away between the search and the grab is no reason to
// end the test process (Xlib's own handler exits): the grab comes back empty.
int ignoreXError(Display*, XErrorEvent*) { return 0; }
}  // namespace

openh264::RGBAImage grabWindow(unsigned long id) {
  openh264::RGBAImage out;
  // The handler applies to the whole process and stays installed after the grab.
  XSetErrorHandler(ignoreXError);
  Display* d = XOpenDisplay(nullptr);
  if (!d) return out;
  XWindowAttributes a{};
  if (XGetWindowAttributes(d, Window(id), &a) && a.width > 0 && a.height > 0) {
    if (XImage* img = XGetImage(d, Window(id), 0, 0, unsigned(a.width), unsigned(a.height), AllPlanes, ZPixmap)) {
      (void)out.resize(a.width, a.height);
      for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) {
          // The shifts expect red, green and blue in bits 16 to 23, 8 to 15 and 0 to 7: 0x336699
          // becomes 51, 102, 153. Alpha is then set to opaque.
          unsigned long px = XGetPixel(img, x, y);
          std::uint8_t* p = out.row(y) + std::size_t(x) * 4;
          p[0] = std::uint8_t(px >> 16);
          p[1] = std::uint8_t(px >> 8);
          p[2] = std::uint8_t(px);
          p[3] = 255;
        }
      XDestroyImage(img);
    }
  }
  XCloseDisplay(d);
  return out;
}

bool keyRepeatOff() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) return false;
  XAutoRepeatOff(d);
  // Waits until the server has processed the request, so that the setting is in force before true
  // is returned.
  XSync(d, False);
  XCloseDisplay(d);
  return true;
}

int countNear(const openh264::RGBAImage& img, int r, int g, int b, int tolerance) {
  int n = 0;
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) {
      const std::uint8_t* p = img.row(y) + std::size_t(x) * 4;
      if (std::abs(p[0] - r) + std::abs(p[1] - g) + std::abs(p[2] - b) <= tolerance) ++n;
    }
  return n;
}

bool waitFor(const std::function<bool()>& cond, std::chrono::seconds limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // One last check catches a condition that came true during the final sleep, and means that cond
  // is asked at least once even with a limit of zero.
  return cond();
}

std::string slurp(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Blocks until the command ends. Only its standard output is returned, so a command that fails
// silently looks the same as one that prints nothing.
std::string capture(const std::string& cmd) {
  std::string out;
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return out;
  char buf[256];
  while (fgets(buf, sizeof buf, f)) out += buf;
  pclose(f);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

}  // namespace programtest
