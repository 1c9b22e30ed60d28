#pragma once
// The remote picture: decoded frames are converted and scaled with libyuv
// to exactly the rectangle they are shown in, so that drawing them is a
// 1:1 copy that Cairo never scales.
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "gui/image.hpp"

namespace gui {

// One decoded frame in I420 (BT.601, limited range, as H.264 delivers it).
struct I420View {
  const uint8_t* y = nullptr;
  const uint8_t* u = nullptr;
  const uint8_t* v = nullptr;
  int strideY = 0, strideU = 0, strideV = 0;
  Size size;
};

// Makes picture pixels of a target size, reusing a buffer once no frame
// still holds it. Owned by one thread (the one that converts).
class PictureScaler {
 public:
  // Returns an empty image when the source or the target is empty.
  Image fromI420(const I420View& src, Size target);
  // From 32-bit pixels in memory order B, G, R, A (libyuv "ARGB", Cairo's
  // native-endian ARGB32), such as decoded still tiles.
  Image fromARGB(const uint8_t* argb, int stride, Size src, Size target);
  // Pixels of the target size filled by `draw` (B, G, R, A rows of the
  // given stride), for a source that scales into them itself; an empty
  // image when the target is empty or draw says it drew nothing.
  Image fill(Size target, const std::function<bool(uint8_t* bgra, int stride)>& draw);

 private:
  std::shared_ptr<Pixels> take(Size size);

  std::vector<std::shared_ptr<Pixels>> pool_;
  std::vector<uint8_t> scratch_;  // scaled I420 planes
};

// Draws the picture with its top-left at origin (current coordinates),
// copied pixel for pixel in device space: the transform's scale is not
// applied, only where origin lands.
void picture(Ops& ops, const Image& img, PointF origin);

}  // namespace gui
