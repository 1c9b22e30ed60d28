#pragma once
// An RGBA picture (8 bits per channel, rows of width * 4 bytes, no padding):
// the decoder's output, a decoded tile and the remote framebuffer share it.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/error.hpp"

namespace openh264 {

// Largest picture side accepted anywhere on the frame channel. Pictures,
// tiles and streams that announce more are refused before any allocation.
// Any area within it is a picture a desktop of several monitors can have;
// whether it fits the memory of this machine is the owner's question.
inline constexpr int kMaxSide = 16384;

struct RGBAImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pix;

  int stride() const { return width * 4; }
  bool empty() const { return width <= 0 || height <= 0; }
  std::uint8_t* row(int y) { return pix.data() + std::size_t(y) * std::size_t(stride()); }
  const std::uint8_t* row(int y) const { return pix.data() + std::size_t(y) * std::size_t(stride()); }

  // Makes the picture w x h, keeping the buffer (and its contents) when the
  // size is already right; new pixels are zero. Sizes outside 1..kMaxSide
  // and a failed allocation (Code::TooLarge) are errors that leave the
  // picture as it was.
  base::Status resize(int w, int h);
};

}  // namespace openh264
