#include <gtest/gtest.h>

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "net/batch.hpp"
#include "net/udp.hpp"

using namespace std::chrono_literals;
using net::Addr;
using net::IP;
using Clock = std::chrono::steady_clock;

namespace {

std::string text(std::span<const std::uint8_t> b, std::size_t n) {
  return std::string(reinterpret_cast<const char*>(b.data()), n);
}

net::UdpConnPtr bind(const Addr& a, net::UdpOptions o = {}) {
  auto c = net::listenUdp(a, o);
  EXPECT_TRUE(c) << c.error().message();
  return c ? *c : nullptr;
}

}  // namespace

TEST(Udp, ExchangesDatagramsOverIPv4AndIPv6) {
  for (IP ip : {IP::loopbackV4(), IP::loopbackV6()}) {
    SCOPED_TRACE(ip.toString());
    auto a = bind(Addr(ip, 0));
    auto b = bind(Addr(ip, 0));
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->localAddr().port, 0);
    b->setReadDeadline(Clock::now() + 5s);
    ASSERT_TRUE(a->writeTo(base::asBytes("ping"), b->localAddr()));
    std::uint8_t buf[64];
    auto d = b->readFrom(buf);
    ASSERT_TRUE(d) << d.error().message();
    EXPECT_EQ(text(buf, d->n), "ping");
    EXPECT_EQ(d->from, a->localAddr());
    // An empty datagram is a datagram, not the end of anything.
    ASSERT_TRUE(a->writeTo({}, b->localAddr()));
    d = b->readFrom(buf);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->n, 0u);
  }
}

TEST(Udp, DualStackSocketTalksToIPv4PeersAsIPv4) {
  auto any = bind(Addr(IP::anyV6(), 0));
  auto v4 = bind(Addr(IP::loopbackV4(), 0));
  ASSERT_TRUE(any && v4);
  any->setReadDeadline(Clock::now() + 5s);
  v4->setReadDeadline(Clock::now() + 5s);
  ASSERT_TRUE(v4->writeTo(base::asBytes("hi"), Addr(IP::loopbackV4(), any->localAddr().port)));
  std::uint8_t buf[16];
  auto d = any->readFrom(buf);
  ASSERT_TRUE(d);
  EXPECT_TRUE(d->from.ip.is4());
  EXPECT_EQ(d->from, v4->localAddr());
  ASSERT_TRUE(any->writeTo(base::asBytes("yo"), d->from));
  auto back = v4->readFrom(buf);
  ASSERT_TRUE(back);
  EXPECT_EQ(text(buf, back->n), "yo");
  // An IPv4-only socket cannot reach an IPv6 address.
  auto st = v4->writeTo(base::asBytes("x"), Addr(IP::loopbackV6(), 9));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().code(), base::Code::Invalid);
}

TEST(Udp, ConnectedModeOnlyTalksToItsPeer) {
  auto server = bind(Addr(IP::loopbackV4(), 0));
  auto stranger = bind(Addr(IP::loopbackV4(), 0));
  auto c = net::dialUdp(server->localAddr());
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ((*c)->remoteAddr(), server->localAddr());
  EXPECT_EQ((*c)->localAddr().ip, IP::loopbackV4());
  ASSERT_TRUE((*c)->write(base::asBytes("hello")));
  std::uint8_t buf[16];
  server->setReadDeadline(Clock::now() + 5s);
  auto d = server->readFrom(buf);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->from, (*c)->localAddr());
  ASSERT_TRUE(stranger->writeTo(base::asBytes("noise"), (*c)->localAddr()));
  ASSERT_TRUE(server->writeTo(base::asBytes("reply"), d->from));
  (*c)->setReadDeadline(Clock::now() + 5s);
  auto n = (*c)->read(buf);
  ASSERT_TRUE(n);
  EXPECT_EQ(text(buf, *n), "reply");
}

TEST(Udp, DeadlineSetFromAnotherThreadWakesABlockedReadPromptly) {
  auto c = bind(Addr(IP::loopbackV4(), 0));
  // Moves the deadline of a reader that is already blocked without one.
  for (auto delay : {0ms, 30ms}) {
    std::promise<Clock::time_point> dl;
    std::thread t([&, c] {
      std::this_thread::sleep_for(50ms);
      auto d = Clock::now() + delay;
      dl.set_value(d);
      c->setReadDeadline(d);
    });
    std::uint8_t buf[16];
    auto r = c->readFrom(buf);
    auto back = Clock::now();
    t.join();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), base::Code::Timeout);
    auto deadline = dl.get_future().get();
    EXPECT_GE(back, deadline);
    // A few milliseconds on an idle machine; generous for a loaded one.
    EXPECT_LT(back - deadline, 250ms) << "late by "
                                      << std::chrono::duration_cast<std::chrono::microseconds>(back - deadline).count()
                                      << " us";
    c->setReadDeadline(net::noDeadline);
  }
}

TEST(Udp, CloseFromAnotherThreadWakesABlockedRead) {
  for (IP ip : {IP::loopbackV4(), IP::loopbackV6()}) {
    auto c = bind(Addr(ip, 0));
    std::thread t([c] {
      std::this_thread::sleep_for(50ms);
      c->close();
    });
    std::uint8_t buf[16];
    auto r = c->readFrom(buf);
    t.join();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), base::Code::Closed);
    EXPECT_FALSE(c->writeTo(base::asBytes("x"), Addr(ip, 9)));
  }
}

TEST(Udp, SeveralBlockedReadersAllWakeOnOneDeadlineChange) {
  auto c = bind(Addr(IP::loopbackV4(), 0));
  std::vector<std::future<base::Result<net::Datagram>>> readers;
  for (int i = 0; i < 4; ++i) {
    readers.push_back(std::async(std::launch::async, [c] {
      std::uint8_t buf[16];
      return c->readFrom(buf);
    }));
  }
  std::this_thread::sleep_for(50ms);
  c->setReadDeadline(Clock::now());
  for (auto& r : readers) {
    ASSERT_EQ(r.wait_for(5s), std::future_status::ready);
    auto res = r.get();
    ASSERT_FALSE(res);
    EXPECT_TRUE(res.error().timeout());
  }
}

TEST(Udp, BroadcastNeedsTheOption) {
  // 127.255.255.255 is the broadcast address of the loopback network, so the
  // datagram never leaves the machine.
  auto rx = bind(Addr(IP::anyV4(), 0));
  auto tx = bind(Addr(IP::loopbackV4(), 0));
  ASSERT_TRUE(rx && tx);
  Addr bcast(IP::v4(127, 255, 255, 255), rx->localAddr().port);
  auto st = tx->writeTo(base::asBytes("nope"), bcast);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().code(), base::Code::Refused) << st.error().message();
  ASSERT_TRUE(tx->setBroadcast(true));
  ASSERT_TRUE(tx->writeTo(base::asBytes("all"), bcast)) ;
  std::uint8_t buf[16];
  rx->setReadDeadline(Clock::now() + 5s);
  auto d = rx->readFrom(buf);
  ASSERT_TRUE(d) << d.error().message();
  EXPECT_EQ(text(buf, d->n), "all");
  int v = 0;
  ASSERT_TRUE(tx->control([&](int fd) {
    socklen_t len = sizeof v;
    return ::getsockopt(fd, SOL_SOCKET, SO_BROADCAST, &v, &len);
  }));
  EXPECT_EQ(v, 1);
}

TEST(Udp, BindingATakenPortFails) {
  auto a = bind(Addr(IP::loopbackV4(), 0));
  auto clash = net::listenUdp(a->localAddr());
  ASSERT_FALSE(clash);
  EXPECT_NE(clash.error().message().find("address already in use"), std::string::npos) << clash.error().message();
}

// The run of datagrams a batched send hands over: whatever prefix each
// system call takes, however often the buffer is full or a call is
// interrupted, every datagram goes once and in order; a refused one is
// skipped and nothing else.
TEST(UdpBatch, EveryDatagramOnceInOrderWhateverEachCallTakes) {
  struct Case {
    const char* name;
    std::size_t n;
    // Script of outcomes, one per call, repeated from the start when used up:
    // k > 0 takes up to k, 0 or below fails with errno -k (0: taken as none).
    std::vector<int> script;
    std::vector<std::size_t> refused;  // items a -EINVAL falls on
  };
  const std::vector<Case> cases = {
      {"empty run", 0, {64}, {}},
      {"one call takes all", 300, {1000}, {}},
      {"one at a time", 17, {1}, {}},
      {"partial takes", 200, {7, 64, 3, 128}, {}},
      {"full buffer mid-run", 150, {40, -EAGAIN, 40, -EAGAIN, -EAGAIN, 200}, {}},
      {"interrupted", 50, {-EINTR, 10, -EINTR, 100}, {}},
      {"nothing taken, no error", 20, {0, 5}, {}},
      {"refused datagrams are skipped", 30, {5, -EINVAL, 9, -EMSGSIZE, 100}, {5, 15}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::size_t> got;
    std::size_t call = 0, waits = 0;
    auto attempt = [&](std::size_t first, std::size_t count) -> ssize_t {
      EXPECT_GT(count, 0u);
      EXPECT_LE(first + count, c.n);
      int step = c.script[call++ % c.script.size()];
      if (step <= 0) {
        errno = -step;
        return step == 0 ? 0 : -1;
      }
      std::size_t k = std::min<std::size_t>(static_cast<std::size_t>(step), count);
      for (std::size_t i = 0; i < k; ++i) got.push_back(first + i);
      return static_cast<ssize_t>(k);
    };
    auto wait = [&]() -> base::Status {
      ++waits;
      return {};
    };
    auto r = net::sendInOrder(c.n, attempt, wait);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, c.n - c.refused.size());
    std::vector<std::size_t> want;
    for (std::size_t i = 0; i < c.n; ++i) {
      if (std::find(c.refused.begin(), c.refused.end(), i) == c.refused.end()) want.push_back(i);
    }
    EXPECT_EQ(got, want);
    // Each full buffer was waited out before the next try.
    std::size_t fulls = 0;
    for (std::size_t i = 0; i < call; ++i) {
      int step = c.script[i % c.script.size()];
      fulls += step == -EAGAIN || step == 0;
    }
    EXPECT_EQ(waits, fulls);
  }
  // A wait that fails (closed socket, passed deadline) ends the run with its
  // error, and nothing after the full buffer is sent.
  std::size_t sent = 0;
  auto r = net::sendInOrder(
      10,
      [&](std::size_t, std::size_t count) -> ssize_t {
        if (sent == 4) {
          errno = EAGAIN;
          return -1;
        }
        sent += std::min<std::size_t>(count, 4);
        return static_cast<ssize_t>(std::min<std::size_t>(count, 4));
      },
      [] { return base::Status(base::fail(base::Code::Closed, "closed")); });
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(base::Code::Closed));
  EXPECT_EQ(sent, 4u);
}

namespace {

// Two sockets on the loopback: a sender and a reader whose receive buffer
// holds the longest run and whose reads give up after ten seconds.
std::pair<net::UdpConnPtr, net::UdpConnPtr> senderAndReader() {
  auto a = bind(Addr(IP::loopbackV4(), 0));
  auto b = bind(Addr(IP::loopbackV4(), 0));
  if (b) {
    b->control([](int fd) {
      int size = 4 << 20;
      return ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    });
    b->setReadDeadline(Clock::now() + 10s);
  }
  return {std::move(a), std::move(b)};
}

// A run of n datagrams, each starting with its serial number (counted on
// from serial) and filled with it: runs of odd n have one length (sent
// segmented where the system can) with a shorter or longer one here and
// there, runs of even n mixed lengths.
std::vector<base::Bytes> numberedRun(std::size_t n, std::uint32_t& serial) {
  std::vector<base::Bytes> run;
  for (std::size_t i = 0; i < n; ++i) {
    std::size_t len = n % 2 == 1 ? (i % 50 == 49 ? 100 + i : 1105) : 4 + (serial * 37) % 1200;
    base::Bytes d(len, static_cast<std::uint8_t>(serial));
    base::putU32BE(d.data(), serial++);
    run.push_back(std::move(d));
  }
  return run;
}

}  // namespace

// Through real sockets: runs of every size around the per-call limits reach
// the reader whole, once and in order, read in batches into slots of
// their own; a datagram longer than its slot is cut to it.
TEST(UdpBatch, RunsOfEverySizeArriveWholeOnceAndInOrder) {
  auto [a, b] = senderAndReader();
  ASSERT_TRUE(a && b);
  std::uint32_t serial = 0;
  for (std::size_t n : {1u, 2u, 63u, 64u, 65u, 127u, 128u, 129u, 300u, 301u, 1001u}) {
    SCOPED_TRACE(n);
    std::vector<base::Bytes> run = numberedRun(n, serial);
    std::vector<base::ByteView> views(run.begin(), run.end());
    auto w = a->writeManyTo(views, b->localAddr());
    ASSERT_TRUE(w) << w.error().message();
    EXPECT_EQ(*w, n);
    std::vector<std::array<std::uint8_t, 2048>> bufs(50);
    std::vector<net::UdpConn::Slot> slots(bufs.size());
    std::size_t got = 0;
    while (got < n) {
      for (std::size_t i = 0; i < slots.size(); ++i) slots[i].buf = bufs[i];
      auto r = b->readManyFrom(slots);
      ASSERT_TRUE(r) << r.error().message();
      ASSERT_GT(*r, 0u);
      for (std::size_t i = 0; i < *r; ++i, ++got) {
        ASSERT_LT(got, n);
        EXPECT_EQ(slots[i].d.from, a->localAddr());
        ASSERT_EQ(slots[i].d.n, run[got].size());
        EXPECT_TRUE(std::equal(run[got].begin(), run[got].end(), bufs[i].begin())) << "datagram " << got;
      }
    }
  }
  // Cut to the slot, as readFrom cuts to its buffer.
  base::Bytes big(1000, 7);
  base::ByteView one[] = {big};
  ASSERT_TRUE(a->writeManyTo(one, b->localAddr()));
  std::uint8_t small[10];
  net::UdpConn::Slot slot{small, {}};
  auto r = b->readManyFrom(std::span(&slot, 1));
  ASSERT_TRUE(r);
  ASSERT_EQ(*r, 1u);
  EXPECT_EQ(slot.d.n, 10u);
  // Nothing waiting: the read deadline applies.
  b->setReadDeadline(Clock::now() + 50ms);
  r = b->readManyFrom(std::span(&slot, 1));
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().timeout());
}

// Coalesced reads (where the system offers them): the same runs reach a
// reader taking runs whole, once and in order once its slots are taken
// apart; a run cut by a short slot gives only whole datagrams.
TEST(UdpBatch, CoalescedReadsTakenApartGiveEveryDatagramWholeOnceAndInOrder) {
  auto [a, b] = senderAndReader();
  ASSERT_TRUE(a && b);
  net::ReadSlots buffers(*b);
  std::size_t runsSeen = 0;
  std::uint32_t serial = 0;
  for (std::size_t n : {1u, 2u, 63u, 64u, 65u, 129u, 301u, 1001u}) {
    SCOPED_TRACE(n);
    std::vector<base::Bytes> run = numberedRun(n, serial);
    std::vector<base::ByteView> views(run.begin(), run.end());
    auto w = a->writeManyTo(views, b->localAddr());
    ASSERT_TRUE(w) << w.error().message();
    ASSERT_EQ(*w, n);
    std::size_t got = 0;
    while (got < n) {
      auto r = b->readManyFrom(buffers.slots);
      ASSERT_TRUE(r) << r.error().message();
      ASSERT_GT(*r, 0u);
      for (std::size_t i = 0; i < *r; ++i) {
        const auto& slot = buffers.slots[i];
        EXPECT_EQ(slot.d.from, a->localAddr());
        if (slot.d.seg > 0) ++runsSeen;
        net::eachDatagram(slot.buf.data(), slot.d, [&](base::ByteView d) {
          ASSERT_LT(got, n);
          ASSERT_EQ(d.size(), run[got].size()) << "datagram " << got;
          EXPECT_TRUE(std::equal(d.begin(), d.end(), run[got].begin())) << "datagram " << got;
          ++got;
        });
      }
    }
  }

  // A run of ten into one slot of two and a half datagrams: coalesced, the
  // two whole ones come out and the cut one is dropped; one by one, the
  // first comes out whole. Never a part of one.
  std::vector<base::Bytes> ten;
  for (std::uint32_t i = 0; i < 10; ++i) {
    ten.emplace_back(1000, static_cast<std::uint8_t>(i));
    base::putU32BE(ten.back().data(), i);
  }
  std::vector<base::ByteView> views(ten.begin(), ten.end());
  ASSERT_TRUE(a->writeManyTo(views, b->localAddr()));
  std::vector<std::uint8_t> shortBuf(2500);
  net::UdpConn::Slot slot{shortBuf, {}};
  auto r = b->readManyFrom(std::span(&slot, 1));
  ASSERT_TRUE(r);
  ASSERT_EQ(*r, 1u);
  std::uint32_t next = 0;
  net::eachDatagram(slot.buf.data(), slot.d, [&](base::ByteView d) {
    ASSERT_EQ(d.size(), 1000u);
    EXPECT_EQ(base::getU32BE(d.data()), next);
    EXPECT_TRUE(std::all_of(d.begin() + 4, d.end(), [&](std::uint8_t c) { return c == next; }));
    ++next;
  });
  EXPECT_GE(next, 1u);
  EXPECT_LE(next, 2u);
  // Where runs came coalesced above, this one did too.
  if (runsSeen > 0) {
    EXPECT_EQ(next, 2u);
  }
}
