#pragma once
// The layout context a view receives for a frame, and what it returns.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>

#include "gui/function_ref.hpp"
#include "gui/geometry.hpp"
#include "gui/metric.hpp"
#include "gui/ops.hpp"

namespace gui {

// Frame time: the wall clock (animations clamp their step).
using Time = std::chrono::system_clock::time_point;

// The sizes a widget may take, in px.
struct Constraints {
  Size min, max;

  static Constraints exact(Size s) { return {s, s}; }
  static Constraints loose(Size s) { return {{0, 0}, s}; }
  Size constrain(Size s) const {
    return {std::clamp(s.w, min.w, std::max(min.w, max.w)), std::clamp(s.h, min.h, std::max(min.h, max.h))};
  }
  friend bool operator==(const Constraints&, const Constraints&) = default;
};

// A widget's size, and its baseline as the distance from its bottom edge to
// the baseline of its first line of text (0 for a widget without text).
struct Dimensions {
  Size size;
  int baseline = 0;
  friend bool operator==(const Dimensions&, const Dimensions&) = default;
};

class InputRouter;  // the input layer's per-window state (pointer, keys, focus)
struct PointerEvent;
struct KeyEvent;
struct KeyFilter;
struct TextEvent;
struct FocusEvent;
struct TransferEvent;
enum class Action : uint8_t;

// What one frame shares among all the contexts derived from its root:
// redraw requests now, input routing once the input layer is attached.
struct FrameState {
  bool redraw = false;                // another frame as soon as possible
  std::optional<Time> redrawAt;       // the earliest requested deadline
  InputRouter* input = nullptr;       // null: no input this frame (measuring, headless)
  uint64_t serial = 0;                // counts the window's frames

  void invalidate() { redraw = true; }
  void invalidateAt(Time t) {
    if (!redrawAt || t < *redrawAt) redrawAt = t;
  }
  void clear() {
    redraw = false;
    redrawAt.reset();
  }
};

class Context {
 public:
  Context(Ops& ops, Constraints c, Metric m, Time now, FrameState* frame = nullptr)
      : constraints(c), metric(m), now(now), ops(ops), frame_(frame) {}
  Context(const Context&) = default;
  Context& operator=(const Context&) = delete;

  Constraints constraints;
  Metric metric;
  Time now;
  Ops& ops;

  int dp(float v) const { return metric.dp(v); }
  int sp(float v) const { return metric.sp(v); }

  // A disabled context draws as usual but receives no input.
  bool enabled() const { return !disabled_; }
  Context disabled() const {
    Context c(*this);
    c.disabled_ = true;
    return c;
  }
  // The same context with other constraints.
  Context with(Constraints c) const {
    Context r(*this);
    r.constraints = c;
    return r;
  }

  void invalidate() {
    if (frame_) frame_->invalidate();
  }
  void invalidateAt(Time t) {
    if (frame_) frame_->invalidateAt(t);
  }
  FrameState* frame() const { return frame_; }

  // --- input (input.hpp). A disabled or measuring context, or one without
  // an input layer, reads no events and changes nothing.
  InputRouter* input() const { return frame_ && !disabled_ ? frame_->input : nullptr; }

  // The tag's pointer events of the kinds asked for; each is read once.
  std::span<const PointerEvent> pointerEvents(const void* tag, uint16_t kinds);
  // Takes the press that grabbed the tag for it alone: the others get Cancel.
  void grab(const void* tag);
  std::span<const KeyEvent> keyEvents(const KeyFilter& f);
  // Key presses that no filter took this frame, for the window's own shortcuts.
  std::span<const KeyEvent> unhandledKeys();
  std::span<const TextEvent> textEvents(const void* tag);
  std::span<const FocusEvent> focusEvents(const void* tag);
  void requestFocus(const void* tag);
  void clearFocus();
  bool focused(const void* tag) const;
  // Some tag holds the keyboard focus.
  bool anyFocused() const;
  // Writes text to the clipboard; "application/text" and other text types
  // are written as plain UTF-8 text.
  void clipboardWrite(std::string text, std::string mime = "text/plain");
  // Asks for the clipboard's text, which arrives as clipboardEvents(tag).
  void clipboardRead(const void* tag);
  std::span<const std::string> clipboardEvents(const void* tag);
  std::span<const TransferEvent> transferEvents(const void* tag);
  // The drag of source (of type mime) was released: a target under the
  // pointer that accepts the type sends its request to the source.
  void dropAt(const void* source, std::string_view mime);
  // A drag of the type began or ended: targets that accept it hear of it.
  void dragStarted(const void* source, std::string_view mime);
  void dragEnded(const void* source);
  // The source's answer to a request: the data reaches the target.
  void offer(const void* source, std::string_view mime, std::string data);
  void offerStream(const void* source, std::string_view mime, std::shared_ptr<class ReadStream> stream);
  void windowAction(Action a);

  // Marks the context as measuring (see measure()): it reads no events, and
  // the widgets laid out in it leave their state between frames as it was
  // (no press, hover or click taken or reset, no scroll request consumed).
  Context measuring() const {
    Context c(*this);
    c.disabled_ = true;
    c.measuring_ = true;
    return c;
  }
  bool isMeasuring() const { return measuring_; }

 private:
  FrameState* frame_;
  bool disabled_ = false;
  bool measuring_ = false;
};

// A widget drawn within one frame: a non-owning callable.
using Widget = function_ref<Dimensions(Context&)>;
// A widget that owns what it captures: for widgets returned from a factory
// or kept past the call that made them (a view's prepared side panel, a
// widget stored in the view's state for the next frame). Move-only, so two
// owners never share captured state; capture values, never references into
// the frame that made it. Pass it down as a Widget with ref() (or by
// reference) for the duration of a call.
class OwnedWidget {
 public:
  OwnedWidget() = default;
  OwnedWidget(std::nullptr_t) {}  // NOLINT: an empty widget
  template <class F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, OwnedWidget> && std::is_invocable_r_v<Dimensions, F&, Context&>)
  OwnedWidget(F&& f)  // NOLINT: implicit, like a function object
      : f_(std::forward<F>(f)) {}
  OwnedWidget(OwnedWidget&&) noexcept = default;
  OwnedWidget& operator=(OwnedWidget&&) noexcept = default;
  OwnedWidget(const OwnedWidget&) = delete;
  OwnedWidget& operator=(const OwnedWidget&) = delete;

  explicit operator bool() const { return static_cast<bool>(f_); }
  // Lays the widget out; an empty widget takes no space.
  Dimensions operator()(Context& ctx) {
    if (!f_) return {};
    return f_(ctx);
  }
  // A non-owning reference for passing down within a call; valid while this
  // object lives and is not moved from.
  Widget ref() { return Widget(*this); }
  void reset() { f_ = nullptr; }

 private:
  std::move_only_function<Dimensions(Context&)> f_;
};

}  // namespace gui
