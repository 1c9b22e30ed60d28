/*
 * Wraps each decoder NewDecoder makes as an openH264Decoder; a failed creation returns its error.
 */
#include "openh264/video_decoder.hpp"

namespace openh264 {

DecoderFactory openH264Factory() {
  return []() -> base::Result<std::unique_ptr<videoDecoder>> {
    auto dec = NewDecoder();
    if (!dec) return std::unexpected(dec.error());
    return std::make_unique<openH264Decoder>(std::move(*dec));
  };
}

}  // namespace openh264
