#pragma once
// Opening the primary window at start: its size and mode from the
// remembered geometry (or the first tab's preferences), its Home, an
// optional first tab, and its loop on the calling thread.
#include <span>
#include <string>

#include "desk/window.hpp"
#include "gui/geometry.hpp"

namespace viewerapp {

// The parsed command line, as far as the first window needs it.
struct startOpts {
  std::string host;
  int port = 0;
  bool view = false;  // view only: no input rights for the tabs of the primary window
  std::string e2eKey;
  bool autoConnect = false;
  bool vyr = false;
};

// "windowed", "maximized" or "fullscreen" for the first window.
std::string viewerOpenMode(const std::string& remembered, bool autoConnect, std::span<const gui::Rect> screens);

// The first window's size in dp and mode, before the open mode is applied.
struct firstGeometry {
  int w = 1040, h = 680;
  std::string mode = "windowed";
};
firstGeometry firstWindowGeometry(const tabPtr& first);

// Makes the primary window with its Home (and the first tab, when given),
// publishes it and runs its loop on the calling thread until it is gone.
// The Home is shown unless there is a first tab and autoConnect is set.
void openDeskWindow(const startOpts& opts, tabPtr first);

namespace testing {
// What the Home of the primary windows opened from now on reaches outside
// itself (see homeDeps); the default, {}, is the real thing.
void setHomeDeps(homeDeps deps);
}  // namespace testing

}  // namespace viewerapp
