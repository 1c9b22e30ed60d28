#include "xguard/xguard.hpp"

#include <fcntl.h>
#include <string.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "base/ending.hpp"
#include "base/stdlog.hpp"
#include "base/tasks.hpp"

// After the program's own headers: Xlib defines macros (Status, Bool) that
// would rewrite them.
#include <X11/Xlib.h>

namespace xguard {

namespace {

std::atomic<std::uint64_t> seen{0};

// Runs with the display locked: it may read Xlib's error texts, but sends
// nothing to the server.
int onError(Display* d, XErrorEvent* e) {
  char what[160] = "";
  XGetErrorText(d, e->error_code, what, sizeof what);
  char code[16];
  std::snprintf(code, sizeof code, "%d", e->request_code);
  char request[80] = "";
  XGetErrorDatabaseText(d, "XRequest", code, "", request, sizeof request);
  seen.fetch_add(1);
  base::stdlogf("x11: ignored an X error: {} (request {} {}.{}, resource 0x{:x}, serial {})", what,
                request[0] ? request : "unknown", int(e->request_code), int(e->minor_code), e->resourceid,
                e->serial);
  return 0;
}

struct Losable {
  std::mutex mu;
  std::vector<Display*> displays;  // under mu
  std::function<void()> serverLost;  // under mu
  // Set by the first thread that found the X server gone.
  std::atomic<bool> gone{false};
};

Losable& losable() {
  // Never destroyed: a connection may break while the process exits.
  static Losable* l = new Losable;
  return *l;
}

// Why the connection broke, from its socket as it stands (Xlib's errno says
// little: its stream layer reports an end from the server as EAGAIN): for
// the log, so that a connection broken under a program is told apart from a
// server that went away.
std::string whyBroken(Display* d) {
  const int fd = ConnectionNumber(d);
  if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) return "its descriptor was closed in this program";
  char c;
  const ssize_t n = ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
  if (n == 0) return "the server closed it";
  if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
    return ::strerrordesc_np(errno) ? ::strerrordesc_np(errno) : "error " + std::to_string(errno);
  return "its socket is still open: the X library gave up on it";
}

// Runs on the thread that found the connection broken, which holds its
// lock; it makes no Xlib request (the connection is gone), it only reads
// the display's name and descriptor.
int onIOError(Display* d) {
  Losable& l = losable();
  bool mine;
  std::function<void()> serverLost;
  {
    std::lock_guard lk(l.mu);
    mine = std::find(l.displays.begin(), l.displays.end(), d) != l.displays.end();
    serverLost = l.serverLost;
  }
  if (mine) {
    base::stdlogf("x11: lost a connection to the X server \"{}\" ({}); the program goes on without it",
                  DisplayString(d) ? DisplayString(d) : "", whyBroken(d));
    return 0;  // on to the connection's exit handler, which returns
  }
  // Xlib's own handler would call exit() here, and the program's windows
  // are gone with the server: the program ends as it does when its last
  // window closes, and this thread stays out of Xlib until then.
  if (!l.gone.exchange(true)) {
    base::stdlogf("x11: lost the connection to the X server \"{}\" ({}); the program ends",
                  DisplayString(d) ? DisplayString(d) : "", whyBroken(d));
    if (serverLost) serverLost();
    base::requestEnd(base::EndRequest{1, 0, "the connection to the X server broke"});
  }
  base::parkForever();
}

}  // namespace

void install() {
  XSetErrorHandler(onError);
  XSetIOErrorHandler(onIOError);
}

void mayLose(_XDisplay* dpy) {
  Losable& l = losable();
  std::lock_guard lk(l.mu);
  if (std::find(l.displays.begin(), l.displays.end(), dpy) == l.displays.end()) l.displays.push_back(dpy);
}

void forget(_XDisplay* dpy) {
  Losable& l = losable();
  std::lock_guard lk(l.mu);
  std::erase(l.displays, dpy);
}

void onServerLost(std::function<void()> fn) {
  Losable& l = losable();
  std::lock_guard lk(l.mu);
  l.serverLost = std::move(fn);
}

std::uint64_t errorsSeen() { return seen.load(); }

}  // namespace xguard
