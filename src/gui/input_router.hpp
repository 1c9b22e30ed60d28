#pragma once
// The input layer of one window: routes pointer, key, text, clipboard and
// drag-and-drop events to the tags that registered areas in the last frame,
// keeps the grab, hover and focus state between frames, and tells the window
// what the frame asked of the platform (cursor, move areas, text input,
// clipboard, window actions).
//
// Used by one thread, the window's. Input is queued between frames with
// window-pixel positions and routed when the next frame begins; what a
// frame leaves unread is dropped when the frame ends, except events that
// arose during the frame itself (a grab taken, a focus change, a drop
// request or offer), which are carried into the next frame with a redraw.
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "gui/input.hpp"

namespace gui {

class InputRouter {
 public:
  InputRouter();
  ~InputRouter();
  InputRouter(const InputRouter&) = delete;
  InputRouter& operator=(const InputRouter&) = delete;

  // --- between frames; positions in window px.
  // Pointer kinds: Press, Release (with `button`), Move, Scroll, Leave (the
  // pointer left the window), Cancel (the platform broke the grab).
  void queuePointer(const PointerEvent& e);
  void queueKey(const KeyEvent& e);
  void queueText(TextEvent e);
  void queueClipboard(std::string text);
  // The window lost or got back the system's keyboard focus: the focused
  // tag hears it as a focus change (it keeps the focus, and hears of it
  // again when the window comes back). Only changes count.
  void queueWindowFocus(bool focused);
  bool hasQueued() const { return !queued_.empty(); }

  // --- a frame
  void beginFrame(FrameState& state);
  void endFrame(const Ops& ops, FrameState& state);

  // --- what the frame's contexts call (see Context)
  std::span<const PointerEvent> pointerEvents(Tag tag, uint16_t kinds);
  void grab(Tag tag);
  std::span<const KeyEvent> keyEvents(const KeyFilter& f);
  std::span<const KeyEvent> unhandledKeys() const { return unhandled_; }
  std::span<const TextEvent> textEvents(Tag tag);
  std::span<const FocusEvent> focusEvents(Tag tag);
  void requestFocus(Tag tag);
  void clearFocus() { requestFocus(nullptr); }
  bool focused(Tag tag) const { return tag && focus_ == tag; }
  bool anyFocused() const { return focus_ != nullptr; }
  void clipboardWrite(std::string text, std::string mime);
  void clipboardRead(Tag tag);
  std::span<const std::string> clipboardEvents(Tag tag);
  std::span<const TransferEvent> transferEvents(Tag tag);
  void dropAt(Tag source, std::string_view mime);
  void dragStarted(Tag source, std::string_view mime);
  void dragEnded(Tag source);
  void offer(Tag source, std::string_view mime, std::string data);
  void offerStream(Tag source, std::string_view mime, std::shared_ptr<ReadStream> stream);
  void windowAction(Action a) { actions_.push_back(a); }

  // --- after a frame, for the window
  Cursor cursor() const { return cursor_; }
  const std::vector<RectF>& moveAreas() const { return move_; }
  // Where a press moves the window: a move area less the areas drawn over
  // it that take presses themselves (a chip, a button on a title bar);
  // pass-through areas do not count (they hear the press as well).
  struct MoveRegion {
    RectF box;                 // window px
    std::vector<RectF> holes;  // window px
    bool contains(PointF p) const {
      if (!box.contains(p)) return false;
      for (const RectF& h : holes)
        if (h.contains(p)) return false;
      return true;
    }
  };
  const std::vector<MoveRegion>& moveRegions() const { return moveRegions_; }
  bool movesWindowAt(PointF p) const {
    for (const MoveRegion& m : moveRegions_)
      if (m.contains(p)) return true;
    return false;
  }
  struct TextInput {
    bool on = false;
    Rect caret;  // window px
    friend bool operator==(const TextInput&, const TextInput&) = default;
  };
  TextInput textInput() const { return textInput_; }
  struct ClipboardWrite {
    std::string text, mime;
  };
  std::vector<ClipboardWrite> takeClipboardWrites() { return std::exchange(clipWrites_, {}); }
  bool takeClipboardRead() { return std::exchange(clipReadWanted_, false); }
  std::vector<Action> takeActions() { return std::exchange(actions_, {}); }
  std::optional<PointF> pointer() const { return ptr_; }
  Tag focus() const { return focus_; }
  bool grabbing() const { return buttons_ != 0; }
  // The window-px box of the tag's topmost pointer or key area in the last
  // frame (after its clips); nothing if it registered none.
  std::optional<RectF> areaOf(Tag tag) const;
  // The latest input time routed into the current frame (for latency).
  std::optional<Time> lastInputTime() const { return lastInput_; }

  // A press this soon after the one before it, and this close to it, is the
  // next press of a double (or triple) click. It reaches only the areas that
  // the first press of that click reached: a list that moved, or a tab that
  // came forward, between the presses must not give the second press to a
  // control the user never pressed first. The time covers the slowest double
  // click any widget counts (two single clicks 500 ms apart).
  static constexpr std::chrono::milliseconds kMultiPressTime{500};
  static constexpr float kMultiPressSlopPx = 6;

 private:
  template <class E>
  struct Mailbox {
    struct Item {
      Tag tag;
      E e;
      bool read = false;
      bool late = false;  // arose during the frame: carried if unread
    };
    std::vector<Item> items;
    std::vector<std::vector<E>> pool;
    size_t used = 0;

    void put(Tag tag, E e, bool late = false) { items.push_back({tag, std::move(e), false, late}); }
    template <class Pred>
    std::span<const E> take(Tag tag, Pred&& want) {
      if (used == pool.size()) pool.emplace_back();
      std::vector<E>& out = pool[used++];
      out.clear();
      for (Item& it : items)
        if (!it.read && it.tag == tag && want(it.e)) {
          it.read = true;
          out.push_back(it.e);
        }
      return out;
    }
    // Starts a frame: late items left unread stay, the rest are dropped.
    bool roll() {
      std::erase_if(items, [](const Item& it) { return it.read || !it.late; });
      for (Item& it : items) it.late = false;
      used = 0;
      return !items.empty();
    }
    bool lateUnread() const {
      for (const Item& it : items)
        if (it.late && !it.read) return true;
      return false;
    }
  };

  struct HitArea {
    RectF clip;
    bool clipped = false;
    Affine inv;
    RectF rect;
    Radii radii;
    Tag tag = nullptr;
    uint16_t kinds = 0;
    bool pass = false;
    bool hasRange = false;
    ScrollRange range;
  };
  struct CursorRegion {
    RectF clip;
    bool clipped = false;
    Affine inv;
    RectF rect;
    Cursor cursor;
  };
  struct KeyAreaRec {
    Tag tag;
    RectF box;  // window px
    bool text;
  };
  struct DropRec {
    HitArea area;
    std::string mimes;  // '\n'-separated
  };
  struct GrabRec {
    Tag tag;
    Affine inv;  // the area's at the press, if the tag disappears later
  };
  struct ClipData {
    std::string text;
  };
  struct WindowFocus {
    bool focused;
  };
  using Raw = std::variant<PointerEvent, KeyEvent, TextEvent, ClipData, WindowFocus>;
  class Collector;

  void routePointer(const PointerEvent& e);
  // Tells the targets of the drags under way where the pointer is.
  void dragOver(PointF p);
  void routeKey(const KeyEvent& e);
  void updateHover(const PointerEvent& e);
  // Notes a first press of the buttons in the run of quick presses and
  // leaves in scratch_ only the receivers the run's first press reached;
  // true when that leaves none of the areas under the press, which is then
  // dropped.
  bool keepToPressRun(const PointerEvent& e);
  void deliver(Tag tag, const PointerEvent& e, PointF windowPos, const Affine* fallback, bool late = false);
  const HitArea* topArea(Tag tag) const;
  static bool hit(const HitArea& a, PointF p);
  // The receivers of a kind of event at p, topmost first, one per tag.
  void chain(PointF p, uint16_t kinds, std::vector<const HitArea*>& out) const;
  void setFocus(Tag tag, bool late);
  void collectMoveRegions();

  std::vector<Raw> queued_;
  std::vector<HitArea> areas_;
  std::vector<CursorRegion> cursors_;
  std::vector<KeyAreaRec> keyAreas_;
  std::vector<DropRec> drops_;
  std::vector<RectF> move_;
  std::vector<size_t> moveFrom_;  // per move area: the first pointer area drawn after it
  std::vector<MoveRegion> moveRegions_;
  std::vector<KeyFilter> filters_, filtersNext_;

  Mailbox<PointerEvent> pointerBox_;
  Mailbox<KeyEvent> keyBox_;
  Mailbox<TextEvent> textBox_;
  Mailbox<FocusEvent> focusBox_;
  Mailbox<std::string> clipBox_;
  Mailbox<TransferEvent> transferBox_;
  std::vector<KeyEvent> unhandled_;

  std::optional<PointF> ptr_;
  Buttons buttons_ = 0;
  Mods mods_ = ModNone;
  std::vector<GrabRec> grab_;
  std::vector<Tag> hovered_;
  std::optional<Cursor> pressCursor_;
  Cursor cursor_ = Cursor::Default;
  Tag focus_ = nullptr;
  bool windowFocused_ = true;  // as last queued
  TextInput textInput_;
  std::vector<ClipboardWrite> clipWrites_;
  Tag clipReader_ = nullptr;
  bool clipReadWanted_ = false;
  std::vector<Action> actions_;
  struct Drag {
    Tag source;
    std::string mime;
    std::vector<Tag> targets;
  };
  std::vector<Drag> drags_;
  struct Pending {
    Tag source, target;
    std::string mime;
    bool aged = false;  // a frame ended since the request: the source had its chance to answer
  };
  std::vector<Pending> pendingDrops_;
  std::optional<Time> lastInput_;
  // The run of quick presses at one spot: when and where the last press
  // fell, and the tags the run's first press reached.
  struct PressRun {
    bool any = false;
    Time at{};
    PointF pos;
    std::vector<Tag> tags;
  };
  PressRun run_;
  std::vector<const HitArea*> scratch_, scratch2_;
};

}  // namespace gui
