/*
 * Routes queued input to tags by the areas collected from the last frame's operation list. Input
 * waits in one queue until beginFrame, which sends each item to a per-tag box using the areas and
 * key filters of the frame before; the view then takes its events from the boxes while it lays
 * out. endFrame rebuilds the areas, then settles focus, hover, cursor and unanswered drops against
 * them. Grabs, hover, focus and drags are held by tag and not by area, so they outlive that
 * rebuild. Events made after a view may already have read its box are marked late, and endFrame
 * asks for another frame while such events are unread.
 */
#include "gui/input_router.hpp"

#include <algorithm>
#include <cmath>

#include "gui/walk.hpp"

namespace gui {

namespace {

// Only a point inside a corner's square is tested against that corner's circle. With radius 8 at a
// top left of (0, 0), the point (1, 1) is 7 away on both axes, and 98 > 64 puts it outside; (3, 3)
// gives 50 and is inside.
bool inRRect(RectF r, Radii rad, PointF p) {
  if (!r.contains(p)) return false;
  if (rad.zero()) return true;
  auto corner = [&](float radius, float cx, float cy) {
    float dx = p.x - cx, dy = p.y - cy;
    return dx * dx + dy * dy <= radius * radius;
  };
  if (p.x < r.min.x + rad.tl && p.y < r.min.y + rad.tl) return corner(rad.tl, r.min.x + rad.tl, r.min.y + rad.tl);
  if (p.x > r.max.x - rad.tr && p.y < r.min.y + rad.tr) return corner(rad.tr, r.max.x - rad.tr, r.min.y + rad.tr);
  if (p.x > r.max.x - rad.br && p.y > r.max.y - rad.br) return corner(rad.br, r.max.x - rad.br, r.max.y - rad.br);
  if (p.x < r.min.x + rad.bl && p.y > r.max.y - rad.bl) return corner(rad.bl, r.min.x + rad.bl, r.max.y - rad.bl);
  return true;
}

// Compares whole entries, never prefixes. Looking for "image/png" in "text/plain\nimage/png" fails
// on the first piece, drops 11 characters and matches the rest. An empty list matches nothing.
bool hasMime(std::string_view list, std::string_view mime) {
  while (!list.empty()) {
    size_t nl = list.find('\n');
    if (list.substr(0, nl) == mime) return true;
    if (nl == std::string_view::npos) break;
    list.remove_prefix(nl + 1);
  }
  return false;
}

}  // namespace

// Reads a frame's areas back from its operation list.
class InputRouter::Collector final : public OpVisitor {
 public:
  // The stack is shared by the whole thread and may hold leftovers, so it is cleared here, and two
  // collectors must not be at work on one thread at once.
  explicit Collector(InputRouter& r) : r_(r), states_(stack()) { states_.clear(); }

  void push(const Ops&, const Op& op, const Affine& ctm) override {
    // Saved for every kind of push, not just clips, because pop restores unconditionally and the
    // two must stay paired.
    states_.push_back(state_);
    switch (op.kind) {
      case OpKind::PushClipRect:
      case OpKind::PushClipRRect:
      case OpKind::PushClipPath: {
        // Clips are kept as boxes in window coordinates. A rounded or path clip counts by its
        // rectangle alone, so its cut-off corners still let input through.
        RectF box = ctm.apply(op.rect);
        state_.clip = state_.clipped ? state_.clip.intersect(box) : box;
        state_.clipped = true;
        break;
      }
      default: break;
    }
  }
  void pop(const Ops&, const Op&) override {
    state_ = states_.back();
    states_.pop_back();
  }
  // Deferred content starts without the clip of the place that recorded it. saved_ holds a single
  // state, so deferred sections must not nest.
  void beginDeferred(const Affine&) override {
    saved_ = state_;
    state_ = {};
  }
  void endDeferred() override { state_ = saved_; }

  void draw(const Ops& ops, const Op& op, const Affine& ctm) override {
    switch (op.kind) {
      case OpKind::PointerArea: {
        HitArea a = area(op, ctm);
        a.kinds = uint16_t(op.i0);
        a.pass = op.u8a != 0;
        if (op.i1) {
          // ops.affine takes its index from an Op, so a throwaway one carries the index that
          // pointerArea left in i2.
          Op ref;
          ref.i0 = op.i2;
          const Affine& rg = ops.affine(ref);
          a.hasRange = true;
          a.range = {rg.xx, rg.yx, rg.xy, rg.yy};
        }
        // Kept in drawing order, topmost last, which is why the hit tests walk areas_ backwards.
        r_.areas_.push_back(a);
        break;
      }
      case OpKind::CursorArea: {
        HitArea a = area(op, ctm);
        r_.cursors_.push_back({a.clip, a.clipped, a.inv, a.rect, Cursor(op.u8a)});
        break;
      }
      case OpKind::KeyArea: {
        RectF box = ctm.apply(op.rect);
        if (state_.clipped) box = box.intersect(state_.clip);
        // Added even when clipping leaves the box empty, so a focused field scrolled out of sight
        // is still registered and keeps its focus.
        r_.keyAreas_.push_back({op.tag, box, op.u8a != 0});
        break;
      }
      case OpKind::SystemMoveArea: {
        RectF box = ctm.apply(op.rect);
        if (state_.clipped) box = box.intersect(state_.clip);
        if (!box.empty()) {
          r_.move_.push_back(box);
          // Remembers how many pointer areas came before this one; those from this index on were
          // drawn above it and may cut holes in it.
          r_.moveFrom_.push_back(r_.areas_.size());
        }
        break;
      }
      case OpKind::DropTarget:
        r_.drops_.push_back({area(op, ctm), std::string(ops.text(op))});
        break;
      default: break;
    }
  }

 private:
  // The clip is in window coordinates while rect and radii stay local. inv takes a window point
  // into the area's own space, so a rotated or scaled area is tested by its true shape.
  HitArea area(const Op& op, const Affine& ctm) const {
    HitArea a;
    a.clip = state_.clip;
    a.clipped = state_.clipped;
    a.inv = ctm.inverse();
    a.rect = op.rect;
    a.radii = op.radii;
    a.tag = op.tag;
    return a;
  }

  struct State {
    bool clipped = false;
    RectF clip;
  };
  // Kept per thread: a steady frame collects without allocating.
  static std::vector<State>& stack() {
    thread_local std::vector<State> s;
    return s;
  }
  InputRouter& r_;
  std::vector<State>& states_;
  State state_, saved_;
};

InputRouter::InputRouter() = default;
InputRouter::~InputRouter() = default;

// --- queueing

void InputRouter::queuePointer(const PointerEvent& e) {
  queued_.emplace_back(e);
}
void InputRouter::queueKey(const KeyEvent& e) {
  queued_.emplace_back(e);
}
void InputRouter::queueText(TextEvent e) {
  queued_.emplace_back(std::move(e));
}
void InputRouter::queueClipboard(std::string text) {
  queued_.emplace_back(ClipData{std::move(text)});
}
void InputRouter::queueWindowFocus(bool focused) {
  // A repeated state is dropped, so the focused tag hears only changes. The flag changes at once,
  // but the event waits in the queue for beginFrame.
  if (focused == windowFocused_) return;
  windowFocused_ = focused;
  queued_.emplace_back(WindowFocus{focused});
}

// --- the frame

void InputRouter::beginFrame(FrameState&) {
  pointerBox_.roll();
  keyBox_.roll();
  textBox_.roll();
  focusBox_.roll();
  clipBox_.roll();
  transferBox_.roll();
  unhandled_.clear();
  lastInput_.reset();
  std::vector<Raw> q;
  // The items are moved out first, so the loop runs over a vector that nothing else can grow.
  q.swap(queued_);
  uint32_t seq = 0;
  for (Raw& raw : q) {
    // Counts from 1, which leaves 0 to events the router makes up itself. Clipboard and window
    // focus items use up a number too, so the sequence can have gaps.
    ++seq;
    if (auto* p = std::get_if<PointerEvent>(&raw)) {
      lastInput_ = p->time;
      p->seq = seq;
      routePointer(*p);
    } else if (auto* k = std::get_if<KeyEvent>(&raw)) {
      lastInput_ = k->time;
      k->seq = seq;
      routeKey(*k);
    } else if (auto* t = std::get_if<TextEvent>(&raw)) {
      t->seq = seq;
      // Text that arrives while nothing has focus is dropped.
      if (focus_) textBox_.put(focus_, std::move(*t));
    } else if (auto* c = std::get_if<ClipData>(&raw)) {
      if (clipReader_) clipBox_.put(clipReader_, std::move(c->text));
      // One read gets one answer; clipboard data that nobody is waiting for is dropped.
      clipReader_ = nullptr;
    } else if (auto* w = std::get_if<WindowFocus>(&raw)) {
      // focus_ stays as it is while the window is inactive, so the same tag hears true when the
      // window comes back.
      if (focus_) focusBox_.put(focus_, {w->focused});
    }
  }
  // Keep the queue's buffer for the next frame.
  q.clear();
  // Swapping with a queue that is not empty would throw its new items away along with q.
  if (queued_.empty()) queued_.swap(q);
  // Cleared only after routing. keyEvents refills it during layout, and endFrame turns it into the
  // filters that the next frame's keys are routed by.
  filtersNext_.clear();
}

void InputRouter::endFrame(const Ops& ops, FrameState& state) {
  // Pointers that chain collected into areas_ are dead from here on; anything that must last
  // longer holds a tag or a copied transform.
  areas_.clear();
  cursors_.clear();
  keyAreas_.clear();
  drops_.clear();
  move_.clear();
  moveFrom_.clear();
  Collector c(*this);
  walk(ops, c);
  // Must come before the focus check below, which counts a tag as present if this frame asked for
  // keys with it.
  filters_.swap(filtersNext_);
  collectMoveRegions();

  // A focused tag that is gone from the frame loses focus.
  if (focus_) {
    bool present = std::any_of(keyAreas_.begin(), keyAreas_.end(), [&](auto& k) { return k.tag == focus_; }) ||
                   std::any_of(filters_.begin(), filters_.end(), [&](auto& f) { return f.focus == focus_; });
    if (!present) setFocus(nullptr, true);
  }
  // Text input is off unless the focused tag has a text area in this frame; if it has several, the
  // last one gives the caret box.
  textInput_ = {};
  for (auto& k : keyAreas_)
    if (k.text && k.tag == focus_) textInput_ = {true, k.box.roundOut()};

  // Areas move under a still pointer: hover follows the new frame.
  if (ptr_) {
    PointerEvent e;
    e.kind = PointerKind::Move;
    e.buttons = buttons_;
    e.mods = mods_;
    e.pos = *ptr_;
    // Layout has already read its events, so whatever updateHover adds past this index is marked
    // late to bring on another frame.
    size_t before = pointerBox_.items.size();
    updateHover(e);
    for (size_t i = before; i < pointerBox_.items.size(); ++i) pointerBox_.items[i].late = true;
  }

  // The cursor: the one under the pointer, or the one a held press began with.
  cursor_ = Cursor::Default;
  if (pressCursor_) {
    cursor_ = *pressCursor_;
  } else if (ptr_) {
    // Topmost first: the clip is tested in window coordinates, then the rectangle in the area's
    // own.
    for (auto it = cursors_.rbegin(); it != cursors_.rend(); ++it) {
      if (it->clipped && !it->clip.contains(*ptr_)) continue;
      if (it->rect.contains(it->inv.apply(*ptr_))) {
        cursor_ = it->cursor;
        break;
      }
    }
  }

  // A drop whose source did not answer in the frame that brought it the
  // request ends as a cancelled drag for its target.
  for (auto it = pendingDrops_.begin(); it != pendingDrops_.end();) {
    // A pending drop lives through one endFrame. If dropAt is called in frame 1, this marks it
    // there; the source can answer in frame 2, and if it is still pending at the end of frame 2,
    // its target hears Cancel.
    if (it->aged) {
      transferBox_.put(it->target, {TransferEvent::Cancel, it->mime, {}}, true);
      it = pendingDrops_.erase(it);
    } else {
      it->aged = true;
      ++it;
    }
  }

  // Stays last, because the steps above can add late events. Without it they would sit unread
  // until something else caused a frame.
  if (pointerBox_.lateUnread() || focusBox_.lateUnread() || transferBox_.lateUnread() || clipBox_.lateUnread() ||
      textBox_.lateUnread() || keyBox_.lateUnread())
    state.invalidate();
  if (!queued_.empty()) state.invalidate();
}

void InputRouter::collectMoveRegions() {
  // Resizing instead of clearing keeps the holes' buffers of the regions that remain.
  moveRegions_.resize(move_.size());
  for (size_t k = 0; k < move_.size(); ++k) {
    MoveRegion& m = moveRegions_[k];
    m.box = move_[k];
    m.holes.clear();
    for (size_t j = moveFrom_[k]; j < areas_.size(); ++j) {
      const HitArea& a = areas_[j];
      // Only an area that takes presses and blocks those beneath cuts a hole. A button drawn on a
      // title bar thus gets its click, while a pass-through area leaves the bar movable.
      if (a.pass || !has(a.kinds, PointerKind::Press)) continue;
      // Only the inverse is stored, so it is inverted again to get back to window coordinates. The
      // hole is a box, rounded corners included.
      RectF box = a.inv.inverse().apply(a.rect);
      if (a.clipped) box = box.intersect(a.clip);
      box = box.intersect(m.box);
      if (!box.empty()) m.holes.push_back(box);
    }
  }
}

// --- pointer routing

bool InputRouter::hit(const HitArea& a, PointF p) {
  if (a.clipped && !a.clip.contains(p)) return false;
  return inRRect(a.rect, a.radii, a.inv.apply(p));
}

// Collects the areas under the point, topmost first and one per tag, down to the first that is not
// pass-through. An area that takes none of the kinds is skipped and blocks nothing. A second area
// of a tag is not added, but still ends the search if it blocks. The pointers hold until the next
// endFrame.
void InputRouter::chain(PointF p, uint16_t kinds, std::vector<const HitArea*>& out) const {
  out.clear();
  for (auto it = areas_.rbegin(); it != areas_.rend(); ++it) {
    const HitArea& a = *it;
    if (!(a.kinds & kinds) || !hit(a, p)) continue;
    if (std::none_of(out.begin(), out.end(), [&](const HitArea* h) { return h->tag == a.tag; })) out.push_back(&a);
    if (!a.pass) break;
  }
}

const InputRouter::HitArea* InputRouter::topArea(Tag tag) const {
  for (auto it = areas_.rbegin(); it != areas_.rend(); ++it)
    if (it->tag == tag) return &*it;
  return nullptr;
}

// The position is local to the tag's topmost area, whichever of its areas was hit. A tag that has
// left the frame uses the fallback transform saved when the press began; with neither, the event
// keeps the position it came with.
void InputRouter::deliver(Tag tag, const PointerEvent& e, PointF windowPos, const Affine* fallback, bool late) {
  PointerEvent d = e;
  if (const HitArea* a = topArea(tag))
    d.pos = a->inv.apply(windowPos);
  else if (fallback)
    d.pos = fallback->apply(windowPos);
  pointerBox_.put(tag, d, late);
}

void InputRouter::routePointer(const PointerEvent& e) {
  mods_ = e.mods;
  switch (e.kind) {
    case PointerKind::Move:
    case PointerKind::Drag: {
      ptr_ = e.pos;
      // The grab decides what is delivered, not the incoming kind: receivers of a held press hear
      // Drag wherever the pointer is, and otherwise the areas under it hear Move.
      if (!grab_.empty()) {
        PointerEvent d = e;
        d.kind = PointerKind::Drag;
        d.buttons = buttons_;
        for (auto& g : grab_) deliver(g.tag, d, e.pos, &g.inv);
      } else {
        PointerEvent d = e;
        d.kind = PointerKind::Move;
        chain(e.pos, uint16_t(PointerKind::Move), scratch_);
        for (auto* a : scratch_) deliver(a->tag, d, e.pos, nullptr);
      }
      updateHover(e);
      dragOver(e.pos);
      break;
    }
    case PointerKind::Press: {
      ptr_ = e.pos;
      // Only the first button down chooses receivers. Another button pressed while it is held goes
      // to the same grab.
      bool first = buttons_ == 0;
      buttons_ |= e.button;
      PointerEvent d = e;
      d.buttons = buttons_;
      if (first) {
        grab_.clear();
        chain(e.pos, uint16_t(PointerKind::Press), scratch_);
        // Has to run between chain and the filling of grab_, since it removes areas from scratch_.
        if (keepToPressRun(e)) {
          // The next press of a click whose first press reached other
          // areas: nobody hears it, and the focus stays where it is.
          updateHover(e);
          break;
        }
        // The transform is copied so that positions still make sense if the area disappears during
        // the drag.
        for (auto* a : scratch_) grab_.push_back({a->tag, a->inv});
        // The cursor under the pointer stays while the press is held.
        pressCursor_ = cursor_;
        // A press elsewhere takes focus from the focused tag.
        if (focus_) {
          // The focused tag keeps its focus when it is among the press's receivers or when the
          // press falls inside one of its key areas.
          bool onFocus = std::any_of(grab_.begin(), grab_.end(), [&](auto& g) { return g.tag == focus_; }) ||
                         std::any_of(keyAreas_.begin(), keyAreas_.end(),
                                     [&](auto& k) { return k.tag == focus_ && k.box.contains(e.pos); });
          if (!onFocus) setFocus(nullptr, false);
        }
      }
      for (auto& g : grab_) deliver(g.tag, d, e.pos, &g.inv);
      updateHover(e);
      break;
    }
    case PointerKind::Release: {
      ptr_ = e.pos;
      buttons_ &= Buttons(~e.button);
      PointerEvent d = e;
      d.buttons = buttons_;
      // Delivered before the grab is cleared, or nobody would hear the release. With Primary and
      // Secondary held (3), releasing Primary leaves 2 and the grab goes on; releasing Secondary
      // leaves 0 and ends it.
      for (auto& g : grab_) deliver(g.tag, d, e.pos, &g.inv);
      if (buttons_ == 0) {
        grab_.clear();
        pressCursor_.reset();
      }
      updateHover(e);
      break;
    }
    case PointerKind::Scroll: {
      ptr_ = e.pos;
      PointF left = e.scroll;
      for (auto it = areas_.rbegin(); it != areas_.rend(); ++it) {
        const HitArea& a = *it;
        if (!has(a.kinds, PointerKind::Scroll) || !hit(a, e.pos)) continue;
        // Without a range the area takes everything that is left, so nothing goes on to the areas
        // beneath.
        PointF take = left;
        if (a.hasRange) {
          // Widening the range to include 0 keeps clamp's low bound at or under its high one, and
          // keeps an area from being scrolled against the wheel. With 100 left on y and maxY 30,
          // this area gets 30 and those beneath share 70; with maxY 0 it gets no event at all.
          take.x = std::clamp(left.x, std::min(a.range.minX, 0.f), std::max(a.range.maxX, 0.f));
          take.y = std::clamp(left.y, std::min(a.range.minY, 0.f), std::max(a.range.maxY, 0.f));
        }
        if (take.x != 0 || take.y != 0) {
          PointerEvent d = e;
          d.scroll = take;
          d.buttons = buttons_;
          deliver(a.tag, d, e.pos, nullptr);
          left = left - take;
        }
        if (left.x == 0 && left.y == 0) break;
        if (!a.hasRange && !a.pass) break;
      }
      updateHover(e);
      break;
    }
    case PointerKind::Leave: {
      // Without a position updateHover finds no areas, so every hovered tag hears Leave. The grab
      // is untouched, and a drag can go on outside the window.
      ptr_.reset();
      updateHover(e);
      break;
    }
    case PointerKind::Cancel: {
      PointerEvent d = e;
      d.kind = PointerKind::Cancel;
      d.buttons = 0;
      for (auto& g : grab_) deliver(g.tag, d, ptr_.value_or(PointF{}), &g.inv);
      grab_.clear();
      // With no button counted as held, the next press is a first press again and chooses new
      // receivers.
      buttons_ = 0;
      pressCursor_.reset();
      break;
    }
    default: break;
  }
}

// Keeps the later presses of a multiple click on the tags its first press reached; returns true
// when that leaves nobody. If a click on A removes A and uncovers B, a quick second press finds
// only B, which is not in the run, and is swallowed. Expects scratch_ to hold the areas under the
// press.
bool InputRouter::keepToPressRun(const PointerEvent& e) {
  const auto since = e.time - run_.at;
  const bool again = run_.any && since >= Time::duration::zero() && since <= kMultiPressTime &&
                     std::hypot(e.pos.x - run_.pos.x, e.pos.y - run_.pos.y) <= kMultiPressSlopPx;
  // Time and position move on with each press, so a run is measured from press to press, while its
  // tags stay those of the first.
  run_.any = true;
  run_.at = e.time;
  run_.pos = e.pos;
  if (!again) {
    run_.tags.clear();
    for (auto* a : scratch_) run_.tags.push_back(a->tag);
    return false;
  }
  // Tells a press on empty space, which goes on as usual and may take focus away, from one whose
  // areas were all filtered out.
  const bool reached = !scratch_.empty();
  std::erase_if(scratch_, [&](const HitArea* a) {
    return std::find(run_.tags.begin(), run_.tags.end(), a->tag) == run_.tags.end();
  });
  return reached && scratch_.empty();
}

// Compares the tags hovered before with those under the pointer now, and sends Leave to the lost
// ones before Enter to the new ones. A tag that stays hears nothing, even if a different area of
// it is hit.
void InputRouter::updateHover(const PointerEvent& e) {
  scratch2_.clear();
  // An area that takes only Move counts for hover too, and if it is not pass-through it hides the
  // areas beneath.
  if (ptr_) chain(*ptr_, PointerKind::Enter | PointerKind::Leave | PointerKind::Move, scratch2_);
  PointerEvent d = e;
  d.buttons = buttons_;
  d.scroll = {};
  PointF at = ptr_.value_or(e.pos);
  for (Tag t : hovered_) {
    if (std::none_of(scratch2_.begin(), scratch2_.end(), [&](auto* a) { return a->tag == t; })) {
      d.kind = PointerKind::Leave;
      deliver(t, d, at, nullptr);
    }
  }
  for (auto* a : scratch2_) {
    if (std::find(hovered_.begin(), hovered_.end(), a->tag) == hovered_.end()) {
      d.kind = PointerKind::Enter;
      d.pos = a->inv.apply(at);
      pointerBox_.put(a->tag, d);
    }
  }
  hovered_.clear();
  for (auto* a : scratch2_) hovered_.push_back(a->tag);
}

// Makes the tag the sole receiver of the held press. The others hear Cancel, marked late because
// they may have read their events already. A tag outside the grab changes nothing.
void InputRouter::grab(Tag tag) {
  if (std::none_of(grab_.begin(), grab_.end(), [&](auto& g) { return g.tag == tag; })) return;
  PointerEvent c;
  c.kind = PointerKind::Cancel;
  c.mods = mods_;
  for (auto& g : grab_)
    if (g.tag != tag) deliver(g.tag, c, ptr_.value_or(PointF{}), &g.inv, true);
  std::erase_if(grab_, [&](auto& g) { return g.tag != tag; });
}

std::span<const PointerEvent> InputRouter::pointerEvents(Tag tag, uint16_t kinds) {
  return pointerBox_.take(tag, [&](const PointerEvent& e) { return (uint16_t(e.kind) & kinds) != 0; });
}

// --- keys, text, focus

void InputRouter::routeKey(const KeyEvent& e) {
  auto matching = [&](Tag focus) {
    return std::any_of(filters_.begin(), filters_.end(),
                       [&](const KeyFilter& f) { return f.focus == focus && f.matches(e); });
  };
  if (focus_ && matching(focus_))
    keyBox_.put(focus_, e);
  else if (matching(nullptr))
    keyBox_.put(nullptr, e);
  else if (e.press)
    unhandled_.push_back(e);
}

std::span<const KeyEvent> InputRouter::keyEvents(const KeyFilter& f) {
  // Asking is also registering: a reader that skips a frame gets no keys in the next one.
  filtersNext_.push_back(f);
  // A tag that lost focus gets nothing, not even keys routed to it earlier in this frame.
  if (f.focus && f.focus != focus_) return keyBox_.take(f.focus, [](const KeyEvent&) { return false; });
  return keyBox_.take(f.focus, [&](const KeyEvent& e) { return f.matches(e); });
}

std::span<const TextEvent> InputRouter::textEvents(Tag tag) {
  return textBox_.take(tag, [](const TextEvent&) { return true; });
}

std::span<const FocusEvent> InputRouter::focusEvents(Tag tag) {
  return focusBox_.take(tag, [](const FocusEvent&) { return true; });
}

void InputRouter::requestFocus(Tag tag) {
  setFocus(tag, true);
}

// Sets or, with null, clears the focus; the old tag hears its loss before the new one hears its
// gain, and setting the same tag again is silent. late is false only while beginFrame routes,
// before the view has read.
void InputRouter::setFocus(Tag tag, bool late) {
  if (tag == focus_) return;
  if (focus_) focusBox_.put(focus_, {false}, late);
  focus_ = tag;
  if (focus_) focusBox_.put(focus_, {true}, late);
}

// --- clipboard

void InputRouter::clipboardWrite(std::string text, std::string mime) {
  clipWrites_.push_back({std::move(text), std::move(mime)});
}

void InputRouter::clipboardRead(Tag tag) {
  // There is one reader at a time: a later request replaces an earlier one, which then gets no
  // answer.
  clipReader_ = tag;
  clipReadWanted_ = true;
}

std::span<const std::string> InputRouter::clipboardEvents(Tag tag) {
  return clipBox_.take(tag, [](const std::string&) { return true; });
}

// --- drag and drop

std::span<const TransferEvent> InputRouter::transferEvents(Tag tag) {
  return transferBox_.take(tag, [](const TransferEvent&) { return true; });
}

void InputRouter::dragStarted(Tag source, std::string_view mime) {
  // A source has one drag at a time, so the targets of an unfinished one hear Cancel first.
  dragEnded(source);
  Drag d{source, std::string(mime), {}};
  for (auto& t : drops_)
    if (hasMime(t.mimes, mime) && std::find(d.targets.begin(), d.targets.end(), t.area.tag) == d.targets.end()) {
      d.targets.push_back(t.area.tag);
      transferBox_.put(t.area.tag, {TransferEvent::Initiate, std::string(mime), {}}, true);
    }
  drags_.push_back(std::move(d));
}

// For a drop, dropAt must come first: its pending entry is what spares the chosen target the
// Cancel.
void InputRouter::dragEnded(Tag source) {
  for (auto it = drags_.begin(); it != drags_.end();) {
    if (it->source == source) {
      // The target a drop is on hears the data instead (or a Cancel when
      // the source does not answer).
      for (Tag t : it->targets)
        if (std::none_of(pendingDrops_.begin(), pendingDrops_.end(),
                         [&](const Pending& p) { return p.source == source && p.target == t; }))
          transferBox_.put(t, {TransferEvent::Cancel, it->mime, {}}, true);
      it = drags_.erase(it);
    } else {
      ++it;
    }
  }
}

void InputRouter::dropAt(Tag source, std::string_view mime) {
  // A new drop replaces the source's unanswered one, so a source waits on one target at most.
  std::erase_if(pendingDrops_, [&](auto& p) { return p.source == source; });
  if (!ptr_) return;
  for (auto it = drops_.rbegin(); it != drops_.rend(); ++it) {
    if (!hit(it->area, *ptr_)) continue;
    // A target that does not accept the type is passed over, and one beneath it can still get the
    // drop.
    if (!hasMime(it->mimes, mime)) continue;
    pendingDrops_.push_back({source, it->area.tag, std::string(mime)});
    transferBox_.put(source, {TransferEvent::Request, std::string(mime), {}}, true);
    return;
  }
}

void InputRouter::offer(Tag source, std::string_view mime, std::string data) {
  for (auto it = pendingDrops_.begin(); it != pendingDrops_.end(); ++it) {
    if (it->source != source || it->mime != mime) continue;
    // The target gets the bytes twice, as a string and as a stream with its own copy, so it can
    // use either.
    TransferEvent e{TransferEvent::Data, std::string(mime), data, bytesStream(data), {}};
    transferBox_.put(it->target, std::move(e), true);
    pendingDrops_.erase(it);
    return;
  }
}

void InputRouter::offerStream(Tag source, std::string_view mime, std::shared_ptr<ReadStream> stream) {
  // A null stream is no answer: the drop stays pending, and endFrame cancels it if nothing else
  // comes.
  if (!stream) return;
  for (auto it = pendingDrops_.begin(); it != pendingDrops_.end(); ++it) {
    if (it->source != source || it->mime != mime) continue;
    transferBox_.put(it->target, {TransferEvent::Data, std::string(mime), {}, std::move(stream), {}}, true);
    pendingDrops_.erase(it);
    return;
  }
}

void InputRouter::dragOver(PointF p) {
  for (const Drag& d : drags_) {
    // Kept per drag, so a tag with overlapping areas hears one Over, placed by its topmost area
    // that was hit.
    std::vector<Tag> told;
    for (auto it = drops_.rbegin(); it != drops_.rend(); ++it) {
      if (!hasMime(it->mimes, d.mime) || !hit(it->area, p)) continue;
      if (std::find(told.begin(), told.end(), it->area.tag) != told.end()) continue;
      told.push_back(it->area.tag);
      transferBox_.put(it->area.tag, {TransferEvent::Over, d.mime, {}, nullptr, it->area.inv.apply(p)});
    }
  }
}

// Window coordinates, with a pointer area preferred to a key area. A tag that is registered but
// clipped away still yields a box, unlike an unknown tag, which yields none.
std::optional<RectF> InputRouter::areaOf(Tag tag) const {
  if (const HitArea* a = topArea(tag)) {
    RectF box = a->inv.inverse().apply(a->rect);
    return a->clipped ? box.intersect(a->clip) : box;
  }
  for (auto it = keyAreas_.rbegin(); it != keyAreas_.rend(); ++it)
    if (it->tag == tag) return it->box;
  return std::nullopt;
}

}  // namespace gui
