#pragma once
// The platform thread: the process's first thread owns SDL video and its
// events (X11 only). It pumps events and hands each to its window's queue,
// and runs what other threads post to it (opening windows, options,
// actions, cursors, clipboard, text input, presenting). It never waits on a
// window thread.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "gui/geometry.hpp"
#include "gui/keys.hpp"

namespace gui::platform {

// Runs the platform loop on the calling thread (the process's first) until
// quit(); startup, which opens the first window and runs its loop, runs on
// a task of its own named "first window" once SDL is up, and is joined
// before this returns. Windows still open at quit() are destroyed (their
// threads get DestroyEvent). Returns quit()'s code, or 1 if there is no
// display.
int runMain(std::function<void()> startup);
void quit(int code = 0);
bool running();
bool onPlatformThread();

// Runs fn on the platform thread: post() without waiting (false when the
// loop is not running); call() waits for it (inline on the platform thread).
bool post(std::function<void()> fn);
bool call(const std::function<void()>& fn);

// The monitors' rectangles on the virtual desktop, px, the primary first.
std::vector<Rect> monitors();
// The pointer on the virtual desktop, px.
std::optional<Point> globalPointer();
// Whether a key is held right now, read from the X server: usable at launch,
// before any window exists (Shift held at start).
bool keyHeldNow(Key k);
bool shiftHeldNow();
// The pointer as the X server reports it on a connection of its own.
std::optional<Point> x11Pointer();
// The desktop's scale (Xft.dpi / 96), 1 when it says nothing.
float systemScale();
// The refresh rate of the primary display, Hz (60 when unknown).
int displayRate();

// The clipboard's text. Every text type ("text/plain", "application/text",
// "text/*") is written as the desktop's UTF-8 text; the desktop clipboard
// here carries text only, so other types are written as text as well.
std::optional<std::string> clipboardRead();
void clipboardWrite(std::string text, std::string mime = "text/plain");

namespace test {
// How many times the platform has read the keyboard's map from the X
// server so far (any thread).
int keymapReads();
}  // namespace test

}  // namespace gui::platform
