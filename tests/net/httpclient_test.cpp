/*
 * Runs the HTTP client against a local server that sends prepared raw bytes, so each case decides
 * exactly what is on the wire. A test starts the server, makes requests under an absolute
 * steady-clock deadline, and checks the answer or the error code. Where it matters what the client
 * sent, or that it sent nothing, the test reads the requests the server recorded. Except in the
 * deadline test, the time limits are generous and only catch a hang.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "base/bytes.hpp"
#include "net/httpclient.hpp"
#include "net/tcp.hpp"
#include "testkit/gateway/rawhttp.hpp"
#include "testkit/memstream.hpp"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testkit::RawHttpAnswer;
using testkit::RawHttpRequest;
using testkit::RawHttpServer;

namespace {

std::string bodyOf(const net::HttpResponse& r) { return std::string(base::asString(r.body)); }

// Gives the same bytes to every request, whatever it asks for. They are captured by value because
// the responder outlives this call. Both flags stay off; the deadline test sets them to keep the
// server silent or to stall it.
RawHttpServer::Responder fixed(std::string bytes) {
  return [bytes](const RawHttpRequest&) { return RawHttpAnswer{bytes, false, false}; };
}

}  // namespace

// Each wire text is decoded twice, once over a real connection and once from memory in small
// pieces, and both must give the same body. In the hand-written chunked case, sizes 4 and 1E (hex
// for 30) add up to the 34 bytes, while the extension and trailer must not leak into the body.
TEST(HttpClient, ReadsBodiesInEveryFraming) {
  const std::string body = "<root><x>hello, gateway</x></root>";  // 34 bytes: 4 + 0x1E
  struct Case {
    const char* name;
    std::string wire;
  } cases[] = {
      {"content-length", testkit::httpAnswer(200, body)},
      {"chunked", testkit::httpChunkedAnswer(200, body, 5)},
      {"chunked with extension and trailer",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4;ext=1\r\n<roo\r\n1E\r\n" + body.substr(4) + "\r\n0\r\nX-Trailer: 1\r\n\r\n"},
      {"until close", "HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\n\r\n" + body},
      {"after 100 continue", "HTTP/1.1 100 Continue\r\n\r\n" + testkit::httpAnswer(200, body)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawHttpServer srv(fixed(c.wire));
    auto r = net::httpGet(srv.url("/desc.xml"), Clock::now() + 10s);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->statusCode, 200);
    EXPECT_EQ(bodyOf(*r), body);
    // The same answer arriving three bytes at a time on any stream.
    net::BufReader br(std::make_shared<testkit::MemStream>(base::Bytes(c.wire.begin(), c.wire.end()), 3));
    // Such short reads split the status line, chunk sizes and CRLF pairs, so the parser cannot
    // count on a line arriving whole. The method is passed because in HTTP it affects whether a
    // body follows: an answer to HEAD has none.
    auto again = net::readHttpAnswer(br, "GET");
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(bodyOf(*again), body);
  }
}

TEST(HttpClient, SendsOneWellFormedRequest) {
  RawHttpServer srv(fixed(testkit::httpAnswer(500, "fault")));
  net::HttpRequest req;
  req.method = "POST";
  req.url = srv.url("/ctl/IPConn?x=1");
  req.headers = {{"Content-Type", "text/xml; charset=\"utf-8\""}, {"SOAPAction", "\"urn:x#Act\""}};
  req.body = "<a/>";
  auto r = net::httpDo(req, Clock::now() + 10s);
  // A 500 is still an answer: the call succeeds and hands over the status and body. Errors are
  // kept for requests that got no usable answer.
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->statusCode, 500);
  EXPECT_EQ(bodyOf(*r), "fault");
  auto got = srv.requests();
  // Exactly one request, so a 500 must not cause a retry.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "POST");
  EXPECT_EQ(got[0].target, "/ctl/IPConn?x=1");
  EXPECT_EQ(got[0].version, "HTTP/1.1");
  EXPECT_EQ(got[0].header("Host"), "127.0.0.1:" + std::to_string(srv.port()));
  EXPECT_EQ(got[0].header("SOAPAction"), "\"urn:x#Act\"");
  EXPECT_EQ(got[0].header("Content-Type"), "text/xml; charset=\"utf-8\"");
  // The caller set neither Host nor Content-Length; the client adds both, here the four bytes of
  // the body.
  EXPECT_EQ(got[0].header("Content-Length"), "4");
  EXPECT_EQ(got[0].body, "<a/>");
}

TEST(HttpClient, BoundsEveryPartOfTheAnswer) {
  const std::string big(5000, 'x');
  // Cut mode keeps the first maxBody bytes; fail mode reports TooLarge.
  struct Case {
    const char* name;
    std::string wire;
  } framings[] = {
      {"content-length", testkit::httpAnswer(200, big)},
      {"chunked", testkit::httpChunkedAnswer(200, big, 1000)},
      {"until close", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + big},
  };
  for (const auto& c : framings) {
    SCOPED_TRACE(c.name);
    RawHttpServer srv(fixed(c.wire));
    net::HttpClientOptions cut;
    // With chunks of 1000 bytes the limit falls 24 bytes into the second one, so the cut has to
    // work inside a chunk and not only between chunks.
    cut.maxBody = 1024;
    auto r = net::httpGet(srv.url("/"), Clock::now() + 10s, cut);
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->body.size(), 1024u);
    // Keeps the same limit and changes only what happens when the body exceeds it.
    net::HttpClientOptions strict = cut;
    strict.failOverLimit = true;
    auto f = net::httpGet(srv.url("/"), Clock::now() + 10s, strict);
    ASSERT_FALSE(f);
    EXPECT_TRUE(f.error().is(base::Code::TooLarge)) << f.error().message();
  }

  // The codes tell three failures apart: TooLarge for a part beyond its limit, Invalid for bytes
  // that break the format, and Eof for an answer that ends early. For example, chunk size 10 is
  // hex for 16 bytes but only three follow, so that case is Eof. A chunk of size 3 followed by
  // "de" where its CRLF belongs is Invalid.
  struct Bad {
    const char* name;
    std::string wire;
    base::Code code;
  } bad[] = {
      {"endless header line", "HTTP/1.1 200 OK\r\nX: " + std::string(100000, 'a') + "\r\n\r\n", base::Code::TooLarge},
      {"malformed chunk size", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nabc\r\n0\r\n\r\n",
       base::Code::Invalid},
      {"chunk without its CRLF", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabcdef\r\n0\r\n\r\n",
       base::Code::Invalid},
      {"truncated content-length body", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort", base::Code::Eof},
      {"truncated chunked body", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nabc", base::Code::Eof},
      {"conflicting lengths", "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd",
       base::Code::Invalid},
      {"negative length", "HTTP/1.1 200 OK\r\nContent-Length: -3\r\n\r\nabc", base::Code::Invalid},
      {"not http", "SSH-2.0-OpenSSH\r\n\r\n", base::Code::Invalid},
      {"nothing at all", "", base::Code::Eof},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.name);
    RawHttpServer srv(fixed(c.wire));
    auto r = net::httpGet(srv.url("/"), Clock::now() + 10s);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().is(c.code)) << r.error().message();
  }
}

TEST(HttpClient, DeadlineEndsASilentOrStallingServer) {
  for (bool stall : {false, true}) {
    SCOPED_TRACE(stall ? "stalls inside the body" : "never answers");
    RawHttpServer srv([stall](const RawHttpRequest&) {
      // Three of the ten promised bytes arrive before the stall, so the deadline has to cover
      // reading the body as well as waiting for the status line.
      if (stall) return RawHttpAnswer{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc", false, true};
      return RawHttpAnswer{"", true, false};
    });
    auto start = Clock::now();
    auto r = net::httpGet(srv.url("/"), start + 300ms);
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().timeout()) << r.error().message();
    // Far looser than the 300 ms deadline, so a slow machine does not fail the test.
    EXPECT_LT(Clock::now() - start, 20s);
  }
}

TEST(HttpClient, RefusesRequestsThatCouldSmuggleText) {
  RawHttpServer srv(fixed(testkit::httpAnswer(200, "")));
  struct Case {
    const char* name;
    net::HttpRequest req;
  } cases[] = {
      {"CRLF in a header value", {"POST", srv.url("/"), {{"SOAPAction", "\"a\"\r\nX-Evil: 1"}}, ""}},
      {"space in a header name", {"GET", srv.url("/"), {{"Bad Name", "v"}}, ""}},
      {"CRLF in the method", {"GET /x HTTP/1.1\r\n", srv.url("/"), {}, ""}},
      {"control character in the URL", {"GET", srv.url("/a\r\nb"), {}, ""}},
      {"unsupported scheme", {"GET", "ftp://127.0.0.1/x", {}, ""}},
      {"no host", {"GET", "http:///x", {}, ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = net::httpDo(c.req, Clock::now() + 5s);
    ASSERT_FALSE(r);
    // Invalid shows that the request itself was refused, as opposed to a failed connection or a
    // bad answer.
    EXPECT_TRUE(r.error().is(base::Code::Invalid)) << r.error().message();
  }
  // The refusal has to come before sending: a request that got through to this server would be
  // recorded here.
  EXPECT_TRUE(srv.requests().empty());
  // Plain http only, when the caller asks for that.
  net::HttpClientOptions plain;
  plain.allowHttps = false;
  auto r = net::httpGet("https://127.0.0.1:1/x", Clock::now() + 5s, plain);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "http: unsupported scheme \"https\"");
}

// A 204 ends at its blank line. This one has no Content-Length, and must not be read as a body
// that lasts until the connection closes.
TEST(HttpClient, HeadAnd204HaveNoBody) {
  RawHttpServer srv(fixed("HTTP/1.1 204 No Content\r\n\r\n"));
  auto r = net::httpGet(srv.url("/"), Clock::now() + 10s);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->statusCode, 204);
  EXPECT_TRUE(r->body.empty());
}

// A check of the connection runs once it is made and before anything is
// sent: a refusal ends the request with the check's error and the server
// receives nothing; a check on an https request fails before any dial.
TEST(HttpClient, AConnectionCheckRunsBeforeAnythingIsSent) {
  RawHttpServer srv(fixed(testkit::httpAnswer(200, "ok")));
  int checked = 0;
  net::HttpClientOptions o;
  o.checkConn = [&](const net::TcpConn& c) -> base::Status {
    ++checked;
    // The check is given the connected socket, so it can judge the peer actually reached and not
    // just the URL.
    EXPECT_EQ(c.remoteAddr().port, srv.port());
    return base::fail(base::Code::Refused, "not ours");
  };
  auto r = net::httpGet(srv.url("/x"), Clock::now() + 10s, o);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "not ours");
  // A refusal is final: the client must not connect again and repeat the check.
  EXPECT_EQ(checked, 1);
  // A request of its own, unchecked, is the first and only one it saw.
  ASSERT_TRUE(net::httpGet(srv.url("/after"), Clock::now() + 10s));
  ASSERT_EQ(srv.requests().size(), 1u);
  EXPECT_EQ(srv.requests()[0].target, "/after");

  // An empty Status accepts the connection, and the request then goes on as usual.
  o.checkConn = [&](const net::TcpConn&) -> base::Status { return {}; };
  auto ok = net::httpGet(srv.url("/y"), Clock::now() + 10s, o);
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(bodyOf(*ok), "ok");

  // The options still carry the accepting check, so it is not the check's verdict that fails this
  // request. Invalid, rather than a connection error, fits a refusal made before dialling.
  auto tls = net::httpGet("https://127.0.0.1:1/", Clock::now() + 10s, o);
  ASSERT_FALSE(tls);
  EXPECT_EQ(tls.error().code(), base::Code::Invalid);
}
