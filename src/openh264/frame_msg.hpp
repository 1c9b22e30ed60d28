#pragma once
// The messages of the frame channel (session channel 1): JPEG tiles, a
// framebuffer size, an H.264 stream configuration and H.264 access units.
// Integers are unsigned 16-bit big-endian; the first byte is the type.
#include <cstdint>
#include <optional>
#include <variant>

#include "base/bytes.hpp"

namespace openh264 {

enum class FrameType : std::uint8_t { tileFrame = 0, resizeFrame = 1, videoConfigFrame = 2, videoFrame = 3 };

// [0][x][y][4 bytes, not read][JPEG to the end]
struct TileMsg {
  std::uint16_t x = 0, y = 0;
  base::ByteView jpeg;
};
// [1][width][height]
struct ResizeMsg {
  std::uint16_t width = 0, height = 0;
};
// [2][1 byte, not read][width][height][configuration to the end]
struct VideoConfigMsg {
  std::uint16_t width = 0, height = 0;
  base::ByteView config;
};
// [3][flags: bit 0 = key frame][one access unit to the end]
struct VideoFrameMsg {
  bool key = false;
  base::ByteView unit;
};

using FrameMsg = std::variant<TileMsg, ResizeMsg, VideoConfigMsg, VideoFrameMsg>;

// Parses one message; the views point into payload. An empty message, one
// shorter than its type's minimum and an unknown type give nullopt (the
// screen ignores them).
std::optional<FrameMsg> parseFrame(base::ByteView payload);

// Encoders, for the host double and tests.
base::Bytes encodeTileFrame(std::uint16_t x, std::uint16_t y, base::ByteView jpeg);
base::Bytes encodeResizeFrame(std::uint16_t width, std::uint16_t height);
base::Bytes encodeVideoConfigFrame(std::uint16_t width, std::uint16_t height, base::ByteView config);
base::Bytes encodeVideoFrame(bool key, base::ByteView unit);

}  // namespace openh264
