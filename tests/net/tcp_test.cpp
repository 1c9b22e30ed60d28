/*
 * Drives TCP connections, listeners, the socket wrapper and name lookup against the real loopback
 * interface, so the kernel's own behaviour is part of what is checked. Tests that need a connected
 * pair build it from a listener on port 0, which lets the kernel choose a free port. Blocking
 * calls run on the test thread while a helper thread sleeps briefly and then moves a deadline,
 * closes or sends, and the helper is joined before the results are judged. Failures come back as
 * values whose code tells a timeout, a local close, the peer's end of stream and a refusal apart.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "net/resolve.hpp"
#include "net/tcp.hpp"

using namespace std::chrono_literals;
using net::Addr;
using net::IP;
using Clock = std::chrono::steady_clock;

namespace {

std::string text(base::ByteView b) { return std::string(base::asString(b)); }

// A connected pair: client and the server side accepted from l.
std::pair<net::TcpConnPtr, net::TcpConnPtr> pair(const Addr& at) {
  // One thread can do both ends, because the kernel completes the handshake and queues the
  // connection before accept is called. The listener is only needed until accept returns.
  auto l = net::listenTcp(at);
  EXPECT_TRUE(l) << l.error().message();
  auto c = net::dialTcp((*l)->addr(), Clock::now() + 5s);
  EXPECT_TRUE(c) << c.error().message();
  auto s = (*l)->accept();
  EXPECT_TRUE(s) << s.error().message();
  return {*c, *s};
}

}  // namespace

TEST(Tcp, EchoesOverIPv4AndIPv6Loopback) {
  for (IP ip : {IP::loopbackV4(), IP::loopbackV6()}) {
    SCOPED_TRACE(ip.toString());
    auto [c, s] = pair(Addr(ip, 0));
    ASSERT_TRUE(c && s);
    EXPECT_EQ(c->remoteAddr(), s->localAddr());
    EXPECT_EQ(c->localAddr(), s->remoteAddr());
    EXPECT_EQ(c->localAddr().ip, ip);
    ASSERT_TRUE(c->writeAll(base::asBytes("hello")));
    std::uint8_t buf[5];
    ASSERT_TRUE(s->readFull(buf));
    EXPECT_EQ(text(buf), "hello");
    ASSERT_TRUE(s->writeAll(base::asBytes("world")));
    ASSERT_TRUE(c->readFull(buf));
    EXPECT_EQ(text(buf), "world");
    // closeWrite ends the stream for the peer, which can still answer.
    ASSERT_TRUE(c->closeWrite());
    // The end of the stream arrives as an Eof error, not as a successful read of zero bytes.
    auto r = s->read(buf);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), base::Code::Eof);
    ASSERT_TRUE(s->writeAll(base::asBytes("late!")));
    ASSERT_TRUE(c->readFull(buf));
    EXPECT_EQ(text(buf), "late!");
  }
}

TEST(Tcp, DualStackListenerSeesIPv4ClientsAsIPv4) {
  // On a dual-stack socket the kernel reports an IPv4 peer in mapped form, ::ffff:127.0.0.1. The
  // checks below require the plain IPv4 form, in the value as well as in its text.
  auto l = net::listenTcp(Addr(IP::anyV6(), 0));
  ASSERT_TRUE(l) << l.error().message();
  auto c = net::dialTcp(Addr(IP::loopbackV4(), (*l)->addr().port), Clock::now() + 5s);
  ASSERT_TRUE(c) << c.error().message();
  auto s = (*l)->accept();
  ASSERT_TRUE(s);
  EXPECT_TRUE((*s)->remoteAddr().ip.is4());
  EXPECT_EQ((*s)->remoteAddr().ip, IP::loopbackV4());
  EXPECT_EQ((*s)->remoteAddr().toString(), (*c)->localAddr().toString());
}

TEST(Tcp, DialByNameTriesEveryAddressAndReportsRefusal) {
  // Only IPv4 listens, so a resolver that offers ::1 first must move on.
  auto l = net::listenTcp(Addr(IP::loopbackV4(), 0));
  ASSERT_TRUE(l);
  // Kept in a variable because the port is still needed after the listener is closed, to dial a
  // place where nobody listens.
  std::uint16_t port = (*l)->addr().port;
  auto c = net::dialTcp("localhost", port, Clock::now() + 5s);
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ((*c)->remoteAddr(), Addr(IP::loopbackV4(), port));
  auto viaText = net::dialTcp("127.0.0.1:" + std::to_string(port), Clock::now() + 5s);
  ASSERT_TRUE(viaText) << viaText.error().message();

  (*l)->close();
  auto refused = net::dialTcp(Addr(IP::loopbackV4(), port), Clock::now() + 5s);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code(), base::Code::Refused);
  EXPECT_EQ(refused.error().message(), "dial tcp 127.0.0.1:" + std::to_string(port) + ": connection refused");

  // An address without a port is a malformed argument, so the code is Invalid and not that of a
  // failed connection.
  auto bad = net::dialTcp("127.0.0.1", Clock::now() + 5s);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code(), base::Code::Invalid);
}

TEST(Tcp, ConnectToAnAddressThatNeverAnswersTimesOut) {
  // A listener whose accept queue is full drops further handshakes, so the
  // connect neither succeeds nor fails until its deadline.
  auto l = net::listenTcp(Addr(IP::loopbackV4(), 0), net::ListenOptions{.backlog = 0});
  ASSERT_TRUE(l);
  std::vector<net::TcpConnPtr> filler;
  base::Result<net::TcpConnPtr> c;
  Clock::time_point start, deadline;
  // Even with a backlog of 0 some connections may complete, so the loop dials until one fails.
  // Nothing accepts, and filler keeps the completed ones open meanwhile.
  for (int i = 0; i < 64; ++i) {
    // Both times are set afresh for each try, so after the loop they belong to the dial that
    // failed. The checks then require that it gave up no earlier than its deadline and less than 3
    // s after it.
    start = Clock::now();
    deadline = start + 300ms;
    c = net::dialTcp((*l)->addr(), deadline);
    if (!c) break;
    filler.push_back(*c);
  }
  ASSERT_FALSE(c) << "the accept queue never filled";
  EXPECT_EQ(c.error().code(), base::Code::Timeout) << c.error().message();
  EXPECT_EQ(c.error().message(), "dial tcp " + (*l)->addr().toString() + ": i/o timeout");
  EXPECT_GE(Clock::now(), deadline);
  EXPECT_LT(Clock::now() - deadline, 3s);
}

TEST(Tcp, ReadDeadlineSetFromAnotherThreadWakesTheReader) {
  auto [c, s] = pair(Addr(IP::loopbackV4(), 0));
  std::promise<Clock::time_point> setAt;
  // The thread holds its own copy of the connection pointer and shares only the promise by
  // reference.
  std::thread t([&, c = c] {
    std::this_thread::sleep_for(50ms);
    auto now = Clock::now();
    // Published before the deadline is moved, so the delay measured below covers the whole
    // setReadDeadline call as well as the wake-up.
    setAt.set_value(now);
    c->setReadDeadline(now);
  });
  std::uint8_t buf[16];
  auto r = c->read(buf);
  auto back = Clock::now();
  t.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), base::Code::Timeout);
  EXPECT_EQ(r.error().message(), "net: read: i/o timeout");
  EXPECT_LT(back - setAt.get_future().get(), 1s);
  // A deadline in the past fails at once; clearing it lets data through.
  r = c->read(buf);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().timeout());
  c->setReadDeadline(net::noDeadline);
  ASSERT_TRUE(s->writeAll(base::asBytes("x")));
  r = c->read(buf);
  ASSERT_TRUE(r) << r.error().message();
}

TEST(Tcp, ExtendingADeadlineKeepsTheReaderWaiting) {
  auto [c, s] = pair(Addr(IP::loopbackV4(), 0));
  // The first deadline leaves the other thread room to be scheduled and to
  // extend it while the read waits (at 100 ms a loaded machine let it pass
  // before the thread ran); the answer comes only after that first deadline.
  const auto first = Clock::now() + 1500ms;
  c->setReadDeadline(first);
  std::thread t([&, c = c, s = s] {
    std::this_thread::sleep_for(100ms);
    c->setReadDeadline(Clock::now() + 30s);
    // The answer leaves about 1750 ms after the start. A reader still bound to the first deadline
    // would have given up at 1500 ms.
    std::this_thread::sleep_until(first + 250ms);
    (void)s->writeAll(base::asBytes("ok"));
  });
  std::uint8_t buf[2];
  auto st = c->readFull(buf);
  t.join();
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(text(buf), "ok");
}

TEST(Tcp, WriteDeadlineEndsAWriteThePeerDoesNotDrain) {
  auto [c, s] = pair(Addr(IP::loopbackV4(), 0));
  std::thread t([c = c] {
    std::this_thread::sleep_for(100ms);
    c->setWriteDeadline(Clock::now());
  });
  std::vector<std::uint8_t> chunk(1 << 20, 7);
  base::Status st;
  // The peer never reads, so the socket buffers fill and writeAll blocks until the helper sets the
  // deadline to now. A default Status counts as success, which lets the loop start, and the first
  // failure ends it. The cap of 4096 chunks of 1 MiB keeps it finite.
  for (int i = 0; i < 4096 && st; ++i) st = c->writeAll(chunk);
  t.join();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().code(), base::Code::Timeout);
}

TEST(Tcp, CloseFromAnotherThreadWakesABlockedRead) {
  for (IP ip : {IP::loopbackV4(), IP::loopbackV6()}) {
    auto [c, s] = pair(Addr(ip, 0));
    std::thread t([c = c] {
      std::this_thread::sleep_for(50ms);
      EXPECT_TRUE(c->close());
    });
    std::uint8_t buf[16];
    auto start = Clock::now();
    // No deadline is set and the peer sends nothing, so only the close from the helper can end
    // this read.
    auto r = c->read(buf);
    t.join();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), base::Code::Closed);
    EXPECT_LT(Clock::now() - start, 5s);
    // The peer sees the end of the stream, and a second close is an error.
    auto pr = s->read(buf);
    ASSERT_FALSE(pr);
    EXPECT_EQ(pr.error().code(), base::Code::Eof);
    EXPECT_FALSE(c->close());
    EXPECT_EQ(c->write(base::asBytes("x")).error().code(), base::Code::Closed);
  }
}

TEST(Socket, KeepsTheDescriptorWhileACallIsInside) {
  auto s = net::Socket::open(AF_INET, SOCK_DGRAM);
  ASSERT_TRUE(s);
  int fd;
  {
    // The guard returned by use() keeps the descriptor open. Without it, close() could release the
    // number during a system call and the kernel could give it to another file.
    auto use = (*s)->use();
    ASSERT_TRUE(use);
    fd = use.fd();
    ASSERT_TRUE((*s)->close());
    // Closed for new calls, but the number stays ours while `use` lives.
    EXPECT_FALSE((*s)->use());
    EXPECT_NE(::fcntl(fd, F_GETFD), -1);
    // Waiting on a closed socket must report Closed at once, even though the descriptor itself is
    // still open.
    auto w = (*s)->waitReady(net::Socket::Dir::Read, "read");
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error().code(), base::Code::Closed);
  }
  // The guard died at the end of the block above, and with it the last hold on the descriptor, so
  // the kernel no longer knows the number.
  EXPECT_EQ(::fcntl(fd, F_GETFD), -1);
  EXPECT_EQ(errno, EBADF);
}

TEST(TcpListener, AcceptHonoursDeadlineAndClose) {
  auto l = net::listenTcp(Addr(IP::loopbackV6(), 0));
  ASSERT_TRUE(l);
  (*l)->setDeadline(Clock::now() + 50ms);
  // Nobody dials this listener, so only the deadline can end the call.
  auto a = (*l)->accept();
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().code(), base::Code::Timeout);
  (*l)->setDeadline(net::noDeadline);
  std::thread t([l = *l] {
    std::this_thread::sleep_for(50ms);
    l->close();
  });
  // The same listener is used again: a timed-out accept must leave it usable, and with the
  // deadline cleared only close() can wake this one.
  a = (*l)->accept();
  t.join();
  ASSERT_FALSE(a);
  EXPECT_EQ(a.error().code(), base::Code::Closed);
}

TEST(Resolve, LiteralsLocalhostAndDeadlines) {
  auto far = Clock::now() + 10s;
  auto r = net::resolve("127.0.0.1", far);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, std::vector<IP>{IP::loopbackV4()});
  r = net::resolve("[::1]", far);
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, std::vector<IP>{IP::loopbackV6()});
  r = net::resolve("localhost", far);
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_FALSE(r->empty());
  // Systems differ in whether localhost gives the IPv4 address, the IPv6 one or both, so only the
  // loopback property is required.
  for (const auto& ip : *r) EXPECT_TRUE(ip.isLoopback()) << ip.toString();
  // A name with its deadline already gone is not looked up at all.
  r = net::resolve("localhost", Clock::now() - 1s);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), base::Code::Timeout);
  EXPECT_EQ(r.error().message(), "lookup localhost: i/o timeout");
  EXPECT_EQ(net::resolve("", far).error().code(), base::Code::Invalid);
}
