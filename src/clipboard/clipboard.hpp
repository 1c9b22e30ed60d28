#pragma once
// The local clipboard as the session's clipboard sync sees it: text and
// pictures (PNG), a change counter, and the limits that keep a hostile or
// runaway transfer from taking the process down. The seam is small so
// tests put a fake in its place.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/bytes.hpp"
#include "base/error.hpp"

namespace clipboard {

struct Limits {
  // Largest text or PNG taken from or put on the clipboard, in bytes.
  std::size_t maxBytes = std::size_t(64) << 20;
  // Largest picture side accepted in a PNG.
  int maxSide = 16384;
  // Most pixels of a picture (64 megapixels, 8192 x 8192): a small file can
  // announce a picture whose decoding takes seconds, so the size is held to
  // this before anything is decoded.
  std::uint64_t maxPixels = std::uint64_t(64) << 20;
};

struct PngInfo {
  int width = 0, height = 0;
};

struct PngRowSink;
class CheckedPNG;
base::Result<CheckedPNG> readCheckedPNG(base::Bytes png, const Limits& limits, const PngRowSink& sink);

// A PNG that was decoded whole within the limits. Only readCheckedPNG makes
// one, so a clipboard handed one puts it up without decoding it again.
class CheckedPNG {
 public:
  base::ByteView bytes() const { return bytes_; }
  const PngInfo& info() const { return info_; }

 private:
  CheckedPNG(base::Bytes b, PngInfo i) : bytes_(std::move(b)), info_(i) {}
  friend base::Result<CheckedPNG> readCheckedPNG(base::Bytes, const Limits&, const PngRowSink&);
  base::Bytes bytes_;
  PngInfo info_;
};

class Clipboard {
 public:
  virtual ~Clipboard() = default;

  // The clipboard text as UTF-8, up to its first NUL; empty when there is
  // none or it cannot be read (a refusal over the limits is logged).
  virtual std::string Text() = 0;

  // Puts text on the clipboard.
  virtual base::Status SetText(std::string_view text) = 0;

  // Puts text on the clipboard and says which item of this clipboard it
  // is: a number that OwnItem gives while the clipboard still holds it
  // (0: the clipboard cannot tell). Lets a caller know its own text again
  // without reading it back, which for a large text costs as much memory.
  virtual base::Result<std::uint64_t> PutText(std::string_view text) {
    if (auto st = SetText(text); !st) return std::unexpected(st.error());
    return 0;
  }
  // The number of the item this clipboard put up last, while the clipboard
  // still holds it; 0 once another program or another call put something
  // else there, or when the clipboard cannot tell.
  virtual std::uint64_t OwnItem() { return 0; }

  // The clipboard picture as PNG bytes; nullopt when the clipboard holds
  // no picture in a supported form. An error when it holds one that breaks
  // the limits or does not decode.
  virtual base::Result<std::optional<base::Bytes>> Image() = 0;

  // Puts a PNG picture on the clipboard. Empty input gives "no picture to
  // put on the clipboard"; a PNG that does not decode gives the decoder's
  // error; one over the limits is refused.
  virtual base::Status SetImage(base::ByteView png) = 0;

  // Puts a picture that was already decoded whole (the session decodes the
  // host's pictures once, for their fingerprint and for this). By default
  // the same as SetImage.
  virtual base::Status SetCheckedImage(const CheckedPNG& png) { return SetImage(png.bytes()); }

  // A number that changes whenever the clipboard's contents may have
  // changed; 0 when the system cannot tell (then callers look every time).
  virtual std::uint64_t Seq() = 0;

  // The clipboard is gone for good (its connection to the display was
  // lost): reads come back empty and writes fail from now on.
  virtual bool Lost() { return false; }
};

// The process's clipboard: the X11 CLIPBOARD selection of $DISPLAY, opened
// on first use, and again for the next caller once its connection was lost;
// without a display, a clipboard that is always empty and refuses writes.
std::shared_ptr<Clipboard> system();

}  // namespace clipboard
