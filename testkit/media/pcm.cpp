/*
 * Generates little-endian 16-bit samples for sound tests and reads such bytes back into integers.
 */
#include "testkit/media/pcm.hpp"

#include <cmath>
#include <numbers>

namespace testkit::media {

base::Bytes toneS16LE(int rate, double freqHz, int ms, std::int16_t amplitude) {
  // Multiplied in 64 bits, then rounded down: 48000 Hz for 20 ms is 960 samples, 1920 bytes.
  std::int64_t n = std::int64_t(rate) * ms / 1000;
  base::Bytes out(std::size_t(n) * 2);
  for (std::int64_t i = 0; i < n; ++i) {
    auto s = std::int16_t(std::lround(amplitude * std::sin(2 * std::numbers::pi * freqHz * double(i) / rate)));
    out[std::size_t(i) * 2] = std::uint8_t(std::uint16_t(s) & 0xff);
    out[std::size_t(i) * 2 + 1] = std::uint8_t(std::uint16_t(s) >> 8);
  }
  return out;
}

base::Bytes countingS16LE(std::int64_t first, std::int64_t count) {
  base::Bytes out(std::size_t(count) * 2);
  for (std::int64_t i = 0; i < count; ++i) {
    // Sample 31999 is 32000 and the next is 1 again, so values stay within the positive int16
    // range.
    auto s = std::uint16_t(1 + (first + i) % 32000);
    out[std::size_t(i) * 2] = std::uint8_t(s & 0xff);
    out[std::size_t(i) * 2 + 1] = std::uint8_t(s >> 8);
  }
  return out;
}

std::vector<std::int16_t> samplesOf(base::ByteView pcm) {
  // An odd last byte is dropped.
  std::vector<std::int16_t> out(pcm.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = std::int16_t(std::uint16_t(pcm[2 * i] | (pcm[2 * i + 1] << 8)));
  return out;
}

}  // namespace testkit::media
