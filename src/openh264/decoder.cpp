/*
 * Feeds access units to the decoder shim and hands out the picture as planes or as RGBA. Both ways
 * take the mutex and run decodeLocked, which checks the announced size before the library sees the
 * data and the real geometry afterwards. A call ends in an error, in nullptr for no picture, or in
 * a pointer to a member that later calls reuse.
 */
#include "openh264/decoder.hpp"

#include <climits>

#include <fmt/format.h>

#include "base/stdlog.hpp"
#include "openh264/i420.hpp"
#include "openh264/shim.h"
#include "openh264/sps.hpp"

namespace openh264 {

base::Result<std::unique_ptr<Decoder>> NewDecoder() {
  void* h = oh264dec_new();
  if (!h) return base::fail("openh264: decoder init failed");
  // The constructor is private and open to this friend only, so std::make_unique could not call
  // it.
  return std::unique_ptr<Decoder>(new Decoder(h));
}

Decoder::~Decoder() { Close(); }

base::Result<const I420Planes*> Decoder::decodeLocked(base::ByteView data) {
  if (!handle_ || data.empty()) return nullptr;
  // The shim takes a 32-bit length; the cast below would change a larger one.
  if (data.size() > std::size_t(INT32_MAX)) return base::fail(base::Code::TooLarge, "openh264: access unit too large");
  if (auto st = checkAnnouncedSize(data); !st) {
    if (st.error().is(base::Code::TooLarge)) base::stdlog("screen: refused H.264 data: " + st.error().message());
    return std::unexpected(st.error());
  }
  std::uint8_t *y = nullptr, *u = nullptr, *v = nullptr;
  int sy = 0, sc = 0, w = 0, h = 0;
  if (oh264dec_decode(handle_, data.data(), std::int32_t(data.size()), &y, &u, &v, &sy, &sc, &w, &h) == 0)
    return nullptr;
  if (w <= 0 || h <= 0 || !y || !u || !v) return base::fail("openh264: bad decoded frame geometry");
  // Checked again on the real picture, as the earlier check saw only the parameter sets within
  // this unit.
  if (w > kMaxSide || h > kMaxSide) {
    base::stdlog(fmt::format("screen: refused decoded picture: openh264: picture size {}x{} out of range", w, h));
    return base::fail(base::Code::TooLarge, fmt::format("openh264: picture size {}x{} out of range", w, h));
  }
  // Chroma rows are half as wide, rounded up: a width of 5 needs 3 bytes.
  if (sy < w || sc < (w + 1) / 2) return base::fail("openh264: bad decoded frame geometry");
  planes_ = {y, u, v, sy, sc, w, h};
  return &planes_;
}

base::Result<const I420Planes*> Decoder::DecodePlanes(base::ByteView data) {
  std::lock_guard lk(mu_);
  return decodeLocked(data);
}

base::Result<const RGBAImage*> Decoder::Decode(base::ByteView data) {
  std::lock_guard lk(mu_);
  auto planes = decodeLocked(data);
  if (!planes) return std::unexpected(planes.error());
  if (!*planes) return nullptr;
  if (auto st = i420ToRGBA(**planes, rgba_); !st) {
    if (st.error().is(base::Code::TooLarge)) {
      base::stdlog("screen: refused decoded picture: " + st.error().message());
      return std::unexpected(st.error());
    }
    return base::fail("openh264: bad decoded frame geometry");
  }
  return &rgba_;
}

void Decoder::Close() {
  std::lock_guard lk(mu_);
  if (!handle_) return;
  oh264dec_free(handle_);
  handle_ = nullptr;
}

base::Status Decoder::reset() {
  std::lock_guard lk(mu_);
  if (handle_) oh264dec_free(handle_);
  // This also reopens a closed decoder. If creation fails, the handle stays null and the decoder
  // acts as closed.
  handle_ = oh264dec_new();
  if (!handle_) return base::fail("openh264: decoder init failed");
  return {};
}

bool Decoder::closed() const {
  std::lock_guard lk(mu_);
  return handle_ == nullptr;
}

}  // namespace openh264
