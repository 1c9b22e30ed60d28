// The cost of the viewer's frame path at 1920x1080 and of its tunnels.
//
// BM_DecodeOnly is the bare library decode (through the shim) of the host
// double's access units; BM_FullPath takes the same units as the session
// gets them, sealed records of frame-channel messages, through opening the
// record, the screen's message parse, the decode and the copy of the
// decoded picture into the screen; BM_FullPathWithView adds what the view
// takes once per drawn frame: the part it shows (here all of it, at 1:1)
// drawn into its own pixels, in the toolkit's byte order.
// The goal: the full path keeps at least 90 % of the bare decoder's frame
// rate. Separate runs of the two are seconds apart, and on a shared machine
// the load moves a run's rate by more than the difference measured, so the
// goal's ratio comes from BM_InTurns, which takes the same units through
// both in alternating turns (see there); the separate runs' ratios are
// printed too.
//
// Full-frame passes on the path of one decoded picture, and why each is
// there:
//   1. blitI420 copies the decoder's I420 planes into the screen (1.5 bytes
//      a pixel): the decoder reuses its planes for the next unit while the
//      view may not have drawn this picture yet, and the library has no
//      way to decode into planes the screen owns. The copy uses streaming
//      stores, so it costs one write of the planes: it does not read the
//      destination first or push the decoder's reference pictures out of
//      the cache.
//   2. The view has the part it shows drawn from those planes straight
//      into its own pixels, at the size it shows it and in the byte order
//      it draws (B, G, R, A, the toolkit's), at most once per drawn frame
//      and only after a change: the conversion itself, which the view
//      cannot skip (the toolkit draws 32-bit pixels), and when the picture
//      is scaled, the planes are scaled first (1.5 bytes a pixel) and
//      converted at the shown size. No copy of the whole picture is made
//      for the view: at 1:1 this is one pass over the shown pixels, and
//      the view's work never grows past its own size. The framebuffer is
//      held still meanwhile, without the screen lock, so a decode waits at
//      most for one such pass. A picture nobody draws is never converted.
//   (3.) Only when a JPEG tile arrives after a picture is that picture
//      converted into the RGBA framebuffer first, for the tile to draw
//      over; a pure video stream never takes this pass.
// Opening the record works in place, and the access unit is handed on as a
// view of the record: no copy of the compressed data either; the scan of
// each unit for parameter sets (refused when they announce too large a
// picture) looks for start codes with memchr. No buffer is allocated or
// zero-filled per picture: the planes, the framebuffer and the view's
// pixels are reused while the size stays.
//
// BM_TunnelThroughput carries a stream both ways through a live session
// over real loopback: local program → tunnel → sealed session → host
// double → loopback echo target and back.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <thread>
#include <vector>

#include "base/ending.hpp"
#include "base/bytes.hpp"
#include "e2e/aead.hpp"
#include "net/tcp.hpp"
#include "openh264/decoder.hpp"
#include "openh264/i420.hpp"
#include "openh264/shim.h"
#include "tests/base/temp_home.hpp"
#include "testkit/host/host_double.hpp"
#include "testkit/host/tunnel_host.hpp"
#include "testkit/media/fake_clipboard.hpp"
#include "testkit/media/fake_player.hpp"
#include "testkit/media/h264_encoder.hpp"
#include "testkit/media/pictures.hpp"
#include "viewerapp/session/model.hpp"
#include "viewerapp/senses/screen.hpp"

namespace {

using namespace std::chrono_literals;

constexpr int kW = 1920, kH = 1080, kFrames = 60;

// A screen-like stream: a detailed still background with a moving square,
// the first unit an IDR with its parameter sets.
const std::vector<testkit::media::EncodedFrame>& frames() {
  static const std::vector<testkit::media::EncodedFrame> out = [] {
    std::vector<testkit::media::EncodedFrame> v;
    auto enc = testkit::media::H264Encoder::create(kW, kH, {.bitrate = 12'000'000});
    if (!enc) return v;
    auto bg = testkit::media::noisePicture(kW, kH, 5);
    for (int i = 0; i < kFrames; ++i) {
      auto pic = bg;
      auto sq = testkit::media::movingSquare(kW, kH, i * 3, {0, 0, 0}, {250, 250, 250}, 200);
      for (std::size_t p = 0; p < pic.pix.size(); p += 4)
        if (sq.pix[p] == 250) pic.pix[p] = pic.pix[p + 1] = pic.pix[p + 2] = 250;
      auto f = (*enc)->encode(pic);
      if (f && !f->skipped) v.push_back(std::move(*f));
    }
    return v;
  }();
  return out;
}

void BM_DecodeOnly(benchmark::State& state) {
  const auto& fs = frames();
  std::vector<base::Bytes> units;
  for (const auto& f : fs) units.push_back(f.accessUnit());
  void* h = oh264dec_new();
  std::size_t i = 0, pictures = 0;
  for (auto _ : state) {
    const auto& u = units[i++ % units.size()];
    std::uint8_t *y, *u8, *v;
    int sy, sc, w, hgt;
    pictures += std::size_t(oh264dec_decode(h, u.data(), std::int32_t(u.size()), &y, &u8, &v, &sy, &sc, &w, &hgt));
    benchmark::DoNotOptimize(y);
  }
  oh264dec_free(h);
  state.SetItemsProcessed(std::int64_t(state.iterations()));
  state.counters["pictures"] = double(pictures);
}
BENCHMARK(BM_DecodeOnly)->Unit(benchmark::kMillisecond)->UseRealTime();

// The frame-channel messages of the stream: [3][flags][unit]; a key unit
// carries bit 0 and the configuration travels before it in a [2] message.
struct channelStream {
  base::Bytes config;                // [2][0][w][h][SPS+PPS]
  std::vector<base::Bytes> frames;   // [3][flags][unit]
};

const channelStream& messages() {
  static const channelStream out = [] {
    channelStream s;
    for (const auto& f : frames()) {
      if (!f.config.empty() && s.config.empty()) {
        s.config = {2, 0, 0, 0, 0, 0};
        base::putU16BE(s.config.data() + 2, kW);
        base::putU16BE(s.config.data() + 4, kH);
        s.config.insert(s.config.end(), f.config.begin(), f.config.end());
      }
      base::Bytes m = {3, std::uint8_t(f.key ? 1 : 0)};
      m.insert(m.end(), f.unit.begin(), f.unit.end());
      s.frames.push_back(std::move(m));
    }
    return s;
  }();
  return out;
}

// The viewer's side of the stream: the host's sealing (not the viewer's
// work, so never timed) and the viewer's opening, parse, decode and copy.
struct viewerPath {
  const base::Bytes key = base::Bytes(32, 0x42);
  const std::uint8_t channel = 1;
  e2e::Sealer sealer = e2e::NewSealer(key).value();
  e2e::Opener opener = e2e::NewOpener(key).value();
  viewerapp::screen scr;

  bool seal(const base::Bytes& msg, base::Bytes& record) {
    record.resize(msg.size() + 28);
    return sealer.sealInto(msg, base::ByteView(&channel, 1), record).has_value();
  }
  bool deliver(base::Bytes& record) {
    auto plain = opener.openInPlace(record, base::ByteView(&channel, 1));
    if (!plain) return false;
    scr.onFrame(*plain);
    return true;
  }
  // The stream configuration, as the host sends it before the first unit.
  bool configure(const channelStream& msgs) {
    base::Bytes record;
    return seal(msgs.config, record) && deliver(record);
  }
};

void fullPath(benchmark::State& state, bool withView) {
  const auto& msgs = messages();
  if (msgs.frames.empty()) {
    state.SkipWithError("no stream");
    return;
  }
  viewerPath path;
  auto& scr = path.scr;
  base::Bytes record;
  if (!path.configure(msgs)) {
    state.SkipWithError("configuration refused");
    return;
  }
  std::size_t i = 0;
  std::uint64_t shown = 0, lastChange = 0;
  std::vector<std::uint8_t> shownPx;
  for (auto _ : state) {
    const auto& m = msgs.frames[i++ % msgs.frames.size()];
    // Sealing is the host's work: not counted.
    state.PauseTiming();
    const bool sealed = path.seal(m, record);
    state.ResumeTiming();
    if (!sealed || !path.deliver(record)) {
      state.SkipWithError("record refused");
      break;
    }
    if (withView) {
      // What the view does once per drawn frame at 1:1: the part that
      // shows (here the whole picture) drawn into pixels of its own.
      const auto si = scr.info();
      if (si.ok && si.serial != shown) {
        shownPx.resize(std::size_t(si.w) * std::size_t(si.h) * 4);
        shown = scr.drawPart({0, 0, si.w, si.h, si.w, si.h}, shownPx.data(), si.w * 4);
        benchmark::DoNotOptimize(shownPx.data());
      }
    }
  }
  lastChange = scr.changes();
  state.SetItemsProcessed(std::int64_t(state.iterations()));
  state.counters["pictures"] = double(lastChange);
  state.counters["keyUnits"] = double(std::count_if(msgs.frames.begin(), msgs.frames.end(), [](const auto& m) { return m[1] & 1; }));
  if (withView) state.counters["drawn"] = double(shown);
}

void BM_FullPath(benchmark::State& state) { fullPath(state, false); }
BENCHMARK(BM_FullPath)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FullPathWithView(benchmark::State& state) { fullPath(state, true); }
BENCHMARK(BM_FullPathWithView)->Unit(benchmark::kMillisecond)->UseRealTime();

// The goal's measurement: the bare decoder and the full path in turns. On
// a shared machine the rate of a run moves with the other programs' load by
// more than the difference measured here, and the separate runs above are
// seconds apart; so each round takes the whole stream once through each of
// the two (same units, same order, each with its own decoder), timing each
// turn on its own, and the order alternates: bare then full, full then
// bare, so that each follows itself as often as the other. A round's ratio
// is the bare turn's time over the full turn's (the same units, so the
// ratio of their rates); the goal takes the median of the rounds' ratios,
// so that a burst of load in one turn does not decide it. The rates over
// all turns are shown beside it. The records of a turn are sealed before
// it starts (the host's work), the opening is timed.
constexpr int kRounds = 31;

void BM_InTurns(benchmark::State& state) {
  const auto& fs = frames();
  const auto& msgs = messages();
  if (msgs.frames.empty() || fs.size() != msgs.frames.size()) {
    state.SkipWithError("no stream");
    return;
  }
  std::vector<base::Bytes> units;
  for (const auto& f : fs) units.push_back(f.accessUnit());
  void* bare = oh264dec_new();
  viewerPath full;
  if (!bare || !full.configure(msgs)) {
    oh264dec_free(bare);
    state.SkipWithError("configuration refused");
    return;
  }
  std::vector<base::Bytes> records(msgs.frames.size());
  using clock = std::chrono::steady_clock;
  clock::duration spent[2] = {};
  std::size_t pictures = 0, turns[2] = {};
  std::vector<double> ratios;
  bool ok = true;
  auto turn = [&](int which) {
    const auto before = spent[which];
    if (which == 0) {
      const auto t0 = clock::now();
      for (const auto& u : units) {
        std::uint8_t *y, *u8, *v;
        int sy, sc, w, hgt;
        pictures += std::size_t(oh264dec_decode(bare, u.data(), std::int32_t(u.size()), &y, &u8, &v, &sy, &sc, &w, &hgt));
        benchmark::DoNotOptimize(y);
      }
      spent[0] += clock::now() - t0;
    } else {
      for (std::size_t k = 0; k < msgs.frames.size(); ++k) ok = ok && full.seal(msgs.frames[k], records[k]);
      const auto t0 = clock::now();
      for (auto& r : records) ok = ok && full.deliver(r);
      spent[1] += clock::now() - t0;
    }
    turns[which] += units.size();
    return spent[which] - before;
  };
  int round = 0;
  for (auto _ : state) {
    clock::duration took[2];
    took[round % 2] = turn(round % 2);
    took[1 - round % 2] = turn(1 - round % 2);
    ratios.push_back(std::chrono::duration<double>(took[0]).count() / std::chrono::duration<double>(took[1]).count());
    ++round;
  }
  oh264dec_free(bare);
  if (!ok) {
    state.SkipWithError("record refused");
    return;
  }
  auto rate = [&](int which) { return double(turns[which]) / std::chrono::duration<double>(spent[which]).count(); };
  state.counters["bare_fps"] = rate(0);
  state.counters["full_fps"] = rate(1);
  std::sort(ratios.begin(), ratios.end());
  const std::size_t n = ratios.size();
  state.counters["median_ratio"] = n == 0 ? 0.0 : n % 2 ? ratios[n / 2] : (ratios[n / 2 - 1] + ratios[n / 2]) / 2;
  state.counters["pictures"] = double(pictures);
  state.counters["shown"] = double(full.scr.changes());
}
BENCHMARK(BM_InTurns)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(kRounds);

void BM_I420ToRGBA(benchmark::State& state) {
  auto yuv = testkit::media::rgbaToI420(testkit::media::noisePicture(kW, kH, 9));
  openh264::RGBAImage out;
  openh264::I420Planes in{yuv.y.data(), yuv.u.data(), yuv.v.data(), kW, (kW + 1) / 2, kW, kH};
  for (auto _ : state) {
    (void)openh264::i420ToRGBA(in, out);
    benchmark::DoNotOptimize(out.pix.data());
  }
  state.SetItemsProcessed(std::int64_t(state.iterations()));
  state.SetBytesProcessed(std::int64_t(state.iterations()) * kW * kH * 4);
}
BENCHMARK(BM_I420ToRGBA)->Unit(benchmark::kMillisecond)->UseRealTime();

// A loopback target that echoes every byte.
struct EchoTarget {
  EchoTarget() {
    auto l = net::listenTcp(net::Addr(net::IP::loopbackV4(), 0));
    if (!l) return;
    ln = *l;
    acceptor = std::thread([this] {
      for (;;) {
        auto c = ln->accept();
        if (!c) return;
        conns.emplace_back([conn = *c] {
          std::vector<std::uint8_t> buf(64 * 1024);
          for (;;) {
            auto n = conn->read(buf);
            if (!n || *n == 0 || !conn->writeAll(base::ByteView(buf.data(), *n))) break;
          }
          (void)conn->close();
        });
      }
    });
  }
  ~EchoTarget() {
    if (ln) (void)ln->close();
    if (acceptor.joinable()) acceptor.join();
    for (auto& t : conns) t.join();
  }
  net::TcpListenerPtr ln;
  std::thread acceptor;
  std::vector<std::thread> conns;
};

// Bytes per iteration, each way.
constexpr std::size_t kTunnelBurst = 8 << 20;

void BM_TunnelThroughput(benchmark::State& state) {
  testhome::TempHome home;
  EchoTarget target;
  testkit::HostDouble host;
  std::shared_ptr<testkit::TunnelHost> tunHost;
  host.onSession([&](testkit::HostSession& s) {
    tunHost = testkit::TunnelHost::attach(s, {.mode = testkit::TunnelScript::Connect});
  });
  testkit::media::FakeOpener sound;
  viewerapp::appOptions o;
  o.clipboard = std::make_shared<testkit::media::FakeClipboard>();
  o.openPlayer = sound.opener();
  o.listLocalFolder = false;
  auto app = viewerapp::newApp(host.ip(), host.port(), "bench-device", true, std::move(o));
  app->connect();
  const auto until = std::chrono::steady_clock::now() + 20s;
  for (;;) {
    {
      std::lock_guard lk(app->mu);
      if (app->state == viewerapp::stConnected) break;
    }
    if (std::chrono::steady_clock::now() > until || !target.ln) {
      state.SkipWithError("no session with the host double");
      return;
    }
    std::this_thread::sleep_for(2ms);
  }
  // A free local port for the tunnel.
  int port = 0;
  if (auto l = net::listenTcp(net::Addr(net::IP::loopbackV4(), 0))) {
    port = (*l)->addr().port;
    (void)(*l)->close();
  }
  auto added = app->addTunnel(port, "127.0.0.1:" + std::to_string(target.ln->addr().port));
  auto conn = added ? net::dialTcp(net::Addr(net::IP::loopbackV4(), std::uint16_t(port)),
                                   std::chrono::steady_clock::now() + 10s)
                    : base::Result<net::TcpConnPtr>(std::unexpected(added.error()));
  if (!conn) {
    state.SkipWithError("no tunnel");
    app->disconnect();
    return;
  }
  const base::Bytes out(kTunnelBurst, 0x5a);
  std::vector<std::uint8_t> in(256 * 1024);
  for (auto _ : state) {
    std::thread w([&] { (void)(*conn)->writeAll(out); });
    std::size_t got = 0;
    (void)(*conn)->setReadDeadline(std::chrono::steady_clock::now() + 60s);
    while (got < kTunnelBurst) {
      auto n = (*conn)->read(in);
      if (!n || *n == 0) break;
      got += *n;
    }
    w.join();
    if (got != kTunnelBurst) {
      state.SkipWithError("the tunnel lost bytes");
      break;
    }
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(kTunnelBurst) * 2);
  (void)(*conn)->close();
  app->removeTunnel(port);
  app->disconnect();
}
BENCHMARK(BM_TunnelThroughput)->Unit(benchmark::kMillisecond)->UseRealTime();

// Prints the runs as usual and keeps each one's rate, for the goal line.
class RateReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      auto it = r.counters.find("items_per_second");
      if (it != r.counters.end() && r.run_type == Run::RT_Iteration) rates[r.benchmark_name()] = it->second;
      if (r.run_type == Run::RT_Iteration && r.run_name.function_name == "BM_InTurns")
        for (const char* k : {"bare_fps", "full_fps", "median_ratio"})
          if (auto c = r.counters.find(k); c != r.counters.end()) inTurns[k] = c->second;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> rates;
  std::map<std::string, double> inTurns;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RateReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  // The goal comes from the runs in turns; the separate runs are shown for
  // what they are, the same ratios measured seconds apart.
  auto separate = [&](const char* name) {
    const auto bare = rep.rates.find("BM_DecodeOnly/real_time");
    const auto path = rep.rates.find(name);
    return bare != rep.rates.end() && path != rep.rates.end() && bare->second > 0 ? path->second / bare->second * 100
                                                                                   : -1.0;
  };
  if (const double r = separate("BM_FullPath/real_time"); r >= 0)
    std::printf("separate runs: the full path at %.1f %% of the bare decoder's frame rate\n", r);
  if (const double r = separate("BM_FullPathWithView/real_time"); r >= 0)
    std::printf("separate runs: the full path with the view at %.1f %% of the bare decoder's frame rate\n", r);
  if (rep.inTurns.count("bare_fps") && rep.inTurns["bare_fps"] > 0) {
    const double b = rep.inTurns["bare_fps"];
    std::printf("in turns: bare decoder %.1f, full path %.1f frames/s over all turns (%.1f %%)\n", b,
                rep.inTurns["full_fps"], rep.inTurns["full_fps"] / b * 100);
    const double ratio = rep.inTurns["median_ratio"];
    std::printf("full path keeps %.1f %% of the bare decoder's frame rate, median of %d rounds (goal: at least 90 %%): %s\n",
                ratio * 100, kRounds, ratio >= 0.9 ? "met" : "NOT met");
  }
  benchmark::Shutdown();
  return base::endOfMain(0, std::chrono::seconds(5));
}
