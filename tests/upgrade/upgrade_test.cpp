// The move of a relayed session to a direct path, on the fake clock: the
// session moves onto a punched path while control messages flow both ways
// and none is lost or doubled; the relayed link is closed and the kind is
// remembered, so the next connect goes straight to it; a failed key exchange
// on the new link leaves the relayed session as it was; a busy or waiting
// session is not moved; the rounds follow the NAT kinds and their pauses.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>

#include "fixture.hpp"
#include "viewerapp/session/addrbook.hpp"
#include "viewerapp/files/xfer.hpp"
#include "uitext/uitext.hpp"

namespace {

using namespace upgradetest;

wire::Msg chat(std::string text, bool fromHost) {
  wire::Msg m;
  m.Kind = "chat";
  m.Text = std::move(text);
  m.FromHost = fromHost;
  return m;
}

std::vector<std::string> hostLinesOf(App& a) {
  std::lock_guard lk(a.mu);
  std::vector<std::string> out;
  for (const auto& l : a.chat)
    if (l.fromHost) out.push_back(l.text);
  return out;
}

// The numbers of "chat" lines a host session received, in arrival order.
std::vector<int> viewerLinesAt(const testkit::HostSessionPtr& s) {
  std::vector<int> out;
  for (const auto& m : s->ctrlSeen())
    if (m.Kind == "chat") out.push_back(std::stoi(m.Text));
  return out;
}

TEST_F(UpgradeTest, ARelayedSessionMovesToAPunchedPathWithoutLosingMessages) {
  hostBehindNat();
  auto a = makeApp(punchLimits());
  auto relayed = connectRelayed(*a);
  ASSERT_TRUE(relayed);
  auto first = host_->nextSession(10s);
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->waitHandshake(10s));

  // Both ends keep talking while the session moves. The host sends on its
  // current link and switches once the new link is keyed; the viewer sends
  // through the model, on whatever client is current.
  std::atomic<bool> stop{false};
  std::atomic<int> hostSent{0};
  std::atomic<bool> hostStopped{false};
  std::mutex sentMu;
  std::vector<int> viewerSent;  // sends the model reported as done
  std::thread hostTalk([&] {
    testkit::HostSessionPtr cur = first;
    for (int i = 0; !stop.load() && i < 100000; ++i) {
      for (const auto& s : host_->sessions())
        if (s != first && s->upgraded() && s->keyed()) cur = s;
      if (!cur->sendCtrl(chat(std::to_string(i), true))) break;
      hostSent = i + 1;
      std::this_thread::sleep_for(2ms);
    }
    hostStopped = true;
  });
  std::thread viewerTalk([&] {
    for (int i = 0; !stop.load() && i < 100000; ++i) {
      if (a->sendCtrlOK(chat(std::to_string(i), false))) {
        std::lock_guard lk(sentMu);
        viewerSent.push_back(i);
      }
      std::this_thread::sleep_for(2ms);
    }
  });
  // Some lines each way before the move and some after it, counted rather
  // than waited for: a busy machine sent 20 in all in the time once given.
  auto viewerCount = [&] {
    std::lock_guard lk(sentMu);
    return static_cast<int>(viewerSent.size());
  };
  ASSERT_TRUE(eventually([&] { return hostSent.load() >= 25 && viewerCount() >= 15; }));

  // The first round punches and moves the session.
  ASSERT_TRUE(advanceUntil(2s, [&] { return cliOf(*a) != relayed; }));
  auto moved = cliOf(*a);
  ASSERT_TRUE(moved);
  // Talk on over the new path for a while, then stop.
  const int hostAtMove = hostSent.load(), viewerAtMove = viewerCount();
  ASSERT_TRUE(eventually([&] {
    return (hostSent.load() >= hostAtMove + 15 || hostStopped.load()) && viewerCount() >= viewerAtMove + 15;
  }));
  stop = true;
  hostTalk.join();
  viewerTalk.join();

  {
    std::lock_guard lk(a->mu);
    EXPECT_FALSE(a->viaRelay);
    EXPECT_TRUE(a->p2p);
    EXPECT_FALSE(a->p2pReverse);
    EXPECT_EQ(a->p2pKind, "hole-punch");
    EXPECT_EQ(a->state, viewerapp::stConnected);
    EXPECT_EQ(a->upgradeStatus, "");
  }
  EXPECT_EQ(a->transportLabel().find("relay"), std::string::npos) << a->transportLabel();
  EXPECT_EQ(moved->pathKind, "hole-punch");

  // The host's new session was keyed by the relayed link's secret and
  // named it; the relayed link is closed.
  testkit::HostSessionPtr second;
  for (const auto& s : host_->sessions())
    if (s != first) second = s;
  ASSERT_TRUE(second);
  EXPECT_TRUE(second->upgraded());
  EXPECT_EQ(second->presentedFingerprint(), first->fingerprint());
  EXPECT_TRUE(second->waitCtrl("viewerinfo", 10s).has_value());
  EXPECT_TRUE(relay_->waitSessions(0));
  EXPECT_TRUE(first->waitEnded(10s));

  // Every line of the host arrived once, in order.
  const int sent = hostSent.load();
  ASSERT_GT(sent, 20);
  // The chat keeps only its last lines, so a full list says nothing of the
  // newest ones: wait for the last line sent.
  ASSERT_TRUE(eventually([&] {
    const auto lines = hostLinesOf(*a);
    return !lines.empty() && lines.back() == std::to_string(sent - 1);
  }));
  std::this_thread::sleep_for(200ms);
  auto got = hostLinesOf(*a);
  const int keep = static_cast<int>(viewerapp::kMaxChatLines);
  ASSERT_EQ(static_cast<int>(got.size()), std::min(sent, keep));
  for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], std::to_string(sent - got.size() + i)) << i;

  // Every line the viewer sent arrived once: in order on each link, the
  // relayed ones first.
  std::vector<int> want;
  {
    std::lock_guard lk(sentMu);
    want = viewerSent;
  }
  ASSERT_TRUE(eventually([&] { return viewerLinesAt(first).size() + viewerLinesAt(second).size() >= want.size(); }));
  std::vector<int> all = viewerLinesAt(first);
  const auto onNew = viewerLinesAt(second);
  ASSERT_FALSE(onNew.empty());
  if (!all.empty()) {
    EXPECT_LT(all.back(), onNew.front());
  }
  all.insert(all.end(), onNew.begin(), onNew.end());
  EXPECT_EQ(all, want);

  // The kind is remembered (the move notes it just after the switch, maybe
  // after the messages above arrived), and the search does not go on.
  ASSERT_TRUE(eventually([&] { return a->recalledPath(kID) == "hole-punch"; })) << a->recalledPath(kID);
  EXPECT_TRUE(eventually([&] { return quietHas("upgrade: migrated to hole-punch — relay dropped"); }));
  const auto kinds = requestKinds().size();
  clock.advance(1h);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(requestKinds().size(), kinds);

  // The next connect takes the remembered path before the relay.
  a->disconnect();
  const auto viewers = relay_->requests("viewer").size();
  std::thread again([&] { a->connect(); });
  again.join();
  ASSERT_TRUE(eventually([&] { return stateOf(*a) == viewerapp::stConnected; }));
  {
    std::lock_guard lk(a->mu);
    EXPECT_FALSE(a->viaRelay);
    EXPECT_EQ(a->p2pKind, "hole-punch");
  }
  EXPECT_EQ(relay_->requests("viewer").size(), viewers);
}

TEST_F(UpgradeTest, AFailedKeyExchangeOnTheNewLinkLeavesTheRelayedSession) {
  auto a = makeApp(punchLimits());
  auto relayed = connectRelayed(*a);
  auto first = host_->nextSession(10s);
  ASSERT_TRUE(first);
  // From now on the host keys the upgraded exchange with another secret:
  // the confirmations do not match.
  const auto good = host_->script();
  auto script = good;
  script.upgradeSecretFor = [](std::string_view) { return std::optional<base::Bytes>(base::Bytes(32, 0x42)); };
  host_->setScript(script);

  runRound(2s, 5s);
  EXPECT_EQ(cliOf(*a), relayed);
  EXPECT_TRUE(eventually([&] { return quietHas("upgrade: hole-punch opened but e2e failed: "); }));
  {
    std::lock_guard lk(a->mu);
    EXPECT_TRUE(a->viaRelay);
    EXPECT_EQ(a->state, viewerapp::stConnected);
    EXPECT_TRUE(a->upgrading);
    // The round's status stays until the next round.
    EXPECT_EQ(a->upgradeStatus, "hole-punching…");
  }
  // The tab says it beside "relay" in the user's language.
  uitext::Set("sv");
  EXPECT_EQ(a->transportLabel(), "relä · hålslagning…");
  uitext::Set("en");
  // The relayed session still works both ways.
  ASSERT_TRUE(a->sendCtrlOK(chat("1", false)));
  EXPECT_TRUE(eventually([&] { return viewerLinesAt(first) == std::vector<int>{1}; }));
  ASSERT_TRUE(first->sendCtrl(chat("still here", true)));
  EXPECT_TRUE(eventually([&] { return hostLinesOf(*a) == std::vector<std::string>{"still here"}; }));
  EXPECT_EQ(relay_->sessions(), 1);

  // The next round tries again and moves.
  host_->setScript(good);
  EXPECT_TRUE(advanceUntil(5s, [&] { return cliOf(*a) != relayed; }));
}

TEST_F(UpgradeTest, ABusyOrWaitingSessionIsNotMoved) {
  auto a = makeApp(punchLimits());
  auto relayed = connectRelayed(*a);
  // An upload waiting for the host's check: a live row, which the session's
  // transfer worker leaves alone (a queued one it would try to send).
  auto row = std::make_shared<viewerapp::xfer>();
  row->state = std::string(viewerapp::xsVerifying);
  {
    std::lock_guard lk(a->mu);
    a->files.xfers.push_back(row);
  }
  runRound(2s, 5s);
  runRound(5s, 8s);
  {
    std::lock_guard lk(a->mu);
    a->state = viewerapp::stWaiting;  // not connected: no attempt either
    row->state = std::string(viewerapp::xsDone);
  }
  runRound(8s, 11s);
  EXPECT_TRUE(requestKinds().empty());
  EXPECT_EQ(relay_->requests("lookup").size(), 1u);  // the connect's own
  {
    std::lock_guard lk(a->mu);
    EXPECT_FALSE(a->upgrading);
    a->state = viewerapp::stConnected;  // a finished row does not hold it back
  }
  EXPECT_TRUE(advanceUntil(11s, [&] { return cliOf(*a) != relayed; }));
  EXPECT_EQ(requestKinds(), std::vector<std::string>{"punch"});
}

TEST_F(UpgradeTest, RoundsFollowTheNatKinds) {
  struct Case {
    const char* host;
    const char* mine;  // the reflectors' look
    testkit::udp::NatLook look;
    bool samePublic;
    std::vector<std::string> want;
  } cases[] = {
      {"cone", "cone", testkit::udp::NatLook::Cone, false, {"punch", "rdial", "wide"}},
      {"symmetric", "cone", testkit::udp::NatLook::Cone, false, {"rdial", "wide"}},
      {"symmetric", "symmetric", testkit::udp::NatLook::Symmetric, false, {"wide"}},
      {"cone", "", testkit::udp::NatLook::Cone, true, {}},  // NAT kinds are never asked
  };
  auto po = punchOptions();
  po.punches = po.dialsBack = po.birthday = po.v6 = false;
  punchHost_->setOptions(po);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.host) + "/" + c.mine + (c.samePublic ? "/same" : ""));
    addHost(c.host, c.samePublic);
    refl_.setLook(c.look);
    const auto before = requestKinds().size();
    auto a = makeApp(failingLimits());
    auto relayed = connectRelayed(*a);
    runRound(2s, 5s);
    auto kinds = requestKinds();
    EXPECT_EQ(std::vector<std::string>(kinds.begin() + before, kinds.end()), c.want);
    EXPECT_EQ(cliOf(*a), relayed);
    EXPECT_EQ(statusOf(*a), c.samePublic ? "same network, no direct path" : "");
    {
      std::lock_guard lk(a->mu);
      EXPECT_EQ(a->myNATKind, c.mine);
    }
    a->disconnect();
    clock.advance(1h);  // the search notices and ends
  }
}

TEST_F(UpgradeTest, TheWindowPausesThenReprobesAndBirthdayPunchesAreSpaced) {
  auto po = punchOptions();
  po.punches = po.dialsBack = po.birthday = po.v6 = false;
  punchHost_->setOptions(po);
  refl_.setLook(testkit::udp::NatLook::Symmetric);
  addHost("symmetric");
  auto a = makeApp(failingLimits());
  auto relayed = connectRelayed(*a);
  // Rounds after 2, 5, 8, 11 s: birthday punches only at least 12 s apart
  // (rounds at 2, 7 — skipped —, 15, 26 — skipped —, 40).
  const base::Duration pauses[] = {2s, 5s, 8s, 11s, 14s, 15s};
  int wides = 0;
  std::vector<int> perRound;
  for (std::size_t i = 0; i + 1 < std::size(pauses); ++i) {
    runRound(pauses[i], pauses[i + 1]);
    const auto k = requestKinds();
    wides = static_cast<int>(std::count(k.begin(), k.end(), "wide"));
    perRound.push_back(wides);
  }
  EXPECT_EQ(perRound, (std::vector<int>{1, 1, 2, 2, 3}));
  // The first round began at 2 s: the window closes 120 s later, after the
  // 15 s pauses, and the re-probes follow every 300 s without a birthday
  // punch.
  int guard = 0;
  while (sleepsOf(300s) == 0 && guard++ < 20) {
    const auto n = sleepsOf(15s);
    ASSERT_TRUE(advanceUntil(15s, [&] { return sleepsOf(15s) > n || sleepsOf(300s) > 0; }));
  }
  ASSERT_GE(sleepsOf(300s), 1u);
  EXPECT_TRUE(quietHas("upgrade: no direct path within 2m0s — staying on relay"));
  const auto before = requestKinds().size();
  runRound(300s, 300s);
  auto k = requestKinds();
  EXPECT_EQ(std::vector<std::string>(k.begin() + before, k.end()), std::vector<std::string>{});  // both symmetric
  EXPECT_EQ(statusOf(*a), "");
  EXPECT_EQ(cliOf(*a), relayed);
}

TEST_F(UpgradeTest, AHandoffAfterADisconnectClosesTheNewLink) {
  auto a = makeApp(punchLimits());
  auto relayed = connectRelayed(*a);
  auto fresh = paths().tryPunch(*a, kID);
  ASSERT_TRUE(fresh);
  ASSERT_TRUE(viewerapp::upgradeHandshake(*a, fresh, relayed));
  a->disconnect();
  EXPECT_FALSE(viewerapp::handoffTo(*a, fresh, relayed, kID));
  EXPECT_EQ(cliOf(*a), nullptr);
  // The new link is closed: this end neither reads nor sends on it any
  // more (a punched path has no closing packet; the host notices through
  // its idle limit).
  ASSERT_EQ(host_->sessions().size(), 2u);
  (void)fresh->transport()->SetReadDeadline(std::chrono::steady_clock::now() + kPatience);
  base::Result<base::Bytes> r;
  while ((r = fresh->transport()->ReadMsg())) {
  }
  EXPECT_FALSE(r.error().timeout()) << "the link was left open: " << r.error().message();
  EXPECT_FALSE(fresh->send(viewerapp::chControl, base::asBytes(std::string_view("{}"))));
  EXPECT_EQ(a->recalledPath(kID), "");
}

TEST_F(UpgradeTest, NoDeviceIdMeansNoSearch) {
  auto a = makeApp(punchLimits(), "");
  a->connect();
  ASSERT_TRUE(eventually([&] { return stateOf(*a) == viewerapp::stConnected; }));
  EXPECT_TRUE(eventually([&] {
    std::lock_guard lk(a->mu);
    return a->p2pGaveUp;
  }));
  EXPECT_EQ(sleepsOf(2s), 0u);
}

}  // namespace
