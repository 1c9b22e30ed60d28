/*
 * Checks the text-level parts of the HTTP client side: splitting URLs, parsing a response head,
 * normalising header names and reading lines through a buffer. No sockets are involved; input
 * comes from an in-memory stream that hands out bytes in chunks of a chosen size, so line ends can
 * fall anywhere between reads. The response parser consumes only the head from the buffered
 * reader, and the same reader must then be used for the body, as bytes past the blank line may
 * already sit in its buffer.
 */
#include <gtest/gtest.h>

#include <memory>

#include "net/bufreader.hpp"
#include "net/http.hpp"
#include "net/url.hpp"
#include "testkit/memstream.hpp"

namespace {

// The default size of 16 is shorter than many header lines, so the reader has to assemble a line
// from several fills.
std::unique_ptr<net::BufReader> reader(const std::string& text, std::size_t chunk = 1 << 20, std::size_t size = 16) {
  return std::make_unique<net::BufReader>(std::make_shared<testkit::MemStream>(base::toBytes(text), chunk), size);
}

}  // namespace

TEST(Url, SplitsTheParts) {
  struct Case {
    const char* in;
    const char* scheme;
    const char* host;
    const char* hostname;
    const char* port;
    const char* requestUri;
  };
  const Case cases[] = {
      {"ws://relay.example:9150/relay?x=1#frag", "ws", "relay.example:9150", "relay.example", "9150", "/relay?x=1"},
      {"WSS://Example.com", "wss", "Example.com", "Example.com", "", "/"},
      {"ws://[::1]:9150/stream", "ws", "[::1]:9150", "::1", "9150", "/stream"},
      {"ws://[fe80::1%25eth0]/", "ws", "[fe80::1%25eth0]", "fe80::1%25eth0", "", "/"},
      {"http://user:pw@host/p", "http", "host", "host", "", "/p"},
      {"ws://h/a b?c d", "ws", "h", "h", "", "/a%20b?c%20d"},
      {"ws://h?", "ws", "h", "h", "", "/?"},
      {"ws://h:/x", "ws", "h:", "h", "", "/x"},
  };
  // The table pins down some easily lost details: the scheme is lowercased but the host is not,
  // user and password are left out of the host, an empty path becomes "/", a bare "?" survives,
  // and a fragment is dropped.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto u = net::parseUrl(c.in);
    ASSERT_TRUE(u) << u.error().message();
    EXPECT_EQ(u->scheme, c.scheme);
    EXPECT_EQ(u->host, c.host);
    EXPECT_EQ(u->hostname(), c.hostname);
    EXPECT_EQ(u->port(), c.port);
    EXPECT_EQ(u->requestUri(), c.requestUri);
  }
  for (const char* bad : {"ws://a b/", "ws://h:80x/", "ws://[::1/", "ws://[::1]x/", "://x", "ws://h/\n", "1.2.3.4:80"}) {
    auto u = net::parseUrl(bad);
    ASSERT_FALSE(u) << bad;
    EXPECT_EQ(u.error().code(), base::Code::Invalid);
  }
}

TEST(Http, ReadsTheAnswerHeadAndLeavesTheBody) {
  // Small reads from the stream exercise lines split across buffer fills.
  auto br = reader(
      "HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain\r\nX-Multi: a\r\nx-multi:  b \r\n\r\nbody bytes", 3);
  auto r = net::readResponseHead(*br);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->proto, "HTTP/1.1");
  EXPECT_EQ(r->statusCode, 403);
  EXPECT_EQ(r->status, "403 Forbidden");
  EXPECT_EQ(r->header.get("content-type"), "text/plain");
  // Repeated fields are collected in order whatever the case of their names, and blanks around a
  // value are trimmed, so "  b " gives "b".
  EXPECT_EQ(r->header.values("X-MULTI"), (std::vector<std::string>{"a", "b"}));
  std::uint8_t rest[10];
  // Exactly the ten body bytes must remain; a parser reading past the blank line for itself would
  // lose some of them.
  ASSERT_TRUE(br->readFull(rest));
  EXPECT_EQ(base::asString(rest), "body bytes");

  struct Case {
    std::string in;
    const char* message;
    base::Code code;
  };
  const Case cases[] = {
      {"HTTP/1.1\r\n\r\n", "http: malformed answer \"HTTP/1.1\"", base::Code::Invalid},
      {"HTTP/1.1 20 OK\r\n\r\n", "http: malformed status code \"20\"", base::Code::Invalid},
      {"HTTX/1.1 200 OK\r\n\r\n", "http: malformed version \"HTTX/1.1\"", base::Code::Invalid},
      {"HTTP/1.1 200 OK\r\nno colon\r\n\r\n", "http: malformed header line \"no colon\"", base::Code::Invalid},
      {"HTTP/1.1 200 OK\r\nbad name: x\r\n\r\n", "http: malformed header line \"bad name: x\"", base::Code::Invalid},
      {"HTTP/1.1 200 OK\r\n" + std::string(20000, 'a') + "\r\n\r\n", "http: answer header too large",
       base::Code::TooLarge},
      {"HTTP/1.1 200 OK\r\nA: b\r\n", "net: read: eof", base::Code::Eof},
  };
  // The line of 20000 letters has no colon either, yet the size limit must be what is reported. In
  // the last case the stream ends before the blank line, and the stream's own Eof comes through
  // unchanged.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto b = reader(c.in);
    auto h = net::readResponseHead(*b);
    ASSERT_FALSE(h);
    EXPECT_EQ(h.error().message(), c.message);
    EXPECT_EQ(h.error().code(), c.code);
  }
  // Many short fields add up to the limit too.
  std::string many = "HTTP/1.1 200 OK\r\n";
  // Each line is only 8 to 11 bytes long, but together they make 53,890 bytes, so only a limit on
  // the running total can stop them.
  for (int i = 0; i < 5000; ++i) many += "X-" + std::to_string(i) + ": y\r\n";
  auto b = reader(many + "\r\n");
  auto h = net::readResponseHead(*b);
  ASSERT_FALSE(h);
  EXPECT_EQ(h.error().code(), base::Code::TooLarge);
}

TEST(Http, CanonicalHeaderKeys) {
  EXPECT_EQ(net::canonicalHeaderKey("sec-websocket-key"), "Sec-Websocket-Key");
  EXPECT_EQ(net::canonicalHeaderKey("HOST"), "Host");
  // A space is not allowed in a header name, so the key is returned untouched.
  EXPECT_EQ(net::canonicalHeaderKey("x y"), "x y");
}

TEST(BufReader, LinesReadsAndLeftovers) {
  auto br = reader("one\r\ntwo\nthree-is-long\nrest", 5);
  EXPECT_EQ(*br->readLine(10), "one");
  EXPECT_EQ(*br->readLine(10), "two");
  // The line has 13 characters against a limit of 10.
  auto l = br->readLine(10);
  ASSERT_FALSE(l);
  EXPECT_EQ(l.error().code(), base::Code::TooLarge);

  auto b2 = reader("line\nleft over bytes", 64, 4096);
  EXPECT_EQ(*b2->readLine(100), "line");
  EXPECT_EQ(b2->buffered(), 15u);  // what came with the line stays buffered
  EXPECT_EQ(base::asString(b2->takeBuffered(4)), "left");
  std::uint8_t big[64];
  // A read hands over what is buffered, here 11 bytes, without waiting to fill all 64.
  auto n = b2->read(big);
  ASSERT_TRUE(n);
  EXPECT_EQ(base::asString(std::span(big, *n)), " over bytes");
  EXPECT_EQ(b2->read(big).error().code(), base::Code::Eof);
}
