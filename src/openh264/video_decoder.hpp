#pragma once
// The seam between the remote screen and a platform video decoder, and its
// implementation over the OpenH264 Decoder. Tests put a fake in its place.
#include <functional>
#include <memory>

#include "base/bytes.hpp"
#include "base/error.hpp"
#include "openh264/decoder.hpp"
#include "openh264/i420.hpp"
#include "openh264/image.hpp"

namespace openh264 {

// One decoded picture as a decoder hands it out: the I420 planes in the
// decoder's memory, or an RGBA picture; at most one is set, neither while
// no picture is ready. Valid until the next Decode or Close.
struct decodedPicture {
  const I420Planes* yuv = nullptr;
  const RGBAImage* rgba = nullptr;
  explicit operator bool() const { return yuv || rgba; }
};

class videoDecoder {
 public:
  virtual ~videoDecoder() = default;
  // Releases the decoder; later Decodes give no picture.
  virtual void Close() = 0;
  // Decodes one access unit; nullptr while no picture is ready. The picture
  // stays valid until the next Decode or Close.
  virtual base::Result<const RGBAImage*> Decode(base::ByteView data, bool key) = 0;
  // Decodes one access unit into whichever form the decoder has without a
  // further pass; by default the RGBA picture of Decode.
  virtual base::Result<decodedPicture> DecodePicture(base::ByteView data, bool key) {
    auto pic = Decode(data, key);
    if (!pic) return std::unexpected(pic.error());
    return decodedPicture{nullptr, *pic};
  }
};

// videoDecoder over a Decoder of this package; `key` is not needed by it.
class openH264Decoder final : public videoDecoder {
 public:
  explicit openH264Decoder(std::unique_ptr<Decoder> dec) : dec_(std::move(dec)) {}
  void Close() override { dec_->Close(); }
  base::Result<const RGBAImage*> Decode(base::ByteView data, bool /*key*/) override { return dec_->Decode(data); }
  // The planes as decoded: the screen converts them where it keeps them.
  base::Result<decodedPicture> DecodePicture(base::ByteView data, bool /*key*/) override {
    auto planes = dec_->DecodePlanes(data);
    if (!planes) return std::unexpected(planes.error());
    return decodedPicture{*planes, nullptr};
  }

 private:
  std::unique_ptr<Decoder> dec_;
};

// Makes the decoder the screen uses; a test passes one that makes fakes.
using DecoderFactory = std::function<base::Result<std::unique_ptr<videoDecoder>>()>;

// The production factory: NewDecoder wrapped as an openH264Decoder.
DecoderFactory openH264Factory();

}  // namespace openh264
