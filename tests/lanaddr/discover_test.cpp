#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <thread>

#include "base/bytes.hpp"
#include "base/tasks.hpp"
#include "lanaddr/discover.hpp"
#include "lanaddr/lanaddr.hpp"
#include "testkit/lan/lan_peer.hpp"
#include "testkit/lan/netns.hpp"

using namespace std::chrono_literals;
using lanaddr::peerInfo;
using testkit::LanPeer;
using testkit::LanReply;
using Clock = std::chrono::steady_clock;

namespace {

net::IP ip(const char* s) { return *net::IP::parse(s); }

std::vector<std::string> summary(const std::vector<peerInfo>& ps) {
  std::vector<std::string> out;
  for (const auto& p : ps) out.push_back(p.ID + "|" + p.Name + "|" + p.IP + "|" + std::to_string(p.Port) + "|" + p.Version);
  return out;
}

}  // namespace

TEST(Discover, CollectorKeepsOnlyGoodRepliesFromOtherMachines) {
  lanaddr::PeerCollector col({"192.168.1.10", "fe80::1"});
  struct Case {
    std::string datagram;
    const char* from;
    bool kept;
  } cases[] = {
      {LanPeer::reply("111", "alpha", 9150, "3.0.38", "6.6.6.6"), "192.168.1.20", true},
      {LanPeer::reply("222", "Zeta"), "192.168.1.21", true},
      {LanPeer::reply("333", "me"), "127.0.0.1", false},       // loopback
      {LanPeer::reply("444", "me too"), "192.168.1.10", false},  // one of our own addresses
      {LanPeer::reply("555", "v6 me"), "fe80::1", false},
      {"QEV1!", "192.168.1.22", false},
      {"QEV1", "192.168.1.22", false},
      {"QEV1!{\"name\":\"no id\"}", "192.168.1.22", false},
      {"QEV1!{\"id\":\"\"}", "192.168.1.22", false},
      {"QEV1!{\"id\":\"666\",", "192.168.1.22", false},
      {"QEV1!{\"id\":666}", "192.168.1.22", false},
      {"QEV1!{\"id\":\"777\",\"port\":\"9150\"}", "192.168.1.22", false},
      {"QEV2!" + LanPeer::reply("888", "x").substr(5), "192.168.1.22", false},
      {"QEV1?", "192.168.1.22", false},
      {"QEV1!" + std::string(5000, ' ') + "{\"id\":\"999\"}", "192.168.1.22", false},
      // Unknown keys are ignored, names match without regard to case.
      {"QEV1!{\"ID\":\"aaa\",\"Name\":\"case\",\"PORT\":9000,\"extra\":[1,2]}", "192.168.1.23", true},
      // The same ID again: the last reply wins, with its sender's address.
      {LanPeer::reply("111", "alpha2", 9160), "192.168.1.30", true},
      // Ports that are not ports read as none; control characters are dropped.
      {LanPeer::reply("bbb", "bad\\u001b[2Jport", 70000), "192.168.1.24", true},
      {LanPeer::reply("ccc", "neg", -5), "192.168.1.25", true},
  };
  for (const auto& c : cases) EXPECT_EQ(col.add(base::asBytes(c.datagram), ip(c.from)), c.kept) << c.datagram.substr(0, 60);
  EXPECT_EQ(summary(col.peers()), (std::vector<std::string>{
                                      "222|Zeta|192.168.1.21|9150|3.0.38",
                                      "111|alpha2|192.168.1.30|9160|3.0.38",
                                      "bbb|bad[2Jport|192.168.1.24|0|3.0.38",
                                      "aaa|case|192.168.1.23|9000|",
                                      "ccc|neg|192.168.1.25|0|3.0.38",
                                  }));
}

TEST(Discover, LoopbackScanAsksEveryTargetAndLastsTheWholeTime) {
  LanPeer peer;
  peer.setReplies({{LanPeer::reply("123", "self"), std::nullopt}});
  // Another scan holds the usual port: this one goes on from another.
  auto holder = net::listenUdp(net::Addr(net::IP::anyV4(), 0));
  ASSERT_TRUE(holder);
  lanaddr::DiscoverSettings s;
  s.listenPort = (*holder)->localAddr().port;
  s.targets = std::vector<net::Addr>{peer.addr(), peer.addr()};
  auto t0 = Clock::now();
  auto found = lanaddr::discoverPeers(s, 400ms);
  EXPECT_GE(Clock::now() - t0, 400ms);
  EXPECT_TRUE(found.empty());  // the only answer came over loopback
  auto askers = peer.askers();
  ASSERT_EQ(askers.size(), 2u);
  EXPECT_NE(askers[0].port, s.listenPort);
  EXPECT_EQ(askers[0], askers[1]);
}

// A scan on a task of the program (the Connect page's LAN scan) ends as
// soon as the task is asked to stop, as at the program's end, instead of
// listening out its whole time.
TEST(Discover, AScanOnATaskEndsWhenTheTaskIsAskedToStop) {
  LanPeer peer;
  peer.setReplies({{LanPeer::reply("123", "self"), std::nullopt}});
  auto holder = net::listenUdp(net::Addr(net::IP::anyV4(), 0));
  ASSERT_TRUE(holder);
  lanaddr::DiscoverSettings s;
  s.listenPort = (*holder)->localAddr().port;
  s.targets = std::vector<net::Addr>{peer.addr()};
  std::optional<std::vector<peerInfo>> found;
  base::TaskThread scan("LAN scan", [&](std::stop_token) { found = lanaddr::discoverPeers(s, 60s); });
  const auto askedBy = Clock::now() + 20s;
  while (peer.askers().empty() && Clock::now() < askedBy) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(peer.askers().size(), 1u);
  const auto t0 = Clock::now();
  scan.request_stop();
  scan.join();
  EXPECT_LT(Clock::now() - t0, 5s);
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->empty());  // the only answer came over loopback
}

// Two namespaces joined by a veth pair: this machine (10.9.0.1/16 and
// 10.20.0.1/24) and a neighbour (10.9.0.2, 10.9.0.3, 10.20.0.2) running host
// components. The scan runs with the real ports and broadcast destinations.
TEST(Discover, ListsTheNeighboursThatAnswerOnARealLan) {
  std::promise<int> neighbourTid;
  std::promise<void> linkMoved, neighbourReady, scanDone;
  std::shared_future<void> ready = neighbourReady.get_future().share();
  std::shared_future<void> moved = linkMoved.get_future().share(), done = scanDone.get_future().share();
  std::vector<net::Addr> neighbourAskers;
  std::string neighbourWhy;

  std::thread neighbour([&] {
    neighbourWhy = testkit::inNewNetns([&] {
      neighbourTid.set_value(testkit::threadId());
      moved.wait();
      bool ok = testkit::ipCommand("addr add 10.9.0.2/16 brd + dev vb") &&
                testkit::ipCommand("addr add 10.9.0.3/16 dev vb") &&
                testkit::ipCommand("addr add 10.20.0.2/24 brd + dev vb") && testkit::ipCommand("link set vb up") &&
                testkit::ipCommand("route add default dev vb");
      EXPECT_TRUE(ok);
      EXPECT_TRUE(testkit::linkCarries("vb"));
      LanPeer host(net::Addr(net::IP::anyV4(), 9152));
      host.setReplies({
          {LanPeer::reply("1111111111", "alpha", 9150, "3.0.38", "1.2.3.4"), std::nullopt},
          {LanPeer::reply("2222222222", "Zeta", 9150), net::Addr(ip("10.20.0.2"), 0)},
          {"QEV1!", std::nullopt},
          {"QEV1!{broken", std::nullopt},
          {LanPeer::reply("1111111111", "alpha-renamed", 9170), net::Addr(ip("10.9.0.3"), 0)},
      });
      neighbourReady.set_value();
      done.wait();
      neighbourAskers = host.askers();
    });
    if (!neighbourWhy.empty()) {
      neighbourTid.set_value(-1);
      neighbourReady.set_value();
    }
  });

  int tid = neighbourTid.get_future().get();
  if (tid < 0) {
    linkMoved.set_value();
    scanDone.set_value();
    neighbour.join();
    GTEST_SKIP() << "network namespaces unavailable: " << neighbourWhy;
  }

  std::vector<peerInfo> found, foundLate;
  std::vector<net::Addr> targets;
  Clock::duration took{};
  std::string why = testkit::inNewNetns([&] {
    bool ok = testkit::ipCommand("link add va type veth peer name vb") &&
              testkit::ipCommand("link set vb netns " + std::to_string(tid)) &&
              testkit::ipCommand("addr add 10.9.0.1/16 brd + dev va") &&
              testkit::ipCommand("addr add 10.20.0.1/24 brd + dev va") && testkit::ipCommand("link set va up") &&
              testkit::ipCommand("route add default dev va");
    linkMoved.set_value();
    EXPECT_TRUE(ok);
    ready.wait();
    EXPECT_TRUE(testkit::linkCarries("va"));
    // This machine runs a host component too: its answers must not be listed.
    LanPeer self(net::Addr(net::IP::anyV4(), 9152));
    self.setReplies({{LanPeer::reply("3333333333", "self"), std::nullopt}});
    targets = lanaddr::BroadcastTargets(9152);
    auto t0 = Clock::now();
    found = lanaddr::discoverPeers(1500ms);
    took = Clock::now() - t0;
    EXPECT_FALSE(self.askers().empty());
    // A scan whose thread gets its turn only after its listening time (a
    // busy machine) still lists the answers that came within it.
    lanaddr::DiscoverSettings held;
    held.afterSend = [] { std::this_thread::sleep_for(800ms); };
    foundLate = lanaddr::discoverPeers(held, 300ms);
  });
  if (!why.empty()) {
    linkMoved.set_value();
    ready.wait();
  }
  scanDone.set_value();
  neighbour.join();
  if (!why.empty()) GTEST_SKIP() << "network namespaces unavailable: " << why;

  EXPECT_EQ(targets, (std::vector<net::Addr>{net::Addr(ip("127.0.0.1"), 9152), net::Addr(ip("255.255.255.255"), 9152),
                                             net::Addr(ip("10.9.255.255"), 9152), net::Addr(ip("10.20.0.255"), 9152)}));
  EXPECT_GE(took, 1500ms);
  EXPECT_EQ(summary(found), (std::vector<std::string>{"2222222222|Zeta|10.20.0.2|9150|3.0.38",
                                                      "1111111111|alpha-renamed|10.9.0.3|9170|3.0.38"}));
  EXPECT_EQ(summary(foundLate), summary(found));
  // The neighbour heard the limited broadcast and both subnet broadcasts of
  // each scan, all from port 9155.
  EXPECT_EQ(neighbourAskers.size(), 6u);
  for (const auto& a : neighbourAskers) EXPECT_EQ(a.port, 9155);
}
