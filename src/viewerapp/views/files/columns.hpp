#pragma once
// The geometry of a file pane's columns: the glyph, the name and three
// resizable columns on the right (TYPE, DATE MODIFIED, SIZE). arrange fits
// them into the pane's width each frame, hiding right-hand columns (TYPE
// first) so the name keeps its minimum; the grips' drag changes a width
// within clamp's limits. Also the NAME header's label and what a header
// click does to the pane's order. Pure: the pane view registers the grips
// and draws the header from these.
#include <array>
#include <string>
#include <vector>

#include "gui/metric.hpp"
#include "viewerapp/views/files/sort.hpp"

namespace viewerapp {

// Column indices of the widths.
enum fileColumn : int { colType = 0, colDate = 1, colSize = 2 };

inline constexpr std::array<int, 3> kColumnDefaults{72, 124, 88};  // dp
inline constexpr int kColumnMinDp = 46, kColumnMaxDp = 280;
inline constexpr float kGlyphColumnDp = 38, kNameMinDp = 116;
// Half the width of a grip, each side of a column's left edge.
inline constexpr float kGripHalfDp = 5;

// The geometry of one frame, in px; a width of 0 is a hidden column.
struct fileLayout {
  int Icon = 0;
  int Name = 0;
  std::array<int, 3> W{};
  bool Shown(int i) const { return W[std::size_t(i)] > 0; }
  bool operator==(const fileLayout&) const = default;
};

// The widths of one pane and the state of a grip being dragged.
struct fileColumns {
  std::array<int, 3> W = kColumnDefaults;  // dp
  int held = -1;     // the column whose grip is dragged, -1 none
  float startX = 0;  // pointer x at the press, px
  int startW = 0;    // that column's width at the press, dp
  int avail = 0;     // px for glyph, name and columns; set before arrange

  // Fits the columns into availPx (also stored as avail): SIZE, then DATE
  // MODIFIED, then TYPE while the name keeps its minimum; the rest is the
  // name's.
  fileLayout arrange(int availPx, const gui::Metric& m);
  // A width for column i limited to 46-280 dp and to the room the name and
  // the other two columns leave in avail; never below 46 dp.
  int clamp(int i, int widthDp, const gui::Metric& m) const;

  // A grip's gesture, x in px in a frame that does not move with the grip.
  void gripPress(int i, float x);
  // Dragging left widens the column: the name gives up the room.
  void gripDrag(int i, float x, const gui::Metric& m);
  void gripRelease() { held = -1; }
};

// The stored widths of a pane: exactly three values, each of them used when
// it lies within 46-280 dp; any other list leaves the defaults.
std::array<int, 3> columnWidthsFrom(const std::vector<int>& stored);

// The grip areas of the shown columns, left to right: from x - 5 dp to
// x + 5 dp round each shown column's left edge, in px.
struct gripSpan {
  int column;
  int left, right;
};
std::vector<gripSpan> gripSpans(const fileLayout& l, const gui::Metric& m);

// The NAME header's text: "NAME", or, when the sorted column is hidden in
// this frame, "NAME · " with "SIZE", "DATE" or "TYPE" and the direction's
// arrow. Looked up in pieces ("NAME · " and the column word).
std::string nameHeaderLabel(paneSort s, const fileLayout& l);

// The header cell of a key (0 NAME, 3 TYPE, 2 DATE, 1 SIZE) was clicked:
// the current key flips its direction; another key becomes the key,
// ascending for name and type, descending for date and size.
paneSort headerClick(paneSort s, int key);

}  // namespace viewerapp
