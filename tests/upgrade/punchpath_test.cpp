// The punched paths of a session against the doubles: each kind reaches the
// host (the key exchange runs end to end over the new link and control
// messages go both ways), the kinds and the reverse flag are set, what the
// attempts send to the relay, how they fail, the re-try of a remembered kind
// and the NAT kinds.
#include <gtest/gtest.h>

#include "fixture.hpp"

namespace {

using namespace upgradetest;

TEST(PunchKind, LanSuffixOnlyForPrivateAndLinkLocalAddresses) {
  struct Case {
    const char* ep;
    const char* base;
    const char* want;
  } cases[] = {
      {"10.1.2.3:5000", "hole-punch", "hole-punch (LAN)"},
      {"172.16.0.9:1", "reverse", "reverse (LAN)"},
      {"172.32.0.9:1", "reverse", "reverse"},
      {"192.168.1.20:9", "birthday-punch", "birthday-punch (LAN)"},
      {"169.254.3.4:9", "hole-punch", "hole-punch (LAN)"},
      {"[fd00::1]:9", "hole-punch", "hole-punch (LAN)"},
      {"[fe80::1]:9", "hole-punch", "hole-punch (LAN)"},
      {"203.0.113.5:9", "hole-punch", "hole-punch"},
      {"127.0.0.2:9", "hole-punch", "hole-punch"},
      {"[2001:db8::1]:9", "hole-punch", "hole-punch"},
  };
  for (const auto& c : cases) {
    auto a = net::Addr::parse(c.ep);
    ASSERT_TRUE(a) << c.ep;
    EXPECT_EQ(viewerapp::punchKind(*a, c.base), c.want) << c.ep;
  }
}

class PunchPathTest : public UpgradeTest {
 protected:
  // Runs the key exchange on a punched client against the host double's
  // session for it and checks a control message each way.
  void proveSession(const clientPtr& c) {
    ASSERT_TRUE(c);
    auto hs = c->handshakeE2E(kKey);
    ASSERT_TRUE(hs) << hs.error().message();
    auto session = host_->nextSession(10s);
    ASSERT_TRUE(session);
    ASSERT_TRUE(session->waitHandshake(10s));
    ASSERT_TRUE(session->keyed());
    EXPECT_EQ(session->fingerprint(), c->e2eFingerprint());
    std::mutex mu;
    std::vector<std::string> got;
    c->onCtrl = [&](wire::MsgText& json) {
      std::lock_guard lk(mu);
      got.push_back(wire::leadingKind(json.view()).value_or(""));
    };
    std::thread reader([c] { c->run(); });
    wire::Msg hi;
    hi.Kind = "viewerinfo";
    ASSERT_TRUE(c->sendCtrl(hi));
    EXPECT_TRUE(session->waitCtrl("viewerinfo", 10s).has_value());
    EXPECT_TRUE(eventually([&] {
      std::lock_guard lk(mu);
      return std::find(got.begin(), got.end(), "consent") != got.end();
    }));
    c->close();
    reader.join();
  }
};

TEST_F(PunchPathTest, EachPunchedKindReachesTheHost) {
  hostBehindNat();  // the host answers from the box's mapped ports
  haveIPv6(true);
  auto a = makeApp(punchLimits());

  auto fwd = paths().tryPunch(*a, kID);
  ASSERT_TRUE(fwd);
  EXPECT_EQ(fwd->pathKind, "hole-punch");
  EXPECT_FALSE(fwd->reverse);
  ASSERT_NO_FATAL_FAILURE(proveSession(fwd));

  auto rev = paths().tryReverseDial(*a, kID);
  ASSERT_TRUE(rev);
  EXPECT_EQ(rev->pathKind, "reverse");
  EXPECT_TRUE(rev->reverse);
  ASSERT_NO_FATAL_FAILURE(proveSession(rev));

  auto bday = paths().tryPunchBirthday(*a, kID);
  ASSERT_TRUE(bday);
  EXPECT_EQ(bday->pathKind, "birthday-punch");
  ASSERT_NO_FATAL_FAILURE(proveSession(bday));

  auto v6 = paths().tryPunchIPv6(*a, kID);
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->pathKind, "IPv6-punch");
  ASSERT_NO_FATAL_FAILURE(proveSession(v6));

  // The requests as the relay saw them: the session's token role, the
  // device, and the endpoints offered.
  EXPECT_EQ(requestKinds(), (std::vector<std::string>{"punch", "rdial", "wide", "v6"}));
  for (const auto& r : relay_->requests()) {
    if (r.role != "punch" && r.role != "rdial") continue;
    EXPECT_TRUE(r.tokenValid) << r.raw;
    EXPECT_EQ(r.tokenRole, "control");
    EXPECT_EQ(r.body.value("device", ""), kDevice);
    EXPECT_EQ(r.body.value("control", false), true);
    EXPECT_FALSE(r.body.value("ep", "").empty()) << r.raw;
    EXPECT_TRUE(r.body["eps"].is_array() && !r.body["eps"].empty()) << r.raw;
  }
  EXPECT_EQ(punchHost_->opened(), 4);
}

TEST_F(PunchPathTest, FailedAttemptsGiveNothingAndCloseTheirRelayConnection) {
  auto a = makeApp(failingLimits());
  // The host does not take part: the punch answers carry no endpoint, the
  // reverse dial is never answered.
  auto po = punchOptions();
  po.punches = po.dialsBack = po.birthday = po.v6 = false;
  punchHost_->setOptions(po);
  haveIPv6(true);
  EXPECT_FALSE(paths().tryPunch(*a, kID));
  EXPECT_FALSE(paths().tryReverseDial(*a, kID));
  EXPECT_FALSE(paths().tryPunchBirthday(*a, kID));
  EXPECT_FALSE(paths().tryPunchIPv6(*a, kID));
  EXPECT_EQ(requestKinds(), (std::vector<std::string>{"punch", "rdial", "wide", "v6"}));

  // The host offline: the answer ends the wait at once.
  relay_->setOnline(kID, false);
  relay_->onPunch([](const testkit::RelayRequest&) { return json{{"type", "host-offline"}}; });
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(paths().tryPunch(*a, kID));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s);

  // No IPv6 address: nothing is asked.
  haveIPv6(false);
  const auto before = relay_->requests().size();
  EXPECT_FALSE(paths().tryPunchIPv6(*a, kID));
  EXPECT_EQ(relay_->requests().size(), before);
}

TEST_F(PunchPathTest, WithoutAReflectorNothingIsOpenedOrAsked) {
  relay::Settings rs = *relayClient_->settings();
  rs.plainEndpoint = "not a relay url";
  relayClient_->Configure(rs);
  auto a = makeApp(failingLimits());
  EXPECT_FALSE(paths().tryPunch(*a, kID));
  EXPECT_FALSE(paths().tryReverseDial(*a, kID));
  EXPECT_FALSE(paths().tryPunchBirthday(*a, kID));
  EXPECT_TRUE(relay_->requests().empty());
  EXPECT_EQ(paths().detectMyNAT(), "unknown");
}

TEST_F(PunchPathTest, StickyDialTriesTheRememberedKind) {
  struct Case {
    std::string kind;
    bool v6;
    std::string status;  // empty: nothing tried
    std::string request;
  } cases[] = {
      {"hole-punch", false, "hole-punching (last known path)…", "punch"},
      {"hole-punch (LAN)", false, "hole-punching (last known path)…", "punch"},
      {"reverse", false, "reverse-dialing (last known path)…", "rdial"},
      {"birthday-punch", false, "birthday-punching (last known path)…", "wide"},
      {"IPv6-punch", true, "IPv6-punching (last known path)…", "v6"},
      {"IPv6-punch", false, "", ""},
      {"LAN", false, "", ""},
      {"reverse (LAN)", false, "", ""},
      {"", false, "", ""},
  };
  auto a = makeApp(punchLimits());
  for (const auto& c : cases) {
    haveIPv6(c.v6);
    {
      std::lock_guard lk(a->mu);
      a->prefs.Book = {{kID, kID, "", false, 0, c.kind}};
    }
    const auto before = requestKinds().size();
    std::vector<std::string> said;
    auto got = paths().stickyDial(*a, kID, [&](std::string_view s) { said.emplace_back(s); });
    auto kinds = requestKinds();
    if (c.status.empty()) {
      EXPECT_FALSE(got) << c.kind;
      EXPECT_TRUE(said.empty()) << c.kind;
      EXPECT_EQ(kinds.size(), before) << c.kind;
      continue;
    }
    ASSERT_TRUE(got) << c.kind;
    got->close();
    EXPECT_EQ(said, std::vector<std::string>{c.status}) << c.kind;
    ASSERT_EQ(kinds.size(), before + 1) << c.kind;
    EXPECT_EQ(kinds.back(), c.request) << c.kind;
  }
}

TEST_F(PunchPathTest, NatKindsAreMeasuredOnceAndTheHostsAskedUntilKnown) {
  auto a = makeApp(punchLimits());
  refl_.setLook(testkit::udp::NatLook::Symmetric);
  addHost("");
  auto [host1, mine1] = paths().natTypes(*a, kID);
  EXPECT_EQ(mine1, "symmetric");
  EXPECT_EQ(host1, "");
  const auto lookups = relay_->requests("lookup").size();
  EXPECT_GE(lookups, 1u);

  // The own kind stays for the model's life; the host's is asked again
  // while it is unknown, then kept.
  refl_.setLook(testkit::udp::NatLook::Cone);
  addHost("cone");
  auto [host2, mine2] = paths().natTypes(*a, kID);
  EXPECT_EQ(mine2, "symmetric");
  EXPECT_EQ(host2, "cone");
  EXPECT_EQ(relay_->requests("lookup").size(), lookups + 1);
  addHost("symmetric");
  auto [host3, mine3] = paths().natTypes(*a, kID);
  EXPECT_EQ(host3, "cone");
  EXPECT_EQ(relay_->requests("lookup").size(), lookups + 1);

  refl_.setLook(testkit::udp::NatLook::Blocked);
  EXPECT_EQ(paths().detectMyNAT(), "blocked");
}

}  // namespace
