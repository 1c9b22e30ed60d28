// A reliable-UDP session over a punched socket: its reader's filtering, the
// peer's NAT rebind rule (on a fake clock) and the socket's lifetime.
#include <gtest/gtest.h>

#include <thread>

#include "net/udp.hpp"
#include "punch/session.hpp"
#include "rudp/packet.hpp"
#include "testkit/udp/forwarder.hpp"
#include "testkit/udp/host_punch.hpp"

using namespace std::chrono_literals;
using net::Addr;
using net::IP;
using testkit::udp::HostPunch;

namespace {

struct Lines {
  std::mutex mu;
  std::vector<std::string> v;
  std::function<void(std::string_view)> sink() {
    return [this](std::string_view l) {
      std::lock_guard lk(mu);
      v.emplace_back(l);
    };
  }
  std::vector<std::string> get() {
    std::lock_guard lk(mu);
    return v;
  }
};

std::string read(rudp::Conn& c) {
  c.SetReadDeadline(std::chrono::steady_clock::now() + 10s);
  auto m = c.ReadMessage();
  return m ? std::string(base::asString(*m)) : "error: " + m.error().message();
}

// The same on a connection that runs on a fake clock, whose deadlines are
// in fake time: look without waiting, again and again in real time.
std::string readOn(rudp::Conn& c, base::FakeClock& clock) {
  auto until = std::chrono::steady_clock::now() + 10s;
  for (;;) {
    c.SetReadDeadline(clock.now() + 1ns);  // already due once looked at: no wait
    auto m = c.ReadMessage();
    if (m) return std::string(base::asString(*m));
    if (!m.error().timeout() || std::chrono::steady_clock::now() > until) return "error: " + m.error().message();
    std::this_thread::sleep_for(5ms);
  }
}

bool eventually(const std::function<bool()>& f) {
  auto until = std::chrono::steady_clock::now() + 10s;
  while (!f()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

}  // namespace

TEST(Session, QuietSpanBeforeARebind) {
  EXPECT_EQ(punch::rebindQuiet(0s), 2s);
  EXPECT_EQ(punch::rebindQuiet(1500ms), 3s);
  EXPECT_EQ(punch::rebindQuiet(10s), 12s);
}

TEST(Session, CarriesAStreamThroughADamagedPathAndIgnoresStrangers) {
  auto v = *net::listenUdp(Addr(IP::loopbackV4(), 0));
  auto h = *testkit::udp::plainPort();
  testkit::udp::Impairment imp{.loss = 0.05, .duplicate = 0.02, .reorder = 0.05};
  auto fw = testkit::udp::Forwarder::start(h->local(), {.toTarget = imp, .toClient = imp, .seed = 9});
  ASSERT_TRUE(fw);
  // A stranger gets in first with a packet that would be a whole message.
  auto stranger = *testkit::udp::plainPort(Addr(IP::v4(127, 0, 0, 9), 0));
  auto viewer = punch::NewSession(v, (*fw)->face());
  base::Bytes evil = rudp::dataPacket(0, base::Bytes{0, 0, 0, 4, 'e', 'v', 'i', 'l'});
  stranger->sendTo(evil, v->localAddr());
  ASSERT_TRUE(viewer->SendMessage(base::asBytes("hello host")));
  ASSERT_TRUE(eventually([&] { return (*fw)->mappingOf(v->localAddr()).has_value(); }));
  auto host = HostPunch::session(h, *(*fw)->mappingOf(v->localAddr()));
  EXPECT_EQ(read(*host), "hello host");
  std::vector<std::string> want;
  for (int i = 0; i < 200; ++i) want.push_back(std::to_string(i) + std::string(static_cast<std::size_t>(i * 13), 'z'));
  for (auto& m : want) ASSERT_TRUE(host->SendMessage(base::asBytes(m)));
  for (auto& m : want) ASSERT_EQ(read(*viewer), m);
  // Closing the connection releases the socket.
  viewer->Close();
  ASSERT_TRUE(viewer->Done().waitFor(5s));
  ASSERT_TRUE(eventually([&] { return !v->writeTo(base::asBytes("x"), h->local()).has_value(); }));
  host->Close();
}

TEST(Session, AReadErrorEndsTheConnection) {
  auto v = *net::listenUdp(Addr(IP::loopbackV4(), 0));
  auto conn = punch::NewSession(v, Addr(IP::loopbackV4(), 9));
  v->close();
  EXPECT_TRUE(conn->Done().waitFor(5s));
  auto r = conn->ReadMessage();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "rudp: connection closed");
}

TEST(Session, APeerNewPortIsAdoptedOnlyAfterTheOldOneFellQuiet) {
  base::FakeClock clock;
  Lines lines;
  auto v = *net::listenUdp(Addr(IP::loopbackV4(), 0));
  auto h = *testkit::udp::plainPort();
  // The host sits behind the forwarder, so the viewer sees it at a mapping
  // that the forwarder can move.
  auto fw = testkit::udp::Forwarder::start(v->localAddr());
  ASSERT_TRUE(fw);
  auto host = HostPunch::session(h, (*fw)->face());
  ASSERT_TRUE(host->SendMessage(base::asBytes("first")));
  ASSERT_TRUE(eventually([&] { return (*fw)->mappingOf(h->local()).has_value(); }));
  auto oldPort = (*fw)->mappingOf(h->local())->port;
  auto viewer = punch::NewSession(v, *(*fw)->mappingOf(h->local()), {.clock = &clock, .log = lines.sink()});
  EXPECT_EQ(readOn(*viewer, clock), "first");
  ASSERT_TRUE(eventually([&] { return host->Buffered() == 0; }));

  ASSERT_TRUE((*fw)->rebind(h->local()));
  ASSERT_TRUE(host->SendMessage(base::asBytes("after the move")));
  auto newPort = (*fw)->mappingOf(h->local())->port;
  ASSERT_NE(newPort, oldPort);
  // Within the quiet span (2 s: no gap seen yet) the new port is ignored,
  // however often the host retransmits.
  clock.advance(1900ms);
  std::this_thread::sleep_for(500ms);
  viewer->SetReadDeadline(clock.now());
  EXPECT_FALSE(viewer->ReadMessage());
  EXPECT_TRUE(lines.get().empty());
  // Past it, the next datagram from the new port is adopted, and the
  // viewer's acknowledgement reaches the host there.
  clock.advance(200ms);
  EXPECT_EQ(readOn(*viewer, clock), "after the move");
  ASSERT_TRUE(eventually([&] { return host->Buffered() == 0; }));
  auto l = lines.get();
  ASSERT_EQ(l.size(), 1u);
  // The line's shape, with a count of at least one ignored packet.
  const std::string head = "punch: peer NAT rebind adopted " + std::to_string(oldPort) + "\u2192" +
                           std::to_string(newPort) + " after 2.1s quiet (";
  const std::string tail = " packets from other ports ignored)";
  ASSERT_TRUE(l[0].starts_with(head) && l[0].ends_with(tail) && l[0].size() > head.size() + tail.size()) << l[0];
  const std::string count = l[0].substr(head.size(), l[0].size() - head.size() - tail.size());
  EXPECT_TRUE(count.find_first_not_of("0123456789") == std::string::npos && count[0] != '0') << l[0];
  ASSERT_TRUE(viewer->SendMessage(base::asBytes("reply")));
  EXPECT_EQ(read(*host), "reply");
  viewer->Close();
  host->Close();
  EXPECT_TRUE(viewer->Done().waitFor(5s));
}
