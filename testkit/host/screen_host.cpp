/*
 * Turns pictures, JPEG tiles and sizes into frame-channel messages, all sent through sendRaw().
 * Pictures share one encoder stream, so each call moves on the state that the next one builds on.
 * An encoder error is returned before anything is sent, and a skipped picture is a success that
 * sends nothing.
 */
#include "testkit/host/screen_host.hpp"

#include "openh264/frame_msg.hpp"
#include "testkit/media/jpeg_encode.hpp"

namespace testkit {

namespace {
constexpr std::uint8_t kFrameChannel = 1;
}

base::Status ScreenSender::sendRaw(base::ByteView payload) {
  // Counted before the send, so payloads whose send fails are included.
  bytes_ += payload.size();
  return s_->send(kFrameChannel, payload);
}

base::Status ScreenSender::sendPicture(const openh264::RGBAImage& pic, bool forceKey) {
  auto f = stream_.encode(pic, forceKey);
  if (!f) return std::unexpected(f.error());
  if (f->skipped) return {};
  if (f->key && !f->config.empty()) {
    auto cfg = openh264::encodeVideoConfigFrame(std::uint16_t(stream_.width()), std::uint16_t(stream_.height()),
                                                f->config);
    // If the configuration fails to go out, its key unit is neither sent nor counted.
    if (auto st = sendRaw(cfg); !st) return st;
  }
  ++units_;
  return sendRaw(openh264::encodeVideoFrame(f->key, f->unit));
}

base::Status ScreenSender::sendUnitOnly(const openh264::RGBAImage& pic) {
  auto f = stream_.encode(pic);
  if (!f) return std::unexpected(f.error());
  if (f->skipped) return {};
  ++units_;
  return sendRaw(openh264::encodeVideoFrame(f->key, f->unit));
}

base::Status ScreenSender::sendTile(int x, int y, const openh264::RGBAImage& pic, int quality) {
  auto jpeg = media::encodeJPEG(pic, quality);
  if (!jpeg) return std::unexpected(jpeg.error());
  // Coordinates keep only their low 16 bits: 65536 goes out as 0.
  return sendRaw(openh264::encodeTileFrame(std::uint16_t(x), std::uint16_t(y), *jpeg));
}

base::Status ScreenSender::sendResize(int width, int height) {
  return sendRaw(openh264::encodeResizeFrame(std::uint16_t(width), std::uint16_t(height)));
}

}  // namespace testkit
