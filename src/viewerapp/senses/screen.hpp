#pragma once
// The remote screen of one session: the host's frame-channel messages go in,
// the picture the view draws comes out. It keeps the framebuffer under a
// lock of its own, held only for short copies, so the drawing task never
// waits for a decode; H.264 goes through a VideoStream, whose decoder lock
// is always taken before the screen lock.
//
// The screen stays free of the GUI toolkit: the view gets an immutable
// snapshot with a serial number, in the byte order it draws, and makes its
// own image from it, once per serial.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.hpp"
#include "openh264/i420.hpp"
#include "openh264/image.hpp"
#include "openh264/tile.hpp"
#include "openh264/video_decoder.hpp"
#include "openh264/video_stream.hpp"

namespace viewerapp {

struct snapPool;

// The byte order of a drawing copy's pixels: R, G, B, A as everywhere in
// the screen, or B, G, R, A, the drawing toolkit's, so that a view drawing
// in that order gets the picture in one conversion instead of a conversion
// and then a pass of its own to swap red and blue. The values are the same.
enum class pixelOrder { rgba, bgra };

// What the drawing task gets of the screen once per frame.
struct screenImage {
  // The picture as of the call, shared and never changed afterwards, its
  // bytes in the order asked for; null while there is no framebuffer.
  std::shared_ptr<const openh264::RGBAImage> image;
  int w = 0;
  int h = 0;
  bool ok = false;  // false while there is no framebuffer
  // Changes whenever `image` is a new picture: the view uploads again only
  // when it differs from the serial of its last upload.
  std::uint64_t serial = 0;
};

// Whether the memory of this machine can hold a framebuffer of that many
// bytes together with the copies the drawing makes of it.
using pictureMemoryCheck = std::function<bool(std::size_t framebufferBytes)>;
// The real check: three copies of the picture (the framebuffer, the drawing
// copy and the view's own) within the memory the system says is available.
bool pictureFitsMemory(std::size_t framebufferBytes);

class screen {
 public:
  explicit screen(openh264::DecoderFactory makeDecoder = openh264::openH264Factory(),
                  openh264::TileLimits tileLimits = {});
  screen(const screen&) = delete;
  screen& operator=(const screen&) = delete;

  // One frame-channel message (type byte first), on the client's read task.
  void onFrame(base::ByteView payload);

  // The framebuffer gets this size (all zero when new); a size outside
  // 1..16384 on either side is refused and logged.
  void resize(int width, int height);
  // Draws a decoded tile with its top-left corner at (x, y), replacing the
  // pixels it covers, clipped to the framebuffer. Before any size the
  // framebuffer is made to hold the tile, at most 16384 on a side.
  void blit(int x, int y, const openh264::RGBAImage& tile);
  void onVideoConfig(base::ByteView config, int width, int height);
  void onVideoFrame(base::ByteView unit, bool key);
  // A whole decoded picture replaces the framebuffer (its size included).
  void blitFull(const openh264::RGBAImage& picture);
  // The same for a picture still in I420: its planes are kept as they are
  // and converted only where a reader needs RGBA (straight into the
  // drawing copy, or into the framebuffer when a tile draws over it).
  void blitI420(const openh264::I420Planes& picture);

  // For the drawing task: the current picture, copied into a drawing copy
  // in that byte order only when the framebuffer changed since the last
  // call for that order. The serial belongs to the picture: both orders of
  // the same picture carry the same one.
  screenImage imageOp(pixelOrder order = pixelOrder::rgba);

  struct dims {
    int w = 0;
    int h = 0;
    bool ok = false;  // false while there is no framebuffer
  };
  dims size() const;
  // "JPEG", "H.264", or empty before the first picture.
  std::string codecName() const;
  // Counts every change of the framebuffer (0 before the first).
  std::uint64_t changes() const;
  // The sentence of problem() for a picture too large for the memory here:
  // its width and height (%d each).
  static constexpr std::string_view kPictureTooLarge =
      "The remote screen is %d \u00d7 %d pixels \u2014 more than the memory free on this computer can hold, so no "
      "picture can be shown. Closing other programs may help.";
  // Why the host's picture cannot be shown, in a sentence for the user
  // (a picture too large for the memory here); empty when nothing is wrong.
  // Cleared by the next framebuffer that can be had, and by reset.
  std::string problem() const;

  // Replaces the memory check (tests).
  void setMemoryCheck(pictureMemoryCheck fits);

  // Forgets the picture and the stream: the framebuffer, the drawing copy,
  // the size, the codec, the stored configuration and the decoder (closed,
  // after a decode in progress).
  void reset();

 private:
  void onTile(int x, int y, base::ByteView jpeg);
  // A zeroed picture, made outside the screen lock so that a large
  // allocation never holds up the drawing task; nothing, with the reason
  // kept for the user, when the memory cannot hold it.
  std::optional<openh264::RGBAImage> freshPicture(int w, int h);
  bool fits(int w, int h) const;
  void noteNoMemory(int w, int h);  // screen lock held
  // Screen lock held: gives the framebuffer that size unless it has it;
  // false, with the reason kept, when `room` says the memory cannot hold it.
  bool takeSize(int w, int h, bool room);
  // Screen lock held: whether a picture of that size needs the memory asked.
  bool sizeChanges(int w, int h) const { return !hasBuf_ || w_ != w || h_ != h; }
  // Screen lock held: writes a kept I420 picture into the framebuffer.
  void settle();

  openh264::VideoStream video_;  // the decoder lock lives in here
  const openh264::TileLimits tileLimits_;

  mutable std::mutex mu_;  // the screen lock
  openh264::RGBAImage buf_;
  // The last decoded picture in I420 (tight rows), the framebuffer's true
  // content while yuvNewer_ is set: the decoder's planes are copied here
  // (a quarter of the bytes of RGBA) and converted once, where needed.
  struct planes {
    std::vector<std::uint8_t> y, u, v;
  } yuv_;
  bool yuvNewer_ = false;
  bool hasBuf_ = false;
  int w_ = 0;
  int h_ = 0;
  bool dirty_ = false;
  std::uint64_t changes_ = 0;
  // The drawing copy last handed out in each byte order; a buffer goes back
  // to the pool when nobody holds it any more. `fresh` while it shows the
  // picture of serial_.
  struct drawingCopy {
    std::shared_ptr<const openh264::RGBAImage> image;
    bool fresh = false;
  };
  drawingCopy snaps_[2];
  std::shared_ptr<snapPool> pool_;
  std::uint64_t serial_ = 0;
  bool hasOp_ = false;
  std::string codec_;
  std::string problem_;
  pictureMemoryCheck fits_;  // under mu_
};

}  // namespace viewerapp
