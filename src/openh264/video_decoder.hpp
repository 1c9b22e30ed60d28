#pragma once
// The seam between the remote screen and a platform video decoder, and its
// implementation over the OpenH264 Decoder. Tests put a fake in its place.
#include <functional>
#include <memory>

#include "base/bytes.hpp"
#include "base/error.hpp"
#include "openh264/decoder.hpp"
#include "openh264/image.hpp"

namespace openh264 {

class videoDecoder {
 public:
  virtual ~videoDecoder() = default;
  // Releases the decoder; later Decodes give no picture.
  virtual void Close() = 0;
  // Decodes one access unit; nullptr while no picture is ready. The picture
  // stays valid until the next Decode or Close.
  virtual base::Result<const RGBAImage*> Decode(base::ByteView data, bool key) = 0;
};

// videoDecoder over a Decoder of this package; `key` is not needed by it.
class openH264Decoder final : public videoDecoder {
 public:
  explicit openH264Decoder(std::unique_ptr<Decoder> dec) : dec_(std::move(dec)) {}
  void Close() override { dec_->Close(); }
  base::Result<const RGBAImage*> Decode(base::ByteView data, bool /*key*/) override { return dec_->Decode(data); }

 private:
  std::unique_ptr<Decoder> dec_;
};

// Makes the decoder the screen uses; a test passes one that makes fakes.
using DecoderFactory = std::function<base::Result<std::unique_ptr<videoDecoder>>()>;

// The production factory: NewDecoder wrapped as an openH264Decoder.
DecoderFactory openH264Factory();

}  // namespace openh264
