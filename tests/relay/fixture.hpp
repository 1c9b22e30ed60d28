#pragma once
// A relay double on loopback and a client pointed at it, with short waits
// for the tests that run into a time-out.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "base/strings.hpp"
#include "net/tcp.hpp"
#include "relay/client.hpp"
#include "testkit/relay/relay_double.hpp"

namespace relaytest {

using namespace std::chrono_literals;

inline constexpr const char* kKey = "test-relay-key-0123456789abcdefghijk";
inline constexpr const char* kHost = "1234567890";

inline relay::Settings settingsFor(const testkit::RelayDouble& d) {
  relay::Settings s;
  s.plainEndpoint = d.url("/ws");
  s.secureEndpoint = d.url("/relay");
  s.tokenKey = kKey;
  s.dialTimeout = 10s;
  return s;
}

inline testkit::RelayDouble::Options doubleOptions() {
  testkit::RelayDouble::Options o;
  o.tokenKey = kKey;
  return o;
}

// A loopback URL on which nothing listens: the port was free a moment ago.
inline std::string deadEndpoint() {
  auto l = net::listenTcp(net::Addr(net::IP::loopbackV4(), 0));
  EXPECT_TRUE(l.has_value());
  std::uint16_t port = (*l)->addr().port;
  (void)(*l)->close();
  return "ws://127.0.0.1:" + std::to_string(port) + "/ws";
}

class RelayTest : public ::testing::Test {
 protected:
  RelayTest() : relay(doubleOptions()), client(settingsFor(relay)) {}

  // The client with a shorter wait for the answers.
  void shortWaits(std::chrono::milliseconds d) {
    auto s = *client.settings();
    s.lookupTimeout = s.viewerTimeout = s.probeTimeout = s.watchFirstTimeout = s.watchIdleTimeout = d;
    client.Configure(s);
  }

  testkit::RelayDouble relay;
  relay::Client client;
};

}  // namespace relaytest
