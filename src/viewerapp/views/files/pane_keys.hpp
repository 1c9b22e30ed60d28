#pragma once
// What a key means in a file pane that has the keyboard focus: cursor moves
// (Shift extends the selection), type-ahead to a name, and the keys that
// stand for the pane's buttons and the transfer clipboard; the keys a pane
// listens for; and the text of the copied full paths of a selection. The
// pane view (applyPaneKeys) reads the events and carries the decision out.
#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "gui/context.hpp"
#include "gui/input.hpp"
#include "viewerapp/views/files/selection.hpp"
#include "wire/msg.hpp"

namespace viewerapp {

// How far Page Up and Page Down move the cursor.
inline constexpr int kPaneKeyPage = 12;
// Letters typed within this time of each other build one prefix.
inline constexpr std::chrono::seconds kTypeAheadPause{1};

// The decision for one key press. At most one action flag is set.
struct paneKeyAction {
  bool handled = false;
  int target = -1;      // row to move the cursor to, -1 none
  bool extend = false;  // Shift held with a move: select from the anchor
  bool open = false, up = false, refresh = false, selectAll = false, del = false, rename = false;
  bool copy = false, cut = false, paste = false, copyPaths = false;
  bool operator==(const paneKeyAction&) const = default;
};

// The keyboard state of one pane.
struct paneKeys {
  char tag = 0;       // its address names the pane's focus target
  std::string typed;  // the type-ahead text, lower case
  gui::Time typedAt{};

  // Decides one key event with the pane's anchor (the cursor row, -1 for
  // none) and visible rows. A release, or any key while the pane shows no
  // row, is not handled.
  paneKeyAction decidePaneKey(const gui::KeyEvent& ev, int anchor, std::span<const wire::DirEntry> rows, gui::Time now);
};

// The filters a pane registers for its tag, in order: focus changes are
// read through the tag itself; Up, Down, Home, End, Page Up, Page Down,
// Return, keypad Enter, Backspace, Delete, F2 and F5 with no modifier
// named; A, C, V and X with Ctrl (Shift allowed); then every other key,
// with nothing but Shift held, for the type-ahead (a key with Ctrl, Alt or
// the system key goes on to the window's shortcuts).
std::vector<gui::KeyFilter> paneKeyFilters(gui::Tag tag);

// The first row, searching round from start (from start + 1 when
// skipCurrent), whose name begins with text under simple case folding
// (compared in bytes); -1 for none, an empty text or no rows.
int matchPrefix(std::span<const wire::DirEntry> rows, std::string_view text, int start, bool skipCurrent);

// The full paths of the selected visible rows, one a line with no newline
// after the last: the name alone in the top list (empty folder), folder +
// name when the folder ends in "/" or "\", else folder + separator + name.
// The separator is "/" on the local pane and the remote path's own on the
// remote pane. With no visible row selected, the folder itself. Names and
// the folder's parts are written as the pane shows them (shownName), so a
// pasted path never holds a line break or a character that does not show.
std::string pathsToCopy(std::string_view folder, bool remote, std::span<const wire::DirEntry> rows,
                        const nameSel& selection, const dirList& listing = {});

}  // namespace viewerapp
