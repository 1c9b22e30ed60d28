// The screen's writers: the frame-channel messages, tiles, sizes and
// decoded pictures into the framebuffer, its memory, and its reset. The
// readers (the view's parts and whole copies) are in screen_draw.cpp.
#include "viewerapp/senses/screen.hpp"

#include <algorithm>
#include <cstring>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

// The sanitizers do not see streaming stores as writes; their builds copy
// with memcpy, so they check every byte of the copy and its locking.
#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VYR_PLAIN_COPY 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define VYR_PLAIN_COPY 1
#endif
#if defined(__SSE2__) && !defined(VYR_PLAIN_COPY)
#define VYR_STREAMING_COPY 1
#include <emmintrin.h>
#endif

#include <fmt/format.h>
#include <libyuv/convert_argb.h>

#include "base/stdlog.hpp"
#include "base/tasks.hpp"
#include "openh264/frame_msg.hpp"
#include "uitext/uitext.hpp"

namespace viewerapp {

using openh264::kMaxSide;
using openh264::RGBAImage;

namespace {

bool sideOK(int v) { return v > 0 && v <= kMaxSide; }

std::size_t rgbaBytes(int w, int h) { return std::size_t(w) * std::size_t(h) * 4; }

}  // namespace

screen::screen(openh264::DecoderFactory makeDecoder, openh264::TileLimits tileLimits,
               openh264::TileDecoder decodeTile)
    : video_(std::move(makeDecoder)), tileLimits_(tileLimits), decodeTile_(std::move(decodeTile)) {}

void screen::setMemoryCheck(pictureMemoryCheck fits) {
  std::lock_guard lk(mu_);
  fits_ = std::move(fits);
}

bool screen::fits(int w, int h) const { return fitsBytes(pictureFootprint(w, h)); }

bool screen::fitsBytes(std::size_t bytes) const {
  pictureMemoryCheck f;
  {
    std::lock_guard lk(mu_);
    f = fits_;
  }
  return f ? f(bytes) : pictureFitsMemory(bytes);
}

void screen::noteNoMemory(int w, int h) {
  noMemW_ = w;
  noMemH_ = h;
  ++changes_;
}

void screen::refuseForMemory(int w, int h, std::string_view why) {
  base::stdlogf("screen: refused a framebuffer of {}x{}: {}", w, h, why);
  std::lock_guard lk(mu_);
  noteNoMemory(w, h);
}

std::string screen::problem() const {
  int w, h;
  {
    std::lock_guard lk(mu_);
    w = noMemW_;
    h = noMemH_;
  }
  if (w <= 0 || h <= 0) return {};
  // Worded when asked, so a change of language shows at once.
  return uitext::FillCounts(
      uitext::T("The remote screen is %d × %d pixels — more than the memory free on this computer can hold, so no "
                "picture can be shown. Closing other programs may help."),
      {w, h});
}

void screen::refuse(refusedPicture r) {
  std::lock_guard lk(mu_);
  refused_ = r;
  ++refusals_;
}

std::uint64_t screen::shownState() const {
  std::lock_guard lk(mu_);
  return changes_ + refusals_;
}

void screen::drawnOver(int x0, int y0, int x1, int y1) {
  if (refused_.kind == refusedKind::none) return;
  // Only what lies within the picture counts, of either.
  const int rx1 = std::min(refused_.x1, w_), ry1 = std::min(refused_.y1, h_);
  if (refused_.x0 >= x0 && refused_.y0 >= y0 && rx1 <= std::min(x1, w_) && ry1 <= std::min(y1, h_)) {
    refused_ = {};
    ++refusals_;
  }
}

std::string screen::refusal() const {
  refusedPicture r;
  {
    std::lock_guard lk(mu_);
    r = refused_;
  }
  using uitext::FillCounts;
  using uitext::T;
  // Worded when asked, so a change of language shows at once.
  switch (r.kind) {
    case refusedKind::none:
      return {};
    case refusedKind::size:
      return FillCounts(T("The remote screen says it is %d × %d pixels — more than the %d pixels on a side this viewer "
                          "shows, so no picture can be shown."),
                        {r.a, r.b, r.c});
    case refusedKind::tileSize:
      return FillCounts(T("Part of the remote screen was not shown: the host sent a piece of %d × %d pixels, larger "
                          "than this viewer decodes at once."),
                        {r.a, r.b});
    case refusedKind::tilePlace:
      return FillCounts(T("Part of the remote screen was not shown: the host placed it at %d, %d, outside the largest "
                          "picture this viewer shows."),
                        {r.a, r.b});
    case refusedKind::tileWork:
      return FillCounts(T("Part of the remote screen was not shown: the host sent a piece of %d × %d pixels that takes "
                          "far more work to decode than its size needs."),
                        {r.a, r.b});
    case refusedKind::tileMemory:
      return FillCounts(T("Part of the remote screen was not shown: a piece of %d × %d pixels needs more memory than "
                          "is free on this computer."),
                        {r.a, r.b});
    case refusedKind::video:
      return std::string(
          T("The remote screen's video was not shown: the host sent a picture larger than this viewer shows."));
  }
  return {};
}

void screen::waitForReaders(lock& lk) {
  readersDone_.wait(lk, [this] { return readers_ == 0; });
}

void screen::beginWriting(lock& lk) {
  writing_ = true;
  lk.unlock();
}

void screen::endWriting(lock& lk) {
  lk.lock();
  writing_ = false;
  readersDone_.notify_all();
}

namespace {

// A stream's picture kept in I420 (tight rows) into RGBA pixels; libyuv's
// "ABGR" is the byte order R, G, B, A.
void planesToRGBA(const std::vector<std::uint8_t>& y, const std::vector<std::uint8_t>& u,
                  const std::vector<std::uint8_t>& v, std::uint8_t* px, int w, int h) {
  const int cw = (w + 1) / 2;
  libyuv::I420ToABGR(y.data(), w, u.data(), cw, v.data(), cw, px, w * 4, w, h);
}

}  // namespace

void screen::markChanged() {
  dirty_ = true;
  ++changes_;
}

void screen::bounds::add(int ax0, int ay0, int ax1, int ay1) {
  if (ax1 <= ax0 || ay1 <= ay0) return;
  if (x1 <= x0 || y1 <= y0) {
    *this = {ax0, ay0, ax1, ay1};
    return;
  }
  x0 = std::min(x0, ax0);
  y0 = std::min(y0, ay0);
  x1 = std::max(x1, ax1);
  y1 = std::max(y1, ay1);
}

bool screen::ensurePixels() {
  if (px_) return true;
  drawn_ = {};
  // calloc: the pages of a large picture come zeroed from the system as
  // they are first written, so only what is drawn costs time and memory.
  px_.reset(static_cast<std::uint8_t*>(std::calloc(rgbaBytes(w_, h_), 1)));
  if (px_) return true;
  base::stdlogf("screen: no memory for a framebuffer of {}x{}", w_, h_);
  noteNoMemory(w_, h_);
  return false;
}

void screen::onFrame(base::ByteView payload) {
  std::lock_guard apply(applyMu_);
  applyFrame(payload);
}

void screen::applyFrame(base::ByteView payload) {
  auto msg = openh264::parseFrame(payload);
  if (!msg) return;
  std::visit(
      [this](const auto& m) {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, openh264::TileMsg>) {
          onTile(m.x, m.y, m.jpeg);
        } else if constexpr (std::is_same_v<T, openh264::ResizeMsg>) {
          resize(m.width, m.height);
        } else if constexpr (std::is_same_v<T, openh264::VideoConfigMsg>) {
          onVideoConfig(m.config, m.width, m.height);
        } else {
          onVideoFrame(m.unit, m.key);
        }
      },
      *msg);
}

void screen::onTile(int x, int y, base::ByteView jpeg) {
  // The tile's size from its header, checked before anything is decoded:
  // against the limits of a tile, and against the framebuffer it lands in,
  // so only the part that shows is decoded. A tile that is no JPEG is
  // dropped.
  auto announced = openh264::readTileSize(jpeg);
  if (!announced) return;
  const int tw = announced->width, th = announced->height;
  int fw, fh;
  bool made;
  {
    std::lock_guard lk(mu_);
    made = hasBuf_;
    fw = w_;
    fh = h_;
  }
  const std::int64_t pixels = std::int64_t(tw) * std::int64_t(th);
  // A tile of up to maxPixels is taken wherever it lands; a larger one when
  // it is no larger than the framebuffer it lands in (which passed the
  // memory check; before any size, the one it makes), up to one screen's
  // pixels: a host that sends its whole 8K screen as one tile.
  const bool withinPicture = !made || (tw <= fw && th <= fh);
  const std::int64_t allowed =
      withinPicture ? std::max(tileLimits_.maxPixels, tileLimits_.maxScreenPixels) : tileLimits_.maxPixels;
  if (tw <= 0 || th <= 0 || tw > tileLimits_.maxSide || th > tileLimits_.maxSide || pixels > allowed) {
    base::stdlogf("screen: refused a tile of {}x{} at ({}, {}): over the limit of {} pixels ({} for a tile no larger "
                  "than the picture), not decoded",
                  tw, th, x, y, tileLimits_.maxPixels, std::max(tileLimits_.maxPixels, tileLimits_.maxScreenPixels));
    refuse({refusedKind::tileSize, tw, th, 0, x, y, x + std::max(tw, 0), y + std::max(th, 0)});
    return;
  }
  if (!made) {
    // No framebuffer yet: one that holds the tile, at most kMaxSide a side
    // (a tile far out would otherwise ask for a picture past the limit).
    if (x >= kMaxSide || y >= kMaxSide) {
      base::stdlogf("screen: refused a tile at ({}, {}): outside a framebuffer of at most {} px a side", x, y,
                    kMaxSide);
      refuse({refusedKind::tilePlace, x, y, 0, x, y, x + tw, y + th});
      return;
    }
    fw = int(std::min<long>(long(x) + tw, kMaxSide));
    fh = int(std::min<long>(long(y) + th, kMaxSide));
    if (!fits(fw, fh)) {
      refuseForMemory(fw, fh, "not enough free memory for the picture");
      return;
    }
  } else if (x >= fw || y >= fh) {
    base::stdlogf("screen: dropped a tile at ({}, {}): outside the {}x{} picture, not decoded", x, y, fw, fh);
    return;
  }
  // Decoded without any lock; a session that ends meanwhile stops it.
  const std::uint64_t epoch = epoch_.load();
  openh264::TilePart part;
  part.width = std::min(tw, fw - x);
  part.height = std::min(th, fh - y);
  // It stops as well when the program ends, on the worker's task.
  part.stopped = [this, epoch, stop = base::taskStopToken()] { return epoch_.load() != epoch || stop.stop_requested(); };
  openh264::TileLimits limits = tileLimits_;
  if (pixels > tileLimits_.maxPixels) {
    // A tile over the usual limit asks the memory first for what its decode
    // holds: its pixels and, for a progressive one, its coefficients.
    const std::size_t bytes =
        std::size_t(part.width) * std::size_t(part.height) * 4 + announced->coefficientBytes;
    if (!fitsBytes(bytes)) {
      base::stdlogf("screen: refused a tile of {}x{} at ({}, {}): not enough free memory to decode it", tw, th, x, y);
      refuse({refusedKind::tileMemory, tw, th, 0, x, y, x + tw, y + th});
      return;
    }
    limits.maxPixels = allowed;
  }
  auto tile = decodeTile_(jpeg, limits, part);
  if (!tile) {
    // A tile refused while it was decoded (its scans, its memory) is said;
    // a broken one, or one a reset stopped, is not.
    if (tile.error().is(base::Code::TooLarge) && epoch_.load() == epoch) {
      const bool memory = tile.error().message().find("no memory") != std::string::npos;
      refuse({memory ? refusedKind::tileMemory : refusedKind::tileWork, tw, th, 0, x, y, x + tw, y + th});
    }
    return;
  }
  blitFrom(x, y, *tile, epoch, !made);
}

void screen::resize(int width, int height) {
  if (!sideOK(width) || !sideOK(height)) {
    base::stdlogf("screen: refused a framebuffer of {}x{}: over the limit of {} px on a side or empty", width,
                  height, kMaxSide);
    // An empty size is no picture to speak of; one too large is said.
    if (width > kMaxSide || height > kMaxSide) refuse({refusedKind::size, width, height, kMaxSide, 0, 0, 0, 0});
    return;
  }
  {
    std::lock_guard lk(mu_);
    if (hasBuf_ && w_ == width && h_ == height) {
      markChanged();
      return;
    }
  }
  // Asked of the picture's whole memory, though a blank one holds none
  // yet: a picture that could never be drawn is refused now.
  if (!fits(width, height)) {
    refuseForMemory(width, height, "not enough free memory for the picture");
    return;
  }
  pixels gone;
  planes goneYUV;
  {
    std::lock_guard one(writeMu_);
    lock lk(mu_);
    waitForReaders(lk);
    if (!(hasBuf_ && w_ == width && h_ == height)) {
      gone = std::move(px_);
      std::swap(goneYUV, yuv_);
      yuvNewer_ = false;
      hasBuf_ = true;
      w_ = width;
      h_ = height;
      noMemW_ = noMemH_ = 0;
      refused_ = {};  // a new picture: what was refused of the old one is gone with it
      ++refusals_;
    }
    markChanged();
  }
  // The old picture is freed here, after the lock.
}

void screen::blit(int x, int y, const RGBAImage& tile) { blitFrom(x, y, tile, epoch_.load(), false); }

void screen::blitFrom(int x, int y, const RGBAImage& tile, std::uint64_t epoch, bool roomAsked) {
  if (tile.empty() || x < 0 || y < 0) return;
  std::lock_guard one(writeMu_);
  lock lk(mu_);
  // Looked at under the lock: a reset that counted before this drew finds
  // nothing drawn, and one after clears what was.
  if (epoch_.load() != epoch) return;
  if (!hasBuf_) {
    // No framebuffer yet: one that holds the tile, at most kMaxSide a side.
    if (x >= kMaxSide || y >= kMaxSide) {
      lk.unlock();
      base::stdlogf("screen: refused a tile at ({}, {}): outside a framebuffer of at most {} px a side", x, y,
                    kMaxSide);
      return;
    }
    const int fw = int(std::min<long>(long(x) + tile.width, kMaxSide));
    const int fh = int(std::min<long>(long(y) + tile.height, kMaxSide));
    lk.unlock();
    if (!roomAsked && !fits(fw, fh)) {
      refuseForMemory(fw, fh, "not enough free memory for the picture");
      return;
    }
    lk.lock();
    if (epoch_.load() != epoch) return;
    if (!hasBuf_) {
      hasBuf_ = true;
      w_ = fw;
      h_ = fh;
      noMemW_ = noMemH_ = 0;
    }
  }
  waitForReaders(lk);
  if (!ensurePixels()) return;
  // A stream's picture still in I420 is converted first, for the tile to
  // draw over it; rows of the tile are copied whole where they fit.
  const bool settle = yuvNewer_;
  const int w = w_, h = h_;
  std::uint8_t* px = px_.get();
  const int cw = std::min(tile.width, w - x);
  const int ch = std::min(tile.height, h - y);
  beginWriting(lk);
  if (settle) planesToRGBA(yuv_.y, yuv_.u, yuv_.v, px, w, h);
  for (int r = 0; r < ch && cw > 0; ++r)
    std::memcpy(px + (std::size_t(y + r) * std::size_t(w) + std::size_t(x)) * 4, tile.row(r), std::size_t(cw) * 4);
  endWriting(lk);
  if (settle) {
    yuvNewer_ = false;
    drawn_ = {0, 0, w, h};
  }
  if (cw > 0 && ch > 0) drawn_.add(x, y, x + cw, y + ch);
  drawnOver(x, y, x + tile.width, y + tile.height);
  markChanged();
  codec_ = "JPEG";
}

void screen::onVideoConfig(base::ByteView config, int width, int height) {
  resize(width, height);
  (void)video_.onVideoConfig(config);
}

void screen::onVideoFrame(base::ByteView unit, bool key) {
  // The sink runs under the decoder lock: decoder lock, then screen lock.
  bool refused = false;
  (void)video_.onVideoFrame(
      unit, key,
      openh264::VideoStream::PictureSink([this](const openh264::decodedPicture& pic) {
        if (pic.yuv)
          blitI420(*pic.yuv);
        else
          blitFull(*pic.rgba);
      }),
      &refused);
  if (refused) refuse({refusedKind::video, 0, 0, 0, 0, 0, kMaxSide, kMaxSide});
}

bool screen::takeSize(int w, int h, bool room) {
  if (!sizeChanges(w, h)) return true;
  if (!room) {
    base::stdlogf("screen: dropped a picture of {}x{}: not enough free memory for the picture", w, h);
    noteNoMemory(w, h);
    return false;
  }
  px_.reset();
  hasBuf_ = true;
  w_ = w;
  h_ = h;
  yuvNewer_ = false;
  noMemW_ = noMemH_ = 0;
  return true;
}

void screen::blitFull(const RGBAImage& picture) {
  if (picture.empty()) return;
  bool resizing;
  {
    std::lock_guard lk(mu_);
    resizing = sizeChanges(picture.width, picture.height);
  }
  // The memory is asked only when the size changes, not for every picture.
  const bool room = !resizing || fits(picture.width, picture.height);
  std::lock_guard one(writeMu_);
  lock lk(mu_);
  waitForReaders(lk);
  if (!takeSize(picture.width, picture.height, room) || !ensurePixels()) return;
  // The one copy of a decoded picture: the decoder reuses its buffer for
  // the next unit, and tiles may draw into the framebuffer later.
  std::uint8_t* px = px_.get();
  const std::size_t bytes = rgbaBytes(w_, h_);
  beginWriting(lk);
  std::memcpy(px, picture.pix.data(), bytes);
  endWriting(lk);
  drawn_ = {0, 0, w_, h_};
  yuvNewer_ = false;
  refused_ = {};  // a whole picture replaces all of it
  ++refusals_;
  markChanged();
  codec_ = "H.264";
}

namespace {

// Copies `rows` rows of `width` bytes into a tight plane; the vector grows
// (and zero-fills) only when the size changes. The stores go around the
// cache: the copy is written once here and read once, later and usually on
// another core, by the conversion for the view; through the cache it would
// first read every destination line from memory and push the decoder's
// reference pictures out of the cache it decodes the next unit from.
void copyPlane(std::vector<std::uint8_t>& to, const std::uint8_t* from, int stride, int width, int rows) {
  to.resize(std::size_t(width) * std::size_t(rows));
#if defined(VYR_STREAMING_COPY)
  for (int r = 0; r < rows; ++r) {
    std::uint8_t* d = to.data() + std::size_t(r) * std::size_t(width);
    const std::uint8_t* s = from + std::size_t(r) * std::size_t(stride);
    std::size_t n = std::size_t(width);
    std::size_t head = (16 - (reinterpret_cast<std::uintptr_t>(d) & 15)) & 15;
    if (head > n) head = n;
    std::memcpy(d, s, head);
    d += head, s += head, n -= head;
    for (; n >= 64; n -= 64, d += 64, s += 64) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16));
      const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 32));
      const __m128i e = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 48));
      _mm_stream_si128(reinterpret_cast<__m128i*>(d), a);
      _mm_stream_si128(reinterpret_cast<__m128i*>(d + 16), b);
      _mm_stream_si128(reinterpret_cast<__m128i*>(d + 32), c);
      _mm_stream_si128(reinterpret_cast<__m128i*>(d + 48), e);
    }
    for (; n >= 16; n -= 16, d += 16, s += 16)
      _mm_stream_si128(reinterpret_cast<__m128i*>(d), _mm_loadu_si128(reinterpret_cast<const __m128i*>(s)));
    std::memcpy(d, s, n);
  }
  // Streaming stores are not ordered by the release of the screen lock:
  // the fence makes the whole plane visible before another thread can
  // take the lock and read it.
  _mm_sfence();
#else
  if (stride == width) {
    std::memcpy(to.data(), from, to.size());
    return;
  }
  for (int r = 0; r < rows; ++r)
    std::memcpy(to.data() + std::size_t(r) * std::size_t(width), from + std::size_t(r) * std::size_t(stride),
                std::size_t(width));
#endif
}

}  // namespace

void screen::blitI420(const openh264::I420Planes& picture) {
  const int w = picture.width, h = picture.height;
  if (w <= 0 || h <= 0 || !picture.y || !picture.u || !picture.v) return;
  bool resizing;
  {
    std::lock_guard lk(mu_);
    resizing = sizeChanges(w, h);
  }
  const bool room = !resizing || fits(w, h);
  std::lock_guard one(writeMu_);
  lock lk(mu_);
  waitForReaders(lk);
  if (!takeSize(w, h, room)) return;
  // The one copy of a decoded picture, in its own compact form: the decoder
  // reuses its planes for the next unit.
  const int cw = (w + 1) / 2, ch = (h + 1) / 2;
  beginWriting(lk);
  copyPlane(yuv_.y, picture.y, picture.strideY, w, h);
  copyPlane(yuv_.u, picture.u, picture.strideUV, cw, ch);
  copyPlane(yuv_.v, picture.v, picture.strideUV, cw, ch);
  endWriting(lk);
  yuvNewer_ = true;
  refused_ = {};  // a whole picture replaces all of it
  ++refusals_;
  markChanged();
  codec_ = "H.264";
}

screen::dims screen::size() const {
  std::lock_guard lk(mu_);
  return {w_, h_, hasBuf_};
}

std::string screen::codecName() const {
  std::lock_guard lk(mu_);
  return codec_;
}

std::uint64_t screen::changes() const {
  std::lock_guard lk(mu_);
  return changes_;
}

bool screen::reset() {
  // A tile being decoded stops at once; a unit being decoded is waited for.
  ++epoch_;
  std::deque<queued> waiting;  // freed after the locks
  {
    std::lock_guard lk(qMu_);
    waiting.swap(queue_);
    queueBytes_ = 0;
    waitKey_ = false;
  }
  // The message being handled ends (a tile's decode stops on the count
  // above); none of the ended session's is handled after this.
  std::lock_guard apply(applyMu_);
  video_.reset();
  pixels gone;
  planes goneYUV;
  wholeCopy goneCopies[2];
  bool held;
  {
    std::lock_guard one(writeMu_);
    lock lk(mu_);
    waitForReaders(lk);
    held = hasBuf_ || px_ || !yuv_.y.empty();
    gone = std::move(px_);
    std::swap(goneYUV, yuv_);
    yuvNewer_ = false;
    for (int i = 0; i < 2; ++i) std::swap(goneCopies[i], copies_[i]);
    hasBuf_ = false;
    w_ = h_ = 0;
    dirty_ = false;
    seen_ = false;
    codec_.clear();
    noMemW_ = noMemH_ = 0;
    refused_ = {};
    ++changes_;
  }
  {
    std::lock_guard lk(qMu_);
    if (queue_.empty() && !handling_) qCv_.notify_all();
  }
  return held;
}

}  // namespace viewerapp
