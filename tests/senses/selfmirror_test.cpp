// The self-view guard: which target texts name this computer, the two
// conditions on the environment and the monitor count, and the interface
// addresses read again only every two seconds.
#include <gtest/gtest.h>

#include <atomic>

#include "viewerapp/senses/selfmirror.hpp"

namespace {

using namespace viewerapp;
using namespace std::chrono_literals;

class SelfView : public ::testing::Test {
 protected:
  void SetUp() override {
    seams.env = [this](const char* name) -> std::optional<std::string> {
      if (std::string_view(name) == "WAYLAND_DISPLAY") return wayland;
      return std::nullopt;
    };
    seams.addrs = [this]() -> std::optional<std::vector<net::IP>> {
      ++reads;
      if (!readable) return std::nullopt;
      return addrs;
    };
    seams.clock = &clock;
    setSelfViewSeams(seams);
  }
  void TearDown() override { setSelfViewSeams({}); }

  base::FakeClock clock;
  selfViewSeams seams;
  std::optional<std::string> wayland;
  std::vector<net::IP> addrs{net::IP::loopbackV4(), *net::IP::parse("192.168.7.20"), *net::IP::parse("fe80::1"),
                             *net::IP::parse("2001:db8::5")};
  bool readable = true;
  std::atomic<int> reads{0};
};

TEST_F(SelfView, TargetsThatNameThisComputer) {
  struct row {
    const char* target;
    bool self;
  };
  const row rows[] = {
      {"127.0.0.1", true},
      {"  127.0.0.1  ", true},
      {"127.8.9.10:9150", true},
      {"localhost", true},
      {"localhost:9150", true},
      {"LOCALHOST", true},
      {"LocalHost:80", true},
      {"::1", true},
      {"[::1]", true},
      {"[::1]:9150", true},
      {"[[::1]]", true},
      {"192.168.7.20", true},
      {"192.168.7.20:9150", true},
      {"::ffff:192.168.7.20", true},  // the IPv4-mapped form of an interface address
      {"[::ffff:192.168.7.20]:9150", true},
      {"fe80::1%eth0", true},  // a zone names the link, not the address
      {"[fe80::1%eth0]:9150", true},
      {"2001:db8::5", true},
      {"192.168.7.21", false},
      {"2001:db8::6", false},
      {"1234567890", false},  // a ten-digit ID
      {"host.example", false},
      {"", false},
      {"   ", false},
      {"[]", false},
      {"192.168.7.20%eth0", false},  // no zone on an IPv4 address
      {"fe80::1%", false},
  };
  for (const row& r : rows) EXPECT_EQ(selfTarget(r.target), r.self) << '"' << r.target << '"';
}

TEST_F(SelfView, InterfacesThatCannotBeReadCountAsNotThisComputer) {
  readable = false;
  setSelfViewSeams(seams);
  EXPECT_FALSE(selfTarget("192.168.7.20"));
  EXPECT_TRUE(selfTarget("127.0.0.1"));  // loopback needs no interface list
}

TEST_F(SelfView, MirrorAndWarningByEnvironmentAndMonitors) {
  struct row {
    std::optional<std::string> wayland;
    long long monitors;
    bool mirror, warning;
  };
  const row rows[] = {
      {std::nullopt, 1, true, false}, {std::string(), 1, true, false}, {std::nullopt, 2, false, false},
      {std::nullopt, 0, false, false}, {"wayland-0", 1, false, true},  {"wayland-0", 3, false, true},
      {"wayland-0", 0, false, false},
  };
  for (const row& r : rows) {
    wayland = r.wayland;
    SCOPED_TRACE(::testing::Message() << (r.wayland ? *r.wayland : "(unset)") << " monitors " << r.monitors);
    EXPECT_EQ(selfMirror("127.0.0.1", r.monitors), r.mirror);
    EXPECT_EQ(selfMirrorWarning("127.0.0.1", r.monitors), r.warning);
    // Never for another machine.
    EXPECT_FALSE(selfMirror("10.1.1.1", r.monitors));
    EXPECT_FALSE(selfMirrorWarning("10.1.1.1", r.monitors));
  }
}

TEST_F(SelfView, InterfaceAddressesAreReadAgainOnlyAfterTwoSeconds) {
  EXPECT_TRUE(selfTarget("192.168.7.20"));
  for (int i = 0; i < 50; ++i) (void)selfTarget("192.168.7.20");
  EXPECT_EQ(reads.load(), 1);
  // A new address shows once the cache is stale.
  addrs.push_back(*net::IP::parse("10.9.9.9"));
  clock.advance(1900ms);
  EXPECT_FALSE(selfTarget("10.9.9.9"));
  clock.advance(200ms);
  EXPECT_TRUE(selfTarget("10.9.9.9"));
  EXPECT_EQ(reads.load(), 2);
}

}  // namespace
