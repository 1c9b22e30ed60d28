// The client against a far end played by hand over an in-memory pipe: a
// handshake answered wrongly, a client without keys, and farewell on a
// link whose writes are stuck.
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "links_fixture.hpp"
#include "testkit/host/msg_pipe.hpp"

namespace links_test {
namespace {

using testkit::msgPipe;

// What the far end answers to the viewer's 'A'.
struct BadAnswer {
  const char* name;
  Bytes answer;  // empty: no answer at all
  std::string error;
};

TEST(PipeHandshake, MalformedOrMissingAnswersFailCleanly) {
  Bytes seventy{0, 'B'};
  seventy.resize(70, 0x04);  // a 68-byte point: not a point at all
  Bytes offCurve{0, 'B', 0x04};
  offCurve.resize(67, 0x01);  // the right size, off the curve
  Bytes huge{0, 'B'};
  huge.resize(1 << 20, 0xff);
  const std::vector<BadAnswer> cases = {
      {"70-byte handshake message", seventy, "e2e: handshake message of 70 bytes (the longest is 67)"},
      {"point off the curve", offCurve, "e2e: invalid peer point"},
      {"a megabyte of junk", huge, "e2e: handshake message of 1048576 bytes (the longest is 67)"},
      {"not a handshake frame", Bytes{2, 'B', 1, 2}, "e2e: malformed handshake frame (host may not support encryption)"},
      {"one byte", Bytes{0}, "e2e: malformed handshake frame (host may not support encryption)"},
      {"empty message", Bytes{}, "e2e: malformed handshake frame (host may not support encryption)"},
      {"the wrong tag", Bytes{0, 'b', 1, 2, 3}, "e2e: expected B, got 'b'"},
      {"silence", Bytes{}, ""},
  };
  for (const auto& bc : cases) {
    SCOPED_TRACE(bc.name);
    auto [near, far] = msgPipe();
    auto c = viewerapp::client::make(near);
    const bool silent = bc.error.empty();
    e2e::HandshakeOptions opt;
    // The deadline also covers the password stretching before 'A' goes out.
    opt.timeout = silent ? 1s : kPatience;
    auto result = std::async(std::launch::async, [&] { return c->handshakeE2E("123456", opt); });
    auto a = far->ReadMsg();
    ASSERT_TRUE(a);
    ASSERT_EQ(a->size(), 67u);
    EXPECT_EQ((*a)[0], 0);
    EXPECT_EQ((*a)[1], 'A');
    if (!silent) {
      ASSERT_TRUE(far->WriteMsg(bc.answer));
    }
    auto st = result.get();
    ASSERT_FALSE(st);
    if (silent) {
      EXPECT_EQ(st.error().code(), base::Code::Timeout) << st.error().message();
    } else {
      EXPECT_EQ(st.error().message(), bc.error);
    }
    EXPECT_FALSE(c->sealed());
    EXPECT_TRUE(c->e2eFingerprint().empty());
  }
}

TEST(PipeHandshake, UpgradeWithoutACredentialWritesNothing) {
  auto [near, far] = msgPipe();
  auto c = viewerapp::client::make(near);
  auto st = c->handshakeUpgrade({}, "abcd-ef01");
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "e2e: upgrade has no session credential to present");
  EXPECT_EQ(near->written(), 0u);
}

TEST(PipeHandshake, UpgradedLinkIsKeyedByTheEarlierLink) {
  // A first link with the key, then a second keyed by its upgrade secret.
  auto [n1, f1] = msgPipe();
  auto h1 = std::make_shared<testkit::HostSession>(f1, testkit::SessionScript{});
  h1->start();
  auto c1 = viewerapp::client::make(n1);
  ASSERT_TRUE(c1->handshakeE2E(viewerapp::builtinE2EKey()));
  ASSERT_TRUE(h1->waitHandshake(kPatience));

  testkit::SessionScript s2;
  s2.upgradeSecretFor = [&](std::string_view fp) -> std::optional<Bytes> {
    if (fp == h1->fingerprint()) return h1->upgradeSecret();
    return std::nullopt;
  };
  auto [n2, f2] = msgPipe();
  auto h2 = std::make_shared<testkit::HostSession>(f2, s2);
  h2->start();
  auto c2 = viewerapp::client::make(n2, "hole-punch");
  ASSERT_TRUE(c2->handshakeUpgrade(c1->upgradeSecret(), c1->e2eFingerprint()));
  ASSERT_TRUE(h2->waitHandshake(kPatience));
  EXPECT_TRUE(h2->upgraded());
  EXPECT_EQ(h2->presentedFingerprint(), c1->e2eFingerprint());
  EXPECT_EQ(c2->e2eFingerprint(), h2->fingerprint());
  EXPECT_NE(c2->e2eFingerprint(), c1->e2eFingerprint());
  EXPECT_EQ(c2->pathKind, "hole-punch");
}

TEST(PipeClient, WithoutKeysNothingTravelsInTheClear) {
  auto [near, far] = msgPipe();
  auto c = viewerapp::client::make(near);
  for (std::uint8_t ch = 1; ch <= 5; ++ch) {
    auto st = c->send(ch, bytesOf("plain"));
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().code(), base::Code::Refused);
    EXPECT_EQ(st.error().message(),
              fmt::format("channel {} message not sent: the link is not end-to-end encrypted", ch));
  }
  EXPECT_FALSE(c->sendCtrl(msgOf("chat", "x")));
  EXPECT_FALSE(c->sendFileChunk(bytesOf("x")));
  EXPECT_EQ(near->written(), 0u);

  // Reading: channel 0 and unknown channels are ignored, a plain message on
  // a session channel ends the loop unread.
  Recorder rec;
  rec.attach(*c);
  std::thread loop([c = c] { c->run(); });
  ASSERT_TRUE(far->WriteMsg(Bytes{0, 'x'}));
  ASSERT_TRUE(far->WriteMsg(Bytes{7, 1, 2}));
  ASSERT_TRUE(far->WriteMsg(bytesOf("\x02{\"kind\":\"note\"}")));
  ASSERT_TRUE(rec.waitClosed());
  loop.join();
  EXPECT_EQ(rec.closed()->message(), "channel 2 message refused: the link is not end-to-end encrypted");
  EXPECT_TRUE(rec.ctrl().empty());
}

TEST(PipeClient, ReadErrorsReachOnCloseUnchangedAndTheTransportStaysOpen) {
  auto [near, far] = msgPipe();
  auto c = viewerapp::client::make(near);
  Recorder rec;
  rec.attach(*c);
  ASSERT_TRUE(near->SetReadDeadline(std::chrono::steady_clock::now() + 50ms));
  c->run();
  ASSERT_TRUE(rec.closed());
  EXPECT_EQ(rec.closed()->message(), "pipe: read deadline passed");
  EXPECT_EQ(near->closeCalls(), 0);  // run leaves closing to the owner
  EXPECT_FALSE(near->closed());
}

// A client keyed by a host session at the far end of a pipe.
struct KeyedPipe {
  testkit::PipeEndPtr near, far;
  std::shared_ptr<testkit::HostSession> host;
  viewerapp::clientPtr c;
  KeyedPipe() {
    std::tie(near, far) = msgPipe(8);
    host = std::make_shared<testkit::HostSession>(far, testkit::SessionScript{});
    host->start();
    c = viewerapp::client::make(near);
    EXPECT_TRUE(c->handshakeE2E(viewerapp::builtinE2EKey()));
    EXPECT_TRUE(host->waitHandshake(kPatience));
  }
};

TEST(Farewell, SaysByeFlushesAndCloses) {
  KeyedPipe p;
  // The goodbye's own bound is the next test's; here it must go out.
  p.c->setFarewellSendWait(kPatience);
  p.c->farewell("the operator disconnected");
  auto bye = p.host->waitCtrl("bye", kPatience);
  ASSERT_TRUE(bye);
  EXPECT_EQ(bye->Text, "the operator disconnected");
  EXPECT_EQ(p.near->flushCalls(), 1);
  EXPECT_EQ(p.near->abortCalls(), 0);
  EXPECT_GE(p.near->closeCalls(), 1);
  EXPECT_TRUE(p.near->closed());
}

TEST(Farewell, AStuckWriteDoesNotHoldItAndTheLinkStillCloses) {
  KeyedPipe p;
  p.near->stallWrites(true);
  std::promise<base::Status> stuck;
  auto stuckResult = stuck.get_future();
  std::thread writer([&] { stuck.set_value(p.c->sendTunnel(pattern(1000))); });
  while (p.near->stalledWriters() == 0) std::this_thread::yield();

  const auto t0 = std::chrono::steady_clock::now();
  p.c->farewell("the operator disconnected");
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(took, 90ms);   // it did wait for the goodbye
  EXPECT_LT(took, 5s);     // but not for the stuck write
  EXPECT_EQ(p.near->abortCalls(), 1);
  EXPECT_EQ(p.near->flushCalls(), 0);
  EXPECT_TRUE(p.near->closed());
  ASSERT_EQ(stuckResult.wait_for(kPatience), std::future_status::ready);
  EXPECT_FALSE(stuckResult.get());
  writer.join();
}

TEST(Farewell, OnALinkAlreadyGoneItReturnsAtOnce) {
  KeyedPipe p;
  p.host->abort();
  ASSERT_TRUE(p.host->waitEnded(kPatience));
  const auto t0 = std::chrono::steady_clock::now();
  p.c->farewell("the operator disconnected");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
  EXPECT_EQ(p.near->flushCalls(), 0);  // nothing went out, nothing to wait for
  EXPECT_TRUE(p.near->closed());
}

// With the read loop running, the link stays open after the goodbye until
// the host has read it and closed in answer: a link closed under the host's
// messages still on their way is reset, and a host that then fails its
// reads may never read the goodbye. A host that does not answer is waited
// for only so long.
TEST(Farewell, TheLinkStaysOpenUntilTheHostHasReadTheGoodbye) {
  for (const bool answers : {true, false}) {
    SCOPED_TRACE(answers ? "the host reads on and closes" : "the host never reads again");
    KeyedPipe p;
    Recorder rec;
    rec.attach(*p.c);
    std::thread loop([c = p.c] { c->run(); });
    // The read loop runs (a busy machine may start its thread late, and a
    // goodbye before it closes at once): it has read what the host sent.
    ASSERT_TRUE(p.host->send(viewerapp::chTunnel, bytesOf("running")));
    ASSERT_TRUE(rec.waitUntil([](const Recorder& r) { return r.nTunnel() > 0; }));
    // The host's reading is held in a message's handler, as a host given
    // little CPU would not have read yet.
    base::Signal release, held;
    p.host->onChannel(5, [release, held](testkit::HostSession&, base::ByteView) mutable {
      held.fire();
      release.waitFor(60s);
    });
    ASSERT_TRUE(p.c->sendTunnel(bytesOf("hold")));
    ASSERT_TRUE(held.waitFor(kPatience));
    p.c->setFarewellSendWait(kPatience);
    p.c->setFarewellCloseWait(answers ? kPatience : 300ms);
    const std::size_t before = p.near->written();
    auto done = std::async(std::launch::async, [&] { p.c->farewell("the operator disconnected"); });
    if (answers) {
      // Out, but unread: the link stays.
      for (auto until = std::chrono::steady_clock::now() + kPatience;
           p.near->written() == before && std::chrono::steady_clock::now() < until;)
        std::this_thread::sleep_for(1ms);
      ASSERT_GT(p.near->written(), before);
      EXPECT_EQ(done.wait_for(300ms), std::future_status::timeout);
      EXPECT_FALSE(p.near->closed()) << "closed before the host read the goodbye";
      release.fire();
      EXPECT_TRUE(p.host->waitCtrl("bye", kPatience));
      ASSERT_EQ(done.wait_for(kPatience), std::future_status::ready);
      ASSERT_TRUE(rec.waitClosed());
      EXPECT_EQ(rec.closed()->message(), "pipe: closed");
    } else {
      ASSERT_EQ(done.wait_for(kPatience), std::future_status::ready);
      release.fire();
    }
    EXPECT_TRUE(p.near->closed());
    EXPECT_EQ(p.near->abortCalls(), 0);
    loop.join();
  }
}

TEST(Sending, ConcurrentSendersKeepTheSealingOrderOnTheWire) {
  KeyedPipe p;
  std::vector<std::thread> senders;
  constexpr int kThreads = 6, kEach = 40;
  for (int t = 0; t < kThreads; ++t)
    senders.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) ASSERT_TRUE(p.c->sendTunnel(bytesOf(fmt::format("{}:{}", t, i))));
    });
  for (int n = 0; n < kThreads * kEach; ++n) ASSERT_TRUE(p.host->nextPayload(5, kPatience)) << n;
  for (auto& s : senders) s.join();
  EXPECT_FALSE(p.host->ended());  // every record opened in sequence
}

}  // namespace
}  // namespace links_test
