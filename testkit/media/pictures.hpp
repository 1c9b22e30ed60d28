#pragma once
// Synthetic pictures for decoder, screen and benchmark tests: solid colours,
// a square that moves from frame to frame, noise, and the comparison that
// tells whether a decoded picture matches its source.
#include <cstdint>

#include "base/bytes.hpp"
#include "openh264/image.hpp"

namespace testkit::media {

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
};

openh264::RGBAImage solidPicture(int width, int height, Rgb colour);

// A side x side square of `fg` on `bg`, moved 8 px right and 4 px down per
// frame (wrapping), so consecutive frames differ but predict well.
openh264::RGBAImage movingSquare(int width, int height, int frame, Rgb bg = {32, 64, 160}, Rgb fg = {240, 200, 40},
                                 int side = 64);

// Deterministic pseudo-random pixels (opaque), hard to compress.
openh264::RGBAImage noisePicture(int width, int height, std::uint32_t seed);

// An I420 copy of an RGBA picture (BT.601 limited range), planes packed
// with strides width and (width + 1) / 2.
struct I420Picture {
  int width = 0, height = 0;
  base::Bytes y, u, v;
};
I420Picture rgbaToI420(const openh264::RGBAImage& rgba);

// Mean absolute difference over the R, G and B channels, 0..255; a size
// mismatch gives 255.
double meanAbsError(const openh264::RGBAImage& a, const openh264::RGBAImage& b);

// The RGBA bytes of the pixel at (x, y).
inline const std::uint8_t* pixelAt(const openh264::RGBAImage& img, int x, int y) {
  return img.row(y) + std::size_t(x) * 4;
}

}  // namespace testkit::media
