// A session relayed through the double to a host that echoes: binary
// messages both ways, the relay's "host-offline" notice, and either side
// leaving.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/bytes.hpp"
#include "fixture.hpp"
#include "ws/frame.hpp"

namespace {

using namespace relaytest;

// Sends back every message it gets, until its link fails; remembers why.
struct EchoHost {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<base::Error> ended;
  std::shared_ptr<vtransport::Transport> link;

  void serve(std::shared_ptr<vtransport::Transport> t) {
    {
      std::lock_guard lk(mu);
      link = t;
    }
    for (;;) {
      auto m = t->ReadMsg();
      if (!m) {
        std::lock_guard lk(mu);
        ended = m.error();
        cv.notify_all();
        return;
      }
      if (!t->WriteMsg(*m)) continue;
    }
  }
  std::optional<base::Error> waitEnded() {
    std::unique_lock lk(mu);
    cv.wait_for(lk, 10s, [&] { return ended.has_value(); });
    return ended;
  }
  std::shared_ptr<vtransport::Transport> transport() {
    std::lock_guard lk(mu);
    return link;
  }
};

class RelayedTest : public RelayTest {
 protected:
  RelayedTest() {
    relay.addHost(kHost, [this](std::shared_ptr<vtransport::Transport> t) { host.serve(std::move(t)); });
  }
  ws::ConnPtr dial() {
    auto c = client.DialViewer(kHost, "viewer-0011223344556677", true);
    EXPECT_TRUE(c.has_value()) << c.error().message();
    return c ? *c : nullptr;
  }
  EchoHost host;
};

base::Bytes pattern(std::size_t n, std::uint8_t seed) {
  base::Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 31);
  return b;
}

TEST_F(RelayedTest, BinaryMessagesTravelBothWaysInOrder) {
  auto conn = dial();
  ASSERT_TRUE(conn);
  // Writes and reads overlap, as in a session: the relay reads the viewer
  // while the host writes.
  constexpr int kCount = 200;
  std::thread writer([&] {
    for (int i = 0; i < kCount; ++i) {
      std::size_t size = i % 50 == 0 ? 131072 + 2 + 28 : 1 + i * 7;
      ASSERT_TRUE(conn->WriteMessage(ws::BinaryMessage, pattern(size, static_cast<std::uint8_t>(i))).has_value());
    }
  });
  for (int i = 0; i < kCount; ++i) {
    auto m = conn->ReadMessage();
    ASSERT_TRUE(m.has_value()) << m.error().message();
    ASSERT_EQ(m->type, ws::BinaryMessage);
    std::size_t size = i % 50 == 0 ? 131072 + 2 + 28 : 1 + i * 7;
    ASSERT_EQ(m->data, pattern(size, static_cast<std::uint8_t>(i))) << i;
  }
  writer.join();

  // A large message (a clipboard picture) goes through whole.
  auto big = pattern(8 << 20, 7);
  ASSERT_TRUE(conn->WriteMessage(ws::BinaryMessage, big).has_value());
  auto m = conn->ReadMessage();
  ASSERT_TRUE(m.has_value()) << m.error().message();
  EXPECT_EQ(m->data, big);

  // Text from the viewer is the relay's business, not the host's.
  ASSERT_TRUE(conn->WriteMessage(ws::TextMessage, base::asBytes(R"({"type":"hello"})")).has_value());
  ASSERT_TRUE(conn->WriteMessage(ws::BinaryMessage, base::asBytes("after")).has_value());
  m = conn->ReadMessage();
  ASSERT_TRUE(m.has_value());
  EXPECT_EQ(base::asString(m->data), "after");

  // The viewer leaves: the host's reads end.
  (void)conn->Close();
  auto why = host.waitEnded();
  ASSERT_TRUE(why.has_value());
  EXPECT_TRUE(why->is(base::Code::Eof)) << why->message();
  EXPECT_TRUE(relay.waitSessions(0));
  // The relay notes the close code after it has let the session go.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (relay.closeCodes().empty() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  const auto codes = relay.closeCodes();
  ASSERT_FALSE(codes.empty());
  EXPECT_EQ(codes.back(), 1000);
}

TEST_F(RelayedTest, HostThatGoesAwayIsReportedByTheRelay) {
  auto conn = dial();
  ASSERT_TRUE(conn);
  ASSERT_TRUE(conn->WriteMessage(ws::BinaryMessage, base::asBytes("ping")).has_value());
  ASSERT_TRUE(conn->ReadMessage().has_value());

  relay.hostGone(kHost);
  auto m = conn->ReadMessage();
  ASSERT_TRUE(m.has_value()) << m.error().message();
  EXPECT_EQ(m->type, ws::TextMessage);
  EXPECT_EQ(base::asString(m->data), R"({"type":"host-offline"})");
  auto why = host.waitEnded();
  ASSERT_TRUE(why.has_value());
  EXPECT_TRUE(why->is(base::Code::Closed)) << why->message();
  (void)conn->Close();
  EXPECT_TRUE(relay.waitSessions(0));

  // It is offline from then on.
  auto again = client.DialViewer(kHost, "viewer-00", false);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().message(), "host 1234567890 is offline (not reachable via the relay)");
}

TEST_F(RelayedTest, HostThatEndsTheSession) {
  auto conn = dial();
  ASSERT_TRUE(conn);
  ASSERT_TRUE(conn->WriteMessage(ws::BinaryMessage, base::asBytes("x")).has_value());
  ASSERT_TRUE(conn->ReadMessage().has_value());
  auto t = host.transport();
  ASSERT_TRUE(t);
  // The host's close does not wait for the viewer.
  ASSERT_TRUE(t->Close().has_value());
  auto m = conn->ReadMessage();
  ASSERT_TRUE(m.has_value()) << m.error().message();
  EXPECT_EQ(base::asString(m->data), R"({"type":"host-offline"})");
  m = conn->ReadMessage();
  ASSERT_FALSE(m.has_value());
  auto ce = ws::CloseError::from(m.error());
  ASSERT_TRUE(ce.has_value()) << m.error().message();
  EXPECT_EQ(ce->Code, 1000);
  (void)conn->Close();
  EXPECT_TRUE(relay.waitSessions(0));
  auto why = host.waitEnded();
  ASSERT_TRUE(why.has_value());
  EXPECT_TRUE(why->is(base::Code::Closed)) << why->message();
}

}  // namespace
