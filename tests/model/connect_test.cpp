// A session against the host and relay doubles on the loopback: connecting
// by address and by ID (direct and relayed), the announcement, the host's
// consent and refusals, failures with their texts, and the remembered paths.
#include <gtest/gtest.h>

#include "base/signal.hpp"
#include "fixture.hpp"
#include "net/tcp.hpp"
#include "viewerapp/session/addrbook.hpp"
#include "viewerapp/session/data_protect.hpp"
#include "viewerapp/session/e2e_viewer.hpp"
#include "viewerapp/session/prefs.hpp"
#include "viewerapp/links/direct.hpp"
#include "viewerapp/session/registry.hpp"

namespace modeltest {
namespace {

using namespace viewerapp;

TEST_F(ModelTest, ConnectsByAddressWaitsForConsentThenConnects) {
  auto s = host.script();
  s.consent = "";  // the host's user has not answered yet
  host.setScript(s);
  auto a = hostApp();
  a->connect();

  EXPECT_EQ(stateOf(*a), stWaiting);
  EXPECT_EQ(String(stateOf(*a)), "waiting for the user to accept…");
  EXPECT_TRUE(hasClient(*a));
  {
    std::lock_guard lk(a->mu);
    EXPECT_FALSE(a->viaRelay);
    EXPECT_FALSE(a->p2p);
    EXPECT_FALSE(a->dialing);
    EXPECT_EQ(a->connPhase, 2);
  }
  EXPECT_EQ(a->transportLabel(), "LAN");

  // The announcement.
  auto hs = host.nextSession(kPatience);
  ASSERT_TRUE(hs);
  auto info = hs->waitCtrl("viewerinfo", kPatience);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->Version, "3.0.38");
  EXPECT_EQ(info->Platform, "linux");
  EXPECT_EQ(info->Name, viewerDisplayName());
  EXPECT_EQ(info->Codecs, (std::vector<std::string>{"h264", "jpeg"}));
  EXPECT_EQ(hs->request().member("device"), kDevice);
  EXPECT_EQ(hs->request().member("role"), "control");
  EXPECT_FALSE(targetIsLive(liveTargetKey(host.ip(), host.port())));

  // Consent: connected, counted, remembered, the remote folder asked for.
  wire::Msg ok = msg("consent");
  ok.State = "accepted";
  ASSERT_TRUE(hs->sendCtrl(ok));
  ASSERT_TRUE(eventually([&] { return stateOf(*a) == stConnected; }));
  EXPECT_TRUE(eventually([&] { return logHas(*a, "session accepted — browsing remote…"); }));
  EXPECT_TRUE(targetIsLive(liveTargetKey(host.ip(), host.port())));
  EXPECT_TRUE(anySessionActive());
  EXPECT_EQ(a->liveKeyOf(), "addr:127.0.0.1:" + std::to_string(host.port()));
  auto list = hs->waitCtrl("fs-list", kPatience);
  ASSERT_TRUE(list);
  {
    std::lock_guard lk(a->mu);
    EXPECT_EQ(list->ID, a->files.remoteSeq);
    EXPECT_TRUE(a->files.remotePending);
    EXPECT_TRUE(a->sessionStart.has_value());
  }
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lk(a->mu);
    return !a->prefs.Book.empty();
  }));
  EXPECT_EQ(readPrefsRaw().Book.at(0).Addr, host.ip());

  // The user ends it: a goodbye to the host, no reconnect, both counts gone.
  a->disconnect();
  EXPECT_EQ(stateOf(*a), stNotConnected);
  EXPECT_EQ(errOf(*a), "");
  // The goodbye has 100 ms to go out; on a machine too loaded for that the
  // link is broken instead, and the quiet log says so.
  if (quietHas("session bye: sent to the host")) {
    auto bye = hs->waitCtrl("bye", kPatience);
    ASSERT_TRUE(bye);
    EXPECT_EQ(bye->Text, "the operator disconnected");
  } else {
    EXPECT_TRUE(quietHas("session bye: could not be sent"));
  }
  EXPECT_FALSE(anySessionActive());
  EXPECT_FALSE(targetIsLive(liveTargetKey(host.ip(), host.port())));
  EXPECT_TRUE(hs->waitEnded(kPatience));
  EXPECT_FALSE(reconnecting(*a));
}

TEST_F(ModelTest, ConnectsByIDOverTheQuickDirectPath) {
  withRelay(/*direct=*/true);
  auto a = makeApp("123 456 7890");
  // The quick dial's own limit (about a second) is what a busy machine's
  // sanitizer build missed now and then, and the relay carried the session;
  // this checks which road is taken when the direct one answers, so the
  // direct dial gets the fixture's patience.
  viewerapp::dialSeams s = a->dialers();
  s.direct = [direct = s.direct](const relay::Candidates& c, std::string_view id, std::string_view device,
                                 bool control, base::Duration, const viewerapp::wrongHostFunc& wrongHost) {
    return direct(c, id, device, control, kPatience, wrongHost);
  };
  a->setDialSeams(std::move(s));
  a->connect();
  ASSERT_TRUE(eventually([&] { return stateOf(*a) == stConnected; })) << errOf(*a);
  {
    std::lock_guard lk(a->mu);
    EXPECT_EQ(a->host, kID);  // stored without blanks
    EXPECT_TRUE(a->p2p);
    EXPECT_FALSE(a->viaRelay);
    EXPECT_EQ(a->p2pKind, "LAN");
  }
  EXPECT_EQ(a->transportLabel(), "P2P · LAN");
  EXPECT_EQ(a->liveKeyOf(), std::string("id:") + kID);
  EXPECT_EQ(a->recalledPath(kID), "LAN");
  EXPECT_EQ(recalledPathIn(readPrefsRaw().Book, kID), "LAN");
  EXPECT_TRUE(relay_->requests("viewer").empty());  // the relay carried nothing
  EXPECT_TRUE(upgrades().empty());
}

TEST_F(ModelTest, ConnectsByIDThroughTheRelayAndStartsTheUpgrade) {
  withRelay(/*direct=*/false);
  auto a = makeApp(kID);
  a->connect();
  ASSERT_TRUE(eventually([&] { return stateOf(*a) == stConnected; })) << errOf(*a);
  {
    std::lock_guard lk(a->mu);
    EXPECT_TRUE(a->viaRelay);
    EXPECT_FALSE(a->p2p);
    EXPECT_EQ(a->p2pKind, "");
  }
  EXPECT_EQ(a->transportLabel(), "relay");
  EXPECT_EQ(a->transportColor(), pathTone::muted);
  EXPECT_EQ(relay_->requests("viewer").size(), 1u);
  ASSERT_TRUE(eventually([&] { return upgrades().size() == 1; }));
  EXPECT_EQ(upgrades()[0], kID);
  EXPECT_TRUE(quietHas("connect: no quick direct path — relay"));
}

// Dialling an ID while another machine answers first at one of the host's
// LAN addresses: that machine is passed over and the session goes through
// the relay to the host that has the ID.
TEST_F(ModelTest, AnotherMachineAtTheHostsAddressIsPassedOverForTheRelay) {
  testkit::HostOptions o;
  o.ip = "127.0.0.2";
  o.id = "2222222222";
  testkit::HostDouble other(o);
  withRelay(/*direct=*/false);
  testkit::RelayHost h;
  h.candidates = {{"reflexive", "127.0.0.9"}, {"lan", {other.ip()}}, {"port", other.port()}};
  h.serve = [this](std::shared_ptr<vtransport::Transport> t) { host.serveSession(std::move(t)); };
  relay_->addHost(kID, std::move(h));

  auto a = makeApp(kID);
  a->connect();
  ASSERT_TRUE(eventually([&] { return stateOf(*a) == stConnected; })) << errOf(*a);
  {
    std::lock_guard lk(a->mu);
    EXPECT_TRUE(a->viaRelay);
    EXPECT_FALSE(a->p2p);
  }
  EXPECT_TRUE(other.streamRequests().empty());
  EXPECT_TRUE(other.sessions().empty());
  EXPECT_EQ(host.sessions().size(), 1u);
  EXPECT_TRUE(logHas(*a, "another machine (ID 2222222222) answered at a LAN address of 1234567890 — not used"));
  EXPECT_TRUE(quietHas("direct: the LAN endpoint answered as host 2222222222, not 1234567890 — passed over"));
  EXPECT_EQ(a->liveKeyOf(), std::string("id:") + kID);
  other.stop();
}

// The target dialled is the last used one: a model made without a target
// (a start with "-connect" alone) takes it, an ID without its blanks.
TEST_F(ModelTest, TheTargetDialledBecomesTheLastUsedOne) {
  auto a = connectedApp();
  ASSERT_TRUE(eventually([&] {
    auto p = loadPrefs();
    return p.Host == host.ip() && p.Port == host.port();
  }));
  auto next = makeApp("", 0);
  {
    std::lock_guard lk(next->mu);
    EXPECT_EQ(next->host, host.ip());
    EXPECT_EQ(next->port, host.port());
  }
  withRelay(/*direct=*/false);
  auto byID = makeApp("123 456 7890");
  byID->connect();
  ASSERT_TRUE(eventually([&] { return stateOf(*byID) == stConnected; })) << errOf(*byID);
  ASSERT_TRUE(eventually([&] { return loadPrefs().Host == kID; }));
  auto after = makeApp("", 0);
  std::lock_guard lk(after->mu);
  EXPECT_EQ(after->host, kID);
}

TEST_F(ModelTest, RefusalsAndTheirTexts) {
  struct Case {
    std::string consent;
    connState state;
    std::string text;
    std::string log;
  };
  const Case cases[] = {
      {"declined", stDeclined, "The person at that machine declined the session.", "the user declined the session"},
      {"busy", stDeclined, "That machine is already being asked about another session. Try again in a moment.",
       "that machine is already being asked to approve another session — try again in a moment"},
      {"timeout", stDeclined,
       "Nobody answered at that machine — the request timed out. Ring the desk, or try again when somebody is "
       "there.",
       "nobody answered at that machine — the request timed out"},
      {"kicked", stEnded, "The other side ended this session.", "the other side ended this session — not reconnecting"},
      {"stopped", stEnded,
       "That device stopped sharing. It will be reachable again when the person there starts sharing.",
       "that device stopped sharing — not reconnecting"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.consent);
    auto s = host.script();
    s.consent = c.consent;
    host.setScript(s);
    auto a = hostApp();
    a->connect();
    ASSERT_TRUE(eventually([&] { return stateOf(*a) == c.state; })) << String(stateOf(*a));
    EXPECT_EQ(errOf(*a), c.text);
    EXPECT_TRUE(eventually([&] { return logHas(*a, c.log); }));
    EXPECT_FALSE(hasClient(*a));
    auto hs = host.nextSession(kPatience);
    ASSERT_TRUE(hs);
    EXPECT_TRUE(hs->waitEnded(kPatience));  // the link is closed
    {
      std::lock_guard lk(a->mu);
      EXPECT_TRUE(a->manualDisconnect);
    }
    EXPECT_FALSE(reconnecting(*a));
  }
}

TEST_F(ModelTest, PinAndPendingKeepTheSessionWaiting) {
  auto s = host.script();
  s.consent = "pin";
  host.setScript(s);
  auto a = hostApp();
  a->connect();
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lk(a->mu);
    return a->needPin;
  }));
  EXPECT_EQ(stateOf(*a), stWaiting);
  auto hs = host.nextSession(kPatience);
  ASSERT_TRUE(hs);

  // An empty PIN sends nothing but clears the error.
  {
    std::lock_guard lk(a->mu);
    a->pinErr = "old";
  }
  a->submitPin("");
  {
    std::lock_guard lk(a->mu);
    EXPECT_EQ(a->pinErr, "");
  }
  a->submitPin("482913");
  auto pin = hs->waitCtrl("pin", kPatience);
  ASSERT_TRUE(pin);
  EXPECT_EQ(pin->Text, "482913");
  EXPECT_TRUE(logHas(*a, "PIN sent…"));
  EXPECT_EQ(hs->ctrlSeen().size(), 2u);  // viewerinfo and the one PIN

  wire::Msg bad = msg("consent");
  bad.State = "pin-bad";
  ASSERT_TRUE(hs->sendCtrl(bad));
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lk(a->mu);
    return a->pinErr == "Wrong PIN — try again.";
  }));
  EXPECT_EQ(stateOf(*a), stWaiting);

  wire::Msg ok = msg("consent");
  ok.State = "accepted";
  ASSERT_TRUE(hs->sendCtrl(ok));
  ASSERT_TRUE(eventually([&] { return stateOf(*a) == stConnected; }));
  {
    std::lock_guard lk(a->mu);
    EXPECT_FALSE(a->needPin);
    EXPECT_EQ(a->pinErr, "");
  }
  // The host's word counts: "pending" after "accepted" waits again.
  wire::Msg pending = msg("consent");
  pending.State = "pending";
  ASSERT_TRUE(hs->sendCtrl(pending));
  ASSERT_TRUE(eventually([&] { return stateOf(*a) == stWaiting; }));
  EXPECT_FALSE(anySessionActive());
}

TEST_F(ModelTest, FailedAttemptsAndTheirTexts) {
  withRelay(false);
  // The host is offline: refused at the lookup, the relay never dialled.
  relay_->setOnline(kID, false);
  auto off = makeApp("123 456 7890");
  off->connect();
  EXPECT_EQ(stateOf(*off), stError);
  EXPECT_EQ(errOf(*off),
            "Host 123 456 7890 is not reachable through the relay right now. Check that it is running. A machine on "
            "your own network can still be reached by typing its address.");
  EXPECT_TRUE(logHas(*off, "connect refused: " + errOf(*off)));
  EXPECT_TRUE(relay_->requests("viewer").empty());
  EXPECT_FALSE(off->connectingNow());

  // Nothing listens on the port of a typed address.
  auto l = net::listenTcp(net::Addr(net::IP::loopbackV4(), 0));
  ASSERT_TRUE(l);
  const int closedPort = (*l)->addr().port;
  (void)(*l)->close();
  auto closed = makeApp("127.0.0.1", closedPort);
  closed->connect();
  EXPECT_EQ(stateOf(*closed), stError);
  const std::string p = std::to_string(closedPort);
  EXPECT_EQ(errOf(*closed), "127.0.0.1:" + p + " answered, but nothing is listening on port " + p +
                                " — is VYR running on that machine?");
  EXPECT_TRUE(logContains(*closed, "connect failed: "));

  // The host refuses the link with a reason: shown as the host gave it.
  host.refuseStreams("this machine only takes sessions from its owner");
  auto refused = hostApp();
  refused->connect();
  EXPECT_EQ(stateOf(*refused), stError);
  EXPECT_EQ(errOf(*refused), "this machine only takes sessions from its owner");
}

TEST_F(ModelTest, ARelayThatDoesNotAnswer) {
  relay::Settings s;
  s.plainEndpoint = "ws://127.0.0.1:9/ws";
  s.secureEndpoint = "ws://127.0.0.1:9/relay";
  s.tokenKey = kRelayKey;
  relayClient_ = std::make_unique<relay::Client>(s);
  auto a = makeApp(kID);
  a->connect();
  EXPECT_EQ(stateOf(*a), stError);
  EXPECT_EQ(errOf(*a),
            "The relay did not answer, so 123 456 7890 cannot be reached by its number. A machine on your own network "
            "can still be reached by typing its address.");
}

TEST_F(ModelTest, AWrongKeyFailsTheKeyExchangeAndNoKeyIsLogged) {
  const std::string viewerKey = "QX7M-4KTD-WN9P-H3RB";
  ASSERT_TRUE(setE2EKeyForHost(host.ip(), viewerKey));
  auto s = host.script();
  s.key = "a-different-key-entirely";
  host.setScript(s);
  auto a = hostApp();
  a->connect();
  EXPECT_EQ(stateOf(*a), stError);
  EXPECT_EQ(errOf(*a), "The encrypted session could not be set up — open Details for the reason.");
  EXPECT_TRUE(logHas(*a, "the encrypted session could not be set up — check the key, or try again in a moment"));
  EXPECT_TRUE(quietHas("connect: e2e handshake failed: "));
  EXPECT_FALSE(logContains(*a, "could not be read"));
  for (const auto& l : a->logSnapshot()) {
    EXPECT_EQ(l.find(viewerKey), std::string::npos) << l;
    EXPECT_EQ(l.find("a-different-key"), std::string::npos) << l;
  }
  EXPECT_EQ(quietText().find(viewerKey), std::string::npos);
  EXPECT_EQ(quietText().find("a-different-key"), std::string::npos);
}

// The host's own key was saved but can no longer be read (what unlocks the
// saved keys is gone): the attempt fails, and the log says that the key
// must be entered again rather than only "check the key"; a wrong key
// typed by the user says nothing of the kind.
TEST_F(ModelTest, AKeyThatCannotBeReadIsToldToBeEnteredAgain) {
  const std::string hostKey = "QX7M-4KTD-WN9P-H3RB";
  ASSERT_TRUE(setE2EKeyForHost(host.ip(), hostKey));
  auto s = host.script();
  s.key = hostKey;
  host.setScript(s);
  const std::string again =
      "the key saved for this machine could not be read on this computer — enter it again (key chip or connect "
      "form) and save it";
  {
    auto a = hostApp();
    a->connect();
    ASSERT_TRUE(eventually([&] { return stateOf(*a) == stConnected; })) << errOf(*a);
    a->disconnect();
  }
  // The first session's own saves of the preferences (the target it dialled)
  // end before the key file goes: each reads the saved keys open and seals
  // them again, so one still running would make a new key file and seal
  // the key anew, readable after all.
  ASSERT_TRUE(eventually([] { return viewerapp::waitStateWorkIdle(std::chrono::milliseconds(20)); }));
  std::filesystem::remove(protectKeyPath(prefsPath().parent_path()));
  viewerapp::testing::forgetE2EKeyStore();
  auto a = hostApp();
  a->connect();
  EXPECT_EQ(stateOf(*a), stError);
  EXPECT_TRUE(logHas(*a, again));
  EXPECT_TRUE(logHas(*a, "the encrypted session could not be set up — check the key, or try again in a moment"));
  for (const auto& l : a->logSnapshot()) EXPECT_EQ(l.find(hostKey), std::string::npos) << l;
  // Entered again, the session is set up.
  ASSERT_TRUE(saveE2EKeyForHost(host.ip(), hostKey).written);
  auto b = hostApp();
  b->connect();
  EXPECT_TRUE(eventually([&] { return stateOf(*b) == stConnected; })) << errOf(*b);
  EXPECT_FALSE(logHas(*b, again));
}

TEST_F(ModelTest, ConnectWhileAClientOrADialExistsChangesNothing) {
  auto a = connectedApp();
  clientPtr before;
  {
    std::lock_guard lk(a->mu);
    before = a->cli;
  }
  const auto logBefore = a->logSnapshot();
  a->connect();
  {
    std::lock_guard lk(a->mu);
    EXPECT_EQ(a->cli, before);
    EXPECT_EQ(a->state, stConnected);
  }
  EXPECT_EQ(a->logSnapshot(), logBefore);
  EXPECT_EQ(host.sessions().size(), 1u);

  auto b = hostApp();
  {
    std::lock_guard lk(b->mu);
    b->dialing = true;
  }
  b->connect();
  EXPECT_EQ(stateOf(*b), stNotConnected);
  {
    std::lock_guard lk(b->mu);
    b->dialing = false;
  }
}

TEST_F(ModelTest, TheQuickDirectLimitFollowsTheRememberedPath) {
  withRelay(true);
  std::mutex m;
  std::vector<base::Duration> limits;
  auto d = seams();
  auto realDirect = d.direct;
  d.direct = [&](const relay::Candidates& c, std::string_view id, std::string_view dev, bool ctl, base::Duration t,
                 const viewerapp::wrongHostFunc& wrong) {
    {
      std::lock_guard lk(m);
      limits.push_back(t);
    }
    return realDirect(c, id, dev, ctl, t, wrong);
  };
  auto a = makeApp(kID);
  a->setDialSeams(d);
  {
    std::lock_guard lk(a->mu);
    a->prefs.Book = {{kID, kID, "", false, 0, "LAN"}};
  }
  a->connect();
  a->disconnect();
  {
    std::lock_guard lk(a->mu);
    a->prefs.Book = {{kID, kID, "", false, 0, ""}};
  }
  a->connect();
  std::lock_guard lk(m);
  EXPECT_EQ(limits, (std::vector<base::Duration>{std::chrono::seconds(3), std::chrono::milliseconds(1200)}));
}

// The remembered punched path: in time it carries the session; late, the
// session goes through the relay and the late link is closed.
TEST_F(ModelTest, TheStickyPathInTimeAndLate) {
  withRelay(false);
  struct Gate {
    base::Signal open;
    std::atomic<int> calls{0};
  };
  auto gate = std::make_shared<Gate>();
  std::atomic<bool> late{false};
  auto d = seams();
  d.sticky = [&, gate](App&, std::string_view, const pathStatusFunc&) -> clientPtr {
    gate->calls++;
    if (late) gate->open.wait();
    auto c = dialTimeout(host.ip(), host.port(), kDevice, true, 10s);
    if (!c) return nullptr;
    (*c)->pathKind = "hole-punch";
    (*c)->reverse = false;
    return *c;
  };

  auto a = makeApp(kID);
  a->setDialSeams(d);
  // The path is remembered in the file as a session would leave it: the
  // accepted session rewrites the book from the file on a task of its own,
  // which may come after the test has set the model's copy.
  auto rememberPunch = [&] {
    auto book = rememberPathInBook(kID, "hole-punch");
    ASSERT_TRUE(book) << book.error().what();
    std::lock_guard lk(a->mu);
    a->prefs.Book = std::move(*book);
  };
  rememberPunch();
  a->connect();
  ASSERT_TRUE(eventually([&] { return stateOf(*a) == stConnected; })) << errOf(*a) << "\n" << quietText();
  {
    std::lock_guard lk(a->mu);
    EXPECT_TRUE(a->p2p);
    EXPECT_EQ(a->p2pKind, "hole-punch");
  }
  EXPECT_TRUE(quietHas("connect: sticky path=hole-punch re-locked"));
  EXPECT_TRUE(relay_->requests("viewer").empty());
  a->disconnect();

  // Late: the attempt waits 5 s on the clock, then takes the relay.
  late = true;
  rememberPunch();
  const auto sessionsBefore = host.sessions().size();
  // Other work of the first session (the listing watchdog) may sleep on the
  // same clock: the test looks for the attempt's own 5 s wait.
  const auto from = clock.requested().size();
  std::thread t([&] { a->connect(); });
  const bool slept = eventually([&] { return sleptFor(clock, 5s, from) != 0; });
  clock.advance(5s);
  t.join();
  ASSERT_TRUE(slept) << quietText();
  ASSERT_TRUE(eventually([&] { return stateOf(*a) == stConnected; })) << errOf(*a);
  {
    std::lock_guard lk(a->mu);
    EXPECT_TRUE(a->viaRelay);
  }
  EXPECT_EQ(relay_->requests("viewer").size(), 1u);
  gate->open.fire();
  // The late link reaches the host and is closed by the viewer.
  ASSERT_TRUE(eventually([&] { return host.sessions().size() == sessionsBefore + 2; }));
  auto endedNow = [&] {
    auto sessions = host.sessions();
    int n = 0;
    for (auto i = sessionsBefore; i < sessions.size(); ++i)
      if (sessions[i]->ended()) ++n;
    return n;
  };
  EXPECT_TRUE(eventually([&] { return endedNow() >= 1; }));
  EXPECT_EQ(endedNow(), 1);  // the relayed session lives on
  EXPECT_EQ(gate->calls.load(), 2);
}

// The host answers "accepted" while the attempt is still between sending
// "viewerinfo" and moving to "waiting": the acceptance stands.
TEST_F(ModelTest, AnAcceptanceBeforeTheAttemptWaitsIsNotUndone) {
  auto a = hostApp();
  dialOverPipe(*a, [&](testkit::PipeEndPtr e) {
    auto gate = std::make_shared<GateEnd>(std::move(e));
    // "viewerinfo" has left; the attempt goes on only once the host's
    // answer was handled.
    gate->afterFirstControlWrite = [ap = a.get()] {
      EXPECT_TRUE(eventually([&] { return stateOf(*ap) == stConnected; }));
    };
    return gate;
  });
  a->connect();
  EXPECT_EQ(stateOf(*a), stConnected);
  EXPECT_TRUE(hasClient(*a));
  EXPECT_TRUE(targetIsLive(liveTargetKey(host.ip(), host.port())));
}

}  // namespace
}  // namespace modeltest
