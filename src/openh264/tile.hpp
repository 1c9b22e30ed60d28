#pragma once
// Decoding of the JPEG tiles that a host may send in place of H.264.
#include <cstddef>

#include "base/bytes.hpp"
#include "base/error.hpp"
#include "openh264/image.hpp"

namespace openh264 {

// Limits a tile must keep to; a hostile JPEG is refused before it can make
// the decoder allocate or loop without bound.
struct TileLimits {
  int maxSide = kMaxSide;
  // Working memory of the JPEG library (progressive images keep all their
  // coefficients): over this the decode fails instead of allocating.
  std::size_t maxMemory = std::size_t(512) << 20;
  int maxScans = 500;
};

// Decodes a baseline or progressive JPEG (colour or grey) into RGBA. A
// broken, truncated or corrupt image is an error; a refusal for size,
// memory or scan count is logged with its reason as well.
base::Result<RGBAImage> decodeTile(base::ByteView jpeg, const TileLimits& limits = {});

}  // namespace openh264
