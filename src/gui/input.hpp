#pragma once
// Input events and the areas that receive them.
//
// A view registers areas on its operation list while it lays out: pointer
// areas with a tag, cursor areas, key-focus areas, window-move areas and
// drop targets. After the frame the input layer reads them back in drawing
// order (the last drawn is on top), under the transform and clips they were
// registered with, and routes the input that arrives before the next frame
// by them. Events reach the view through its Context in the next frame.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "gui/context.hpp"
#include "gui/keys.hpp"

namespace gui {

// Identifies a receiver of events: the address of the state that owns it.
using Tag = const void*;

enum class PointerKind : uint16_t {
  Press = 1,
  Release = 2,
  Move = 4,     // no button held
  Drag = 8,     // moved while the press that grabbed this receiver is held
  Enter = 16,
  Leave = 32,
  Cancel = 64,  // the grab ended without a release here
  Scroll = 128,
};
constexpr uint16_t operator|(PointerKind a, PointerKind b) { return uint16_t(a) | uint16_t(b); }
constexpr uint16_t operator|(uint16_t a, PointerKind b) { return a | uint16_t(b); }
constexpr bool has(uint16_t kinds, PointerKind k) { return (kinds & uint16_t(k)) != 0; }
constexpr uint16_t kAllPointerKinds = 255;

// Pointer buttons as bits.
using Buttons = uint8_t;
namespace button {
constexpr Buttons Primary = 1, Secondary = 2, Tertiary = 4, Back = 8, Forward = 16;
}

// One wheel notch scrolls this far, in dp.
constexpr float kWheelStepDp = 48;

struct PointerEvent {
  PointerKind kind{};
  PointF pos;            // local to the receiving area, as registered in the last frame
  Buttons buttons = 0;   // held after the event; for Press/Release, includes the button in `button`
  Buttons button = 0;    // the button pressed or released
  Mods mods = ModNone;
  PointF scroll;         // px; positive y scrolls the content up (towards its end)
  Time time{};
  // Order of arrival among the frame's pointer, key and text events: a
  // reader that takes several kinds can put them back in the order the
  // user made them. Events the window makes up itself (hover after a
  // frame, a broken grab) carry 0.
  uint32_t seq = 0;
};

// How far an area can scroll on each axis from where it is, in px: a
// scroll event is clamped to it per axis, and what is left over (all of it
// when the area is already at its edge) goes on to the areas beneath.
struct ScrollRange {
  float minX = 0, maxX = 0, minY = 0, maxY = 0;
  static ScrollRange unlimited() { return {-1e9f, 1e9f, -1e9f, 1e9f}; }
};

// Receives the listed kinds of pointer events for the tag within the shape.
// A pass-through area lets the areas beneath it receive the same event.
// Without a scroll range, an area that takes Scroll takes all of it.
void pointerArea(Ops& ops, RectF r, Tag tag, uint16_t kinds, bool passThrough = false);
void pointerArea(Ops& ops, RectF r, Radii radii, Tag tag, uint16_t kinds, bool passThrough = false);
void pointerArea(Ops& ops, RectF r, Tag tag, uint16_t kinds, bool passThrough, ScrollRange scroll);

// ResizeSE: the south-east resize shape of a window's corner grip.
enum class Cursor : uint8_t { None, Default, Hand, Text, Grab, Grabbing, ColResize, Move, NotAllowed, ResizeSE };
std::string_view cursorName(Cursor c);
// The pointer's shape while it is over the rectangle (the topmost wins).
void cursorArea(Ops& ops, RectF r, Cursor c);

// Makes the tag focusable while it is registered; a focused tag that is not
// registered in a frame loses focus. With textInput, the rectangle is where
// the caret is, for the IME's candidate window, and text input is on while
// the tag has focus.
void keyArea(Ops& ops, RectF r, Tag tag, bool textInput = false);

// Where the pointer moves the window (a title bar), for the system's hit test.
void systemMoveArea(Ops& ops, RectF r);

// A target for in-window drags whose MIME type is one of mimes.
void dropTarget(Ops& ops, RectF r, Tag tag, std::span<const std::string_view> mimes);

struct KeyEvent {
  Key key = Key::Unknown;
  Mods mods = ModNone;
  bool press = true;
  bool repeat = false;
  char32_t ch = 0;  // the character the key shows on the current layout, without modifiers (0: none)
  Time time{};
  uint32_t seq = 0;  // order of arrival among the frame's pointer, key and text events
  // AltGr was held (it is never ModAlt, except with Ctrl on a key that
  // types nothing on its third level: see gui/platform_keys.hpp).
  bool altGr = false;
  // The key went down or up where this window did not see it (in another
  // window, or while the window manager held the keyboard): the system
  // reports it to keep the key's state right as the keyboard comes or
  // goes, but the user did not press or let go of the key here. (A key an
  // input method took for itself, a dead key's, is reported so too: only
  // what the modifier keys do should be judged by it.)
  bool elsewhere = false;
};

// Which key events a reader wants. A filter with a focus tag takes keys only
// while that tag has focus, and before any filter without one. Key Unknown
// takes every key. Modifiers in `required` must be held; others outside
// `optional` must not be.
struct KeyFilter {
  Tag focus = nullptr;
  Key key = Key::Unknown;
  Mods required = ModNone;
  Mods optional = ModNone;

  static KeyFilter any(Tag focus = nullptr) { return {focus, Key::Unknown, ModNone, ModAll}; }
  bool matches(const KeyEvent& e) const {
    if (key != Key::Unknown && e.key != key) return false;
    if ((e.mods & required) != required) return false;
    return (e.mods & ~(required | optional)) == 0;
  }
};

// Text typed into the focused area: committed text, or while the input
// method composes, the text being composed (replacing the previous one).
struct TextEvent {
  std::string text;
  bool composing = false;
  int caret = 0;  // composing: the caret within the composed text, in characters
  uint32_t seq = 0;  // order of arrival among the frame's pointer, key and text events
};

struct FocusEvent {
  bool focused = false;
};

// What a drag source offers for a drop: a readable stream of bytes, read
// once by the target, in pieces, as far as it wants.
class ReadStream {
 public:
  virtual ~ReadStream() = default;
  // Copies the next bytes into `into`; 0 at the end.
  virtual std::size_t read(std::span<char> into) = 0;
};
// A stream over bytes held in memory.
std::shared_ptr<ReadStream> bytesStream(std::string bytes);
// The rest of the stream; none when it holds more than `limit` bytes (what
// was read is dropped).
std::optional<std::string> readAll(ReadStream& s, std::size_t limit);

// In-window drag and drop. Initiate: a drag of a type the target accepts
// began (Cancel ends it). Over: while that drag goes on, the pointer moved
// over the target (pos local to the target's area as registered in the last
// frame); a target hears it whether or not its area is beneath others.
// Request reaches the source when the drag was released over a target; the
// source answers with an offer, which reaches the target as Data with the
// offered stream (and, for bytes offered as a string, the same bytes in
// data).
struct TransferEvent {
  enum Kind : uint8_t { Initiate, Request, Data, Cancel, Over } kind = Initiate;
  std::string mime;
  std::string data;
  std::shared_ptr<ReadStream> stream{};  // Data
  PointF pos{};                        // Over
};

// What layout code can ask of its window.
enum class Action : uint8_t { Minimize, Maximize, Restore, Fullscreen, Close, Raise };

// Lays a widget out to learn its size without drawing it: what it records
// is dropped, so it registers no areas, and it reads no events.
Dimensions measure(Context& ctx, Widget w);

}  // namespace gui
