#pragma once
// A window as placement handles it: its outer frame read and moved on the
// thread that owns it, and its geometry remembered and restored through the
// store. A Window with no owner is allowed; every operation on it fails.
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "winplace/os_window.hpp"

namespace winplace {

// The error texts of the window operations.
inline constexpr std::string_view kErrNoWindow = "winplace: no window of ours is on screen";
inline constexpr std::string_view kErrEmptyRect = "winplace: refusing to move a window to an empty rectangle";
inline constexpr std::string_view kErrOtherThread =
    "winplace: that window belongs to another thread — moving it from here would block on its message pump";
inline constexpr std::string_view kErrRefused = "winplace: SetWindowPos refused";
inline constexpr std::string_view kErrNeverRan =
    "winplace: the window loop never ran the placement — the window is closing, or its toolkit stopped hopping";

class Window {
 public:
  Window() = default;
  explicit Window(std::shared_ptr<OsWindow> owner) : owner_(std::move(owner)) {}

  // The window's outer rectangle with ordered corners, read on its own
  // thread; nothing when it has no size or cannot be read.
  std::optional<Rect> Frame() const;
  // Moves and resizes the window to r on its own thread.
  base::Status Move(Rect r) const;
  // Frame(), and on success PutFrame(name, frame) in the process's store.
  void Remember(const std::string& name) const;
  // Places the window from its remembered geometry (see Placer::Restore).
  std::optional<Rect> Restore(const std::string& name) const;
  // Fits the window to its monitor (see Placer::KeepOnScreen).
  std::optional<Rect> KeepOnScreen() const;

  const std::shared_ptr<OsWindow>& owner() const { return owner_; }

 private:
  std::shared_ptr<OsWindow> owner_;
};

}  // namespace winplace
