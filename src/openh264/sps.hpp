#pragma once
// Reads the picture size that an H.264 stream announces in its sequence
// parameter sets, so a hostile stream is refused before the decoder
// allocates pictures for it.
#include <cstdint>
#include <functional>

#include "base/bytes.hpp"
#include "base/error.hpp"

namespace openh264 {

// The largest frame H.264 defines (level 6.2), in 16x16 macroblocks.
inline constexpr int kMaxMacroblocks = 139264;

struct SpsSize {
  int width = 0;   // coded width in pixels, before cropping
  int height = 0;  // coded height in pixels, before cropping
};

// Calls fn for every NAL unit of an Annex B byte stream (start codes
// 00 00 01 or 00 00 00 01), with the unit's bytes from its header byte on.
void forEachNal(base::ByteView annexB, const std::function<void(base::ByteView nal)>& fn);

// Parses a sequence parameter set NAL unit (type 7, or 15 for a subset set)
// far enough to know the coded picture size.
base::Result<SpsSize> parseSpsSize(base::ByteView nal);

// Refuses a stream whose parameter sets announce a picture wider or taller
// than kMaxSide or larger than kMaxMacroblocks, or cannot be read.
base::Status checkAnnouncedSize(base::ByteView annexB);

}  // namespace openh264
