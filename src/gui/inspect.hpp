#pragma once
// Flattens a frame's operations into draw records, in drawing order, with
// device-space geometry: what tests assert on instead of (or besides) pixels.
#include <string>
#include <vector>

#include "gui/ops.hpp"

namespace gui {

enum class DrawKind : uint8_t { Paint, Rect, RRect, Fill, Stroke, Image, Picture, Text, Area };

struct DrawRecord {
  DrawKind kind{};
  OpKind op{};           // the operation it came from
  RectF bounds;          // device px: the shape's box after the transform (Paint: the clip)
  RectF local;           // the same box in the operation's own coordinates
  Affine transform;      // local to device
  Color color;
  Radii radii;           // RRect
  float strokeWidth = 0; // Stroke
  bool clipped = false;  // inside at least one clip
  bool roundedClip = false;  // one of the clips is not a plain rectangle
  RectF clip;            // device px: the intersection of the clips' boxes
  float opacity = 1;     // product of the enclosing opacities
  bool deferred = false;
  std::string text;      // Text: the shown text of the run
  Size imageSize;        // Image, Picture
  const void* tag = nullptr;  // Area
};

std::vector<DrawRecord> inspect(const Ops& ops);

}  // namespace gui
