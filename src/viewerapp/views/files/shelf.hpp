#pragma once
// The transfer views' picture of the queue. Once per frame the session
// tab's frame copies every queue row into an xferView while it holds the
// session lock; everything here then works on those copies alone: the
// batch groups, the lines of the shelf, and every text that describes a
// transfer (the row lines, a batch's status, the shelf's statistics and
// the one-line summary the idle shelf and the pill show). All pure: the
// same copies and the same `now` give the same texts.
//
// Texts marked as looked up below are translated on their own (uitext::T)
// before they are filled in or joined; every other text is looked up whole
// by the label that draws it.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.hpp"
#include "gui/color.hpp"
#include "viewerapp/files/xfer.hpp"

namespace viewerapp {

// The read-only copy of one queue row.
struct xferView {
  std::string name;        // shown on the row (made display-safe)
  std::string errMsg;      // the row's error (display-safe)
  std::string state;       // "queued", "active", "verifying", "done", "error", "canceled"
  int dir = xferUp;        // 0 upload, 1 download
  std::int64_t batch = 0;  // 0: no batch
  std::string batchName;   // display-safe; may be empty
  std::int64_t done = 0;
  std::int64_t size = 0;   // 0 or less: not known
  double rate = 0;
  double rateSmooth = 0;   // 0 until measured
  std::optional<base::TimePoint> startAt;
  base::Duration dur{};    // first byte to the finish of a done row
  bool verified = false;
  int prio = 0;            // 1 high, 0 normal, -1 low
  bool resumable = false;
  std::int64_t resumedFrom = 0;
  std::string resumeNote;  // display-safe
  // A download saved under a free name because another item of its batch
  // took the name it comes out as here: says so (shown names).
  std::string clashNote;
  bool overwrite = false;
  // An upload that is not running, of which bytes went out after the host
  // last said what it holds: how much of it is on the remote machine is
  // not known (done is what the host last said).
  bool heldUnknown = false;
  // An upload cancelled after every byte had been sent (xfer::cancelLate),
  // and what its destination held under its name (xfer::destHeld).
  bool cancelLate = false;
  int destHeld = -1;
  xferPtr ptr;             // identity only: selection, cancel, priority, shelf keys

  // rateSmooth once measured, else the latest rate.
  double effRate() const { return rateSmooth > 0 ? rateSmooth : rate; }
  // "done", "error" and "canceled" are finished; any other state is not.
  bool finished() const;
};

// The copy of one row, to be made under the session lock. Every text that
// may come from the host or a file name passes base::displaySafe.
xferView xferViewOf(const xferPtr& row);
// The copies of a whole queue, in queue order.
std::vector<xferView> xferViewsOf(std::span<const xferPtr> rows);

// One batch of rows (or a row without a batch, alone).
struct xferGroup {
  std::int64_t batch = 0;
  std::string name;                    // the first non-empty batch name in queue order
  std::vector<const xferView*> rows;   // in queue order; point into the views given
  // Files of the batch not among rows: finished rows the queue no longer
  // lists and files not made rows yet (batchTally). The counts below
  // include them.
  std::int64_t offList = 0;
  int remaining = 0;                   // unfinished rows
  int failed = 0;                      // rows in "error"
  int doneCount = 0;                   // rows in "done"
  std::int64_t canceled = 0;           // rows in "canceled", with those the list dropped or never made
  std::int64_t skipped = 0;            // items the user chose to skip (never rows)
  int interrupted = 0;                 // "queued" and resumable
  std::int64_t bytesDone = 0;
  std::int64_t bytesTotal = 0;
  double rate = 0;                     // effective rates of the unfinished rows
  bool verified = true;                // every done row is verified
  // Nothing of it is queued yet: its destination is being checked (or
  // its folders walked); items: how many the user picked.
  bool preparing = false;
  std::int64_t items = 0;
  std::int64_t notListed = 0;          // entries of the folder its listing left out, not in the batch
};

// One line of the shelf: a batch line (g set) or a row line.
struct shelfLine {
  const xferGroup* g = nullptr;  // points into the groups given
  const xferView* row = nullptr;
  bool member = false;           // a row shown under its expanded batch line
};

// Groups the rows by batch in queue order; a row without a batch is a
// group of its own. A batch's tally (when given) adds the batch's files
// that are not among the rows. The groups point into views, which must
// outlive them.
std::vector<xferGroup> groupXfers(std::span<const xferView> views, std::span<const batchTally> tallies = {});

// The shelf's lines, newest group first: a group of one row (and no other
// file) is a row line; a larger one a batch line, followed (when openBatches holds true for it)
// by its rows as member lines, newest first. Points into groups.
std::vector<shelfLine> flattenShelf(std::span<const xferGroup> groups, const std::map<std::int64_t, bool>& openBatches);

// The colours of the transfer texts, as roles of the viewer palette (gold
// is the fixed #FFD300), so the texts stay free of the appearance mode.
enum class xferInk : std::uint8_t { text, muted, accent, ok, danger, gold };
gui::Color inkColor(xferInk ink);

// The three lines, progress and colours of one row.
struct xferRowText {
  std::string status, detail, note;  // each may be empty
  float progress = 0;
  xferInk statusInk = xferInk::muted;
  xferInk barInk = xferInk::accent;
  std::string reason;  // why a failed row failed, shown whole on a line of its own under the name
  bool operator==(const xferRowText&) const = default;
};
// now: the session clock's time, for the elapsed time of an active row.
xferRowText xferRowLines(const xferView& v, base::TimePoint now);

// The bytes moved so far: "1.5 MB of 3.0 MB on the remote machine".
std::string xferHead(const xferView& v);

// What a batch line shows.
struct xferBatchText {
  std::string name;    // the batch's name, else "%d files" with its rows ("%d selected" before it has any)
  std::string status;
  xferInk statusInk = xferInk::text;
  xferInk barInk = xferInk::accent;
  float progress = 0;
  std::string note = {};  // the entries of the folder the batch could not hold, when its listing left some out
  bool operator==(const xferBatchText&) const = default;
};
xferBatchText xferBatchStatus(const xferGroup& g);

// The shelf header's (label, value) pairs: "FILES", "DATA", then "TIME"
// and "SPEED" when they apply. The labels are looked up when drawn; the
// pieces of the values are looked up here. The tallies add the batches'
// files that are not among the rows.
std::vector<std::pair<std::string, std::string>> shelfStats(std::span<const xferView> views, std::int64_t totalUp,
                                                            std::int64_t totalDown, base::TimePoint now,
                                                            std::span<const batchTally> tallies = {});

// The one-line summary of the idle shelf and of the pill. Once nothing is
// left, rows that failed or were canceled (those of a stopped batch that
// were never tried among them) are counted by how they ended, beside those
// done.
std::string shelfSubtitle(std::span<const xferView> views, std::int64_t totalUp, std::int64_t totalDown,
                          std::span<const batchTally> tallies = {});

// Whether anything is left to do: an unfinished row, a file waiting to be
// made one, or a batch still being queued.
bool xfersBusy(std::span<const xferView> views, std::span<const batchTally> tallies);

// A rate in bytes per second as whole bytes for humanSize, never past the
// largest count.
std::int64_t wholeBytes(double bytesPerSecond);

}  // namespace viewerapp
