#pragma once
// Pointer gestures besides clicks: a drag on both axes that can share its
// area with a clickable, and a float slider built on it.
#include <optional>
#include <span>
#include <vector>

#include "gui/input.hpp"
#include "gui/layout.hpp"

namespace gui {

struct DragEvent {
  enum Kind : uint8_t { Start, Move, End, Cancel } kind = Start;
  PointF start;  // where the press was, local to the area
  PointF pos;    // where the pointer is now, local to the area
  Mods mods = ModNone;
};

// A press and move beyond a small slop is a drag. The area is pass-through
// until the drag starts; then it takes the press for itself, so a clickable
// beneath gets a cancel instead of a click.
class Drag {
 public:
  Buttons buttons = button::Primary;
  float slopPx = 4;
  std::optional<Cursor> cursor;  // e.g. Grab

  // Registers the area; draw it after (over) a clickable it shares.
  void add(Context& ctx, RectF r);
  // The frame's drag events.
  std::span<const DragEvent> events(Context& ctx);
  bool dragging() const { return dragging_; }
  bool pressed() const { return pressed_; }
  PointF start() const { return start_; }
  PointF pos() const { return pos_; }

 private:
  void update(Context& ctx);
  std::vector<DragEvent> events_;
  uint64_t serial_ = ~uint64_t(0);
  bool pressed_ = false, dragging_ = false;
  PointF start_, pos_;
};

struct SliderStyle {
  Color track = Color::rgb(0xc8ced6);
  Color fill = Color::rgb(0x3f51b5);
  Color thumb = Color::rgb(0x3f51b5);
  float trackDp = 4, thumbDp = 16;
  // The height of the area that takes presses and drags, when larger than
  // the thumb: a small thumb stays easy to hit.
  float touchDp = 0;
};

// A horizontal slider over [min, max]; it reports when the value changed
// and whether the thumb is being dragged. It is as high as the larger of
// its thumb, track and touch size, the thumb centred in that height.
class FloatSlider {
 public:
  float value = 0;
  float min = 0, max = 1;

  Dimensions layout(Context& ctx, const SliderStyle& style, float widthDp = 0 /* 0: the maximum width */);
  // Whether the user changed the value since the last call. A change asks
  // for the next frame.
  bool changed() { return std::exchange(changed_, false); }
  bool dragging() const { return drag_.dragging() || drag_.pressed(); }
  // The identity of the slider's input area (to find it on the screen).
  const void* tag() const { return &drag_; }

 private:
  Drag drag_;
  bool changed_ = false;
  float widthPx_ = 0, padPx_ = 0;
};

}  // namespace gui
