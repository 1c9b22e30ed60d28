#pragma once
// A videoDecoder that records what it was asked to decode and answers with
// a picture of the test's choosing, so screen logic can be tested without
// a real stream. The record outlives the decoder (shared with the test).
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "openh264/video_decoder.hpp"

namespace testkit::media {

struct FakeDecoderLog {
  std::mutex mu;
  int made = 0;      // decoders made by the factory
  int closed = 0;    // Close calls
  int failMakes = 0; // the next this-many makes fail
  std::vector<base::Bytes> units;  // every Decode's data, in order
  std::vector<bool> keys;
  // What Decode answers: a picture, none (nullopt), or an error.
  std::optional<openh264::RGBAImage> picture;
  std::optional<base::Error> error;
};

class FakeVideoDecoder final : public openh264::videoDecoder {
 public:
  explicit FakeVideoDecoder(std::shared_ptr<FakeDecoderLog> log) : log_(std::move(log)) {}
  void Close() override;
  base::Result<const openh264::RGBAImage*> Decode(base::ByteView data, bool key) override;

 private:
  std::shared_ptr<FakeDecoderLog> log_;
  bool closed_ = false;
  openh264::RGBAImage out_;
};

// A factory of fakes that all write into one log.
openh264::DecoderFactory fakeDecoderFactory(std::shared_ptr<FakeDecoderLog> log);

}  // namespace testkit::media
