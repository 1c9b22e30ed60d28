// X protocol errors never end the program: an event sent to a window that
// has gone away (BadWindow on X_SendEvent) is logged and the program, and
// the connection, carry on, whether the error comes on a connection of the
// program's own or while the toolkit's windows run.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "base/scope.hpp"
#include "base/stdlog.hpp"
#include "gui/platform.hpp"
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

}  // namespace
