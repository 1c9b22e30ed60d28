#pragma once
// 16-bit mono PCM for sound tests and the host double.
#include <cstdint>
#include <vector>

#include "base/bytes.hpp"

namespace testkit::media {

// A sine tone, little-endian signed 16-bit samples.
base::Bytes toneS16LE(int rate, double freqHz, int ms, std::int16_t amplitude = 12000);

// `count` samples that never repeat within 32000 and are never zero
// (silence), so the order of what was played can be checked exactly:
// sample n (counted from `first`) is 1 + n % 32000.
base::Bytes countingS16LE(std::int64_t first, std::int64_t count);

std::vector<std::int16_t> samplesOf(base::ByteView pcm);

}  // namespace testkit::media
