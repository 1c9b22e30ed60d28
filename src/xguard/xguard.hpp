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
// ends the process too, whatever exit handler the connection has. The
// process's I/O error handler installed here lets a connection marked as
// one the program can lose (the clipboard's: killed with xkill, say) break
// alone: the break is logged and the connection's own exit handler
// (XSetIOErrorExitHandler, libX11 1.7.99 on) takes over, which marks it
// dead and returns. Every other connection keeps the handler that was
// there before, which ends the program: without the connection of its
// windows it has nothing left to show.
#include <cstdint>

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

// The protocol errors the handler has logged so far.
std::uint64_t errorsSeen();

}  // namespace xguard
