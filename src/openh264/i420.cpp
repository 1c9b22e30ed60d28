#include "openh264/i420.hpp"

#include <fmt/format.h>
#include <libyuv/convert_argb.h>

namespace openh264 {

namespace {

base::Status checkPlanes(const I420Planes& in) {
  if (!in.y || !in.u || !in.v || in.width <= 0 || in.height <= 0 || in.width > kMaxSide || in.height > kMaxSide ||
      in.strideY < in.width || in.strideUV < (in.width + 1) / 2)
    return base::fail(base::Code::Invalid,
                      fmt::format("openh264: bad I420 geometry {}x{} strides {}/{}", in.width, in.height, in.strideY,
                                  in.strideUV));
  return {};
}

}  // namespace

base::Status i420ToRGBA(const I420Planes& in, RGBAImage& rgba) {
  if (auto st = checkPlanes(in); !st) return st;
  if (auto st = rgba.resize(in.width, in.height); !st) return st;
  // libyuv names formats by the little-endian word: its "ABGR" is the byte
  // order R, G, B, A in memory, which is our RGBA.
  libyuv::I420ToABGR(in.y, in.strideY, in.u, in.strideUV, in.v, in.strideUV, rgba.pix.data(), rgba.stride(),
                     in.width, in.height);
  return {};
}

base::Status i420ToBGRA(const I420Planes& in, RGBAImage& bgra) {
  if (auto st = checkPlanes(in); !st) return st;
  if (auto st = bgra.resize(in.width, in.height); !st) return st;
  // libyuv's "ARGB" is the byte order B, G, R, A.
  libyuv::I420ToARGB(in.y, in.strideY, in.u, in.strideUV, in.v, in.strideUV, bgra.pix.data(), bgra.stride(),
                     in.width, in.height);
  return {};
}

}  // namespace openh264
