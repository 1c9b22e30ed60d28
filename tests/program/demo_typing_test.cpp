// The program as a user types into a session of the demo host: keys,
// text, clicks and drags over the picture read back from the demo host's
// input log, with AltGr layouts, Alt+Tab and the window menu, the ends of
// the program with keys held, and a link that drops and comes back.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "tests/program/demo_run.hpp"

// Last: Xlib's macros clash with the toolkit's names.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace demotest;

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

// The windows shown on the screen's top level now. The window manager
// shows its window list (Alt+Tab) and its window menu (Alt+Space) as
// windows of its own there once it has taken the key that opens them, and
// from then on it holds the keyboard: a key let go before that never
// reaches it.
std::set<unsigned long> shownPopups() {
  std::set<unsigned long> out;
  Display* d = XOpenDisplay(nullptr);
  if (!d) return out;
  Window root = 0, parent = 0, *kids = nullptr;
  unsigned int n = 0;
  if (XQueryTree(d, DefaultRootWindow(d), &root, &parent, &kids, &n)) {
    for (unsigned int i = 0; i < n; ++i) {
      XWindowAttributes a{};
      if (XGetWindowAttributes(d, kids[i], &a) && a.map_state == IsViewable)
        out.insert(kids[i]);
    }
    if (kids) XFree(kids);
  }
  XCloseDisplay(d);
  return out;
}

// Whether a window not among those before shows (within limit), or
// (gone) whether every one not among them is gone.
bool popupShows(const std::set<unsigned long>& before, std::chrono::seconds limit = 20s) {
  return waitFor([&] {
    const auto now = shownPopups();
    return std::any_of(now.begin(), now.end(), [&](unsigned long w) { return !before.count(w); });
  }, limit);
}
bool popupsGone(const std::set<unsigned long>& shown, std::chrono::seconds limit = 20s) {
  return waitFor([&] {
    const auto now = shownPopups();
    return std::none_of(now.begin(), now.end(), [&](unsigned long w) { return !shown.count(w); });
  }, limit);
}

// The session window of the viewer, once it shows.
bool sessionWindow(unsigned long& win) {
  std::string id;
  if (!waitFor([&] { return !(id = capture("xdotool search --name 'connect to a computer$' 2>/dev/null | head -n1")).empty(); }, 30s))
    return false;
  win = std::stoul(id);
  return true;
}

// The tallest yellow bar of the demo host's picture in win, once a live
// picture shows there.
bool pictureBar(unsigned long win, box& bar) {
  return waitFor([&] {
    const auto shot = grabWindow(win);
    if (shot.empty() || !colourBars(shot)) return false;
    auto yellow = blobsOf(shot, {235, 235, 16, 255}, 40, shot.width, 2000);
    if (yellow.empty()) return false;
    bar = *std::max_element(yellow.begin(), yellow.end(),
                            [](const box& a, const box& b) { return a.y1 - a.y0 < b.y1 - b.y0; });
    return true;
  }, 60s);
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
  unsigned long win = 0;
  ASSERT_TRUE(sessionWindow(win));
  // The picture: the middle of its yellow bar.
  box bar;
  ASSERT_TRUE(pictureBar(win, bar)) << "no live picture; viewer:\n" << slurp(home / "viewer.log");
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
    ASSERT_TRUE(sessionWindow(win));
    ASSERT_TRUE(pictureBar(win, bar)) << "no live picture; viewer:\n" << slurp(home / "viewer.log");
    const std::size_t before = inputLines(log).size();
    ASSERT_TRUE(waitFor([&] {
      xdo(fmt::format("mousemove --window {} {} {} sleep 0.1 mousedown 1 sleep 0.15 mouseup 1", win, bar.cx(), bar.cy()));
      return waitFor([&] { return seen(before, "button 0 up"); }, 3s);
    }, 60s)) << slurp(log) << "\nviewer:\n" << slurp(home / "viewer.log");
  }
  bool inputReady() { return slurp(home / "demo.log").find("a viewer connected") != std::string::npos; }
  void xdo(const std::string& args) { (void)capture("xdotool " + args); }
  // Alt+Tab as a hand makes it: Alt down, what the hand does meanwhile (an
  // xdotool command, or nothing), Tab, and Alt let go once the window
  // manager shows its window list; then the list is gone.
  bool altTab(const std::string& meanwhile) {
    const auto before = shownPopups();
    xdo("keydown Alt_L sleep 0.1 " + meanwhile + " key Tab");
    const bool shown = popupShows(before);
    xdo("keyup Alt_L");
    return shown && popupsGone(before);
  }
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
  ASSERT_TRUE(altTab("")) << "the window manager did not show its window list";
  ASSERT_TRUE(waitFor([&] { return active() == away; }, 10s)) << "Alt+Tab did not switch windows";
  ASSERT_TRUE(altTab("")) << "the window manager did not show its window list";
  ASSERT_TRUE(waitFor([&] { return active() == win; }, 10s)) << "Alt+Tab did not switch back";
  ASSERT_TRUE(typedUntil(from, "x")) << slurp(log);
  EXPECT_EQ(linesFrom(from), (std::vector<std::string>{"text x"})) << "Alt+Tab away and back";

  from = mark();
  {
    // Escape once the menu shows, and the menu gone before the letter.
    const auto before = shownPopups();
    xdo("keydown alt sleep 0.1 key space sleep 0.3 keyup alt");
    ASSERT_TRUE(popupShows(before)) << "the window manager did not show its window menu";
    xdo("key Escape");
    ASSERT_TRUE(popupsGone(before)) << "the window menu stayed";
  }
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
    ASSERT_TRUE(altTab("mousemove_relative 1 0 sleep 0.1")) << "the window manager did not show its window list";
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
