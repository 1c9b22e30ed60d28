// The two session transports: WebSocket (the relay's host-offline notice,
// the 64 MiB read limit, a write stuck on a peer that stopped reading) and
// reliable UDP (messages both ways, the flush that waits for acknowledgement).
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "links_fixture.hpp"
#include "base/chan.hpp"
#include "rudp/conn.hpp"
#include "rudp/packet.hpp"
#include "testkit/wsserver.hpp"
#include "vtransport/rudp.hpp"
#include "vtransport/ws.hpp"
#include "ws/dialer.hpp"

namespace links_test {
namespace {

std::shared_ptr<vtransport::WS> dialWS(const testkit::WsServer& srv, const std::string& path) {
  ws::Dialer d;
  d.HandshakeTimeout = 10s;
  auto c = d.Dial(srv.url(path));
  EXPECT_TRUE(c) << c.error().message();
  return c ? vtransport::NewWS(*c) : nullptr;
}

TEST(WSTransport, BinaryMessagesPassTextIsSkippedAndHostOfflineEndsTheRead) {
  testkit::WsServer srv;
  base::Signal done;
  srv.route("/ws", [done](testkit::WsPeer& p) {
    p.write(std::string("\x02one", 4));
    p.write(R"({"type":"ready"})", true);
    p.write("not json at all", true);
    p.write(R"({"type":"HOST-OFFLINE"})", true);  // the value is matched exactly
    p.write(std::string("\x02two", 4));
    p.write(R"({"Type":"host-offline","reason":"gone"})", true);
    done.waitFor(kPatience);
  });
  auto t = dialWS(srv, "/ws");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->ws->ReadLimit(), 67108864);
  EXPECT_EQ(t->ReadMsg(), bytesOf("\x02one"));
  EXPECT_EQ(t->ReadMsg(), bytesOf("\x02two"));
  auto r = t->ReadMsg();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "host went offline");
  done.fire();
  t->Close();
}

TEST(WSTransport, AMessageOfExactly64MiBPassesOneByteMoreFails) {
  testkit::WsServer srv;
  base::Signal done;
  constexpr std::size_t limit = 67108864;
  srv.route("/big", [done](testkit::WsPeer& p) {
    std::string m(limit, 'x');
    p.write(m);
    m.push_back('y');
    p.write(m);
    done.waitFor(kPatience);
  });
  auto t = dialWS(srv, "/big");
  ASSERT_TRUE(t);
  auto first = t->ReadMsg();
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(first->size(), limit);
  auto second = t->ReadMsg();
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message(), "ws: message of 67108865 bytes exceeds the 67108864-byte read limit");
  done.fire();
  t->Close();
}

// Reads limited for the key exchange: binary messages up to the limit pass,
// the relay's short texts still count, a longer binary message fails its
// read (one far longer is refused by its header, before it is read), and
// after the limited reads the link's own 64 MiB holds again.
TEST(WSTransport, LimitedReadsRefuseLongerMessages) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, bool>> sent;  // text, whether a text message
    std::vector<std::size_t> read;                   // sizes read before the failure, or all
    const char* error;                               // empty: no failure
  } cases[] = {
      {"within the limit, then the link's own",
       {{std::string(67, 'b'), false}, {R"({"type":"ready"})", true}, {std::string(3, 'b'), false},
        {std::string(1 << 20, 'b'), false}},
       {67, 3, 1 << 20},
       ""},
      {"one byte over", {{std::string(68, 'b'), false}}, {}, "ws: message of 68 bytes exceeds the 67-byte read limit"},
      {"a mebibyte, refused by its header",
       {{std::string(10, 'b'), false}, {std::string(1 << 20, 'b'), false}},
       {10},
       "ws: message of 1048576 bytes exceeds the 1024-byte read limit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testkit::WsServer srv;
    base::Signal done;
    srv.route("/hs", [done, sent = c.sent](testkit::WsPeer& p) {
      for (const auto& [m, text] : sent) p.write(m, text);
      done.waitFor(kPatience);
    });
    auto t = dialWS(srv, "/hs");
    ASSERT_TRUE(t);
    t->LimitReads(2, 67);
    for (std::size_t n : c.read) {
      auto m = t->ReadMsg();
      ASSERT_TRUE(m) << m.error().message();
      EXPECT_EQ(m->size(), n);
    }
    if (*c.error) {
      auto m = t->ReadMsg();
      ASSERT_FALSE(m);
      EXPECT_EQ(m.error().message(), c.error);
    }
    done.fire();
    t->Close();
  }
}

// The host stops reading; the viewer's writes pile up until one blocks;
// farewell must still return promptly and end the link under the writer.
TEST(WSTransport, FarewellBreaksAWriteStuckOnAHostThatStoppedReading) {
  testkit::HostDouble host;
  base::Signal release;
  host.onSession([release](testkit::HostSession& s) {
    s.onChannel(5, [release](testkit::HostSession&, base::ByteView) { release.waitFor(60s); });
  });
  auto c = dialAndShake(host);
  ASSERT_TRUE(c);
  ASSERT_TRUE(c->sendTunnel(bytesOf("stop reading")));

  std::atomic<int> sent{0};
  std::promise<base::Status> last;
  auto lastResult = last.get_future();
  std::thread writer([&] {
    const Bytes chunk = pattern(1 << 20);
    for (;;) {
      auto st = c->sendFileChunk(chunk);
      if (!st) {
        last.set_value(st);
        return;
      }
      sent++;
    }
  });
  // Wait until the writer has made no progress for a while: it is stuck.
  int seen = -1;
  for (int quiet = 0; quiet < 5;) {
    std::this_thread::sleep_for(100ms);
    const int now = sent.load();
    quiet = now == seen ? quiet + 1 : 0;
    seen = now;
  }
  const auto t0 = std::chrono::steady_clock::now();
  c->farewell("the operator disconnected");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  ASSERT_EQ(lastResult.wait_for(kPatience), std::future_status::ready);
  EXPECT_FALSE(lastResult.get());
  writer.join();
  release.fire();
}

// A pong that holds the write lock while a message waits for it cannot take
// the message's deadline away: the message still ends on its own time-out.
TEST(WSTransport, AWriteWaitingBehindAPongKeepsItsDeadline) {
  testkit::WsServer srv;
  base::Signal release;
  srv.route("/ws", [release](testkit::WsPeer&) { (void)release.waitFor(60s); });  // never reads
  struct Release {
    base::Signal s;
    ~Release() { s.fire(); }
  } releaseAtEnd{release};
  auto t = dialWS(srv, "/ws");
  ASSERT_TRUE(t);
  t->writeTimeout = 300ms;
  // Fills the socket buffers until not even a pong leaves.
  const Bytes big(8 << 20, 'x');
  bool full = false;
  for (int i = 0; i < 40 && !full; ++i) {
    (void)t->WriteMsg(big);
    full = !t->ws->WriteControl(ws::PongMessage, base::asBytes("p"), std::chrono::steady_clock::now() + 100ms);
  }
  ASSERT_TRUE(full);
  // A pong now waits on the full buffers, holding the write lock.
  std::thread pong([t] {
    (void)t->ws->WriteControl(ws::PongMessage, base::asBytes("p"), std::chrono::steady_clock::now() + 2s);
  });
  std::this_thread::sleep_for(100ms);
  auto write = std::async(std::launch::async, [t] { return t->WriteMsg(bytesOf("after the pong")); });
  const bool ended = write.wait_for(20s) == std::future_status::ready;
  if (!ended) (void)t->Abort();  // frees the writer before the test fails
  pong.join();
  ASSERT_TRUE(ended) << "the pong cleared the message's write deadline";
  EXPECT_FALSE(write.get());
}

// Polls pred until it holds or the patience runs out.
template <class Pred>
bool soon(Pred pred) {
  const auto end = std::chrono::steady_clock::now() + kPatience;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

std::string textOf(const Bytes& b) { return std::string(b.begin(), b.end()); }

// Messages that come slowly are seen while they arrive: a binary one with
// its first byte (a fragmented one with its first frame's) and the time of
// its last bytes, which moves with every piece; nothing once it has been
// read, and nothing of the relay's text messages. The session's client
// shows the arrivals of control messages only.
TEST(WSTransport, AMessageStillArrivingIsSeenWithItsFirstByte) {
  testkit::WsServer srv;
  auto pieces = std::make_shared<base::Chan<std::string>>(64);
  srv.route("/slow", [pieces](testkit::WsPeer& p) {
    while (auto piece = pieces->recv()) p.writeRaw(*piece);
  });
  struct ClosePieces {
    std::shared_ptr<base::Chan<std::string>> c;
    ~ClosePieces() { c->close(); }
  } closeAtEnd{pieces};
  auto t = dialWS(srv, "/slow");
  ASSERT_TRUE(t);
  auto c = viewerapp::client::make(t);
  EXPECT_EQ(t->arriving(), vtransport::Arrival{});

  Bytes control = pattern(100000, 3);
  control[0] = viewerapp::chControl;
  Bytes first = pattern(1000, 4), rest = pattern(50000, 5);
  first[0] = viewerapp::chTunnel;
  rest[0] = viewerapp::chControl;  // not the message's first byte
  const std::string text = R"({"type":"ready","pad":")" + std::string(30000, 'x') + R"("})";
  struct Case {
    const char* what;
    std::vector<std::string> pieces;  // the last one completes the message
    int first;                        // the first byte seen while it arrives
    Bytes whole;
  };
  const std::string cs = textOf(control), fs = textOf(first), rs = textOf(rest);
  const std::vector<Case> cases = {
      {"one frame", {testkit::rawFrameHeader(true, ws::BinaryMessage, cs.size()) + cs.substr(0, 10000),
                     cs.substr(10000, 30000), cs.substr(40000)},
       viewerapp::chControl, control},
      {"two frames", {testkit::rawFrame(false, ws::BinaryMessage, fs),
                      testkit::rawFrameHeader(true, ws::ContinuationFrame, rs.size()) + rs.substr(0, 1000),
                      rs.substr(1000)},
       viewerapp::chTunnel, [&] {
         Bytes w = first;
         w.insert(w.end(), rest.begin(), rest.end());
         return w;
       }()},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    auto read = std::async(std::launch::async, [t] { return t->ReadMsg(); });
    base::TimePoint last{};
    for (std::size_t i = 0; i + 1 < k.pieces.size(); ++i) {
      ASSERT_TRUE(pieces->send(k.pieces[i]));
      // Each piece moves the time of the last bytes on.
      ASSERT_TRUE(soon([&] { return t->arriving().first == k.first && t->arriving().last > last; }));
      last = t->arriving().last;
      EXPECT_EQ(c->controlArriving(), k.first == viewerapp::chControl ? last : base::TimePoint{});
    }
    EXPECT_EQ(read.wait_for(0s), std::future_status::timeout) << "read before the message was whole";
    ASSERT_TRUE(pieces->send(k.pieces.back()));
    ASSERT_EQ(read.wait_for(kPatience), std::future_status::ready);
    auto got = read.get();
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_TRUE(*got == k.whole);
    EXPECT_EQ(t->arriving(), vtransport::Arrival{});
    EXPECT_EQ(c->controlArriving(), base::TimePoint{});
  }

  // A text message is the relay's, no session message: the connection sees
  // it coming, the transport shows nothing of it.
  auto read = std::async(std::launch::async, [t] { return t->ReadMsg(); });
  ASSERT_TRUE(pieces->send(testkit::rawFrameHeader(true, ws::TextMessage, text.size()) + text.substr(0, 1000)));
  ASSERT_TRUE(soon([&] { return t->ws->arriving().type == ws::TextMessage && t->ws->arriving().first == '{'; }));
  EXPECT_EQ(t->arriving(), vtransport::Arrival{});
  ASSERT_TRUE(pieces->send(text.substr(1000) + testkit::rawFrame(true, ws::BinaryMessage, "\x02next")));
  ASSERT_EQ(read.wait_for(kPatience), std::future_status::ready);
  EXPECT_EQ(read.get(), bytesOf("\x02next"));
  EXPECT_EQ(t->ws->arriving().type, 0);
  t->Close();
}

// Two reliable-UDP connections joined in memory, with a switch that drops
// everything on the way.
struct RudpPair {
  struct Wire {
    std::mutex mu;
    std::weak_ptr<rudp::Conn> a, b;
    std::atomic<bool> drop{false};
    base::Status pass(bool toB, base::ByteView d) {
      std::shared_ptr<rudp::Conn> to;
      {
        std::lock_guard lk(mu);
        to = (toB ? b : a).lock();
      }
      if (!drop && to) to->Deliver(d);
      return {};
    }
  };
  std::shared_ptr<Wire> wire = std::make_shared<Wire>();
  rudp::ConnPtr a, b;
  RudpPair() {
    a = rudp::New([w = wire](base::ByteView d) { return w->pass(true, d); }, 10ms, 30s, 5s);
    b = rudp::New([w = wire](base::ByteView d) { return w->pass(false, d); }, 10ms, 30s, 5s);
    std::lock_guard lk(wire->mu);
    wire->a = a;
    wire->b = b;
  }
  void drop(bool on) { wire->drop = on; }
  ~RudpPair() {
    a->Close();
    b->Close();
    a->Done().waitFor(kPatience);
    b->Done().waitFor(kPatience);
  }
};

TEST(RUDPTransport, CarriesMessagesAndFlushWaitsForTheAcknowledgement) {
  RudpPair p;
  vtransport::RUDP va(p.a), vb(p.b);
  ASSERT_EQ(va.flusher(), &va);
  ASSERT_TRUE(va.WriteMsg(bytesOf("\x02hello")));
  EXPECT_EQ(vb.ReadMsg(), bytesOf("\x02hello"));
  ASSERT_TRUE(vb.WriteMsg(pattern(300000)));
  EXPECT_EQ(va.ReadMsg(), pattern(300000));
  va.Flush(10s);
  EXPECT_EQ(p.a->Buffered(), 0u);

  // Nothing gets through: the flush gives up at its limit.
  p.drop(true);
  ASSERT_TRUE(va.WriteMsg(bytesOf("lost for now")));
  const auto t0 = std::chrono::steady_clock::now();
  va.Flush(200ms);
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(took, 190ms);
  EXPECT_LT(took, 10s);
  EXPECT_GT(p.a->Buffered(), 0u);

  // A read deadline passes through; a closed connection flushes at once.
  ASSERT_TRUE(vb.SetReadDeadline(std::chrono::steady_clock::now() + 20ms));
  EXPECT_FALSE(vb.ReadMsg());
  ASSERT_TRUE(va.Close());
  const auto t1 = std::chrono::steady_clock::now();
  va.Flush(10s);
  EXPECT_LT(std::chrono::steady_clock::now() - t1, 5s);
  EXPECT_FALSE(va.WriteMsg(bytesOf("after close")));
}

// A message whose packets come one by one, one of them ahead of a gap: it
// is seen arriving with its first byte from its first packet on, each fresh
// packet moves the time of its last bytes, and once it is whole and read
// nothing is arriving.
TEST(RUDPTransport, AMessageStillArrivingIsSeenWithItsFirstByte) {
  auto conn = rudp::New([](base::ByteView) { return base::Status{}; }, 10ms, 30s, 5s);
  vtransport::RUDP t(conn);
  Bytes message = pattern(5000, 6);
  message[0] = viewerapp::chControl;
  Bytes stream(4);
  base::putU32BE(stream.data(), std::uint32_t(message.size()));
  stream.insert(stream.end(), message.begin(), message.end());
  auto packet = [&](std::uint32_t seq) {
    const std::size_t at = seq * rudp::kMaxPayload;
    return rudp::dataPacket(seq, base::ByteView(stream).subspan(at, std::min(rudp::kMaxPayload, stream.size() - at)));
  };
  ASSERT_EQ((stream.size() + rudp::kMaxPayload - 1) / rudp::kMaxPayload, 5u);
  EXPECT_EQ(t.arriving(), vtransport::Arrival{});
  base::TimePoint last{};
  for (std::uint32_t seq : {0u, 2u, 1u, 3u}) {  // 2 is held until 1 fills the gap
    SCOPED_TRACE(seq);
    conn->Deliver(packet(seq));
    ASSERT_TRUE(soon([&] { return t.arriving().first == viewerapp::chControl && t.arriving().last > last; }));
    last = t.arriving().last;
  }
  conn->Deliver(packet(4));
  EXPECT_EQ(t.ReadMsg(), message);
  // Said by the pump just after it handed the message over.
  EXPECT_TRUE(soon([&] { return t.arriving() == vtransport::Arrival{}; }));
  conn->Close();
  EXPECT_TRUE(conn->Done().waitFor(kPatience));
}

TEST(RUDPTransport, ASessionRunsOverIt) {
  RudpPair p;
  auto host = std::make_shared<testkit::HostSession>(std::make_shared<vtransport::RUDP>(p.b), testkit::SessionScript{});
  host->start();
  LiveClient v;
  v.c = viewerapp::client::make(std::make_shared<vtransport::RUDP>(p.a), "hole-punch");
  // This checks that the goodbye arrives, not how soon its task starts.
  v.c->setFarewellSendWait(kPatience);
  ASSERT_TRUE(v.c->handshakeE2E(viewerapp::builtinE2EKey()));
  v.start();
  ASSERT_TRUE(v.c->sendCtrl(msgOf("viewerinfo")));
  ASSERT_TRUE(v.rec.waitUntil([](const Recorder& r) { return r.hasCtrl("consent"); }));
  v.c->farewell("the operator disconnected");
  auto bye = host->waitCtrl("bye", kPatience);
  ASSERT_TRUE(bye);
  EXPECT_EQ(bye->Text, "the operator disconnected");
}

}  // namespace
}  // namespace links_test
