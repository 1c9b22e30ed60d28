// The screen's readers: what the view asks each frame, the part of the
// picture it shows drawn at the size it shows it, and whole copies. Each
// holds the screen lock only to look and to pin the framebuffer (writers
// wait while a part is drawn from it); the conversion and scaling, whose
// work follows the part's size, run without the lock, so neither the
// window nor a decode waits on the other for longer than one part.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include <libyuv/convert_argb.h>
#include <libyuv/planar_functions.h>
#include <libyuv/scale.h>
#include <libyuv/scale_argb.h>

#include "base/stdlog.hpp"
#include "viewerapp/senses/screen.hpp"

namespace viewerapp {

using openh264::RGBAImage;

namespace {

// The framebuffer as it stands while pinned: RGBA pixels, or the planes of
// a stream's picture that are its true content; neither for a blank one.
struct pinnedSource {
  const std::uint8_t* rgba = nullptr;
  int dx0 = 0, dy0 = 0, dx1 = 0, dy1 = 0;  // the RGBA's drawn bounds; black outside
  const std::uint8_t* y = nullptr;
  const std::uint8_t* u = nullptr;
  const std::uint8_t* v = nullptr;
  int w = 0, h = 0;
};

// The part at 1:1 from I420, row by row so that every pixel takes the
// chroma of its own row and column, also where the part starts on an odd
// row or column.
void i420PartAsIs(const pinnedSource& s, const picturePart& p, std::uint8_t* dst, int stride) {
  const int cw = (s.w + 1) / 2;
  const int x0 = p.x & ~1;
  const int lead = p.x - x0;
  if (!lead && p.y % 2 == 0) {
    const std::size_t c = std::size_t(p.y / 2) * std::size_t(cw) + std::size_t(p.x / 2);
    libyuv::I420ToARGB(s.y + std::size_t(p.y) * std::size_t(s.w) + std::size_t(p.x), s.w, s.u + c, cw, s.v + c, cw,
                       dst, stride, p.w, p.h);
    return;
  }
  std::vector<std::uint8_t> row;
  if (lead) row.resize(std::size_t(p.w + lead) * 4);
  for (int r = 0; r < p.h; ++r) {
    const int sy = p.y + r;
    const std::uint8_t* yRow = s.y + std::size_t(sy) * std::size_t(s.w) + std::size_t(x0);
    const std::size_t c = std::size_t(sy / 2) * std::size_t(cw) + std::size_t(x0 / 2);
    std::uint8_t* out = dst + std::size_t(r) * std::size_t(stride);
    if (!lead) {
      libyuv::I420ToARGB(yRow, s.w, s.u + c, cw, s.v + c, cw, out, stride, p.w, 1);
      continue;
    }
    libyuv::I420ToARGB(yRow, s.w, s.u + c, cw, s.v + c, cw, row.data(), int(row.size()), p.w + lead, 1);
    std::memcpy(out, row.data() + std::size_t(lead) * 4, std::size_t(p.w) * 4);
  }
}

// The part scaled from I420: the planes are scaled first (a byte and a
// half a pixel instead of four), then converted at the target size.
void i420PartScaled(const pinnedSource& s, const picturePart& p, std::uint8_t* dst, int stride) {
  const int cw = (s.w + 1) / 2;
  const std::size_t yOff = std::size_t(p.y) * std::size_t(s.w) + std::size_t(p.x);
  const std::size_t cOff = std::size_t(p.y / 2) * std::size_t(cw) + std::size_t(p.x / 2);
  const int tcw = (p.tw + 1) / 2, tch = (p.th + 1) / 2;
  const std::size_t ySize = std::size_t(p.tw) * std::size_t(p.th), cSize = std::size_t(tcw) * std::size_t(tch);
  std::vector<std::uint8_t> scratch(ySize + 2 * cSize);
  std::uint8_t* ty = scratch.data();
  std::uint8_t* tu = ty + ySize;
  std::uint8_t* tv = tu + cSize;
  libyuv::I420Scale(s.y + yOff, s.w, s.u + cOff, cw, s.v + cOff, cw, p.w, p.h, ty, p.tw, tu, tcw, tv, tcw, p.tw,
                    p.th, libyuv::kFilterBilinear);
  libyuv::I420ToARGB(ty, p.tw, tu, tcw, tv, tcw, dst, stride, p.tw, p.th);
}

// The part from RGBA: scaled as it is (the filter treats the four bytes
// alike), then R and B swapped in place at the target size.
void rgbaWhole(const pinnedSource& s, const picturePart& p, std::uint8_t* dst, int stride) {
  const std::uint8_t* src = s.rgba + (std::size_t(p.y) * std::size_t(s.w) + std::size_t(p.x)) * 4;
  // libyuv's "ABGR" is R, G, B, A in memory; its "ARGB" is B, G, R, A.
  if (p.w == p.tw && p.h == p.th) {
    libyuv::ABGRToARGB(src, s.w * 4, dst, stride, p.tw, p.th);
    return;
  }
  libyuv::ARGBScale(src, s.w * 4, p.w, p.h, dst, stride, p.tw, p.th, libyuv::kFilterBilinear);
  libyuv::ABGRToARGB(dst, stride, dst, stride, p.tw, p.th);
}

// The same where only some of the part was ever drawn into: the rest is
// black without being read (a tile in a large picture costs the view the
// tile's pixels, not the picture's), and the drawn rectangle is scaled as
// the whole would be, pixel for pixel.
void rgbaPart(const pinnedSource& s, const picturePart& p, std::uint8_t* dst, int stride) {
  const int ix0 = std::max(p.x, s.dx0), iy0 = std::max(p.y, s.dy0);
  const int ix1 = std::min(p.x + p.w, s.dx1), iy1 = std::min(p.y + p.h, s.dy1);
  if (ix0 == p.x && iy0 == p.y && ix1 == p.x + p.w && iy1 == p.y + p.h) {
    rgbaWhole(s, p, dst, stride);
    return;
  }
  for (int r = 0; r < p.th; ++r) std::memset(dst + std::size_t(r) * std::size_t(stride), 0, std::size_t(p.tw) * 4);
  if (ix1 <= ix0 || iy1 <= iy0) return;
  // The target pixels whose filter can reach a drawn pixel, with a margin
  // of one source pixel's width on each side.
  const auto lo = [](int v, int from, int n, int t, int margin) {
    return std::clamp(int(std::int64_t(v - from) * t / n) - margin, 0, t);
  };
  const auto hi = [](int v, int from, int n, int t, int margin) {
    return std::clamp(int((std::int64_t(v - from) * t + n - 1) / n) + margin, 0, t);
  };
  const int mx = p.tw / p.w + 2, my = p.th / p.h + 2;
  const int cx0 = lo(ix0, p.x, p.w, p.tw, mx), cx1 = hi(ix1, p.x, p.w, p.tw, mx);
  const int cy0 = lo(iy0, p.y, p.h, p.th, my), cy1 = hi(iy1, p.y, p.h, p.th, my);
  if (cx1 <= cx0 || cy1 <= cy0) return;
  const std::uint8_t* src = s.rgba + (std::size_t(p.y) * std::size_t(s.w) + std::size_t(p.x)) * 4;
  std::uint8_t* clip = dst + std::size_t(cy0) * std::size_t(stride) + std::size_t(cx0) * 4;
  if (p.w == p.tw && p.h == p.th) {
    libyuv::ABGRToARGB(src + (std::size_t(cy0) * std::size_t(s.w) + std::size_t(cx0)) * 4, s.w * 4, clip, stride,
                       cx1 - cx0, cy1 - cy0);
    return;
  }
  libyuv::ARGBScaleClip(src, s.w * 4, p.w, p.h, dst, stride, p.tw, p.th, cx0, cy0, cx1 - cx0, cy1 - cy0,
                        libyuv::kFilterBilinear);
  libyuv::ABGRToARGB(clip, stride, clip, stride, cx1 - cx0, cy1 - cy0);
}

// The part enlarged from I420: converted at its own size (fewer pixels than
// the target), so that every pixel keeps its own colour, then scaled up.
void i420PartEnlarged(const pinnedSource& s, const picturePart& p, std::uint8_t* dst, int stride) {
  std::vector<std::uint8_t> asIs(std::size_t(p.w) * std::size_t(p.h) * 4);
  i420PartAsIs(s, {p.x, p.y, p.w, p.h, p.w, p.h}, asIs.data(), p.w * 4);
  libyuv::ARGBScale(asIs.data(), p.w * 4, p.w, p.h, dst, stride, p.tw, p.th, libyuv::kFilterBilinear);
}

void drawFrom(const pinnedSource& s, const picturePart& p, std::uint8_t* dst, int stride) {
  if (s.rgba) {
    rgbaPart(s, p, dst, stride);
  } else if (s.y) {
    if (p.w == p.tw && p.h == p.th)
      i420PartAsIs(s, p, dst, stride);
    else if (p.tw >= p.w && p.th >= p.h)
      i420PartEnlarged(s, p, dst, stride);
    else
      i420PartScaled(s, p, dst, stride);
  } else {
    // A blank picture is black.
    for (int r = 0; r < p.th; ++r) std::memset(dst + std::size_t(r) * std::size_t(stride), 0, std::size_t(p.tw) * 4);
  }
}

bool partFits(const picturePart& p, int w, int h) {
  return p.x >= 0 && p.y >= 0 && p.w > 0 && p.h > 0 && p.x <= w - p.w && p.y <= h - p.h && p.tw > 0 && p.th > 0 &&
         p.tw <= openh264::kMaxSide && p.th <= openh264::kMaxSide;
}

}  // namespace

void screen::observe() {
  if (dirty_ || !seen_) {
    // A new picture: a new serial, and every whole copy is out of date.
    for (auto& c : copies_) c.fresh = false;
    ++serial_;
    seen_ = true;
    dirty_ = false;
  }
}

screenInfo screen::info() {
  std::lock_guard lk(mu_);
  if (!hasBuf_) return {};
  observe();
  return {w_, h_, true, blankLocked(), serial_};
}

std::uint64_t screen::drawPart(const picturePart& part, std::uint8_t* bgra, int stride) {
  if (!bgra || stride < part.tw * 4) return 0;
  pinnedSource src;
  std::uint64_t serial;
  {
    lock lk(mu_);
    if (!hasBuf_ || writing_ || !partFits(part, w_, h_)) return 0;
    observe();
    serial = serial_;
    src.w = w_;
    src.h = h_;
    if (yuvNewer_) {
      src.y = yuv_.y.data();
      src.u = yuv_.u.data();
      src.v = yuv_.v.data();
    } else {
      src.rgba = px_.get();
      src.dx0 = drawn_.x0;
      src.dy0 = drawn_.y0;
      src.dx1 = drawn_.x1;
      src.dy1 = drawn_.y1;
    }
    ++readers_;
  }
  drawFrom(src, part, bgra, stride);
  {
    std::lock_guard lk(mu_);
    if (--readers_ == 0) readersDone_.notify_all();
  }
  return serial;
}

screenImage screen::imageOp(pixelOrder order) {
  const int slot = order == pixelOrder::bgra ? 1 : 0;
  pinnedSource src;
  std::uint64_t serial;
  {
    lock lk(mu_);
    readersDone_.wait(lk, [this] { return !writing_; });
    if (!hasBuf_) return {};
    observe();
    if (copies_[slot].fresh) return {copies_[slot].image, w_, h_, true, serial_};
    serial = serial_;
    src.w = w_;
    src.h = h_;
    if (yuvNewer_) {
      src.y = yuv_.y.data();
      src.u = yuv_.u.data();
      src.v = yuv_.v.data();
    } else {
      src.rgba = px_.get();
      src.dx0 = drawn_.x0;
      src.dy0 = drawn_.y0;
      src.dx1 = drawn_.x1;
      src.dy1 = drawn_.y1;
    }
    ++readers_;
  }
  // The copy is made without the lock, the framebuffer held still.
  auto img = std::make_shared<RGBAImage>();
  base::Status st = img->resize(src.w, src.h);
  if (st) {
    const picturePart whole{0, 0, src.w, src.h, src.w, src.h};
    if (order == pixelOrder::bgra) {
      drawFrom(src, whole, img->pix.data(), img->stride());
    } else if (src.rgba) {
      std::memcpy(img->pix.data(), src.rgba, img->pix.size());
    } else if (src.y) {
      const int cw = (src.w + 1) / 2;
      libyuv::I420ToABGR(src.y, src.w, src.u, cw, src.v, cw, img->pix.data(), img->stride(), src.w, src.h);
    }
  }
  std::shared_ptr<const RGBAImage> old;  // released after the lock
  std::lock_guard lk(mu_);
  if (--readers_ == 0) readersDone_.notify_all();
  if (!st) {
    base::stdlogf("screen: no copy of the {}x{} picture: {}", src.w, src.h, st.error().message());
    return {};
  }
  // The framebuffer could not change while pinned, but a reset may have
  // cleared the screen since: the copy is handed out, not kept.
  if (hasBuf_ && serial == serial_ && w_ == src.w && h_ == src.h) {
    old = std::move(copies_[slot].image);
    copies_[slot] = {img, true};
  }
  return {std::move(img), src.w, src.h, true, serial};
}

}  // namespace viewerapp
