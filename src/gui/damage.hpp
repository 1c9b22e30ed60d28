#pragma once
// Drawing only what changed since the frame a buffer holds, with exactly
// the pixels a full redraw gives.
//
// Every frame still describes the whole window; after layout the frame's
// drawing operations are summarised (one fingerprint and one device
// rectangle per drawn operation). Two summaries are compared in drawing
// order: operations found in both, in the same order, draw the same
// pixels; where an operation is new, gone or different, its rectangle is
// damaged. A pixel outside every damaged rectangle is only touched by
// unchanged operations in unchanged order, so it is already right; the
// damaged rectangles are cleared to the background and every operation
// that touches them is drawn again, clipped to them.
#include <cstdint>
#include <span>
#include <vector>

#include "gui/color.hpp"
#include "gui/geometry.hpp"
#include "gui/ops.hpp"

namespace gui {

class Pixels;

// What one frame drew.
struct DisplaySummary {
  struct Item {
    uint64_t hash;  // the operation, its data, transform, clips and groups
    Rect bounds;    // device pixels it can touch (clipped to the target)
    friend bool operator==(const Item&, const Item&) = default;
  };
  std::vector<Item> items;  // drawn operations, in drawing order
  Size size;
  Color background;

  // Summarises a frame's operations as drawn on a target of that size.
  void summarize(const Ops& ops, Size size, Color background);
};

// The device rectangles where the two frames may differ (few, merged); the
// whole target when size or background differ.
std::vector<Rect> damageBetween(const DisplaySummary& before, const DisplaySummary& now);

// Brings a target that holds the frame of some summary up to the frame of
// `now` (whose summary is `now`): clears the damaged rectangles to the
// background and draws the operations that touch them, clipped to them.
void renderDamaged(Pixels& px, const Ops& ops, const DisplaySummary& now, std::span<const Rect> damage);

// Remembers what each of a window's few buffers holds, so that a frame
// drawn into a buffer that comes back draws only what changed since the
// frame in it.
class DamageTracker {
 public:
  // Draws the frame into px: whole when px is new (`fresh`) or holds no
  // frame this tracker knows, else only what changed since its frame.
  // Returns the number of pixels drawn.
  size_t render(Pixels& px, bool fresh, const Ops& ops, Color background);

 private:
  struct Held {
    const Pixels* px;
    DisplaySummary summary;
  };
  std::vector<Held> held_;  // the most recent last
  DisplaySummary scratch_;
};

// Operations the renderer draws (the others are structure or input areas).
inline bool isDrawn(OpKind k) {
  switch (k) {
    case OpKind::Paint:
    case OpKind::FillRect:
    case OpKind::FillRRect:
    case OpKind::FillPath:
    case OpKind::StrokePath:
    case OpKind::Image:
    case OpKind::Picture:
    case OpKind::Glyphs: return true;
    default: return false;
  }
}

}  // namespace gui
