// Probes, watches and punch requests against the relay double.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>

#include "base/json.hpp"
#include "fixture.hpp"
#include "relay/exchange.hpp"

namespace {

using namespace relaytest;
using testkit::RelayReply;
using testkit::WsFrame;

TEST_F(RelayTest, ProbeOneHost) {
  relay.addHost(kHost, testkit::RelayHost{});
  auto on = client.Probe(kHost);
  ASSERT_TRUE(on.has_value()) << on.error().message();
  EXPECT_TRUE(*on);
  relay.setOnline(kHost, false);
  on = client.Probe(kHost);
  ASSERT_TRUE(on.has_value());
  EXPECT_FALSE(*on);

  auto reqs = relay.requests("probe");
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_TRUE(reqs[0].tokenValid) << reqs[0].tokenReason;
  // A probe carries no account.
  client.SetAccount("acct");
  (void)client.Probe(kHost);
  EXPECT_FALSE(relay.requests("probe").at(2).body.contains("account"));

  // A "probe" answer without "online" means offline; an error is no answer.
  relay.script("probe", RelayReply{RelayReply::Kind::Silence, "", {WsFrame{true, R"({"type":"probe"})"}}});
  on = client.Probe(kHost);
  ASSERT_TRUE(on.has_value());
  EXPECT_FALSE(*on);
  shortWaits(300ms);
  relay.script("probe", RelayReply{RelayReply::Kind::Error, "refused", {}});
  on = client.Probe(kHost);
  ASSERT_FALSE(on.has_value());
  EXPECT_TRUE(on.error().timeout()) << on.error().message();
}

TEST_F(RelayTest, ProbeManyHosts) {
  relay.addHost("1111111111", testkit::RelayHost{});
  relay.addHost("2222222222", testkit::RelayHost{});
  relay.setOnline("2222222222", false);

  relay::PresenceMap m{{"stale", true}};
  ASSERT_TRUE(client.ProbeMany({}, m).has_value());
  EXPECT_TRUE(m.empty());
  EXPECT_EQ(relay.connections(), 0);

  ASSERT_TRUE(client.ProbeMany({"1111111111", "2222222222", "3333333333"}, m).has_value());
  EXPECT_EQ(m, (relay::PresenceMap{{"1111111111", true}, {"2222222222", false}, {"3333333333", false}}));
  auto reqs = relay.requests("probe");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_TRUE(reqs[0].tokenValid) << reqs[0].tokenReason;
  EXPECT_EQ(reqs[0].body["targets"].size(), 3u);

  // An answer object that lacks an ID leaves it out.
  relay.onRequest([](const testkit::RelayRequest& r) -> std::optional<std::vector<WsFrame>> {
    if (!r.body.contains("targets")) return std::nullopt;
    return std::vector<WsFrame>{WsFrame{true, R"({"type":"probe","online":{"1111111111":true}})"}};
  });
  ASSERT_TRUE(client.ProbeMany({"1111111111", "2222222222"}, m).has_value());
  EXPECT_EQ(m, (relay::PresenceMap{{"1111111111", true}}));
  relay.onRequest(nullptr);

  // A service that answers a batch with one bool is asked once per host.
  relay.answerBatchProbeWith(nlohmann::json(true));
  int before = relay.connections();
  ASSERT_TRUE(client.ProbeMany({"1111111111", "2222222222"}, m).has_value());
  EXPECT_EQ(m, (relay::PresenceMap{{"1111111111", true}, {"2222222222", false}}));
  EXPECT_EQ(relay.connections(), before + 3);
  relay.answerBatchProbeWith(nlohmann::json(nullptr));
  ASSERT_TRUE(client.ProbeMany({"2222222222"}, m).has_value());
  EXPECT_EQ(m, (relay::PresenceMap{{"2222222222", false}}));

  // When one of those single probes fails, what was learnt comes back with
  // the error. The wait also bounds the probes that are answered: at 300 ms
  // a loaded machine at times answered the first one too late.
  shortWaits(2s);
  relay.onRequest([](const testkit::RelayRequest& r) -> std::optional<std::vector<WsFrame>> {
    if (r.body.value("target", "") == "2222222222") return std::vector<WsFrame>{};  // no answer
    return std::nullopt;
  });
  auto st = client.ProbeMany({"1111111111", "2222222222", "3333333333"}, m);
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().timeout());
  EXPECT_EQ(m, (relay::PresenceMap{{"1111111111", true}}));
}

// Collects the tables a watch reports.
struct Updates {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<relay::PresenceMap> seen;

  void operator()(const relay::PresenceMap& m) {
    std::lock_guard lk(mu);
    seen.push_back(m);
    cv.notify_all();
  }
  bool waitFor(std::size_t n) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, 10s, [&] { return seen.size() >= n; });
  }
  relay::PresenceMap at(std::size_t i) {
    std::lock_guard lk(mu);
    return seen.at(i);
  }
};

// A watch on a thread of its own that is stopped and joined on every way out
// of the test: a failed check then fails this test alone instead of leaving
// a joinable thread behind, which would end the whole program.
class WatchThread {
 public:
  using Run = std::function<base::Status(std::stop_token)>;
  explicit WatchThread(Run run)
      : t_([this, run = std::move(run)] {
          result_ = run(stop_.get_token());
          ended_ = true;
        }) {}
  ~WatchThread() { (void)finish(); }
  WatchThread(const WatchThread&) = delete;
  WatchThread& operator=(const WatchThread&) = delete;

  // Whether the watch returned by itself (or was stopped and returned).
  bool ended() const { return ended_; }
  // Stops the watch, waits for it and gives what it returned.
  const base::Status& finish() {
    stop_.request_stop();
    if (t_.joinable()) t_.join();
    return result_;
  }

 private:
  std::stop_source stop_;
  base::Status result_;
  std::atomic<bool> ended_{false};
  std::thread t_;  // last: it uses the members above
};

TEST_F(RelayTest, WatchFollowsPresenceUntilStopped) {
  relay.addHost("1111111111", testkit::RelayHost{});
  relay.addHost("2222222222", testkit::RelayHost{});
  relay.setOnline("2222222222", false);
  Updates u;
  WatchThread w([&](std::stop_token stop) {
    return client.Watch({"1111111111", "2222222222"}, stop, [&](const relay::PresenceMap& m) { u(m); });
  });
  ASSERT_TRUE(u.waitFor(1));
  EXPECT_EQ(u.at(0), (relay::PresenceMap{{"1111111111", true}, {"2222222222", false}}));
  auto reqs = relay.requests("watch");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_TRUE(reqs[0].tokenValid) << reqs[0].tokenReason;
  EXPECT_FALSE(reqs[0].body.contains("account"));

  relay.setOnline("2222222222", true);
  ASSERT_TRUE(u.waitFor(2));
  EXPECT_EQ(u.at(1), (relay::PresenceMap{{"1111111111", true}, {"2222222222", true}}));

  // Presence updates that do not decode are skipped; a whole table without
  // an ID drops that ID.
  relay.pushToWatchers(R"({"type":"presence","id":"1111111111","online":"yes"})");
  relay.pushToWatchers(R"({"type":"presence","online":null})");
  relay.pushToWatchers(R"({"type":"presence","online":{"1111111111":false}})");
  ASSERT_TRUE(u.waitFor(3));
  EXPECT_EQ(u.at(2), (relay::PresenceMap{{"1111111111", false}}));

  const auto& result = w.finish();
  EXPECT_TRUE(result.has_value()) << result.error().message();
  EXPECT_TRUE(relay.waitWatchers(0));
  // The watch does not go on after it was stopped.
  {
    std::lock_guard lk(u.mu);
    EXPECT_EQ(u.seen.size(), 3u);
  }
}

TEST_F(RelayTest, WatchIsKeptOpenByPingsAndAnswersThem) {
  auto o = doubleOptions();
  o.watchPingEvery = 50ms;
  testkit::RelayDouble pinging(o);
  pinging.addHost(kHost, testkit::RelayHost{});
  auto s = settingsFor(pinging);
  s.watchFirstTimeout = 5s;
  // Forty ping periods: a pause of a busy machine between two pings stays
  // well inside it, so only a watch that pings do not keep open ends.
  s.watchIdleTimeout = 2s;
  relay::Client c(s);
  Updates u;
  WatchThread w([&](std::stop_token stop) { return c.Watch({kHost}, stop, [&](const relay::PresenceMap& m) { u(m); }); });
  ASSERT_TRUE(u.waitFor(1));
  // The table is the last presence the watch gets: from here on only pings
  // move its deadline, which without them passes before this point.
  auto outlived = std::chrono::steady_clock::now() + s.watchIdleTimeout;
  ASSERT_TRUE(pinging.waitWatchers(1));

  // Wait until the watch is past its idle time-out and pings sent after that
  // were still answered; a watch that ends ends the wait at once.
  std::optional<std::size_t> pongsThen;
  auto giveUp = outlived + 60s;
  while (!w.ended() && std::chrono::steady_clock::now() < giveUp) {
    auto n = pinging.watchPongs().size();
    if (!pongsThen) {
      if (std::chrono::steady_clock::now() >= outlived) pongsThen = n;
    } else if (n >= *pongsThen + 2) {
      break;
    }
    std::this_thread::sleep_for(20ms);
  }
  if (w.ended()) {
    const auto& r = w.finish();
    FAIL() << "the watch ended: " << (r ? std::string("without error") : r.error().message());
  }
  ASSERT_TRUE(pongsThen.has_value());
  auto pongs = pinging.watchPongs();
  ASSERT_GE(pongs.size(), *pongsThen + 2);
  for (const auto& p : pongs) EXPECT_EQ(p, "keepalive");
  EXPECT_EQ(pinging.watchers(), 1);
  const auto& result = w.finish();
  EXPECT_TRUE(result.has_value()) << result.error().message();
}

TEST_F(RelayTest, WatchErrorsAndSilence) {
  relay.addHost(kHost, testkit::RelayHost{});
  Updates u;
  auto cb = [&](const relay::PresenceMap& m) { u(m); };

  EXPECT_TRUE(client.Watch({}, std::stop_token{}, cb).has_value());
  EXPECT_EQ(relay.connections(), 0);

  relay.script("watch", RelayReply{RelayReply::Kind::Error, "too many\twatches", {}});
  auto st = client.Watch({kHost}, std::stop_token{}, cb);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message(), "relay: too manywatches");

  shortWaits(300ms);
  relay.script("watch", RelayReply{RelayReply::Kind::Silence, "", {}});
  st = client.Watch({kHost}, std::stop_token{}, cb);
  ASSERT_FALSE(st.has_value());
  EXPECT_TRUE(st.error().timeout()) << st.error().message();

  // A stop that came before the watch began still ends it without error.
  relay.clearScripts();
  std::stop_source stop;
  stop.request_stop();
  EXPECT_TRUE(client.Watch({kHost}, stop.get_token(), cb).has_value());
}

TEST_F(RelayTest, PunchRequestAndItsAnswer) {
  testkit::RelayHost h;
  h.punchEp = "198.51.100.4:50000";
  h.punchEps = {"198.51.100.4:50000", "192.168.7.4:50000"};
  relay.addHost(kHost, h);
  client.SetAccount("acct-p");

  auto send = [&](const relay::PunchRequest& r) -> base::Result<relay::PunchAnswer> {
    auto d = client.Dial();
    if (!d) return std::unexpected(d.error());
    if (auto st = relay::sendRequest(*d->conn, relay::encodePunchRequest(r)); !st) return std::unexpected(st.error());
    auto a = relay::awaitPunchAnswer(*d->conn, std::chrono::steady_clock::now() + 5s);
    (void)d->conn->Close();
    return a;
  };

  auto req = client.punchRequest("punch", kHost, "viewer-01", true);
  req.ep = "203.0.113.5:40000";
  req.eps = {"203.0.113.5:40000"};
  EXPECT_EQ(*req.account, "acct-p");
  auto a = send(req);
  ASSERT_TRUE(a.has_value()) << a.error().message();
  EXPECT_EQ(a->ep, "198.51.100.4:50000");
  EXPECT_EQ(a->eps, h.punchEps);
  auto got = relay.requests("punch").at(0);
  EXPECT_TRUE(got.tokenValid) << got.tokenReason;
  EXPECT_EQ(got.tokenRole, "control");
  EXPECT_EQ(got.body["control"], true);
  EXPECT_EQ(got.body["device"], "viewer-01");

  // Other answers are skipped; "host-offline" and "error" end the wait.
  relay.script("punch", RelayReply{RelayReply::Kind::HostOffline, "",
                                   {WsFrame{true, R"({"type":"ready"})"}, WsFrame{true, R"({"type":"punch-ans","eps":7})"}}});
  a = send(req);
  ASSERT_FALSE(a.has_value());
  EXPECT_EQ(a.error().message(), "relay: host offline");
  relay.script("punch", RelayReply{RelayReply::Kind::Error, "no punching today", {}});
  a = send(req);
  ASSERT_FALSE(a.has_value());
  EXPECT_EQ(a.error().message(), "relay: no punching today");

  // "rdial" gets no answer; the double records it with its view token.
  relay.clearScripts();
  auto rd = client.punchRequest("rdial", kHost, "viewer-01", false);
  std::size_t n = relay.requests().size();
  auto d = client.Dial();
  ASSERT_TRUE(d.has_value());
  ASSERT_TRUE(relay::sendRequest(*d->conn, relay::encodePunchRequest(rd)).has_value());
  ASSERT_TRUE(relay.waitRequests(n + 1));
  auto late = relay::awaitPunchAnswer(*d->conn, std::chrono::steady_clock::now() + 200ms);
  ASSERT_FALSE(late.has_value());
  EXPECT_TRUE(late.error().timeout());
  (void)d->conn->Close();
  auto rdials = relay.requests("rdial");
  ASSERT_EQ(rdials.size(), 1u);
  EXPECT_EQ(rdials[0].tokenRole, "view");
}

}  // namespace
