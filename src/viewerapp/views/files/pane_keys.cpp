#include "viewerapp/views/files/pane_keys.hpp"

#include <algorithm>

#include "ucd/ucd.hpp"
#include "viewerapp/files/batch.hpp"
#include "viewerapp/files/remotepath.hpp"
#include "viewerapp/views/files/crumbs.hpp"
#include "viewerapp/files/shown_name.hpp"

namespace viewerapp {

namespace {

using gui::Key;

// The character a type-ahead key adds, or 0: the key's character on the
// current layout, else the one-character name of a letter or digit key.
char32_t typedChar(const gui::KeyEvent& ev) {
  if (ev.ch > 0x20 && ev.ch != 0x7F && !(ev.ch >= 0x80 && ev.ch < 0xA0) && !ucd::isWhiteSpace(ev.ch)) return ev.ch;
  const std::string_view n = gui::keyName(ev.key);
  if (n.size() == 1) return char32_t(static_cast<unsigned char>(n[0]));
  return 0;
}

}  // namespace

paneKeyAction paneKeys::decidePaneKey(const gui::KeyEvent& ev, int anchor, std::span<const wire::DirEntry> rows,
                               gui::Time now) {
  paneKeyAction a;
  const int n = int(rows.size());
  if (!ev.press || n == 0) return a;
  const int last = n - 1;
  const bool none = anchor < 0;
  const int at = anchor < 0 || anchor >= n ? 0 : anchor;
  const bool shift = (ev.mods & gui::ModShift) != 0;
  const bool ctrl = (ev.mods & gui::ModCtrl) != 0;
  auto move = [&](int target) {
    a.handled = true;
    a.target = std::clamp(target, 0, last);
    a.extend = shift;
  };
  auto act = [&](bool paneKeyAction::*flag) {
    a.handled = true;
    a.*flag = true;
  };
  if (!ctrl) {
    switch (ev.key) {
      case Key::Up: move(none ? 0 : at - 1); return a;
      case Key::Down: move(none ? 0 : at + 1); return a;
      case Key::PageUp: move(at - kPaneKeyPage); return a;
      case Key::PageDown: move(at + kPaneKeyPage); return a;
      case Key::Home: move(0); return a;
      case Key::End: move(last); return a;
      case Key::Return:
      case Key::KeypadEnter: act(&paneKeyAction::open); return a;
      case Key::Backspace: act(&paneKeyAction::up); return a;
      case Key::Delete: act(&paneKeyAction::del); return a;
      case Key::F2: act(&paneKeyAction::rename); return a;
      case Key::F5: act(&paneKeyAction::refresh); return a;
      default: break;
    }
  } else {
    switch (ev.key) {
      case Key::A: act(&paneKeyAction::selectAll); return a;
      case Key::C: act(shift ? &paneKeyAction::copyPaths : &paneKeyAction::copy); return a;
      case Key::X: act(&paneKeyAction::cut); return a;
      case Key::V: act(&paneKeyAction::paste); return a;
      default: return a;
    }
  }
  const char32_t ch = typedChar(ev);
  if (ch == 0) return a;
  if (now - typedAt > kTypeAheadPause) typed.clear();
  ucd::appendUtf8(typed, ucd::simpleLower(ch));
  typedAt = now;
  // One character searches from the row after the cursor; a longer
  // prefix from the cursor itself.
  std::size_t first = 0;
  ucd::decodeAt(typed, first);
  const bool single = first == typed.size();
  const int hit = matchPrefix(rows, typed, at, single);
  if (hit < 0) return a;
  a.handled = true;
  a.target = hit;
  return a;
}

std::vector<gui::KeyFilter> paneKeyFilters(gui::Tag tag) {
  std::vector<gui::KeyFilter> f;
  for (Key k : {Key::Up, Key::Down, Key::Home, Key::End, Key::PageUp, Key::PageDown, Key::Return, Key::KeypadEnter,
                Key::Backspace, Key::Delete, Key::F2, Key::F5})
    f.push_back({tag, k, gui::ModNone, gui::ModShift});
  for (Key k : {Key::A, Key::C, Key::V, Key::X}) f.push_back({tag, k, gui::ModCtrl, gui::ModShift});
  // Type-ahead never takes a key with Ctrl, Alt or the system key held:
  // those stay the window's shortcuts while a pane has the focus.
  f.push_back({tag, Key::Unknown, gui::ModNone, gui::ModShift});
  return f;
}

int matchPrefix(std::span<const wire::DirEntry> rows, std::string_view text, int start, bool skipCurrent) {
  const int n = int(rows.size());
  if (text.empty() || n == 0) return -1;
  const int from = skipCurrent ? start + 1 : start;
  for (int i = 0; i < n; ++i) {
    const int idx = ((from + i) % n + n) % n;
    const std::string_view name = rows[idx].Name;
    if (name.size() >= text.size() && ucd::equalFold(name.substr(0, text.size()), text)) return idx;
  }
  return -1;
}

std::string pathsToCopy(std::string_view folder, bool remote, std::span<const wire::DirEntry> rows,
                        const nameSel& selection, const dirList& listing) {
  const std::string_view sep = remote ? remoteSep(folder) : kLocalSep;
  // Written as the pane shows them: a name never adds a line, nor hides a
  // character, in what the user pastes.
  const std::string shown = shownPath(folder, sep);
  std::string out;
  bool any = false;
  for (const auto& e : rows) {
    if (!selection.contains(e, listing)) continue;
    if (any) out += '\n';
    any = true;
    out += remoteJoinSep(shown, shownName(e.Name), sep);
  }
  return any ? out : shown;
}

}  // namespace viewerapp
