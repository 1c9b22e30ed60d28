#pragma once
// The operating-system side of one window, as the placement code sees it.
// The toolkit window is one (toolkit_window.hpp); tests use fakes.
#include <cstdint>
#include <functional>
#include <optional>

#include "gui/geometry.hpp"

namespace winplace {

using gui::Rect;

// Runs work on the thread that owns a window.
class OnOwningThread {
 public:
  virtual ~OnOwningThread() = default;
  // Runs f on the owning thread and returns after it has run; returns false
  // without running it when the window is closing.
  virtual bool Run(std::function<void()> f) = 0;
};

// One operating-system window: a handle to it that does not keep it open.
// Placement reads and moves it only inside Run; spanning may call it from
// any thread.
class OsWindow : public OnOwningThread {
 public:
  // The window's identity for as long as it lives; never 0.
  virtual std::uintptr_t handle() const = 0;
  // The window exists and is shown.
  virtual bool onScreen() = 0;
  // The calling thread is the one that owns the window.
  virtual bool ownedByCallingThread() = 0;
  // The outer frame on the virtual desktop, px; nothing when it cannot be
  // read.
  virtual std::optional<Rect> outerRect() = 0;
  // Moves and resizes the outer frame, without raising or activating the
  // window; false when the system refuses.
  virtual bool setOuterRect(Rect r) = 0;
  // Keeps the window above all others, or stops doing so.
  virtual void setTopmost(bool on) = 0;
};

}  // namespace winplace
