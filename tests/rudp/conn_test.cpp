// The connection with its pump: real threads, real sockets on loopback
// through the damaging forwarder, and the timers on a fake clock.
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <mutex>
#include <random>
#include <thread>

#include "base/clock.hpp"
#include "net/udp.hpp"
#include "rudp/conn.hpp"
#include "rudp/packet.hpp"
#include "testkit/udp/forwarder.hpp"

using namespace std::chrono_literals;
using base::Bytes;

namespace {

constexpr auto kTick = 25ms;
constexpr auto kIdle = 30s;
constexpr auto kKeepalive = 8s;

Bytes pattern(std::size_t n, std::uint32_t seed) {
  Bytes b(n);
  std::uint32_t x = seed * 2654435761u + 1;
  for (auto& c : b) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<std::uint8_t>(x >> 24);
  }
  return b;
}

// Lines a connection would write to the quiet log.
struct Lines {
  std::mutex mu;
  std::vector<std::string> v;
  std::function<void(std::string_view)> sink() {
    return [this](std::string_view l) {
      std::lock_guard lk(mu);
      v.emplace_back(l);
    };
  }
  std::vector<std::string> get() {
    std::lock_guard lk(mu);
    return v;
  }
};

// One end on a real UDP socket: it sends to its peer (fixed, or the source
// of the last datagram) and hands every datagram to its connection.
struct End {
  net::UdpConnPtr sock;
  std::mutex mu;
  net::Addr peer;
  rudp::ConnPtr conn;
  std::thread reader;

  explicit End(rudp::Options o = {}) {
    sock = *net::listenUdp(net::Addr(net::IP::loopbackV4(), 0));
    sock->control([](int fd) {
      int buf = 4 << 20;
      return ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buf, sizeof buf);
    });
    conn = rudp::New(
        [this](base::ByteView d) -> base::Status {
          net::Addr to;
          {
            std::lock_guard lk(mu);
            to = peer;
          }
          if (!to.valid()) return {};
          return sock->writeTo(d, to);
        },
        kTick, kIdle, kKeepalive, std::move(o));
    reader = std::thread([this] {
      std::uint8_t buf[2048];
      for (;;) {
        auto d = sock->readFrom(buf);
        if (!d) return;
        {
          std::lock_guard lk(mu);
          peer = d->from;
        }
        conn->Deliver(base::ByteView(buf, d->n));
      }
    });
  }
  void setPeer(net::Addr a) {
    std::lock_guard lk(mu);
    peer = a;
  }
  ~End() {
    conn->Close();
    conn->Done().waitFor(5s);
    sock->close();
    reader.join();
  }
};

}  // namespace

TEST(Conn, DeliversEveryMessageExactlyThroughADamagedPathAcrossTheWrap) {
  struct Case {
    double loss;
    int messages;
  } cases[] = {{0, 300}, {0.01, 300}, {0.05, 200}, {0.20, 80}};
  for (auto c : cases) {
    SCOPED_TRACE(c.loss);
    // Numbers start just below the wrap, so every run goes through it.
    rudp::Options o{.firstSeq = 0xFFFFFFFFu - 150};
    End a(o), b(o);
    testkit::udp::Impairment imp{.loss = c.loss, .duplicate = 0.02, .reorder = 0.05};
    auto fw = testkit::udp::Forwarder::start(
        b.sock->localAddr(), {.toTarget = imp, .toClient = imp, .seed = static_cast<std::uint64_t>(c.loss * 1000) + 3});
    ASSERT_TRUE(fw) << fw.error().message();
    a.setPeer((*fw)->face());
    // B answers whoever reaches it: the forwarder's mapping for A.

    std::mt19937 rng(42);
    std::vector<Bytes> want;
    for (int i = 0; i < c.messages; ++i) {
      std::size_t n = i % 50 == 7 ? 40000 + rng() % 100000 : rng() % 3000;
      if (i == 3) n = 0;
      if (i == 4) n = 1096;
      if (i == 5) n = 1097;
      want.push_back(pattern(n, static_cast<std::uint32_t>(i)));
    }
    std::vector<Bytes> gotB, gotA;
    auto readAll = [&](rudp::Conn& conn, std::vector<Bytes>& got) {
      conn.SetReadDeadline(std::chrono::steady_clock::now() + 120s);
      while (got.size() < want.size()) {
        auto m = conn.ReadMessage();
        if (!m) {
          ADD_FAILURE() << m.error().message() << " after " << got.size();
          return;
        }
        got.push_back(std::move(*m));
      }
    };
    std::thread rb([&] { readAll(*b.conn, gotB); });
    for (auto& m : want) ASSERT_TRUE(a.conn->SendMessage(m));
    rb.join();
    ASSERT_EQ(gotB.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) ASSERT_EQ(gotB[i], want[i]) << "message " << i;
    // And back the other way over the same mapping, which B learnt from A's
    // datagrams.
    std::thread ra([&] { readAll(*a.conn, gotA); });
    for (auto& m : want) ASSERT_TRUE(b.conn->SendMessage(m));
    ra.join();
    ASSERT_EQ(gotA.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) ASSERT_EQ(gotA[i], want[i]) << "message " << i;
    // Everything acknowledged in the end.
    auto until = std::chrono::steady_clock::now() + 30s;
    while ((a.conn->Buffered() > 0 || b.conn->Buffered() > 0) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(a.conn->Buffered(), 0u);
    EXPECT_EQ(b.conn->Buffered(), 0u);
    EXPECT_GT(a.conn->stats().dataSent, 0u);
    if (c.loss > 0) {
      EXPECT_GT(a.conn->stats().retransmits, 0u);
    }
    (*fw)->stop();
  }
}

namespace {

// Two connections whose send functions hand datagrams straight to each
// other, optionally through a filter.
struct Wired {
  explicit Wired(rudp::Options oa = {}, rudp::Options ob = {}) {
    a = rudp::New([this](base::ByteView d) { return pass(true, d); }, kTick, kIdle, kKeepalive, std::move(oa));
    b = rudp::New([this](base::ByteView d) { return pass(false, d); }, kTick, kIdle, kKeepalive, std::move(ob));
    ready = true;
  }
  ~Wired() {
    a->Close();
    b->Close();
    a->Done().waitFor(5s);
    b->Done().waitFor(5s);
  }
  base::Status pass(bool fromA, base::ByteView d) {
    if (!ready) return {};
    {
      std::lock_guard lk(mu);
      if (fromA) sentByA.emplace_back(d.begin(), d.end());
      if (fromA ? cutA : cutB) return {};
    }
    (fromA ? b : a)->Deliver(d);
    return {};
  }
  std::vector<Bytes> takeSentByA() {
    std::lock_guard lk(mu);
    return std::exchange(sentByA, {});
  }
  void cut(bool fromA, bool on) {
    std::lock_guard lk(mu);
    (fromA ? cutA : cutB) = on;
  }
  std::atomic<bool> ready{false};
  std::mutex mu;
  bool cutA = false, cutB = false;
  std::vector<Bytes> sentByA;
  rudp::ConnPtr a, b;
};

bool waitFor(const std::function<bool()>& f, std::chrono::seconds limit = 10s) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (!f()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

}  // namespace

TEST(Conn, AfterCloseCompleteMessagesAreStillReadThenClosed) {
  Wired w;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(w.a->SendMessage(pattern(100 + i, i)));
  ASSERT_TRUE(waitFor([&] { return w.a->Buffered() == 0; }));
  EXPECT_FALSE(w.b->Closed());
  w.b->Close();
  w.b->Close();  // a second Close does nothing
  ASSERT_TRUE(w.b->Done().waitFor(5s));
  EXPECT_TRUE(w.b->Closed());
  for (int i = 0; i < 3; ++i) {
    auto m = w.b->ReadMessage();
    ASSERT_TRUE(m) << m.error().message();
    EXPECT_EQ(*m, pattern(100 + i, i));
  }
  auto end = w.b->ReadMessage();
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error().message(), "rudp: connection closed");
  EXPECT_TRUE(end.error().is(base::Code::Closed));
  auto send = w.b->SendMessage(pattern(5, 1));
  ASSERT_FALSE(send);
  EXPECT_EQ(send.error().message(), "rudp: connection closed");
  w.b->Deliver(rudp::pingPacket());  // dropped without effect
}

TEST(Conn, ReadDeadlines) {
  Wired w;
  // A deadline in the past: a ready message still comes, then the time-out.
  ASSERT_TRUE(w.a->SendMessage(base::asBytes("one")));
  ASSERT_TRUE(waitFor([&] { return w.a->Buffered() == 0; }));
  w.b->SetReadDeadline(std::chrono::steady_clock::now() - 1s);
  auto m = w.b->ReadMessage();
  ASSERT_TRUE(m);
  EXPECT_EQ(base::asString(*m), "one");
  m = w.b->ReadMessage();
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().message(), "rudp: read deadline exceeded");
  EXPECT_TRUE(m.error().timeout());
  // A waiting read keeps the deadline it started with: clearing it later
  // does not extend the wait, and a message that comes in time is returned.
  w.b->SetReadDeadline(std::chrono::steady_clock::now() + 300ms);
  std::thread late([&] {
    std::this_thread::sleep_for(50ms);
    w.b->SetReadDeadline({});
  });
  m = w.b->ReadMessage();
  late.join();
  ASSERT_FALSE(m);
  EXPECT_TRUE(m.error().timeout());
  std::thread sender([&] {
    std::this_thread::sleep_for(50ms);
    (void)w.a->SendMessage(base::asBytes("two"));
  });
  m = w.b->ReadMessage();  // no deadline now
  sender.join();
  ASSERT_TRUE(m);
  EXPECT_EQ(base::asString(*m), "two");
  // A blocked read ends when the connection does.
  std::thread closer([&] {
    std::this_thread::sleep_for(50ms);
    w.b->Close();
  });
  m = w.b->ReadMessage();
  closer.join();
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().message(), "rudp: connection closed");
}

TEST(Conn, RefusesAMessageThePeerWouldTakeForACorruptStream) {
  Wired w;
  Bytes big(rudp::kMaxMessage + 1);
  auto st = w.a->SendMessage(big);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "rudp: message too large");
  EXPECT_EQ(w.a->Buffered(), 0u);
  // The link is unharmed.
  ASSERT_TRUE(w.a->SendMessage(base::asBytes("fine")));
  w.b->SetReadDeadline(std::chrono::steady_clock::now() + 10s);
  auto m = w.b->ReadMessage();
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(base::asString(*m), "fine");
}

// Reads limited to a size: the messages that fit pass, and one longer ends
// the connection as soon as its length arrives, before the connection
// holds any of it (a 1 MiB message that is never sent whole does it); after
// the limited reads, the link's own limit holds again.
TEST(Conn, LimitedReadsRefuseALongerMessageBeforeHoldingIt) {
  {
    SCOPED_TRACE("the limit holds for its reads, then no more");
    Wired w;
    w.b->LimitReads(2, 67);
    for (const Bytes& m : {pattern(67, 1), pattern(10, 2), pattern(300000, 3)}) ASSERT_TRUE(w.a->SendMessage(m));
    w.b->SetReadDeadline(std::chrono::steady_clock::now() + 30s);
    for (std::size_t n : {67u, 10u, 300000u}) {
      auto m = w.b->ReadMessage();
      ASSERT_TRUE(m) << m.error().message();
      EXPECT_EQ(m->size(), n);
    }
  }
  {
    SCOPED_TRACE("a longer one, announced and never sent whole");
    Lines lines;
    Wired w({}, {.log = lines.sink()});
    w.b->LimitReads(2, 67);
    ASSERT_TRUE(w.a->SendMessage(pattern(67, 1)));
    // Only the length of the second and its first bytes travel.
    Bytes head(4 + 100);
    base::putU32BE(head.data(), 1 << 20);
    w.b->Deliver(rudp::dataPacket(1, head));
    w.b->SetReadDeadline(std::chrono::steady_clock::now() + 30s);
    auto first = w.b->ReadMessage();
    ASSERT_TRUE(first) << first.error().message();
    ASSERT_TRUE(w.b->Done().waitFor(30s));
    EXPECT_FALSE(w.b->ReadMessage());
    auto l = lines.get();
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(l[0], "rudp: conn died reason=message of 1048576 bytes over the read limit");
  }
  {
    SCOPED_TRACE("a longer one that had arrived before the limit");
    Wired w;
    ASSERT_TRUE(w.a->SendMessage(pattern(5000, 4)));
    ASSERT_TRUE(w.a->SendMessage(pattern(5, 5)));
    // Both have arrived once the peer acknowledged them; the first is read
    // under the limit set after it came.
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (w.a->Buffered() != 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
    ASSERT_EQ(w.a->Buffered(), 0u);
    w.b->LimitReads(1, 67);
    w.b->SetReadDeadline(std::chrono::steady_clock::now() + 30s);
    auto m = w.b->ReadMessage();
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().message(), "rudp: message of 5000 bytes exceeds the 67-byte read limit");
  }
}

TEST(Conn, HostileDatagramsAreHarmless) {
  Lines lines;
  Wired w({}, {.log = lines.sink()});
  std::atomic<bool> stop{false};
  // While real traffic flows, a stranger on the path injects: ACKs ahead of
  // anything sent, DATA far ahead of the window, malformed packets, PINGs.
  std::thread noise([&] {
    std::mt19937 rng(5);
    while (!stop) {
      std::uint32_t far = 0x10000 + rng() % 0x70000000;
      w.a->Deliver(rudp::ackPacket(far, {}));
      w.b->Deliver(rudp::dataPacket(far, base::asBytes("evil")));
      w.b->Deliver(Bytes{2, 0, 0});
      w.b->Deliver(Bytes{7, 1, 2, 3, 4, 5});
      w.b->Deliver(rudp::pingPacket());
      std::this_thread::sleep_for(200us);
    }
  });
  std::vector<Bytes> want;
  for (int i = 0; i < 300; ++i) want.push_back(pattern(static_cast<std::size_t>(i * 37 % 5000), i));
  std::thread sender([&] {
    for (auto& m : want) ASSERT_TRUE(w.a->SendMessage(m));
  });
  w.b->SetReadDeadline(std::chrono::steady_clock::now() + 60s);
  for (std::size_t i = 0; i < want.size(); ++i) {
    auto m = w.b->ReadMessage();
    ASSERT_TRUE(m) << i << ": " << m.error().message();
    ASSERT_EQ(*m, want[i]) << i;
  }
  sender.join();
  stop = true;
  noise.join();
  EXPECT_FALSE(w.b->Closed());
  // A length prefix over 64 MiB is the one thing that ends a connection.
  std::uint8_t prefix[4];
  base::putU32BE(prefix, rudp::kMaxMessage + 1);
  Wired x({}, {.log = lines.sink()});
  x.b->Deliver(rudp::dataPacket(0, prefix));
  ASSERT_TRUE(x.b->Done().waitFor(5s));
  auto l = lines.get();
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0], "rudp: conn died reason=desync (impossible msgLen)");
}

TEST(Conn, TimersRunOnTheGivenClock) {
  base::FakeClock clock;
  Lines lines;
  Wired w({.clock = &clock, .log = lines.sink()}, {.clock = &clock});
  // A loses its way to B: the oldest segment is resent on the time-out
  // schedule, measured in virtual time.
  w.cut(true, true);
  ASSERT_TRUE(w.a->SendMessage(base::asBytes("hello")));
  ASSERT_TRUE(waitFor([&] { return w.takeSentByA().size() == 1; }));
  auto resendsAfter = [&](std::chrono::milliseconds step) {
    clock.advance(step);
    std::size_t n = 0;
    // The pump looks at the clock at least once per real tick.
    waitFor([&] {
      n = w.takeSentByA().size();
      return n > 0;
    }, 1s);
    return n;
  };
  EXPECT_EQ(resendsAfter(140ms), 0u);
  EXPECT_EQ(resendsAfter(10ms), 1u);   // 150 ms
  EXPECT_EQ(resendsAfter(290ms), 0u);
  EXPECT_EQ(resendsAfter(10ms), 1u);   // 300 ms later
  // Restore the path: the next resend arrives and is acknowledged.
  w.cut(true, false);
  clock.advance(600ms);
  w.b->SetReadDeadline(std::chrono::steady_clock::now() + 5s);  // real time: the reader's clock is fake
  ASSERT_TRUE(waitFor([&] { return w.a->Buffered() == 0; }));
  // Idle: PINGs every 8 s of virtual time, and B's PINGs keep A alive.
  w.takeSentByA();
  clock.advance(8s);
  ASSERT_TRUE(waitFor([&] {
    for (auto& p : w.takeSentByA()) {
      if (p == rudp::pingPacket()) return true;
    }
    return false;
  }));
  // A hears B last when B acknowledges this message; then B's side is cut
  // and A dies once more than 30 s pass without a packet.
  ASSERT_TRUE(w.a->SendMessage(base::asBytes("last")));
  ASSERT_TRUE(waitFor([&] { return w.a->Buffered() == 0; }));
  w.cut(false, true);
  for (int i = 0; i < 29; ++i) {
    clock.advance(1s);
    std::this_thread::sleep_for(3ms);
  }
  std::this_thread::sleep_for(60ms);  // a few real ticks
  EXPECT_FALSE(w.a->Closed());
  clock.advance(2s);
  ASSERT_TRUE(w.a->Done().waitFor(5s));
  auto l = lines.get();
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0], "rudp: conn died reason=idle-kill (no inbound for 30s)");
}
