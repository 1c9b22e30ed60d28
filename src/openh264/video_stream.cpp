/*
 * Turns access units into pictures with one decoder, which the first configuration creates and
 * reset drops. Every entry point takes decMu_, so the decoder, the stored configuration and both
 * reused buffers change under one lock. Because sinks run with that non-recursive mutex held, a
 * sink must not call back into the same stream.
 */
#include "openh264/video_stream.hpp"

namespace openh264 {

VideoStream::VideoStream(DecoderFactory make) : make_(std::move(make)) {}

VideoStream::~VideoStream() { reset(); }

bool VideoStream::onVideoConfig(base::ByteView config) {
  std::lock_guard lk(decMu_);
  vconfig_.assign(config.begin(), config.end());
  if (!dec_) {
    auto made = make_();
    if (made) dec_ = std::move(*made);
  }
  return dec_ != nullptr;
}

bool VideoStream::onVideoFrame(base::ByteView unit, bool key, const PictureSink& sink, bool* refused) {
  std::lock_guard lk(decMu_);
  if (!dec_) return false;
  base::ByteView data = unit;
  if (key && !vconfig_.empty()) {
    scratch_.assign(vconfig_.begin(), vconfig_.end());
    scratch_.insert(scratch_.end(), unit.begin(), unit.end());
    // The view points into scratch_, so that buffer must stay untouched until the decode returns.
    data = scratch_;
  }
  auto pic = dec_->DecodePicture(data, key);
  if (!pic) {
    if (refused && pic.error().is(base::Code::TooLarge)) *refused = true;
    return false;
  }
  if (!*pic) return false;
  sink(*pic);
  return true;
}

bool VideoStream::onVideoFrame(base::ByteView unit, bool key, const Sink& sink) {
  // Runs under the decoder lock, like the sink: rgba_ is guarded by it.
  bool converted = true;
  const bool decoded = onVideoFrame(unit, key, PictureSink([&](const decodedPicture& pic) {
    if (pic.rgba) {
      sink(*pic.rgba);
    } else if ((converted = i420ToRGBA(*pic.yuv, rgba_).has_value())) {
      sink(rgba_);
    }
  }));
  // A failed conversion skips the sink, so it must also turn the result false.
  return decoded && converted;
}

void VideoStream::reset() {
  // Declared outside the locked block, so the old decoder is destroyed after decMu_ is released.
  std::unique_ptr<videoDecoder> old;
  {
    std::lock_guard lk(decMu_);
    if (dec_) dec_->Close();
    old = std::move(dec_);
    vconfig_.clear();
    vconfig_.shrink_to_fit();
    scratch_.clear();
    scratch_.shrink_to_fit();
    rgba_ = {};
  }
}

bool VideoStream::hasDecoder() const {
  std::lock_guard lk(decMu_);
  return dec_ != nullptr;
}

}  // namespace openh264
