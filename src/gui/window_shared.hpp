#pragma once
// What a window's thread and the platform thread share: the window's event
// queue, its invalidation flag and deadline, the present hand-off and the
// hit-test snapshot. Internal to the toolkit's SDL side.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <memory>
#include <mutex>
#include <variant>

#include "gui/image.hpp"
#include "gui/window.hpp"

namespace gui::detail {

// Published after each frame for SDL's hit test, read without waiting.
struct HitSnapshot {
  std::vector<InputRouter::MoveRegion> move;  // window px
  Size size;
  bool resizable = true;  // edges resize (not while maximised or full screen)
};

struct ClipText {
  std::string text;
};
struct Destroyed {
  std::optional<std::string> error;
};
// The system asked the window to close (askBeforeClose).
struct CloseAsked {};
struct Presented {
  PresentInfo info;
};
struct RunRequest {
  std::function<void()> fn;
  std::promise<bool> done;
};
// A wheel turn in notches; the window converts it with its own metric.
struct Wheel {
  PointerEvent e;
};

using WindowMsg = std::variant<PointerEvent, Wheel, KeyEvent, TextEvent, ClipText, ConfigEvent, DropEvent,
                               Destroyed, CloseAsked, Presented, std::shared_ptr<RunRequest>>;

struct WindowShared {
  uint32_t id = 0;

  std::mutex mu;
  std::condition_variable cv;
  std::deque<WindowMsg> msgs;
  bool invalid = false;
  std::optional<Time> deadline;
  bool closed = false;  // destroyed: no more messages but the last
  std::atomic<bool> askOnClose{false};  // the system's close comes as CloseAsked

  // Present hand-off: the window thread parks a rendered frame in pending;
  // the platform thread takes it, copies it and returns the buffer as spare.
  std::mutex pmu;
  std::shared_ptr<Pixels> pending, spare;
  bool inFlight = false;  // taken by the platform thread, not yet on screen
  PresentInfo pendingInfo;
  std::function<void(const PresentInfo&)> onPresented;
  std::atomic<uint64_t> presented{0};

  std::atomic<std::shared_ptr<const HitSnapshot>> hit;
  // Where the last hit test found a move area (platform thread only).
  std::optional<PointF> moveHitAt;

  void push(WindowMsg m) {
    {
      std::lock_guard l(mu);
      if (closed) {
        if (auto* r = std::get_if<std::shared_ptr<RunRequest>>(&m)) (*r)->done.set_value(false);
        return;
      }
      if (std::holds_alternative<Destroyed>(m)) closed = true;
      msgs.push_back(std::move(m));
    }
    cv.notify_all();
  }
  void invalidate() {
    {
      std::lock_guard l(mu);
      invalid = true;
    }
    cv.notify_all();
  }
  void invalidateAt(Time t) {
    {
      std::lock_guard l(mu);
      if (!deadline || t < *deadline) deadline = t;
    }
    cv.notify_all();
  }
};

// Calls into the platform thread's side (platform_sdl.cpp); each runs on the
// platform thread.
std::expected<uint32_t, base::Error> sdlOpen(const std::shared_ptr<WindowShared>& s, const WindowOptions& o);
void sdlOption(uint32_t id, const WindowOptions& o);
void sdlAction(uint32_t id, Action a);
void sdlPresent(uint32_t id);
void sdlCursor(uint32_t id, Cursor c);
void sdlTextInput(uint32_t id, InputRouter::TextInput t);
void sdlClipboardRead(uint32_t id);
void sdlDestroy(uint32_t id, std::optional<std::string> error = std::nullopt);
// Makes every later present of the window fail with the reason (tests).
void sdlLoseSurface(uint32_t id, std::string why);
std::optional<Rect> sdlOuterFrame(uint32_t id);
bool sdlMoveOuter(uint32_t id, Rect r);
void sdlAlwaysOnTop(uint32_t id, bool on);
// The window's metric and display rate, read on the platform thread.
struct WindowInfo {
  Size size;
  float scale = 1;
  int rate = 60;
};
WindowInfo sdlInfo(uint32_t id);

}  // namespace gui::detail
