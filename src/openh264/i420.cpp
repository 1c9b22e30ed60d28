#include "openh264/i420.hpp"

#include <fmt/format.h>
#include <libyuv/convert_argb.h>

namespace openh264 {

namespace {

// Checks the planes, sizes the picture and converts with one of libyuv's
// I420 conversions (which differ only in the order of the bytes they write).
template <class Convert>
base::Status convert(const I420Planes& in, RGBAImage& out, Convert fn) {
  if (!in.y || !in.u || !in.v || in.width <= 0 || in.height <= 0 || in.width > kMaxSide || in.height > kMaxSide ||
      in.strideY < in.width || in.strideUV < (in.width + 1) / 2)
    return base::fail(base::Code::Invalid,
                      fmt::format("openh264: bad I420 geometry {}x{} strides {}/{}", in.width, in.height, in.strideY,
                                  in.strideUV));
  if (auto st = out.resize(in.width, in.height); !st) return st;
  fn(in.y, in.strideY, in.u, in.strideUV, in.v, in.strideUV, out.pix.data(), out.stride(), in.width, in.height);
  return {};
}

}  // namespace

// libyuv names formats by the little-endian word: its "ABGR" is the byte
// order R, G, B, A in memory, which is our RGBA; its "ARGB" is B, G, R, A.
base::Status i420ToRGBA(const I420Planes& in, RGBAImage& rgba) { return convert(in, rgba, libyuv::I420ToABGR); }

base::Status i420ToBGRA(const I420Planes& in, RGBAImage& bgra) { return convert(in, bgra, libyuv::I420ToARGB); }

}  // namespace openh264
