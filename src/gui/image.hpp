#pragma once
// Images the views draw: a block of 32-bit pixels shared read-only between
// the thread that made it and every window thread that draws it.
#include <cstdint>
#include <memory>
#include <span>

#include "gui/color.hpp"
#include "gui/geometry.hpp"
#include "gui/ops.hpp"

namespace gui {

enum class PixelFormat : uint8_t {
  ARGB32,  // premultiplied alpha, native-endian 0xAARRGGBB (B, G, R, A in memory)
  RGB24,   // opaque, native-endian 0x00RRGGBB; the remote picture
};

class Pixels {
 public:
  // Zero-filled pixels; the stride is width * 4.
  static std::shared_ptr<Pixels> make(Size size, PixelFormat format = PixelFormat::ARGB32);

  Size size() const { return size_; }
  int width() const { return size_.w; }
  int height() const { return size_.h; }
  int stride() const { return stride_; }
  PixelFormat format() const { return format_; }
  uint8_t* data() { return data_.get(); }
  const uint8_t* data() const { return data_.get(); }
  uint32_t* row(int y) { return reinterpret_cast<uint32_t*>(data_.get() + size_t(y) * size_t(stride_)); }
  const uint32_t* row(int y) const {
    return reinterpret_cast<const uint32_t*>(data_.get() + size_t(y) * size_t(stride_));
  }
  // The pixel as a non-premultiplied colour.
  Color at(int x, int y) const;

 private:
  Size size_;
  int stride_ = 0;
  PixelFormat format_ = PixelFormat::ARGB32;
  std::unique_ptr<uint8_t[]> data_;
};

struct Image {
  std::shared_ptr<const Pixels> px;
  explicit operator bool() const { return px && !px->size().empty(); }
  Size size() const { return px ? px->size() : Size{}; }
};

// Draws the image scaled into dst (in the current coordinates).
void image(Ops& ops, const Image& img, RectF dst, Filter filter = Filter::Linear);

}  // namespace gui
