/*
 * Makes decoders that share one log and its mutex, through which the test sets answers and reads
 * what arrived.
 */
#include "testkit/media/fake_video_decoder.hpp"

namespace testkit::media {

void FakeVideoDecoder::Close() {
  std::lock_guard lk(log_->mu);
  if (!closed_) ++log_->closed;
  closed_ = true;
}

base::Result<const openh264::RGBAImage*> FakeVideoDecoder::Decode(base::ByteView data, bool key) {
  std::lock_guard lk(log_->mu);
  if (closed_ || data.empty()) return nullptr;
  log_->units.emplace_back(data.begin(), data.end());
  log_->keys.push_back(key);
  // The unit is already logged here, and an error wins over a picture.
  if (log_->error) return std::unexpected(*log_->error);
  if (!log_->picture) return nullptr;
  // Copied, so the returned picture survives changes to the log until the next one overwrites it.
  out_ = *log_->picture;
  return &out_;
}

openh264::DecoderFactory fakeDecoderFactory(std::shared_ptr<FakeDecoderLog> log) {
  return [log]() -> base::Result<std::unique_ptr<openh264::videoDecoder>> {
    std::lock_guard lk(log->mu);
    if (log->failMakes > 0) {
      --log->failMakes;
      return base::fail("openh264: decoder init failed");
    }
    ++log->made;
    return std::make_unique<FakeVideoDecoder>(log);
  };
}

}  // namespace testkit::media
