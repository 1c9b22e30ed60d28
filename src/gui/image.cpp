/*
 * Allocates pixel blocks, reads single pixels back as colours and records image draws in an
 * operation list, leaving the drawing to whoever plays that list.
 */
#include "gui/image.hpp"

#include <cstring>

namespace gui {

std::shared_ptr<Pixels> Pixels::make(Size size, PixelFormat format) {
  auto p = std::make_shared<Pixels>();
  // Negative sides become 0, so the byte count below cannot wrap.
  p->size_ = {std::max(size.w, 0), std::max(size.h, 0)};
  p->stride_ = p->size_.w * 4;
  p->format_ = format;
  size_t bytes = size_t(p->stride_) * size_t(p->size_.h);
  p->data_ = std::make_unique<uint8_t[]>(bytes ? bytes : 1);  // value-initialised: zero
  return p;
}

Color Pixels::at(int x, int y) const {
  if (x < 0 || y < 0 || x >= size_.w || y >= size_.h) return {};
  uint32_t v = row(y)[x];
  uint8_t a = format_ == PixelFormat::RGB24 ? 255 : uint8_t(v >> 24);
  uint8_t r = uint8_t(v >> 16), g = uint8_t(v >> 8), b = uint8_t(v);
  if (a == 0) return {0, 0, 0, 0};
  if (a == 255) return {r, g, b, 255};
  // Undoes the premultiplication, with a / 2 added to round to nearest: channel 64 at alpha 128
  // gives (16320 + 64) / 128 = 128. The min caps a channel that exceeds its alpha.
  auto un = [a](uint8_t c) { return uint8_t(std::min(255, (c * 255 + a / 2) / a)); };
  return {un(r), un(g), un(b), a};
}

void image(Ops& ops, const Image& img, RectF dst, Filter filter) {
  if (!img || dst.empty()) return;
  Op& op = ops.append(OpKind::Image);
  op.rect = dst;
  op.u8a = uint8_t(filter);
  op.i3 = ops.keep(img.px);
}

}  // namespace gui
