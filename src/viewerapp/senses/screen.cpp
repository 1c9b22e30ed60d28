#include "viewerapp/senses/screen.hpp"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <optional>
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
#include "openh264/frame_msg.hpp"
#include "uitext/uitext.hpp"

namespace viewerapp {

using openh264::kMaxSide;
using openh264::RGBAImage;

namespace {

bool sideOK(int v) { return v > 0 && v <= kMaxSide; }

std::size_t pictureBytes(int w, int h) { return std::size_t(w) * std::size_t(h) * 4; }

// The memory the system says it can give without swapping, in bytes; 0
// when it cannot be read.
std::size_t availableMemory() {
  std::ifstream f("/proc/meminfo");
  std::string key;
  std::size_t kb = 0;
  std::string unit;
  while (f >> key >> kb >> unit)
    if (key == "MemAvailable:") return kb * 1024;
  return 0;
}

}  // namespace

// Drawing copies go back to a small pool when the view lets go of them, so
// a steady stream reuses two or three buffers instead of allocating one per
// drawn frame. The pool has its own lock: a view may drop its copy on any
// thread, also after the screen is gone.
struct snapPool {
  std::mutex mu;
  std::vector<std::unique_ptr<RGBAImage>> free;

  std::unique_ptr<RGBAImage> take(int w, int h) {
    std::lock_guard lk(mu);
    auto it = std::find_if(free.begin(), free.end(), [&](const auto& p) { return p->width == w && p->height == h; });
    if (it == free.end() && !free.empty()) it = free.begin();
    if (it == free.end()) return std::make_unique<RGBAImage>();
    auto p = std::move(*it);
    free.erase(it);
    return p;
  }
  void give(RGBAImage* p) {
    std::unique_ptr<RGBAImage> own(p);
    std::lock_guard lk(mu);
    if (free.size() < 2) free.push_back(std::move(own));
  }
};

namespace {
std::shared_ptr<snapPool> newPool() { return std::make_shared<snapPool>(); }
}  // namespace

bool pictureFitsMemory(std::size_t framebufferBytes) {
  const std::size_t avail = availableMemory();
  // Where the system does not say, the allocation itself is the test.
  if (avail == 0) return true;
  return framebufferBytes <= avail / 3;
}

screen::screen(openh264::DecoderFactory makeDecoder, openh264::TileLimits tileLimits)
    : video_(std::move(makeDecoder)), tileLimits_(tileLimits), pool_(newPool()) {}

void screen::setMemoryCheck(pictureMemoryCheck fits) {
  std::lock_guard lk(mu_);
  fits_ = std::move(fits);
}

bool screen::fits(int w, int h) const {
  pictureMemoryCheck f;
  {
    std::lock_guard lk(mu_);
    f = fits_;
  }
  return f ? f(pictureBytes(w, h)) : pictureFitsMemory(pictureBytes(w, h));
}

void screen::noteNoMemory(int w, int h) {
  // In the user's language: the screen view shows it as it stands.
  problem_ = uitext::FillCounts(uitext::T(kPictureTooLarge), {w, h});
  ++changes_;
}

std::optional<RGBAImage> screen::freshPicture(int w, int h) {
  RGBAImage p;
  base::Status st = fits(w, h) ? p.resize(w, h)
                               : base::fail(base::Code::TooLarge, "not enough free memory for the picture");
  if (!st) {
    base::stdlogf("screen: refused a framebuffer of {}x{}: {}", w, h, st.error().message());
    if (sideOK(w) && sideOK(h)) {
      std::lock_guard lk(mu_);
      noteNoMemory(w, h);
    }
    return std::nullopt;
  }
  return p;
}

void screen::onFrame(base::ByteView payload) {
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
  // Decoded without any lock; a tile that does not decode is dropped (the
  // decoder logs a refusal for size, memory or scans).
  auto tile = openh264::decodeTile(jpeg, tileLimits_);
  if (!tile) return;
  blit(x, y, *tile);
}

void screen::resize(int width, int height) {
  if (!sideOK(width) || !sideOK(height)) {
    base::stdlogf("screen: refused a framebuffer of {}x{}: over the limit of {} px on a side or empty", width,
                  height, kMaxSide);
    return;
  }
  {
    std::lock_guard lk(mu_);
    if (hasBuf_ && w_ == width && h_ == height) {
      dirty_ = true;
      ++changes_;
      return;
    }
  }
  auto next = freshPicture(width, height);
  if (!next) return;
  {
    std::lock_guard lk(mu_);
    if (!(hasBuf_ && w_ == width && h_ == height)) {
      std::swap(buf_, *next);
      yuvNewer_ = false;
      hasBuf_ = true;
      w_ = width;
      h_ = height;
      problem_.clear();
    }
    dirty_ = true;
    ++changes_;
  }
  // The old framebuffer is freed here, after the lock.
}

void screen::blit(int x, int y, const RGBAImage& tile) {
  if (tile.empty() || x < 0 || y < 0) return;
  std::optional<RGBAImage> made;
  for (;;) {
    {
      std::lock_guard lk(mu_);
      if (!hasBuf_ && made) {
        std::swap(buf_, *made);
        hasBuf_ = true;
        w_ = buf_.width;
        h_ = buf_.height;
        problem_.clear();
      }
      if (hasBuf_) {
        settle();
        // Clipped to the framebuffer; rows are copied whole where they fit.
        const int cw = std::min(tile.width, w_ - x);
        const int ch = std::min(tile.height, h_ - y);
        if (cw > 0 && ch > 0) {
          for (int r = 0; r < ch; ++r)
            std::memcpy(buf_.row(y + r) + std::size_t(x) * 4, tile.row(r), std::size_t(cw) * 4);
        }
        dirty_ = true;
        ++changes_;
        codec_ = "JPEG";
        return;
      }
    }
    // No framebuffer yet: one that holds the tile, at most kMaxSide a side
    // (a tile far out would otherwise ask for a picture past the limit).
    const int fw = int(std::min<long>(long(x) + tile.width, kMaxSide));
    const int fh = int(std::min<long>(long(y) + tile.height, kMaxSide));
    if (x >= kMaxSide || y >= kMaxSide) {
      base::stdlogf("screen: refused a tile at ({}, {}): outside a framebuffer of at most {} px a side", x, y,
                    kMaxSide);
      return;
    }
    made = freshPicture(fw, fh);
    if (!made) return;
  }
}

void screen::onVideoConfig(base::ByteView config, int width, int height) {
  resize(width, height);
  (void)video_.onVideoConfig(config);
}

void screen::onVideoFrame(base::ByteView unit, bool key) {
  // The sink runs under the decoder lock: decoder lock, then screen lock.
  (void)video_.onVideoFrame(unit, key, openh264::VideoStream::PictureSink([this](const openh264::decodedPicture& pic) {
    if (pic.yuv)
      blitI420(*pic.yuv);
    else
      blitFull(*pic.rgba);
  }));
}

bool screen::takeSize(int w, int h, bool room) {
  if (!sizeChanges(w, h)) return true;
  base::Status st = room ? buf_.resize(w, h) : base::fail(base::Code::TooLarge, "not enough free memory for the picture");
  if (!st) {
    base::stdlogf("screen: dropped a picture of {}x{}: {}", w, h, st.error().message());
    noteNoMemory(w, h);
    return false;
  }
  hasBuf_ = true;
  w_ = w;
  h_ = h;
  yuvNewer_ = false;
  problem_.clear();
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
  std::lock_guard lk(mu_);
  if (!takeSize(picture.width, picture.height, room)) return;
  // The one copy of a decoded picture: the decoder reuses its buffer for
  // the next unit, and tiles may draw into the framebuffer later.
  std::memcpy(buf_.pix.data(), picture.pix.data(), buf_.pix.size());
  yuvNewer_ = false;
  dirty_ = true;
  ++changes_;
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
  std::lock_guard lk(mu_);
  if (!takeSize(w, h, room)) return;
  // The one copy of a decoded picture, in its own compact form: the decoder
  // reuses its planes for the next unit.
  const int cw = (w + 1) / 2, ch = (h + 1) / 2;
  copyPlane(yuv_.y, picture.y, picture.strideY, w, h);
  copyPlane(yuv_.u, picture.u, picture.strideUV, cw, ch);
  copyPlane(yuv_.v, picture.v, picture.strideUV, cw, ch);
  yuvNewer_ = true;
  dirty_ = true;
  ++changes_;
  codec_ = "H.264";
}

void screen::settle() {
  if (!yuvNewer_) return;
  const int cw = (w_ + 1) / 2;
  (void)openh264::i420ToRGBA({yuv_.y.data(), yuv_.u.data(), yuv_.v.data(), w_, cw, w_, h_}, buf_);
  yuvNewer_ = false;
}

screenImage screen::imageOp(pixelOrder order) {
  std::shared_ptr<const RGBAImage> old;  // released after the lock
  std::lock_guard lk(mu_);
  if (!hasBuf_) return {};
  if (dirty_ || !hasOp_) {
    // A new picture: a new serial, and every drawing copy is out of date.
    for (auto& s : snaps_) s.fresh = false;
    ++serial_;
    hasOp_ = true;
    dirty_ = false;
  }
  auto& snap = snaps_[order == pixelOrder::bgra ? 1 : 0];
  if (!snap.fresh) {
    auto img = pool_->take(w_, h_);
    if (auto st = img->resize(w_, h_); !st) {
      base::stdlogf("screen: no drawing copy of {}x{}: {}", w_, h_, st.error().message());
      if (problem_.empty()) noteNoMemory(w_, h_);
      return {};
    }
    // The drawing copy: the view reads it without the screen lock while
    // the next picture is written into the framebuffer. A picture still in
    // I420 is converted straight into it, the only conversion it gets.
    if (yuvNewer_) {
      const int cw = (w_ + 1) / 2;
      const openh264::I420Planes planes{yuv_.y.data(), yuv_.u.data(), yuv_.v.data(), w_, cw, w_, h_};
      (void)(order == pixelOrder::bgra ? openh264::i420ToBGRA(planes, *img) : openh264::i420ToRGBA(planes, *img));
    } else if (order == pixelOrder::bgra) {
      // libyuv's "ABGR" is R, G, B, A in memory; its "ARGB" is B, G, R, A.
      libyuv::ABGRToARGB(buf_.pix.data(), buf_.stride(), img->pix.data(), img->stride(), w_, h_);
    } else {
      std::memcpy(img->pix.data(), buf_.pix.data(), buf_.pix.size());
    }
    old = std::move(snap.image);
    snap.image = std::shared_ptr<const RGBAImage>(img.release(), [pool = pool_](const RGBAImage* p) {
      pool->give(const_cast<RGBAImage*>(p));
    });
    snap.fresh = true;
  }
  return {snap.image, w_, h_, true, serial_};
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

std::string screen::problem() const {
  std::lock_guard lk(mu_);
  return problem_;
}

void screen::reset() {
  video_.reset();
  RGBAImage gone;
  planes goneYUV;
  std::shared_ptr<const RGBAImage> snap[2];
  {
    std::lock_guard lk(mu_);
    std::swap(gone, buf_);
    std::swap(goneYUV, yuv_);
    yuvNewer_ = false;
    for (int i = 0; i < 2; ++i) {
      snap[i] = std::move(snaps_[i].image);
      snaps_[i].fresh = false;
    }
    hasBuf_ = false;
    w_ = h_ = 0;
    dirty_ = false;
    hasOp_ = false;
    codec_.clear();
    problem_.clear();
    ++changes_;
  }
}

}  // namespace viewerapp
