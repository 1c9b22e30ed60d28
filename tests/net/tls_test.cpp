/*
 * Runs the TLS client against echo servers on the loopback, using certificates generated for the
 * test. A client config pairs the expected server name with the trusted roots, and the tests vary
 * one or the other to see a connection accepted or refused. The rest check that TLS keeps the
 * behaviour of plain connections: deadlines bound the handshake and wake a blocked read, close
 * wakes it too, and one thread may read while another writes. The key material is shared by the
 * tests, while each echo server belongs to a single test.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "base/bytes.hpp"
#include "net/tcp.hpp"
#include "net/tls.hpp"
#include "testkit/loopserver.hpp"
#include "testkit/testpki.hpp"
#include "testkit/tlsecho.hpp"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// One PKI for the whole suite: key generation is the slow part.
const testkit::TestPki& pki() {
  static const testkit::TestPki p = testkit::makeTestPki({"localhost", "vyr.test"}, {"127.0.0.1", "::1"});
  return p;
}

// A config that trusts only the test CA. With an empty name, dialTls checks the certificate
// against the host it was asked to dial.
net::TlsConfig trusting(std::string name = "") {
  auto roots = net::TlsRoots::fromPem(pki().caPem);
  EXPECT_TRUE(roots) << roots.error().message();
  return net::TlsConfig{std::move(name), *roots};
}

}  // namespace

TEST(Tls, AcceptsTheRightNameAndEchoes) {
  testkit::TlsEchoServer server(pki());
  struct Case {
    const char* host;
    const char* serverName;
    const char* sni;
  };
  // A DNS name is sent as SNI; an IP literal is checked against the
  // certificate's IP addresses and not sent.
  const Case cases[] = {{"localhost", "", "localhost"}, {"127.0.0.1", "vyr.test", "vyr.test"}, {"127.0.0.1", "", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host + std::string("/") + c.serverName);
    // The second case dials by address but checks for and announces vyr.test, so a given server
    // name takes precedence over the host.
    auto conn = net::dialTls(c.host, server.port(), trusting(c.serverName), Clock::now() + 10s);
    ASSERT_TRUE(conn) << conn.error().message();
    ASSERT_TRUE((*conn)->writeAll(base::asBytes("over tls")));
    std::uint8_t buf[8];
    ASSERT_TRUE((*conn)->readFull(buf));
    EXPECT_EQ(base::asString(buf), "over tls");
    // The echo has already come back, so the server has finished its handshake and recorded the
    // name it was sent, empty for an IP literal.
    EXPECT_EQ(server.lastServerName(), c.sni);
    EXPECT_EQ((*conn)->remoteAddr().port, server.port());
    EXPECT_EQ((*conn)->version(), "TLSv1.3");
    EXPECT_TRUE((*conn)->close());
  }
}

TEST(Tls, RefusesAWrongNameAndAnUntrustedCertificate) {
  testkit::TlsEchoServer server(pki());
  // A second, unrelated CA: its roots are valid in themselves but did not sign the server's
  // certificate.
  auto other = testkit::makeTestPki();
  auto otherRoots = net::TlsRoots::fromPem(other.caPem);
  ASSERT_TRUE(otherRoots);
  struct Case {
    const char* what;
    net::TlsConfig cfg;
    const char* message;
  };
  const Case cases[] = {
      {"wrong name", trusting("wrong.example"), "tls: certificate is not valid for \"wrong.example\""},
      {"wrong ip", trusting("127.0.0.2"), "tls: certificate is not valid for \"127.0.0.2\""},
      {"other ca", net::TlsConfig{"localhost", *otherRoots}, "tls: certificate signed by unknown authority"},
      {"system store", net::TlsConfig{"localhost", nullptr}, "tls: certificate signed by unknown authority"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The dialled address is itself covered by the certificate, so a refusal can only come from
    // the name or roots in the config.
    auto conn = net::dialTls("127.0.0.1", server.port(), c.cfg, Clock::now() + 10s);
    ASSERT_FALSE(conn);
    EXPECT_EQ(conn.error().code(), base::Code::Refused);
    EXPECT_EQ(conn.error().message(), c.message);
  }
  // The client breaks off when it rejects the certificate, before sending the message that would
  // complete the handshake on the server's side.
  EXPECT_EQ(server.handshakesDone(), 0);
  EXPECT_FALSE(net::TlsRoots::fromPem("not a certificate"));
}

TEST(Tls, HandshakeIsBoundedByTheDeadline) {
  // A server that accepts and then says nothing.
  testkit::LoopServer silent([](boost::asio::ip::tcp::socket& s) {
    // Reads and discards whatever the client sends, including its opening handshake message. Once
    // the client gives up and closes, the read fails and the handler returns.
    char c;
    boost::system::error_code ec;
    s.read_some(boost::asio::buffer(&c, 1), ec);
    while (!ec) s.read_some(boost::asio::buffer(&c, 1), ec);
  });
  auto start = Clock::now();
  auto conn = net::dialTls("127.0.0.1", silent.port(), trusting(), start + 200ms);
  ASSERT_FALSE(conn);
  EXPECT_EQ(conn.error().code(), base::Code::Timeout) << conn.error().message();
  EXPECT_LT(Clock::now() - start, 5s);
}

TEST(Tls, OneReaderAndOneWriterAtOnce) {
  testkit::TlsEchoServer server(pki());
  auto conn = net::dialTls("localhost", server.port(), trusting(), Clock::now() + 10s);
  ASSERT_TRUE(conn) << conn.error().message();
  auto c = *conn;
  constexpr std::size_t kTotal = 4 << 20;
  base::Bytes data = base::randomBytes(kTotal);
  // Reading on this thread while the writer runs is the point of the test. It also drains the
  // echo, which could otherwise fill the socket buffers and stall both directions.
  std::thread writer([&] {
    std::size_t off = 0, step = 1;
    while (off < kTotal) {
      std::size_t n = std::min(kTotal - off, step);
      ASSERT_TRUE(c->writeAll(base::ByteView(data).subspan(off, n)));
      off += n;
      // The sizes run 1, 4, 13, 40, 121 and so on, never above 70001. A TLS record holds at most
      // 16384 bytes of data, so the largest writes need five.
      step = step * 3 % 70001 + 1;  // sizes from 1 byte to many records
    }
  });
  base::Bytes got(kTotal);
  std::size_t have = 0;
  while (have < kTotal) {
    // A read may return fewer bytes than asked for, so each one continues at the offset reached so
    // far.
    auto n = c->read(std::span(got).subspan(have));
    ASSERT_TRUE(n) << n.error().message();
    have += *n;
  }
  writer.join();
  EXPECT_TRUE(got == data);
}

TEST(Tls, CloseAndDeadlinesWakeABlockedRead) {
  testkit::TlsEchoServer server(pki());
  auto conn = net::dialTls("localhost", server.port(), trusting(), Clock::now() + 10s);
  ASSERT_TRUE(conn);
  auto c = *conn;
  std::uint8_t buf[16];
  std::thread t([c] {
    std::this_thread::sleep_for(50ms);
    c->setReadDeadline(Clock::now());
  });
  // The server only echoes and nothing has been sent yet, so this read blocks until the helper
  // moves the deadline.
  auto r = c->read(buf);
  t.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), base::Code::Timeout);
  // The old deadline has passed and would fail every later read at once, so it must be cleared
  // first.
  c->setReadDeadline(net::noDeadline);
  // The connection still works after a timed-out read.
  ASSERT_TRUE(c->writeAll(base::asBytes("again")));
  // Takes all five echoed bytes; any left over would let the next read succeed instead of blocking
  // until the close.
  ASSERT_TRUE(c->readFull(std::span(buf, 5)));
  std::thread closer([c] {
    std::this_thread::sleep_for(50ms);
    c->close();
  });
  r = c->read(buf);
  closer.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), base::Code::Closed);
}

TEST(Tls, NeedsAServerName) {
  auto l = net::listenTcp(net::Addr(net::IP::loopbackV4(), 0));
  ASSERT_TRUE(l);
  auto tcp = net::dialTcp((*l)->addr(), Clock::now() + 5s);
  ASSERT_TRUE(tcp);
  // Here the caller supplies a connected socket, so there is no host name to fall back on, and an
  // empty server name leaves nothing to check the certificate against. The error must come without
  // any answer from the peer, as nobody accepts the connection.
  auto c = net::tlsClient(*tcp, net::TlsConfig{});
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().code(), base::Code::Invalid);
}
