#pragma once
// What the whole-program tests share: starting the demo host and the viewer
// in a network namespace of their own, a top-level window of the X display
// read back as RGBA, finding what the views drew on it by its colours,
// waiting for a condition, and reading a file or a command's output.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

#include "gui/color.hpp"

#include "openh264/image.hpp"

namespace programtest {

// Starts the demo host with demoArgs and, once it listens, the viewer with
// viewerArgs, inside "unshare -n" with loopback up, in a process group of
// their own, with HOME and the XDG folders (config, cache, data, state and
// a runtime folder) under home. Their output goes to home/demo.log and
// home/viewer.log, and the texts the viewer's window draws to home/texts
// (shownRuns). alongside, when given, is a shell command run in the
// background inside the namespace before the viewer starts (a client of
// what only the namespace's loopback reaches). Returns the group's leader
// (the viewer); stopRun ends the group, also once the test has collected
// the viewer itself.
pid_t startInNamespace(const std::filesystem::path& home, const std::string& demoHost, const std::string& demoArgs,
                       const std::string& viewer, const std::string& viewerArgs, const std::string& alongside = "");
void stopRun(pid_t pid);

// What goes before the viewer's path so that it runs as a normal user, as
// users run it: as root (where the tests run in CI) "setpriv" to the user
// nobody, who is then given the home; as anyone else, nothing. Empty with
// *failed set when the home could not be given.
std::string normalUserPrefix(const std::filesystem::path& home, bool* failed);

// One text run the viewer's window drew last, with its colour and where it
// starts in the window (px).
struct shownRun {
  gui::Color color;
  int x = 0, y = 0;
  std::string text;
};
// The runs the window's last frame drew (empty before the first).
std::vector<shownRun> shownRuns(const std::filesystem::path& home);
// Those runs' texts joined by a space each, so that a wrapped sentence is
// found whole.
std::string shownText(const std::filesystem::path& home);

// The window's content; empty when it cannot be read.
openh264::RGBAImage grabWindow(unsigned long id);

// Turns the X display's key repeat off: keys that xdotool presses stay
// single keys however late its release reaches the server (a loaded
// machine), as a hand's do. False when the display cannot be reached.
bool keyRepeatOff();

// The pixels of img within `tolerance` (sum of the channel differences) of
// the colour.
int countNear(const openh264::RGBAImage& img, int r, int g, int b, int tolerance);

// ---- Finding what to click on a screenshot, by the colours of what the
// views draw (nothing here knows the page's pixel layout).

// The pixel at (x, y) within tol (sum of the channel differences) of c.
bool near(const openh264::RGBAImage& s, int x, int y, gui::Color c, int tol = 10);

// A box of pixels, and how many were added.
struct box {
  int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1, n = 0;
  bool empty() const { return n == 0; }
  int cx() const { return (x0 + x1) / 2; }
  int cy() const { return (y0 + y1) / 2; }
  void add(int x, int y);
};

// The largest area of the colour within [x0,x1) x [y0,y1), as a box of its
// pixels that lie within a band of rows (a gap of more than 3 rows starts
// a new band; a row counts with 6 such pixels or more). With before, pixels
// that already had the colour there are left out.
box largestBand(const openh264::RGBAImage& s, gui::Color c, int x0, int y0, int x1, int y1,
                const openh264::RGBAImage* before = nullptr);

// The next button to the right of x on the row y: past the gap (the colour
// just right of x) to the first pixel of another colour, then on to the end
// of that button; its span [left, right), and its middle.
std::pair<int, int> nextButtonSpan(const openh264::RGBAImage& s, int x, int y);
int nextButtonRight(const openh264::RGBAImage& s, int x, int y);

// Writes the image as a PNG into the build folder (VYR_BUILD_DIR, else the
// working folder) under the name.
void keepShot(const openh264::RGBAImage& img, const std::string& name);

// Whether cond holds within limit, asked every 100 ms.
bool waitFor(const std::function<bool()>& cond, std::chrono::seconds limit);

// The whole file; empty when it cannot be read.
std::string slurp(const std::filesystem::path& p);

// What the shell command prints, without its trailing line breaks and spaces.
std::string capture(const std::string& cmd);

}  // namespace programtest
