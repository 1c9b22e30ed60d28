// TCP tunnels through a live session: the checks of addTunnel, streams
// carried byte-exact both ways to a real loopback target through the host
// double, several at once, the host's answers and closes, removal of one
// route, disconnect and reconnect, and a local program that stops reading.
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "base/scope.hpp"
#include "net/tcp.hpp"
#include "tests/senses/rig.hpp"
#include "testkit/host/tunnel_host.hpp"
#include "testkit/sockets/owner_table.hpp"

namespace {

using namespace std::chrono_literals;
using senses::eventually;

// Bytes of a stream that both ends can make and check without keeping
// the stream: byte i of stream `seed` is fixed by (seed, i).
void pattern(std::uint64_t seed, std::uint64_t offset, std::span<std::uint8_t> out) {
  for (std::size_t k = 0; k < out.size(); ++k) {
    std::uint64_t i = offset + k;
    std::uint64_t z = seed * 0x9E3779B97F4A7C15ull + (i >> 3) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 31)) * 0x94D049BB133111EBull;
    z ^= z >> 29;
    out[k] = std::uint8_t(z >> ((i & 7) * 8));
  }
}

// Writes n bytes of a pattern.
bool writePattern(net::TcpConn& c, std::uint64_t seed, std::uint64_t n) {
  std::vector<std::uint8_t> buf(64 * 1024);
  for (std::uint64_t off = 0; off < n;) {
    const std::size_t len = std::size_t(std::min<std::uint64_t>(buf.size(), n - off));
    pattern(seed, off, std::span(buf.data(), len));
    if (!c.writeAll(base::ByteView(buf.data(), len))) return false;
    off += len;
  }
  return true;
}

// Reads until the stream ends or n bytes came; the count of bytes that
// matched the pattern in order (stops counting at the first mismatch).
std::uint64_t readPattern(net::TcpConn& c, std::uint64_t seed, std::uint64_t n, bool untilEnd) {
  std::vector<std::uint8_t> buf(64 * 1024), want(64 * 1024);
  std::uint64_t got = 0;
  bool good = true;
  while (untilEnd || got < n) {
    auto r = c.read(buf);
    if (!r || *r == 0) break;
    pattern(seed, got, std::span(want.data(), *r));
    if (good && std::memcmp(buf.data(), want.data(), *r) != 0) good = false;
    if (good) got += *r;
  }
  return got;
}

// A loopback target: every connection gets `toClient` bytes of its own
// pattern and must send `fromClient` bytes of the client's; it closes once
// both are done.
struct PatternTarget {
  explicit PatternTarget(std::uint64_t fromClient, std::uint64_t toClient) : in(fromClient), out(toClient) {
    auto l = net::listenTcp(net::Addr(net::IP::loopbackV4(), 0));
    EXPECT_TRUE(l);
    ln = *l;
    acceptor = std::thread([this] {
      for (;;) {
        auto c = ln->accept();
        if (!c) return;
        conns.emplace_back([this, conn = *c] {
          // The first 8 bytes name the stream, so both sides use the same seeds.
          std::uint8_t id[8];
          if (!conn->readFull(id)) return;
          const std::uint64_t seed = base::getU64BE(id);
          std::uint64_t wrote = 0;
          std::thread w([&] { wrote = writePattern(*conn, seed * 2 + 1, out) ? out : 0; });
          const std::uint64_t read = readPattern(*conn, seed * 2, in, false);
          w.join();
          if (read == in) ++goodIn;
          if (wrote == out) ++goodOut;
          (void)conn->close();
        });
      }
    });
  }
  ~PatternTarget() {
    (void)ln->close();
    acceptor.join();
    for (auto& t : conns) t.join();
  }
  std::string target() const { return "127.0.0.1:" + std::to_string(ln->addr().port); }

  std::uint64_t in, out;
  net::TcpListenerPtr ln;
  std::thread acceptor;
  std::vector<std::thread> conns;  // acceptor thread only, joined after it
  std::atomic<int> goodIn{0}, goodOut{0};
};

int freePort() {
  auto l = net::listenTcp(net::Addr(net::IP::loopbackV4(), 0));
  EXPECT_TRUE(l);
  const int p = (*l)->addr().port;
  (void)(*l)->close();
  return p;
}

net::TcpConnPtr dialLocal(int port) {
  auto c = net::dialTcp(net::Addr(net::IP::loopbackV4(), std::uint16_t(port)),
                        std::chrono::steady_clock::now() + 10s);
  EXPECT_TRUE(c) << (c ? "" : c.error().message());
  return c ? *c : nullptr;
}

// Whether something accepts connections on the local port (the listener
// of a removed tunnel goes away with its accept loop).
bool listening(int port) {
  return net::dialTcp(net::Addr(net::IP::loopbackV4(), std::uint16_t(port)), std::chrono::steady_clock::now() + 5s)
      .has_value();
}

// Whether the connection ends (end of stream or reset) within patience.
bool endsSoon(net::TcpConn& c, std::chrono::seconds patience = 20s) {
  (void)c.setReadDeadline(std::chrono::steady_clock::now() + patience);
  std::uint8_t b[4096];
  for (;;) {
    auto r = c.read(b);
    if (!r) return !r.error().timeout();
  }
}

std::string echoOnce(net::TcpConn& c, std::string_view text) {
  if (!c.writeAll(base::asBytes(text))) return "<write failed>";
  std::string got(text.size(), '\0');
  (void)c.setReadDeadline(std::chrono::steady_clock::now() + 20s);
  if (!c.readFull(std::span(reinterpret_cast<std::uint8_t*>(got.data()), got.size()))) return "<read failed>";
  return got;
}

struct TunnelSession : senses::Rig {
  std::shared_ptr<testkit::TunnelHost> tunHost;
  void withHost(testkit::TunnelScript script) {
    onHostSession([this, script](testkit::HostSession& s) { tunHost = testkit::TunnelHost::attach(s, script); });
  }
};

TEST(Tunnels, AddChecksItsArgumentsInOrder) {
  testhome::TempHome home;
  prefstest::forgetProcessState();
  viewerapp::appOptions o;
  o.listLocalFolder = false;
  auto app = viewerapp::newApp("127.0.0.1", 9, "dev", true, std::move(o));
  const int port = freePort();
  struct Case {
    int port;
    std::string target;
    std::string error;
  } cases[] = {
      {0, "127.0.0.1:1", "local port must be 1..65535"},
      {65536, "127.0.0.1:1", "local port must be 1..65535"},
      {port, "somehost", "remote target must be host:port (e.g. 127.0.0.1:3389)"},
      {port, "  ", "remote target must be host:port (e.g. 127.0.0.1:3389)"},
      {port, "myhost:", "remote target must be host:port (e.g. 127.0.0.1:3389)"},
      {port, ":22", "remote target must be host:port (e.g. 127.0.0.1:3389)"},
      {port, "a:b:c", "remote target must be host:port (e.g. 127.0.0.1:3389)"},
  };
  for (const auto& c : cases) {
    auto st = app->addTunnel(c.port, c.target);
    ASSERT_FALSE(st) << c.port << " " << c.target;
    EXPECT_EQ(st.error().message(), c.error);
  }
  ASSERT_TRUE(app->addTunnel(port, " 3389 "));
  auto dup = app->addTunnel(port, "10.1.2.3:22");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().message(), fmt::format("local port {} is already used by a tunnel", port));
  // A port another program holds.
  auto other = net::listenTcp(net::Addr(net::IP::loopbackV4(), 0));
  ASSERT_TRUE(other);
  const int taken = (*other)->addr().port;
  auto busy = app->addTunnel(taken, "127.0.0.1:80");
  ASSERT_FALSE(busy);
  EXPECT_TRUE(busy.error().message().starts_with(fmt::format("cannot open local port {}: ", taken)))
      << busy.error().message();
  EXPECT_EQ(app->tunnelSnapshot(), (std::vector<viewerapp::tunnelInfo>{{port, "127.0.0.1:3389", "listening"}}));
  EXPECT_EQ(viewerapp::normalizeTarget("host:22"), "host:22");
  EXPECT_EQ(viewerapp::normalizeTarget(""), "");
  app->removeTunnel(port);
  EXPECT_TRUE(app->tunnelSnapshot().empty());
  EXPECT_TRUE(viewerapp::waitStateWorkIdle(10s));
}

TEST_F(TunnelSession, StreamsGoBothWaysByteExactSeveralAtOnce) {
  withHost({.mode = testkit::TunnelScript::Connect});
  connectLive();
  const std::uint64_t big = senses::sanitized() ? (16u << 20) : (64u << 20);
  const std::uint64_t small = senses::sanitized() ? (2u << 20) : (8u << 20);
  PatternTarget bigTarget(big, big), smallTarget(small, small);
  const int p1 = freePort(), p2 = freePort();
  ASSERT_TRUE(app->addTunnel(p1, bigTarget.target()));
  ASSERT_TRUE(app->addTunnel(p2, smallTarget.target()));

  struct Client {
    int port;
    std::uint64_t seed, n;
    std::uint64_t sent = 0, received = 0;
  };
  std::vector<Client> clients = {{p1, 7, big}, {p2, 8, small}, {p2, 9, small}};
  std::vector<std::thread> threads;
  for (auto& c : clients) {
    threads.emplace_back([&c] {
      auto conn = dialLocal(c.port);
      if (!conn) return;
      std::uint8_t id[8];
      base::putU64BE(id, c.seed);
      if (!conn->writeAll(id)) return;
      std::thread w([&] { c.sent = writePattern(*conn, c.seed * 2, c.n) ? c.n : 0; });
      // The target's bytes, until the session closes the connection after
      // the last of them.
      c.received = readPattern(*conn, c.seed * 2 + 1, c.n, true);
      w.join();
      (void)conn->close();
    });
  }
  for (auto& t : threads) t.join();
  for (const auto& c : clients) {
    EXPECT_EQ(c.sent, c.n) << "stream " << c.seed;
    EXPECT_EQ(c.received, c.n) << "stream " << c.seed;
  }
  EXPECT_TRUE(eventually([&] { return bigTarget.goodIn + smallTarget.goodIn == 3; }));
  EXPECT_EQ(bigTarget.goodOut + smallTarget.goodOut, 3);
  const auto opens = tunHost->opens();
  ASSERT_EQ(opens.size(), 3u);
}

TEST_F(TunnelSession, RemovingOneRouteLeavesTheOthersRunning) {
  withHost({});
  connectLive();
  const int p1 = freePort(), p2 = freePort();
  ASSERT_TRUE(app->addTunnel(p1, "127.0.0.1:1001"));
  ASSERT_TRUE(app->addTunnel(p2, "127.0.0.1:1002"));
  auto c1 = dialLocal(p1);
  auto c2 = dialLocal(p2);
  ASSERT_TRUE(c1 && c2);
  EXPECT_EQ(echoOnce(*c1, "one"), "one");
  EXPECT_EQ(echoOnce(*c2, "two"), "two");
  app->removeTunnel(p1);
  EXPECT_TRUE(endsSoon(*c1));
  EXPECT_EQ(echoOnce(*c2, "still here"), "still here");
  auto c3 = dialLocal(p2);
  ASSERT_TRUE(c3);
  EXPECT_EQ(echoOnce(*c3, "new"), "new");
  EXPECT_TRUE(eventually([&] { return !listening(p1); }));
  EXPECT_EQ(app->tunnelSnapshot(), (std::vector<viewerapp::tunnelInfo>{{p2, "127.0.0.1:1002", "listening"}}));
}

TEST_F(TunnelSession, DataTheHostSendsRightAfterItsAnswerIsKept) {
  withHost({.greeting = base::toBytes("SSH-2.0-greeting\r\n")});
  connectLive();
  const int p = freePort();
  ASSERT_TRUE(app->addTunnel(p, "22"));
  for (int i = 0; i < 20; ++i) {
    auto c = dialLocal(p);
    ASSERT_TRUE(c);
    std::string got(18, '\0');
    (void)c->setReadDeadline(std::chrono::steady_clock::now() + 20s);
    ASSERT_TRUE(c->readFull(std::span(reinterpret_cast<std::uint8_t*>(got.data()), got.size()))) << "round " << i;
    EXPECT_EQ(got, "SSH-2.0-greeting\r\n");
  }
  EXPECT_EQ(tunHost->opens()[0].second, "127.0.0.1:22");
}

TEST_F(TunnelSession, RefusedOpensCloseTheLocalConnection) {
  for (auto answer : {testkit::TunnelScript::Refuse, testkit::TunnelScript::Bare}) {
    withHost({.answer = answer});
    connectLive();
    const int p = freePort();
    ASSERT_TRUE(app->addTunnel(p, "127.0.0.1:5"));
    auto c = dialLocal(p);
    ASSERT_TRUE(c);
    EXPECT_TRUE(endsSoon(*c));
    ASSERT_TRUE(eventually([&] { return tunHost->frames() >= 1; }));
    EXPECT_EQ(tunHost->frames(), 1);  // the open, and nothing after it
    app->removeTunnel(p);
    app->disconnect();
  }
}

TEST_F(TunnelSession, AnOpenWithoutAnswerEndsAfterTwelveSeconds) {
  withHost({.answer = testkit::TunnelScript::Silent});
  connectLive();
  const int p = freePort();
  ASSERT_TRUE(app->addTunnel(p, "127.0.0.1:5"));
  auto c = dialLocal(p);
  ASSERT_TRUE(c);
  ASSERT_TRUE(eventually([&] { return tunHost->opens().size() == 1; }));
  ASSERT_TRUE(eventually([&] {
    for (auto d : clock.requested())
      if (d == viewerapp::kTunnelAckWait) return true;
    return false;
  }));
  // Still open before the time is up.
  clock.advance(11s);
  (void)c->setReadDeadline(std::chrono::steady_clock::now() + 200ms);
  std::uint8_t b[1];
  auto r = c->read(b);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().timeout());
  clock.advance(1s);
  EXPECT_TRUE(endsSoon(*c));
}

TEST_F(TunnelSession, TheHostsCloseEndsTheConnectionAndIsAnsweredOnce) {
  withHost({});
  connectLive();
  const int p = freePort();
  ASSERT_TRUE(app->addTunnel(p, "9000"));
  auto c = dialLocal(p);
  ASSERT_TRUE(c);
  EXPECT_EQ(echoOnce(*c, "ping"), "ping");
  const auto id = tunHost->opens().at(0).first;
  ASSERT_TRUE(tunHost->sendClose(id));
  EXPECT_TRUE(endsSoon(*c));
  ASSERT_TRUE(eventually([&] { return tunHost->closesFor(id) == 1; }));
  // Malformed and stray frames change nothing.
  ASSERT_TRUE(tunHost->sendFrame(base::Bytes{0, 0, 0, 1}));
  ASSERT_TRUE(tunHost->sendData(999, base::toBytes("stray")));
  ASSERT_TRUE(tunHost->sendData(id, base::toBytes("late")));
  auto c2 = dialLocal(p);
  ASSERT_TRUE(c2);
  EXPECT_EQ(echoOnce(*c2, "pong"), "pong");
  EXPECT_EQ(tunHost->closesFor(id), 1);
}

TEST_F(TunnelSession, DataBeforeTheHostsCloseStillReachesTheLocalProgram) {
  withHost({});
  connectLive();
  const int p = freePort();
  ASSERT_TRUE(app->addTunnel(p, "9000"));
  auto c = dialLocal(p);
  ASSERT_TRUE(c);
  ASSERT_TRUE(eventually([&] { return tunHost->openStreams().size() == 1; }));
  const auto id = tunHost->openStreams()[0];
  // The local program does not read yet: most of this waits in the
  // stream's queue when the close arrives right behind it.
  const std::uint64_t n = 200 * 32768;
  std::vector<std::uint8_t> chunk(32768);
  for (std::uint64_t off = 0; off < n; off += chunk.size()) {
    pattern(42, off, chunk);
    ASSERT_TRUE(tunHost->sendData(id, chunk));
  }
  ASSERT_TRUE(tunHost->sendClose(id));
  (void)c->setReadDeadline(std::chrono::steady_clock::now() + 30s);
  EXPECT_EQ(readPattern(*c, 42, n, true), n);
  // The viewer's side ends the stream and says so, once.
  EXPECT_TRUE(eventually([&] { return tunHost->closesFor(id) == 1; }));
}

TEST_F(TunnelSession, DisconnectEndsStreamsKeepsListenersAndIdsKeepCounting) {
  withHost({});
  connectLive();
  const int p = freePort();
  ASSERT_TRUE(app->addTunnel(p, "9000"));
  auto c = dialLocal(p);
  ASSERT_TRUE(c);
  EXPECT_EQ(echoOnce(*c, "a"), "a");
  const auto firstID = tunHost->opens().at(0).first;
  app->disconnect();
  EXPECT_TRUE(endsSoon(*c));
  EXPECT_EQ(app->tunnelSnapshot().size(), 1u);
  connectLive();
  auto c2 = dialLocal(p);
  ASSERT_TRUE(c2);
  EXPECT_EQ(echoOnce(*c2, "b"), "b");
  EXPECT_GT(tunHost->opens().at(0).first, firstID);
  // Another target for the tab removes the tunnels.
  {
    std::lock_guard lk(app->mu);
    app->host = "127.0.0.2";
  }
  app->disconnect();
  app->rebindSessionState();
  EXPECT_TRUE(app->tunnelSnapshot().empty());
  EXPECT_TRUE(eventually([&] { return !listening(p); }));
}

TEST_F(TunnelSession, ALocalProgramThatStopsReadingDoesNotHoldUpTheSession) {
  withHost({});
  connectLive();
  {
    std::lock_guard lk(app->tun.tunMu);
    app->tun.stall = 300ms;
  }
  const int p = freePort();
  ASSERT_TRUE(app->addTunnel(p, "9000"));
  auto idle = dialLocal(p);  // never reads
  ASSERT_TRUE(idle);
  ASSERT_TRUE(eventually([&] { return tunHost->openStreams().size() == 1; }));
  const auto id = tunHost->openStreams()[0];
  const base::Bytes chunk(32768, 0x5a);
  int sent = 0;
  for (; sent < 4000 && tunHost->closesFor(id) == 0; ++sent) ASSERT_TRUE(tunHost->sendData(id, chunk));
  ASSERT_TRUE(eventually([&] { return tunHost->closesFor(id) == 1; })) << "chunks sent " << sent;
  EXPECT_TRUE(eventually([&] { return logHas("the local program stopped reading"); }));
  // The session still moves: control messages and other streams.
  wire::Msg note;
  note.Kind = "note";
  note.Text = "after the stall";
  ASSERT_TRUE(hs->sendCtrl(note));
  EXPECT_TRUE(eventually([&] { return logHas("after the stall"); }));
  auto other = dialLocal(p);
  ASSERT_TRUE(other);
  EXPECT_EQ(echoOnce(*other, "alive"), "alive");
}

// A host that sends large frames to a local program that does not read can
// make the connection hold no more than the bound: then the stall rule
// gives the connection up, and the session goes on.
TEST_F(TunnelSession, OneConnectionHoldsABoundedNumberOfBytes) {
  withHost({});
  connectLive();
  {
    std::lock_guard lk(app->tun.tunMu);
    app->tun.stall = 500ms;
  }
  const int p = freePort();
  ASSERT_TRUE(app->addTunnel(p, "9000"));
  auto idle = dialLocal(p);  // never reads
  ASSERT_TRUE(idle);
  ASSERT_TRUE(eventually([&] { return tunHost->openStreams().size() == 1; }));
  const auto id = tunHost->openStreams()[0];
  viewerapp::vStreamPtr stream;
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lk(app->tun.tunMu);
    auto it = app->tun.tunStreams.find(id);
    if (it != app->tun.tunStreams.end()) stream = it->second;
    return stream != nullptr;
  }));
  std::atomic<bool> sending{true};
  std::atomic<std::size_t> peak{0};
  std::thread watch([&] {
    while (sending) {
      peak = std::max(peak.load(), stream->room.queued());
      std::this_thread::sleep_for(1ms);
    }
  });
  // 40 frames of 1 MiB: far fewer than the queue's count of chunks, far
  // more bytes than the bound.
  const base::Bytes chunk(std::size_t(1) << 20, 0x5a);
  int sent = 0;
  for (; sent < 40 && tunHost->closesFor(id) == 0; ++sent) ASSERT_TRUE(tunHost->sendData(id, chunk));
  const bool stalled = eventually([&] { return logHas("the local program stopped reading"); });
  sending = false;
  watch.join();
  EXPECT_TRUE(stalled) << "frames sent " << sent << ", peak queued " << peak.load();
  EXPECT_LE(peak.load(), viewerapp::kTunnelQueueBytes);
  EXPECT_GT(peak.load(), 0u);
  EXPECT_TRUE(eventually([&] { return tunHost->closesFor(id) == 1; }));
  wire::Msg note;
  note.Kind = "note";
  note.Text = "after the bound";
  ASSERT_TRUE(hs->sendCtrl(note));
  EXPECT_TRUE(eventually([&] { return logHas("after the bound"); }));
}

// ---- Who may use a route, and a listener under pressure.

// A child process running as nobody (uid 65534): connects to the port,
// then writes one byte to the pipe once the viewer has closed that
// connection, and waits to be killed. Only calls that are safe after fork.
pid_t nobodyDials(int port, int (&fds)[2]) {
  if (pipe(fds) != 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(std::uint16_t(port));
  pid_t pid = fork();
  if (pid != 0) {
    close(fds[1]);
    return pid;
  }
  close(fds[0]);
  if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
  int sock = socket(AF_INET, SOCK_STREAM, 0);
  if (connect(sock, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) _exit(3);
  if (write(sock, "hello", 5) != 5) _exit(4);
  char b[64];
  while (read(sock, b, sizeof b) > 0) {
  }
  if (write(fds[1], "c", 1) != 1) _exit(5);
  for (;;) pause();
}

// Whether the pipe gets its byte (or its end) within the patience.
bool pipeSays(int fd, std::chrono::seconds patience = 20s) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, int(std::chrono::milliseconds(patience).count())) == 1;
}

TEST_F(TunnelSession, AnotherUsersProgramIsNotCarried) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
  withHost({});
  connectLive();
  const int p = freePort();
  ASSERT_TRUE(app->addTunnel(p, "9000"));
  int fds[2];
  const pid_t pid = nobodyDials(p, fds);
  ASSERT_GT(pid, 0);
  const bool closed = pipeSays(fds[0]);
  kill(pid, SIGKILL);
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(closed) << "the other user's connection was kept open";
  // This user's programs still reach the host, and only they were opened.
  auto c = dialLocal(p);
  ASSERT_TRUE(c);
  EXPECT_EQ(echoOnce(*c, "mine"), "mine");
  EXPECT_EQ(tunHost->opens().size(), 1u);
}

// Whose a client of a route is, on the rows the kernels give (a table in
// place of the kernel, so any user on any kernel sees them): an owner counts
// only where the kernel names the socket's file, and this user and root are
// trusted. A client that wrote and closed at once shows uid 0 and no file on
// 6.1, which a viewer run as root must not take for its own.
TEST_F(TunnelSession, ARouteJudgesItsClientsOnTheRowsKernelsGive) {
  withHost({});
  connectLive();
  constexpr std::uint8_t kEstablished = 1, kFinWait1 = 4;
  constexpr std::uint32_t kUser = 1000, kRoot = 0, kNobody = 65534;
  struct Case {
    const char* what;
    std::uint32_t viewer;
    net::SocketRow client;
    bool carried;
  } cases[] = {
      {"this user's client", kUser, {kUser, 41, kEstablished}, true},
      {"root's client", kUser, {kRoot, 41, kEstablished}, true},
      {"another user's client", kUser, {kNobody, 41, kEstablished}, false},
      {"a closed client as 6.1 shows it", kUser, {kRoot, 0, kFinWait1}, false},
      {"a root viewer's own client", kRoot, {kRoot, 41, kEstablished}, true},
      {"a closed client as 6.1 shows it, root viewer", kRoot, {kRoot, 0, kFinWait1}, false},
      {"a closed client as 6.17 shows it, root viewer", kRoot, {kNobody, 0, kFinWait1}, false},
      {"another user's client, root viewer", kRoot, {kNobody, 41, kEstablished}, false},
  };
  std::size_t opens = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A route of its own for each viewer's user and row.
    testkit::OwnerTable table([&](const net::Addr&, const net::Addr&, int) -> net::SocketLookup {
      return c.client;
    }, c.viewer);
    {
      std::lock_guard lk(app->tun.tunMu);
      app->tun.owners = &table;
    }
    const int p = freePort();
    ASSERT_TRUE(app->addTunnel(p, "9000"));
    auto conn = dialLocal(p);
    ASSERT_TRUE(conn);
    if (c.carried) {
      EXPECT_EQ(echoOnce(*conn, "mine"), "mine");
      ++opens;
    } else {
      EXPECT_TRUE(endsSoon(*conn)) << "carried";
    }
    EXPECT_EQ(table.asked(), 1);
    EXPECT_EQ(tunHost->opens().size(), opens);
    (void)conn->close();
    app->removeTunnel(p);
    std::lock_guard lk(app->tun.tunMu);
    app->tun.owners = nullptr;
  }
}

// A service behind a route: counts the lines that reach it.
struct LineService {
  LineService() {
    auto l = net::listenTcp(net::Addr(net::IP::loopbackV4(), 0));
    EXPECT_TRUE(l);
    ln = *l;
    acceptor = std::thread([this] {
      for (;;) {
        auto c = ln->accept();
        if (!c) return;
        readers.emplace_back([this, conn = *c] {
          std::string buf;
          std::uint8_t b[256];
          for (;;) {
            auto r = conn->read(b);
            if (!r || *r == 0) break;
            buf.append(reinterpret_cast<const char*>(b), *r);
            for (auto nl = buf.find('\n'); nl != std::string::npos; nl = buf.find('\n')) {
              std::lock_guard lk(mu);
              lines.push_back(buf.substr(0, nl));
              buf.erase(0, nl + 1);
            }
          }
        });
      }
    });
  }
  ~LineService() {
    (void)ln->close();
    acceptor.join();
    for (auto& t : readers) t.join();
  }
  std::string target() const { return "127.0.0.1:" + std::to_string(ln->addr().port); }
  int count(std::string_view prefix) {
    std::lock_guard lk(mu);
    return int(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); }));
  }

  net::TcpListenerPtr ln;
  std::thread acceptor;
  std::vector<std::thread> readers;  // acceptor thread only, joined after it
  std::mutex mu;
  std::vector<std::string> lines;
};

// A child process running as nobody that, `times` times, connects to the
// port, writes one line and closes at once (as `exec 3<>/dev/tcp/…; echo X
// >&3; exec 3>&-` does), then ends. Only calls that are safe after fork.
pid_t nobodyWritesAndCloses(int port, int times) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(std::uint16_t(port));
  pid_t pid = fork();
  if (pid != 0) return pid;
  if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
  for (int i = 0; i < times; ++i) {
    int sock = socket(AF_INET, SOCK_STREAM, 0);
    if (connect(sock, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) _exit(3);
    if (write(sock, "X\n", 2) != 2) _exit(4);
    close(sock);
  }
  _exit(0);
}

// A viewer run as root, and another user's program that writes and closes
// at once, twenty times: none of its lines reach the service behind the
// route, while this user's own connections, held before and after, are all
// carried.
TEST_F(TunnelSession, AnotherUsersClientThatClosesAtOnceIsNotCarriedForARootViewer) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: the viewer runs as root and a child as another user";
  LineService service;
  withHost({.mode = testkit::TunnelScript::Connect});
  connectLive();
  const int p = freePort();
  ASSERT_TRUE(app->addTunnel(p, service.target()));
  std::vector<net::TcpConnPtr> mine;
  auto holdOne = [&] {
    auto c = dialLocal(p);
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->writeAll(base::asBytes(fmt::format("mine {}\n", mine.size()))));
    mine.push_back(c);
  };
  for (int i = 0; i < 10; ++i) holdOne();
  const pid_t pid = nobodyWritesAndCloses(p, 20);
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child failed at step " << WEXITSTATUS(status);
  // The route takes its connections in turn: once these are carried, every
  // one of the other user's was decided.
  for (int i = 0; i < 10; ++i) holdOne();
  ASSERT_TRUE(eventually([&] { return service.count("mine") == 20; })) << service.count("mine") << " of 20 carried";
  EXPECT_EQ(service.count("X"), 0);
  EXPECT_EQ(tunHost->opens().size(), 20u);
  for (auto& c : mine) (void)c->close();
}

// Each connection of a route holds tasks and descriptors: a route carries
// 128 at once and refuses more until one ends.
TEST_F(TunnelSession, ARouteCarriesAtMost128ConnectionsAtOnce) {
  withHost({.answer = testkit::TunnelScript::Silent});
  connectLive();
  const int p = freePort();
  ASSERT_TRUE(app->addTunnel(p, "9000"));
  std::vector<net::TcpConnPtr> held;
  for (int i = 0; i < viewerapp::kTunnelStreamsPerRoute; ++i) {
    held.push_back(dialLocal(p));
    ASSERT_TRUE(held.back());
  }
  ASSERT_TRUE(eventually([&] { return int(tunHost->opens().size()) == viewerapp::kTunnelStreamsPerRoute; }));
  auto over = dialLocal(p);
  ASSERT_TRUE(over);
  EXPECT_TRUE(endsSoon(*over)) << "the 129th connection was kept";
  // The route's row counts it.
  EXPECT_TRUE(eventually([&] { return app->tunnelSnapshot()[0].tooMany == 1; }));
  // The opens end unanswered; then the route takes connections again.
  // A stream starts its wait for the answer just after its open went out,
  // so time is moved on until every one of them has waited it out.
  for (auto& c : held) (void)c->close();
  ASSERT_TRUE(eventually([&] {
    clock.advance(viewerapp::kTunnelAckWait);
    return app->tun.tunnels[0]->streams.load() == 0;
  }));
  auto again = dialLocal(p);
  ASSERT_TRUE(again);
  EXPECT_TRUE(eventually([&] { return int(tunHost->opens().size()) == viewerapp::kTunnelStreamsPerRoute + 1; }));
  EXPECT_EQ(app->tunnelSnapshot()[0].status, "listening");
}

// A listener that fails for good says so in the route list and the
// session log, with the reason.
TEST_F(TunnelSession, AListenerThatStopsShowsTheRouteAsFailed) {
  withHost({});
  connectLive();
  const int p = freePort();
  ASSERT_TRUE(app->addTunnel(p, "9000"));
  net::TcpListenerPtr ln;
  {
    std::lock_guard lk(app->tun.tunMu);
    ln = app->tun.tunnels[0]->ln;
  }
  {
    auto u = ln->socket().use();
    ASSERT_EQ(::shutdown(u.fd(), SHUT_RDWR), 0);  // accept() now fails with EINVAL
  }
  ASSERT_TRUE(eventually([&] { return app->tunnelSnapshot()[0].status != "listening"; }));
  EXPECT_EQ(app->tunnelSnapshot()[0].status, "failed: net: accept: invalid argument");
  // The log line follows the status.
  EXPECT_TRUE(eventually([&] {
    return logHas(fmt::format("tunnel localhost:{}: no longer accepts connections: net: accept: invalid argument", p));
  }));
  // Removing it is as ever.
  app->removeTunnel(p);
  EXPECT_TRUE(app->tunnelSnapshot().empty());
}

// ---- A listener out of descriptors, in a process of its own whose
// descriptor limit is low: it waits and accepts again once connections end,
// instead of stopping for good while it still says "listening".

constexpr const char* kLimitChild = "VYR_TUNNEL_LIMIT_CHILD";
constexpr int kLimitControlFd = 3;
constexpr int kLimitHeadroom = 16;  // descriptors left free: room for eight connections

int openDescriptors(pid_t pid) {
  std::error_code ec;
  int n = 0;
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end;
       it.increment(ec))
    ++n;
  return ec ? -1 : n;
}

// Connections waiting in the accept queue of the loopback listener on
// port: the receive queue of its row in the kernel's table.
int acceptQueue(int port) {
  std::ifstream in("/proc/net/tcp");
  std::string line;
  const std::string local = fmt::format("0100007F:{:04X}", port);
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string sl, loc, rem, st, queues;
    if (!(f >> sl >> loc >> rem >> st >> queues) || loc != local || st != "0A") continue;
    return int(std::stoul(queues.substr(queues.find(':') + 1), nullptr, 16));
  }
  return -1;
}

// One line over the control socket.
bool sendLine(int fd, const std::string& line) {
  const std::string l = line + "\n";
  return ::send(fd, l.data(), l.size(), MSG_NOSIGNAL) == ssize_t(l.size());
}
std::string readLine(int fd) {
  std::string out;
  char ch;
  while (::read(fd, &ch, 1) == 1 && ch != '\n') out.push_back(ch);
  return out;
}

// The child's side: a session model with one route and no host, its waits
// on a fake clock that the parent moves; the limit is set once the route
// listens. Commands: "advance" (the opens' wait ends), "status", "end".
TEST(TunnelLimitChild, DISABLED_Run) {
  const char* portText = std::getenv(kLimitChild);
  if (!portText) GTEST_SKIP() << "only as the child of AListenerOutOfDescriptorsAcceptsAgain";
  testhome::TempHome home;
  prefstest::forgetProcessState();
  base::FakeClock clock;
  viewerapp::appOptions o;
  o.clock = &clock;
  o.listLocalFolder = false;
  auto app = viewerapp::newApp("127.0.0.1", 9, "limit-child", true, std::move(o));
  const int port = std::atoi(portText);
  ASSERT_TRUE(app->addTunnel(port, "127.0.0.1:9"));
  const int now = openDescriptors(::getpid());
  ASSERT_GT(now, 0);
  rlimit rl{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &rl), 0);
  rl.rlim_cur = rlim_t(now + kLimitHeadroom);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &rl), 0);
  ASSERT_TRUE(sendLine(kLimitControlFd, "ready " + std::to_string(rl.rlim_cur)));
  for (;;) {
    const std::string cmd = readLine(kLimitControlFd);
    if (cmd == "advance") {
      clock.advance(viewerapp::kTunnelAckWait);
      ASSERT_TRUE(sendLine(kLimitControlFd, "ok"));
    } else if (cmd == "status") {
      std::uint32_t seq;
      {
        std::lock_guard lk(app->tun.tunMu);
        seq = app->tun.tunSeq;
      }
      ASSERT_TRUE(sendLine(kLimitControlFd, std::to_string(seq) + " " + app->tunnelSnapshot()[0].status));
    } else {
      break;
    }
  }
  app->removeTunnel(port);
  clock.advance(std::chrono::hours(1));
  EXPECT_TRUE(viewerapp::waitStateWorkIdle(20s));
  // The route's tasks sleep on this clock: the model goes first, and the
  // clock only once they have ended.
  app.reset();
  EXPECT_TRUE(senses::tunnelTasksEnded(clock));
}

TEST(TunnelLimits, AListenerOutOfDescriptorsAcceptsAgainOnceSomeAreFree) {
  // The sanitizers' own checks need descriptors too (a pipe for each look
  // at memory), so in a process out of them they report faults that are
  // none: the normal build runs this test.
  if (senses::sanitized()) GTEST_SKIP() << "a process out of descriptors cannot run under the sanitizers";
  const int port = freePort();
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  std::vector<std::string> env;
  // The child runs its one test whatever share of the tests this process
  // was given.
  for (char** e = environ; *e; ++e)
    if (!std::string_view(*e).starts_with("GTEST_")) env.emplace_back(*e);
  env.push_back(std::string(kLimitChild) + "=" + std::to_string(port));
  std::vector<std::string> args = {"/proc/self/exe", "--gtest_filter=TunnelLimitChild.DISABLED_Run",
                                   "--gtest_also_run_disabled_tests"};
  std::vector<char*> argv, envp;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, sv[1], kLimitControlFd);
  pid_t pid = -1;
  ASSERT_EQ(::posix_spawn(&pid, "/proc/self/exe", &fa, nullptr, argv.data(), envp.data()), 0);
  posix_spawn_file_actions_destroy(&fa);
  ::close(sv[1]);
  const int ctl = sv[0];
  auto finish = base::defer([&] {
    (void)sendLine(ctl, "end");
    ::close(ctl);
    int status = 0;
    ::waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child failed";
  });
  const std::string ready = readLine(ctl);
  ASSERT_TRUE(ready.starts_with("ready ")) << ready;
  const int limit = std::atoi(ready.c_str() + 6);
  auto status = [&] {
    EXPECT_TRUE(sendLine(ctl, "status"));
    return readLine(ctl);
  };

  // Five times the connections the child has descriptors for; they stay
  // open, waiting in the listener's queue once its descriptors are gone.
  std::vector<net::TcpConnPtr> conns;
  for (int i = 0; i < kLimitHeadroom / 2 * 5; ++i) {
    conns.push_back(dialLocal(port));
    ASSERT_TRUE(conns.back());
  }
  ASSERT_TRUE(eventually([&] { return openDescriptors(pid) >= limit - 2; })) << openDescriptors(pid) << " of " << limit;
  // Until the listener has met the limit: the queue stops moving (a
  // listener that stopped leaves it as it is for good).
  int steady = 0, queued = acceptQueue(port);
  for (int polls = 0; steady < 10 && polls < 1000; ++polls) {
    std::this_thread::sleep_for(20ms);
    const int q = acceptQueue(port);
    steady = q == queued ? steady + 1 : 0;
    queued = q;
  }
  // One more connection comes. Each time the opens' wait ends, their
  // connections close and give their descriptors back: a listener that
  // still runs takes the queued ones in turn, until none waits.
  conns.push_back(dialLocal(port));
  std::string last;
  EXPECT_TRUE(eventually([&] {
    if (!sendLine(ctl, "advance") || readLine(ctl) != "ok") return false;
    last = status();
    return acceptQueue(port) == 0;
  })) << "connections wait unaccepted after the descriptors ran out: " << acceptQueue(port) << "; " << last;
  EXPECT_TRUE(last.ends_with(" listening")) << last;
}

}  // namespace

// ---- What a route says of the connections it could not carry.

// The session log's lines of one route that hold a fragment.
// The session log's lines of the route on that port, for a failure's message.
std::string routeLines(viewerapp::App& app, int port) {
  const std::string route = fmt::format("tunnel localhost:{}: ", port);
  std::string out;
  for (const auto& l : app.logSnapshot())
    if (l.starts_with(route)) out += "\n  " + l;
  return out.empty() ? " none" : out;
}

// The route's newest line in the session log that holds fragment ("" when
// it has none).
std::string newestLine(viewerapp::App& app, int port, std::string_view fragment) {
  const std::string route = fmt::format("tunnel localhost:{}: ", port);
  std::string last;
  for (const auto& l : app.logSnapshot())
    if (l.starts_with(route) && l.find(fragment) != std::string::npos) last = l;
  return last;
}

int linesOf(viewerapp::App& app, int port, std::string_view fragment) {
  const std::string route = fmt::format("tunnel localhost:{}: ", port);
  int n = 0;
  for (const auto& l : app.logSnapshot())
    if (l.starts_with(route) && l.find(fragment) != std::string::npos) ++n;
  return n;
}

// Connections that the owner check refuses, for each of its reasons:
// another user's; this user's own that closed before it could be looked at
// (as a shell's write-and-close does); and any where the kernel cannot be
// asked. The route's row counts each reason apart at once, and the session
// log says each burst in one line per reason with its count, in words,
// once the burst is over.
TEST_F(TunnelSession, ConnectionsRefusedHereAreCountedInTheRowAndSaidOnceABurst) {
  withHost({});
  connectLive();
  constexpr std::uint32_t kUser = 1000;
  const net::SocketLookup theirs = net::SocketRow{65534, 41, 1}, closed = net::SocketRow{0, 0, 4},
                          denied = testkit::netlinkDenied(EPERM), invalid = testkit::netlinkDenied(EINVAL);
  struct Part {
    int n;
    const net::SocketLookup* answer;
  };
  struct Case {
    const char* what;
    std::vector<Part> burst;  // in this order
    int fromOthers, closedEarly, unchecked, uncheckedErr;
    std::vector<std::string> lines;  // what the log says of the burst
  } cases[] = {
      {"another user's program", {{70, &theirs}}, 70, 0, 0, 0,
       {"70 connections refused — from another user's program (uid 65534)"}},
      {"this user's program that closed at once, as 6.1 shows it", {{70, &closed}}, 0, 70, 0, 0,
       {"70 connections refused — closed before VYR could check whose program they came from"}},
      {"both at once", {{70, &theirs}, {4, &closed}}, 70, 4, 0, 0,
       {"70 connections refused — from another user's program (uid 65534)",
        "4 connections refused — closed before VYR could check whose program they came from"}},
      {"a kernel that may not be asked", {{3, &denied}}, 0, 0, 3, EPERM,
       {"3 connections refused — VYR cannot check whose program they come from: this system does not let VYR "
        "ask whose a connection is (error EPERM: "}},
      {"a kernel that fails the question", {{2, &theirs}, {3, &invalid}}, 2, 0, 3, EINVAL,
       {"2 connections refused — from another user's program",
        "3 connections refused — VYR cannot check whose program they come from: this system's kernel did not "
        "answer VYR's question whose a connection is (error EINVAL)."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<const net::SocketLookup*> answers;
    for (const auto& part : c.burst) answers.insert(answers.end(), std::size_t(part.n), part.answer);
    std::atomic<std::size_t> next{0};  // the route takes its connections one at a time
    testkit::OwnerTable table([&](const net::Addr&, const net::Addr&, int) -> net::SocketLookup {
      return *answers[std::min(next++, answers.size() - 1)];
    }, kUser);
    {
      std::lock_guard lk(app->tun.tunMu);
      app->tun.owners = &table;
    }
    const int p = freePort();
    ASSERT_TRUE(app->addTunnel(p, "9000"));
    auto burst = [&](std::size_t n) {
      for (std::size_t i = 0; i < n; ++i) {
        auto conn = dialLocal(p);
        ASSERT_TRUE(conn);
        EXPECT_TRUE(endsSoon(*conn));
      }
    };
    burst(answers.size());
    const int all = int(answers.size());
    auto counted = [&] {
      const auto r = app->tunnelSnapshot()[0];
      return r.fromOthers + r.closedEarly + r.unchecked;
    };
    ASSERT_TRUE(eventually([&] { return counted() == all; }));
    const auto row = app->tunnelSnapshot()[0];
    EXPECT_EQ(row.fromOthers, c.fromOthers);
    EXPECT_EQ(row.closedEarly, c.closedEarly);
    EXPECT_EQ(row.unchecked, c.unchecked);
    EXPECT_EQ(row.uncheckedErr, c.uncheckedErr);
    EXPECT_EQ(row.tooMany, 0);
    EXPECT_EQ(row.status, "listening");  // the route itself still works
    EXPECT_EQ(linesOf(*app, p, "refused"), 0) << "said before the burst was over";
    // Quiet for a moment: one line per reason, with its count.
    ASSERT_TRUE(eventually([&] {
      clock.advance(viewerapp::kTunnelReportQuiet);
      return linesOf(*app, p, "refused") == int(c.lines.size());
    }));
    for (const auto& l : c.lines) EXPECT_EQ(linesOf(*app, p, l), 1) << l;
    // A second burst, of one: a line of its own.
    burst(1);
    ASSERT_TRUE(eventually([&] {
      clock.advance(viewerapp::kTunnelReportQuiet);
      return linesOf(*app, p, "refused") == int(c.lines.size()) + 1;
    }));
    EXPECT_EQ(linesOf(*app, p, ": 1 connection refused — "), 1);
    ASSERT_TRUE(eventually([&] { return counted() == all + 1; }));
    // A burst the route's closing cuts short is said at once.
    // Its line is the route's newest: an earlier burst's line may say "2
    // connections" too (the first one of "a kernel that fails the question").
    burst(2);
    ASSERT_TRUE(eventually([&] { return counted() == all + 3; }));
    const int before = linesOf(*app, p, "refused");
    ASSERT_EQ(before, int(c.lines.size()) + 1) << "the route's lines:" << routeLines(*app, p);
    app->removeTunnel(p);
    EXPECT_TRUE(eventually([&] { return linesOf(*app, p, "refused") == before + 1; }))
        << "the route's lines:" << routeLines(*app, p);
    EXPECT_NE(newestLine(*app, p, "refused").find(": 2 connections refused — "), std::string::npos)
        << "the route's lines:" << routeLines(*app, p);
    EXPECT_TRUE(tunHost->opens().empty());
    std::lock_guard lk(app->tun.tunMu);
    app->tun.owners = nullptr;
  }
}

// An open that the host does not make (it refuses, answers without a
// status, cannot reach the target, or does not answer in time) closes the
// local connection as before, and the route's row and the session log say
// so; once the host opens one again the row is clear.
TEST_F(TunnelSession, OpensTheHostDoesNotMakeAreSaidInTheRowAndTheLog) {
  struct Case {
    const char* what;
    testkit::TunnelScript script;
    bool unanswered;
    const char* says;
  } cases[] = {
      {"refused", {.answer = testkit::TunnelScript::Refuse}, false, "the remote device did not open "},
      {"answered without a status", {.answer = testkit::TunnelScript::Bare}, false, "the remote device did not open "},
      {"nothing listens there", {.mode = testkit::TunnelScript::Connect}, false, "the remote device did not open "},
      {"no answer", {.answer = testkit::TunnelScript::Silent}, true, "no answer from the remote device for "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    withHost(c.script);
    connectLive();
    const int p = freePort(), target = freePort();  // nothing listens on target
    const std::string where = fmt::format("127.0.0.1:{}", target);
    ASSERT_TRUE(app->addTunnel(p, where));
    auto conn = dialLocal(p);
    ASSERT_TRUE(conn);
    if (c.unanswered) {
      ASSERT_TRUE(eventually([&] {
        clock.advance(1s);
        return app->tunnelSnapshot()[0].unopened == 1;
      }));
    }
    EXPECT_TRUE(endsSoon(*conn));
    ASSERT_TRUE(eventually([&] { return app->tunnelSnapshot()[0].unopened == 1; }));
    EXPECT_EQ(app->tunnelSnapshot()[0].unanswered, c.unanswered);
    ASSERT_TRUE(eventually([&] {
      clock.advance(viewerapp::kTunnelReportQuiet);
      return linesOf(*app, p, c.says) == 1;
    }));
    EXPECT_EQ(linesOf(*app, p, fmt::format("{}{}", c.says, where)), 1);
    EXPECT_EQ(linesOf(*app, p, "1 connection closed"), 1);
    if (c.script.mode == testkit::TunnelScript::Connect) {
      // Something listens there now: the next connection is carried and
      // the row is clear again.
      auto ln = net::listenTcp(net::Addr(net::IP::loopbackV4(), std::uint16_t(target)));
      ASSERT_TRUE(ln);
      auto again = dialLocal(p);
      ASSERT_TRUE(again);
      auto served = (*ln)->accept();
      ASSERT_TRUE(served);
      EXPECT_TRUE(eventually([&] { return app->tunnelSnapshot()[0].unopened == 0; }));
      (void)(*served)->close();
      (void)(*ln)->close();
    }
    app->removeTunnel(p);
    app->disconnect();
  }
}

// Closing a route, or the session's end, calls its waiting opens off: that
// is no trouble of the route's, and nothing is said.
TEST_F(TunnelSession, OpensCalledOffAreNoTrouble) {
  withHost({.answer = testkit::TunnelScript::Silent});
  connectLive();
  const int p = freePort();
  ASSERT_TRUE(app->addTunnel(p, "9000"));
  auto conn = dialLocal(p);
  ASSERT_TRUE(conn);
  ASSERT_TRUE(eventually([&] { return tunHost->opens().size() == 1; }));
  app->disconnect();
  EXPECT_TRUE(endsSoon(*conn));
  for (int i = 0; i < 20; ++i) clock.advance(1s);
  EXPECT_EQ(app->tunnelSnapshot()[0].unopened, 0);
  EXPECT_EQ(linesOf(*app, p, ""), 0);
}
