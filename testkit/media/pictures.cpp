/*
 * Paints repeatable RGBA test pictures, converts them to I420 for the encoder and measures how far
 * two pictures differ. The same arguments give the same pixels, so a test can rebuild the source
 * and compare it with what was decoded.
 */
#include "testkit/media/pictures.hpp"

#include <libyuv/convert.h>

#include <cstdlib>

namespace testkit::media {

using openh264::RGBAImage;

namespace {
RGBAImage blank(int width, int height) {
  RGBAImage img;
  (void)img.resize(width, height);
  return img;
}
// The caller keeps x and y inside the picture; nothing is checked here.
void put(RGBAImage& img, int x, int y, Rgb c) {
  std::uint8_t* p = img.row(y) + std::size_t(x) * 4;
  p[0] = c.r;
  p[1] = c.g;
  p[2] = c.b;
  p[3] = 255;
}
}  // namespace

RGBAImage solidPicture(int width, int height, Rgb colour) {
  RGBAImage img = blank(width, height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) put(img, x, y, colour);
  return img;
}

RGBAImage movingSquare(int width, int height, int frame, Rgb bg, Rgb fg, int side) {
  RGBAImage img = solidPicture(width, height, bg);
  // Only the corner wraps: at 640x480, frame 79 starts at x 632, y 316, and the right edge cuts
  // the default 64-pixel square to 8 columns.
  int x0 = (frame * 8) % width, y0 = (frame * 4) % height;
  for (int y = y0; y < y0 + side && y < height; ++y)
    for (int x = x0; x < x0 + side && x < width; ++x) put(img, x, y, fg);
  return img;
}

RGBAImage noisePicture(int width, int height, std::uint32_t seed) {
  RGBAImage img = blank(width, height);
  // Xorshift never leaves a state of zero, so seed 0 is replaced and gives the same picture as
  // seed 1.
  std::uint32_t s = seed ? seed : 1;
  for (std::size_t i = 0; i < img.pix.size(); ++i) {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    img.pix[i] = (i % 4 == 3) ? 255 : std::uint8_t(s);
  }
  return img;
}

I420Picture rgbaToI420(const RGBAImage& rgba) {
  I420Picture out;
  out.width = rgba.width;
  out.height = rgba.height;
  // Rounded up, so an odd last column or row still gets a chroma sample: 5 becomes 3.
  int cw = (rgba.width + 1) / 2, ch = (rgba.height + 1) / 2;
  out.y.resize(std::size_t(rgba.width) * rgba.height);
  out.u.resize(std::size_t(cw) * ch);
  out.v.resize(std::size_t(cw) * ch);
  // libyuv's "ABGR" is R, G, B, A in memory.
  libyuv::ABGRToI420(rgba.pix.data(), rgba.stride(), out.y.data(), rgba.width, out.u.data(), cw, out.v.data(), cw,
                     rgba.width, rgba.height);
  return out;
}

double meanAbsError(const RGBAImage& a, const RGBAImage& b) {
  if (a.width != b.width || a.height != b.height || a.pix.size() != b.pix.size() || a.pix.empty()) return 255;
  std::uint64_t sum = 0, n = 0;
  for (std::size_t i = 0; i < a.pix.size(); ++i) {
    // Alpha is left out of both the sum and the count.
    if (i % 4 == 3) continue;
    sum += std::uint64_t(std::abs(int(a.pix[i]) - int(b.pix[i])));
    ++n;
  }
  return double(sum) / double(n);
}

}  // namespace testkit::media
