// One session message there and back over a real loopback WebSocket: the
// viewer's client sends a tunnel frame, the host double opens it and sends
// it back sealed, the client opens the answer. Beside it the same round
// trip on the bare WebSocket transport, so the cost of sealing, framing
// and the session's locks shows as the difference.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "base/bytes.hpp"
#include "base/ending.hpp"
#include "base/signal.hpp"
#include "testkit/host/host_double.hpp"
#include "testkit/wsserver.hpp"
#include "viewerapp/links/conn.hpp"
#include "viewerapp/links/direct.hpp"
#include "viewerapp/session/e2e_viewer.hpp"
#include "vtransport/ws.hpp"
#include "ws/dialer.hpp"

namespace {

using namespace std::chrono_literals;
using base::Bytes;

// Counts answers and lets the benchmark wait for the next one.
class Answers {
 public:
  void add() {
    {
      std::lock_guard lk(mu_);
      n_++;
    }
    cv_.notify_one();
  }
  bool waitFor(std::uint64_t n) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, 10s, [&] { return n_ >= n; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::uint64_t n_ = 0;
};

void BM_SessionRoundTrip(benchmark::State& st) {
  const Bytes payload(std::size_t(st.range(0)), 0x5a);
  testkit::HostDouble host;
  host.onSession([](testkit::HostSession& s) {
    s.onChannel(5, [](testkit::HostSession& h, base::ByteView p) { (void)h.send(5, p); });
  });
  auto c = viewerapp::dialTimeout(host.ip(), host.port(), "bench", true, 10s);
  if (!c || !(*c)->handshakeE2E(viewerapp::builtinE2EKey())) {
    st.SkipWithError("no session with the host double");
    return;
  }
  auto cl = *c;
  Answers answers;
  cl->onTunnel = [&](base::ByteView) { answers.add(); };
  std::thread loop([cl] { cl->run(); });
  std::uint64_t sent = 0;
  for (auto _ : st) {
    if (!cl->sendTunnel(payload) || !answers.waitFor(++sent)) {
      st.SkipWithError("round trip failed");
      break;
    }
  }
  st.SetBytesProcessed(std::int64_t(st.iterations()) * std::int64_t(payload.size()) * 2);
  cl->close();
  loop.join();
}
BENCHMARK(BM_SessionRoundTrip)->Arg(64)->Arg(4096)->Arg(131072 + 1)->UseRealTime();

void BM_BareWebSocketRoundTrip(benchmark::State& st) {
  const Bytes payload(std::size_t(st.range(0)), 0x5a);
  testkit::WsServer srv;
  srv.route("/echo", [](testkit::WsPeer& p) {
    while (auto m = p.read()) p.write(m->data);
  });
  ws::Dialer d;
  d.HandshakeTimeout = 10s;
  auto conn = d.Dial(srv.url("/echo"));
  if (!conn) {
    st.SkipWithError("no WebSocket");
    return;
  }
  auto t = vtransport::NewWS(*conn);
  for (auto _ : st) {
    if (!t->WriteMsg(payload) || !t->ReadMsg()) {
      st.SkipWithError("round trip failed");
      break;
    }
  }
  st.SetBytesProcessed(std::int64_t(st.iterations()) * std::int64_t(payload.size()) * 2);
  t->Close();
}
BENCHMARK(BM_BareWebSocketRoundTrip)->Arg(64)->Arg(4096)->Arg(131072 + 1)->UseRealTime();

}  // namespace

// The benchmark's own main: the dial's tasks end before the program does.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return base::endOfMain(0, std::chrono::seconds(5));
}
