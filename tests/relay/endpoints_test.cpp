// The endpoint list, the last good endpoint, Try, Dial and the reflector
// address.
#include <gtest/gtest.h>

#include "base/strings.hpp"
#include "fixture.hpp"
#include "relay/relay.hpp"

namespace {

using namespace relaytest;

relay::Settings builtins() {
  relay::Settings s;
  s.plainEndpoint = "ws://127.0.0.9:9151/ws";
  s.secureEndpoint = "wss://relay.invalid/relay";
  return s;
}

base::Status ok() { return {}; }
base::Status failing(const std::string& why) { return base::fail(base::Code::Refused, why); }

TEST(RelayEndpoints, ListOrderAndLastGood) {
  relay::Client c(builtins());
  const std::string plain = "ws://127.0.0.9:9151/ws", secure = "wss://relay.invalid/relay";
  EXPECT_EQ(c.Endpoints(), (std::vector<std::string>{plain, secure}));

  // The secure endpoint worked last: it goes first, the plain one second.
  std::vector<std::string> tried;
  auto st = c.Try([&](const std::string& u) {
    tried.push_back(u);
    return u == secure ? ok() : failing("no " + u);
  });
  EXPECT_TRUE(st.has_value());
  EXPECT_EQ(tried, (std::vector<std::string>{plain, secure}));
  EXPECT_EQ(c.Endpoints(), (std::vector<std::string>{secure, plain}));

  // A list of our own: trimmed, empty entries dropped, last good forgotten.
  c.SetEndpoints({"  ws://a/ws ", "", "   ", "ws://b/ws", "ws://c/ws"});
  EXPECT_EQ(c.Endpoints(), (std::vector<std::string>{"ws://a/ws", "ws://b/ws", "ws://c/ws"}));
  ASSERT_TRUE(c.Try([](const std::string& u) { return u == "ws://c/ws" ? ok() : failing("x"); }).has_value());
  EXPECT_EQ(c.Endpoints(), (std::vector<std::string>{"ws://c/ws", "ws://a/ws", "ws://b/ws"}));

  // When every endpoint fails, the first error comes back and nothing is
  // remembered.
  tried.clear();
  st = c.Try([&](const std::string& u) {
    tried.push_back(u);
    return failing("no " + u);
  });
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message(), "no ws://c/ws");
  EXPECT_EQ(tried.size(), 3u);
  EXPECT_EQ(c.Endpoints()[0], "ws://c/ws");

  // An empty list means the built-in endpoints again.
  c.SetEndpoints({});
  EXPECT_EQ(c.Endpoints(), (std::vector<std::string>{plain, secure}));
}

TEST(RelayEndpoints, TheLastGoodGoesFirstEvenWhenTheListChanged) {
  relay::Client c(builtins());
  ASSERT_TRUE(c.Try([](const std::string& u) { return base::startsWith(u, "wss") ? ok() : failing("x"); }).has_value());
  auto s = builtins();
  s.secureEndpoint = "wss://other.invalid/relay";
  c.Configure(s);
  EXPECT_EQ(c.Endpoints(),
            (std::vector<std::string>{"wss://relay.invalid/relay", "ws://127.0.0.9:9151/ws", "wss://other.invalid/relay"}));
}

TEST_F(RelayTest, DialMovesOnToTheNextEndpointAndRemembersIt) {
  const std::string dead = deadEndpoint();
  client.SetEndpoints({dead, relay.url("/ws")});
  relay.addHost(kHost, testkit::RelayHost{});

  auto d = client.Dial();
  ASSERT_TRUE(d.has_value()) << d.error().message();
  EXPECT_EQ(d->endpoint, relay.url("/ws"));
  EXPECT_EQ(d->conn->ReadLimit(), client.settings()->signalReadLimit);
  (void)d->conn->Close();

  // The next request starts with the endpoint that worked.
  EXPECT_EQ(client.Endpoints(), (std::vector<std::string>{relay.url("/ws"), dead}));
  int before = relay.connections();
  auto c = client.Lookup(kHost);
  ASSERT_TRUE(c.has_value()) << c.error().message();
  EXPECT_EQ(relay.connections(), before + 1);
}

TEST_F(RelayTest, DialFailsWithTheFirstError) {
  const std::string dead1 = deadEndpoint();
  relay.refuseUpgrades(503);
  client.SetEndpoints({dead1, relay.url("/ws")});
  auto d = client.Dial();
  ASSERT_FALSE(d.has_value());
  // The dead endpoint's refusal, not the relay's answer: the digits "503"
  // alone could stand in the dead endpoint's port.
  const std::string deadAddr = dead1.substr(std::string_view("ws://").size(), dead1.size() - 8);
  EXPECT_NE(d.error().message().find(deadAddr), std::string::npos) << d.error().message();
  EXPECT_EQ(d.error().message().find("server answered"), std::string::npos) << d.error().message();
}

TEST(RelayReflector, AddressBesideTheEndpointsHost) {
  relay::Client c;
  struct Case {
    const char* url;
    const char* addr;  // "" for none
  } cases[] = {
      {"ws://127.0.0.9:9151/ws", "127.0.0.9:9153"},
      {"wss://[::1]/relay", "[::1]:9153"},
      {"ws://[::ffff:127.0.0.3]:9151/ws", "127.0.0.3:9153"},  // IPv4 in IPv6 form counts as IPv4
      {"ws://localhost:9151/ws", "127.0.0.1:9153"},           // a name: its first IPv4 address
      {"not a url\x01", ""},
      {"ws:///ws", ""},
  };
  for (const auto& k : cases) {
    net::Addr a = c.ReflectorAddr(k.url);
    if (*k.addr) {
      ASSERT_TRUE(a.valid()) << k.url;
      EXPECT_EQ(a.toString(), k.addr) << k.url;
    } else {
      EXPECT_FALSE(a.valid()) << k.url;
    }
  }

  // The port and the built-in endpoint are settings.
  relay::Settings s;
  s.plainEndpoint = "ws://127.0.0.7:1/ws";
  s.reflectorPort = 40153;
  relay::Client d(s);
  EXPECT_EQ(d.BuiltinReflectorAddr().toString(), "127.0.0.7:40153");
  EXPECT_EQ(relay::Settings{}.reflectorPort, 9153);
}

TEST(RelayProcessWide, AccountAndEndpoints) {
  relay::SetAccount("acct-1");
  EXPECT_EQ(relay::Account(), "acct-1");
  relay::SetAccount("");
  EXPECT_EQ(relay::Account(), "");
  relay::SetEndpoints({"ws://127.0.0.9:1/ws"});
  EXPECT_EQ(relay::Endpoints(), std::vector<std::string>{"ws://127.0.0.9:1/ws"});
  relay::SetEndpoints({});
  EXPECT_EQ(relay::Endpoints(), relay::client().BuiltinEndpoints());
  // The built-in endpoints: a plain one on port 9151 with "/ws", a secure
  // one with "/relay".
  auto b = relay::client().BuiltinEndpoints();
  ASSERT_EQ(b.size(), 2u);
  EXPECT_TRUE(base::startsWith(b[0], "ws://") && base::endsWith(b[0], ":9151/ws")) << b[0];
  EXPECT_TRUE(base::startsWith(b[1], "wss://") && base::endsWith(b[1], "/relay")) << b[1];
}

}  // namespace
