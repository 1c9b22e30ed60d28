#pragma once
// An H.264 encoder over the same OpenH264 library the viewer decodes with,
// for the host double, tests and benchmarks: pictures in, access units out,
// with the sequence and picture parameter sets split off so they can travel
// as a stream configuration.
#include <memory>

#include "base/bytes.hpp"
#include "base/error.hpp"
#include "openh264/image.hpp"

class ISVCEncoder;

namespace testkit::media {

struct EncodedFrame {
  base::Bytes config;  // SPS and PPS units of this frame (Annex B), empty on most frames
  base::Bytes unit;    // the picture's own units (Annex B)
  bool key = false;    // an IDR picture
  bool skipped = false;  // the encoder produced nothing for this picture

  // The whole access unit as the encoder produced it: config then unit.
  base::Bytes accessUnit() const;
};

struct EncoderOptions {
  int bitrate = 8'000'000;  // bits per second
  float fps = 30;
  bool screenContent = true;
};

class H264Encoder {
 public:
  // Width and height must be even and positive.
  static base::Result<std::unique_ptr<H264Encoder>> create(int width, int height, EncoderOptions opts = {});
  ~H264Encoder();

  // Encodes one picture of the encoder's size. The first picture, and one
  // with forceKey, is an IDR preceded by the parameter sets.
  base::Result<EncodedFrame> encode(const openh264::RGBAImage& picture, bool forceKey = false);

  int width() const { return width_; }
  int height() const { return height_; }

 private:
  H264Encoder() = default;
  ISVCEncoder* enc_ = nullptr;
  int width_ = 0, height_ = 0;
  long long stampMs_ = 0;
  float fps_ = 30;
};

// A host's video stream: pictures of any (even) size in, access units out.
// When the picture size changes, the encoder is made anew, so the next unit
// is an IDR with the parameter sets of the new size, as a host sends after
// its screen changed resolution.
class H264Stream {
 public:
  explicit H264Stream(EncoderOptions opts = {}) : opts_(opts) {}
  base::Result<EncodedFrame> encode(const openh264::RGBAImage& picture, bool forceKey = false);
  // The size of the current sequence (0 x 0 before the first picture).
  int width() const { return enc_ ? enc_->width() : 0; }
  int height() const { return enc_ ? enc_->height() : 0; }

 private:
  EncoderOptions opts_;
  std::unique_ptr<H264Encoder> enc_;
};

}  // namespace testkit::media
