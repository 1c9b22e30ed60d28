#pragma once
// The video half of a remote screen: the decoder, the stored stream
// configuration and the decoder lock that serialises every use of them.
// The screen keeps its framebuffer under its own lock and hands a sink to
// onVideoFrame; the sink runs under the decoder lock, so the lock order is
// always decoder lock, then screen lock, and a reset waits for a decode in
// progress instead of pulling the decoder out from under it.
#include <functional>
#include <memory>
#include <mutex>

#include "base/bytes.hpp"
#include "openh264/video_decoder.hpp"

namespace openh264 {

class VideoStream {
 public:
  using Sink = std::function<void(const RGBAImage& picture)>;
  // Gets the picture in the form the decoder made it (I420 planes from the
  // real decoder), so that the receiver converts it only once.
  using PictureSink = std::function<void(const decodedPicture& picture)>;

  explicit VideoStream(DecoderFactory make = openH264Factory());
  ~VideoStream();
  VideoStream(const VideoStream&) = delete;
  VideoStream& operator=(const VideoStream&) = delete;

  // Stores a copy of the stream configuration (an empty one included) in
  // place of the old one and makes a decoder when there is none. A failed
  // creation leaves the stream without a decoder; the next configuration
  // tries again. Returns whether a decoder exists afterwards.
  bool onVideoConfig(base::ByteView config);

  // Decodes one access unit: a key unit is decoded after the stored
  // configuration, any other unit alone. Without a decoder the unit is
  // dropped. A picture goes to the sink, under the decoder lock, and the
  // call returns true; errors and "no picture yet" return false.
  bool onVideoFrame(base::ByteView unit, bool key, const Sink& sink);
  // The same, handing on the decoder's own form of the picture. With
  // refused, it is set when the decoder refused the unit for what it
  // announces (a picture over the limits).
  bool onVideoFrame(base::ByteView unit, bool key, const PictureSink& sink, bool* refused = nullptr);

  // Forgets the stream: closes and drops the decoder (waiting for a decode
  // in progress) and drops the stored configuration.
  void reset();

  bool hasDecoder() const;

 private:
  DecoderFactory make_;
  mutable std::mutex decMu_;  // the decoder lock
  std::unique_ptr<videoDecoder> dec_;
  base::Bytes vconfig_;
  base::Bytes scratch_;  // configuration + unit, reused between key units
  RGBAImage rgba_;       // the conversion for an RGBA sink, reused
};

}  // namespace openh264
