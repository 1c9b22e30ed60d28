#pragma once
// Picks the monitor a window belongs on (the one under the pointer) and
// puts a window back where the store remembers it, over injectable
// monitors, pointer and store.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "capture/capture.hpp"
#include "gui/geometry.hpp"
#include "winplace/window.hpp"
#include "wingeom/store.hpp"

namespace winplace {

using gui::Point;

// A size in dp.
struct SizeDp {
  int w = 0, h = 0;
  friend bool operator==(SizeDp, SizeDp) = default;
};

// The index in screens of the monitor that holds p (min ≤ p < max on both
// axes); 0 when there is no point or it lies on no monitor.
int focusedIndex(std::optional<Point> p, const std::vector<Rect>& screens);

class Placer {
 public:
  struct Options {
    capture::Capture* monitors = nullptr;                 // default: capture::global()
    std::function<std::optional<Point>()> pointer = {};   // default: the desktop's pointer
    wingeom::Store* store = nullptr;                      // default: wingeom::global()
  };
  Placer();
  explicit Placer(Options o);

  // The monitors' rectangles, primary first, without any of no width or
  // height.
  std::vector<Rect> screens();
  // The index in screens() of the monitor under the pointer, 0 when the
  // pointer cannot be read or lies on no monitor.
  int Focused();
  // Centred80 of the monitor under the pointer in dp (rounded to the
  // nearest dp); nothing for a scale of 0 or less, with no monitors, or
  // when that rectangle is empty.
  std::optional<SizeDp> FirstSize(float pxPerDp);

  // The window's frame stored in the store when it can be read and its
  // title bar lies on one of the monitors (wingeom::Usable).
  void Remember(const Window& w, const std::string& name);
  // Places the window from its remembered geometry: the remembered frame
  // when it is still usable on the attached monitors, else 80 % of the
  // monitor under the pointer. A frame remembered in the file is not used
  // when the store says the name is Fresh. Returns where the window went.
  std::optional<Rect> Restore(const Window& w, const std::string& name);
  // Moves and sizes the window onto the monitor it belongs on when it does
  // not lie there whole (wingeom::Fit): a window that came back from full
  // screen or a maximised state larger than its monitor. Returns where the
  // window is then; nothing when it cannot be read or moved.
  std::optional<Rect> KeepOnScreen(const Window& w);

 private:
  Options o_;
};

// The process's placer, over the desktop.
Placer& global();

std::vector<Rect> screens();
int Focused();
std::optional<SizeDp> FirstSize(float pxPerDp);

}  // namespace winplace
