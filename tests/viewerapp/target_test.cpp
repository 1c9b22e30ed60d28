/*
 * Checks how typed target text is split into a host and a port, using one table of inputs and
 * expected results, and that targetHost gives the host part alone.
 */
#include "viewerapp/session/target.hpp"

#include <gtest/gtest.h>

namespace viewerapp {
namespace {

TEST(SplitVYRTarget, Cases) {
  struct Case {
    const char* in;
    const char* host;
    // 0 stands for a missing or unreadable port; a negative one comes back unchanged, so callers
    // get no range check.
    std::int64_t port;
  };
  // The prefix picks the port's base: 010 is octal, 1*8+0 = 8, while 08 stops at a digit octal
  // lacks and gives 0. Trailing text is dropped (80abc gives 80), but a number too large for 64
  // bits gives 0, not a clamped value.
  const Case cases[] = {
      {"ws://example.org:9150", "example.org", 9150},
      {"wss://example.org:443", "example.org", 443},
      {"ws://wss://h:1", "h", 1},  // both prefixes, in that order
      {"  192.168.1.5  ", "192.168.1.5", 0},
      {"192.168.1.5:9150", "192.168.1.5", 9150},
      {"[fe80::1]:8080", "fe80::1", 8080},
      {"fe80::1", "fe80::1", 0},          // bare IPv6: no split
      {"[fe80::1]", "[fe80::1]", 0},      // brackets without a port
      {"[fe80::1]x:80", "[fe80::1]x:80", 0},
      {"a:b:c", "a:b:c", 0},
      {"host:", "host", 0},
      {"host:80abc", "host", 80},
      {"host:abc", "host", 0},
      {"host:010", "host", 8},
      {"host:08", "host", 0},
      {"host:0x1F", "host", 31},
      {"host:0o17", "host", 15},
      {"host:0b101", "host", 5},
      {"host:0x", "host", 0},
      {"host:+90", "host", 90},
      {"host:-5", "host", -5},
      {"host:99999999999999999999", "host", 0},
      {"123 456 7890", "123 456 7890", 0},
      {"123 456 7890:9150", "123 456 7890", 9150},
      {"", "", 0},
  };
  for (const auto& c : cases) {
    auto t = splitVYRTarget(c.in);
    EXPECT_EQ(t.host, c.host) << c.in;
    EXPECT_EQ(t.port, c.port) << c.in;
  }
  EXPECT_EQ(targetHost("ws://10.0.0.2:9150"), "10.0.0.2");
}

}  // namespace
}  // namespace viewerapp
