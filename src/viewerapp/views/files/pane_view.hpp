#pragma once
// The pieces of a file pane that its files share: the pane's references
// into the tab's view state, its rows and row menu (rows_view.cpp), its
// column header and grips (columns_view.cpp), its path bar (crumbs_view.cpp)
// and its keyboard (pane_keys_view.cpp). The pane itself and the section
// body are in pane_view.cpp; their entry points are in views.hpp.
#include <functional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "gui/context.hpp"
#include "viewerapp/views/frame.hpp"
#include "viewerapp/views/ui.hpp"
#include "vyrkit/vyr_components.hpp"
#include "vyrkit/vyr_input.hpp"

namespace viewerapp {

// One pane's fields of the tab's view state.
struct paneRefs {
  bool remote;
  rowSlots<gui::Clickable>& rows;
  gui::ListState& list;
  nameSel& sel;
  int& anchor;
  paneSort& sort;
  visCache& vis;
  fileColumns& cols;
  std::array<gui::Clickable, 4>& hdr;
  vyrkit::vyrInput& pathEd;
  gui::Clickable& goBtn;
  std::string& lastPath;
  crumbBar& crumbs;
  paneKeys& keys;
  vyrkit::vyrInput& filterEd;
  filePaneState& st;
  gui::Clickable &upBtn, &refreshBtn, &allBtn, &newBtn, &hiddenBtn, &delBtn, &renBtn;
  std::deque<gui::Clickable>& sugBtns;
  paneDND& dnd;
};
paneRefs paneOf(ui& u, bool remote);

// Rows a pane handles events for this frame: all of them up to 256, else
// the shown rows of the last layout and 32 on each side. [first, last).
struct rowWindow {
  int first = 0, last = 0;
};
rowWindow paneRowWindow(int rows, int shownFirst, int shownCount);

// What a click on visible row i does to the selection: a double click is
// left to the caller (it opens); Shift with a valid anchor selects the range
// from the anchor (which stays); Ctrl toggles the row and makes it the
// anchor; any other click selects the row alone.
void rowClickSelect(std::span<const wire::DirEntry> rows, int i, gui::Mods mods, nameSel& sel, int& anchor);

// The status chip of a pane's title band: a selection ("%d / %d · %s"),
// else "%d ITEMS" (or "SYNCING" while loading); counts in thousands are
// grouped as the language writes them ("200,000 ITEMS"). A listing that
// left entries of the folder out says how many, whatever is selected:
// "%d ITEMS · %d not listed", "%d / %d · %s · %d not listed".
std::string paneChipText(std::span<const wire::DirEntry> rows, const nameSel& sel, bool loading,
                         std::size_t notListed = 0);
// The selected rows among rows and the bytes of the selected files
// (listing: the listing the rows come from, when known).
selCount countSelected(std::span<const wire::DirEntry> rows, const nameSel& sel, const dirList& listing = {});
// The same for a pane's visible rows, worked out again only when the rows
// or the selection changed since the last call; for the very rows that
// Select all took, without a walk over them.
const selCount& paneSelCount(filePaneState& st, const dirList& rows, const nameSel& sel,
                             const dirList& listing = {});
// Drops from the selection every name the rows do not hold.
void pruneSelection(nameSel& sel, std::span<const wire::DirEntry> rows);

// Where the row menu's card goes in a pane: at the pointer, moved left and
// up to stay inside the pane, never below 0.
gui::Point rowMenuPlace(gui::PointF at, gui::Size card, gui::Size pane);

// The second line of a row: the TYPE, SIZE and DATE texts of the hidden
// columns, in that order, joined by "  ·  ".
std::string rowSecondLine(const wire::DirEntry& e, const fileLayout& l);

// A row and the menu card (rows_view.cpp).
gui::Dimensions vyrFileRow(ui& u, gui::Clickable& c, bool selected, bool cut, const wire::DirEntry& e,
                           const fileLayout& l, gui::Context& ctx);
// selected: how many visible rows are selected.
gui::Dimensions rowMenuCard(ui& u, bool remote, std::size_t selected, gui::Context& ctx);

// The column header with its sort buttons and grips, and the grips' drags
// (columns_view.cpp).
gui::Dimensions vyrFileColumnsHeader(ui& u, paneRefs& p, const fileLayout& l, gui::Context& ctx);
void columnGrips(paneRefs& p, gui::Context& ctx);
// The header buttons' clicks: NAME, TYPE, DATE MODIFIED, SIZE stand for the
// keys 0, 3, 2, 1.
void headerClicks(paneRefs& p, gui::Context& ctx);

// The path bar: crumbs or the editor with Go (crumbs_view.cpp).
gui::Dimensions vyrPathRow(ui& u, paneRefs& p, const std::string& folder,
                           const std::function<void(const std::string&)>& open, gui::Context& ctx);

// Dragging rows between the panes (dnd_view.cpp): the drags of the row
// window's rows and the payloads they offer; the preview under the pointer;
// the ring of a drop target (2 dp, accent) around an area; the transfer a
// drop on the pane starts.
// A drag of selected rows carries the number of a pick the window keeps
// (ui::dragPick: the rows shown, the selection and the listing, shared),
// not the rows: neither the drag nor its drop walks them in a frame.
void paneDragRows(ui& u, paneRefs& p, const std::string& folder, const dirList& rows, const dirList& listing,
                  const rowWindow& w, gui::Context& ctx);
// The preview of a drag of visible row i: its name, or how many selected
// rows go with it (counted once per selection, not per frame).
gui::Dimensions paneDragPreview(ui& u, paneRefs& p, const dirList& rows, std::size_t i, const dirList& listing,
                                gui::Context& ctx);
void paneRing(gui::Size size, float radiusDp, gui::Context& ctx);
void paneDropTransfers(ui& u, paneRefs& p, fileOps& ops, const paneDND::dropped& d,
                       std::span<const wire::DirEntry> rows, const std::string& folder,
                       const std::string& otherFolder);

// The keys of a pane that has the focus (pane_keys_view.cpp). rows: the
// rows the pane shows; listing: the listing they come from.
void focusPane(paneKeys& k, gui::Context& ctx);
void applyPaneKeys(ui& u, fileOps& ops, paneRefs& p, const std::string& folder, const dirList& rows,
                   const dirList& listing, const std::function<void(const std::string&)>& openFolder,
                   gui::Context& ctx);

// Copy path (the row menu, Ctrl+Shift+C): the full paths of the picked
// rows that the pane shows with that hidden-files setting and filter
// (pathsToCopy) are put together on a task; writeCopiedPaths, called by
// each frame, writes them to the clipboard once they are. A later copy
// takes the place of one still being put together.
void copyPathsPicked(ui& u, fileOps& ops, bool remote, std::string folder, rowPick pick, bool showHidden,
                     std::string filter, gui::Context& ctx);
void writeCopiedPaths(ui& u, gui::Context& ctx);

}  // namespace viewerapp
