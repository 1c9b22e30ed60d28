/*
 * Produces images of an exact target size from I420 planes, 32-bit pixels or a drawing callback,
 * and records them as picture ops. Each producer rejects unusable input, takes a buffer from the
 * shared pool, fills it and returns it wrapped in an Image. A returned image that is still held
 * keeps its buffer out of reuse, so a later call cannot overwrite it.
 */
#include "gui/picture.hpp"

#include <libyuv/convert_argb.h>
#include <libyuv/scale.h>
#include <libyuv/scale_argb.h>

namespace gui {

namespace {
constexpr size_t kPoolSize = 3;  // one shown, one in flight, one being made
}

std::shared_ptr<Pixels> PictureScaler::take(Size size) {
  for (auto& p : pool_) {
    // Only this pool holds it: no frame or window still reads it.
    if (p.use_count() == 1 && p->size() == size) return p;
  }
  auto fresh = Pixels::make(size, PixelFormat::RGB24);
  if (pool_.size() < kPoolSize) {
    pool_.push_back(fresh);
  } else {
    // An idle buffer found here has another size, or the loop above would have returned it. If all
    // are still held, none is replaced and fresh stays outside the pool.
    for (auto& p : pool_) {
      if (p.use_count() == 1) {
        p = fresh;
        break;
      }
    }
  }
  return fresh;
}

Image PictureScaler::fromI420(const I420View& src, Size target) {
  if (src.size.empty() || target.empty() || !src.y || !src.u || !src.v) return {};
  auto px = take(target);
  const uint8_t *y = src.y, *u = src.u, *v = src.v;
  int sy = src.strideY, su = src.strideU, sv = src.strideV;
  if (src.size != target) {
    // Scale the planes first: 1.5 bytes a pixel instead of 4.
    int cw = (target.w + 1) / 2, ch = (target.h + 1) / 2;
    // Chroma sides round up: a 5x3 target needs 15 luma bytes and two 3x2 planes, 27 bytes
    // together.
    size_t ySize = size_t(target.w) * size_t(target.h), cSize = size_t(cw) * size_t(ch);
    scratch_.resize(ySize + 2 * cSize);
    // Taken after the resize, which may move the storage.
    uint8_t* dy = scratch_.data();
    uint8_t* du = dy + ySize;
    uint8_t* dv = du + cSize;
    libyuv::I420Scale(src.y, src.strideY, src.u, src.strideU, src.v, src.strideV, src.size.w, src.size.h, dy,
                      target.w, du, cw, dv, cw, target.w, target.h, libyuv::kFilterBilinear);
    y = dy, u = du, v = dv;
    sy = target.w, su = sv = cw;
  }
  libyuv::I420ToARGB(y, sy, u, su, v, sv, px->data(), px->stride(), target.w, target.h);
  return Image{px};
}

Image PictureScaler::fromARGB(const uint8_t* argb, int stride, Size src, Size target) {
  if (!argb || src.empty() || target.empty()) return {};
  auto px = take(target);
  if (src == target)
    libyuv::ARGBCopy(argb, stride, px->data(), px->stride(), target.w, target.h);
  else
    libyuv::ARGBScale(argb, stride, src.w, src.h, px->data(), px->stride(), target.w, target.h,
                      libyuv::kFilterBilinear);
  return Image{px};
}

Image PictureScaler::fill(Size target, const std::function<bool(uint8_t* bgra, int stride)>& draw) {
  if (target.empty() || !draw) return {};
  auto px = take(target);
  // On failure px is dropped, and a pooled buffer becomes idle again with whatever draw left in
  // it.
  if (!draw(px->data(), px->stride())) return {};
  return Image{px};
}

void picture(Ops& ops, const Image& img, PointF origin) {
  if (!img) return;
  Op& op = ops.append(OpKind::Picture);
  Size s = img.size();
  op.rect = {origin, {origin.x + float(s.w), origin.y + float(s.h)}};
  op.i3 = ops.keep(img.px);
}

}  // namespace gui
