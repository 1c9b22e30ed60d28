#pragma once
// The H.264 decoder of the remote screen: a thin binding over the decoder
// shim that turns each decoded picture into RGBA.
#include <memory>
#include <mutex>

#include "base/bytes.hpp"
#include "base/error.hpp"
#include "openh264/i420.hpp"
#include "openh264/image.hpp"

namespace openh264 {

class Decoder {
 public:
  ~Decoder();
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // Decodes one access unit. Returns the picture when one is ready, nullptr
  // when the decoder needs more data, after Close, or for empty data. The
  // picture is the decoder's own buffer, reused while the size stays, and
  // stays valid until the next Decode, reset or Close: a caller that shares
  // the decoder between threads holds its own lock across Decode and the
  // use of the picture. A stream whose parameter sets announce a picture
  // over the limits is refused (and logged) without reaching the library.
  base::Result<const RGBAImage*> Decode(base::ByteView data);

  // As Decode, without the conversion: the decoded planes in the library's
  // own memory, valid until the next Decode, reset or Close (the same rule
  // as the picture of Decode). The caller converts once, straight into the
  // buffer it keeps, instead of into a buffer of the decoder and then again.
  base::Result<const I420Planes*> DecodePlanes(base::ByteView data);

  // Releases the library's decoder; later Decodes give no picture. Waits
  // for a Decode in progress on another thread. A second Close does nothing.
  void Close();

  // Starts a fresh stream: the library's decoder is replaced by a new one,
  // so references and parameter sets of the old stream are forgotten.
  base::Status reset();

  bool closed() const;

 private:
  base::Result<const I420Planes*> decodeLocked(base::ByteView data);  // mu_ held

  explicit Decoder(void* handle) : handle_(handle) {}
  friend base::Result<std::unique_ptr<Decoder>> NewDecoder();

  mutable std::mutex mu_;  // serialises every call on the handle
  void* handle_ = nullptr;
  I420Planes planes_;
  RGBAImage rgba_;
};

// Creates and initialises a decoder; "openh264: decoder init failed" when
// the library refuses.
base::Result<std::unique_ptr<Decoder>> NewDecoder();

}  // namespace openh264
