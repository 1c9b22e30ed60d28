#pragma once
// Xlib's default error handler ends the process: one protocol error on any
// connection to the X server (a window that went away between a request
// and its arrival at the server, seen as BadWindow on X_SendEvent) would
// take the whole program down. Everything in the program that talks to the
// X server (the toolkit's windows through SDL, its own short connections,
// the clipboard) installs this handler first: an error is logged and the
// program carries on.
//
// A broken connection goes to Xlib's I/O error handler, which by default
// ends the process with exit(): the exit handlers then run while the
// program's threads still use what they tear down (a crash at the end). The
// process's I/O error handler installed here lets a connection marked as
// one the program can lose (the clipboard's: killed with xkill, say) break
// alone: the break is logged and the connection's own exit handler
// (XSetIOErrorExitHandler, libX11 1.7.99 on) takes over, which marks it
// dead and returns. Any other connection breaking means the X server is
// gone, and with it the program's windows: the first thread to find it so
// logs it once, tells the toolkit (onServerLost), and asks for the
// program's orderly end (base/ending.hpp) with status 1; that thread and
// every other one that finds a connection broken then wait for the end of
// the process, never going back into Xlib.
#include <cstdint>
#include <functional>

struct _XDisplay;

namespace xguard {

// Makes the logging handler the process's X error handler, and the one
// above its I/O error handler. Call it before a connection is opened, and
// again after a library that installs handlers of its own (SDL does while
// it starts): the last call wins.
void install();

// Marks a connection whose break must not end the program; it needs an
// exit handler of its own (XSetIOErrorExitHandler) that returns. Forget it
// before it is closed.
void mayLose(_XDisplay* dpy);
void forget(_XDisplay* dpy);

// What the toolkit does when the X server is gone, before the program's
// end is asked for: called once, on the thread that found a connection
// broken (which holds that connection's lock), so it must not use any
// connection to the X server. The last call wins.
void onServerLost(std::function<void()> fn);

// The protocol errors the handler has logged so far.
std::uint64_t errorsSeen();

}  // namespace xguard
