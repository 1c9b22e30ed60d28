/*
 * Sizes a picture's pixel buffer, building the new one aside so that a failed allocation leaves
 * the old picture whole.
 */
#include "openh264/image.hpp"

#include <fmt/format.h>

#include <new>

namespace openh264 {

base::Status RGBAImage::resize(int w, int h) {
  if (w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide)
    return base::fail(base::Code::TooLarge, fmt::format("openh264: picture size {}x{} out of range", w, h));
  // pix is a public member and may disagree with width and height, so its size is compared too.
  if (w == width && h == height && pix.size() == std::size_t(w) * std::size_t(h) * 4) return {};
  try {
    std::vector<std::uint8_t> next(std::size_t(w) * std::size_t(h) * 4);
    pix.swap(next);
  } catch (const std::bad_alloc&) {
    return base::fail(base::Code::TooLarge, fmt::format("openh264: no memory for a {}x{} picture", w, h));
  }
  width = w;
  height = h;
  return {};
}

}  // namespace openh264
