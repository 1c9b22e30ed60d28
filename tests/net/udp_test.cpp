#include <gtest/gtest.h>

#include <sys/socket.h>

#include <chrono>
#include <future>
#include <thread>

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
