/*
 * Holds the text, caret and selection of an editable field between frames, applies input to them
 * and draws the result. Both events() and layout() run update(), which handles focus, pointer,
 * key, text and clipboard input in that order and queues the events it causes. Positions in text_
 * are byte offsets; toShown() and fromShown() convert them to offsets in the displayed string,
 * which may be masked and may contain a composition. Clicks and vertical moves are resolved
 * against the stops_ and lines_ that the last real layout left. A measuring context handles no
 * input, and layout() then puts the geometry back afterwards.
 */
#include "gui/editor.hpp"

#include <algorithm>
#include <cmath>

#include "gui/utf8.hpp"

namespace gui {

namespace {

// Used both to register the pointer area in layout() and to read its events in update(), so the
// two must keep agreeing.
constexpr uint16_t kPointerKinds = PointerKind::Press | PointerKind::Drag | PointerKind::Release |
                                   PointerKind::Cancel;

bool isWordChar(char32_t c) {
  // Beyond ASCII everything counts as part of a word except the no-break space, the em dash and
  // the ellipsis, so accented letters do not split words.
  if (c >= 0x80) return c != 0xa0 && c != 0x2014 && c != 0x2026;
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

}  // namespace

// --- the program's side

void Editor::setText(std::string_view s) {
  text_.assign(s);
  // The caret goes to the end with nothing selected, and no Change event is queued, because
  // changed() is called only for the user's edits.
  caret_ = anchor_ = text_.size();
  compose_.clear();
  scrollX_ = 0;
}

int Editor::len() const {
  return int(utf8::count(text_));
}

void Editor::insert(std::string_view s) {
  replaceSelection(s);
}

std::string Editor::selectedText() const {
  auto [a, b] = std::minmax(caret_, anchor_);
  return text_.substr(a, b - a);
}

int Editor::selectionLen() const {
  auto [a, b] = std::minmax(caret_, anchor_);
  return int(utf8::count(std::string_view(text_).substr(a, b - a)));
}

std::pair<int, int> Editor::selection() const {
  std::string_view t = text_;
  return {int(utf8::count(t.substr(0, caret_))), int(utf8::count(t.substr(0, anchor_)))};
}

void Editor::setCaret(int start, int end) {
  // Negative positions are raised to 0 first, since the cast to size_t would turn them into huge
  // ones.
  caret_ = utf8::offset(text_, size_t(std::max(start, 0)));
  anchor_ = utf8::offset(text_, size_t(std::max(end, 0)));
}

void Editor::moveCaret(int startDelta, int endDelta) {
  // Goes through character positions, so a delta of 1 steps over a whole multi-byte character.
  auto [s, e] = selection();
  setCaret(std::max(0, s + startDelta), std::max(0, e + endDelta));
}

void Editor::clearSelection() {
  anchor_ = caret_;
}

void Editor::selectAll() {
  anchor_ = 0;
  caret_ = text_.size();
}

void Editor::replaceSelection(std::string_view s) {
  auto [a, b] = std::minmax(caret_, anchor_);
  text_.replace(a, b - a, s);
  // std::minmax returns references, so a and b are caret_ and anchor_ themselves. The sum is
  // computed before either is assigned; split into two statements, the second would read an
  // already moved a.
  caret_ = anchor_ = a + s.size();
}

std::string Editor::filtered(std::string_view s) const {
  std::string out;
  for (size_t i = 0; i < s.size(); i = utf8::next(s, i)) {
    char32_t c = utf8::decode(s, i);
    // Dropping the carriage return makes a pasted CRLF one line break: "a\r\nb" becomes "a\nb", or
    // "a b" on a single line.
    if (c == '\r') continue;
    if (c == '\n' && singleLine) c = ' ';
    if (c < 0x20 && c != '\n' && c != '\t') continue;
    // Runs after the newline became a space, so on a single line the filter must contain a space
    // for that to survive.
    if (!filter.empty() && filter.find(c) == std::u32string::npos) continue;
    utf8::encode(out, c);
  }
  return out;
}

void Editor::userInsert(std::string_view raw) {
  if (readOnly) return;
  std::string s = filtered(raw);
  if (maxLen > 0) {
    auto [a, b] = std::minmax(caret_, anchor_);
    // The selection is about to be replaced, so its characters do not count against the limit.
    // With maxLen 5 and "abcd" with "cd" selected, keep is 2 and room is 3, so typing "wxyz"
    // inserts "wxy".
    size_t keep = utf8::count(text_) - utf8::count(std::string_view(text_).substr(a, b - a));
    size_t room = size_t(maxLen) > keep ? size_t(maxLen) - keep : 0;
    s.resize(utf8::offset(s, room));
  }
  // An empty string still goes on when there is a selection, which it then deletes.
  if (s.empty() && caret_ == anchor_) return;
  replaceSelection(s);
  changed();
}

void Editor::changed() {
  events_.push_back({EditorEvent::Change, {}});
}

void Editor::selectionChanged(size_t oldCaret, size_t oldAnchor) {
  if (caret_ != oldCaret || anchor_ != oldAnchor) {
    // A caret that merely moves is not reported: a Select event needs a selection before or after
    // the change.
    if (caret_ != anchor_ || oldCaret != oldAnchor) events_.push_back({EditorEvent::Select, {}});
  }
}

// Skips separators first and then the word before them: in "foo  bar", 5 (the b) leads to 0.
size_t Editor::wordLeft(size_t i) const {
  std::string_view t = text_;
  while (i > 0 && !isWordChar(utf8::decode(t, utf8::prev(t, i)))) i = utf8::prev(t, i);
  while (i > 0 && isWordChar(utf8::decode(t, utf8::prev(t, i)))) i = utf8::prev(t, i);
  return i;
}

// The mirror of wordLeft(): in "foo  bar", 0 leads to 3, and 3 leads over both spaces to 8.
size_t Editor::wordRight(size_t i) const {
  std::string_view t = text_;
  while (i < t.size() && !isWordChar(utf8::decode(t, i))) i = utf8::next(t, i);
  while (i < t.size() && isWordChar(utf8::decode(t, i))) i = utf8::next(t, i);
  return i;
}

// --- input

std::span<const EditorEvent> Editor::events(Context& ctx) {
  if (ctx.isMeasuring()) return {};
  update(ctx);
  // The caller reads taken_ while later updates append to events_, so the returned span holds
  // until the next call outside a measurement.
  taken_.swap(events_);
  events_.clear();
  return taken_;
}

void Editor::update(Context& ctx) {
  if (ctx.isMeasuring()) return;
  uint64_t serial = ctx.frame() ? ctx.frame()->serial : 0;
  // Only the first update of a frame clears the queue; a second one, from layout() after events(),
  // adds to it.
  if (serial != serial_) {
    events_.clear();  // what the last frame left unread
    serial_ = serial;
  }
  if (!ctx.input()) return;
  size_t oc = caret_, oa = anchor_;

  for (const FocusEvent& f : ctx.focusEvents(this)) {
    if (!f.focused) {
      // Losing focus discards an unfinished composition without inserting it, and ends a drag
      // selection.
      compose_.clear();
      dragging_ = false;
    }
    blinkStart_ = ctx.now;
  }

  for (const PointerEvent& e : ctx.pointerEvents(this, kPointerKinds)) {
    switch (e.kind) {
      case PointerKind::Press: {
        if (!(e.button & button::Primary)) break;
        ctx.requestFocus(this);
        // The gap is taken from the previous press, so presses at 0, 300 and 600 ms count 1, 2, 3
        // although the first and third are 600 ms apart.
        bool again = clicks_ > 0 && e.time - lastPress_ <= std::chrono::milliseconds(400);
        clicks_ = again ? clicks_ + 1 : 1;
        lastPress_ = e.time;
        size_t b = hitByte(e.pos);
        if (clicks_ == 2) {
          // Starts one character further on so that a click on a word's first letter finds that
          // word: in "foo bar", wordLeft(4) would give 0, while wordLeft(5) gives 4.
          anchor_ = wordLeft(std::min(utf8::next(text_, b), text_.size()));
          // On a separator the selection starts at the click itself instead of at the word before
          // it.
          if (b < text_.size() && !isWordChar(utf8::decode(text_, b))) anchor_ = b;
          caret_ = wordRight(b);
        } else if (clicks_ >= 3) {
          selectAll();
        } else {
          caret_ = b;
          // With Shift the anchor stays, so the press extends the selection to the point.
          if (!(e.mods & ModShift)) anchor_ = b;
        }
        dragging_ = true;
        desiredX_ = -1;
        blinkStart_ = ctx.now;
        break;
      }
      case PointerKind::Drag:
        // Only the caret follows, the anchor stays where the press put it. After a double or
        // triple click the drag is ignored, which keeps the word or the whole text selected.
        if (dragging_ && clicks_ < 2) caret_ = hitByte(e.pos);
        break;
      case PointerKind::Release:
      case PointerKind::Cancel: dragging_ = false; break;
      default: break;
    }
  }

  // Keys: only the ones handled here, so the rest reach other filters.
  static constexpr KeyFilter kKeys[] = {
      {nullptr, Key::Left, ModNone, ModShift | ModCtrl},   {nullptr, Key::Right, ModNone, ModShift | ModCtrl},
      {nullptr, Key::Up, ModNone, ModShift},               {nullptr, Key::Down, ModNone, ModShift},
      {nullptr, Key::Home, ModNone, ModShift | ModCtrl},   {nullptr, Key::End, ModNone, ModShift | ModCtrl},
      {nullptr, Key::Backspace, ModNone, ModCtrl | ModShift}, {nullptr, Key::Delete, ModNone, ModCtrl | ModShift},
      {nullptr, Key::A, ModShortcut, ModNone},             {nullptr, Key::C, ModShortcut, ModNone},
      {nullptr, Key::X, ModShortcut, ModNone},             {nullptr, Key::V, ModShortcut, ModNone},
      {nullptr, Key::Insert, ModCtrl, ModNone},            {nullptr, Key::Insert, ModShift, ModNone},
  };
  keys_.clear();
  // Each filter is copied because the table is shared by all editors, while the focus tag is this
  // one.
  for (KeyFilter f : kKeys) {
    f.focus = this;
    for (const KeyEvent& e : ctx.keyEvents(f))
      if (e.press) keys_.push_back(e);
  }
  // A single line that does not submit leaves Return unclaimed.
  if (!singleLine || submit) {
    for (Key k : {Key::Return, Key::KeypadEnter}) {
      for (const KeyEvent& e : ctx.keyEvents({this, k, ModNone, ModShift}))
        if (e.press) keys_.push_back(e);
    }
  }
  // The events were gathered filter by filter, so their sequence numbers restore the order of
  // typing across different keys.
  std::sort(keys_.begin(), keys_.end(), [](auto& a, auto& b) { return a.seq < b.seq; });

  // Keys and text in the order they came.
  auto text = ctx.textEvents(this);
  size_t ki = 0, ti = 0;
  while (ki < keys_.size() || ti < text.size()) {
    if (ti >= text.size() || (ki < keys_.size() && keys_[ki].seq < text[ti].seq)) {
      key(ctx, keys_[ki++]);
      continue;
    }
    const TextEvent& t = text[ti++];
    if (t.composing) {
      // Each composing event replaces the whole composition, and text_ stays untouched until the
      // text is committed.
      compose_ = readOnly ? std::string() : filtered(t.text);
    } else {
      compose_.clear();
      userInsert(t.text);
    }
    blinkStart_ = ctx.now;
  }
  // These are the answers to the clipboardRead() that a paste key asks for. They pass through
  // userInsert(), so the filter and the length limit hold for them too.
  for (const std::string& s : ctx.clipboardEvents(this)) userInsert(s);
  selectionChanged(oc, oa);
}

void Editor::key(Context& ctx, const KeyEvent& e) {
  const bool shift = e.mods & ModShift, ctrl = e.mods & ModCtrl;
  std::string_view t = text_;
  blinkStart_ = ctx.now;
  auto move = [&](size_t to) {
    caret_ = to;
    if (!shift) anchor_ = to;
  };
  // With a selection the range is ignored and the selection goes instead. At either end of the
  // text from equals to, so nothing is removed and no Change is queued.
  auto erase = [&](size_t from, size_t to) {
    if (readOnly) return;
    if (caret_ != anchor_) {
      replaceSelection({});
    } else {
      if (from == to) return;
      text_.erase(std::min(from, to), std::max(from, to) - std::min(from, to));
      caret_ = anchor_ = std::min(from, to);
    }
    changed();
  };
  bool vertical = e.key == Key::Up || e.key == Key::Down;
  // Any other key forgets the column, so the next vertical move takes it anew from the caret.
  if (!vertical) desiredX_ = -1;
  switch (e.key) {
    case Key::Left:
      // Without Shift, a selection collapses to its near end rather than moving one character
      // beyond it.
      if (!shift && caret_ != anchor_)
        move(std::min(caret_, anchor_));
      else
        move(ctrl ? wordLeft(caret_) : utf8::prev(t, caret_));
      break;
    case Key::Right:
      if (!shift && caret_ != anchor_)
        move(std::max(caret_, anchor_));
      else
        move(ctrl ? wordRight(caret_) : utf8::next(t, caret_));
      break;
    case Key::Home:
    case Key::End: {
      bool home = e.key == Key::Home;
      // lines_ is empty until the first layout, so there are no line ends to look up and the whole
      // text is used.
      if (ctrl || singleLine || lines_.empty()) {
        move(home ? 0 : text_.size());
      } else {
        const Line& l = lines_[lineOf(caret_)];
        size_t b = fromShown(stops_[home ? l.caretBegin : l.caretEnd - 1].byte);
        move(b);
      }
      break;
    }
    case Key::Up:
    case Key::Down: {
      if (lines_.empty()) break;
      size_t li = lineOf(caret_);
      // The column is kept while moving on: from x 80 through a line ending at 30 the caret sits
      // at 30, and on the next long line returns to 80.
      if (desiredX_ < 0) desiredX_ = caretX(caret_, li);
      if (e.key == Key::Up) {
        if (li == 0) {
          move(0);
          break;
        }
        move(byteAt(li - 1, desiredX_));
      } else {
        if (li + 1 >= lines_.size()) {
          move(text_.size());
          break;
        }
        move(byteAt(li + 1, desiredX_));
      }
      break;
    }
    case Key::Backspace: erase(caret_, ctrl ? wordLeft(caret_) : utf8::prev(t, caret_)); break;
    case Key::Delete:
      // Shift+Delete cuts when something is selected; otherwise it deletes like plain Delete.
      if (shift && !ctrl && caret_ != anchor_) goto cut;
      erase(caret_, ctrl ? wordRight(caret_) : utf8::next(t, caret_));
      break;
    case Key::A: selectAll(); break;
    case Key::Insert:
      // Insert arrives here only with Ctrl or Shift: Shift pastes, Ctrl falls through to copy.
      if (shift) goto paste;
      [[fallthrough]];
    case Key::C:
      if (!mask && caret_ != anchor_) ctx.clipboardWrite(selectedText());
      break;
    case Key::X:
    cut:
      if (!mask && !readOnly && caret_ != anchor_) {
        ctx.clipboardWrite(selectedText());
        replaceSelection({});
        changed();
      }
      break;
    case Key::V:
    paste:
      if (!readOnly) ctx.clipboardRead(this);
      break;
    case Key::Return:
    case Key::KeypadEnter:
      if (singleLine) {
        // The event carries a copy of the text; the field itself is not cleared.
        if (submit) events_.push_back({EditorEvent::Submit, text_});
      } else {
        userInsert("\n");
      }
      break;
    default: break;
  }
}

// --- display mapping

size_t Editor::toShown(size_t b) const {
  size_t mb = 1;
  if (mask) {
    std::string m;
    utf8::encode(m, mask);
    mb = m.size();
  }
  size_t s = mask ? utf8::count(std::string_view(text_).substr(0, b)) * mb : b;
  // Past the caret, the composition shown there comes first.
  if (!compose_.empty() && b > caret_) s += mask ? utf8::count(compose_) * mb : compose_.size();
  return s;
}

size_t Editor::fromShown(size_t s) const {
  size_t mb = 1;
  if (mask) {
    std::string m;
    utf8::encode(m, mask);
    mb = m.size();
  }
  size_t caretShown = toShown(caret_);
  size_t cl = compose_.empty() ? 0 : (mask ? utf8::count(compose_) * mb : compose_.size());
  if (cl && s > caretShown) {
    // Offsets inside the composition have no place in text_, so they all map to the caret. In
    // "abxycd", with "xy" composed at 2, 3 gives 2 and 5 gives 3.
    if (s < caretShown + cl) return caret_;
    s -= cl;
  }
  if (!mask) return std::min(s, text_.size());
  return utf8::offset(text_, s / mb);
}

size_t Editor::lineOf(size_t byte) const {
  size_t s = toShown(byte);
  for (size_t i = 0; i < lines_.size(); ++i) {
    const Line& l = lines_[i];
    uint32_t lastByte = stops_[l.caretEnd - 1].byte;
    // The first line that reaches the offset wins, so when a line's last stop and the next line's
    // first share an offset, the upper line is taken.
    if (s <= lastByte) return i;
  }
  return lines_.empty() ? 0 : lines_.size() - 1;
}

float Editor::caretX(size_t byte, size_t li) const {
  if (lines_.empty()) return 0;
  const Line& l = lines_[li];
  size_t s = toShown(byte);
  float x = stops_[l.caretBegin].x;
  for (uint32_t c = l.caretBegin; c < l.caretEnd; ++c) {
    if (stops_[c].byte > s) break;
    x = stops_[c].x;
  }
  return x;
}

size_t Editor::byteAt(size_t li, float x) const {
  if (lines_.empty()) return 0;
  const Line& l = lines_[li];
  uint32_t best = l.caretBegin;
  for (uint32_t c = l.caretBegin; c < l.caretEnd; ++c)
    if (std::abs(stops_[c].x - x) < std::abs(stops_[best].x - x)) best = c;
  return fromShown(stops_[best].byte);
}

size_t Editor::hitByte(PointF p) const {
  if (lines_.empty()) return text_.size();
  // Adds the scroll back, since the stops are measured from the start of the text and not from the
  // visible edge.
  PointF q{p.x - origin_.x + scrollX_, p.y - origin_.y};
  size_t li = 0;
  while (li + 1 < lines_.size() && q.y >= float(lines_[li].bottom)) ++li;
  return byteAt(li, q.x);
}

// --- layout

Dimensions Editor::layout(Context& ctx, Shaper& shaper, const EditorStyle& st, std::string_view hint) {
  update(ctx);
  // A measurement leaves the geometry that the next frame's hit tests use
  // (caret stops, lines, scroll) as the real layout made it.
  struct Keep {
    Editor& e;
    bool on;
    std::vector<CaretStop> stops;
    std::vector<Line> lines;
    float scrollX;
    PointF origin;
    // Runs as layout() returns, so the measurement can use its own stops and lines until then.
    ~Keep() {
      if (!on) return;
      e.stops_ = std::move(stops);
      e.lines_ = std::move(lines);
      e.scrollX_ = scrollX;
      e.origin_ = origin;
    }
  } keep{*this, ctx.isMeasuring(), {}, {}, scrollX_, origin_};
  if (keep.on) {
    keep.stops = stops_;
    keep.lines = lines_;
  }
  // substr(caret_) below throws on a position past the end.
  caret_ = std::min(caret_, text_.size());
  anchor_ = std::min(anchor_, text_.size());
  const bool focused = ctx.focused(this);

  // What is shown: the text (masked), with the composition at the caret.
  shown_.clear();
  std::string m;
  if (mask) utf8::encode(m, mask);
  auto append = [&](std::string_view s) {
    if (!mask) {
      shown_.append(s);
      return;
    }
    for (size_t i = 0; i < s.size(); i = utf8::next(s, i)) shown_.append(m);
  };
  std::string_view t = text_;
  append(t.substr(0, caret_));
  size_t composeAt = shown_.size();
  append(compose_);
  size_t composeEnd = shown_.size();
  append(t.substr(caret_));

  TextParams p;
  p.font = st.font;
  p.sizePx = ctx.metric.spf(st.sizeSp);
  // A width no text reaches keeps a single line from wrapping.
  p.maxWidth = singleLine ? (1 << 29) : std::max(ctx.constraints.max.w, 1);
  const TextLayout& l = shaper.layout(p, shown_);
  const FontFace& face = *l.face;
  float scale = p.sizePx / float(face.unitsPerEm());
  int ascent = int(std::ceil(float(face.ascender()) * scale));
  int descent = int(std::ceil(float(face.descender()) * scale));
  // The distance between the first two baselines serves as the height of every line. With
  // baselines 15 and 35 and ascent 15, the lines span 0 to 20 and 20 to 40.
  int lineH = l.lines.size() > 1 ? l.lines[1].baseline - l.lines[0].baseline : std::max(l.size.h, ascent + descent);
  stops_ = l.carets;
  lines_.clear();
  for (const TextLine& tl : l.lines)
    lines_.push_back({tl.caretBegin, tl.caretEnd, tl.baseline - ascent, tl.baseline - ascent + lineH, tl.baseline});
  // Without lines, one stop and one line are made up, because the code below indexes lines_ and
  // stops_ unchecked.
  if (lines_.empty()) {
    stops_ = {{0, 0}};
    lines_.push_back({0, 1, 0, lineH, ascent});
  }

  int h = std::max(lineH, l.size.h);
  int w = singleLine ? ctx.constraints.max.w : std::max(l.size.w, ctx.constraints.min.w);
  // A parent that sets no real width limit would otherwise make the field enormous.
  if (w >= (1 << 28)) w = std::max(l.size.w, ctx.constraints.min.w);
  Size sz = ctx.constraints.constrain({w, h});
  origin_ = {0, 0};

  // Keep the caret in view on a single line.
  size_t cli = lineOf(caret_);
  float cx = caretX(caret_, cli);
  if (!compose_.empty()) {
    // The caret sits at the end of the composition.
    for (uint32_t c = lines_[cli].caretBegin; c < lines_[cli].caretEnd; ++c)
      if (stops_[c].byte <= composeEnd) cx = stops_[c].x;
  }
  if (singleLine) {
    float cw = float(ctx.dp(st.caretWidthDp));
    // With width 100, caret width 1 and the caret at 130, the scroll becomes 31 and the caret
    // fills the last pixel.
    if (cx - scrollX_ > float(sz.w) - cw) scrollX_ = cx - float(sz.w) + cw;
    if (cx - scrollX_ < 0) scrollX_ = cx;
    float maxScroll = std::max(0.f, float(l.size.w) - float(sz.w) + cw);
    // After a deletion this pulls the text back, so no gap stays open at the right.
    scrollX_ = std::clamp(scrollX_, 0.f, maxScroll);
  } else {
    scrollX_ = 0;
  }

  {
    // Set before the offset, so the clip stays on the field while the text scrolls beneath it.
    ScopedClip clip(ctx.ops, RectF(Rect::fromSize(sz)));
    ScopedOffset off(ctx.ops, {-int(std::lround(scrollX_)), 0});
    // Selection.
    if (caret_ != anchor_) {
      auto [a, b] = std::minmax(caret_, anchor_);
      size_t sa = toShown(a), sb = toShown(b);
      for (const Line& ln : lines_) {
        uint32_t lb = stops_[ln.caretBegin].byte, le = stops_[ln.caretEnd - 1].byte;
        if (sb < lb || sa > le) continue;
        float x0 = stops_[ln.caretBegin].x, x1 = stops_[ln.caretEnd - 1].x;
        for (uint32_t c = ln.caretBegin; c < ln.caretEnd; ++c) {
          // A selection that began on an earlier line leaves x0 at the line's left edge; one that
          // goes on below takes x1 to the last stop.
          if (stops_[c].byte <= sa) x0 = stops_[c].x;
          if (stops_[c].byte <= sb) x1 = stops_[c].x;
        }
        if (x1 > x0) fillRect(ctx.ops, RectF({x0, float(ln.top)}, {x1, float(ln.bottom)}), st.selection);
      }
    }
    if (shown_.empty() && compose_.empty() && !hint.empty()) {
      TextParams hp = p;
      hp.maxWidth = singleLine ? (1 << 29) : std::max(sz.w, 1);
      hp.maxLines = singleLine ? 1 : 0;
      const TextLayout& hl = shaper.layout(hp, hint);
      shaper.paint(ctx.ops, hl, st.hint);
    } else {
      shaper.paint(ctx.ops, l, st.text);
    }
    // The composition is underlined.
    if (composeEnd > composeAt) {
      const Line& ln = lines_[cli];
      float x0 = 0, x1 = 0;
      for (uint32_t c = ln.caretBegin; c < ln.caretEnd; ++c) {
        if (stops_[c].byte <= composeAt) x0 = stops_[c].x;
        if (stops_[c].byte <= composeEnd) x1 = stops_[c].x;
      }
      fillRect(ctx.ops, RectF({x0, float(ln.baseline + 2)}, {x1, float(ln.baseline + 3)}), st.text);
    }
    // The caret blinks while focused.
    const Line& ln = lines_[cli];
    float cw = std::max(1.f, float(ctx.dp(st.caretWidthDp)));
    RectF caretRect({cx, float(ln.top)}, {cx + cw, float(ln.bottom)});
    if (focused && !readOnly) {
      auto since = ctx.now - blinkStart_;
      // At least 1 ms, because the period divides below.
      auto period = std::max(blink, std::chrono::milliseconds(1));
      auto phase = std::chrono::duration_cast<std::chrono::milliseconds>(since) / period;
      // Even phases show the caret. With a 500 ms period, 1200 ms gives phase 2: shown, with the
      // next frame asked for at 1500 ms. Input resets blinkStart_, so the caret is visible right
      // after a key.
      if (since < since.zero() || phase % 2 == 0) fillRect(ctx.ops, caretRect, st.caret);
      if (since >= since.zero())
        ctx.invalidateAt(blinkStart_ + period * (phase + 1));
      else
        ctx.invalidateAt(ctx.now + period);
    }
    keyArea(ctx.ops, caretRect, this, !readOnly);
  }
  RectF area(Rect::fromSize(sz));
  // Registered outside the clip and offset, so the areas cover the whole field however far it is
  // scrolled. The tag is the editor's address, which must therefore stay the same between frames.
  keyArea(ctx.ops, area, this);
  pointerArea(ctx.ops, area, this, kPointerKinds);
  cursorArea(ctx.ops, area, Cursor::Text);
  return {sz, sz.h - (lines_.empty() ? 0 : lines_[0].baseline)};
}

}  // namespace gui
