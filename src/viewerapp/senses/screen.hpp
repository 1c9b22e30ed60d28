#pragma once
// The remote screen of one session: the host's frame-channel messages go in,
// the picture the view draws comes out. It keeps the framebuffer under a
// lock of its own, held only for short steps, so the drawing task never
// waits for a decode; H.264 goes through a VideoStream, whose decoder lock
// is always taken before the screen lock.
//
// The host's messages reach the screen on the link's read task, which must
// never wait for a picture: post() queues them for the screen's one worker,
// which decodes them in order. The queue is bounded by its bytes; while the
// worker is behind, a tile that a newer one covers is dropped unread, a
// video unit that a newer key unit makes useless goes, and when the queue
// is full video waits for its next key unit. A reset (the end of the
// session) empties the queue and stops the decode under way.
//
// The screen stays free of the GUI toolkit: the view asks each frame what
// the picture is (its size and serial number) and has the part it shows
// drawn straight into pixels of its own, at the size it shows it, in the
// byte order it draws. No copy of the whole picture is made for the view:
// a picture of 16384 x 16384 costs its framebuffer and nothing more, and
// the work of a frame follows the view's size. While a part is drawn the
// framebuffer is held still (writers wait) but the screen lock is free.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <deque>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/bytes.hpp"
#include "base/tasks.hpp"
#include "openh264/frame_msg.hpp"
#include "openh264/i420.hpp"
#include "openh264/image.hpp"
#include "openh264/tile.hpp"
#include "openh264/video_decoder.hpp"
#include "openh264/video_stream.hpp"

namespace viewerapp {

// The byte order of a copy's pixels: R, G, B, A as everywhere in the
// screen, or B, G, R, A, the drawing toolkit's. The values are the same.
enum class pixelOrder { rgba, bgra };

// The picture as of a call, without its pixels.
struct screenInfo {
  int w = 0;
  int h = 0;
  bool ok = false;  // false while there is no framebuffer
  // Nothing was drawn into the framebuffer since it got its size: it is
  // all black, and holds no memory yet.
  bool blank = false;
  // Changes whenever the picture is a new one: a view draws again only
  // when it differs from the serial it drew.
  std::uint64_t serial = 0;
};

// A whole copy of the picture (tests and tools; the view draws parts).
struct screenImage {
  // The picture as of the call, shared and never changed afterwards, its
  // bytes in the order asked for; null while there is no framebuffer.
  std::shared_ptr<const openh264::RGBAImage> image;
  int w = 0;
  int h = 0;
  bool ok = false;  // false while there is no framebuffer
  std::uint64_t serial = 0;
};

// The part of the picture a view shows: the rectangle at (x, y) of w × h
// picture pixels, scaled to tw × th.
struct picturePart {
  int x = 0, y = 0, w = 0, h = 0;
  int tw = 0, th = 0;
};

// Whether the memory of this machine can hold that many bytes of picture.
using pictureMemoryCheck = std::function<bool(std::size_t pictureBytes)>;
// The real check: within half of what the system, the process's limits
// and its control group say can still be had.
bool pictureFitsMemory(std::size_t pictureBytes);
// The bytes a picture of w × h costs the screen: its framebuffer and the
// planes of a stream's last picture. A view's part and a tile being
// decoded are bounded by the view and by the tile's own limit.
std::size_t pictureFootprint(int w, int h);

// What the screen's worker let go of unread since the screen was made.
struct screenDrops {
  std::uint64_t coveredTiles = 0;  // a newer tile covered them while they waited
  std::uint64_t fullTiles = 0;     // they came while the queue was full
  std::uint64_t videoUnits = 0;    // a newer key unit made them useless, or the queue was full
};

class screen {
 public:
  // The most bytes of messages that wait for the worker: beyond it tiles
  // are dropped and video waits for its next key unit. One message alone
  // is always taken (its buffer is already here).
  static constexpr std::size_t kQueueBytes = std::size_t(64) << 20;

  explicit screen(openh264::DecoderFactory makeDecoder = openh264::openH264Factory(),
                  openh264::TileLimits tileLimits = {},
                  openh264::TileDecoder decodeTile = openh264::decodeTile);
  ~screen();
  screen(const screen&) = delete;
  screen& operator=(const screen&) = delete;

  // One frame-channel message (type byte first), handled on the caller's
  // task before it returns (tests, tools).
  void onFrame(base::ByteView payload);
  // The same message for the screen's worker, queued: the link's read task
  // hands it in the buffer it was read into (the message is `size` bytes
  // at `at`) and goes on at once.
  void post(base::Bytes buffer, std::size_t at, std::size_t size);
  void post(base::ByteView payload);  // a copy
  // Called by the worker after a message changed the picture (never under
  // a lock of the screen's); settled: no message waits any more. Set
  // before the first post.
  void setOnChange(std::function<void(bool settled)> fn);
  // No message waits and none is being handled.
  bool settled() const;
  bool waitSettled(std::chrono::milliseconds limit) const;
  screenDrops drops() const;
  void setQueueBytes(std::size_t bytes);  // tests
  // The session is ending: what waits for the worker is dropped and the
  // decode under way ends; the picture stays until reset.
  void dropWork();
  // Ends the worker (after the message it handles); what waits is dropped.
  // The owner calls it before what its change callback uses goes away.
  void stopWorker();

  // The framebuffer gets this size (all black, and no memory until
  // something is drawn into it); a size outside 1..16384 on either side is
  // refused and logged, and one the memory cannot hold is refused and said.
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
  // and converted only where a reader needs them (straight into the
  // view's part, or into the framebuffer when a tile draws over it).
  void blitI420(const openh264::I420Planes& picture);

  // For the drawing task, every frame: the picture's size and serial.
  screenInfo info();
  // Draws the part into the caller's pixels (B, G, R, A; tw × th of them,
  // rows `stride` bytes apart) and returns the serial of the picture drawn;
  // 0, with nothing drawn, when there is no picture, the part does not lie
  // within it, or the picture is being changed this very moment (the view
  // draws it in its next frame). The scaling runs without the screen lock.
  std::uint64_t drawPart(const picturePart& part, std::uint8_t* bgra, int stride);
  // A whole copy of the current picture in that byte order, made only when
  // the picture changed since the last call for that order. The serial
  // belongs to the picture: both orders of the same picture carry the same.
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
  // Why the host's picture cannot be shown, in a sentence for the user in
  // the interface language (a picture too large for the memory here);
  // empty when nothing is wrong. Cleared by the next framebuffer that can
  // be had, and by reset.
  std::string problem() const;
  // A picture of the host's this viewer refused (too large a size, a tile
  // over its limits or outside every picture, one that asks far more work
  // than its size needs or more memory than is free, a video stream over
  // the limits), in a sentence for the user in the interface language;
  // empty when none. The view shows it over the picture, or in its place
  // while nothing is drawn. Cleared once what was refused is drawn over (a
  // tile that covers it, a whole picture, a new size), and by reset.
  std::string refusal() const;

  // Replaces the memory check (tests).
  void setMemoryCheck(pictureMemoryCheck fits);

  // Forgets the picture and the stream: the framebuffer, the copies, the
  // size, the codec, the stored configuration and the decoder (closed,
  // after a decode in progress); a tile being decoded stops. True when it
  // held a picture, whose memory the caller may hand back to the system.
  bool reset();

 private:
  struct freeBytes {
    void operator()(std::uint8_t* p) const { std::free(p); }
  };
  using pixels = std::unique_ptr<std::uint8_t[], freeBytes>;
  using lock = std::unique_lock<std::mutex>;

  // A message, with the apply lock held.
  void applyFrame(base::ByteView payload);
  void onTile(int x, int y, base::ByteView jpeg);
  bool fitsBytes(std::size_t bytes) const;

  // What was refused, for refusal(): its kind, its numbers, and the part of
  // the picture it concerns (all of it for the kinds that are no tile).
  enum class refusedKind { none, size, tileSize, tilePlace, tileWork, tileMemory, video };
  struct refusedPicture {
    refusedKind kind = refusedKind::none;
    int a = 0, b = 0, c = 0;
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  };
  void refuse(refusedPicture r);  // screen lock not held
  // Changes of what the view shows: the picture's and the refusal's.
  std::uint64_t shownState() const;
  // Screen lock held: what is drawn over [x0,x1) x [y0,y1) clears a
  // refusal of a part within it.
  void drawnOver(int x0, int y0, int x1, int y1);

  // The worker (screen_queue.cpp).
  struct queued {
    base::Bytes buffer;
    std::size_t at = 0, size = 0;
    openh264::FrameType type{};
    bool key = false;                 // a video unit's key flag
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;  // a tile's place, when it may cover others
    bool covers = false;
    std::size_t cost = 0;
    base::ByteView view() const { return {buffer.data() + at, size}; }
  };
  void enqueue(queued q);
  void work(std::stop_token stop);
  void startWorkerLocked();  // qMu_ held
  // Draws the tile unless the screen was reset since `epoch`. Where there is
  // no framebuffer yet, `roomAsked` says the memory was already asked for
  // the one the tile makes.
  void blitFrom(int x, int y, const openh264::RGBAImage& tile, std::uint64_t epoch, bool roomAsked);
  bool fits(int w, int h) const;
  // The memory cannot hold a picture of that size: logged and said.
  void refuseForMemory(int w, int h, std::string_view why);  // screen lock not held
  void noteNoMemory(int w, int h);                            // screen lock held
  // Screen lock held: waits until no part is being drawn from the
  // framebuffer, before a writer changes it.
  void waitForReaders(lock& lk);
  // A writer's copy of pixels runs with the screen lock free and
  // `writing_` set: a view that looks meanwhile draws the picture in its
  // next frame instead of waiting. Both take the lock held, with no readers.
  void beginWriting(lock& lk);
  void endWriting(lock& lk);
  // Screen lock held, no readers: gives the framebuffer that size (blank)
  // unless it has it; false, with the reason kept, when `room` says the
  // memory cannot hold it.
  bool takeSize(int w, int h, bool room);
  bool sizeChanges(int w, int h) const { return !hasBuf_ || w_ != w || h_ != h; }
  // Screen lock held, no readers: the framebuffer's pixels, made when it
  // had none; false, with the reason kept, when they cannot be had.
  bool ensurePixels();
  // Screen lock held: a picture that changed since it was last looked at
  // gets the next serial.
  void observe();
  bool blankLocked() const { return !px_ && !yuvNewer_; }
  void markChanged();

  openh264::VideoStream video_;  // the decoder lock lives in here
  const openh264::TileLimits tileLimits_;
  const openh264::TileDecoder decodeTile_;
  // Counts resets: a tile decode started before one stops.
  std::atomic<std::uint64_t> epoch_{0};
  // Held while a message is handled (by the worker or onFrame): a reset
  // takes it after emptying the queue, so nothing of the ended session is
  // handled after the reset.
  std::mutex applyMu_;

  // The worker's queue and its state, under qMu_.
  mutable std::mutex qMu_;
  mutable std::condition_variable_any qCv_;  // a message came; the queue is settled
  std::deque<queued> queue_;
  std::size_t queueBytes_ = 0;
  std::size_t queueLimit_ = kQueueBytes;
  bool handling_ = false;   // the worker handles a message
  bool waitKey_ = false;    // video units wait for the next key unit
  bool workerUp_ = false;   // the worker runs, or is being started
  bool stopped_ = false;    // stopWorker was called: nothing more is queued
  screenDrops drops_;
  std::function<void(bool)> onChange_;
  std::mutex workerMu_;     // starting and stopping the worker
  base::TaskThread worker_;  // under workerMu_

  // One writer at a time (the read task, and a reset or a second read task
  // while a session moves), for the whole of its change: taken before the
  // screen lock, after the decoder lock.
  std::mutex writeMu_;
  mutable std::mutex mu_;  // the screen lock
  std::condition_variable readersDone_;  // also: a writer's copy ended
  int readers_ = 0;  // parts being drawn from the framebuffer without the lock
  bool writing_ = false;  // a writer changes the pixels without the lock
  // The framebuffer's pixels (RGBA, rows of w_ * 4 bytes), from calloc: the
  // system gives the pages zeroed as they are first written, so a large
  // picture that is mostly black costs neither the time to clear it nor
  // its memory. Null while nothing was drawn (a blank picture).
  pixels px_;
  // The bounds of what was drawn into px_ since it was made: outside them
  // the framebuffer is known black, and a view's part is not read there.
  struct bounds {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    void add(int ax0, int ay0, int ax1, int ay1);
  } drawn_;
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
  bool seen_ = false;  // the current picture was looked at and has a serial
  std::uint64_t changes_ = 0;
  std::uint64_t serial_ = 0;
  // The whole copy last made in each byte order, and whether it shows the
  // picture of serial_.
  struct wholeCopy {
    std::shared_ptr<const openh264::RGBAImage> image;
    bool fresh = false;
  };
  wholeCopy copies_[2];
  std::string codec_;
  // The size of a picture the memory here could not hold; 0 when none.
  int noMemW_ = 0, noMemH_ = 0;
  refusedPicture refused_;
  std::uint64_t refusals_ = 0;  // counts changes of refused_
  pictureMemoryCheck fits_;  // under mu_
};

}  // namespace viewerapp
