// Reliable UDP over loopback through the damaging forwarder, beside TCP over
// loopback: goodput of a bulk transfer, message latency of a paced stream,
// and how long a lost tail takes to arrive. Counters per run:
//   goodput_MBps, p50_ms, p99_ms, tail_ms, resent_pct, and
//   inflight_ceiling_B (what one round trip can carry: window × payload).
// The goal lines at the end compare runs of the same invocation: goodput
// without loss or delay, goodput at 20 ms each way against the window's
// ceiling, goodput at 1 % loss against no loss at the same delay, and the
// paced messages' p99 against 2 ms plus the link delay.
#include <benchmark/benchmark.h>

#include <pthread.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <mutex>
#include <thread>
#include <vector>

#include "base/ending.hpp"
#include "base/bytes.hpp"
#include "net/tcp.hpp"
#include "net/udp.hpp"
#include "rudp/conn.hpp"
#include "rudp/packet.hpp"
#include "testkit/udp/forwarder.hpp"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::size_t kBulkMessage = 16 * 1024;
constexpr std::size_t kPacedMessage = 1024;
constexpr int kPacedCount = 300;
constexpr auto kPacedGap = 5ms;

void bigBuffers(net::UdpConn& s) {
  s.control([](int fd) {
    int buf = 4 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buf, sizeof buf);
    return ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &buf, sizeof buf);
  });
}

// One end of a reliable UDP link on a real socket, wired as a punched
// session is: runs of datagrams read and sent with one system call each.
struct End {
  net::UdpConnPtr sock;
  std::mutex mu;
  net::Addr peer;
  rudp::ConnPtr conn;
  std::thread reader;
  End() {
    sock = *net::listenUdp(net::Addr(net::IP::loopbackV4(), 0));
    bigBuffers(*sock);
    auto to = [this] {
      std::lock_guard lk(mu);
      return peer;
    };
    conn = rudp::New(
        [this, to](base::ByteView d) -> base::Status {
          auto p = to();
          if (!p.valid()) return {};
          return sock->writeTo(d, p);
        },
        25ms, 30s, 8s,
        rudp::Options{.sendBatch = [this, to](std::span<const base::ByteView> run) {
          auto p = to();
          if (p.valid()) (void)sock->writeManyTo(run, p);
        }});
    reader = std::thread([this] {
      pthread_setname_np(pthread_self(), "bench-read");
      net::ReadSlots buffers(*sock);
      auto& slots = buffers.slots;
      std::vector<base::ByteView> run;
      for (;;) {
        auto n = sock->readManyFrom(slots);
        if (!n) return;
        run.clear();
        for (std::size_t i = 0; i < *n; ++i) {
          net::eachDatagram(slots[i].buf.data(), slots[i].d, [&](base::ByteView d) { run.push_back(d); });
        }
        {
          std::lock_guard lk(mu);
          peer = slots[*n - 1].d.from;
        }
        conn->DeliverMany(run);
      }
    });
  }
  ~End() {
    conn->Close();
    conn->Done().waitFor(5s);
    sock->close();
    reader.join();
  }
};

// A message link under test: rudp through the forwarder, or TCP.
class Link {
 public:
  virtual ~Link() = default;
  virtual bool send(base::ByteView m) = 0;
  virtual std::optional<base::Bytes> recv() = 0;
};

class RudpLink : public Link {
 public:
  RudpLink(double loss, std::chrono::milliseconds delay) {
    testkit::udp::Impairment imp{.loss = loss, .delay = delay};
    fw_ = std::move(*testkit::udp::Forwarder::start(b_.sock->localAddr(), {.toTarget = imp, .toClient = imp}));
    std::lock_guard lk(a_.mu);
    a_.peer = fw_->face();
  }
  bool send(base::ByteView m) override { return a_.conn->SendMessage(m).has_value(); }
  std::optional<base::Bytes> recv() override {
    b_.conn->SetReadDeadline(Clock::now() + 60s);
    auto m = b_.conn->ReadMessage();
    if (!m) return std::nullopt;
    return std::move(*m);
  }
  void dropNext(int n) {
    // The next n DATA packets toward B are lost once each.
    auto left = std::make_shared<std::atomic<int>>(n);
    testkit::udp::Impairment imp{.delay = delay_};
    imp.drop = [left](base::ByteView d) { return d[0] == rudp::kTypeData && left->fetch_sub(1) > 0; };
    fw_->setImpairment(imp, {.delay = delay_});
  }
  void setDelay(std::chrono::milliseconds d) { delay_ = d; }
  rudp::Stats stats() const { return a_.conn->stats(); }

 private:
  End b_, a_;
  std::unique_ptr<testkit::udp::Forwarder> fw_;
  std::chrono::milliseconds delay_{0};
};

class TcpLink : public Link {
 public:
  TcpLink() {
    auto l = *net::listenTcp(net::Addr(net::IP::loopbackV4(), 0));
    std::thread acc([&] { srv_ = *l->accept(); });
    cli_ = *net::dialTcp(l->addr(), Clock::now() + 5s);
    acc.join();
    cli_->setNoDelay(true);
  }
  bool send(base::ByteView m) override {
    std::uint8_t len[4];
    base::putU32BE(len, static_cast<std::uint32_t>(m.size()));
    return writeAll(len) && writeAll(m);
  }
  std::optional<base::Bytes> recv() override {
    std::uint8_t len[4];
    if (!readAll(len)) return std::nullopt;
    base::Bytes m(base::getU32BE(len));
    if (!readAll(m)) return std::nullopt;
    return m;
  }

 private:
  bool writeAll(base::ByteView b) {
    while (!b.empty()) {
      auto n = cli_->write(b);
      if (!n) return false;
      b = b.subspan(*n);
    }
    return true;
  }
  bool readAll(std::span<std::uint8_t> b) {
    while (!b.empty()) {
      auto n = srv_->read(b);
      if (!n || *n == 0) return false;
      b = b.subspan(*n);
    }
    return true;
  }
  net::TcpConnPtr cli_, srv_;
};

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// Bulk: bytes per second of whole messages read at the far end.
double bulk(Link& link, std::size_t total) {
  base::Bytes msg(kBulkMessage, 0x5a);
  std::size_t count = total / kBulkMessage;
  auto t0 = Clock::now();
  std::thread sender([&] {
    for (std::size_t i = 0; i < count; ++i) {
      if (!link.send(msg)) return;
    }
  });
  std::size_t got = 0;
  for (; got < count; ++got) {
    if (!link.recv()) break;
  }
  sender.join();
  double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  return static_cast<double>(got * kBulkMessage) / secs;
}

// Paced: one message every kPacedGap carrying its send time; latency in ms.
std::vector<double> paced(Link& link) {
  std::vector<double> lat;
  std::thread sender([&] {
    base::Bytes msg(kPacedMessage, 1);
    auto next = Clock::now();
    for (int i = 0; i < kPacedCount; ++i) {
      std::this_thread::sleep_until(next);
      next += kPacedGap;
      base::putU64BE(msg.data(), static_cast<std::uint64_t>(Clock::now().time_since_epoch().count()));
      if (!link.send(msg)) return;
    }
  });
  for (int i = 0; i < kPacedCount; ++i) {
    auto m = link.recv();
    if (!m) break;
    Clock::time_point sent{Clock::duration(base::getU64BE(m->data()))};
    lat.push_back(std::chrono::duration<double, std::milli>(Clock::now() - sent).count());
  }
  sender.join();
  return lat;
}

void BM_Rudp(benchmark::State& state) {
  double loss = static_cast<double>(state.range(0)) / 100.0;
  auto delay = std::chrono::milliseconds(state.range(1));
  std::size_t total = delay.count() == 0 ? (32u << 20) : (12u << 20);
  double goodput = 0, p50 = 0, p99 = 0, tail = 0, resent = 0;
  for (auto _ : state) {
    RudpLink link(loss, delay);
    link.setDelay(delay);
    goodput = bulk(link, total);
    auto st = link.stats();
    resent = st.dataSent ? 100.0 * static_cast<double>(st.retransmits) / static_cast<double>(st.dataSent) : 0;
    auto lat = paced(link);
    p50 = percentile(lat, 0.50);
    p99 = percentile(lat, 0.99);
    // A lost tail: the last three packets of a short burst are lost once.
    {
      base::Bytes small(500, 3);
      link.dropNext(0);
      for (int i = 0; i < 4; ++i) link.send(small);
      for (int i = 0; i < 4; ++i) link.recv();
      link.dropNext(3);
      auto t0 = Clock::now();
      for (int i = 0; i < 3; ++i) link.send(small);
      for (int i = 0; i < 3; ++i) link.recv();
      tail = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    }
  }
  state.counters["goodput_MBps"] = goodput / 1e6;
  state.counters["p50_ms"] = p50;
  state.counters["p99_ms"] = p99;
  state.counters["tail_ms"] = tail;
  state.counters["resent_pct"] = resent;
  state.counters["inflight_ceiling_B"] = static_cast<double>(rudp::kWindow * rudp::kMaxPayload);
}

void BM_Tcp(benchmark::State& state) {
  double goodput = 0, p50 = 0, p99 = 0;
  for (auto _ : state) {
    TcpLink link;
    goodput = bulk(link, 256u << 20);
    auto lat = paced(link);
    p50 = percentile(lat, 0.50);
    p99 = percentile(lat, 0.99);
  }
  state.counters["goodput_MBps"] = goodput / 1e6;
  state.counters["p50_ms"] = p50;
  state.counters["p99_ms"] = p99;
}

}  // namespace

// Arguments: loss in percent, added delay per direction in ms.
BENCHMARK(BM_Rudp)
    ->ArgsProduct({{0, 1, 5}, {0, 20}})
    ->ArgNames({"loss_pct", "delay_ms"})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Tcp)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

namespace {

// Prints the runs as usual and keeps each one's counters, for the goal lines.
class GoalReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (r.run_type != Run::RT_Iteration) continue;
      auto& c = counters[r.benchmark_name()];
      for (const auto& [k, v] : r.counters) c[k] = v;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // The counter of the run with these arguments, if it ran.
  std::optional<double> get(int lossPct, int delayMs, const std::string& counter) const {
    auto name = "BM_Rudp/loss_pct:" + std::to_string(lossPct) + "/delay_ms:" + std::to_string(delayMs) +
                "/iterations:1/real_time";
    auto it = counters.find(name);
    if (it == counters.end()) return std::nullopt;
    auto c = it->second.find(counter);
    if (c == it->second.end()) return std::nullopt;
    return c->second;
  }
  std::map<std::string, std::map<std::string, double>> counters;
};

const char* verdict(bool met) { return met ? "met" : "NOT met"; }

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  GoalReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  if (auto g = rep.get(0, 0, "goodput_MBps")) {
    std::printf("goodput without loss or delay %.1f MB/s (goal: at least 150 MB/s): %s\n", *g, verdict(*g >= 150));
  }
  // The window's ceiling at 20 ms each way: one window of payload per 40 ms round trip.
  const double ceiling = static_cast<double>(rudp::kWindow * rudp::kMaxPayload) / 0.040 / 1e6;
  auto g20 = rep.get(0, 20, "goodput_MBps");
  if (g20) {
    double r = *g20 / ceiling;
    std::printf("goodput at 20 ms delay %.2f MB/s, %.1f %% of the window's ceiling %.2f MB/s (goal: at least 90 %%): %s\n",
                *g20, r * 100, ceiling, verdict(r >= 0.9));
  }
  if (auto l = rep.get(1, 20, "goodput_MBps"); l && g20 && *g20 > 0) {
    double r = *l / *g20;
    std::printf("goodput at 1 %% loss and 20 ms %.2f MB/s, %.1f %% of the no-loss goodput (goal: at least 70 %%): %s\n",
                *l, r * 100, verdict(r >= 0.7));
  }
  for (int delay : {0, 20}) {
    if (auto p = rep.get(0, delay, "p99_ms")) {
      double limit = 2.0 + delay;
      std::printf("message p99 at 5 ms pacing, %d ms delay, no loss %.2f ms (goal: under %.0f ms): %s\n", delay, *p,
                  limit, verdict(*p < limit));
    }
  }
  benchmark::Shutdown();
  return base::endOfMain(0, std::chrono::seconds(5));
}
