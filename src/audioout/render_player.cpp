#include "audioout/render_player.hpp"

#include <fmt/format.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "audioout/jitter_buffer.hpp"
#include "base/chan.hpp"
#include "base/signal.hpp"
#include "base/stdlog.hpp"
#include "base/tasks.hpp"

namespace audioout {
namespace {

constexpr std::size_t kFeedChunks = 64;
constexpr auto kTick = std::chrono::milliseconds(10);

struct Renderers {
  std::mutex mu;
  std::condition_variable cv;
  int live = 0;
};
Renderers& renderers() {
  static Renderers* r = new Renderers;  // outlives static destruction
  return *r;
}

// What the player and its rendering task share; the task keeps it alive
// for as long as it runs, whatever happens to the player.
struct Shared {
  explicit Shared(int r) : rate(r) {}
  const int rate;
  base::Chan<base::Bytes> feed{kFeedChunks};
  base::Signal stop;
  base::Chan<base::Status> ready{1};
  std::once_flag closeOnce;
  std::mutex failMu;
  std::optional<base::Error> failure;
  std::atomic<bool> failed{false};
};

void run(std::shared_ptr<Shared> s, TargetFactory make) {
  auto target = make(s->rate);
  if (!target) {
    s->ready.trySend(std::unexpected(target.error()));
    return;
  }
  s->ready.trySend(base::Status{});
  jitterBuffer jb(s->rate);
  auto next = std::chrono::steady_clock::now() + kTick;
  while (!s->stop.fired()) {
    std::optional<base::Bytes> chunk;
    auto got = s->feed.recvUntil(chunk, next);
    if (got == base::ChanStatus::Closed || s->stop.fired()) break;
    if (got == base::ChanStatus::Ok) jb.push(*chunk);
    // The tick is due even while chunks keep arriving: a steady stream must
    // not hold the device back.
    auto now = std::chrono::steady_clock::now();
    if (now < next) continue;
    // After a stall (a slow device call) count afresh instead of ticking
    // in a burst.
    next = next + kTick > now ? next + kTick : now + kTick;
    if (auto st = jb.tick(**target); !st) {
      base::Error err = st.error().wrap("audioout: rendering stopped");
      base::stdlog(err.message());
      {
        std::lock_guard lk(s->failMu);
        s->failure = err;
      }
      s->failed = true;
      break;
    }
  }
  // What is still queued is dropped; the target closes the device here, on
  // the task that opened it.
  s->feed.close();
  s->feed.drain();
}

class renderPlayer final : public Player {
 public:
  explicit renderPlayer(std::shared_ptr<Shared> s) : s_(std::move(s)) {}
  ~renderPlayer() override { (void)Close(); }

  base::Status Close() override {
    std::call_once(s_->closeOnce, [&] {
      s_->stop.fire();
      s_->feed.close();
    });
    return {};
  }

  base::Status Write(base::ByteView pcm) override {
    if (s_->failed) {
      std::lock_guard lk(s_->failMu);
      return std::unexpected(*s_->failure);
    }
    if (pcm.empty()) return {};
    (void)s_->feed.trySend(base::Bytes(pcm.begin(), pcm.end()));  // full or closed: dropped
    return {};
  }

 private:
  std::shared_ptr<Shared> s_;
};

}  // namespace

int liveRenderers() {
  auto& r = renderers();
  std::lock_guard lk(r.mu);
  return r.live;
}

bool awaitRenderersIdle(std::chrono::milliseconds patience) {
  auto& r = renderers();
  std::unique_lock lk(r.mu);
  return r.cv.wait_for(lk, patience, [&] { return r.live == 0; });
}

base::Result<int> acceptRate(int rate) {
  if (rate <= 0) return kDefaultRate;
  if (rate < kMinRate || rate > kMaxRate) {
    auto msg = fmt::format("audioout: sample rate {} Hz out of range ({} to {})", rate, kMinRate, kMaxRate);
    base::stdlog("audioout: refused to open the speakers: " + msg);
    return base::fail(base::Code::Invalid, msg);
  }
  return rate;
}

base::Result<std::shared_ptr<Player>> openWith(int rate, TargetFactory make, Spawner spawn,
                                               std::chrono::milliseconds patience) {
  auto s = std::make_shared<Shared>(rate);
  auto& r = renderers();
  {
    std::lock_guard lk(r.mu);
    ++r.live;
  }
  auto task = [s, make = std::move(make)](std::stop_token end) {
    {
      // The end of the program stops the sound as Close does.
      std::stop_callback onEnd(end, [&s] { s->stop.fire(); });
      run(s, make);
    }
    auto& r = renderers();
    std::lock_guard lk(r.mu);
    --r.live;
    r.cv.notify_all();
  };
  bool started = true;
  if (spawn) {
    started = base::spawnOn("sound renderer", task, spawn);
  } else {
    base::spawn("sound renderer", task);
  }
  if (!started) {
    std::lock_guard lk(r.mu);
    --r.live;
    r.cv.notify_all();
    return base::fail(fmt::format("open speakers at {} Hz: cannot start the rendering task", rate));
  }
  auto player = std::make_shared<renderPlayer>(s);
  std::optional<base::Status> setup;
  if (s->ready.recvFor(setup, patience) != base::ChanStatus::Ok) {
    (void)player->Close();
    return base::fail(base::Code::Timeout, fmt::format("open speakers at {} Hz: no answer from the device", rate));
  }
  if (!*setup) return std::unexpected(setup->error());
  return std::shared_ptr<Player>(player);
}

}  // namespace audioout
