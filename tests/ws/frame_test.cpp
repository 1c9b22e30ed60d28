/*
 * Checks frame encoding, frame decoding and the connection logic in memory, without sockets or
 * threads. The complete server input is laid into a MemStream beforehand, so reads run through it
 * and end with Eof, while what the client writes is recorded for inspection. Input frames are
 * assembled by hand instead of with writeFrame, so an error in the writer cannot hide one in the
 * reader. Client output is decoded with readFrame or examined write by write.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "net/bufreader.hpp"
#include "net/socket.hpp"
#include "testkit/memstream.hpp"
#include "ws/closeerror.hpp"
#include "ws/conn.hpp"
#include "ws/dialer.hpp"
#include "ws/frame.hpp"

using testkit::MemStream;

namespace {

std::string str(const base::Bytes& b) { return std::string(b.begin(), b.end()); }

// A server frame as raw bytes (never masked unless asked), independent of writeFrame.
base::Bytes serverFrame(bool fin, int opcode, const std::string& payload, bool masked = false) {
  base::Bytes f;
  // The top bit marks the final frame and the low bits hold the opcode: a final text frame starts
  // with 0x81, an unfinished one with 0x01.
  f.push_back(static_cast<std::uint8_t>((fin ? 0x80 : 0) | opcode));
  std::uint8_t m = masked ? 0x80 : 0;
  std::size_t n = payload.size();
  // Picks the shortest length form. 125 fits into the second byte itself; 126 becomes the marker
  // 126 followed by 0x00 0x7e; from 65536 on the marker is 127 with eight bytes.
  if (n <= 125) {
    f.push_back(static_cast<std::uint8_t>(m | n));
  } else if (n <= 65535) {
    f.push_back(m | 126);
    f.push_back(static_cast<std::uint8_t>(n >> 8));
    f.push_back(static_cast<std::uint8_t>(n));
  } else {
    f.push_back(m | 127);
    // Sends the most significant byte first. The length is widened to 64 bits before shifting,
    // because a shift by 56 would be undefined where size_t has only 32.
    for (int i = 7; i >= 0; --i) f.push_back(static_cast<std::uint8_t>(std::uint64_t(n) >> (8 * i)));
  }
  const std::uint8_t key[4] = {9, 8, 7, 6};
  if (masked) f.insert(f.end(), key, key + 4);
  // The key repeats every four bytes. Without masking the XOR is with 0 and leaves the payload as
  // it is.
  for (std::size_t i = 0; i < n; ++i) f.push_back(static_cast<std::uint8_t>(payload[i] ^ (masked ? key[i % 4] : 0)));
  return f;
}

base::Bytes cat(std::initializer_list<base::Bytes> parts) {
  base::Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Joins a client connection to a memory stream and keeps hold of the stream, so a test can look at
// written bytes, deadlines and the closed state behind the connection's back.
struct Fixture {
  std::shared_ptr<MemStream> s;
  ws::ConnPtr c;
  // The stream is declared before the connection and so initialised first, which newConn relies on
  // as it is given s.
  explicit Fixture(base::Bytes input) : s(std::make_shared<MemStream>(std::move(input))), c(ws::newConn(s, nullptr, false)) {}
  // The client frames written so far, decoded (they must be masked).
  std::vector<ws::Frame> sent() const {
    // Decodes from the beginning of the recorded output each time, so it can be called repeatedly
    // and its count covers the whole life of the connection.
    auto r = std::make_shared<MemStream>(s->written());
    net::BufReader br(r);
    std::vector<ws::Frame> out;
    for (;;) {
      auto f = ws::readFrame(br, true, 0);
      // Eof is the expected end of the recording. Any other error, such as an unmasked frame,
      // fails the test but still returns the frames decoded up to there.
      if (!f) {
        EXPECT_EQ(f.error().code(), base::Code::Eof) << f.error().message();
        return out;
      }
      out.push_back(std::move(*f));
    }
  }
};

}  // namespace

TEST(AcceptKey, MatchesThePublishedVector) {
  EXPECT_EQ(ws::acceptKey("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

TEST(HeaderContains, SplitsAtCommasAndIgnoresCase) {
  net::HttpHeader h;
  h.add("Connection", "keep-alive, Upgrade");
  h.add("upgrade", "WebSocket");
  h.add("X-Empty", "");
  EXPECT_TRUE(ws::headerContains(h, "connection", "upgrade"));
  EXPECT_TRUE(ws::headerContains(h, "Upgrade", "websocket"));
  EXPECT_FALSE(ws::headerContains(h, "Connection", "close"));
  // A value has to match a whole list element: "keep" is only the beginning of "keep-alive" and
  // does not count.
  EXPECT_FALSE(ws::headerContains(h, "Connection", "keep"));
  EXPECT_FALSE(ws::headerContains(h, "X-Missing", "x"));
}

TEST(WriteFrame, UsesTheShortestLengthFormAndMasksInChunks) {
  struct Case {
    std::size_t len;
    std::size_t header;
    std::vector<std::size_t> chunks;  // payload writes after the header
  };
  // The header size is two bytes, the extended length of 0, 2 or 8 bytes, and the four-byte key:
  // 6, 8 or 14. The payload follows in chunks of at most 32768, so 70000 bytes leave 4464 for the
  // last one.
  const Case cases[] = {
      {0, 6, {}},
      {125, 6, {125}},
      {126, 8, {126}},
      {65535, 8, {32768, 32767}},
      {65536, 14, {32768, 32768}},
      {70000, 14, {32768, 32768, 4464}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.len);
    auto s = std::make_shared<MemStream>();
    base::Bytes payload = base::randomBytes(c.len);
    ws::MaskKey key{1, 2, 3, 4};
    ASSERT_TRUE(ws::writeFrame(*s, true, ws::BinaryMessage, payload, &key));
    auto w = s->writes();
    // The stream records each write separately. An empty payload must cause no write after the
    // header.
    ASSERT_EQ(w.size(), 1 + c.chunks.size());
    EXPECT_EQ(w[0].size(), c.header);
    // 0x82 is the fin bit plus the binary opcode 2, and the top bit of the second byte says that a
    // key follows.
    EXPECT_EQ(w[0][0], 0x82);
    EXPECT_TRUE(w[0][1] & 0x80);
    for (std::size_t i = 0; i < c.chunks.size(); ++i) EXPECT_EQ(w[i + 1].size(), c.chunks[i]);
    // The key runs on across chunks: unmasking the whole gives the payload.
    auto r = std::make_shared<MemStream>(s->written());
    net::BufReader br(r);
    auto f = ws::readFrame(br, true, 0);
    ASSERT_TRUE(f) << f.error().message();
    EXPECT_TRUE(f->fin);
    EXPECT_EQ(f->opcode, ws::BinaryMessage);
    EXPECT_TRUE(f->payload == payload);
  }
}

TEST(WriteFrame, ServerFramesGoOutInOneWriteUpTo4096Bytes) {
  // Header and payload share one write up to 4096 payload bytes; at 4097 they go out separately.
  // An empty frame still takes one write.
  for (auto [len, writes] : std::vector<std::pair<std::size_t, std::size_t>>{{0, 1}, {1, 1}, {4096, 1}, {4097, 2}}) {
    SCOPED_TRACE(len);
    MemStream s;
    ASSERT_TRUE(ws::writeFrame(s, false, ws::TextMessage, base::Bytes(len, 'x'), nullptr));
    EXPECT_EQ(s.writes().size(), writes);
    auto all = s.written();
    // Fin was passed as false, so the text opcode 1 stands alone in the first byte.
    EXPECT_EQ(all[0], 0x01);
    EXPECT_FALSE(all[1] & 0x80);
  }
}

TEST(ReadFrame, RefusesWhatAServerMayNotSend) {
  struct Case {
    const char* what;
    base::Bytes bytes;
    bool expectMasked;
    std::int64_t limit;
    const char* message;
    base::Code code;
  };
  // After the marker 127 come the eight length bytes. The first array gives 2^63, which is refused
  // whatever the limit; the second gives 2^63 - 1, which is a valid length and needs a limit to be
  // refused.
  base::Bytes top{0x82, 127, 0x80, 0, 0, 0, 0, 0, 0, 0};
  base::Bytes huge{0x82, 127, 0x7f, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  // The first bytes are built by hand: 0xc1 is a final text frame with the 0x40 bit added, 0x91
  // one with the 0x10 bit. A limit of 0 means none, so those rows test the frame rules alone. The
  // short row promises five bytes and has two, which ends in Eof and not in a format error.
  const Case cases[] = {
      {"rsv1", {0xc1, 0}, false, 0, "ws: reserved bits set (no extension was negotiated)", base::Code::Invalid},
      {"rsv3", {0x91, 0}, false, 0, "ws: reserved bits set (no extension was negotiated)", base::Code::Invalid},
      {"opcode 11", {0x8b, 0}, false, 0, "ws: reserved opcode: 0xB", base::Code::Invalid},
      {"opcode 3", {0x83, 0}, false, 0, "ws: reserved opcode: 0x3", base::Code::Invalid},
      {"masked", serverFrame(true, 1, "hi", true), false, 0, "ws: masked frame from a server", base::Code::Invalid},
      {"unmasked", serverFrame(true, 1, "hi"), true, 0, "ws: unmasked frame from a client", base::Code::Invalid},
      {"2^63", top, false, 0, "ws: 64-bit length with the top bit set", base::Code::Invalid},
      {"fragmented ping", serverFrame(false, 9, "p"), false, 0, "ws: fragmented control frame", base::Code::Invalid},
      {"long ping", serverFrame(true, 9, std::string(126, 'p')), false, 0, "ws: control frame over 125 bytes",
       base::Code::Invalid},
      {"over limit", huge, false, 4194304,
       "ws: message of 9223372036854775807 bytes exceeds the 4194304-byte read limit", base::Code::TooLarge},
      {"one over", serverFrame(true, 2, std::string(101, 'x')), false, 100,
       "ws: message of 101 bytes exceeds the 100-byte read limit", base::Code::TooLarge},
      {"short", {0x82, 5, 'a', 'b'}, false, 0, "net: read: eof", base::Code::Eof},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    net::BufReader br(std::make_shared<MemStream>(c.bytes));
    auto f = ws::readFrame(br, c.expectMasked, c.limit);
    ASSERT_FALSE(f);
    EXPECT_EQ(f.error().message(), c.message);
    EXPECT_EQ(f.error().code(), c.code);
  }
}

TEST(ReadFrame, ALyingLengthCostsNoMemoryWithoutALimit) {
  // Announces 2^62 bytes and sends 3: the read ends with the stream, and
  // nothing near the announced size is ever allocated.
  base::Bytes b{0x82, 127, 0x40, 0, 0, 0, 0, 0, 0, 0, 'a', 'b', 'c'};
  net::BufReader br(std::make_shared<MemStream>(b));
  // 2^62 leaves the top bit clear and no limit applies, so the header is accepted and only the
  // missing bytes end the read.
  auto f = ws::readFrame(br, false, 0);
  ASSERT_FALSE(f);
  EXPECT_EQ(f.error().code(), base::Code::Eof);
}

TEST(ReadMessage, JoinsFragmentsAndAnswersAPingBetweenThem) {
  // The ping lies between two fragments and must neither end nor alter the text message. The last
  // payload begins with a zero byte, so its length is given explicitly; as a plain C string it
  // would be empty.
  Fixture fx(cat({serverFrame(false, ws::TextMessage, "Hel"), serverFrame(true, ws::PingMessage, "are you there"),
                  serverFrame(false, ws::ContinuationFrame, "lo, "), serverFrame(true, ws::ContinuationFrame, "world"),
                  serverFrame(true, ws::BinaryMessage, std::string("\x00\x01", 2))}));
  auto m = fx.c->ReadMessage();
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->type, ws::TextMessage);
  EXPECT_EQ(str(m->data), "Hello, world");
  // Everything was answered within the one ReadMessage call: a single pong that carries the ping's
  // payload back.
  auto sent = fx.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].opcode, ws::PongMessage);
  EXPECT_EQ(str(sent[0].payload), "are you there");
  m = fx.c->ReadMessage();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->type, ws::BinaryMessage);
  EXPECT_EQ(m->data, (base::Bytes{0, 1}));
}

TEST(ReadMessage, RefusesBrokenFragmentSequences) {
  struct Case {
    base::Bytes in;
    const char* message;
  };
  // In the first case the text message "a" is unfinished when a binary frame starts a new one; in
  // the second a continuation comes with no message open.
  const Case cases[] = {
      {cat({serverFrame(false, 1, "a"), serverFrame(true, 2, "b")}), "ws: new data frame while a message is still fragmented"},
      {serverFrame(true, 0, "b"), "ws: continuation frame with nothing to continue"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    Fixture fx(c.in);
    auto m = fx.c->ReadMessage();
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().message(), c.message);
  }
}

TEST(ReadMessage, PongsAndPingsGoToTheHandlers) {
  Fixture fx(cat({serverFrame(true, ws::PongMessage, "pong!"), serverFrame(true, ws::PingMessage, "ping!"),
                  serverFrame(true, ws::TextMessage, "after")}));
  // The handlers run inside ReadMessage, which carries on after each control frame until the text
  // message is complete. By the time it returns, both entries are in the list in order of arrival.
  std::vector<std::string> seen;
  fx.c->SetPongHandler([&](std::string_view p) {
    seen.push_back("pong " + std::string(p));
    return base::Status{};
  });
  fx.c->SetPingHandler([&](std::string_view p) {
    seen.push_back("ping " + std::string(p));
    return base::Status{};
  });
  fx.c->SetPingHandler(nullptr);  // an empty handler keeps the current one
  auto m = fx.c->ReadMessage();
  ASSERT_TRUE(m);
  EXPECT_EQ(seen, (std::vector<std::string>{"pong pong!", "ping ping!"}));
  EXPECT_TRUE(fx.sent().empty());  // the replaced ping handler sent no pong

  // An error from a handler ends the read and reaches the caller unchanged.
  Fixture failing(serverFrame(true, ws::PingMessage, "x"));
  failing.c->SetPingHandler([](std::string_view) { return base::Status(base::fail("watch: stop")); });
  auto r = failing.c->ReadMessage();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "watch: stop");
}

TEST(ReadMessage, ACloseFrameIsAnsweredOnceAndSurfacesAsCloseError) {
  struct Case {
    std::string payload;
    int code;
    std::string text;
    std::string message;
  };
  // The code is two bytes, high byte first: 0x0f 0xa1 is 15 * 256 + 161 = 4001. One byte is too
  // short for a code and counts like an empty payload, as 1005. The message then ends in a space
  // because no text follows.
  const Case cases[] = {
      {std::string("\x0f\xa1", 2) + "going away now", 4001, "going away now", "ws: closed 4001 going away now"},
      {"x", 1005, "", "ws: closed 1005 "},
      {"", 1005, "", "ws: closed 1005 "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    Fixture fx(serverFrame(true, ws::CloseMessage, c.payload));
    auto m = fx.c->ReadMessage();
    ASSERT_FALSE(m);
    EXPECT_EQ(m.error().message(), c.message);
    auto ce = ws::CloseError::from(m.error());
    ASSERT_TRUE(ce);
    EXPECT_EQ(ce->Code, c.code);
    EXPECT_EQ(ce->Text, c.text);
    // Wrapped errors still carry it.
    auto wrapped = ws::CloseError::from(m.error().wrap("relay"));
    ASSERT_TRUE(wrapped);
    EXPECT_EQ(wrapped->Code, c.code);
    // Our answer: close 1000, with a 1 s write deadline set and cleared.
    auto sent = fx.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].opcode, ws::CloseMessage);
    // 0x03 0xe8 is 1000. The answer uses this code whatever the server sent and carries no text.
    EXPECT_EQ(sent[0].payload, (base::Bytes{0x03, 0xe8}));
    auto dls = fx.s->writeDeadlines();
    // The second entry matters: if the short deadline stayed on the stream, it would also apply to
    // later writes.
    ASSERT_EQ(dls.size(), 2u);
    EXPECT_FALSE(net::isNoDeadline(dls[0]));
    EXPECT_TRUE(net::isNoDeadline(dls[1]));
    // Close after that sends no second close frame.
    EXPECT_TRUE(fx.c->Close());
    EXPECT_EQ(fx.sent().size(), 1u);
    EXPECT_TRUE(fx.s->closed());
  }
  EXPECT_FALSE(ws::CloseError::from(base::Error(base::Code::Eof, "net: read: eof")));
  // The text looks like a close error, but from goes by what the error carries and not by its
  // wording, so it finds none.
  EXPECT_FALSE(ws::CloseError::from(base::Error(base::Code::Other, "ws: closed 1000 x")));
}

TEST(ReadMessage, TheReadLimitCountsWholeMessages) {
  constexpr std::int64_t kLimit = 1 << 20;
  std::string exact(kLimit, 'a');
  std::string half(kLimit / 2, 'b');
  // The first message has exactly 1048576 bytes and passes. The second has two fragments of 524288
  // and 524289 bytes, each below the limit but 1048577 together, so the size has to be summed over
  // the fragments and start again at zero for each message.
  Fixture fx(cat({serverFrame(true, ws::BinaryMessage, exact), serverFrame(false, ws::BinaryMessage, half),
                  serverFrame(true, ws::ContinuationFrame, half + "c")}));
  fx.c->SetReadLimit(kLimit);
  auto m = fx.c->ReadMessage();
  ASSERT_TRUE(m) << m.error().message();
  EXPECT_EQ(m->data.size(), static_cast<std::size_t>(kLimit));
  m = fx.c->ReadMessage();
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().message(), "ws: message of 1048577 bytes exceeds the 1048576-byte read limit");
  EXPECT_EQ(m.error().code(), base::Code::TooLarge);
  auto sent = fx.sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].opcode, ws::CloseMessage);
  EXPECT_EQ(sent[0].payload, (base::Bytes{0x03, 0xf1}));  // 1009
  EXPECT_TRUE(fx.c->Close());
  // The close frame sent with the refusal counts as the connection's only one, so Close adds none.
  EXPECT_EQ(fx.sent().size(), 1u);
}

TEST(Conn, StartsWithAFiniteReadLimit) {
  Fixture fx(serverFrame(true, ws::BinaryMessage, std::string(ws::DefaultReadLimit + 1, 'x')));
  EXPECT_EQ(fx.c->ReadLimit(), ws::DefaultReadLimit);
  // The sum is 132160 bytes; a lower default would refuse messages of that size.
  EXPECT_GE(ws::DefaultReadLimit, 131072 + 64 + 1024);
  auto m = fx.c->ReadMessage();
  ASSERT_FALSE(m);
  EXPECT_EQ(m.error().code(), base::Code::TooLarge);
}

TEST(Conn, WritesMaskedFramesAndBoundsControlFrames) {
  Fixture fx({});
  ASSERT_TRUE(fx.c->WriteMessage(ws::TextMessage, base::asBytes("one")));
  ASSERT_TRUE(fx.c->WriteMessage(ws::BinaryMessage, base::Bytes(200, 7)));
  // One byte over the bound for control frames. It is refused before anything is written, which
  // the count of three frames below confirms.
  auto st = fx.c->WriteControl(ws::PingMessage, base::Bytes(126, 1), {});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "ws: control frame over 125 bytes");
  ASSERT_TRUE(fx.c->WriteControl(ws::PingMessage, base::asBytes("p"), {}));
  EXPECT_TRUE(fx.s->writeDeadlines().empty());  // no deadline given, none set
  auto sent = fx.sent();
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(str(sent[0].payload), "one");
  EXPECT_EQ(sent[1].payload.size(), 200u);
  EXPECT_EQ(sent[2].opcode, ws::PingMessage);
  // Two frames with the same payload carry different mask keys.
  Fixture twice({});
  ASSERT_TRUE(twice.c->WriteMessage(ws::TextMessage, base::asBytes("same")));
  ASSERT_TRUE(twice.c->WriteMessage(ws::TextMessage, base::asBytes("same")));
  // Each message takes two writes, header then payload, so entries 0 and 2 are the headers. They
  // hold the keys and agree in everything else, so they differ only if the keys do.
  auto w = twice.s->writes();
  ASSERT_EQ(w.size(), 4u);
  EXPECT_NE(w[0], w[2]);
  // Close twice: one close frame.
  EXPECT_TRUE(twice.c->Close());
  // The second Close reports failure and writes nothing, which leaves two messages and one close
  // frame.
  EXPECT_FALSE(twice.c->Close());
  EXPECT_EQ(twice.sent().size(), 3u);
}

namespace {

// Masking works in words; every start position and length (short tails,
// whole words, odd offsets) must give what the byte-by-byte rule gives, and
// the returned position must carry on where it ends.
TEST(Mask, MatchesTheByteRuleAtEveryOffsetAndLength) {
  const ws::MaskKey key{0x12, 0x9A, 0xF0, 0x3C};
  for (std::size_t pos = 0; pos < 4; ++pos) {
    // The lengths cluster around multiples of 8, 16, 64 and 128, one below, exact and one above,
    // where a loop over words hands over to the handling of the tail.
    for (std::size_t n : {0, 1, 3, 7, 8, 9, 15, 16, 17, 63, 64, 65, 71, 127, 128, 129, 200, 1000, 1003}) {
      std::vector<std::uint8_t> data(n), want(n);
      // Neighbouring bytes differ (5, 42, 79 and so on, wrapping at 256), so masking at a shifted
      // position gives a visibly different result.
      for (std::size_t i = 0; i < n; ++i) data[i] = std::uint8_t(i * 37 + 5);
      for (std::size_t i = 0; i < n; ++i) want[i] = data[i] ^ key[(pos + i) & 3];
      // Masks in place and returns the key position for the next byte: starting at 3 with 7 bytes
      // it gives (3 + 7) & 3 = 2. A caller that splits a payload passes this on to the next piece.
      auto next = ws::maskBytes(data, key, pos);
      EXPECT_EQ(data, want) << "pos " << pos << " n " << n;
      EXPECT_EQ(next, (pos + n) & 3) << "pos " << pos << " n " << n;
    }
  }
}

}  // namespace
