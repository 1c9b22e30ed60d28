#pragma once
// A session model as it stands in the middle of a live session, for the
// session targets: connected over a link that seals what it sends and keeps
// nothing, and, as a target asks (see Part below), a download running into
// a file of the target's own, two tunnel streams (one open, one waiting for
// the host's answer), a sound player over the real jitter buffer, and the
// H.264 decoder configured with a first picture decoded. Background work runs on
// the target's own thread, queued behind the message that started it, and
// every wait on the model's clock returns at once with the time moved on,
// so a run is quick and repeatable.
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "audioout/jitter_buffer.hpp"
#include "audioout/player.hpp"
#include "base/clock.hpp"
#include "clipboard/clipboard.hpp"
#include "e2e/aead.hpp"
#include "net/socket.hpp"
#include "net/tcp.hpp"
#include "testkit/media/h264_encoder.hpp"
#include "testkit/media/pictures.hpp"
#include "viewerapp/files/fileproto.hpp"
#include "viewerapp/session/model.hpp"
#include "viewerapp/session/state_work.hpp"

namespace fuzz {

// Virtual time that never blocks: a sleep moves the time on by its length
// (or returns false at once when its stop has fired).
class InstantClock final : public base::Clock {
 public:
  base::TimePoint now() const override { return base::TimePoint(elapsed()); }
  base::WallTime wallNow() const override {
    return base::WallTime(std::chrono::hours(24 * 365 * 56)) +
           std::chrono::duration_cast<base::WallTime::duration>(elapsed());
  }
  bool sleep(base::Duration d, const base::Signal* stop = nullptr) override {
    if (stop && stop->fired()) return false;
    ns_ += std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
    return true;
  }

 private:
  base::Duration elapsed() const {
    return std::chrono::duration_cast<base::Duration>(std::chrono::nanoseconds(ns_.load()));
  }
  std::atomic<std::int64_t> ns_{std::int64_t(1) << 40};
};

// The local clipboard, kept in memory so the target never touches the
// desktop's.
class MemClipboard final : public clipboard::Clipboard {
 public:
  std::string Text() override {
    std::lock_guard l(mu_);
    return text_;
  }
  base::Status SetText(std::string_view t) override {
    std::lock_guard l(mu_);
    text_ = t;
    seq_++;
    return {};
  }
  base::Result<std::optional<base::Bytes>> Image() override {
    std::lock_guard l(mu_);
    return image_;
  }
  base::Status SetImage(base::ByteView png) override {
    std::lock_guard l(mu_);
    image_ = base::Bytes(png.begin(), png.end());
    seq_++;
    return {};
  }
  std::uint64_t Seq() override {
    std::lock_guard l(mu_);
    return seq_;
  }

 private:
  std::mutex mu_;
  std::string text_;
  std::optional<base::Bytes> image_;
  std::uint64_t seq_ = 1;
};

// The sound device as a run sets it: the size of its buffer, the frames
// it plays between two ticks, and whether it has gone away.
struct SoundDevice {
  std::uint32_t frames = 4800;
  std::uint32_t drain = 480;
  bool gone = false;
};

// The device side of a player: it plays what the device settings say and
// fails while the device is gone. A jitter buffer that hands it more than
// its buffer has room for, or half a sample, is a fault.
class MemTarget final : public audioout::renderTarget {
 public:
  explicit MemTarget(std::shared_ptr<SoundDevice> dev) : dev_(std::move(dev)), frames_(dev_->frames) {}
  std::uint32_t bufferFrames() const override { return frames_; }
  base::Result<std::uint32_t> padding() override {
    if (dev_->gone) return base::fail("the sound device went away");
    padding_ = padding_ > dev_->drain ? padding_ - dev_->drain : 0;
    return padding_;
  }
  base::Status submit(base::ByteView pcm) override {
    if (pcm.size() % 2 != 0 || padding_ + pcm.size() / 2 > frames_) __builtin_trap();
    if (dev_->gone) return base::fail("the sound device went away");
    padding_ += std::uint32_t(pcm.size() / 2);
    return {};
  }

 private:
  std::shared_ptr<SoundDevice> dev_;
  const std::uint32_t frames_;
  std::uint32_t padding_ = 0;
};

// A player that renders on the caller's thread: every chunk goes into the
// real jitter buffer, which then ticks once. After the device failed, every
// write returns that failure, as the real player's do.
class InlinePlayer final : public audioout::Player {
 public:
  InlinePlayer(int rate, std::shared_ptr<SoundDevice> dev) : jb_(rate), target_(std::move(dev)) {}
  base::Status Close() override {
    closed_ = true;
    return {};
  }
  base::Status Write(base::ByteView pcm) override {
    if (failed_) return std::unexpected(*failed_);
    if (closed_ || pcm.empty()) return {};
    jb_.push(pcm);
    if (jb_.pending() > jb_.capBytes()) __builtin_trap();
    if (auto st = jb_.tick(target_); !st) failed_ = st.error();
    return {};
  }

 private:
  audioout::jitterBuffer jb_;
  MemTarget target_;
  bool closed_ = false;
  std::optional<base::Error> failed_;
};

// A link that takes every message and keeps none; reads end the stream.
class SinkLink final : public vtransport::Transport {
 public:
  base::Result<base::Bytes> ReadMsg() override { return base::fail(base::Code::Eof, "EOF"); }
  base::Status WriteMsg(base::ByteView msg) override {
    if (closed_) return base::fail(base::Code::Closed, "closed");
    written_ += msg.size();
    return {};
  }
  base::Status SetReadDeadline(base::TimePoint) override { return {}; }
  base::Status Close() override {
    closed_ = true;
    return {};
  }

 private:
  std::atomic<bool> closed_{false};
  std::atomic<std::size_t> written_{0};
};

// Background work, queued and run on the target's thread.
class WorkQueue {
 public:
  static WorkQueue& get() {
    static WorkQueue* q = [] {
      auto* w = new WorkQueue;
      viewerapp::setStateWorkRunner([w](viewerapp::StateWork fn) {
        std::lock_guard lk(w->mu_);
        w->q_.push_back(std::move(fn));
      });
      return w;
    }();
    return *q;
  }
  // Runs what is queued, and what that queues, up to a bound (work that
  // keeps queueing more must not hold the run for ever).
  void drain(int limit = 256) {
    for (int i = 0; i < limit; i++) {
      viewerapp::StateWork fn;
      {
        std::lock_guard lk(mu_);
        if (q_.empty()) return;
        fn = std::move(q_.front());
        q_.pop_front();
      }
      fn();
    }
  }
  // Drops what is left (after the bound).
  void clear() {
    std::deque<viewerapp::StateWork> gone;
    std::lock_guard lk(mu_);
    gone.swap(q_);
  }

 private:
  std::mutex mu_;
  std::deque<viewerapp::StateWork> q_;
};

// One OpenH264 decoder for the whole process, since making one takes far
// longer than a run. Each model's screen gets a handle to it that it may
// close, and every run starts the decoder afresh from the stream
// configuration and a key picture (an IDR picture drops what earlier
// pictures left behind).
class SharedDecoder final : public openh264::videoDecoder {
 public:
  void Close() override { closed_ = true; }
  base::Result<const openh264::RGBAImage*> Decode(base::ByteView data, bool) override {
    if (closed_) return nullptr;
    return decoder().Decode(data);
  }
  static openh264::DecoderFactory factory() {
    return []() -> base::Result<std::unique_ptr<openh264::videoDecoder>> { return std::make_unique<SharedDecoder>(); };
  }

 private:
  static openh264::Decoder& decoder() {
    static std::unique_ptr<openh264::Decoder> d = [] {
      auto made = openh264::NewDecoder();
      if (!made) __builtin_trap();
      return std::move(*made);
    }();
    return *d;
  }
  bool closed_ = false;
};

// The stream configuration and first key unit of a small H.264 picture,
// made once by the real encoder.
struct VideoStart {
  base::Bytes config;
  base::Bytes key;
  int width = 64, height = 48;
};
inline const VideoStart& videoStart() {
  static const VideoStart v = [] {
    VideoStart s;
    auto enc = testkit::media::H264Encoder::create(s.width, s.height, {.bitrate = 200'000});
    if (!enc) __builtin_trap();
    auto f = (*enc)->encode(testkit::media::movingSquare(s.width, s.height, 0), true);
    if (!f || f->config.empty()) __builtin_trap();
    s.config = f->config;
    s.key = f->unit;
    return s;
  }();
  return v;
}

// The folder the models write into (preferences, address book, downloads);
// emptied after every run so that runs do not depend on each other.
inline std::filesystem::path& homeDir() {
  static std::filesystem::path h;
  return h;
}

// The folder downloads go to; it stays, the file in it is made anew.
inline std::filesystem::path downloadDir() { return homeDir() / "Downloads"; }

inline void makeHome(const char* name) {
  // The shared-memory folder where there is one: the model writes its
  // preferences and the download on every run.
  std::filesystem::path base = std::filesystem::exists("/dev/shm") ? std::filesystem::path("/dev/shm")
                                                                   : std::filesystem::temp_directory_path();
  homeDir() = base / (std::string(name) + "-" + std::to_string(::getpid()));
  std::filesystem::create_directories(homeDir());
  ::setenv("HOME", homeDir().c_str(), 1);
  for (const char* v : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"})
    ::unsetenv(v);
  std::filesystem::create_directories(downloadDir());
  (void)WorkQueue::get();
  (void)videoStart();
  // Removed at exit, with what the last run left.
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(homeDir(), ec);
  });
}

inline void emptyHome() {
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(homeDir(), ec))
    if (e.path() != downloadDir()) std::filesystem::remove_all(e.path(), ec);
}

// The name and local file of the running download.
inline constexpr std::string_view kDownloadName = "notes.txt";

// The buffers a download's writer and digest hand their bytes over in:
// larger than any run's download, so no run starts their threads, and
// small enough for the sanitizer's pooled allocator.
inline constexpr std::size_t kFeedSlotBytes = std::size_t(32) << 10;

// What of a live session a model is set up with.
enum Part : unsigned {
  kDownload = 1,  // a download in progress into a file of the target's own
  kTunnels = 2,   // tunnel streams 1 (open) and 2 (waiting for the host's answer)
  kSound = 4,     // sound on, with a player at 24000 Hz
  kVideo = 8,     // the decoder configured and a first picture decoded
  // Made as the program makes it (the preferences read, the local folder
  // not listed), and its home folder emptied after the run.
  kWhole = 16,
  kAll = 31,
};

// One model in a live session, torn down at the end of the run.
class LiveModel {
 public:
  explicit LiveModel(unsigned parts = kAll) : parts_(parts) {
    viewerapp::appOptions opt;
    opt.clock = &clock_;
    opt.clipboard = std::make_shared<MemClipboard>();
    opt.openPlayer = [dev = sound_](int rate) -> base::Result<std::shared_ptr<audioout::Player>> {
      if (dev->gone) return base::fail("open speakers: the sound device went away");
      return std::make_shared<InlinePlayer>(rate, dev);
    };
    opt.listLocalFolder = false;
    opt.makeDecoder = SharedDecoder::factory();
    if (parts & kWhole) {
      app_ = viewerapp::newApp("127.0.0.1", 9150, "viewer-0000000000000000", true, std::move(opt));
    } else {
      // The channel targets skip the preferences: their channels never read them.
      app_ = std::make_shared<viewerapp::App>(std::move(opt));
      std::lock_guard lk(app_->mu);
      app_->host = "127.0.0.1";
      app_->port = 9150;
      app_->device = "viewer-0000000000000000";
      app_->control = true;
    }
    auto& a = *app_;

    // The link, keyed so that sends are sealed like on a real one.
    const base::Bytes key(32, 0x42);
    auto sealer = e2e::NewSealer(key);
    auto opener = e2e::NewOpener(key);
    if (!sealer || !opener) __builtin_trap();
    cli_ = viewerapp::client::make(std::make_shared<SinkLink>(), "LAN");
    if (!cli_->adoptKeys(e2e::LinkKeys{std::move(*sealer), std::move(*opener), "abcd-efgh", base::Bytes(32, 7)}))
      __builtin_trap();
    {
      std::lock_guard lk(a.mu);
      a.cli = cli_;
      a.state = viewerapp::stConnected;
      a.gotRole = true;
      a.remotePlatform = "linux";
      // The clipboard poller is a thread of its own with a real clock: it is
      // taken as running so that an acceptance starts none.
      a.clip.clipStop = base::Signal{};
    }
    {
      // The writer of the transfers file runs inline here: its real-time
      // wait between two writes would hold the run.
      std::lock_guard lk(a.files.persistMu);
      a.files.persistGap = {};
    }
    {
      // A run's downloads are a few kilobytes: buffers of the usual size
      // (256 KiB) cost the sanitizer a mapping of their own each, made and
      // unmapped on every run, for nothing the run can fill.
      std::lock_guard lk(a.mu);
      a.files.feedSlotBytes = kFeedSlotBytes;
    }

    if (parts & kDownload) {
      // The download, begun: its file is open and hashed as data arrives.
      row_ = std::make_shared<viewerapp::xfer>();
      row_->dir = viewerapp::xferDown;
      row_->name = std::string(kDownloadName);
      row_->localPath = (downloadDir() / kDownloadName).string();
      row_->remoteDir = "/";
      row_->state = std::string(viewerapp::xsActive);
      row_->reqID = 0;  // a host too old to echo request IDs
      std::FILE* f = std::fopen(row_->localPath.c_str(), "w+");
      if (!f) __builtin_trap();
      std::lock_guard lk(a.mu);
      a.files.xfers.push_back(row_);
      a.files.active = row_;
      a.files.dlDone = std::make_shared<base::Chan<base::Error>>(1);
      a.files.dlFile = viewerapp::makeDlWriter(std::shared_ptr<std::FILE>(f, [](std::FILE* p) { std::fclose(p); }),
                                              row_->localPath, kFeedSlotBytes);
      a.files.dlHash = std::make_shared<viewerapp::sha256Stream>(kFeedSlotBytes);
      a.files.dlBegun = true;
    }

    if (parts & kTunnels) {
      // Nothing writes the streams' chunks out, so a full queue gives the
      // connection up at once rather than after the stall time.
      std::lock_guard lk(a.tun.tunMu);
      a.tun.stall = base::Duration::zero();
      a.tun.tunSeq = 2;
      a.tun.tunStreams[1] = std::make_shared<viewerapp::vStream>(localConn(), 1);
      auto w = std::make_shared<viewerapp::tunnelWait>();
      w->stream = std::make_shared<viewerapp::vStream>(localConn(), 1);
      a.tun.tunAcks[2] = w;
    }

    if (parts & kSound) {
      {
        std::lock_guard lk(a.mu);
        a.snd.audioOn = true;
      }
      a.startAudioPlayback(24000);
    }

    // The fuzzer stops any run that asks for more than its memory limit
    // (scripts/fuzz: 512 MB, with the sanitizer holding freed memory a
    // while), and every framebuffer is cleared when made, which for one
    // near the side limit takes longer than a whole run should. The model
    // plays a computer with 4 MiB free for the picture (1024 × 1024), so
    // larger screens take the "does not fit" path, as they would there.
    a.scr.setMemoryCheck([](std::size_t bytes) { return bytes <= (std::size_t(4) << 20); });

    if (parts & kVideo) {
      const auto& v = videoStart();
      a.scr.onVideoConfig(v.config, v.width, v.height);
      a.scr.onVideoFrame(v.key, true);
    }
    WorkQueue::get().drain();
  }

  ~LiveModel() {
    auto& q = WorkQueue::get();
    q.drain();
    viewerapp::clientPtr c;
    {
      std::lock_guard lk(app_->mu);
      c = std::exchange(app_->cli, nullptr);
    }
    if (c) c->close();
    app_->closeTunnelStreams();
    app_->stopAudioPlayback();
    app_->scr.reset();
    q.drain();
    q.clear();
    app_.reset();
    if (parts_ & kWhole) emptyHome();
  }

  viewerapp::App& app() { return *app_; }
  SoundDevice& sound() { return *sound_; }
  const viewerapp::xferPtr& download() const { return row_; }

 private:
  // A tunnelled program's connection: one end of a local socket pair whose
  // other end is gone. Each stream gets a pair of its own, so what one run
  // did to a connection (a stream that ended closes it) never shapes the
  // next run.
  static net::TcpConnPtr localConn() {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) __builtin_trap();
    ::close(fds[1]);
    auto s = net::Socket::adopt(fds[0], AF_UNIX);
    if (!s) __builtin_trap();
    return std::make_shared<net::TcpConn>(std::move(*s), net::Addr{}, net::Addr{});
  }

  const unsigned parts_;
  InstantClock clock_;
  std::shared_ptr<SoundDevice> sound_ = std::make_shared<SoundDevice>();
  viewerapp::AppPtr app_;
  viewerapp::clientPtr cli_;
  viewerapp::xferPtr row_;
};

}  // namespace fuzz
