// X protocol errors never end the program: an event sent to a window that
// has gone away (BadWindow on X_SendEvent) is logged and the program, and
// the connection, carry on, whether the error comes on a connection of the
// program's own or while the toolkit's windows run. A connection that
// breaks (here: its client killed through another connection, as the X
// server going away breaks them all) ends the program in order: logged
// once, the tasks stopped, the exit handlers never run, status 1; the
// threads that found it broken wait for that end.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/scope.hpp"
#include "base/signal.hpp"
#include "base/stdlog.hpp"
#include "base/tasks.hpp"
#include "gui/platform.hpp"
#include "gui/window.hpp"
#include "xguard/xguard.hpp"

#include <X11/Xlib.h>

namespace {

// The lines of the standard logger while it lives.
class Lines {
 public:
  Lines() {
    base::setStdlogOutput([this](std::string_view l) {
      std::lock_guard lk(mu_);
      lines_.emplace_back(l);
    });
  }
  ~Lines() { base::setStdlogOutput({}); }
  bool has(std::string_view a, std::string_view b) const {
    std::lock_guard lk(mu_);
    for (const auto& l : lines_)
      if (l.find(a) != std::string::npos && l.find(b) != std::string::npos) return true;
    return false;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

// Sends a client message to a window that was just destroyed; the server
// answers with BadWindow on X_SendEvent. Returns whether the connection
// still answers afterwards.
bool sendToVanishedWindow() {
  Display* d = XOpenDisplay(nullptr);
  if (!d) {
    ADD_FAILURE() << "no X display";
    return false;
  }
  auto close = base::defer([d] { XCloseDisplay(d); });
  const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  XDestroyWindow(d, w);
  XSync(d, False);
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.format = 32;
  ev.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  XSendEvent(d, w, False, NoEventMask, &ev);
  XSync(d, False);
  return XInternAtom(d, "UTF8_STRING", False) != None;
}

TEST(XGuard, AnErrorIsLoggedAndTheProgramGoesOn) {
  Lines log;
  xguard::install();
  const auto before = xguard::errorsSeen();
  EXPECT_TRUE(sendToVanishedWindow());
  EXPECT_EQ(xguard::errorsSeen(), before + 1);
  EXPECT_TRUE(log.has("BadWindow", "X_SendEvent"));
}

// The toolkit puts the handler in place itself while its platform thread
// runs (SDL, which installs one of its own as it starts, included), and
// leaves it in place after that thread ends.
TEST(XGuard, TheToolkitKeepsErrorsFromEndingTheProgram) {
  XSetErrorHandler(nullptr);  // Xlib's own, which ends the process
  const auto before = xguard::errorsSeen();
  int rc = gui::platform::runMain([&] {
    auto quit = base::defer([] { gui::platform::quit(0); });
    EXPECT_TRUE(sendToVanishedWindow());
  });
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(sendToVanishedWindow());
  EXPECT_EQ(xguard::errorsSeen(), before + 2);
}

void printAtExit() { std::fputs("exit handlers ran\n", stderr); }

// Waits until stop is requested, then says so.
void saysWhenStopped(std::stop_token stop) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lk(mu);
  cv.wait(lk, stop, [] { return false; });
  std::fputs("stopped\n", stderr);
}

// Breaks the connection that made the window: the server drops that
// client, as it drops them all when it goes away.
void killClientOf(Window w) {
  Display* killer = XOpenDisplay(nullptr);
  ASSERT_TRUE(killer);
  XKillClient(killer, w);
  XSync(killer, False);
  XCloseDisplay(killer);
}

// The window of that name, searched from the root down (a window manager
// may have reparented it).
Window findNamed(Display* d, Window at, const char* name) {
  char* got = nullptr;
  if (XFetchName(d, at, &got) && got) {
    const bool same = std::strcmp(got, name) == 0;
    XFree(got);
    if (same) return at;
  }
  Window root = 0, parent = 0, *kids = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d, at, &root, &parent, &kids, &n)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < n && !found; ++i) found = findNamed(d, kids[i], name);
  if (kids) XFree(kids);
  return found;
}

// Opens a window, breaks the toolkit's connection under it, and says why
// its thread was told the window is gone.
void openAWindowAndBreakItsConnection() {
  gui::WindowOptions o;
  o.title = "xguard victim";
  o.sizeDp = gui::Size{120, 80};
  auto w = gui::Window::open(o);
  if (!w) std::_Exit(3);
  Display* d = XOpenDisplay(nullptr);
  Window x = 0;
  for (int i = 0; i < 500 && !x; ++i) {
    x = findNamed(d, DefaultRootWindow(d), "xguard victim");
    if (!x) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  XCloseDisplay(d);
  if (!x) std::_Exit(4);
  killClientOf(x);
  for (;;) {
    gui::Event ev = (*w)->nextEvent();
    if (auto* gone = std::get_if<gui::DestroyEvent>(&ev)) {
      std::fprintf(stderr, "window destroyed: %s\n", gone->error ? gone->error->c_str() : "no reason");
      return;
    }
  }
}

// Two threads, each with a connection of its own, both find theirs broken:
// the first ends the program, the other waits for it.
void breakTwoConnectionsOnTwoThreads() {
  std::vector<Window> made;
  static std::mutex mu;
  base::Signal ready;
  base::Signal killed;
  for (int i = 0; i < 2; ++i)
    base::spawn("uses a connection", [&made, ready, killed] {
      Display* d = XOpenDisplay(nullptr);
      const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
      XSync(d, False);
      {
        std::lock_guard lk(mu);
        made.push_back(w);
        if (made.size() == 2) ready.fire();
      }
      killed.wait();
      for (;;) {
        XSync(d, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  ready.wait();
  {
    std::lock_guard lk(mu);
    for (Window w : made) killClientOf(w);
  }
  killed.fire();
}

class XGuardEnd : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

}  // namespace

TEST_F(XGuardEnd, ABrokenConnectionEndsTheProgramInOrderOnce) {
  EXPECT_EXIT(
      {
        std::atexit(printAtExit);
        xguard::install();
        base::spawn("waits for its stop", saysWhenStopped);
        breakTwoConnectionsOnTwoThreads();
        std::this_thread::sleep_for(std::chrono::seconds(20));
        std::fputs("not ended\n", stderr);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(1),
      "^[^\n]*x11: lost the connection to the X server \"[^\"]*\" \\(the server closed it\\); the program ends\nstopped\n$");
}

// The toolkit's own connection: its window's thread hears that the window
// is gone, with the reason, and the program ends in order.
TEST_F(XGuardEnd, TheToolkitsConnectionBreakingEndsTheProgramInOrder) {
  EXPECT_EXIT(
      {
        std::atexit(printAtExit);
        gui::platform::runMain(openAWindowAndBreakItsConnection);
        std::fputs("the platform loop returned\n", stderr);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(1),
      "^[^\n]*x11: lost the connection to the X server \"[^\"]*\" \\(the server closed it\\); the program ends\n"
      "window destroyed: gui: the connection to the X server broke\n$");
}
