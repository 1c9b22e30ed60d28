// A session moved from the relay to a punched path while a tunnel carries
// bytes both ways and a download runs: every tunnel byte arrives once and
// in order, and the download that the move interrupts resumes on the new
// path and ends byte-exact. The search makes no attempt while a transfer is
// queued or running, so the download starts after the round has begun,
// while the punch is under way (the host holds its answer until then).
// Also: a relay that never goes quiet holds the new path back only briefly.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>

#include "base/scope.hpp"
#include "fixture.hpp"
#include "net/tcp.hpp"
#include "testkit/host/files_host.hpp"
#include "viewerapp/files/xfer.hpp"

namespace {

using namespace upgradetest;
namespace fs = std::filesystem;

// Byte i of a numbered stream; streams of other seeds, or shifted ones,
// differ.
std::uint8_t streamByte(std::uint64_t i, std::uint8_t seed) {
  return static_cast<std::uint8_t>(i * 131 + seed + (i >> 9));
}
std::string streamText(std::uint64_t from, std::size_t n, std::uint8_t seed) {
  std::string s(n, '\0');
  for (std::size_t k = 0; k < n; ++k) s[k] = static_cast<char>(streamByte(from + k, seed));
  return s;
}

constexpr std::uint8_t kViewerSeed = 11, kHostSeed = 97;
constexpr std::size_t kChunk = 1000;

base::Bytes tunnelFrame(std::uint32_t id, char op, std::string_view payload) {
  base::Bytes f(5 + payload.size());
  base::putU32BE(f.data(), id);
  f[4] = static_cast<std::uint8_t>(op);
  std::copy(payload.begin(), payload.end(), f.begin() + 5);
  return f;
}

// The host's end of one tunnel stream that outlives the move: frames from
// every link of the session reach it, and it notes on which link each byte
// of the viewer came. Its own numbered bytes go out on the session's link;
// once a new link has come it holds them until that link is keyed, and
// then sends on it.
class SpanningTunnel {
 public:
  explicit SpanningTunnel(testkit::HostDouble& host) : host_(host) {}
  ~SpanningTunnel() { stop(); }

  void attach(testkit::HostSession& s) {
    s.onChannel(5, [this](testkit::HostSession& hs, base::ByteView f) { onFrame(hs, f); });
  }

  void startSending() {
    sender_ = std::thread([this] { sendLoop(); });
  }
  void stop() {
    stop_ = true;
    cv_.notify_all();
    if (sender_.joinable()) sender_.join();
  }

  std::uint64_t sent() const { return sent_.load(); }
  // Bytes sent before the first one on a later link.
  std::uint64_t sentOnFirstLink() const { return onFirst_.load(); }
  // The viewer's bytes as each link delivered them, links in the order the
  // host took them up.
  std::vector<std::string> receivedPerLink() const {
    std::lock_guard lk(mu_);
    std::vector<std::string> out;
    for (const auto* s : order_) out.push_back(got_.at(s));
    return out;
  }
  std::uint64_t received() const {
    std::uint64_t n = 0;
    for (const auto& s : receivedPerLink()) n += s.size();
    return n;
  }

 private:
  void onFrame(testkit::HostSession& hs, base::ByteView f) {
    if (f.size() < 5) return;
    const std::uint32_t id = base::getU32BE(f.data());
    const char op = static_cast<char>(f[4]);
    if (op == 'o') {
      // Accepted first: data before the acceptance would find no stream.
      (void)hs.send(5, tunnelFrame(id, 'a', std::string_view("\0", 1)));
      {
        std::lock_guard lk(mu_);
        id_ = id;
        open_ = true;
      }
      cv_.notify_all();
    } else if (op == 'd') {
      std::lock_guard lk(mu_);
      if (!got_.count(&hs)) order_.push_back(&hs);
      got_[&hs].append(reinterpret_cast<const char*>(f.data() + 5), f.size() - 5);
    }
  }

  void sendLoop() {
    std::uint32_t id;
    {
      std::unique_lock lk(mu_);
      cv_.wait(lk, [&] { return open_ || stop_; });
      id = id_;
    }
    testkit::HostSessionPtr firstLink;
    while (!stop_) {
      testkit::HostSessionPtr link;
      for (const auto& s : host_.sessions())
        if (!s->ended()) link = s->keyed() ? s : nullptr;
      if (!firstLink) firstLink = link;
      const std::uint64_t at = sent_.load();
      if (link && link->send(5, tunnelFrame(id, 'd', streamText(at, kChunk, kHostSeed)))) {
        sent_ = at + kChunk;
        if (link == firstLink) onFirst_ = at + kChunk;
      }
      std::unique_lock lk(mu_);
      cv_.wait_for(lk, 2ms, [&] { return stop_.load(); });
    }
  }

  testkit::HostDouble& host_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
  std::uint32_t id_ = 0;
  std::map<const testkit::HostSession*, std::string> got_;
  std::vector<const testkit::HostSession*> order_;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> sent_{0}, onFirst_{0};
  std::thread sender_;
};

// The viewer's end: a local program connected to the tunnel's port that
// writes its numbered stream and checks every byte that comes back.
class LocalEnd {
 public:
  explicit LocalEnd(net::TcpConnPtr c) : c_(std::move(c)) {
    writer_ = std::thread([this] {
      while (!stop_) {
        const std::uint64_t at = sent_.load();
        auto n = c_->write(base::asBytes(streamText(at, kChunk, kViewerSeed)));
        if (!n) return;
        sent_ = at + *n;
        std::this_thread::sleep_for(2ms);
      }
    });
    reader_ = std::thread([this] {
      std::vector<std::uint8_t> buf(64 * 1024);
      for (;;) {
        auto n = c_->read(buf);
        if (!n || *n == 0) return;
        const std::uint64_t at = got_.load();
        for (std::size_t k = 0; k < *n; ++k)
          if (buf[k] != streamByte(at + k, kHostSeed) && bad_.load() < 0) bad_ = static_cast<std::int64_t>(at + k);
        got_ = at + *n;
      }
    });
  }
  ~LocalEnd() {
    stopWriting();
    (void)c_->close();
    reader_.join();
  }
  void stopWriting() {
    stop_ = true;
    if (writer_.joinable()) writer_.join();
  }
  std::uint64_t sent() const { return sent_.load(); }
  std::uint64_t received() const { return got_.load(); }
  // The position of the first byte that was not the expected one; -1: none.
  std::int64_t firstBad() const { return bad_.load(); }

 private:
  net::TcpConnPtr c_;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> sent_{0}, got_{0};
  std::atomic<std::int64_t> bad_{-1};
  std::thread writer_, reader_;
};

// Holds the host's answer to a punch request until the test lets it go.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool entered = false, open = false;
  void pass() {
    std::unique_lock lk(mu);
    entered = true;
    cv.notify_all();
    cv.wait_for(lk, 60s, [&] { return open; });
  }
  bool waitEntered() {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, 40s, [&] { return entered; });
  }
  void release() {
    std::lock_guard lk(mu);
    open = true;
    cv.notify_all();
  }
};

int freePort() {
  auto l = net::listenTcp(net::Addr(net::IP::loopbackV4(), 0));
  EXPECT_TRUE(l);
  const int p = (*l)->addr().port;
  (void)(*l)->close();
  return p;
}

viewerapp::xfer rowOf(App& a, const viewerapp::xferPtr& r) {
  std::lock_guard lk(a.mu);
  return *r;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class MoveTraffic : public UpgradeTest {
 protected:
  // Members outlive the fixture's TearDown, which ends every session first.
  std::unique_ptr<testkit::FileHost> files_;
  std::unique_ptr<SpanningTunnel> tunnel_;
  Gate gate_;
};

TEST_F(MoveTraffic, TunnelBytesAndARunningDownloadCrossTheMoveIntact) {
  const fs::path hostRoot = home_.root() / "host-files";
  fs::create_directories(hostRoot);
  const std::size_t size = 96 * 131072 + 321;  // 97 frames of the host's download
  {
    std::ofstream out(hostRoot / "big.bin", std::ios::binary);
    const std::string body = streamText(0, size, 3);
    out.write(body.data(), static_cast<std::streamsize>(body.size()));
  }
  files_ = std::make_unique<testkit::FileHost>(hostRoot);
  tunnel_ = std::make_unique<SpanningTunnel>(*host_);
  host_->onSession([this](testkit::HostSession& s) {
    files_->attach(s);
    tunnel_->attach(s);
  });
  auto po = punchOptions();
  po.beforeAnswer = [this](const std::string& kind) {
    if (kind == "punch") gate_.pass();
  };
  punchHost_->setOptions(po);

  auto limits = punchLimits();
  limits.answer = 60s;  // the host's answer waits for the gate
  auto a = makeApp(limits);
  auto relayed = connectRelayed(*a);
  auto first = host_->nextSession(10s);
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->waitHandshake(10s));

  // A tunnel with traffic both ways over the relay.
  const int port = freePort();
  ASSERT_TRUE(a->addTunnel(port, "127.0.0.1:9"));
  auto conn = net::dialTcp(net::Addr(net::IP::loopbackV4(), static_cast<std::uint16_t>(port)),
                           std::chrono::steady_clock::now() + 10s);
  ASSERT_TRUE(conn) << conn.error().message();
  tunnel_->startSending();
  LocalEnd local(*conn);
  ASSERT_TRUE(eventually([&] { return local.received() > 20 * kChunk && tunnel_->received() > 20 * kChunk; }));

  // The round begins (nothing is busy yet) and asks the host to punch; the
  // host holds its answer while a download starts and gets under way.
  testkit::FileFaults slow;
  slow.downloadPace = 100ms;
  files_->setFaults(slow);
  clock.advance(2s);
  ASSERT_TRUE(gate_.waitEntered());
  const fs::path got = home_.root() / "big.bin";
  auto row = a->enqueueDownloadTo("/", "big.bin", got.string(), static_cast<std::int64_t>(size), 0, "");
  ASSERT_TRUE(row);
  ASSERT_TRUE(eventually([&] { return rowOf(*a, row).done >= 2 * 131072; })) << rowOf(*a, row).state;
  gate_.release();

  // The session moves while both run.
  ASSERT_TRUE(eventually([&] { return cliOf(*a) != relayed; }, 40s));
  EXPECT_EQ(cliOf(*a)->pathKind, "hole-punch");
  // Once asked again on the new path, the rest comes at full speed.
  ASSERT_TRUE(eventually([&] { return files_->stats().askedOffsets.size() >= 2; }));
  files_->setFaults({});

  // The download was cut by the move and continued on the new path where
  // it stopped, byte-exact and verified.
  ASSERT_TRUE(eventually([&] { return rowOf(*a, row).state == viewerapp::xsDone; }, 60s))
      << rowOf(*a, row).state << " " << rowOf(*a, row).err;
  EXPECT_TRUE(rowOf(*a, row).verified);
  EXPECT_TRUE(slurp(got) == slurp(hostRoot / "big.bin")) << "the file here differs from the host's";
  const auto stats = files_->stats();
  ASSERT_EQ(stats.askedOffsets.size(), 2u);
  EXPECT_EQ(stats.askedOffsets[0], 0);
  EXPECT_GT(stats.askedOffsets[1], 0);
  EXPECT_LT(stats.askedOffsets[1], static_cast<std::int64_t>(size)) << "the move came before the end of the file";
  EXPECT_EQ(stats.downloadOffsets, (std::vector<std::int64_t>{0, stats.askedOffsets[1]}));
  EXPECT_TRUE(eventually([&] {
    for (const auto& l : a->logSnapshot())
      if (l.find("transfer big.bin interrupted") != std::string::npos) return true;
    return false;
  }));

  // More tunnel traffic on the new path, then the ends stop and count.
  const auto atMove = tunnel_->sent();
  ASSERT_TRUE(eventually([&] { return tunnel_->sent() > atMove + 50 * kChunk; }));
  local.stopWriting();
  tunnel_->stop();
  const std::uint64_t viewerSent = local.sent(), hostSent = tunnel_->sent();
  ASSERT_TRUE(eventually([&] { return tunnel_->received() >= viewerSent && local.received() >= hostSent; }))
      << tunnel_->received() << " of " << viewerSent << " up, " << local.received() << " of " << hostSent
      << " down; first wrong byte down " << local.firstBad() << ", switched at " << tunnel_->sentOnFirstLink();
  std::this_thread::sleep_for(200ms);  // nothing more may come

  // Host to viewer: every byte once, in order, on both links.
  EXPECT_EQ(local.received(), hostSent);
  EXPECT_EQ(local.firstBad(), -1);
  EXPECT_GT(tunnel_->sentOnFirstLink(), 0u);
  EXPECT_LT(tunnel_->sentOnFirstLink(), hostSent);
  // Viewer to host: the relay's bytes, then the new path's, nothing lost,
  // doubled or swapped.
  const auto perLink = tunnel_->receivedPerLink();
  ASSERT_EQ(perLink.size(), 2u);
  EXPECT_FALSE(perLink[0].empty());
  EXPECT_FALSE(perLink[1].empty());
  const std::string all = perLink[0] + perLink[1];
  ASSERT_EQ(all.size(), viewerSent);
  EXPECT_TRUE(all == streamText(0, viewerSent, kViewerSeed)) << "the viewer's bytes arrived out of order";
  EXPECT_TRUE(first->waitEnded(10s));
}

TEST_F(MoveTraffic, ARelayThatNeverGoesQuietHoldsTheNewPathBackOnlyBriefly) {
  auto a = makeApp(punchLimits());
  auto relayed = connectRelayed(*a);
  auto first = host_->nextSession(10s);
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->waitHandshake(10s));
  // A host that keeps talking on the relay and never switches.
  std::atomic<bool> stop{false};
  std::thread talk([&] {
    for (int i = 0; !stop; ++i) {
      wire::Msg m;
      m.Kind = "chat";
      m.Text = "relay " + std::to_string(i);
      m.FromHost = true;
      if (!first->sendCtrl(m)) break;
      std::this_thread::sleep_for(20ms);
    }
  });
  // A failed assertion below returns early: the talker still ends, or its
  // thread would end the whole program.
  auto endTalk = base::defer([&] {
    stop = true;
    if (talk.joinable()) talk.join();
  });
  auto fresh = paths().tryPunch(*a, kID);
  ASSERT_TRUE(fresh);
  ASSERT_TRUE(viewerapp::upgradeHandshake(*a, fresh, relayed));
  testkit::HostSessionPtr second;
  for (const auto& s : host_->sessions())
    if (s != first) second = s;
  ASSERT_TRUE(second);
  ASSERT_TRUE(second->waitHandshake(10s));
  wire::Msg hello;
  hello.Kind = "chat";
  hello.Text = "from the new path";
  hello.FromHost = true;
  ASSERT_TRUE(second->sendCtrl(hello));

  const auto t0 = std::chrono::steady_clock::now();
  std::thread move([&] { EXPECT_TRUE(viewerapp::handoffTo(*a, fresh, relayed, kID)); });
  auto arrived = [&] {
    std::lock_guard lk(a->mu);
    for (const auto& l : a->chat)
      if (l.text == "from the new path") return true;
    return false;
  };
  const bool ok = eventually(arrived, 20s);
  const auto took = std::chrono::steady_clock::now() - t0;
  move.join();
  stop = true;
  talk.join();
  ASSERT_TRUE(ok);
  EXPECT_LT(took, 1800ms) << "the new path waited "
                          << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  // What the relay brought came in its own order.
  std::vector<int> relayLines;
  {
    std::lock_guard lk(a->mu);
    for (const auto& l : a->chat)
      if (l.text.rfind("relay ", 0) == 0) relayLines.push_back(std::stoi(l.text.substr(6)));
  }
  ASSERT_FALSE(relayLines.empty());
  for (std::size_t i = 0; i < relayLines.size(); ++i) EXPECT_EQ(relayLines[i], relayLines[0] + int(i));
  EXPECT_TRUE(first->waitEnded(10s));
}

}  // namespace
