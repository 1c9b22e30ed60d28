// One session model fed whatever a hostile host sends on its channels:
// control messages into the dispatch, frame-channel records (tiles, sizes,
// video configuration and H.264 into the real decoder), tunnel frames, file
// protocol messages and data, and sound. Each record's first byte picks the
// channel. The model has no link, so nothing it answers leaves the process.
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>

#include "base/clock.hpp"
#include "clipboard/clipboard.hpp"
#include "fuzz/records.hpp"
#include "viewerapp/session/model.hpp"
#include "viewerapp/session/state_work.hpp"
#include "wire/msg.hpp"

namespace {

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

base::FakeClock& fakeClock() {
  static base::FakeClock c;
  return c;
}

// A session hands work to threads of their own (saving the address book,
// pollers), some of which sleep on the clock. Each run lets that work end,
// so runs do not pile threads on each other and the process never ends
// under a thread that still holds memory (the leak check at exit would
// report it).
void settle() {
  for (int i = 0; i < 50 && !viewerapp::waitStateWorkIdle(std::chrono::milliseconds(20)); i++)
    fakeClock().advance(std::chrono::hours(1));
}

}  // namespace

// Whatever the model writes (preferences, the address book, the quiet log)
// goes to a folder of the target's own, never the user's.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  std::string home = std::filesystem::temp_directory_path() / ("vyr-fuzz-session-" + std::to_string(::getpid()));
  std::filesystem::create_directories(home);
  ::setenv("HOME", home.c_str(), 1);
  for (const char* v : {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"})
    ::unsetenv(v);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  viewerapp::appOptions opt;
  opt.clock = &fakeClock();
  opt.clipboard = std::make_shared<MemClipboard>();
  opt.openPlayer = [](int) -> base::Result<std::shared_ptr<audioout::Player>> {
    return base::fail("no sound device in the fuzz target");
  };
  opt.listLocalFolder = false;
  auto app = viewerapp::newApp("127.0.0.1", 9, "viewer-0000000000000000", true, std::move(opt));
  for (auto& r : fuzz::records(data, size, 32)) {
    if (r.empty()) continue;
    base::ByteView body(r.data() + 1, r.size() - 1);
    switch (r[0] % 6) {
      case 0:
        if (auto m = wire::decode(base::asString(body))) app->onCtrl(*m);
        break;
      case 1:
        app->onFrame(body);
        break;
      case 2:
        app->onTunnel(body);
        break;
      case 3:
        app->onFile(true, body);
        break;
      case 4:
        app->onFile(false, body);
        break;
      case 5:
        app->onAudio(body);
        break;
    }
  }
  app->disconnect();
  app->closeTunnelStreams();
  app->stopAudioPlayback();
  settle();
  return 0;
}
