// A whole file through the transfer engine and back: a session model
// connected over a real loopback WebSocket, sealed, to the host double,
// which keeps the file in a folder of its own. One iteration uploads the
// file (data frames, the host's check of the SHA-256, its "file-result")
// and downloads it again (written and hashed on the read loop, checked at
// "download-end"). Beside it the machine's SHA-256 rate over the same
// buffer sizes, measured in the same run: the goal is an end-to-end rate
// of at least 40 % of it. Memory must stay flat however large the file:
// the peak resident size is reset before each transfer and its growth
// during it reported (peak_growth_MiB) against a fixed bound.
//
// The size defaults to 1 GiB; VYR_BENCH_XFER_MIB changes it.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "base/ending.hpp"
#include "base/clock.hpp"
#include "bench/common/file_rig.hpp"
#include "bench/common/resident.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::int64_t fileBytes() {
  if (const char* e = std::getenv("VYR_BENCH_XFER_MIB")) return std::int64_t(std::atoll(e)) << 20;
  return std::int64_t(1) << 30;
}

void writeFile(const fs::path& p, std::int64_t size) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  std::vector<std::uint64_t> buf((4 << 20) / 8);
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  for (std::int64_t at = 0; at < size;) {
    for (auto& w : buf) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      w = x;
    }
    const auto n = std::min<std::int64_t>(size - at, std::int64_t(buf.size() * 8));
    out.write(reinterpret_cast<const char*>(buf.data()), std::streamsize(n));
    at += n;
  }
}

using benchrig::residentBytes;
using benchrig::resetPeak;
using benchrig::waitFor;

// The machine's SHA-256 rate over frames of the transfer's size.
void BM_Sha256(benchmark::State& st) {
  std::vector<std::uint8_t> buf(131072, 0x5a);
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  const std::int64_t total = std::int64_t(256) << 20;
  for (auto _ : st) {
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    for (std::int64_t at = 0; at < total; at += std::int64_t(buf.size()))
      EVP_DigestUpdate(ctx, buf.data(), buf.size());
    EVP_DigestFinal_ex(ctx, out, &n);
    benchmark::DoNotOptimize(out);
  }
  EVP_MD_CTX_free(ctx);
  st.SetBytesProcessed(st.iterations() * total);
}
BENCHMARK(BM_Sha256)->Unit(benchmark::kMillisecond)->UseRealTime();

using Rig = benchrig::FileRig;

std::string stateOf(viewerapp::App& a, const viewerapp::xferPtr& r, bool* verified) {
  std::lock_guard lk(a.mu);
  *verified = r->verified;
  return r->state + (r->err.empty() ? "" : ": " + r->err);
}

bool finish(viewerapp::App& a, const viewerapp::xferPtr& r, benchmark::State& st) {
  bool verified = false;
  std::string s;
  const bool ended = waitFor(
      [&] {
        s = stateOf(a, r, &verified);
        return s != "queued" && s != "active" && s != "verifying";
      },
      600s);
  if (!ended || s != "done" || !verified) {
    st.SkipWithError(("the transfer ended as " + s + (verified ? "" : ", unverified")).c_str());
    return false;
  }
  return true;
}

// direction: 0 upload, 1 download, 2 both.
void BM_Transfer(benchmark::State& st) {
  const int direction = int(st.range(0));
  const std::int64_t size = fileBytes();
  Rig rig;
  if (!rig.start()) {
    st.SkipWithError("no accepted session with the host double");
    return;
  }
  const fs::path src = rig.localDir() / "big.bin";
  writeFile(src, size);
  if (direction == 1) fs::copy_file(src, rig.hostDir() / "big.bin");
  int i = 0;
  std::int64_t growth = 0;
  const bool peakKnown = resetPeak();
  const std::int64_t before = residentBytes("VmRSS:");
  for (auto _ : st) {
    const std::string back = (rig.localDir() / ("back" + std::to_string(i++) + ".bin")).string();
    if (direction != 1) {
      rig.app->enqueueUploadToOW(src.string(), "/", "big.bin", true, 0, "");
      viewerapp::xferPtr up;
      {
        std::lock_guard lk(rig.app->mu);
        up = rig.app->files.xfers.back();
      }
      if (!finish(*rig.app, up, st)) return;
    }
    if (direction != 0) {
      auto down = rig.app->enqueueDownloadTo("/", "big.bin", back, size, 0, "");
      if (!finish(*rig.app, down, st)) return;
    }
    st.PauseTiming();
    growth = std::max(growth, residentBytes("VmHWM:") - before);
    fs::remove(back);
    st.ResumeTiming();
  }
  st.SetBytesProcessed(st.iterations() * size * (direction == 2 ? 2 : 1));
  if (peakKnown && before > 0) st.counters["peak_growth_MiB"] = double(growth) / (1 << 20);
}
BENCHMARK(BM_Transfer)
    ->ArgName("dir")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Prints the runs as usual and keeps each one's rate, for the goal lines.
class RateReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      auto it = r.counters.find("bytes_per_second");
      if (it != r.counters.end() && r.run_type == Run::RT_Iteration) rates[r.benchmark_name()] = it->second;
      auto g = r.counters.find("peak_growth_MiB");
      if (g != r.counters.end() && r.run_type == Run::RT_Iteration) growth[r.benchmark_name()] = g->second;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> rates, growth;
};

// The bound of the memory goal: a few dozen buffers of the largest record
// on each side; a buffer kept per record would pass it after 0.1 % of the
// gibibyte.
constexpr double kFlatMiB = 64;

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RateReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  const auto sha = rep.rates.find("BM_Sha256/real_time");
  const struct {
    const char* name;
    const char* what;
  } dirs[] = {{"BM_Transfer/dir:0/iterations:1/real_time", "upload"},
              {"BM_Transfer/dir:1/iterations:1/real_time", "download"}};
  for (const auto& d : dirs) {
    const auto it = rep.rates.find(d.name);
    if (sha == rep.rates.end() || it == rep.rates.end() || sha->second <= 0) continue;
    const double ratio = it->second / sha->second;
    std::printf("%s %.0f MB/s, %.1f %% of SHA-256's %.0f MB/s (goal: at least 40 %%): %s\n", d.what, it->second / 1e6,
                ratio * 100, sha->second / 1e6, ratio >= 0.4 ? "met" : "NOT met");
  }
  for (const auto& d : dirs) {
    if (rep.rates.find(d.name) == rep.rates.end()) continue;
    const auto g = rep.growth.find(d.name);
    if (g == rep.growth.end()) {
      std::printf("%s: peak memory not measured (this system cannot reset the peak) (goal: flat): NOT met\n", d.what);
      continue;
    }
    std::printf("%s of %lld MiB: peak memory grew by %.1f MiB (goal: flat, under %.0f MiB): %s\n", d.what,
                static_cast<long long>(fileBytes() >> 20), g->second, kFlatMiB, g->second < kFlatMiB ? "met" : "NOT met");
  }
  benchmark::Shutdown();
  return base::endOfMain(0, std::chrono::seconds(5));
}
