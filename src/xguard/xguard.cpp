#include "xguard/xguard.hpp"

#include <atomic>
#include <cstdio>
#include <string>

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

}  // namespace

void install() { XSetErrorHandler(onError); }

std::uint64_t errorsSeen() { return seen.load(); }

}  // namespace xguard
