#pragma once
// The span: a window stretched over every attached monitor at once, kept
// above all others, and later put back where it was. The window to span is
// always named by its caller, never guessed from what happens to be in
// front.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>

#include "base/error.hpp"
#include "capture/capture.hpp"
#include "winplace/window.hpp"

namespace spanwin {

using gui::Rect;
// Names a spanned window: its handle.
using Token = std::uintptr_t;

inline constexpr std::string_view kErrNoWindow = "spanwin: cannot find our own window";
inline constexpr std::string_view kErrRectRefused = "spanwin: GetWindowRect refused";
inline constexpr std::string_view kErrPosRefused = "spanwin: SetWindowPos refused";
inline constexpr std::string_view kErrNoSaved = "spanwin: no saved frame for this window";
inline constexpr std::string_view kErrNoMonitors = "spanwin: no monitor to span over";

class Spanner {
 public:
  // monitors: default capture::global().
  explicit Spanner(capture::Capture* monitors = nullptr);

  // More than one monitor is attached.
  bool MultiMonitor();
  // Stretches the window over the virtual desktop, topmost. Its frame from
  // before is saved (entering twice keeps the first). The token is the
  // window's handle.
  base::Result<Token> enter(const winplace::Window& w);
  // Puts the window of that token back to its frame from before enter, no
  // longer topmost. The saved frame is gone afterwards either way.
  base::Status exit(Token t);

 private:
  struct Saved {
    Rect frame;
    // A handle of the window (it does not keep the window itself open).
    std::shared_ptr<winplace::OsWindow> window;
  };
  capture::Capture* monitors_;
  std::mutex mu_;
  std::map<Token, Saved> saved_;
};

// The process's spanner, over the desktop's monitors.
Spanner& global();

bool MultiMonitor();
base::Result<Token> enter(const winplace::Window& w);
base::Status exit(Token t);

}  // namespace spanwin
