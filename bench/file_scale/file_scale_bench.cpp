// The file side at the size of a big folder, end to end: a session model
// connected to the host double on loopback, and the session tab drawing its
// Files section in a headless window (the tab's whole cycle and the drawing
// into pixels, the clicks made on its buttons).
//
// Eight figures, each with its goal:
// - 500 small downloads land in the open local folder, which holds 100,000
//   files: every frame under 16 ms while they come in (each finished file
//   lists that folder again);
// - a filter is typed, one character a frame apart, over a remote folder of
//   200,000 entries: every frame under 16 ms;
// - Select all in that folder, DOWNLOAD, and STOP ALL while the rows are
//   still being queued, the host failing each fetch at once so that rows
//   run as fast as they can: the time from the frame that took the STOP ALL
//   click to the last "fs-get" that reached the host, under 100 ms;
// - Select all and DOWNLOAD in that folder, as a mouse clicks them: the
//   longest frame of each click (its press, its release and the frame
//   after), under 16 ms; and the time from the DOWNLOAD click to the frame
//   that first shows the batch's line with STOP ALL, under 100 ms;
// - the same batch with the host holding its first fetch, so that every row
//   stays queued: what the queued batch costs in memory, per row. The goal
//   is 256 bytes a row: the remote listing the rows were picked from holds
//   each entry once already (a name and five numbers, some 100 bytes), and
//   a queued row need only hold its name and size besides what the batch
//   shares (the folders, the batch's name); a full row with its progress,
//   rates and texts is several times that;
// - uploads started into the folder a batch of 200,000 waiting uploads goes
//   to: the session lock held by each, under 1 ms.
//
// The sizes can be made smaller for a quick look: VYR_BENCH_LOCAL_FILES,
// VYR_BENCH_DOWNLOADS and VYR_BENCH_ROWS.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/ending.hpp"
#include "bench/common/file_rig.hpp"
#include "gui/headless.hpp"
#include "testkit/host/host_double.hpp"
#include "uitext/uitext.hpp"
#include "viewerapp/views/ui.hpp"
#include "viewerapp/views/views.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using steady = std::chrono::steady_clock;

int sizeFromEnv(const char* name, int dflt) {
  if (const char* e = std::getenv(name)) return std::max(1, std::atoi(e));
  return dflt;
}
const int kLocalFiles = sizeFromEnv("VYR_BENCH_LOCAL_FILES", 100'000);
const int kDownloads = sizeFromEnv("VYR_BENCH_DOWNLOADS", 500);
const int kRows = sizeFromEnv("VYR_BENCH_ROWS", 200'000);

double ms(steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, std::size_t(q * double(v.size() - 1) + 0.5))];
}

// The resident memory of this process, in bytes.
double rssBytes() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return double(std::stoll(line.substr(6))) * 1024.0;
  return 0;
}

// The session tab in a headless window, its frames timed whole.
struct Window {
  viewerapp::App& a;
  std::unique_ptr<viewerapp::ui> u;
  gui::test::Frame fr{{1280, 860}};
  std::function<void(gui::Context&)> before;  // runs first in the next frame (to give a field the focus)
  std::vector<double> frameMs, layoutMs;
  bool timing = false;

  Window(viewerapp::App& app, const std::string& host, int port) : a(app), u(viewerapp::newUI(host, port)) {
    u->tab = viewerapp::secFiles;
  }
  // One frame at 60 a second: the tab's cycle, then the drawing.
  void frame() {
    fr.now += 16ms;
    const auto t0 = steady::now();
    fr.layout([&](gui::Context& c) {
      if (before) std::exchange(before, nullptr)(c);
      return viewerapp::layout(*u, a, c);
    });
    const auto t1 = steady::now();
    (void)fr.render();
    if (timing) {
      frameMs.push_back(ms(steady::now() - t0));
      layoutMs.push_back(ms(t1 - t0));
    }
    std::this_thread::sleep_until(t0 + 16ms);
  }
  void frames(int n) {
    for (int i = 0; i < n; ++i) frame();
  }
  // A mouse click: the press in one frame, the release in the next.
  bool click(const void* tag) {
    const auto r = fr.rectOf(tag);
    if (!r) return false;
    const gui::PointF p = fr.centreOf(tag);
    fr.move(p);
    fr.press(p);
    frame();
    fr.release(p);
    frame();
    return true;
  }
  bool shows(std::string_view part) const {
    for (const auto& t : fr.texts())
      if (t.find(part) != std::string::npos) return true;
    return false;
  }
};

// ---- 1. Downloads into a folder of 100,000 files.

struct LandingResult {
  bool ran = false;
  std::vector<double> frameMs;
  int relists = 0;
  double seconds = 0;
};
LandingResult landing;

void makeFiles(const fs::path& dir, int n, const char* pattern, std::string_view content) {
  fs::create_directories(dir);
  char name[64];
  for (int i = 0; i < n; ++i) {
    std::snprintf(name, sizeof name, pattern, i);
    const int fd = ::open((dir / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) continue;
    if (!content.empty()) (void)!::write(fd, content.data(), content.size());
    ::close(fd);
  }
}

void BM_DownloadsLandInABigFolder(benchmark::State& st) {
  for (auto _ : st) {
    benchrig::FileRig rig;
    makeFiles(rig.hostDir(), kDownloads, "incoming-%04d.txt", "a small file that came down\n");
    const fs::path many = rig.localDir() / "many";
    makeFiles(many, kLocalFiles, "file-%07d.dat", "");
    if (!rig.start(nullptr, [](viewerapp::App& a) { return a.files.remotePath == "/" && !a.files.remotePending; })) {
      st.SkipWithError("no accepted session with the host double");
      return;
    }
    viewerapp::App& a = *rig.app;
    a.localBrowse(many.string(), "");
    auto localCount = [&] {
      std::lock_guard lk(a.mu);
      return a.files.localPath == many.string() ? a.files.localEntries.size() : std::size_t(0);
    };
    if (!benchrig::waitFor([&] { return localCount() == std::size_t(kLocalFiles); }, 120s)) {
      st.SkipWithError("the local folder was never listed");
      return;
    }
    Window w(a, rig.host.ip(), rig.host.port());
    w.frames(20);
    // Select all in the remote pane, DOWNLOAD into the open local folder.
    w.u->remoteAllBtn.click();
    w.frame();
    w.timing = true;
    w.u->downloadBtn.click();
    const auto start = steady::now();
    std::int64_t lastVer = 0;
    int relists = 0;
    {
      std::lock_guard lk(a.mu);
      lastVer = a.files.localListVer;
    }
    // Each new listing of the folder the frames saw.
    auto noteListing = [&] {
      std::lock_guard lk(a.mu);
      if (a.files.localListVer != lastVer) {
        lastVer = a.files.localListVer;
        ++relists;
      }
    };
    auto finished = [&] {
      std::lock_guard lk(a.mu);
      if (a.files.xfers.empty()) return false;
      for (const auto& r : a.files.xfers)
        if (!r->finished()) return false;
      return !a.files.relistRunning && a.files.localEntries.size() == std::size_t(kLocalFiles + kDownloads);
    };
    bool done = false;
    for (const auto limit = steady::now() + 600s; steady::now() < limit;) {
      w.frame();
      noteListing();
      if (rig.files->stats().downloadsCompleted >= kDownloads && finished()) {
        done = true;
        break;
      }
    }
    if (!done) {
      st.SkipWithError("the downloads did not all land");
      return;
    }
    w.frames(10);
    landing.ran = true;
    landing.frameMs = w.frameMs;
    if (std::getenv("VYR_BENCH_ALL_FRAMES")) {
      std::printf("layout: ");
      for (double x : w.layoutMs) std::printf("%.1f ", x);
      std::printf("\n");
    }
    landing.relists = relists;
    landing.seconds = ms(steady::now() - start) / 1000;
    st.counters["longest_frame_ms"] = percentile(w.frameMs, 1.0);
  }
}
BENCHMARK(BM_DownloadsLandInABigFolder)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- 2-4. A remote folder of 200,000 entries.

enum class GetAnswer { failAtOnce, hold };

// A host whose folder "/big" lists kRows files; every "fs-get" is recorded
// with the time it arrived and answered as `answer` says.
struct BigHost {
  testhome::TempHome home;
  testkit::HostDouble host;
  std::shared_ptr<testkit::media::FakeClipboard> clip = std::make_shared<testkit::media::FakeClipboard>();
  testkit::media::FakeOpener opener;
  viewerapp::AppPtr app;
  std::string listing;  // the encoded answer for "/big"
  std::atomic<GetAnswer> answer{GetAnswer::failAtOnce};
  std::mutex mu;
  std::vector<steady::time_point> gets;
  std::vector<std::thread> senders;

  fs::path localDir() const { return home.root() / "local"; }

  bool start() {
    fs::create_directories(localDir());
    wire::Msg l;
    l.Kind = "fs-listing";
    l.Path = "/big";
    l.Parent = "/";
    l.Entries.reserve(std::size_t(kRows));
    for (int i = 0; i < kRows; ++i)
      l.Entries.push_back({"holiday-photo-" + std::to_string(1000000 - i) + ".jpg", false, 100'000 + i,
                           1'700'000'000 + i, 0, 0, false});
    listing = wire::encode(l).value_or(std::string());
    host.onSession([this](testkit::HostSession& s) {
      s.onCtrl("fs-list", [this](testkit::HostSession& hs, const wire::Msg& m) {
        std::string json;
        if (m.Path == "/big") {
          auto copy = wire::decode(listing);
          if (!copy) return;
          copy->ID = m.ID;
          json = wire::encode(*copy).value_or(std::string());
        } else {
          wire::Msg small;
          small.Kind = "fs-listing";
          small.ID = m.ID;
          small.Path = m.Path;
          small.Entries.push_back({"big", true, 0, 1'700'000'000, 0, 0, false});
          json = wire::encode(small).value_or(std::string());
        }
        auto self = hs.shared_from_this();
        std::lock_guard lk(mu);
        senders.emplace_back([self, json = std::move(json)] { (void)self->send(2, base::asBytes(json)); });
      });
      s.onCtrl("fs-get", [this](testkit::HostSession& hs, const wire::Msg& m) {
        {
          std::lock_guard lk(mu);
          gets.push_back(steady::now());
        }
        if (answer == GetAnswer::hold) return;
        wire::Msg e;
        e.Kind = "fs-error";
        e.Name = m.Name;
        e.Error = "no such file";
        (void)hs.sendCtrl(e);
      });
    });
    viewerapp::appOptions o;
    o.dial = viewerapp::defaultDialSeams(nullptr);
    o.dial->upgrade = [](viewerapp::AppPtr, std::string, viewerapp::clientPtr) {};
    o.clipboard = clip;
    o.openPlayer = opener.opener();
    o.listLocalFolder = false;
    app = viewerapp::newApp(host.ip(), host.port(), "viewer-00112233aabbccdd", true, std::move(o));
    app->connect();
    if (!benchrig::waitFor([&] { return shown(""); }, 30s)) return false;
    app->remoteBrowse("/big", "");
    app->localBrowse(localDir().string(), "");
    const bool ok = benchrig::waitFor(
        [&] {
          std::lock_guard lk(app->mu);
          return app->files.localPath == localDir().string() && app->files.remotePath == "/big" &&
                 !app->files.remotePending;
        },
        120s);
    if (!ok) {
      std::lock_guard lk(app->mu);
      std::fprintf(stderr, "local %s, remote %s (%s, %s), %zu entries\n", app->files.localPath.c_str(),
                   app->files.remotePath.c_str(), app->files.remotePending ? "pending" : "answered",
                   app->files.remoteErr.c_str(), app->files.remoteEntries.size());
      for (const auto& l : app->logSnapshot()) std::fprintf(stderr, "  %s\n", l.c_str());
    }
    return ok;
  }
  bool shown(const std::string& path) {
    std::lock_guard lk(app->mu);
    // The top folder's own answer holds the one folder "big".
    return app->cli && app->state == viewerapp::stConnected && app->files.remotePath == path &&
           !app->files.remotePending && !app->files.remoteEntries.empty();
  }
  std::vector<steady::time_point> getTimes() {
    std::lock_guard lk(mu);
    return gets;
  }
  ~BigHost() {
    if (app) app->disconnect();
    host.stop();
    {
      std::lock_guard lk(mu);
      for (auto& t : senders)
        if (t.joinable()) t.join();
    }
    app.reset();
    (void)viewerapp::waitStateWorkIdle(std::chrono::seconds(60));
  }
};

struct FilterResult {
  bool ran = false;
  std::vector<double> frameMs;
  std::string typed;
};
FilterResult filtering;

void BM_FilterTypedInABigFolder(benchmark::State& st) {
  for (auto _ : st) {
    BigHost h;
    if (!h.start()) {
      st.SkipWithError("the big listing never reached the pane");
      return;
    }
    Window w(*h.app, h.host.ip(), h.host.port());
    w.frames(20);
    w.before = [&](gui::Context& c) { w.u->remoteFilterEd.focus(c); };
    w.frames(3);
    const std::string typed = "photo-987";
    w.timing = true;
    for (char ch : typed) {
      w.fr.type(std::string(1, ch));
      w.frames(4);
    }
    w.frames(20);
    filtering.ran = true;
    filtering.frameMs = w.frameMs;
    if (std::getenv("VYR_BENCH_ALL_FRAMES")) {
      std::printf("layout: ");
      for (double x : w.layoutMs) std::printf("%.1f ", x);
      std::printf("\n");
    }
    filtering.typed = typed;
    st.counters["longest_frame_ms"] = percentile(w.frameMs, 1.0);
  }
}
BENCHMARK(BM_FilterTypedInABigFolder)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

struct StopResult {
  bool ran = false;
  bool stoppedDuringQueuing = false;
  std::size_t requestsBefore = 0, requestsAfter = 0;
  double lastAfterMs = 0;  // from the STOP ALL frame to the last request
  double watchedMs = 0;
  std::string shelf;  // the batch line after the stop
};
StopResult stopping;

// The batch's line on the shelf ("N files" and its status), as the tab
// draws it.
std::string batchLine(Window& w) {
  for (const auto& t : w.fr.texts())
    if (t.ends_with(" files")) return t;
  return {};
}

void BM_StopAllWhileQueuing(benchmark::State& st) {
  for (auto _ : st) {
    BigHost h;
    h.answer = GetAnswer::failAtOnce;
    if (!h.start()) {
      st.SkipWithError("the big listing never reached the pane");
      return;
    }
    Window w(*h.app, h.host.ip(), h.host.port());
    w.frames(20);
    w.u->remoteAllBtn.click();
    w.frame();
    w.u->downloadBtn.click();
    w.frame();
    // The rows run as they come; STOP ALL once a few hundred went out.
    const auto limit = steady::now() + 60s;
    while (h.getTimes().size() < 300 && steady::now() < limit) w.frame();
    if (!w.click(&w.u->xferCancelAllBtn)) {
      st.SkipWithError("STOP ALL was not shown");
      return;
    }
    const auto stopAt = steady::now();
    stopping.requestsBefore = h.getTimes().size();
    {
      // Whether the batch was still being queued: not every row of it
      // had been asked for or made yet.
      std::lock_guard lk(h.app->mu);
      stopping.stoppedDuringQueuing = stopping.requestsBefore < std::size_t(kRows);
    }
    const auto watch = steady::now() + 3s;
    while (steady::now() < watch) w.frame();
    const auto gets = h.getTimes();
    stopping.requestsAfter = gets.size();
    stopping.lastAfterMs = gets.empty() ? 0 : std::max(0.0, ms(gets.back() - stopAt));
    stopping.watchedMs = ms(watch - stopAt);
    stopping.shelf = batchLine(w);
    stopping.ran = true;
  }
}
BENCHMARK(BM_StopAllWhileQueuing)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

struct MemoryResult {
  bool ran = false;
  double before = 0, after = 0, peak = 0;
  double queueSeconds = 0;
  std::string shelf;
};

// The memory the process uses: the window draws nothing for a while, as a
// window whose user looks on (what the viewer hands back goes then), and
// what the allocator still keeps of freed blocks is given back too, so that
// two figures taken this way differ by what is live.
double liveBytes(Window& w) {
  std::this_thread::sleep_for(1500ms);
  ::malloc_trim(0);
  const double rss = rssBytes();
  w.frame();
  return rss;
}
MemoryResult memory;

void BM_ABigBatchQueued(benchmark::State& st) {
  for (auto _ : st) {
    BigHost h;
    h.answer = GetAnswer::hold;
    if (!h.start()) {
      st.SkipWithError("the big listing never reached the pane");
      return;
    }
    Window w(*h.app, h.host.ip(), h.host.port());
    w.frames(20);
    w.u->remoteAllBtn.click();
    w.frames(5);
    memory.before = liveBytes(w);
    w.u->downloadBtn.click();
    const auto start = steady::now();
    // As the shelf writes the count: grouped as the language groups it.
    const std::string all = uitext::FillGrouped(uitext::T("%d files"), {std::int64_t(kRows)});
    bool queued = false;
    for (const auto limit = steady::now() + 900s; steady::now() < limit;) {
      w.frame();
      memory.peak = std::max(memory.peak, rssBytes());
      if (batchLine(w) == all) {
        queued = true;
        break;
      }
    }
    if (!queued) {
      st.SkipWithError("the batch was never queued whole");
      return;
    }
    memory.queueSeconds = ms(steady::now() - start) / 1000;
    w.frames(10);
    memory.peak = std::max(memory.peak, rssBytes());
    // What the queued batch keeps, once what its queuing used is gone.
    memory.after = liveBytes(w);
    memory.shelf = batchLine(w);
    memory.ran = true;
  }
}
BENCHMARK(BM_ABigBatchQueued)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

struct ClickResult {
  bool ran = false;
  std::vector<double> selectAllMs, downloadMs;  // the frames of each click (press, release, the one after)
  double toLineMs = 0;                          // from the DOWNLOAD click to the frame showing its line and STOP ALL
  int framesToLine = 0;
  std::string line;
};
ClickResult clicking;

// The batch's line as the shelf shows it before its first file is queued
// ("N selected", "checking…") or after ("N files").
bool showsBatchLine(Window& w) {
  return (w.shows(" selected") && w.shows("checking\u2026")) || !batchLine(w).empty();
}

void BM_SelectAllAndDownloadClicks(benchmark::State& st) {
  for (auto _ : st) {
    BigHost h;
    h.answer = GetAnswer::hold;
    if (!h.start()) {
      st.SkipWithError("the big listing never reached the pane");
      return;
    }
    Window w(*h.app, h.host.ip(), h.host.port());
    w.frames(20);
    // Select all, as a mouse clicks it: the press, the release (the click's
    // frame) and the frame after, each timed whole.
    w.timing = true;
    if (!w.click(&w.u->remoteAllBtn)) {
      st.SkipWithError("Select all was not drawn");
      return;
    }
    w.frame();
    clicking.selectAllMs = w.frameMs;
    w.timing = false;
    w.frameMs.clear();
    w.frames(5);
    if (w.u->remoteSel.size() != std::size_t(kRows)) {
      st.SkipWithError("Select all did not select every row");
      return;
    }
    // DOWNLOAD the same way; then frames until one shows the batch's line
    // with STOP ALL.
    const auto r = w.fr.rectOf(&w.u->downloadBtn);
    if (!r) {
      st.SkipWithError("DOWNLOAD was not drawn");
      return;
    }
    const gui::PointF p = w.fr.centreOf(&w.u->downloadBtn);
    w.fr.move(p);
    w.fr.press(p);
    w.timing = true;
    w.frame();
    w.fr.release(p);
    const auto clickAt = steady::now();  // the release's frame takes the click
    w.frame();
    w.frame();
    clicking.downloadMs = w.frameMs;
    w.timing = false;
    int n = 2;
    const auto limit = steady::now() + 600s;
    while (!(w.fr.rectOf(&w.u->xferCancelAllBtn) && showsBatchLine(w)) && steady::now() < limit) {
      w.frame();
      ++n;
    }
    if (!(w.fr.rectOf(&w.u->xferCancelAllBtn) && showsBatchLine(w))) {
      st.SkipWithError("the batch's line never showed");
      return;
    }
    clicking.toLineMs = ms(steady::now() - clickAt);
    clicking.framesToLine = n;
    for (const auto& t : w.fr.texts())
      if (t.ends_with(" selected") || t.ends_with(" files")) clicking.line = t;
    clicking.ran = true;
    (void)w.click(&w.u->xferCancelAllBtn);
    w.frames(5);
  }
}
BENCHMARK(BM_SelectAllAndDownloadClicks)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- 6. An upload started beside a big upload batch.
//
// A batch of kRows files going up into "/big", all but its window of rows
// still waiting to be made rows, and new uploads of a few files into the
// same folder: what starting each one holds the session lock for, to find
// those of its names that are already on their way (the look the upload
// makes before it queues anything). The session model is not connected, so
// nothing of the batch runs meanwhile. Goal: under 1 ms each, however big
// the batch.

struct BesideResult {
  bool ran = false;
  std::vector<double> heldMs;  // each start's hold of the lock
  std::size_t found = 0;       // names of the last start found on their way
};
BesideResult beside;

void BM_UploadStartedBesideABigBatch(benchmark::State& st) {
  for (auto _ : st) {
    testhome::TempHome home;
    viewerapp::appOptions o;
    o.clipboard = std::make_shared<testkit::media::FakeClipboard>();
    testkit::media::FakeOpener opener;
    o.openPlayer = opener.opener();
    o.listLocalFolder = false;
    auto a = viewerapp::newApp("127.0.0.1", 9, "viewer-00112233aabbccdd", true, std::move(o));
    const viewerapp::bookHold batch = a->holdNewBatch("", viewerapp::xferUp, kRows);
    const auto at = std::make_shared<const viewerapp::xferFolders>(
        viewerapp::xferFolders{"/big", (home.root() / "local" / "big").string()});
    for (int i = 0; i < kRows; ++i) {
      viewerapp::waitingFile f;
      f.at = at;
      f.name = "holiday-photo-" + std::to_string(1000000 - i) + ".jpg";
      f.size = 100'000 + i;
      if (!a->queueFile(batch.batch(), "", viewerapp::xferUp, std::move(f))) {
        st.SkipWithError("the batch would not take its files");
        return;
      }
    }
    // Uploads of a few files each: new names, and names of the batch's
    // first, middle and last files.
    beside.heldMs.clear();
    for (int i = 0; i < 200; ++i) {
      const std::set<std::string> names{"new-" + std::to_string(i) + ".txt", "notes.txt",
                                        "holiday-photo-" + std::to_string(1000000 - (i * 997) % kRows) + ".jpg",
                                        "holiday-photo-" + std::to_string(1000000 - (kRows - 1)) + ".jpg"};
      const auto t0 = steady::now();
      const auto found = a->uploadingInto("/big", "/", names);
      beside.heldMs.push_back(ms(steady::now() - t0));
      beside.found = found.size();
    }
    beside.ran = true;
    a->cancelBatch(batch.batch());
    (void)viewerapp::waitStateWorkIdle(std::chrono::seconds(60));
  }
}
BENCHMARK(BM_UploadStartedBesideABigBatch)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void printBeside() {
  if (!beside.ran) return;
  const double longest = percentile(beside.heldMs, 1.0);
  std::printf("starting an upload into the folder a batch of %d waiting uploads goes to: the session lock held %.3f ms "
              "at the median, %.3f ms at the longest of %zu starts (%zu of the last one's 4 names found on their "
              "way) (goal: under 1 ms): %s\n",
              kRows, percentile(beside.heldMs, 0.5), longest, beside.heldMs.size(), beside.found,
              longest < 1 ? "met" : "NOT met");
}

// Frame times as "1.2, 3.4 ms".
std::string joinMs(const std::vector<double>& f) {
  std::string s;
  char one[32];
  for (double x : f) {
    std::snprintf(one, sizeof one, "%s%.1f", s.empty() ? "" : ", ", x);
    s += one;
  }
  return s + " ms";
}

void frameLine(const char* what, const std::vector<double>& f, double goal) {
  if (std::getenv("VYR_BENCH_ALL_FRAMES")) {
    for (double x : f) std::printf("%.1f ", x);
    std::printf("\n");
  }
  const double longest = percentile(f, 1.0);
  std::printf("%s: %zu frames, median %.1f ms, 99th percentile %.1f ms, longest %.1f ms (goal: every frame under "
              "%.0f ms): %s\n",
              what, f.size(), percentile(f, 0.5), percentile(f, 0.99), longest, goal,
              longest < goal ? "met" : "NOT met");
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (landing.ran) {
    const std::string what = "frames of the Files section while " + std::to_string(kDownloads) +
                             " small downloads land in a local folder of " + std::to_string(kLocalFiles) +
                             " files (" + std::to_string(landing.relists) + " new listings of it, " +
                             std::to_string(int(landing.seconds + 0.5)) + " s)";
    frameLine(what.c_str(), landing.frameMs, 16);
  }
  if (filtering.ran) {
    const std::string what = "frames of the Files section while \"" + filtering.typed +
                             "\" is typed into the filter of a remote folder of " + std::to_string(kRows) + " entries";
    frameLine(what.c_str(), filtering.frameMs, 16);
  }
  if (stopping.ran) {
    const bool stillComing = stopping.lastAfterMs >= stopping.watchedMs - 100;
    std::printf("STOP ALL while a batch of %d rows was %s: %zu fetches before it, %zu after; the last reached the "
                "host %.1f ms after it%s; the batch then reads \"%s\" (goal: the last within 100 ms): %s\n",
                kRows, stopping.stoppedDuringQueuing ? "still being queued" : "queued", stopping.requestsBefore,
                stopping.requestsAfter - stopping.requestsBefore, stopping.lastAfterMs,
                stillComing ? " (and they were still coming when the watch ended)" : "", stopping.shelf.c_str(),
                stopping.lastAfterMs < 100 ? "met" : "NOT met");
  }
  if (clicking.ran) {
    auto longest = [](const std::vector<double>& f) { return percentile(f, 1.0); };
    std::printf("longest frame of the Select all click in a remote folder of %d entries: %.1f ms (frames %s) (goal: "
                "under 16 ms): %s\n",
                kRows, longest(clicking.selectAllMs), joinMs(clicking.selectAllMs).c_str(),
                longest(clicking.selectAllMs) < 16 ? "met" : "NOT met");
    std::printf("longest frame of the DOWNLOAD click of those %d entries: %.1f ms (frames %s) (goal: under 16 ms): "
                "%s\n",
                kRows, longest(clicking.downloadMs), joinMs(clicking.downloadMs).c_str(),
                longest(clicking.downloadMs) < 16 ? "met" : "NOT met");
    std::printf("from the DOWNLOAD click to the frame that first shows the batch's line (\"%s\") with STOP ALL: "
                "%.1f ms, %d frames (goal: under 100 ms): %s\n",
                clicking.line.c_str(), clicking.toLineMs, clicking.framesToLine,
                clicking.toLineMs < 100 ? "met" : "NOT met");
  }
  if (memory.ran) {
    const double perRow = (memory.after - memory.before) / double(kRows);
    std::printf("memory of a batch of %d rows queued (%.1f s to queue, the batch reads \"%s\"): %.1f MiB more, %.0f "
                "bytes a row (goal: at most 256 bytes a row): %s\n",
                kRows, memory.queueSeconds, memory.shelf.c_str(), (memory.after - memory.before) / double(1 << 20),
                perRow, perRow <= 256 ? "met" : "NOT met");
    std::printf("  while it was being queued: at most %.1f MiB more, %.0f bytes a row\n",
                (memory.peak - memory.before) / double(1 << 20), (memory.peak - memory.before) / double(kRows));
  }
  printBeside();
  return base::endOfMain(0, std::chrono::seconds(10));
}
