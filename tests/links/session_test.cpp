// A viewer-side client against the host double over a real loopback
// WebSocket: the key exchange, every sealed channel in both directions, a
// wrong key, forged records and noise from the peer.
#include <gtest/gtest.h>

#include "links_fixture.hpp"

namespace links_test {
namespace {

using testkit::HostDouble;
using testkit::HostSessionPtr;

// Takes the host's next session and waits for its handshake to be over. The checks here do not
// stop the test and the result may be null, so callers assert on it before use. A finished
// handshake may still have failed, which is why keyed() or handshakeError() is asked separately.
HostSessionPtr hostSide(HostDouble& host) {
  auto s = host.nextSession(kPatience);
  EXPECT_TRUE(s) << "the host saw no session";
  if (s) {
    EXPECT_TRUE(s->waitHandshake(kPatience));
  }
  return s;
}

TEST(Session, HandshakeThenEveryChannelRoundTripsBothWays) {
  HostDouble host;
  // Declared after the host, so it is destroyed first: the client is closed and its read loop
  // joined while the host double still exists.
  LiveClient v;
  v.c = dialAndShake(host);
  ASSERT_TRUE(v.c);
  auto hs = hostSide(host);
  ASSERT_TRUE(hs);
  // The streamed operand is evaluated only when the assertion fails, so handshakeError() is not
  // dereferenced after a good handshake.
  ASSERT_TRUE(hs->keyed()) << hs->handshakeError()->message();
  EXPECT_TRUE(v.c->sealed());
  EXPECT_EQ(v.c->e2eFingerprint(), hs->fingerprint());
  EXPECT_EQ(v.c->e2eFingerprint().size(), 9u);
  // Both ends must derive the same secret, because a later link can be keyed from it through
  // handshakeUpgrade.
  EXPECT_EQ(v.c->upgradeSecret(), hs->upgradeSecret());
  EXPECT_EQ(v.c->upgradeSecret().size(), 32u);
  EXPECT_EQ(hs->request().member("device"), "viewer-device-1");
  EXPECT_EQ(hs->request().member("e2e"), "1");
  // The role follows the flag given to dialTimeout: dialAndShake passes true and gets "control",
  // while the wrong-key test passes false and gets "view".
  EXPECT_EQ(hs->request().member("role"), "control");
  // Started only after the handshake, which has to read the host's answer itself: the read loop
  // skips messages on channel 0.
  v.start();

  // Viewer to host, every channel.
  wire::Msg info = msgOf("viewerinfo");
  info.Version = "3.0.38";
  info.Codecs = {"h264", "jpeg"};
  ASSERT_TRUE(v.c->sendCtrl(info));
  wire::Msg begin = msgOf("file-begin");
  begin.Name = "notes.txt";
  begin.Size = 131072;
  ASSERT_TRUE(v.c->sendFileMeta(begin));
  const Bytes chunk = pattern(131072, 3);  // the transfer engine's largest chunk
  ASSERT_TRUE(v.c->sendFileChunk(chunk));
  ASSERT_TRUE(v.c->sendTunnel(bytesOf("tunnel-frame")));
  ASSERT_TRUE(v.c->send(viewerapp::chScreen, bytesOf("screen-up")));
  ASSERT_TRUE(v.c->send(viewerapp::chSound, bytesOf("sound-up")));

  auto got = hs->nextCtrl(kPatience);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, info);
  // Channel 3 carries both metadata and data, told apart by a first byte of 'j' or 'b'.
  // nextPayload leaves that byte in place, so it is checked and then cut off before comparing.
  auto meta = hs->nextPayload(3, kPatience);
  ASSERT_TRUE(meta);
  EXPECT_EQ((*meta)[0], 'j');
  auto metaMsg = wire::decode(base::asString(base::ByteView(*meta).subspan(1)));
  ASSERT_TRUE(metaMsg);
  EXPECT_EQ(*metaMsg, begin);
  auto data = hs->nextPayload(3, kPatience);
  ASSERT_TRUE(data);
  EXPECT_EQ((*data)[0], 'b');
  EXPECT_EQ(Bytes(data->begin() + 1, data->end()), chunk);
  EXPECT_EQ(hs->nextPayload(5, kPatience), bytesOf("tunnel-frame"));
  EXPECT_EQ(hs->nextPayload(1, kPatience), bytesOf("screen-up"));
  EXPECT_EQ(hs->nextPayload(4, kPatience), bytesOf("sound-up"));

  // The host's answer to "viewerinfo", then host to viewer on every channel.
  ASSERT_TRUE(v.rec.waitUntil([](const Recorder& r) { return r.hasCtrl("consent"); }));
  // The wait accepts a consent at any position; taking front() also requires it to be the first
  // control message recorded.
  EXPECT_EQ(v.rec.ctrl().front().State, "accepted");
  const Bytes frame = pattern(200000, 9);
  ASSERT_TRUE(hs->send(1, frame));
  ASSERT_TRUE(hs->send(4, bytesOf("pcm")));
  ASSERT_TRUE(hs->send(5, bytesOf("ack")));
  wire::Msg dl = msgOf("download-begin");
  dl.Path = "/remote/a.bin";
  ASSERT_TRUE(hs->sendFileMeta(dl));
  ASSERT_TRUE(hs->sendFileData(bytesOf("DATA")));
  // The predicate runs with the recorder's mutex held, so it must use the n... counters. The
  // copying getters would lock the same non-recursive mutex again.
  ASSERT_TRUE(v.rec.waitUntil([](const Recorder& r) {
    return r.nFrames() == 1 && r.nAudio() == 1 && r.nTunnel() == 1 && r.nFiles() == 2;
  }));
  EXPECT_EQ(v.rec.frames()[0], frame);
  EXPECT_EQ(v.rec.audio()[0], bytesOf("pcm"));
  EXPECT_EQ(v.rec.tunnel()[0], bytesOf("ack"));
  auto files = v.rec.files();
  EXPECT_TRUE(files[0].first);
  // On the viewer side the link has already removed the marker byte and passed it on as the bool,
  // so the whole payload is decoded here.
  auto dlMsg = wire::decode(base::asString(files[0].second));
  ASSERT_TRUE(dlMsg);
  EXPECT_EQ(*dlMsg, dl);
  EXPECT_FALSE(files[1].first);
  EXPECT_EQ(files[1].second, bytesOf("DATA"));

  // Chat comes back from the host, the viewer's own line included.
  wire::Msg chat = msgOf("chat", "hello there");
  chat.Name = "me@desk";
  ASSERT_TRUE(v.c->sendCtrl(chat));
  ASSERT_TRUE(v.rec.waitUntil([](const Recorder& r) { return r.hasCtrl("chat"); }));
  EXPECT_FALSE(v.rec.isClosed());
}

TEST(Session, WrongKeyFailsOnBothSidesWithAClearError) {
  testkit::HostOptions opt;
  opt.script.key = "not-the-viewers-key";
  HostDouble host(opt);
  auto c = viewerapp::dialTimeout(host.ip(), host.port(), "dev", false, 10s);
  ASSERT_TRUE(c) << c.error().message();
  auto st = (*c)->handshakeE2E(viewerapp::builtinE2EKey());
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "e2e: key confirmation failed (wrong key or tampering)");
  auto hs = host.nextSession(kPatience);
  ASSERT_TRUE(hs);
  // True means only that the handshake is over, failed or not; handshakeError() below tells which.
  ASSERT_TRUE(hs->waitHandshake(kPatience));
  ASSERT_TRUE(hs->handshakeError());
  EXPECT_EQ(hs->handshakeError()->message(), "e2e: key confirmation failed (wrong key or tampering)");
  EXPECT_EQ(hs->request().member("role"), "view");
  // A client without keys sends nothing in the clear.
  EXPECT_FALSE((*c)->sealed());
  auto sent = (*c)->sendCtrl(msgOf("chat", "secret"));
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().code(), base::Code::Refused);
  // Waited for before the test closes the client, so the end does not depend on that close.
  EXPECT_TRUE(hs->waitEnded(kPatience));
  (*c)->close();
}

// A 100 ms delay still ends in a sealed link; a host that never answers must end in a Timeout
// error rather than a hang.
TEST(Session, AHostThatIsSlowOrSilentInTheHandshake) {
  {
    testkit::HostOptions opt;
    opt.script.handshakeDelay = 100ms;
    HostDouble host(opt);
    LiveClient v;
    v.c = dialAndShake(host);
    ASSERT_TRUE(v.c);
    EXPECT_TRUE(v.c->sealed());
  }
  {
    testkit::HostOptions opt;
    opt.script.silentHandshake = true;
    HostDouble host(opt);
    auto c = viewerapp::dialTimeout(host.ip(), host.port(), "dev", true, 10s);
    ASSERT_TRUE(c);
    e2e::HandshakeOptions hopt;
    hopt.timeout = 1s;
    const auto t0 = std::chrono::steady_clock::now();
    auto st = (*c)->handshakeE2E(viewerapp::builtinE2EKey(), hopt);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().code(), base::Code::Timeout) << st.error().message();
    // Far looser than the 1 s timeout, so a busy machine does not fail the test, yet it still
    // catches a wait that ignores the timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
    (*c)->close();
  }
}

// One forged record from the host and what the viewer must make of it.
struct Forgery {
  const char* name;
  // Writes the forgery (and anything before it) through the host session;
  // returns how many screen frames may legitimately arrive first.
  std::function<std::size_t(testkit::HostSession&)> write;
};

// Every case gets its own host and client, since a refused record ends the link for good. The
// forgeries are built with sealedMessage, which seals without sending, and go out through
// writeRaw, which sends the bytes as they are.
TEST(Session, ForgedRecordsEndTheLinkInsteadOfBeingDelivered) {
  const std::vector<Forgery> cases = {
      {"tampered",
       [](testkit::HostSession& h) {
         auto m = h.sealedMessage(1, bytesOf("frame"));
         (*m)[14] ^= 0x01;
         EXPECT_TRUE(h.writeRaw(*m));
         return std::size_t(0);
       }},
      {"truncated",
       [](testkit::HostSession& h) {
         auto m = h.sealedMessage(1, bytesOf("frame"));
         m->pop_back();
         EXPECT_TRUE(h.writeRaw(*m));
         return std::size_t(0);
       }},
      {"short",
       [](testkit::HostSession& h) {
         Bytes m(28, 0);  // channel byte and 27 bytes: shorter than any record
         // Marks it as a screen message, so the error names channel 1 as in the other cases.
         m[0] = 1;
         EXPECT_TRUE(h.writeRaw(m));
         return std::size_t(0);
       }},
      {"replayed",
       [](testkit::HostSession& h) {
         auto m = h.sealedMessage(1, bytesOf("frame"));
         EXPECT_TRUE(h.writeRaw(*m));
         EXPECT_TRUE(h.writeRaw(*m));
         // The first copy is genuine and is delivered; only the second is refused.
         return std::size_t(1);
       }},
      {"out of order",
       [](testkit::HostSession& h) {
         auto first = h.sealedMessage(1, bytesOf("one"));
         auto second = h.sealedMessage(1, bytesOf("two"));
         EXPECT_TRUE(h.writeRaw(*second));
         EXPECT_TRUE(h.writeRaw(*first));
         // The second record arrives while the first is still expected, so it is refused at once
         // and neither frame is delivered.
         return std::size_t(0);
       }},
      {"wrong channel",
       [](testkit::HostSession& h) {
         auto m = h.sealedMessage(4, bytesOf("sound"));
         (*m)[0] = 1;  // a sound record presented as a screen frame
         EXPECT_TRUE(h.writeRaw(*m));
         return std::size_t(0);
       }},
  };
  for (const auto& fc : cases) {
    SCOPED_TRACE(fc.name);
    HostDouble host;
    LiveClient v;
    v.c = dialAndShake(host);
    ASSERT_TRUE(v.c);
    auto hs = hostSide(host);
    ASSERT_TRUE(hs);
    v.start();
    const std::size_t before = fc.write(*hs);
    // Nothing after the forgery gets through either.
    (void)hs->send(1, bytesOf("after"));
    ASSERT_TRUE(v.rec.waitClosed());
    const auto why = v.rec.closed()->message();
    // Only the start is compared because the length differs by case. The wrong-channel case also
    // reports 1, the byte it was relabelled with, not the 4 it was sealed for.
    EXPECT_TRUE(why.starts_with("decrypt channel 1 (msglen=")) << why;
    EXPECT_NE(why.find(" head="), std::string::npos) << why;
    // With the loop ended the counts are final: 1 for the replay, 0 for the others, and "after" in
    // none of them.
    EXPECT_EQ(v.rec.frames().size(), before);
    EXPECT_EQ(v.rec.audio().size(), 0u);
    EXPECT_EQ(v.rec.closes(), 1);
  }
}

TEST(Session, TheDecryptErrorNamesTheChannelLengthAndHead) {
  HostDouble host;
  LiveClient v;
  v.c = dialAndShake(host);
  ASSERT_TRUE(v.c);
  auto hs = hostSide(host);
  ASSERT_TRUE(hs);
  v.start();
  auto m = hs->sealedMessage(1, pattern(100));
  ASSERT_TRUE(m);
  (*m)[m->size() - 1] ^= 0x80;  // the tag
  ASSERT_TRUE(hs->writeRaw(*m));
  ASSERT_TRUE(v.rec.waitClosed());
  // The length covers the whole message, channel byte included, and the head is its first 24
  // bytes, or 48 hex digits. The flipped byte is the last one, so it lies outside the head.
  EXPECT_EQ(v.rec.closed()->message(),
            fmt::format("decrypt channel 1 (msglen={} head={}): e2e: message authentication failed", m->size(),
                        base::hexEncode(base::ByteView(*m).first(24))));
}

TEST(Session, PeerNoiseIsSkippedAndTheLoopGoesOn) {
  HostDouble host;
  LiveClient v;
  v.c = dialAndShake(host);
  ASSERT_TRUE(v.c);
  auto hs = hostSide(host);
  ASSERT_TRUE(hs);
  v.start();
  ASSERT_TRUE(hs->writeRaw(Bytes{}));                                  // empty message
  ASSERT_TRUE(hs->writeRaw(Bytes{0, 'B', 1, 2, 3}));                    // handshake channel after the handshake
  ASSERT_TRUE(hs->writeRaw(*hs->sealedMessage(6, bytesOf("future"))));  // a channel this viewer does not know
  ASSERT_TRUE(hs->writeRaw(*hs->sealedMessage(9, {})));
  // This text and the next two do reach onCtrl, as the link passes control texts on undecoded; the
  // recorder drops them because decoding fails.
  ASSERT_TRUE(hs->send(2, bytesOf("this is not JSON")));
  ASSERT_TRUE(hs->send(2, bytesOf(R"({"kind":5})")));           // wrong type
  ASSERT_TRUE(hs->send(2, bytesOf(R"([{"kind":"note"}])")));    // not an object
  ASSERT_TRUE(hs->send(3, {}));                                  // empty file payload: dropped
  ASSERT_TRUE(hs->send(3, bytesOf("j")));                        // meta with nothing after
  ASSERT_TRUE(hs->send(3, bytesOf("bDATA")));
  ASSERT_TRUE(hs->send(3, bytesOf("xyz")));                      // any other first byte: data
  // Sent last as a marker: messages are handled in order, so once this note is recorded all the
  // noise before it has been dealt with. It also shows that "Kind" is accepted for "kind" and that
  // an unknown field does no harm.
  ASSERT_TRUE(hs->send(2, bytesOf(R"({"Kind":"note","text":"still here","extra":true})")));
  ASSERT_TRUE(v.rec.waitUntil([](const Recorder& r) { return r.hasCtrl("note"); }));
  auto ctrl = v.rec.ctrl();
  ASSERT_EQ(ctrl.size(), 1u);
  EXPECT_EQ(ctrl[0].Text, "still here");
  auto files = v.rec.files();
  // Four payloads went out on channel 3 and the empty one was dropped. The lone 'j' gives empty
  // metadata, and "xyz" loses its first byte like any marker, leaving "yz".
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0], std::make_pair(true, Bytes{}));
  EXPECT_EQ(files[1], std::make_pair(false, bytesOf("DATA")));
  EXPECT_EQ(files[2], std::make_pair(false, bytesOf("yz")));
  EXPECT_FALSE(v.rec.isClosed());
}

// Only onCtrl and onClose are set, so messages for the other callbacks must be dropped without
// ending the loop.
TEST(Session, CallbacksLeftUnsetDropTheirChannels) {
  HostDouble host;
  auto c = dialAndShake(host);
  ASSERT_TRUE(c);
  auto hs = hostSide(host);
  ASSERT_TRUE(hs);
  base::Signal noted, ended;
  c->onCtrl = [&](wire::MsgText& json) {
    if (wire::leadingKind(json.view()) == "note") noted.fire();
  };
  c->onClose = [&](const base::Error&) { ended.fire(); };
  std::thread loop([c] { c->run(); });
  for (std::uint8_t ch : {1, 3, 4, 5}) ASSERT_TRUE(hs->send(ch, bytesOf("jdata")));
  // Follows the dropped messages, so its arrival proves that the loop got past them.
  ASSERT_TRUE(hs->sendCtrl(msgOf("note")));
  EXPECT_TRUE(noted.waitFor(kPatience));
  EXPECT_FALSE(ended.fired());
  c->close();
  // Joined before the check below, so that onClose has run by then, and before the signals its
  // callbacks hold by reference go out of scope.
  loop.join();
  EXPECT_TRUE(ended.fired());
}

}  // namespace
}  // namespace links_test
