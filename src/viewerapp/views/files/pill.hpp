#pragma once
// The state and the decisions of the transfer pill, the small label that
// floats over the remote picture while files move: its text and fill for a
// frame, the destination of a recent drop onto the picture, where it sits
// in the picture area, and how a press-and-drag moves it. Pure: the view
// (xferPillOverlay, xferPillBody) feeds in sizes, pointer positions and the
// frame time, and draws what comes out.
#include <chrono>
#include <optional>
#include <span>
#include <string>

#include "gui/context.hpp"
#include "gui/geometry.hpp"
#include "viewerapp/views/files/shelf.hpp"

namespace viewerapp {

// How long the finished text stays after the last unfinished row.
inline constexpr std::chrono::milliseconds kPillLinger{2500};
// How long the folder of a drop onto the picture is appended.
inline constexpr std::chrono::seconds kPillDestFor{12};
// How far a press must travel before the pill follows the pointer, and its
// margin above the picture's bottom edge.
inline constexpr float kPillDragSlopDp = 6;
inline constexpr float kPillMarginDp = 12;

// The fill of the pill: determinate with a ratio, or a faint full band.
struct pillFill {
  bool determinate = false;
  float ratio = 0;
  bool operator==(const pillFill&) const = default;
};
// Over the unfinished rows only (and the files of batches not made rows
// yet, none of them moved): none gives (true, 1); any of unknown size
// (0 or less), or sizes that add up to less than 1, give (false, 0);
// otherwise the share of their bytes moved (a negative done counts as 0).
pillFill xferPillFill(std::span<const xferView> views, std::span<const batchTally> tallies = {});

// The pill of one session tab: what it shows, and where it sits.
struct xferPill {
  float ratio = 0;
  bool determinate = false;
  gui::PointF grab;    // pointer at the press, in the pill's own coordinates
  bool held = false;   // the press travelled past the slop; the pill follows
  gui::PointF pos;     // top-left corner in the picture area, px
  bool moved = false;  // the user placed it; no longer centred
  gui::PointF origin;  // where it was drawn in the previous frame

  // The drag gesture, positions local to the pill as last drawn.
  void press(gui::PointF at);
  void release() { held = false; }
  // Follows the pointer once the travel from the press is longer than
  // slopPx (whole pixels); until then a drag does nothing.
  void dragTo(gui::PointF at, int slopPx);

  // The corner at which to draw a pill of that size in an area of that
  // size: centred, marginPx above the bottom, until the user has moved it;
  // always pulled back inside the area (to 0 when it does not fit). The
  // corner is kept as pos and origin.
  gui::Point place(gui::Size pill, gui::Size area, int marginPx);
};

// The pill's text and fill for one frame (xferPillUpdate without the
// drawing): busy while any row is unfinished ("⇅  " and the summary, the
// fill of xferPillFill), finished for kPillLinger after that ("✓  " and the
// summary, full), else hidden (empty text). No live connection hides it
// and leaves quietUntil as it is.
struct pillFrame {
  std::string text;  // empty: no pill
  pillFill fill;
  std::optional<gui::Time> redrawAt;  // the frame that takes the finished pill away
};
pillFrame xferPillUpdate(std::span<const xferView> views, std::int64_t totalUp, std::int64_t totalDown,
                         bool connected, gui::Time now, gui::Time& quietUntil,
                         std::span<const batchTally> tallies = {});

// Appends "  →  " and the folder of the last drop onto the picture to a
// shown pill for kPillDestFor after the drop; returns when to redraw so the
// suffix goes on time. The folder is the host's: it is made display-safe.
std::optional<gui::Time> xferPillDest(std::string& text, const std::string& dropDest, gui::Time dropDestAt,
                                      gui::Time now);

}  // namespace viewerapp
