#include "xguard/xguard.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "base/stdlog.hpp"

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
  // The I/O error handler that was there before ours.
  std::atomic<XIOErrorHandler> before{nullptr};
};

Losable& losable() {
  // Never destroyed: a connection may break while the process exits.
  static Losable* l = new Losable;
  return *l;
}

// Runs on the thread that found the connection broken; it makes no Xlib
// request (the connection is gone), it only reads the display's name.
int onIOError(Display* d) {
  Losable& l = losable();
  bool mine;
  {
    std::lock_guard lk(l.mu);
    mine = std::find(l.displays.begin(), l.displays.end(), d) != l.displays.end();
  }
  if (mine) {
    base::stdlogf("x11: lost a connection to the X server \"{}\"; the program goes on without it",
                  DisplayString(d) ? DisplayString(d) : "");
    return 0;  // on to the connection's exit handler, which returns
  }
  if (XIOErrorHandler before = l.before.load()) return before(d);
  std::fprintf(stderr, "x11: the connection to the X server broke\n");
  std::exit(1);
}

}  // namespace

void install() {
  XSetErrorHandler(onError);
  const XIOErrorHandler was = XSetIOErrorHandler(onIOError);
  // Xlib hands back its own default when none was set.
  if (was != onIOError) losable().before.store(was);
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

std::uint64_t errorsSeen() { return seen.load(); }

}  // namespace xguard
