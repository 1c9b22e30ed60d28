// A session reached by ID through the relay double: the host double takes
// the relayed link, the key exchange runs end to end over it, and the
// session's channels work both ways as on a direct link.
#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "fixture.hpp"
#include "relay/id.hpp"
#include "testkit/host/host_double.hpp"
#include "viewerapp/links/conn.hpp"
#include "vtransport/ws.hpp"

namespace {

using namespace relaytest;

constexpr const char* kE2EKey = "482913";

// What the viewer's read loop delivered.
struct Inbox {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<wire::Msg> ctrl;
  std::deque<base::Bytes> frames;
  std::optional<base::Error> closed;

  template <class P>
  bool waitFor(P pred) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, 10s, pred);
  }
};

class RelayedSessionTest : public RelayTest {
 protected:
  RelayedSessionTest() : host(hostOptions()) {
    relay.addHost(kHost, [this](auto t) { host.serveSession(t); });
  }
  ~RelayedSessionTest() override {
    if (cli) cli->close();
    if (reader.joinable()) reader.join();
  }

  static testkit::HostOptions hostOptions() {
    testkit::HostOptions o;
    o.id = kHost;
    o.script.key = kE2EKey;
    return o;
  }

  // Dials the ID through the relay, runs the key exchange and starts the
  // read loop, as the session model does.
  void connect() {
    auto conn = client.DialViewer(relay::NormalizeID("123 456 7890"), "viewer-0011223344556677", true);
    ASSERT_TRUE(conn.has_value()) << conn.error().message();
    cli = viewerapp::client::make(vtransport::NewWS(*conn));
    EXPECT_EQ(cli->pathKind, "");
    auto hs = cli->handshakeE2E(kE2EKey);
    ASSERT_TRUE(hs.has_value()) << hs.error().message();
    cli->onCtrl = [this](wire::MsgText& json) {
      auto m = wire::decode(json.view());
      std::lock_guard lk(in.mu);
      in.ctrl.push_back(m ? *m : wire::Msg{});
      in.cv.notify_all();
    };
    cli->onFrame = [this](base::ByteView f) {
      std::lock_guard lk(in.mu);
      in.frames.emplace_back(f.begin(), f.end());
      in.cv.notify_all();
    };
    cli->onClose = [this](const base::Error& e) {
      std::lock_guard lk(in.mu);
      in.closed = e;
      in.cv.notify_all();
    };
    reader = std::thread([c = cli] { c->run(); });
    session = host.nextSession(10s);
    ASSERT_TRUE(session);
    ASSERT_TRUE(session->waitHandshake(10s));
    ASSERT_TRUE(session->keyed());
    EXPECT_EQ(session->fingerprint(), cli->e2eFingerprint());
  }

  testkit::HostDouble host;
  viewerapp::clientPtr cli;
  testkit::HostSessionPtr session;
  std::thread reader;
  Inbox in;
};

TEST_F(RelayedSessionTest, TheSessionRunsRelayedUntilTheHostGoesOffline) {
  ASSERT_NO_FATAL_FAILURE(connect());
  EXPECT_EQ(relay.requests("viewer").at(0).tokenRole, "control");

  // Control both ways: "viewerinfo" brings the host's consent.
  wire::Msg vi;
  vi.Kind = "viewerinfo";
  ASSERT_TRUE(cli->sendCtrl(vi).has_value());
  ASSERT_TRUE(session->waitCtrl("viewerinfo", 10s).has_value());
  ASSERT_TRUE(in.waitFor([&] {
    for (const auto& m : in.ctrl)
      if (m.Kind == "consent" && m.State == "accepted") return true;
    return false;
  }));

  // A screen frame from the host, a file chunk of the largest size from the
  // viewer: sealed on one side, opened on the other, carried by the relay.
  base::Bytes frame(100000);
  for (std::size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<std::uint8_t>(i * 13);
  ASSERT_TRUE(session->send(viewerapp::chScreen, frame).has_value());
  ASSERT_TRUE(in.waitFor([&] { return !in.frames.empty(); }));
  {
    std::lock_guard lk(in.mu);
    EXPECT_EQ(in.frames.front(), frame);
  }
  base::Bytes chunk(131072, 0x5a);
  ASSERT_TRUE(cli->sendFileChunk(chunk).has_value());
  auto got = session->nextPayload(viewerapp::chFile, 10s);
  ASSERT_TRUE(got.has_value());
  ASSERT_EQ(got->size(), chunk.size() + 1);
  EXPECT_EQ((*got)[0], viewerapp::fileDataByte);

  // The host drops off the service: the relay says so, and the session ends
  // with that explanation.
  relay.hostGone(kHost);
  ASSERT_TRUE(in.waitFor([&] { return in.closed.has_value(); }));
  {
    std::lock_guard lk(in.mu);
    EXPECT_EQ(in.closed->message(), vtransport::kHostWentOffline);
  }
  reader.join();
  cli->close();
  EXPECT_TRUE(session->waitEnded(10s));
  EXPECT_TRUE(relay.waitSessions(0));
}

TEST_F(RelayedSessionTest, TheViewersGoodbyeReachesTheHost) {
  ASSERT_NO_FATAL_FAILURE(connect());
  // The goodbye is waited for 100 ms from the spawn of its task, which a
  // busy machine can start later than that; here it must go out.
  cli->setFarewellSendWait(10s);
  cli->farewell("the operator disconnected");
  auto bye = session->waitCtrl("bye", 10s);
  ASSERT_TRUE(bye.has_value());
  EXPECT_EQ(bye->Text, "the operator disconnected");
  EXPECT_TRUE(session->waitEnded(10s));
  reader.join();
  EXPECT_TRUE(relay.waitSessions(0));
}

}  // namespace
