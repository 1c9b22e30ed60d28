#pragma once
// What the session tab's frame needs of the file manager views, in the
// smallest working form: the pane records that the view state holds, the
// read-only copy of a transfer row (`xferView`), the grouping of the rows
// into shelf lines, the sorted and visible rows of a pane. The file views
// (panes, columns, crumbs, shelf, pill) own these records and grow them;
// the frame only relies on the members named here.
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.hpp"
#include "gui/clickable.hpp"
#include "gui/gesture.hpp"
#include "gui/list.hpp"
#include "viewerapp/files/xfer.hpp"
#include "wire/msg.hpp"

namespace viewerapp {

// A pane's sort: key 0 name, 1 type, 2 date, 3 size; and its direction.
struct paneSort {
  int key = 0;
  bool asc = true;
  bool operator==(const paneSort&) const = default;
};

// The widths of a pane's TYPE, DATE and SIZE columns in dp, and the column
// whose divider is being dragged (-1: none).
struct fileColumns {
  static constexpr int kDefaultType = 72, kDefaultDate = 124, kDefaultSize = 88;
  static constexpr int kMinStored = 46, kMaxStored = 280;
  int type = kDefaultType, date = kDefaultDate, size = kDefaultSize;
  int held = -1;
  std::vector<int> widths() const { return {type, date, size}; }
  // Takes stored widths: only a list of exactly three, and of it each value
  // from 46 to 280; other values keep the column's width.
  void takeStored(const std::vector<int>& stored);
};

// A pane's listing in display order, rebuilt only when the listing version
// or the sort changed.
struct sortedCache {
  std::vector<wire::DirEntry> entries;
  std::int64_t ver = 0;
  paneSort sort;
  bool valid = false;
  const std::vector<wire::DirEntry>& sorted(const std::vector<wire::DirEntry>& rows, std::int64_t listVer,
                                            paneSort s);
};

// The pane's visible rows (hidden files and the name filter applied).
struct visCache {
  std::vector<wire::DirEntry> out;
};

// Display order: folders first, then by the key (name, type, date, size)
// in the direction, names as a tie-break; stable.
std::vector<wire::DirEntry> sortEntries(std::vector<wire::DirEntry> rows, paneSort s);
// A row that the hidden-files setting hides: flagged hidden or named ".…".
bool hiddenEntry(const wire::DirEntry& e);
// The rows whose name contains the trimmed filter text, ignoring letter
// case; an empty filter keeps all.
std::vector<wire::DirEntry> filterEntries(const std::vector<wire::DirEntry>& rows, std::string_view filter);
// The sorted rows without hidden ones (unless shown), then filtered.
std::vector<wire::DirEntry> visibleRows(const std::vector<wire::DirEntry>& sorted, bool showHidden,
                                        std::string_view filter);

// Keyboard state of a pane: its focus tag and the type-ahead.
struct paneKeys {
  int tag = 0;  // its address names the pane's key area
  std::string typed;
  base::WallTime typedAt{};
};

// Drag-and-drop state of a pane (owned by the pane views).
struct paneDND {
  bool hovered = false;
  int hoverFolder = -1;
};

// A pane's breadcrumb bar.
struct crumbBar {
  // Horizontal, sticking to its end (the vertical wheel scrolls it too).
  crumbBar() {
    list.axis = gui::Axis::Horizontal;
    list.scrollToEnd = true;
  }
  gui::ListState list;
  bool edit = false;
};

// The transfer pill's fill, drag and place.
struct xferPill {
  gui::Drag drag;
  bool placed = false;
  gui::PointF pos;
};

// A read-only copy of one transfer row for the views; `ptr` is the row
// itself, used only as its identity and to hand it back to the queue.
struct xferView {
  std::string name;
  std::string errMsg;
  std::string state;
  int dir = xferUp;
  std::int64_t batch = 0;
  std::string batchName;
  std::int64_t done = 0, size = 0;
  double rate = 0, rateSmooth = 0;
  std::optional<base::TimePoint> startAt;
  std::optional<base::Duration> dur;
  bool verified = false;
  int prio = 0;
  bool resumable = false;
  std::int64_t resumedFrom = 0;
  std::string resumeNote;
  bool overwrite = false;
  xferPtr ptr;

  bool finished() const { return state == xsDone || state == xsError || state == xsCanceled; }
};
// The copy of a row; the caller holds the session model's lock.
xferView viewOf(const xferPtr& row);

// One batch of transfer rows in queue order.
struct xferGroup {
  std::int64_t batch = 0;
  std::string name;
  std::vector<xferView> rows;
  int remaining = 0;  // unfinished rows
};
// One line of the shelf: a batch line (g set) or a row line.
struct shelfLine {
  std::optional<xferGroup> g;
  xferView row;
  bool member = false;  // a row shown under its expanded batch line
};

// Rows grouped by batch in queue order; a row of batch 0 is a group of its own.
std::vector<xferGroup> groupXfers(const std::vector<xferView>& views);
// The shelf lines, newest group first: a group of one row is a row line, a
// larger group a batch line followed, when expanded, by its rows from the
// last to the first.
std::vector<shelfLine> flattenShelf(const std::vector<xferGroup>& groups, const std::set<std::int64_t>& openBatches);

}  // namespace viewerapp
