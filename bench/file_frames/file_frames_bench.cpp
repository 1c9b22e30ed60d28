// The window's frames while an upload runs over a slow link and the user
// clicks through the remote folders. A session model is connected to the
// host double, which serves a folder of its own, over an in-memory link
// whose viewer end carries at most VYR_BENCH_LINK_KIB KiB/s (256 by
// default): each write waits until the link has carried the bytes before
// it, as a write to a slow socket does once its buffers are full, and the
// session's write lock is held for the whole of it. A 128 KiB chunk of the
// upload then keeps the link for half a second.
//
// The session tab draws its Files section in a headless window at 60
// frames a second; it enters a folder by a double click, waits for the
// listing, goes back up by the Up button, and so on, while the upload runs.
// Every frame is timed whole (the tab's cycle with the clicks it handles,
// and the drawing into pixels).
//
// The goal: every frame under 50 ms. Also shown: how long the listings
// took from the click to the pane (they wait behind the chunk on the link).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "base/ending.hpp"
#include "bench/common/file_rig.hpp"
#include "gui/headless.hpp"
#include "testkit/host/msg_pipe.hpp"
#include "viewerapp/views/ui.hpp"
#include "viewerapp/views/views.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using steady = std::chrono::steady_clock;

std::int64_t linkBytesPerSecond() {
  if (const char* e = std::getenv("VYR_BENCH_LINK_KIB")) return std::max<std::int64_t>(16, std::atoll(e)) << 10;
  return std::int64_t(256) << 10;
}

// The viewer's end of a link that carries at most `rate` bytes a second:
// a write returns once the link has carried it.
class SlowLinkEnd : public vtransport::Transport, public vtransport::Flusher {
 public:
  SlowLinkEnd(testkit::PipeEndPtr e, std::int64_t rate) : end_(std::move(e)), rate_(rate) {}

  base::Status Close() override { return end_->Close(); }
  base::Status Abort() override { return end_->Abort(); }
  base::Status SetReadDeadline(base::TimePoint t) override { return end_->SetReadDeadline(t); }
  base::Result<base::Bytes> ReadMsg() override { return end_->ReadMsg(); }
  base::Status WriteMsg(base::ByteView msg) override {
    steady::time_point done;
    {
      std::lock_guard lk(mu_);
      const auto now = steady::now();
      if (free_ < now) free_ = now;
      free_ += std::chrono::duration_cast<steady::duration>(std::chrono::duration<double>(double(msg.size()) / double(rate_)));
      done = free_;
    }
    std::this_thread::sleep_until(done);
    return end_->WriteMsg(msg);
  }
  void Flush(base::Duration limit) override { end_->Flush(limit); }
  vtransport::Flusher* flusher() override { return this; }

 private:
  testkit::PipeEndPtr end_;
  const std::int64_t rate_;
  std::mutex mu_;
  steady::time_point free_{};  // when the link has carried everything written so far
};

using benchrig::waitFor;


struct Result {
  bool ran = false;
  std::string why;
  std::vector<double> frameMs;
  std::vector<double> listingMs;
  int clicks = 0;
  std::int64_t uploadedBytes = 0;
};
Result result;

// The folders a user clicks through, and the session over a link that
// carries `rate` bytes a second.
bool startRig(benchrig::FileRig& rig, std::int64_t rate) {
  for (const char* d : {"alpha", "beta", "gamma"}) {
    fs::create_directories(rig.hostDir() / d / "inner");
    for (int i = 0; i < 40; ++i) std::ofstream(rig.hostDir() / d / ("file" + std::to_string(i) + ".txt")) << "x";
  }
  return rig.start(
      [&rig, rate](std::string_view, int, std::string_view, bool, base::Duration) {
        auto [viewerEnd, hostEnd] = testkit::msgPipe();
        rig.host.serveSession(hostEnd);
        return base::Result<viewerapp::clientPtr>(
            viewerapp::client::make(std::make_shared<SlowLinkEnd>(viewerEnd, rate), "LAN"));
      },
      [](viewerapp::App& a) { return a.files.remotePath == "/" && !a.files.remotePending; }, 60s);
}

void BM_FramesWhileUploadingOverASlowLink(benchmark::State& st) {
  const std::int64_t rate = linkBytesPerSecond();
  for (auto _ : st) {
    benchrig::FileRig rig;
    if (!startRig(rig, rate)) {
      st.SkipWithError("no accepted session with the host double");
      return;
    }
    viewerapp::App& a = *rig.app;
    auto u = viewerapp::newUI(rig.host.ip(), rig.host.port());
    u->tab = viewerapp::secFiles;
    gui::test::Frame fr({1280, 860});
    std::vector<double> frameMs;
    auto frame = [&] {
      fr.now += 16ms;
      const auto t0 = steady::now();
      fr.layout([&](gui::Context& c) { return viewerapp::layout(*u, a, c); });
      (void)fr.render();
      frameMs.push_back(std::chrono::duration<double, std::milli>(steady::now() - t0).count());
      std::this_thread::sleep_until(t0 + 16ms);
    };
    for (int i = 0; i < 10; ++i) frame();
    frameMs.clear();

    // An upload big enough to outlast the clicks.
    const fs::path big = rig.localDir() / "big.bin";
    {
      std::ofstream out(big, std::ios::binary);
      std::vector<char> buf(1 << 20, 'v');
      for (int i = 0; i < 16; ++i) out.write(buf.data(), std::streamsize(buf.size()));
    }
    a.background([p = big.string()](viewerapp::App& m) { m.armUploadBatchInto("/", {p}); });
    // The bytes of it sent so far (the session's moved figure counts them
    // only once the host confirms the file).
    auto uploaded = [&] {
      std::lock_guard lk(a.mu);
      std::int64_t sent = 0;
      for (const auto& r : a.files.xfers)
        if (r->dir == viewerapp::xferUp) sent = std::max(sent, r->done);
      return sent;
    };
    if (!waitFor([&] { return uploaded() >= (std::int64_t(256) << 10); }, 60s)) {
      st.SkipWithError("the upload did not start");
      return;
    }

    auto remote = [&] {
      std::lock_guard lk(a.mu);
      return std::make_pair(a.files.remotePath, a.files.remotePending);
    };
    // Clicks through the folders while the upload runs.
    std::vector<double> listingMs;
    int clicks = 0;
    const char* folders[] = {"alpha", "beta", "gamma"};
    for (int round = 0; round < 12 && uploaded() < (std::int64_t(15) << 20); ++round) {
      const auto [path, pending] = remote();
      if (pending) break;
      const bool atTop = path == "/";
      std::string want;
      const auto clickAt = steady::now();
      if (atTop) {
        const std::string name = folders[round / 2 % 3];
        const auto& vis = u->remoteVis.out;
        const auto it = std::find_if(vis.begin(), vis.end(), [&](const auto& e) { return e.Name == name; });
        if (it == vis.end()) break;
        const void* tag = &u->remoteRows[std::size_t(it - vis.begin())];
        const gui::PointF p = fr.centreOf(tag);
        fr.move(p);
        for (int i = 0; i < 2; ++i) {
          fr.press(p);
          frame();
          fr.release(p);
          frame();
        }
        want = "/" + name;
      } else {
        const gui::PointF p = fr.centreOf(&u->remoteUpBtn);
        fr.move(p);
        fr.press(p);
        frame();
        fr.release(p);
        frame();
        want = "/";
      }
      ++clicks;
      // Frames go on while the listing comes; a pane that never gets it
      // ends the run.
      const auto limit = steady::now() + 30s;
      for (;;) {
        const auto [now, waiting] = remote();
        if (now == want && !waiting) break;
        if (steady::now() > limit) {
          st.SkipWithError(("no listing of " + want).c_str());
          return;
        }
        frame();
      }
      listingMs.push_back(std::chrono::duration<double, std::milli>(steady::now() - clickAt).count());
      for (int i = 0; i < 20; ++i) frame();
    }
    result.ran = true;
    result.frameMs = frameMs;
    result.listingMs = listingMs;
    result.clicks = clicks;
    result.uploadedBytes = uploaded();
    const double longest = frameMs.empty() ? 0 : *std::max_element(frameMs.begin(), frameMs.end());
    st.counters["frames"] = double(frameMs.size());
    st.counters["longest_frame_ms"] = longest;
    st.counters["clicks"] = clicks;
    // Nothing more to carry: the upload is stopped with the session.
    a.disconnect();
  }
}
BENCHMARK(BM_FramesWhileUploadingOverASlowLink)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

double percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, std::size_t(q * double(v.size() - 1) + 0.5))];
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!result.ran) return 0;
  const double longest = percentile(result.frameMs, 1.0);
  std::printf("frames while uploading over a link of %lld KiB/s and clicking %d folders: %zu frames, "
              "median %.1f ms, 99th percentile %.1f ms, longest %.1f ms (goal: every frame under 50 ms): %s\n",
              static_cast<long long>(linkBytesPerSecond() >> 10), result.clicks, result.frameMs.size(),
              percentile(result.frameMs, 0.5), percentile(result.frameMs, 0.99), longest,
              longest < 50 ? "met" : "NOT met");
  std::printf("listings from the click to the pane: median %.0f ms, longest %.0f ms; %.1f MiB uploaded meanwhile\n",
              percentile(result.listingMs, 0.5), percentile(result.listingMs, 1.0),
              double(result.uploadedBytes) / double(1 << 20));
  return base::endOfMain(0, std::chrono::seconds(5));
}
