// Sequential throughput of the remote drive against the transfer queue: a
// session on the loopback to the host double, which serves a temporary
// folder, and a file of 256 MiB (VYR_DRIVE_BENCH_MIB overrides) written and
// read through the mounted drive (1 MiB system calls), then uploaded and
// downloaded as rows of the transfer queue. Counters per run: MiBps, and
// for the drive the file-system requests per MiB. Beside them the codec
// work of one 1 MiB data-carrying request against a plain copy; goal lines
// at the end.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "base/ending.hpp"
#include "base/bytes.hpp"
#include "testkit/host/files_host.hpp"
#include "testkit/host/host_double.hpp"
#include "testkit/media/fake_clipboard.hpp"
#include "testkit/media/fake_player.hpp"
#include "tests/base/temp_home.hpp"
#include "viewerapp/drive/drive.hpp"
#include "viewerapp/session/model.hpp"
#include "viewerapp/session/state_work.hpp"
#include "wire/msg.hpp"

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Reads the variable afresh on every call, so the files made, the loops and the figures agree only
// while it stays unchanged during the run. The shift turns MiB into bytes: 64 gives 64 << 20 =
// 67108864.
std::int64_t fileBytes() {
  if (const char* e = std::getenv("VYR_DRIVE_BENCH_MIB")) return std::int64_t(std::atoll(e)) << 20;
  return std::int64_t(256) << 20;
}

// Tests pred before the clock, so a condition that already holds succeeds whatever the limit. pred
// runs on the calling thread with no lock held, which is why the predicates that read the session
// take app->mu themselves.
template <class Pred>
bool eventually(Pred pred, std::chrono::seconds limit = 600s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Fills buf with xorshift output, eight bytes a step, so the same seed gives the same bytes again.
// The + 1 gives seed 0 a state of 1; a state of zero would stay zero for good. A tail shorter than
// 8 bytes is left as it was; the buffers here are multiples of 1 MiB and have none.
void fillPattern(std::vector<char>& buf, std::uint64_t seed) {
  std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (std::size_t i = 0; i + 8 <= buf.size(); i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    std::memcpy(buf.data() + i, &x, 8);
  }
}

void makeFile(const fs::path& p, std::int64_t size, std::uint64_t seed) {
  std::vector<char> buf(1 << 20);
  std::FILE* f = std::fopen(p.c_str(), "wb");
  for (std::int64_t at = 0; at < size; at += std::int64_t(buf.size())) {
    // The offset goes into the seed so that the blocks differ: with seed 1 the first uses 1, the
    // second 1048577. The min below shortens the last block when size is not a whole number of
    // MiB.
    fillPattern(buf, seed + std::uint64_t(at));
    std::fwrite(buf.data(), 1, std::size_t(std::min<std::int64_t>(size - at, std::int64_t(buf.size()))), f);
  }
  std::fclose(f);
}

// The session, the host's folder and the mounted drive, made once.
struct Env {
  // Declared first and so destroyed last: the folders the host serves and the queue uses lie under
  // its root.
  testhome::TempHome home;
  testkit::HostDouble host;
  std::unique_ptr<testkit::FileHost> files;
  viewerapp::AppPtr app;
  std::string mp;
  // Empty when the whole set-up worked, else the reason of the step that failed; the drive
  // benchmarks skip themselves with it. The constructor returns early instead of throwing, so the
  // destructor still runs and takes down what was started.
  std::string error;

  fs::path hostDir() const { return home.root() / "host"; }
  fs::path localDir() const { return home.root() / "local"; }

  Env() {
    fs::create_directories(hostDir());
    fs::create_directories(localDir());
    files = std::make_unique<testkit::FileHost>(hostDir());
    files->serve(host);
    makeFile(hostDir() / "source.bin", fileBytes(), 1);
    makeFile(localDir() / "source.bin", fileBytes(), 2);
    viewerapp::appOptions o;
    o.clipboard = std::make_shared<testkit::media::FakeClipboard>();
    // Static, so it outlives both this constructor and the app that is given its opener.
    static testkit::media::FakeOpener opener;
    o.openPlayer = opener.opener();
    o.listLocalFolder = false;
    app = viewerapp::newApp(host.ip(), host.port(), "viewer-00112233aabbccdd", true, std::move(o));
    app->connect();
    // cli and state are read under one lock, so that they are seen as they stood at the same
    // moment.
    if (!eventually([&] {
          std::lock_guard lk(app->mu);
          return app->cli && app->state == viewerapp::stConnected;
        }, 30s)) {
      error = "the session did not connect";
      return;
    }
    // From here on a failure leaves the session connected: the queue benchmarks look only at app,
    // so they still run while the drive ones are skipped.
    if (!viewerapp::fuseInstalled()) {
      error = "FUSE is not usable here";
      return;
    }
    // The seams are replaced before mountDrive so that the mount already finds them: opening the
    // folder does nothing, and there is no delay before it.
    auto s = viewerapp::defaultDriveSeams();
    s.openFolder = [](const std::string&, std::function<void(std::string)>) {};
    s.openDelay = 0ms;
    viewerapp::setDriveSeams(*app, std::move(s));
    app->mountDrive("/");
    mp = app->driveMount();
    // An empty mount path fails at once. Otherwise the path must become a mount point within 20 s;
    // without this wait the benchmarks could open files in the plain directory beneath.
    if (mp.empty() || !eventually([&] { return viewerapp::isMountPoint(mp); }, 20s)) {
      std::lock_guard lk(app->mu);
      error = "the drive did not mount: " + app->files.driveMsg;
    }
  }
  // The drive goes first, and its tasks are waited for while the session and the host can still
  // answer them. The session, the host and its file side follow, then the app is released and its
  // state work awaited, all before home is destroyed with the members.
  ~Env() {
    app->stopDrive();
    eventually([] { return viewerapp::driveTasksRunning() == 0; }, 30s);
    app->disconnect();
    host.stop();
    files->stop();
    app.reset();
    viewerapp::waitStateWorkIdle(30000ms);
  }
};

// Points at main's Env only while the benchmarks run and owns nothing. The benchmarks use it
// without a null check, so they cannot run outside that span.
Env* env = nullptr;

void finish(benchmark::State& state, double seconds) {
  // The runs registered with UseManualTime report this time rather than one the library measures.
  state.SetIterationTime(seconds);
  state.SetBytesProcessed(state.iterations() * fileBytes());
  // 256 MiB in 1.28 s gives 200, just the goal. printGoals looks this counter up by its name.
  state.counters["MiBps"] = double(fileBytes()) / (1 << 20) / seconds;
}

double elapsed(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_DriveWrite(benchmark::State& state) {
  if (!env->error.empty()) return state.SkipWithError(env->error.c_str());
  std::vector<char> buf(1 << 20);
  fillPattern(buf, 3);
  for (auto _ : state) {
    // The host's count runs on across benchmarks, so only the difference belongs to this run: 1024
    // calls for 256 MiB make 4 requests per MiB.
    const int calls0 = env->files->stats().fsxCalls;
    const auto t0 = std::chrono::steady_clock::now();
    const int fd = ::open((env->mp + "/written.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return state.SkipWithError("open failed");
    for (std::int64_t at = 0; at < fileBytes(); at += std::int64_t(buf.size()))
      if (::write(fd, buf.data(), buf.size()) != ssize_t(buf.size())) return state.SkipWithError("write failed");
    ::close(fd);
    // Taken after close, so that whatever the drive still does while closing the file is part of
    // the figure.
    finish(state, elapsed(t0));
    state.counters["requests_per_MiB"] = double(env->files->stats().fsxCalls - calls0) / double(fileBytes() >> 20);
  }
  // Looks in the host's own folder rather than through the mount, and outside the timed part, to
  // see that the bytes reached the other side.
  if (fs::file_size(env->hostDir() / "written.bin") != std::uintmax_t(fileBytes()))
    state.SkipWithError("the host holds another size");
}

void BM_DriveRead(benchmark::State& state) {
  if (!env->error.empty()) return state.SkipWithError(env->error.c_str());
  std::vector<char> buf(1 << 20);
  for (auto _ : state) {
    const int calls0 = env->files->stats().fsxCalls;
    const auto t0 = std::chrono::steady_clock::now();
    const int fd = ::open((env->mp + "/source.bin").c_str(), O_RDONLY);
    if (fd < 0) return state.SkipWithError("open failed");
    std::int64_t total = 0;
    for (;;) {
      const ssize_t n = ::read(fd, buf.data(), buf.size());
      // Zero is the end of the file and a negative value an error; both end the loop, and the
      // comparison of total below tells them apart. A read may also return less than 1 MiB, hence
      // the sum.
      if (n <= 0) break;
      total += n;
    }
    ::close(fd);
    if (total != fileBytes()) return state.SkipWithError("short read");
    finish(state, elapsed(t0));
    state.counters["requests_per_MiB"] = double(env->files->stats().fsxCalls - calls0) / double(fileBytes() >> 20);
  }
}

// A finished row need not have succeeded, so callers check for xsDone afterwards. The lock is
// released between polls, leaving the session free to update the row.
bool waitRow(const viewerapp::xferPtr& row) {
  return eventually([&] {
    std::lock_guard lk(env->app->mu);
    return row->finished();
  });
}

void BM_QueueUpload(benchmark::State& state) {
  if (!env->app) return state.SkipWithError("no session");
  int n = 0;
  for (auto _ : state) {
    const std::string name = "queued-" + std::to_string(n++) + ".bin";
    const auto t0 = std::chrono::steady_clock::now();
    env->app->enqueueUploadToOW((env->localDir() / "source.bin").string(), "/", name, true, 0, "");
    viewerapp::xferPtr row;
    {
      std::lock_guard lk(env->app->mu);
      // Takes the newest row as the one just queued, which holds only while nothing else adds to
      // the queue in between.
      row = env->app->files.xfers.back();
    }
    if (!waitRow(row)) return state.SkipWithError("the upload did not finish");
    finish(state, elapsed(t0));
    std::lock_guard lk(env->app->mu);
    if (row->state != viewerapp::xsDone) return state.SkipWithError(("upload: " + row->err).c_str());
  }
}

void BM_QueueDownload(benchmark::State& state) {
  if (!env->app) return state.SkipWithError("no session");
  int n = 0;
  for (auto _ : state) {
    // A new name for each iteration, so no download meets the file of an earlier one.
    const std::string local = (env->localDir() / ("down-" + std::to_string(n++) + ".bin")).string();
    const auto t0 = std::chrono::steady_clock::now();
    auto row = env->app->enqueueDownloadTo("/", "source.bin", local, fileBytes(), 0, "");
    // The null test comes first because waitRow dereferences the row.
    if (!row || !waitRow(row)) return state.SkipWithError("the download did not finish");
    finish(state, elapsed(t0));
    std::lock_guard lk(env->app->mu);
    if (row->state != viewerapp::xsDone) return state.SkipWithError(("download: " + row->err).c_str());
  }
}

// The codec work of one data-carrying drive request of 1 MiB, beside a
// plain copy of the same bytes in the same run: Base64 both ways and the
// JSON of an "fsx-write" request both ways.
constexpr std::size_t kRequestData = std::size_t(1) << 20;

// Memory speed: 1 MiB copies walking through 64 MiB, so that they go to
// memory rather than stay in the caches.
void BM_CopyBaseline(benchmark::State& state) {
  constexpr std::size_t kSpan = std::size_t(64) << 20;
  std::vector<char> src(kSpan), dst(kSpan);
  fillPattern(src, 4);
  std::memset(dst.data(), 0, dst.size());
  std::size_t at = 0;
  for (auto _ : state) {
    std::memcpy(dst.data() + at, src.data() + at, kRequestData);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
    // Offsets go 0, 1, ... 63 MiB and back to 0. The span is a whole multiple of the copy size, so
    // no copy runs past the end.
    at = (at + kRequestData) % kSpan;
  }
  state.SetBytesProcessed(state.iterations() * std::int64_t(kRequestData));
}

void BM_Base64RoundTrip(benchmark::State& state) {
  std::vector<char> raw(kRequestData);
  fillPattern(raw, 5);
  const base::ByteView data(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size());
  for (auto _ : state) {
    auto text = base::base64Encode(data);
    auto back = base::base64Decode(text);
    if (!back || back->size() != raw.size()) return state.SkipWithError("base64 did not round-trip");
    benchmark::DoNotOptimize(back->data());
  }
  // Counts the raw 1 MiB once per round trip, not the longer Base64 text nor both directions, so
  // the rate compares directly with the plain copy's.
  state.SetBytesProcessed(state.iterations() * std::int64_t(kRequestData));
}

void BM_RequestJsonRoundTrip(benchmark::State& state) {
  std::vector<char> raw(kRequestData);
  fillPattern(raw, 6);
  wire::Msg m;
  m.Kind = "fsx-write";
  m.Path = "/folder/written.bin";
  m.Offset = 123 << 20;
  // Encoded before the loop, so the Base64 work stays out of the JSON figure.
  m.Data = base::base64Encode(base::ByteView(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()));
  for (auto _ : state) {
    auto text = wire::encode(m);
    if (!text) return state.SkipWithError("encode failed");
    auto back = wire::decode(*text);
    if (!back || back->Data.size() != m.Data.size()) return state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(back->Data.data());
  }
  state.SetBytesProcessed(state.iterations() * std::int64_t(kRequestData));
}

BENCHMARK(BM_CopyBaseline)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Base64RoundTrip)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RequestJsonRoundTrip)->Unit(benchmark::kMicrosecond);

// Iterations(1) and UseManualTime become part of the reported name, such as
// "BM_DriveWrite/iterations:1/manual_time". printGoals searches for that exact text, so a change
// here must be made there too.
BENCHMARK(BM_DriveWrite)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DriveRead)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QueueUpload)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_QueueDownload)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Prints the runs as usual and keeps each one's figures, for the goal lines.
class GoalReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      // Leaves out aggregates such as means and medians; if a benchmark is repeated, its last
      // run's figures stay.
      if (r.run_type != Run::RT_Iteration) continue;
      for (const auto& [k, v] : r.counters) figures[r.benchmark_name()][k] = v;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // Gives nothing when the run or the counter is absent, for instance after a filter on the
  // command line; the goal line is then left out.
  std::optional<double> get(const std::string& run, const std::string& counter) const {
    auto it = figures.find(run);
    if (it == figures.end()) return std::nullopt;
    auto c = it->second.find(counter);
    if (c == it->second.end()) return std::nullopt;
    return c->second;
  }
  std::map<std::string, std::map<std::string, double>> figures;
};

void printGoals(const GoalReporter& rep) {
  for (const auto& [run, what] : {std::pair{"BM_DriveWrite/iterations:1/manual_time", "writing"},
                                  std::pair{"BM_DriveRead/iterations:1/manual_time", "reading"}}) {
    if (auto v = rep.get(run, "MiBps")) {
      std::printf("drive %s a %lld MiB file %.1f MiB/s (goal: at least 200 MiB/s): %s\n", what,
                  static_cast<long long>(fileBytes() >> 20), *v, *v >= 200 ? "met" : "NOT met");
    }
  }
  // "Near memory speed": the round trip of a 1 MiB request's codec work
  // takes at most ten copies of the same bytes through memory.
  const auto copy = rep.get("BM_CopyBaseline", "bytes_per_second");
  for (const auto& [run, what] : {std::pair{"BM_Base64RoundTrip", "Base64 encode + decode"},
                                  std::pair{"BM_RequestJsonRoundTrip", "request JSON encode + decode"}}) {
    const auto v = rep.get(run, "bytes_per_second");
    if (!copy || !v || *copy <= 0) continue;
    // Both rates count the same bytes, so their ratio is the inverse ratio of times: 1200 MB/s
    // against a copy's 10000 is 0.12, about 8.3 copies' time, and meets the goal.
    const double share = *v / *copy;
    std::printf("%s of 1 MiB %.0f MB/s, %.1f %% of a memory copy's %.0f MB/s (goal: at least 10 %%): %s\n", what,
                *v / 1e6, share * 100, *copy / 1e6, share >= 0.10 ? "met" : "NOT met");
  }
}

}  // namespace

int main(int argc, char** argv) {
  // A mount namespace of its own, when the process may make one, so that
  // the drive is not seen outside.
  if (::geteuid() == 0 && ::unshare(CLONE_NEWNS) == 0)
    (void)::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  {
    // Built only after the arguments are accepted, since it writes large files and mounts the
    // drive. It also has to follow the unshare: that moves only the calling thread, and threads
    // started later inherit its namespace. The inner block tears everything down before the
    // library shuts down.
    Env e;
    env = &e;
    GoalReporter rep;
    benchmark::RunSpecifiedBenchmarks(&rep);
    env = nullptr;
    printGoals(rep);
  }
  benchmark::Shutdown();
  return base::endOfMain(0, std::chrono::seconds(5));
}
