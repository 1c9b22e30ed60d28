#pragma once
// Xlib's default error handler ends the process: one protocol error on any
// connection to the X server (a window that went away between a request
// and its arrival at the server, seen as BadWindow on X_SendEvent) would
// take the whole program down. Everything in the program that talks to the
// X server (the toolkit's windows through SDL, its own short connections,
// the clipboard) installs this handler first: an error is logged and the
// program carries on.
#include <cstdint>

namespace xguard {

// Makes the logging handler the process's X error handler. Call it before
// a connection is opened, and again after a library that installs a handler
// of its own (SDL does while it starts): the last call wins.
void install();

// The protocol errors the handler has logged so far.
std::uint64_t errorsSeen();

}  // namespace xguard
