/*
 * Turns frame channel messages into typed structs and back. parseFrame picks the layout by the
 * first byte and checks the minimum length before it reads a field; the encoders write the same
 * layouts. Parsed messages only view the input, which must outlive them, while the encoders copy
 * their payload into a new buffer.
 */
#include "openh264/frame_msg.hpp"

namespace openh264 {

std::optional<FrameMsg> parseFrame(base::ByteView p) {
  if (p.empty()) return std::nullopt;
  switch (p[0]) {
    case std::uint8_t(FrameType::tileFrame):
      if (p.size() < 9) return std::nullopt;
      // A message of exactly 9 bytes is valid and gives an empty jpeg view.
      return TileMsg{base::getU16BE(&p[1]), base::getU16BE(&p[3]), p.subspan(9)};
    case std::uint8_t(FrameType::resizeFrame):
      if (p.size() < 5) return std::nullopt;
      return ResizeMsg{base::getU16BE(&p[1]), base::getU16BE(&p[3])};
    case std::uint8_t(FrameType::videoConfigFrame):
      if (p.size() < 6) return std::nullopt;
      return VideoConfigMsg{base::getU16BE(&p[2]), base::getU16BE(&p[4]), p.subspan(6)};
    case std::uint8_t(FrameType::videoFrame):
      if (p.size() < 2) return std::nullopt;
      // Only bit 0 counts, so flags of 3 still mean a key frame.
      return VideoFrameMsg{(p[1] & 1) != 0, p.subspan(2)};
    default:
      return std::nullopt;
  }
}

base::Bytes encodeTileFrame(std::uint16_t x, std::uint16_t y, base::ByteView jpeg) {
  // Bytes 5 to 8 are not assigned below; parseFrame skips them.
  base::Bytes out(9);
  out[0] = std::uint8_t(FrameType::tileFrame);
  base::putU16BE(&out[1], x);
  base::putU16BE(&out[3], y);
  out.insert(out.end(), jpeg.begin(), jpeg.end());
  return out;
}

base::Bytes encodeResizeFrame(std::uint16_t width, std::uint16_t height) {
  base::Bytes out(5);
  out[0] = std::uint8_t(FrameType::resizeFrame);
  base::putU16BE(&out[1], width);
  base::putU16BE(&out[3], height);
  return out;
}

base::Bytes encodeVideoConfigFrame(std::uint16_t width, std::uint16_t height, base::ByteView config) {
  // Byte 1 is not assigned either, so the width starts at byte 2.
  base::Bytes out(6);
  out[0] = std::uint8_t(FrameType::videoConfigFrame);
  base::putU16BE(&out[2], width);
  base::putU16BE(&out[4], height);
  out.insert(out.end(), config.begin(), config.end());
  return out;
}

base::Bytes encodeVideoFrame(bool key, base::ByteView unit) {
  base::Bytes out(2);
  out[0] = std::uint8_t(FrameType::videoFrame);
  out[1] = key ? 1 : 0;
  out.insert(out.end(), unit.begin(), unit.end());
  return out;
}

}  // namespace openh264
