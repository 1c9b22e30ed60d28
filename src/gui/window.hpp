#pragma once
// Top-level windows: frameless (decorations are drawn by the view),
// resizable, each with its own thread that lays out and renders frames into
// its own buffer, which the platform thread copies to the screen.
//
// The window's thread is the one that calls nextEvent(); it gets frame,
// configuration, file-drop and destroy events. Input is routed by the
// window's InputRouter and reaches the view in its frames.
#include <atomic>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/error.hpp"
#include "gui/damage.hpp"
#include "gui/input_router.hpp"
#include "gui/platform.hpp"

namespace gui {

enum class WindowMode : uint8_t { Windowed, Fullscreen, Minimized, Maximized };

// Options to open a window with or to change; what is unset stays.
struct WindowOptions {
  std::optional<std::string> title = {};
  std::optional<Size> sizeDp = {}, minSizeDp = {};
  std::optional<bool> decorated = {};  // default: frameless
  std::optional<WindowMode> mode = {};
  std::optional<Point> position = {};  // px on the virtual desktop
};

// A frame is due: lay it out with Window::frame().
struct FrameEvent {
  Time now;
  Metric metric;
  Size sizePx;
};
struct ConfigEvent {
  Size sizePx;
  WindowMode mode = WindowMode::Windowed;
  bool decorated = false;
  bool focused = false;
};
// Files dropped from the desktop, with where the pointer was (window px).
struct DropEvent {
  std::vector<std::string> paths;
  PointF pos;
};
struct DestroyEvent {
  std::optional<std::string> error;
};
// The system asked the window to close (its close button, Alt+F4), and the
// window asks before it closes (Window::askBeforeClose): it stays until it
// performs Action::Close itself.
struct CloseRequestEvent {};
using Event = std::variant<FrameEvent, ConfigEvent, DropEvent, DestroyEvent, CloseRequestEvent>;

namespace detail {
struct WindowShared;
}

// Asks for frames from any thread; harmless after the window is gone.
class Invalidator {
 public:
  explicit Invalidator(std::shared_ptr<detail::WindowShared> s) : s_(std::move(s)) {}
  void invalidate();
  void invalidateAt(Time t);

 private:
  std::shared_ptr<detail::WindowShared> s_;
};

// What the platform thread reports about each presented frame.
struct PresentInfo {
  uint64_t frame = 0;                  // the window's frame serial
  Time presented{};                    // after the copy to the screen
  std::optional<Time> input;           // the latest input the frame routed
  std::chrono::nanoseconds renderTime{};  // layout and rendering on the window thread
};

class Window {
 public:
  // Opens a window (from any thread; blocks until it exists).
  static std::expected<std::shared_ptr<Window>, base::Error> open(const WindowOptions& o);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // The next event, waiting for it; only on the window's own thread (the
  // first thread to call it). After DestroyEvent it returns DestroyEvent.
  Event nextEvent();
  // Lays out and renders a frame and hands it to the platform thread. A view
  // that throws leaves the background drawn and the error returned.
  base::Status frame(const FrameEvent& e, Ops& ops, function_ref<void(Context&)> view,
                     Color background = Color::rgb(0xffffff));

  void option(const WindowOptions& o);
  void perform(Action a);
  // On: the system's request to close the window comes as a
  // CloseRequestEvent instead of closing it (Action::Close still does).
  void askBeforeClose(bool on);
  void invalidate();
  void invalidateAt(Time t);
  std::shared_ptr<Invalidator> invalidator() const;
  // Runs fn on the window's thread and waits for it; inline when already
  // there; false (not run) once the window is closed.
  bool run(std::function<void()> fn);
  bool runOnPlatform(std::function<void()> fn) { return platform::post(std::move(fn)); }
  // The window's frame on the virtual desktop, px; moving it.
  std::optional<Rect> outerFrame();
  bool moveOuter(Rect r);
  void setAlwaysOnTop(bool on);
  // Called on the platform thread after each presented frame.
  void onPresented(std::function<void(const PresentInfo&)> fn);

  uint32_t id() const { return id_; }
  bool closed() const;
  InputRouter& input() { return router_; }
  Size size() const { return size_; }
  Metric metric() const { return metric_; }
  uint64_t framesPresented() const;

 private:
  Window(uint32_t id, std::shared_ptr<detail::WindowShared> s);
  void afterFrame();

  uint32_t id_;
  std::shared_ptr<detail::WindowShared> s_;
  InputRouter router_;
  FrameState state_;
  Size size_;
  Metric metric_;
  WindowMode mode_ = WindowMode::Windowed;
  bool sizeChanged_ = true;
  bool destroyed_ = false;
  Time lastFrame_{};
  std::optional<Time> deadline_;
  Cursor cursor_ = Cursor::Default;
  InputRouter::TextInput textInput_;
  std::vector<RectF> moveAreas_;
  std::chrono::nanoseconds interval_;
  DamageTracker damage_;  // what each back buffer holds
};

namespace test {
// For tests of what a window lost to the system does: from now on the
// platform cannot show the window (as when the display can no longer give
// it a surface), so it is destroyed with "gui: cannot show the window: "
// and the reason.
void loseSurface(Window& w, std::string why);
}  // namespace test

}  // namespace gui
