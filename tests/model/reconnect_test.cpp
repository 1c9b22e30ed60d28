// How a session ends when its link goes: the reconnect loop with its waits
// on the fake clock, what stops it, and the close reports that must not
// start it (a replaced connection, a link that drops before the session
// waits for the host's answer).
#include <gtest/gtest.h>

#include <atomic>

#include "fixture.hpp"
#include "viewerapp/links/direct.hpp"

namespace modeltest {
namespace {

using namespace viewerapp;

std::shared_ptr<testkit::HostSession> onlySession(testkit::HostDouble& h) {
  auto s = h.sessions();
  return s.empty() ? nullptr : s.back();
}

// Advances the clock through one wait of the loop, which must already
// sleep: one millisecond short of it no attempt starts; at it, one does.
// Short of it, every sleeper has looked at the new time and the loop's
// sleeps on: an attempt, which follows its sleep, cannot have started.
void throughWait(base::FakeClock& clock, testkit::HostDouble& host, base::Duration wait) {
  const auto attempts = host.streamRequests().size();
  const auto asleep = clock.sleepersFor(wait);
  ASSERT_GE(asleep, 1u) << "the loop does not sleep the wait";
  clock.advance(wait - 1ms);
  ASSERT_TRUE(clock.awaitSleepersLooked(kPatience));
  EXPECT_EQ(clock.sleepersFor(wait), asleep) << "the wait ended before its time";
  EXPECT_EQ(host.streamRequests().size(), attempts) << "an attempt before the wait was over";
  clock.advance(1ms);
  EXPECT_TRUE(eventually([&] { return host.streamRequests().size() == attempts + 1; }));
}

// What the tab knows of a dropped link that the loop brings back.
linkLoss relinkOf(App& a) {
  std::lock_guard lk(a.mu);
  return a.relink;
}

// The link's own words, as the session log has them.
std::string loggedEnd(App& a) {
  for (const auto& l : a.logSnapshot())
    if (l.starts_with("session ended: ")) return l.substr(std::string_view("session ended: ").size());
  return {};
}

TEST_F(ModelTest, ADroppedSessionReconnectsAfterTheFirstWait) {
  auto a = connectedApp();
  const auto mark = clock.requested().size();
  auto hs = onlySession(host);
  ASSERT_TRUE(hs);
  hs->abort();

  ASSERT_TRUE(eventually([&] { return stateOf(*a) == stNotConnected; }));
  // The tab says it in its own words; the link's go to the logs, which
  // follow on the read task.
  EXPECT_EQ(errOf(*a), kLinkDroppedReconnecting);
  ASSERT_TRUE(eventually([&] { return !loggedEnd(*a).empty(); }));
  const std::string why = loggedEnd(*a);
  EXPECT_NE(why, kLinkDroppedReconnecting);
  EXPECT_TRUE(eventually([&] { return quietHas("session end: " + why + " manual=false"); }));
  EXPECT_FALSE(anySessionActive());
  ASSERT_TRUE(eventually([&] { return sleptFor(clock, 2s, mark) != 0; }));
  EXPECT_TRUE(reconnecting(*a));
  EXPECT_FALSE(logHas(*a, "auto-reconnecting…"));
  // The tab keeps its work and knows how far the loop is: the first
  // attempt, due when the first wait ends.
  {
    const linkLoss l = relinkOf(*a);
    EXPECT_TRUE(l.active);
    EXPECT_EQ(l.why, kLinkDroppedReconnecting);
    EXPECT_EQ(l.attempt, 1);
    EXPECT_EQ(l.attempts, 15);
    ASSERT_TRUE(l.nextTry.has_value());
    EXPECT_EQ(*l.nextTry - clock.now(), 2s);
  }

  // A second report of a drop while the loop runs starts no second loop.
  a->reconnectLoop();
  EXPECT_EQ(sleptFor(clock, 2s, sleptFor(clock, 2s, mark)), 0u);

  throughWait(clock, host, 2s);
  ASSERT_TRUE(eventually([&] { return logHas(*a, "reconnected"); }));
  EXPECT_TRUE(logHas(*a, "auto-reconnecting…"));
  EXPECT_TRUE(eventually([&] { return quietHas("auto-reconnect: reconnected"); }));
  EXPECT_TRUE(eventually([&] { return stateOf(*a) == stConnected; }));
  EXPECT_TRUE(eventually([&] { return !reconnecting(*a); }));
  EXPECT_EQ(host.sessions().size(), 2u);
  EXPECT_FALSE(relinkOf(*a).active) << "the session is back";
  EXPECT_EQ(errOf(*a), "");
}

TEST_F(ModelTest, TheWaitsFollowTheTableUntilTheLoopGivesUp) {
  auto a = connectedApp();
  host.refuseStreams("not now");
  std::size_t pos = clock.requested().size();
  onlySession(host)->abort();
  int attempt = 0;
  for (int w : kReconnectWaits) {
    const auto wait = std::chrono::seconds(w);
    ASSERT_TRUE(eventually([&] { return sleptFor(clock, wait, pos) != 0; })) << "no wait of " << w << " s";
    pos = sleptFor(clock, wait, pos);
    // Through every failed attempt the tab keeps its work and counts.
    const linkLoss l = relinkOf(*a);
    EXPECT_TRUE(l.active);
    EXPECT_EQ(l.attempt, ++attempt);
    EXPECT_TRUE(l.nextTry.has_value());
    throughWait(clock, host, wait);
  }
  ASSERT_TRUE(eventually([&] { return logHas(*a, "auto-reconnect gave up — connect manually when the machine is back"); }));
  // The quiet line and the end of the loop follow the log line.
  EXPECT_TRUE(eventually([&] { return quietHas("auto-reconnect: gave up"); }));
  EXPECT_TRUE(eventually([&] { return !reconnecting(*a); }));
  // Every attempt failed with the host's words, which the log keeps; none
  // stopped the loop. The tab gives its work up and says why.
  EXPECT_EQ(stateOf(*a), stError);
  EXPECT_EQ(errOf(*a), kReconnectGaveUp);
  EXPECT_FALSE(relinkOf(*a).active);
  EXPECT_TRUE(logHas(*a, "connect failed: not now"));
  int attempts = 0;
  for (const auto& l : a->logSnapshot())
    if (l == "auto-reconnecting…") ++attempts;
  EXPECT_EQ(attempts, 15);
  EXPECT_EQ(host.streamRequests().size(), 16u);
}

// A host that, after the session dropped, takes every new link through the
// key exchange and then drops it before it lets the session in: each
// attempt makes a link, and still the loop keeps to its fifteen attempts
// and their waits, then gives up and says so. The drop lands before the
// viewer's announcement is read, or after it while the viewer waits for
// the host's answer.
TEST_F(ModelTest, LinksThatDropBeforeTheSessionIsLetInStillEndTheLoop) {
  enum class DropAt { keyExchange, announcement };
  for (DropAt at : {DropAt::keyExchange, DropAt::announcement}) {
    SCOPED_TRACE(at == DropAt::keyExchange ? "dropped after the key exchange" : "dropped on the announcement");
    auto a = connectedApp();
    const auto before = host.sessions().size();
    auto live = onlySession(host);
    ASSERT_TRUE(live);
    auto s = host.script();
    s.consent = "";
    host.setScript(s);
    std::mutex droppersMu;
    std::vector<std::jthread> droppers;
    host.onSession([&, at](testkit::HostSession& hs) {
      if (at == DropAt::announcement) {
        hs.onCtrl("viewerinfo", [](testkit::HostSession& h, const wire::Msg&) { h.abort(); });
        return;
      }
      std::lock_guard lk(droppersMu);
      droppers.emplace_back([h = hs.shared_from_this()] {
        if (h->waitHandshake(kPatience) && h->keyed()) h->abort();
      });
    });
    std::size_t pos = clock.requested().size();
    live->abort();
    for (std::size_t i = 0; i < std::size(kReconnectWaits); ++i) {
      const auto wait = std::chrono::seconds(kReconnectWaits[i]);
      ASSERT_TRUE(eventually([&] { return sleptFor(clock, wait, pos) != 0; }))
          << "attempt " << i + 1 << " did not wait " << kReconnectWaits[i] << " s";
      pos = sleptFor(clock, wait, pos);
      clock.advance(wait);
      // The attempt's link is made, keyed, and dropped by the host.
      ASSERT_TRUE(eventually([&] {
        auto all = host.sessions();
        return all.size() == before + i + 1 && all.back()->ended();
      })) << "attempt " << i + 1;
      EXPECT_TRUE(host.sessions().back()->keyed());
    }
    ASSERT_TRUE(eventually([&] { return stateOf(*a) == stError && !reconnecting(*a); })) << errOf(*a);
    EXPECT_EQ(errOf(*a), kReconnectGaveUp);
    EXPECT_TRUE(logHas(*a, "auto-reconnect gave up — connect manually when the machine is back"));
    // No further attempt, however long the tab waits: once the session's
    // work has ended (a loop the last link's end started has found the
    // attempts used up), nothing sleeps on the clock to be woken, and time
    // moved on starts nothing.
    ASSERT_TRUE(eventually([] { return viewerapp::waitStateWorkIdle(20ms); })) << "the session's work did not end";
    for (int w : kReconnectWaits) clock.advance(std::chrono::seconds(w));
    ASSERT_TRUE(clock.awaitSleepersLooked());
    EXPECT_TRUE(viewerapp::waitStateWorkIdle(0ms)) << "work started after the loop gave up";
    EXPECT_EQ(host.sessions().size(), before + std::size(kReconnectWaits));
    EXPECT_FALSE(reconnecting(*a));
    {
      std::lock_guard lk(droppersMu);
      droppers.clear();
    }
    host.onSession({});
    s.consent = "accepted";
    host.setScript(s);
    a->disconnect();
  }
}

TEST_F(ModelTest, TheUserEndsTheLoopWithoutWaitingForIt) {
  auto a = connectedApp();
  const auto mark = clock.requested().size();
  onlySession(host)->abort();
  ASSERT_TRUE(eventually([&] { return sleptFor(clock, 2s, mark) != 0; }));
  ASSERT_TRUE(relinkOf(*a).active);
  a->disconnect();
  EXPECT_FALSE(relinkOf(*a).active);
  EXPECT_TRUE(eventually([&] { return !reconnecting(*a); }));
  EXPECT_FALSE(logHas(*a, "auto-reconnecting…"));
  EXPECT_EQ(host.streamRequests().size(), 1u);
  EXPECT_EQ(errOf(*a), "");
}

TEST_F(ModelTest, TheHostsGoodbyeStartsTheReconnectLoop) {
  auto a = connectedApp();
  ASSERT_TRUE(onlySession(host)->sendCtrl(msg("bye")));
  ASSERT_TRUE(eventually([&] { return stateOf(*a) == stNotConnected; }));
  EXPECT_TRUE(quietHas("session bye: received from the host"));
  {
    std::lock_guard lk(a->mu);
    EXPECT_FALSE(a->manualDisconnect);
  }
  EXPECT_TRUE(eventually([&] { return reconnecting(*a); }));
}

TEST_F(ModelTest, TheCloseReportOfAReplacedConnectionIsIgnored) {
  auto a = connectedApp();
  auto old = onlySession(host);
  // Another connection takes the session's place (as a move to a direct
  // path does); then the old one drops.
  auto c2 = dialTimeout(host.ip(), host.port(), kDevice, true, 10s);
  ASSERT_TRUE(c2);
  ASSERT_TRUE((*c2)->handshakeE2E(e2eKeyForHost(host.ip())));
  {
    std::lock_guard lk(a->mu);
    a->cli = *c2;
  }
  const auto before = a->logSnapshot();
  old->abort();
  ASSERT_TRUE(old->waitEnded(kPatience));
  std::this_thread::sleep_for(100ms);  // room for a report that must not come
  EXPECT_EQ(stateOf(*a), stConnected);
  EXPECT_EQ(a->logSnapshot(), before);
  EXPECT_FALSE(quietHas("session end:"));
  EXPECT_FALSE(reconnecting(*a));
}

// A transport that, when the first control message (the announcement) has
// gone out, drops the link and holds the sender until the model has seen
// the close: the drop lands between the announcement and the wait.
class DropOnAnnounce : public vtransport::Transport {
 public:
  DropOnAnnounce(testkit::PipeEndPtr inner, std::function<void()> afterDrop)
      : inner_(std::move(inner)), afterDrop_(std::move(afterDrop)) {}
  base::Status Close() override { return inner_->Close(); }
  base::Status Abort() override { return inner_->Abort(); }
  base::Result<base::Bytes> ReadMsg() override { return inner_->ReadMsg(); }
  base::Status SetReadDeadline(base::TimePoint t) override { return inner_->SetReadDeadline(t); }
  base::Status WriteMsg(base::ByteView m) override {
    auto st = inner_->WriteMsg(m);
    if (!m.empty() && m[0] == 2 && !dropped_.exchange(true)) {
      (void)inner_->Close();
      afterDrop_();
    }
    return st;
  }

 private:
  testkit::PipeEndPtr inner_;
  std::function<void()> afterDrop_;
  std::atomic<bool> dropped_{false};
};

TEST_F(ModelTest, ALinkThatDropsBeforeTheWaitEndsTheAttempt) {
  auto s = host.script();
  s.consent = "";
  host.setScript(s);
  auto a = hostApp();
  std::weak_ptr<App> weak = a;
  dialOverPipe(*a, [weak](testkit::PipeEndPtr end) -> vtransport::TransportPtr {
    return std::make_shared<DropOnAnnounce>(end, [weak] {
      auto app = weak.lock();
      if (app) (void)eventually([&] { return !hasClient(*app); }, 5s);
    });
  });
  a->connect();
  // Not left waiting for an answer on a link that is gone.
  EXPECT_EQ(stateOf(*a), stError);
  EXPECT_FALSE(hasClient(*a));
  EXPECT_FALSE(errOf(*a).empty());
  EXPECT_TRUE(logHas(*a, "connect failed: " + errOf(*a)));
  // The close itself was only logged: no session end, no reconnect. The
  // link's own task writes that line at the end of its close, which can
  // come after the attempt has already given up; the close report starts
  // nothing after it.
  EXPECT_TRUE(eventually([&] { return quietHas("session closed before live: "); }));
  EXPECT_FALSE(logContains(*a, "session ended"));
  EXPECT_FALSE(reconnecting(*a));
}

// A host whose records fail their integrity check after it accepted the
// session: the tab says so plainly (the link's own words go to the log),
// dials it again twice, and after the third such end in a row stops. An
// end of another kind between them starts the count again.
TEST_F(ModelTest, AHostWhoseRecordsFailTheirCheckIsRedialledTwiceThenNoMore) {
  using End = std::function<void(testkit::HostSession&)>;
  const End tampered = [](testkit::HostSession& h) {
    auto m = h.sealedMessage(1, base::Bytes{'f', 'r', 'a', 'm', 'e'});
    ASSERT_TRUE(m);
    (*m)[14] ^= 0x01;
    EXPECT_TRUE(h.writeRaw(*m));
  };
  const End replayed = [](testkit::HostSession& h) {
    auto m = h.sealedMessage(1, base::Bytes{'f'});
    ASSERT_TRUE(m);
    EXPECT_TRUE(h.writeRaw(*m));
    EXPECT_TRUE(h.writeRaw(*m));
  };
  const End reordered = [](testkit::HostSession& h) {
    auto first = h.sealedMessage(1, base::Bytes{'1'});
    auto second = h.sealedMessage(1, base::Bytes{'2'});
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(h.writeRaw(*second));
    EXPECT_TRUE(h.writeRaw(*first));
  };
  const End dropped = [](testkit::HostSession& h) { h.abort(); };
  struct Step {
    const char* what;
    End end;
    bool redialled;
    std::string_view text;  // what the tab says
  };
  const Step steps[] = {
      {"tampered", tampered, true, kIntegrityReconnecting},
      {"replayed", replayed, true, kIntegrityReconnecting},
      {"dropped", dropped, true, kLinkDroppedReconnecting},  // starts the count again
      {"tampered again", tampered, true, kIntegrityReconnecting},
      {"replayed again", replayed, true, kIntegrityReconnecting},
      {"out of order", reordered, false, kIntegrityGaveUp},
  };
  auto a = connectedApp();
  for (const auto& st : steps) {
    SCOPED_TRACE(st.what);
    auto hs = onlySession(host);
    ASSERT_TRUE(hs);
    const auto sessions = host.sessions().size();
    const auto mark = clock.requested().size();
    st.end(*hs);
    ASSERT_TRUE(eventually([&] { return !hasClient(*a) && !errOf(*a).empty(); }));
    EXPECT_EQ(errOf(*a), st.text);
    if (st.text != kLinkDroppedReconnecting) {
      EXPECT_TRUE(eventually([&] { return logContains(*a, "session ended: decrypt channel 1"); }));
    }
    if (st.redialled) {
      EXPECT_EQ(stateOf(*a), stNotConnected);
      ASSERT_TRUE(eventually([&] { return sleptFor(clock, 2s, mark) != 0; }));
      clock.advance(2s);
      ASSERT_TRUE(eventually([&] { return host.sessions().size() == sessions + 1 && stateOf(*a) == stConnected; }));
      ASSERT_TRUE(eventually([&] { return !reconnecting(*a); }));
      continue;
    }
    EXPECT_EQ(stateOf(*a), stError);
    EXPECT_TRUE(eventually([&] {
      return logHas(*a, "the host's messages failed their integrity check 3 times in a row — not reconnecting");
    }));
    // Nothing dials it again, however long the tab waits: no loop waits to,
    // and once every sleeper has looked at the time moved on, none has.
    EXPECT_FALSE(reconnecting(*a));
    EXPECT_EQ(clock.sleepersFor(std::chrono::seconds(kReconnectWaits[0])), 0u);
    for (int w : kReconnectWaits) clock.advance(std::chrono::seconds(w));
    ASSERT_TRUE(clock.awaitSleepersLooked(kPatience));
    EXPECT_FALSE(reconnecting(*a));
    EXPECT_EQ(host.sessions().size(), sessions);
  }
}

// What each dial asks the host for. The host's grant ("role") is its word
// on one connection only: a connection the user starts asks for the
// control the tab was opened with; a reconnect asks for what the user last
// chose on the tab (giving control up, asking for it).
TEST_F(ModelTest, EachDialAsksForWhatTheUserChoseNotWhatAHostGranted) {
  auto roleAsked = [&](std::size_t i) {
    EXPECT_TRUE(eventually([&] { return host.streamRequests().size() > i; }));
    const auto r = host.streamRequests();
    return i < r.size() ? r[i].member("role") : std::string("(no dial)");
  };
  auto grant = [&](App& a, const testkit::HostSessionPtr& hs, bool control) {
    wire::Msg m = msg("role");
    m.Control = control;
    ASSERT_TRUE(hs->sendCtrl(m));
    ASSERT_TRUE(eventually([&] { return a.controlAllowed() == control; }));
  };
  auto next = [&] {
    auto hs = host.nextSession(kPatience);
    EXPECT_TRUE(hs);
    return hs;
  };
  auto live = [](App& a) { return eventually([&] { return stateOf(a) == stConnected; }); };
  auto dropAndReconnect = [&](App& a, const testkit::HostSessionPtr& hs) {
    const auto mark = clock.requested().size();
    hs->abort();
    ASSERT_TRUE(eventually([&] { return sleptFor(clock, 2s, mark) != 0; }));
    clock.advance(2s);
    ASSERT_TRUE(live(a));
  };
  auto giveUp = [&](App& a, const testkit::HostSessionPtr& hs) {
    wire::Msg ask = msg("control-request");
    ask.From = 2;
    ask.Name = "Sam";
    ASSERT_TRUE(hs->sendCtrl(ask));
    ASSERT_TRUE(eventually([&] { return a.hand.Ask().has_value(); }));
    a.AnswerControlRequest(kAnswerWatch);
    ASSERT_TRUE(eventually([&] {
      for (const auto& m : hs->ctrlSeen())
        if (m.Kind == "control-response") return true;
      return false;
    }));
  };

  // A tab opened to steer; the host lets this connection only watch.
  auto a = connectedApp();
  EXPECT_EQ(roleAsked(0), "control");
  auto hs = next();
  grant(*a, hs, false);
  // The user connects again: control, as the tab was opened.
  a->disconnect();
  a->connect();
  ASSERT_TRUE(live(*a));
  EXPECT_EQ(roleAsked(1), "control");
  hs = next();
  grant(*a, hs, false);
  // The link drops: the reconnect asks what the user chose, still control.
  dropAndReconnect(*a, hs);
  EXPECT_EQ(roleAsked(2), "control");
  hs = next();
  // The user gives control up and keeps watching; the reconnect only watches.
  giveUp(*a, hs);
  grant(*a, hs, false);
  dropAndReconnect(*a, hs);
  EXPECT_EQ(roleAsked(3), "view");
  EXPECT_FALSE(a->controlAllowed());
  hs = next();
  // The user asks for control again; the next reconnect asks for it.
  a->RequestControl("");
  ASSERT_TRUE(a->hand.Pending());
  dropAndReconnect(*a, hs);
  EXPECT_EQ(roleAsked(4), "control");
  hs = next();
  // Given up again, then a connection the user starts: control, as opened.
  giveUp(*a, hs);
  a->disconnect();
  a->connect();
  ASSERT_TRUE(live(*a));
  EXPECT_EQ(roleAsked(5), "control");
  EXPECT_TRUE(a->controlAllowed()) << "input rights as asked until the host's grant";
  hs = next();

  // A tab opened to watch, which the host let steer: the user's next
  // connection asks only to watch again.
  auto b = hostApp(false);
  b->connect();
  ASSERT_TRUE(live(*b));
  EXPECT_EQ(roleAsked(6), "view");
  auto hb = next();
  grant(*b, hb, true);
  b->disconnect();
  b->connect();
  ASSERT_TRUE(live(*b));
  EXPECT_EQ(roleAsked(7), "view");
  EXPECT_FALSE(b->controlAllowed());
}

}  // namespace
}  // namespace modeltest
