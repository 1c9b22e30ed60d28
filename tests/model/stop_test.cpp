// Stopping an attempt at each of its stages, and the model's lock against a
// host that stalls: no call waits behind a dial, a key exchange or a send.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <vector>

#include "base/tasks.hpp"

#include "fixture.hpp"

namespace modeltest {
namespace {

using namespace viewerapp;

// Runs f on a thread of its own; the future tells when it returned.
std::future<void> async(std::function<void()> f) { return std::async(std::launch::async, std::move(f)); }

bool returnsWithin(std::future<void>& f, std::chrono::milliseconds d) {
  return f.wait_for(d) == std::future_status::ready;
}

// A model call that must not wait for the network: a few milliseconds at
// most; the limit only catches a call that waits for a dial or a send.
template <class F>
bool quick(F f) {
  auto fut = async(f);
  return returnsWithin(fut, 3s);
}

TEST_F(ModelTest, AStopDuringTheAddressDialEndsTheAttemptAtOnce) {
  host.acceptStreams(/*delay=*/1500ms);
  auto a = hostApp();
  auto running = async([&] { a->connect(); });
  ASSERT_TRUE(eventually([&] { return host.streamRequests().size() == 1; }));
  EXPECT_TRUE(a->connectingNow());
  EXPECT_TRUE(quick([&] { a->stopConnecting(); }));
  EXPECT_EQ(stateOf(*a), stNotConnected);
  EXPECT_EQ(errOf(*a), "stopped");
  EXPECT_TRUE(logHas(*a, "connection attempt stopped"));

  // The dial ends later; its link is closed and nothing else changes.
  ASSERT_TRUE(returnsWithin(running, kPatience));
  EXPECT_EQ(stateOf(*a), stNotConnected);
  EXPECT_EQ(errOf(*a), "stopped");
  EXPECT_FALSE(hasClient(*a));
  EXPECT_FALSE(a->connectingNow());
  for (auto& s : host.sessions()) EXPECT_TRUE(s->waitEnded(kPatience));
  EXPECT_FALSE(reconnecting(*a));
}

TEST_F(ModelTest, AStopDuringTheKeyExchangeReadsAsStopped) {
  auto s = host.script();
  s.silentHandshake = true;  // the host never answers the exchange
  host.setScript(s);
  auto a = hostApp();
  auto running = async([&] { a->connect(); });
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lk(a->mu);
    return a->connPhase == 1;
  }));
  // The model answers while the exchange waits on the host.
  EXPECT_TRUE(quick([&] { (void)a->logSnapshot(); }));
  EXPECT_TRUE(quick([&] { (void)a->transportLabel(); }));
  EXPECT_TRUE(quick([&] { (void)a->sessionElapsed(); }));
  EXPECT_TRUE(quick([&] { a->stopConnecting(); }));
  // The exchange is broken at once, not after its own time limit.
  ASSERT_TRUE(returnsWithin(running, 5s));
  EXPECT_EQ(stateOf(*a), stNotConnected);
  EXPECT_EQ(errOf(*a), "stopped");
  EXPECT_FALSE(logContains(*a, "encrypted session could not be set up"));
  EXPECT_FALSE(hasClient(*a));
}

TEST_F(ModelTest, ADisconnectDuringTheKeyExchangeEndsIt) {
  auto s = host.script();
  s.silentHandshake = true;
  host.setScript(s);
  auto a = hostApp();
  auto running = async([&] { a->connect(); });
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lk(a->mu);
    return a->connPhase == 1;
  }));
  EXPECT_TRUE(quick([&] { a->disconnect(); }));
  ASSERT_TRUE(returnsWithin(running, 5s));
  EXPECT_EQ(stateOf(*a), stNotConnected);
  EXPECT_EQ(errOf(*a), "");
  EXPECT_FALSE(logContains(*a, "encrypted session could not be set up"));
}

TEST_F(ModelTest, AStopWhileTheHostAsksItsUserEndsTheAttempt) {
  auto s = host.script();
  s.consent = "";
  host.setScript(s);
  auto a = hostApp();
  a->connect();
  ASSERT_EQ(stateOf(*a), stWaiting);
  a->stopConnecting();
  EXPECT_EQ(stateOf(*a), stNotConnected);
  EXPECT_EQ(errOf(*a), "stopped");
  EXPECT_FALSE(hasClient(*a));
  auto hs = host.nextSession(kPatience);
  ASSERT_TRUE(hs);
  EXPECT_TRUE(hs->waitEnded(kPatience));
  EXPECT_FALSE(reconnecting(*a));

  // Once connected, stop is no way to end a session: disconnect is.
  s.consent = "accepted";
  host.setScript(s);
  auto b = connectedApp();
  b->stopConnecting();
  EXPECT_EQ(stateOf(*b), stConnected);
}

// The host's "accepted" that was already on its way when the user stopped
// the attempt arrives after the stop: it cannot bring the session back as
// "connected" without a link, nor count the target as live elsewhere.
TEST_F(ModelTest, ALateAcceptanceAfterAStopChangesNothing) {
  auto a = hostApp();
  std::shared_ptr<GateEnd> gate;
  dialOverPipe(*a, [&](testkit::PipeEndPtr e) {
    gate = std::make_shared<GateEnd>(std::move(e));
    gate->holdFirstControlRead = true;
    return gate;
  });
  a->connect();
  ASSERT_TRUE(gate);
  ASSERT_TRUE(gate->controlReadHeld.waitFor(kPatience));  // the consent is here, not yet handled
  EXPECT_EQ(stateOf(*a), stWaiting);
  a->stopConnecting();
  gate->releaseRead.fire();
  // Once the consent has been handled (taken or ignored), nothing changed.
  ASSERT_TRUE(eventually([&] {
    return quietHas("consent: \"accepted\" from a link that is no longer the session's") ||
           logHas(*a, "session accepted — browsing remote…");
  })) << quietText();
  EXPECT_EQ(stateOf(*a), stNotConnected);
  EXPECT_EQ(errOf(*a), "stopped");
  EXPECT_FALSE(hasClient(*a));
  EXPECT_FALSE(targetIsLive(liveTargetKey(host.ip(), host.port())));
  EXPECT_FALSE(logHas(*a, "session accepted — browsing remote…"));
  auto hs = host.nextSession(kPatience);
  ASSERT_TRUE(hs);
  EXPECT_TRUE(hs->waitEnded(kPatience));
  EXPECT_FALSE(reconnecting(*a));
}

TEST_F(ModelTest, NoLockIsHeldWhileASendIsStuck) {
  auto a = hostApp();
  dialOverPipe(*a);
  a->connect();
  ASSERT_TRUE(eventually([&] { return stateOf(*a) == stConnected; }));
  auto end = pipe(0);
  ASSERT_TRUE(end);
  end->stallWrites(true);  // the host stopped reading

  auto stuck = async([&] { a->SendViewerMessage("are you there?"); });
  ASSERT_TRUE(eventually([&] { return end->stalledWriters() == 1; }));
  EXPECT_TRUE(quick([&] { (void)a->logSnapshot(); }));
  EXPECT_TRUE(quick([&] { (void)a->transportLabel(); }));
  EXPECT_TRUE(quick([&] { (void)a->hand.Lines(); }));
  EXPECT_TRUE(quick([&] { a->logf("still answering"); }));
  // The user's disconnect does not wait behind the stuck write, and breaks it.
  EXPECT_TRUE(quick([&] { a->disconnect(); }));
  EXPECT_TRUE(returnsWithin(stuck, 5s));
  EXPECT_EQ(stateOf(*a), stNotConnected);
}

// The tasks of a live session (its read loop, transfer worker and pointer
// flusher) end when the program's end asks them to, the host still
// connected: the link is broken, and no reconnect follows.
TEST_F(ModelTest, ALiveSessionsTasksEndWhenTheProgramsEndAsksThem) {
  std::mutex tasksMu;
  std::vector<std::unique_ptr<base::TaskThread>> tasks;  // under tasksMu
  setStateWorkRunner(
      [&](StateWork w) {
        std::lock_guard lk(tasksMu);
        tasks.push_back(std::make_unique<base::TaskThread>("session work", [w](std::stop_token) { w(); }));
      },
      [](std::string_view name) { return name == "session work"; });
  auto a = connectedApp();
  std::vector<std::unique_ptr<base::TaskThread>> running;
  {
    std::lock_guard lk(tasksMu);
    running.swap(tasks);
  }
  ASSERT_GE(running.size(), 3u);
  for (auto& t : running) t->request_stop();
  auto joined = async([&] {
    for (auto& t : running) t->join();
  });
  const bool ended = returnsWithin(joined, 5s);
  EXPECT_TRUE(ended) << "a session task did not end when asked to stop";
  if (!ended) {
    a->disconnect();  // ends them the user's way, so the test can go on
    ASSERT_TRUE(returnsWithin(joined, kPatience));
  }
  EXPECT_FALSE(hasClient(*a));
  ASSERT_FALSE(host.sessions().empty());
  EXPECT_TRUE(host.sessions()[0]->waitEnded(kPatience));
  // The session is over, not lost: it is not dialled again.
  std::this_thread::sleep_for(200ms);
  EXPECT_FALSE(reconnecting(*a));
  EXPECT_TRUE(quietHas("session end: the program ends — no reconnect"));
  setStateWorkRunner({});
  std::vector<std::unique_ptr<base::TaskThread>> later;
  {
    std::lock_guard lk(tasksMu);
    later.swap(tasks);
  }
  later.clear();  // work the session started meanwhile, asked to stop and joined
}

}  // namespace
}  // namespace modeltest
