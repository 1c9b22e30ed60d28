#pragma once
// What the real-window tests do with the X server directly (kept out of the
// headers the tests include, since Xlib's macros clash with C++ names): a
// minimal XDND drag source and screen read-back.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "gui/image.hpp"

namespace guitest {

// The client windows the X server has from the process pid (by their
// _NET_WM_PID), wherever a window manager put them.
std::vector<unsigned long> xWindowsOf(long pid);

// A text property of a window as the X server holds it: the name of its
// type ("STRING", "UTF8_STRING", …) and its bytes. Nothing when the window
// has no such property.
struct xText {
  std::string type;
  std::string bytes;
};
std::optional<xText> xTextProperty(unsigned long window, const std::string& name);

// Reads a rectangle of the screen back from the X server.
std::shared_ptr<gui::Pixels> grabScreen(gui::Rect r);

// A drag source as a file manager is one: offers the files as
// text/uri-list to the target window at a desktop point and serves the
// drop's data when the target asks.

// Drops the files on the X window at the root point (x, y). Returns true if
// the target accepted the drop and finished reading it.
bool xdndDrop(unsigned long target, int x, int y, const std::vector<std::string>& uris, std::string* why);
// The same, the way a file manager's drag reaches a window: the source
// holds the pointer and moves it to (x, y) first, so the target sees no
// motion on the way, only the drop.
bool xdndDragHeld(unsigned long target, int x, int y, const std::vector<std::string>& uris, std::string* why);

}  // namespace guitest
