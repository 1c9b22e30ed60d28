#pragma once
// Reads the X screen back for screenshots of real windows, and the pointer
// shape the X server shows.
#include <memory>
#include <optional>

#include "gui/geometry.hpp"
#include "gui/image.hpp"

namespace desktest {
std::shared_ptr<gui::Pixels> grabScreen(gui::Rect r);

// The pointer's shape as the X server shows it now: its image and hot spot.
struct CursorShot {
  std::shared_ptr<gui::Pixels> px;
  gui::Point hot;
  bool operator==(const CursorShot& o) const;
};
std::optional<CursorShot> currentCursor();
// The shape the X server shows for a glyph of the standard cursor font
// (X11/cursorfont.h): a small window of the test's own at the desktop
// point carries it while the pointer is moved into it.
std::optional<CursorShot> fontCursor(unsigned glyph, gui::Point at);
}  // namespace desktest
