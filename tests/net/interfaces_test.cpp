/*
 * Checks net::interfaces() against the live kernel, first on the loopback device every Linux host
 * has, then on a veth pair with known addresses. The second test builds its setup and takes the
 * listing on a worker thread, which hands back plain locals that the main thread judges after the
 * join. Where the namespace or the setup commands are refused, it skips instead of failing.
 */
#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "net/interfaces.hpp"

using net::IP;

namespace {

// The result points into list, so it holds only while that vector lives unchanged; nullptr means
// no such name.
const net::Interface* find(const std::vector<net::Interface>& list, const std::string& name) {
  auto it = std::find_if(list.begin(), list.end(), [&](const auto& i) { return i.name == name; });
  return it == list.end() ? nullptr : &*it;
}

bool hasAddr(const net::Interface& i, const std::string& ip, int prefix) {
  return std::any_of(i.addrs.begin(), i.addrs.end(),
                     [&](const auto& a) { return a.ip.toString() == ip && a.prefixLen == prefix; });
}

}  // namespace

TEST(Interfaces, ListsLoopbackWithItsAddresses) {
  auto list = net::interfaces();
  ASSERT_TRUE(list) << list.error().message();
  const net::Interface* lo = find(*list, "lo");
  ASSERT_NE(lo, nullptr);
  EXPECT_TRUE(lo->up());
  EXPECT_TRUE(lo->loopback());
  EXPECT_GT(lo->index, 0u);
  EXPECT_TRUE(hasAddr(*lo, "127.0.0.1", 8));
  for (const auto& a : lo->addrs) EXPECT_TRUE(a.ip.isLoopback()) << a.ip.toString();
}

// Runs body in a thread that has a network namespace of its own with a
// veth pair carrying two IPv4 networks and an IPv6 one. Nothing set up here
// is visible outside the thread, and no packet can leave it.
TEST(Interfaces, ReportsPrefixesAndBroadcastAddressesInAPrivateNamespace) {
  bool skipped = false;
  std::string failure;
  std::vector<net::Interface> seen;
  std::thread t([&] {
    // unshare moves only the calling thread, so the rest of the test process keeps its network.
    if (::unshare(CLONE_NEWNET) != 0) {
      skipped = true;
      return;
    }
    // "brd +" derives the broadcast address by setting the host bits; nodad skips IPv6 duplicate
    // address detection.
    const char* setup =
        "ip link set lo up && ip link add vyrt0 type veth peer name vyrt1 && "
        "ip addr add 10.9.8.7/24 brd + dev vyrt0 && ip addr add 172.20.1.2/16 brd + dev vyrt0 && "
        "ip -6 addr add fd00:1::7/64 nodad dev vyrt0 && ip link set vyrt0 up && ip link set vyrt1 up";
    // The shell is forked from this thread and inherits its namespace; the && chain makes any
    // failed step a skip.
    if (std::system((std::string(setup) + " 2>/dev/null").c_str()) != 0) {
      skipped = true;
      return;
    }
    auto list = net::interfaces();
    if (!list) {
      failure = list.error().message();
      return;
    }
    seen = *list;
  });
  t.join();
  if (skipped) GTEST_SKIP() << "cannot make a network namespace with a veth pair here";
  ASSERT_EQ(failure, "");
  const net::Interface* v = find(seen, "vyrt0");
  ASSERT_NE(v, nullptr);
  EXPECT_TRUE(v->up());
  EXPECT_FALSE(v->loopback());
  EXPECT_TRUE(v->flags & net::FlagBroadcast);
  EXPECT_TRUE(v->flags & net::FlagMulticast);
  // Counts matches, since the loop alone would pass if an address were missing.
  int v4 = 0;
  for (const auto& a : v->addrs) {
    if (a.ip == *IP::parse("10.9.8.7")) {
      ++v4;
      EXPECT_EQ(a.prefixLen, 24);
      EXPECT_EQ(a.mask().toString(), "255.255.255.0");
      ASSERT_TRUE(a.broadcast);
      EXPECT_EQ(a.broadcast->toString(), "10.9.8.255");
    } else if (a.ip == *IP::parse("172.20.1.2")) {
      ++v4;
      EXPECT_EQ(a.prefixLen, 16);
      ASSERT_TRUE(a.broadcast);
      EXPECT_EQ(a.broadcast->toString(), "172.20.255.255");
    } else if (a.ip == *IP::parse("fd00:1::7")) {
      EXPECT_EQ(a.prefixLen, 64);
      EXPECT_FALSE(a.broadcast);
      EXPECT_EQ(a.mask().toString(), "ffff:ffff:ffff:ffff::");
    }
  }
  EXPECT_EQ(v4, 2);
  EXPECT_TRUE(hasAddr(*v, "fd00:1::7", 64));
  ASSERT_NE(find(seen, "vyrt1"), nullptr);
  EXPECT_NE(find(seen, "vyrt1")->index, v->index);
}
