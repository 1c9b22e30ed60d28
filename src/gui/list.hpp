#pragma once
// A virtualised scrolling list: only the items in view are laid out, the
// position is kept in state the view owns, and an optional scrollbar shows
// and moves it.
#include "gui/clickable.hpp"
#include "gui/gesture.hpp"
#include "gui/input.hpp"
#include "gui/layout.hpp"

namespace gui {

// Where a list is: the first item in view and how far it is scrolled past.
struct ListPosition {
  int first = 0;       // the first item at least partly in view
  int offset = 0;      // px of the first item above (left of) the view
  int offsetLast = 0;  // px from the view's end to the last laid item's end (negative: it sticks out)
  int count = 0;       // items laid out in the last frame
  int length = 0;      // estimated length of all items, px
  bool beforeEnd = false;  // there is more after the view
};

struct ScrollbarState {
  Drag drag;
  bool hovered = false;
  float grabFraction = 0;  // where on the indicator the drag took it
};

struct ListState {
  Axis axis = Axis::Vertical;
  // Stays at the end while items are added, as long as it was at the end.
  bool scrollToEnd = false;
  ListPosition pos;
  ScrollbarState sb;

  // Puts the row at the start of the view in the next frame.
  void scrollTo(int row) { jumpRow_ = row; }
  // Scrolls by px (positive: towards the end) in the next frame.
  void scrollBy(float px) { pending_ += px; }
  // Jumps to the last item once, in the next frame.
  void jumpToEnd() { jumpEnd_ = true; }
  bool scrolling() const { return sb.drag.dragging(); }

 private:
  friend Dimensions List(Context&, ListState&, int, function_ref<Dimensions(Context&, int)>);
  friend Dimensions ScrollbarList(Context&, ListState&, const struct ScrollbarStyle&, int,
                                  function_ref<Dimensions(Context&, int)>);
  float pending_ = 0;
  int jumpRow_ = -1;
  bool jumpEnd_ = false;
  int lastN_ = -1;
  float avg_ = 0;
  int viewport_ = 0;
  bool measuringCopy_ = false;
};

using ListItem = function_ref<Dimensions(Context&, int)>;

// Lays out the items in view of n; the list takes the maximum constraints
// along its axis and its widest item across (at least the minimum). The
// wheel scrolls it; a horizontal list also takes the vertical wheel.
Dimensions List(Context& ctx, ListState& state, int n, ListItem item);

struct ScrollbarStyle {
  Color track = Color{0, 0, 0, 0};
  Color indicator = Color::argb(0x66000000);
  Color indicatorHover = Color::argb(0x99000000);
  float paddingAlongDp = 2, paddingAcrossDp = 2;
  float minLenDp = 24, widthDp = 6, radiusDp = 3;
};

// A list with a scrollbar over its end edge; the indicator can be dragged,
// and a press on the track jumps there.
Dimensions ScrollbarList(Context& ctx, ListState& state, const ScrollbarStyle& style, int n, ListItem item);

}  // namespace gui
