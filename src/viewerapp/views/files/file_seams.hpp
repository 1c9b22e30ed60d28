#pragma once
// What the session tab's frame needs of the file manager views: the pane
// records that the view state holds and the few helpers the frame's
// buttons use. The records themselves belong to the file views (sort.hpp,
// columns.hpp, shelf.hpp, pill.hpp, pane_keys.hpp, crumbs.hpp,
// dnd.hpp, desktop_drop.hpp); this header gathers them and adds the two
// small pane states those headers leave to the pane views, in the smallest
// form the frame relies on.
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <array>
#include <cstddef>
#include <deque>
#include <unordered_map>

#include "gui/clickable.hpp"
#include "gui/dnd.hpp"
#include "gui/gesture.hpp"
#include "gui/list.hpp"
#include "viewerapp/views/files/crumbs.hpp"
#include "viewerapp/views/files/columns.hpp"
#include "viewerapp/views/files/desktop_drop.hpp"
#include "viewerapp/views/files/pane_keys.hpp"
#include "viewerapp/views/files/sort.hpp"
#include "viewerapp/views/files/dnd.hpp"
#include "viewerapp/views/files/shelf.hpp"
#include "viewerapp/views/files/pill.hpp"
#include "viewerapp/views/files/selection.hpp"
#include "wire/msg.hpp"

namespace viewerapp {

// A pane's breadcrumb bar: its crumb list is horizontal, sticks to its end
// and scrolls with either wheel axis.
struct crumbBar {
  crumbBar() {
    list.axis = gui::Axis::Horizontal;
    list.scrollToEnd = true;
  }
  gui::ListState list;
  bool edit = false;  // the bar shows the path editor instead of the crumbs
  std::deque<gui::Clickable> btns;  // one per crumb; grown, never shrunk
  gui::Clickable back, fwd, pencil;
  bool hasBack = false, hasFwd = false;  // crumbs hidden before / after the view, last frame
  // Scrolls the crumbs back to their end (the folder changed).
  void showLast() { list.jumpToEnd(); }
};

// How many rows of a pane are selected, and the bytes of the selected
// files (folders count no bytes).
struct selCount {
  std::size_t rows = 0;
  std::int64_t bytes = 0;
};

// What a file pane keeps between frames besides the fields the frame
// reads: the column grips' gestures, the areas of its overlay and row
// menu, and the row window of the last list layout.
struct filePaneState {
  std::array<gui::Drag, 3> grips;
  char overlayTag = 0;  // its address: the pane's whole area, for menu presses
  char menuTag = 0;     // its address: the row menu card, which keeps presses off the pane
  bool focusWanted = false;  // a row was pressed: the pane takes the key focus
  // The selected visible rows as last counted, and what they were counted
  // over (the rows and the selection's stamp).
  selCount count;
  dirList countRows;
  std::uint64_t countStamp = 0;
};

// State a pane keeps per row, by row index, for the rows it handles (its
// row window) and only for those: a folder of 200,000 entries keeps a few
// dozen, and no frame walks the others. An element lives, at one address,
// from its row's first use until it is dropped.
template <class T>
class rowSlots {
 public:
  // The number of rows the slots are for.
  std::size_t size() const { return rows_; }
  bool empty() const { return rows_ == 0; }
  // The rows that have state now.
  std::size_t kept() const { return slots_.size(); }
  T& operator[](std::size_t i) { return slots_[i]; }
  T& front() { return (*this)[0]; }
  // A new number of rows: every row's state is forgotten.
  void reset(std::size_t rows) {
    slots_.clear();
    rows_ = rows;
  }
  // A new number of rows: the rows still there keep theirs.
  void setRows(std::size_t rows) {
    std::erase_if(slots_, [&](const auto& s) { return s.first >= rows; });
    rows_ = rows;
  }
  // Drops the state of the rows outside [first, last), but not while
  // `held` says it is in use (pressed, dragged).
  template <class Held>
  void keepWindow(std::size_t first, std::size_t last, Held held) {
    std::erase_if(slots_, [&](auto& s) { return (s.first < first || s.first >= last) && !held(s.second); });
  }
  template <class Pred>
  bool any(Pred p) const {
    for (const auto& [i, s] : slots_)
      if (p(s)) return true;
    return false;
  }
  template <class Fn>
  void each(Fn f) {
    for (auto& [i, s] : slots_) f(s);
  }

 private:
  std::size_t rows_ = 0;
  std::unordered_map<std::size_t, T> slots_;
};

// Drag-and-drop state of a pane, kept by the pane view between frames
// (dnd_view.cpp).
struct paneDND {
  rowSlots<gui::Draggable> drags;    // of the rows handled, by index
  bool hovered = false;              // the pointer is over the pane (also read for desktop drops)
  std::string grabbed;               // name of the row being dragged; empty when none
  rowSlots<char> rowDrop;            // element i's address: row i's tag (hover, folder tracking)
  char menuTag = 0;                  // its address: the pane's drop area (drops, hover, auto-scroll)
  std::string offer, accept;         // the MIME types the rows offer and the pane accepts
  std::string hoverFolder;           // the folder row under the pointer, empty for none
  bool offered = false;              // a drag of the accepted type is under way
  bool dragSeen = false;             // a row was dragged in the last frame

  // Per frame, before any other use: the types of the side and the number
  // of visible rows (a draggable and a row tag are kept by index, for the
  // rows handled).
  void syncPane(bool remote, int rows);
  // Clears `grabbed` when no row is dragged any more; after the rows read
  // their requests, so the drop of the last drag is still answered.
  void settle();
  // Some row's drag is under way (past the 6 dp slop).
  bool dragging() const;
  // Registers the pane as a drop target over its area: the accepted type,
  // and its own, so a drag of its own rows scrolls it too.
  void dropArea(gui::Context& ctx, gui::Size size);
  bool ringed(std::string_view name) const { return offered && hoverFolder == name; }

  // What a drop on the pane brought.
  struct dropped {
    std::vector<std::string> paths;
    std::vector<wire::DirEntry> entries;
    std::int64_t pick = 0;  // the window's pick of selected rows it carries, 0 for none
    int target = -1;  // the visible folder row it fell on, -1 for none
    bool ok = false;
  };
  // Reads the pane's drag-and-drop events of this frame: hover, the start
  // and end of an accepted drag, auto-scroll (scrollBy: how far the rows
  // should move, px) and a drop.
  dropped takeDrop(std::span<const wire::DirEntry> rows, int dragHotSide, gui::Size paneSize, gui::ListState& list,
                   gui::Context& ctx);
  // Reads the hover of folder row i.
  void trackFolderRow(int i, const std::string& name, gui::Context& ctx);
};

// The stored form of a pane's column widths: TYPE, DATE, SIZE in dp.
std::vector<int> storedWidths(const fileColumns& c);

// The rows a pane shows, computed afresh (the frame's buttons need them
// only in the frame they are clicked): the sorted rows without the hidden
// ones unless shown, then only those whose name holds the filter.
std::vector<wire::DirEntry> visibleRows(std::span<const wire::DirEntry> sorted, bool showHidden,
                                        std::string_view filter);

// The one selected row the pane shows (not hidden unless hidden rows are
// shown, its name holding the filter), none when none or several are,
// found without a copy of the rows: a few selected names are looked up in
// the listing; otherwise the rows (in the pane's order) are walked only as
// far as the second such row.
std::optional<wire::DirEntry> oneShownSelected(const dirList& rows, const nameSel& sel, const dirList& listing,
                                               bool showHidden, std::string_view filter);

// The selected rows among the rows given, in their order. listing: the
// listing the rows come from, when known (a selection of all its rows then
// answers for each row without a search).
std::vector<wire::DirEntry> selectedOf(std::span<const wire::DirEntry> rows, const nameSel& sel,
                                       const dirList& listing = {});

}  // namespace viewerapp
