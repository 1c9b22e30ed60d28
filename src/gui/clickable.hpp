#pragma once
// Clickable: the state of a button-like area that a view keeps between
// frames. It turns the area's pointer events into clicks (with their count
// and modifiers) and tracks hover and press.
#include <deque>
#include <optional>
#include <span>
#include <vector>

#include "gui/input.hpp"

namespace gui {

struct Click {
  Mods mods = ModNone;
  int numClicks = 1;  // 2 for a double click, ...
  Buttons button = button::Primary;
  PointF pos;         // where it was released, local to the area
  Time time{};
};

class Clickable {
 public:
  // Nested pass-through clickables both receive the press and both click.
  bool passThrough = false;
  // Which buttons click.
  Buttons buttons = button::Primary;
  // The pointer's shape over the area; nothing: the default.
  std::optional<Cursor> cursor = Cursor::Hand;
  // Presses this close in time and space count as one multiple click.
  std::chrono::milliseconds multiClickTime{400};
  float multiClickDistancePx = 6;

  // Lays content out and registers the area over it at its size.
  Dimensions layout(Context& ctx, Widget content);
  // Registers the area over a rectangle (for areas drawn some other way).
  void add(Context& ctx, RectF r, Radii radii = {});

  // Whether a click happened; each call takes one.
  bool clicked(Context& ctx);
  // Takes every pending click.
  std::span<const Click> clicks(Context& ctx);
  bool hovered() const { return hovered_; }
  bool pressed() const { return pressed_; }
  // The press's position while pressed, local to the area.
  PointF pressPos() const { return pressPos_; }
  // Clicks as if the user had; seen at the next clicked() or clicks().
  // Between frames (a test, code run on the window's thread) the next frame
  // is whoever draws next.
  void click(Mods mods = ModNone);
  // The same from within a frame, which asks for the next one: a click made
  // after the area took this frame's clicks is seen only there, and no
  // input may come to bring it (a key's press and release can arrive
  // together, and the window then sits idle with the click unread).
  void click(Context& ctx, Mods mods = ModNone);

 private:
  void update(Context& ctx);

  struct Pending {
    Click click;
    uint64_t serial;
  };
  std::deque<Pending> pending_;
  std::vector<Click> taken_;
  bool hovered_ = false, pressed_ = false;
  Buttons pressButton_ = 0;
  PointF pressPos_;
  RectF rect_;
  Time lastPress_{};
  PointF lastPressPos_;
  int count_ = 0;
  uint64_t serial_ = 0;
};

}  // namespace gui
