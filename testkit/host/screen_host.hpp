#pragma once
// The host double's screen: synthetic pictures encoded with the same
// OpenH264 library the viewer decodes with and sent on the frame channel as
// a stream configuration and access units, JPEG tiles, sizes, and any raw
// (also hostile) frame-channel message.
#include <cstdint>

#include "base/bytes.hpp"
#include "base/error.hpp"
#include "openh264/image.hpp"
#include "testkit/host/host_session.hpp"
#include "testkit/media/h264_encoder.hpp"

namespace testkit {

class ScreenSender {
 public:
  explicit ScreenSender(HostSessionPtr s, media::EncoderOptions opts = {}) : s_(std::move(s)), stream_(opts) {}

  // Encodes one picture and sends it. A picture that starts a sequence
  // (the first, one of a new size, or forceKey) goes out as a configuration
  // (its size and parameter sets) followed by the key unit.
  base::Status sendPicture(const openh264::RGBAImage& pic, bool forceKey = false);
  // Only the access unit of the next picture, without a configuration even
  // when the encoder starts a sequence with it (a host that skipped one).
  base::Status sendUnitOnly(const openh264::RGBAImage& pic);

  base::Status sendTile(int x, int y, const openh264::RGBAImage& pic, int quality = 90);
  base::Status sendResize(int width, int height);
  base::Status sendRaw(base::ByteView payload);

  int unitsSent() const { return units_; }
  std::size_t bytesSent() const { return bytes_; }

 private:
  HostSessionPtr s_;
  media::H264Stream stream_;
  int units_ = 0;
  std::size_t bytes_ = 0;
};

}  // namespace testkit
