#pragma once
// Conversion of a decoded I420 picture (4:2:0, BT.601 limited range) into
// RGBA, the layout every consumer of the remote picture reads.
#include <cstdint>

#include "base/error.hpp"
#include "openh264/image.hpp"

namespace openh264 {

// Three planes as the decoder hands them out: luma of strideY bytes per
// row and height rows, two chroma planes of strideUV bytes per row and
// (height + 1) / 2 rows.
struct I420Planes {
  const std::uint8_t* y = nullptr;
  const std::uint8_t* u = nullptr;
  const std::uint8_t* v = nullptr;
  int strideY = 0;
  int strideUV = 0;
  int width = 0;
  int height = 0;
};

// Converts into the caller's picture, which is resized only when its size
// differs (so one buffer serves a whole stream). Null planes, a size outside
// 1..kMaxSide or strides shorter than a row are refused.
base::Status i420ToRGBA(const I420Planes& in, RGBAImage& rgba);

// The same conversion with the bytes of each pixel in the order B, G, R, A
// (the drawing toolkit's), for a reader that would otherwise swap them in a
// pass of its own; the values are exactly those of i420ToRGBA. The picture
// type is the same, only the order of its bytes differs.
base::Status i420ToBGRA(const I420Planes& in, RGBAImage& bgra);

}  // namespace openh264
