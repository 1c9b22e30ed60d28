/*
 * Exercises the WebSocket client over real loopback sockets, from URL checks and the handshake to
 * messages, control frames, closing and deadlines. A test registers server handlers by path, then
 * dials a URL of that server; the handler plays the remote side while the test thread drives the
 * connection and checks results. What a handler sees comes back through promises or atomics, so
 * the test waits for the handler instead of guessing when it ran. Routes have to be in place
 * before the dial that uses them. The TLS servers and the dialer's trusted roots draw on one
 * shared test PKI, which is why their handshakes succeed.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "base/signal.hpp"
#include "net/socket.hpp"
#include "net/tcp.hpp"
#include "ws/dialer.hpp"
#include "testkit/testpki.hpp"
#include "testkit/wsserver.hpp"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testkit::WsPeer;
using testkit::WsServer;

namespace {

// Built on the first call and shared from then on. Servers and dialer have to use the same object,
// since a second makeTestPki call gives another authority that the first one's roots do not
// accept.
const testkit::TestPki& pki() {
  static const testkit::TestPki p = testkit::makeTestPki({"localhost"}, {"127.0.0.1", "::1"});
  return p;
}

// Gives a fresh dialer by value, so a test can change its TLS settings or NetDial without
// affecting the next dial. It trusts just the test authority, and 10 s bounds a handshake that
// would otherwise hang the run.
ws::Dialer dialer() {
  ws::Dialer d;
  d.HandshakeTimeout = 10s;
  auto roots = net::TlsRoots::fromPem(pki().caPem);
  EXPECT_TRUE(roots);
  d.TLSConfig = net::TlsConfig{"", *roots};
  return d;
}

std::string str(const base::Bytes& b) { return std::string(b.begin(), b.end()); }

// Echoes every message back with its type, until the client goes.
void echo(WsPeer& p) {
  while (auto m = p.read()) p.write(m->data, m->text);
}

}  // namespace

// The same exchange has to work over IPv4, IPv6 and TLS, so the loop makes one connection per URL
// and runs a short text message and a large binary one through it.
TEST(Dial, HandshakesAndEchoesOverWsAndWss) {
  WsServer plain4("127.0.0.1"), plain6("::1"), secure(pki(), "127.0.0.1");
  for (WsServer* s : {&plain4, &plain6, &secure}) s->route("/stream", echo);
  std::string secureByName = "wss://localhost:" + std::to_string(secure.port()) + "/stream?role=view";
  for (const std::string& url : {plain4.url("/stream?device=d1&e2e=1"), plain6.url("/stream"),
                                 secure.url("/stream"), secureByName}) {
    SCOPED_TRACE(url);
    net::HttpResponse answer;
    auto c = dialer().Dial(url, nullptr, &answer);
    ASSERT_TRUE(c) << c.error().message();
    EXPECT_EQ(answer.statusCode, 101);
    ASSERT_TRUE((*c)->WriteMessage(ws::TextMessage, base::asBytes("hello")));
    auto m = (*c)->ReadMessage();
    ASSERT_TRUE(m) << m.error().message();
    EXPECT_EQ(m->type, ws::TextMessage);
    EXPECT_EQ(str(m->data), "hello");
    // 200000 bytes make six full chunks of 32768 and a rest of 3392, and they need the 64-bit
    // length form because they exceed 65535. Random content shows up misplaced or wrongly masked
    // bytes that a uniform filling would hide.
    base::Bytes big = base::randomBytes(200000);  // several 32 KiB mask chunks
    ASSERT_TRUE((*c)->WriteMessage(ws::BinaryMessage, big));
    m = (*c)->ReadMessage();
    ASSERT_TRUE(m) << m.error().message();
    EXPECT_EQ(m->type, ws::BinaryMessage);
    EXPECT_TRUE(m->data == big);
    EXPECT_TRUE((*c)->Close());
  }
}

TEST(Dial, SendsTheRequestLinesAndSkipsReservedExtraHeaders) {
  WsServer server;
  std::promise<testkit::WsRequest> seen;
  server.route("/stream", [&](WsPeer& p) {
    // Hands the request to the test thread. A promise takes one value only, so this route can
    // serve a single dial; the second dial below has to fail before it gets here.
    seen.set_value(p.request());
    p.silence();
  });
  // The two values of X-Trace have to become two header lines. The reserved names are in lower
  // case on purpose: the dialer must recognise them whatever their case and keep its own Host and
  // version.
  ws::Header extra{{"X-Trace", {"a", "b"}}, {"host", {"evil.example"}}, {"sec-websocket-version", {"8"}}};
  auto c = dialer().Dial(server.url("/stream?device=viewer-1&role=control"), &extra);
  ASSERT_TRUE(c) << c.error().message();
  auto r = seen.get_future().get();
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.target, "/stream?device=viewer-1&role=control");
  EXPECT_EQ(r.header("Host"), "127.0.0.1:" + std::to_string(server.port()));
  EXPECT_EQ(r.header("Sec-WebSocket-Version"), "13");
  EXPECT_EQ(r.header("Upgrade"), "websocket");
  // Counting the lines shows a second Host line, which a lookup by name could miss when it returns
  // just one value.
  int hosts = 0, traces = 0;
  for (const auto& [k, v] : r.headers) {
    if (k == "Host") ++hosts;
    if (k == "X-Trace") ++traces;
  }
  EXPECT_EQ(hosts, 1);
  EXPECT_EQ(traces, 2);
  (*c)->Close();

  // Line breaks inside a value would end the header early and let the rest pass as a header of its
  // own. Dial refuses such a value with Invalid instead of sending it.
  ws::Header injected{{"X-Bad", {"v\r\nX-Injected: 1"}}};
  auto bad = dialer().Dial(server.url("/stream"), &injected);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code(), base::Code::Invalid);
}

TEST(Dial, DefaultPortsAndTheHostLine) {
  // NetDial shows which address the dialer asks for and takes the
  // connection to the test server wherever that is.
  WsServer plain("::1"), secure(pki(), "127.0.0.1");
  // Each server reports the Host header it received through its own promise, which is later
  // compared with the address the dialer asked for.
  std::promise<std::string> hostLine;
  plain.route("/", [&](WsPeer& p) {
    hostLine.set_value(p.request().header("Host"));
    p.silence();
  });
  std::promise<std::string> secureHost;
  secure.route("/x", [&](WsPeer& p) {
    secureHost.set_value(p.request().header("Host"));
    p.silence();
  });
  std::vector<std::string> asked;
  // Makes a NetDial replacement aimed at one test port. The inner lambda copies the port, because
  // the parameter is gone once via returns, but refers to the shared list so that both dials are
  // recorded in order.
  auto via = [&](std::uint16_t port) {
    return [&asked, port](std::string_view network, std::string_view address) -> base::Result<net::StreamPtr> {
      asked.push_back(std::string(network) + " " + std::string(address));
      // Only the address family is taken from the request: a bracketed address such as [::1]:80
      // goes to the IPv6 loopback, a name such as localhost:443 to the IPv4 one. This matches
      // where the two servers listen.
      auto c = net::dialTcp(net::Addr(address.find('[') == 0 ? net::IP::loopbackV6() : net::IP::loopbackV4(), port),
                            Clock::now() + 5s);
      if (!c) return base::fail(c.error());
      return net::StreamPtr(*c);
    };
  };
  auto d = dialer();
  d.NetDial = via(plain.port());
  // With no path in the URL the request has to go to "/", or the route above would not be reached.
  // The Host line keeps the brackets but leaves out the default port.
  auto c = d.Dial("ws://[::1]");
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(hostLine.get_future().get(), "[::1]");
  // NetDial returns a bare TCP stream for wss as well, and the dialer runs TLS on top of it. That
  // is why this can lead straight to the secure server.
  d.NetDial = via(secure.port());
  auto s = d.Dial("wss://localhost/x");
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(secureHost.get_future().get(), "localhost");
  // Default ports follow the scheme, 80 for ws and 443 for wss, and they appear in the address to
  // dial although they are absent from the Host line.
  EXPECT_EQ(asked, (std::vector<std::string>{"tcp [::1]:80", "tcp localhost:443"}));
  (*c)->Close();
  (*s)->Close();
}

TEST(Dial, RefusesBadUrlsBeforeAnyNetworkActivity) {
  WsServer server;
  struct Case {
    std::string url;
    std::string message;
  };
  std::string port = std::to_string(server.port());
  // The messages quote the URL as given, with control characters escaped, so a line break arrives
  // as a visible \r\n. A relative path parses without error and fails only at its empty scheme,
  // while a bare address with a port already fails in parsing, at the colon.
  const Case cases[] = {
      {"ftp://127.0.0.1:" + port + "/", "ws: unsupported scheme \"ftp\""},
      {"127.0.0.1:" + port, "ws: bad url \"127.0.0.1:" + port + "\": parse \"127.0.0.1:" + port +
                                 "\": first path segment in url cannot contain colon"},
      {"/relative", "ws: unsupported scheme \"\""},
      {"ws://a b/", "ws: bad url \"ws://a b/\": parse \"ws://a b/\": invalid character \" \" in host name"},
      {"ws://127.0.0.1:x/", "ws: bad url \"ws://127.0.0.1:x/\": parse \"ws://127.0.0.1:x/\": invalid port \":x\" after host"},
      {"ws://h/\r\nX: y", "ws: bad url \"ws://h/\\r\\nX: y\": parse \"ws://h/\\r\\nX: y\": invalid control character in url"},
      {"://x", "ws: bad url \"://x\": parse \"://x\": missing protocol scheme"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto r = dialer().Dial(c.url);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.message);
  }
  // Several of the URLs carry the server's real port, so a dial made before the check would be
  // counted here.
  EXPECT_EQ(server.accepted(), 0);
}

TEST(Dial, RefusesAnswersThatAreNotAnUpgrade) {
  WsServer server;
  std::atomic<bool> clientClosed{false};
  server.rawRoute("/forbidden", [](testkit::RawConn& c) {
    // The length of 15 covers "device refused" and its newline. The handler does not hang up after
    // the body, so the client has to end it by Content-Length and not by the end of the stream.
    c.write("HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain\r\nContent-Length: 15\r\n\r\ndevice refused\n");
    c.waitClientGone();
  });
  server.rawRoute("/badkey", [&](testkit::RawConn& c) {
    // The upgrade headers are complete and the accept value is well formed but computed from
    // another key, so nothing but the comparison with the key sent can refuse this answer.
    c.write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Accept: " + ws::acceptKey("not the key") + "\r\n\r\n");
    clientClosed = c.waitClientGone();
  });
  server.rawRoute("/noupgrade", [](testkit::RawConn& c) {
    c.write("HTTP/1.1 101 Switching Protocols\r\nConnection: keep-alive\r\n\r\n");
    c.waitClientGone();
  });
  server.rawRoute("/badcode", [](testkit::RawConn& c) {
    // The code is spelled with a letter O in the middle, so it has three characters but is no
    // number.
    c.write("HTTP/1.1 1O1 Switching\r\n\r\n");
    c.waitClientGone();
  });
  server.rawRoute("/garbage", [](testkit::RawConn& c) {
    c.write("SSH-2.0-OpenSSH\r\n\r\n");
    c.waitClientGone();
  });
  struct Case {
    std::string path;
    std::string message;
    int status;
  };
  // The status is handed out even when the dial fails: 403, 404 or 101 where the status line could
  // be parsed, 0 where it could not. No route exists for /missing, so the server itself answers
  // 404.
  const Case cases[] = {
      {"/forbidden", "ws: server answered 403 Forbidden", 403},
      {"/missing", "ws: server answered 404 Not Found", 404},
      {"/badkey", "ws: Sec-WebSocket-Accept does not match the key we sent", 101},
      {"/noupgrade", "ws: 101 without the upgrade headers — not a WebSocket server", 101},
      {"/garbage", "http: malformed answer \"SSH-2.0-OpenSSH\"", 0},
      {"/badcode", "http: malformed status code \"1O1\"", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    net::HttpResponse answer;
    auto r = dialer().Dial(server.url(c.path), nullptr, &answer);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.message);
    EXPECT_EQ(answer.statusCode, c.status);
  }
  net::HttpResponse answer;
  // Dials the refusing route once more, now to check that error code, body and headers of the
  // refusal also reach the caller.
  auto r = dialer().Dial(server.url("/forbidden"), nullptr, &answer);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), base::Code::Refused);
  EXPECT_EQ(str(answer.body), "device refused\n");
  EXPECT_EQ(answer.header.get("content-type"), "text/plain");
  // The connection that gave a wrong key was closed by the client.
  for (int i = 0; i < 500 && !clientClosed; ++i) std::this_thread::sleep_for(10ms);
  // The flag is set on the server's side after the client has gone, so the loop above allows up to
  // 5 s for it, in 500 steps of 10 ms.
  EXPECT_TRUE(clientClosed);
}

TEST(Dial, SecureDialChecksTheCertificate) {
  WsServer secure(pki(), "127.0.0.1");
  secure.route("/", echo);
  auto d = dialer();
  // A separate authority made just for this check. The server's certificate is unchanged, so the
  // refusal can only come from the roots the client trusts.
  auto other = net::TlsRoots::fromPem(testkit::makeTestPki().caPem);
  ASSERT_TRUE(other);
  d.TLSConfig = net::TlsConfig{"", *other};
  auto r = d.Dial(secure.url("/"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "tls: certificate signed by unknown authority");
  d = dialer();
  // The roots are right again here. The name set in the config takes precedence over the URL's
  // host, and the certificate does not list it.
  d.TLSConfig->serverName = "wrong.example";
  r = d.Dial(secure.url("/"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "tls: certificate is not valid for \"wrong.example\"");
}

TEST(Dial, HandshakeTimeoutBoundsTheWholeDial) {
  WsServer server;
  // Accepts the connection but never answers, so the TCP connect succeeds and the time has to run
  // out while the client waits for the HTTP answer.
  server.rawRoute("/mute", [](testkit::RawConn& c) { c.waitClientGone(); });
  ws::Dialer d;
  d.HandshakeTimeout = 200ms;
  auto start = Clock::now();
  auto r = d.Dial(server.url("/mute"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), base::Code::Timeout) << r.error().message();
  // The lower bound shows that the dial used its full timeout and did not fail early for another
  // reason; the upper one is loose so that a slow machine does not break the test.
  EXPECT_GE(Clock::now() - start, 200ms);
  EXPECT_LT(Clock::now() - start, 5s);
}

TEST(Conn, FragmentsTravelBothWays) {
  WsServer server;
  std::promise<std::string> got;
  server.route("/", [&](WsPeer& p) {
    // The last argument marks the final fragment. The client must hold back the first two pieces
    // and deliver one text message when the third arrives.
    p.writeFragment("frag", true, false);
    p.writeFragment("ment", true, false);
    p.writeFragment("ed", true, true);
    auto m = p.read();
    // A failed read sets the promise as well, with a marker text, so the test fails at the
    // comparison instead of waiting forever.
    got.set_value(m ? m->data : "<none>");
    p.silence();
  });
  auto c = dialer().Dial(server.url("/"));
  ASSERT_TRUE(c) << c.error().message();
  auto m = (*c)->ReadMessage();
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->type, ws::TextMessage);
  EXPECT_EQ(str(m->data), "fragmented");
  // Our client writes whole messages; fragments go out through writeFrame.
  auto& s = *(*c)->UnderlyingConn();
  // Masking starts afresh in each frame, so the two fragments can carry different keys. The first
  // frame names the type and leaves fin unset; the second is a continuation with fin set.
  ws::MaskKey k1{1, 2, 3, 4}, k2{5, 6, 7, 8};
  ASSERT_TRUE(ws::writeFrame(s, false, ws::BinaryMessage, base::asBytes("two "), &k1));
  ASSERT_TRUE(ws::writeFrame(s, true, ws::ContinuationFrame, base::asBytes("parts"), &k2));
  EXPECT_EQ(got.get_future().get(), "two parts");
  (*c)->Close();
}

TEST(Conn, PingIsAnsweredWithPongAlsoBetweenFragments) {
  WsServer server;
  std::promise<std::vector<std::string>> pongs;
  server.route("/", [&](WsPeer& p) {
    p.ping("beast ping");
    p.write("after ping", true);
    // Control frame in the middle of a fragmented message, written raw.
    p.writeRaw(testkit::rawFrame(false, 1, "mid") + testkit::rawFrame(true, 9, "raw ping") +
               testkit::rawFrame(true, 0, "dle"));
    auto m = p.read();  // the client's next message; the pongs came before it
    pongs.set_value(p.pongs());
    p.silence();
  });
  auto c = dialer().Dial(server.url("/"));
  ASSERT_TRUE(c) << c.error().message();
  auto m = (*c)->ReadMessage();
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(str(m->data), "after ping");
  // "mid" and "dle" arrive with a ping between them. The client answers it inside this call and
  // still joins the two parts.
  m = (*c)->ReadMessage();
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(str(m->data), "middle");
  // The server's read needs a message to return with. Both pongs were written during the
  // ReadMessage calls above, so they are ahead of this message on the wire and the peer has them
  // when it returns.
  ASSERT_TRUE((*c)->WriteMessage(ws::TextMessage, base::asBytes("done")));
  EXPECT_EQ(pongs.get_future().get(), (std::vector<std::string>{"beast ping", "raw ping"}));
  (*c)->Close();
}

TEST(Conn, CloseHandshakeBothWays) {
  WsServer server;
  std::promise<std::pair<int, std::string>> clientAnswer;
  server.route("/server-closes", [&](WsPeer& p) {
    p.close(4001, "host went away");
    // The codes here are those the client sent back. They can be read only once close has
    // returned.
    clientAnswer.set_value({p.closeCode(), p.closeReason()});
  });
  std::promise<int> clientClose;
  server.route("/client-closes", [&](WsPeer& p) {
    while (p.read()) {
    }
    clientClose.set_value(p.closeCode());
  });
  auto c = dialer().Dial(server.url("/server-closes"));
  ASSERT_TRUE(c);
  auto m = (*c)->ReadMessage();
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().message(), "ws: closed 4001 host went away");
  // Recovers code and text from the general error, so callers need not parse the message.
  auto ce = ws::CloseError::from(m.error());
  ASSERT_TRUE(ce);
  EXPECT_EQ(ce->Code, 4001);
  EXPECT_EQ(ce->Text, "host went away");
  // The owner closes after a read error; only then does the server's close finish.
  (*c)->Close();
  auto answer = clientAnswer.get_future().get();
  // The client answers with a plain 1000 and does not repeat the server's 4001.
  EXPECT_EQ(answer.first, 1000);

  c = dialer().Dial(server.url("/client-closes"));
  ASSERT_TRUE(c);
  EXPECT_TRUE((*c)->Close());
  EXPECT_EQ(clientClose.get_future().get(), 1000);
}

TEST(Conn, RefusesMisbehavingServers) {
  WsServer server;
  server.route("/top-bit", [](WsPeer& p) {
    // Only a header goes out, with no payload behind it. The client has to refuse from the length
    // alone; if it waited for data, the read would not end.
    p.writeRaw(testkit::rawFrameHeader(true, 2, 1ull << 63));
    p.silence();
  });
  server.route("/huge", [](WsPeer& p) {
    // 2^63 - 1 is the largest length the format allows, so this passes the top-bit check and fails
    // at the read limit instead.
    p.writeRaw(testkit::rawFrameHeader(true, 2, (1ull << 63) - 1));
    p.silence();
  });
  server.route("/masked", [](WsPeer& p) {
    p.writeRaw(testkit::rawFrame(true, 1, "hidden", true));
    p.silence();
  });
  server.route("/big", [](WsPeer& p) {
    // One byte over the default limit of 4194304, sent as a real message.
    p.write(std::string(ws::DefaultReadLimit + 1, 'x'));
    while (p.read()) {
    }
  });
  struct Case {
    std::string path;
    std::string message;
    base::Code code;
  };
  const Case cases[] = {
      {"/top-bit", "ws: 64-bit length with the top bit set", base::Code::Invalid},
      {"/huge", "ws: message of 9223372036854775807 bytes exceeds the 4194304-byte read limit", base::Code::TooLarge},
      {"/masked", "ws: masked frame from a server", base::Code::Invalid},
      {"/big", "ws: message of 4194305 bytes exceeds the 4194304-byte read limit", base::Code::TooLarge},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto conn = dialer().Dial(server.url(c.path));
    ASSERT_TRUE(conn) << conn.error().message();
    auto m = (*conn)->ReadMessage();
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().message(), c.message);
    EXPECT_EQ(m.error().code(), c.code);
    (*conn)->Close();
  }
}

TEST(Conn, WithoutALimitALyingLengthOnlyWaitsForData) {
  WsServer server;
  server.route("/", [](WsPeer& p) {
    // Announces 2^62 bytes and sends nine. With the limit set to 0 the length is accepted, and
    // only the read deadline ends the wait.
    p.writeRaw(testkit::rawFrameHeader(true, 2, 1ull << 62) + "only this");
    p.silence();
  });
  auto c = dialer().Dial(server.url("/"));
  ASSERT_TRUE(c);
  (*c)->SetReadLimit(0);
  (*c)->SetReadDeadline(Clock::now() + 200ms);
  auto m = (*c)->ReadMessage();
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().code(), base::Code::Timeout);
}

TEST(Conn, DeadlineAndCloseWakeABlockedRead) {
  WsServer server(pki(), "127.0.0.1");
  server.route("/", [](WsPeer& p) { p.silence(); });
  auto c = dialer().Dial(server.url("/"));
  ASSERT_TRUE(c) << c.error().message();
  auto conn = *c;
  // The pause lets the main thread block in ReadMessage first. A deadline of now then has to end a
  // read already under way, here through a TLS stream.
  std::thread t([conn] {
    std::this_thread::sleep_for(50ms);
    conn->SetReadDeadline(Clock::now());
  });
  auto start = Clock::now();
  auto m = conn->ReadMessage();
  // Joined before any assertion, because a failed ASSERT returns from the test and destroying a
  // thread that is still joinable terminates the program.
  t.join();
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().code(), base::Code::Timeout);
  EXPECT_LT(Clock::now() - start, 5s);
  EXPECT_EQ(conn->RemoteAddr().port, server.port());
  EXPECT_TRUE(conn->LocalAddr().ip.isLoopback());

  auto c2 = dialer().Dial(server.url("/"));
  ASSERT_TRUE(c2);
  auto conn2 = *c2;
  std::thread closer([conn2] {
    std::this_thread::sleep_for(50ms);
    conn2->Close();
  });
  m = conn2->ReadMessage();
  closer.join();
  ASSERT_FALSE(m);
  // A close from our own side is told apart from an expired deadline, though both wake the blocked
  // read.
  EXPECT_EQ(m.error().code(), base::Code::Closed);
}

TEST(Conn, ManyWritersKeepFramesWhole) {
  WsServer server;
  std::promise<int> count;
  server.route("/", [&](WsPeer& p) {
    int n = 0;
    while (auto m = p.read()) {
      // Each message consists of one repeated letter, so bytes of another writer inside it show up
      // here. The loop then stops early and reports a count below 400.
      if (m->data != std::string(m->data.size(), m->data.empty() ? 'x' : m->data[0])) break;
      // Four writers with 100 messages each make 400. The client stays open at that point, so one
      // more read would wait for nothing.
      if (++n == 400) break;
    }
    count.set_value(n);
    p.silence();
  });
  auto c = dialer().Dial(server.url("/"));
  ASSERT_TRUE(c);
  std::vector<std::thread> writers;
  for (int w = 0; w < 4; ++w) {
    writers.emplace_back([conn = *c, w] {
      for (int i = 0; i < 100; ++i) {
        // The remainder applies to 997 * i, so lengths run from 1000 to 70790 bytes. For i from 65
        // to 70 they exceed 65535, which brings in the longest length form and several chunks per
        // message, where writers could get between each other.
        std::string msg(1000 + 997 * i % 70000, static_cast<char>('a' + w));
        ASSERT_TRUE(conn->WriteMessage(ws::BinaryMessage, base::asBytes(msg)));
      }
    });
  }
  for (auto& t : writers) t.join();
  EXPECT_EQ(count.get_future().get(), 400);
  (*c)->Close();
}

// A writer's deadline stays on the connection whatever control frame goes
// out in between; a message that brings its own deadline keeps it however
// the other writers set theirs.
TEST(Conn, AControlFrameInBetweenKeepsTheWritersDeadline) {
  WsServer server;
  base::Signal release;
  server.route("/", [release](WsPeer&) { (void)release.waitFor(60s); });  // never reads
  // Fires the signal on every way out of the test, failed assertions included. It is declared
  // after the server and so destroyed before it, which frees the handler instead of leaving it to
  // its 60 s limit.
  struct Release {
    base::Signal s;
    ~Release() { s.fire(); }
  } releaseAtEnd{release};
  const base::Bytes big(64 << 20, 'x');  // far more than the socket buffers hold

  auto c = dialer().Dial(server.url("/"));
  ASSERT_TRUE(c);
  auto conn = *c;
  // The pong that follows has its own deadline of 5 s. Once it is out, the 300 ms set here must be
  // in force again for the blocked message.
  conn->SetWriteDeadline(Clock::now() + 300ms);
  ASSERT_TRUE(conn->WriteControl(ws::PongMessage, base::asBytes("p"), Clock::now() + 5s));
  auto stuck = std::async(std::launch::async, [&] { return conn->WriteMessage(ws::BinaryMessage, big); });
  // Waiting with a bound turns a lost deadline into a failure. A future from std::async blocks in
  // its destructor until the task ends, so the writer has to be freed before the assertion can
  // return.
  const bool ended = stuck.wait_for(20s) == std::future_status::ready;
  if (!ended) conn->UnderlyingConn()->close();  // frees the writer before the test fails
  ASSERT_TRUE(ended) << "the pong cleared the writer's deadline";
  auto st = stuck.get();
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().code(), base::Code::Timeout);

  auto c2 = dialer().Dial(server.url("/"));
  ASSERT_TRUE(c2);
  auto conn2 = *c2;
  conn2->SetWriteDeadline(net::noDeadline);  // another writer wants none
  std::atomic<bool> stop{false};
  // Keeps setting short deadlines of its own while the large message is stuck. The pongs may fail
  // meanwhile, so their result is ignored; what counts is that the message still ends by its own
  // 300 ms.
  std::thread ponger([&] {
    while (!stop) {
      (void)conn2->WriteControl(ws::PongMessage, base::asBytes("p"), Clock::now() + 50ms);
      std::this_thread::sleep_for(5ms);
    }
  });
  auto own = std::async(std::launch::async,
                        [&] { return conn2->WriteMessage(ws::BinaryMessage, big, Clock::now() + 300ms); });
  const bool ended2 = own.wait_for(20s) == std::future_status::ready;
  // The flag has to be set before the join, and both come before the assertion so that the thread
  // is finished if the test returns there.
  stop = true;
  if (!ended2) conn2->UnderlyingConn()->close();
  ponger.join();
  ASSERT_TRUE(ended2);
  EXPECT_FALSE(own.get());
}
