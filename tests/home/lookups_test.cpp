// The Connect page's lookups: the target check, the LAN scan and the
// presence watch; and the check of a typed target itself.
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/scope.hpp"
#include "base/signal.hpp"

#include "net/tcp.hpp"
#include "tests/home/home_rig.hpp"
#include "viewerapp/session/target.hpp"

namespace {

using namespace hometest;

// A gate a background task waits at until the test opens it.
class gate {
 public:
  // The arrival is counted and announced before blocking, so awaitWaiting can return while this
  // thread is still held. Once the gate is open, a later wait passes straight through.
  void wait() {
    std::unique_lock lk(mu_);
    ++waiting_;
    cv_.notify_all();
    cv_.wait(lk, [&] { return open_; });
  }
  void open() {
    std::lock_guard lk(mu_);
    open_ = true;
    cv_.notify_all();
  }
  // Returns false after 20 s, so a task that never arrives fails the test instead of hanging it.
  bool awaitWaiting(int n) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, 20s, [&] { return waiting_ >= n; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
  // Counts arrivals and never goes down, not even when a waiter leaves.
  int waiting_ = 0;
};

TEST(TargetCheck, OneCheckAtATimeAndAPassedTargetIsTakenOnce) {
  gate g;
  std::vector<std::string> probed;
  std::string answer;
  viewerapp::homeDeps d;
  // Runs on a background task without a lock: the test reads probed, and changes answer, only
  // after waitTasks has returned.
  d.probeTarget = [&](const std::string& t) {
    probed.push_back(t);
    g.wait();
    return answer;
  };
  // Declared after everything the probe captures by reference, so the rig is destroyed first.
  homeRig r(d);
  r.st->beginConnect(" 10.0.0.5 ", "k1");
  // Holding the first check inside its probe makes sure that the second beginConnect meets a
  // running one.
  ASSERT_TRUE(g.awaitWaiting(1));
  EXPECT_TRUE(r.st->frame().dialing);
  r.st->beginConnect("10.0.0.6", "k2");  // dropped while the first runs
  EXPECT_FALSE(r.st->takeConnect());
  g.open();
  ASSERT_TRUE(r.st->waitTasks(20s));
  EXPECT_EQ(probed, std::vector<std::string>{"10.0.0.5:9150"});
  auto f = r.st->frame();
  EXPECT_FALSE(f.dialing);
  EXPECT_EQ(f.dialErr, "");
  auto taken = r.st->takeConnect();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->target, "10.0.0.5:9150");
  EXPECT_EQ(taken->key, "k1");
  EXPECT_FALSE(r.st->takeConnect());

  // A failed check opens nothing and shows why.
  answer = "Nothing answered at 10.0.0.9:9150 — check the address.";
  // The gate is still open from the first check, so this probe returns at once.
  r.st->beginConnect("10.0.0.9", "");
  ASSERT_TRUE(r.st->waitTasks(20s));
  EXPECT_EQ(r.st->frame().dialErr, answer);
  EXPECT_FALSE(r.st->takeConnect());
}

TEST(TargetCheck, ProbeOfIDsAndAddresses) {
  auto api = std::make_shared<LocalApi>();
  LocalApiServer listening(api);
  // The server is destroyed as the lambda returns, which leaves a port number that nothing listens
  // on. The other server is already up, so the two ports differ.
  const std::uint16_t closed = [] {
    LocalApiServer s(std::make_shared<LocalApi>());
    return s.port();
  }();
  std::vector<std::string> asked;
  // The probe returns whatever this holds at the time of the call: true for online, false for
  // offline, or an error when the relay itself fails.
  base::Result<bool> relay = true;
  auto probe = [&](std::string_view id) -> base::Result<bool> {
    asked.emplace_back(id);
    return relay;
  };
  const std::string at = "127.0.0.1:" + std::to_string(listening.port());
  EXPECT_EQ(viewerapp::probeVYRTarget(at, probe), "");
  EXPECT_EQ(viewerapp::probeVYRTarget(" 123 456 7890 ", probe), "");
  // The relay is asked with the bare digits, without the spaces that were typed.
  EXPECT_EQ(asked, std::vector<std::string>{"1234567890"});
  relay = false;
  EXPECT_EQ(viewerapp::probeVYRTarget("123 456 7890", probe),
            "ID 123 456 7890 is not online — that machine is not connected to the VYR server right now.");
  relay = base::fail("relay unreachable: no");
  EXPECT_EQ(viewerapp::probeVYRTarget("1234567890", probe),
            "The VYR server could not be reached, so this ID cannot be checked — the connection would go nowhere. "
            "Check this machine's own internet.");
  EXPECT_EQ(viewerapp::probeVYRTarget("127.0.0.1:" + std::to_string(closed), probe),
            "Nothing answered at 127.0.0.1:" + std::to_string(closed) +
                " — check the address, and that VYR is running and sharing on that machine.");
  // An IPv6 address keeps its brackets in the message.
  EXPECT_EQ(viewerapp::probeVYRTarget("[::1]:" + std::to_string(closed), probe),
            "Nothing answered at [::1]:" + std::to_string(closed) +
                " — check the address, and that VYR is running and sharing on that machine.");
  EXPECT_EQ(viewerapp::probeVYRTarget("   ", probe), "Enter a remote ID or LAN address.");
  EXPECT_EQ(asked.size(), 3u);  // addresses never go to the relay
  // Spaces may stand anywhere as long as ten digits remain; a tab, a hyphen or an eleventh digit
  // makes it no ID.
  EXPECT_TRUE(viewerapp::isVYRID(" 123 4567 890"));
  EXPECT_FALSE(viewerapp::isVYRID("123\t4567890"));
  EXPECT_FALSE(viewerapp::isVYRID("123-456-7890"));
  EXPECT_FALSE(viewerapp::isVYRID("12345678901"));
}

TEST(LanScan, StoresWhatDiscoveryFoundAndRunsOnceAtATime) {
  gate g;
  int scans = 0;
  base::Duration listened{};
  viewerapp::homeDeps d;
  d.discover = [&](base::Duration t) {
    ++scans;
    listened = t;
    g.wait();
    lanaddr::peerInfo p;
    p.Name = "Office";
    return std::vector<lanaddr::peerInfo>{p};
  };
  homeRig r(d);
  // Started through go so that the wait inside discover holds a task, not this thread, which still
  // has to open the gate.
  r.st->go([&] { r.st->scanLAN(); });
  ASSERT_TRUE(g.awaitWaiting(1));
  EXPECT_TRUE(r.st->frame().lanScanning);
  r.st->scanLAN();  // returns at once: a scan runs
  // The clock moves while discovery is held, so lanScannedAt matches the clock below only if it is
  // taken after discovery ends, 5 s past the start.
  r.clk.advance(5s);
  g.open();
  ASSERT_TRUE(r.st->waitTasks(20s));
  auto f = r.st->frame();
  EXPECT_EQ(scans, 1);
  EXPECT_EQ(listened, 1100ms);
  EXPECT_FALSE(f.lanScanning);
  EXPECT_TRUE(f.lanScanned);
  ASSERT_EQ(f.lanPeers.size(), 1u);
  EXPECT_EQ(f.lanPeers[0].Name, "Office");
  EXPECT_EQ(f.lanScannedAt, r.clk.now());
}

TEST(PresenceWatch, StoresAnswersFallsBackToAProbeAndStops) {
  std::mutex mu;
  std::vector<std::vector<std::string>> watched;
  std::atomic<int> watches{0}, probes{0};
  viewerapp::homeDeps d;
  d.relayWatch = [&](const std::vector<std::string>& ids, std::stop_token stop, const relay::PresenceFunc& f) -> base::Status {
    {
      std::lock_guard lk(mu);
      watched.push_back(ids);
    }
    // The old value is compared: the first call sees 0 and fails, later calls see 1 and 2 and stay
    // open until stopped.
    if (watches++ == 0) return base::fail("watch: connection lost");  // the first watch fails at once
    f(relay::PresenceMap{{ids[0], true}});
    // Declared before the callback that fires it, so it outlives that callback. If the stop was
    // already requested, the callback runs on construction and the wait ends at once.
    base::Signal stopped;
    std::stop_callback cb(stop, [&] { stopped.fire(); });
    stopped.wait();
    return {};
  };
  d.relayProbeMany = [&](const std::vector<std::string>& ids, relay::PresenceMap& m) -> base::Status {
    ++probes;
    for (const auto& id : ids) m[id] = false;
    return {};
  };
  homeRig r(d);
  r.st->startWatch({"1234567890", "0987654321"});
  EXPECT_EQ(r.st->frame().watchKey, "1234567890,0987654321");
  // The failed watch is followed by one probe, then a wait of 180 s.
  ASSERT_TRUE(r.clk.awaitSleepers(1, 20s));
  EXPECT_EQ(probes.load(), 1);
  EXPECT_EQ(r.st->frame().recentOnline, (std::map<std::string, bool>{{"1234567890", false}, {"0987654321", false}}));
  EXPECT_EQ(r.clk.requested().back(), std::chrono::seconds(180));
  r.clk.advance(180s);
  ASSERT_TRUE(eventually([&] { return r.st->frame().recentOnline.count("1234567890") &&
                                      r.st->frame().recentOnline.at("1234567890"); }));
  // The probe had stored two entries and the watch reports one, so an answer replaces the whole
  // map instead of merging into it.
  EXPECT_EQ(r.st->frame().recentOnline.size(), 1u);
  EXPECT_EQ(r.st->frame().presenceAt, r.clk.now());

  // A new list replaces the watch; leaving the page stops it.
  r.st->startWatch({"1111111111"});
  ASSERT_TRUE(eventually([&] { return r.st->frame().recentOnline.count("1111111111") == 1; }));
  EXPECT_EQ(r.st->frame().watchKey, "1111111111");
  r.st->stopWatch();
  EXPECT_EQ(r.st->frame().watchKey, "");
  ASSERT_TRUE(r.st->waitTasks(20s));
  // The failed watch, its retry after 180 s, and the one for the new list.
  EXPECT_EQ(watches.load(), 3);
  EXPECT_EQ(r.st->frame().recentOnline.size(), 1u);  // the last map stays
  r.st->startWatch({});  // an empty list starts nothing
  EXPECT_EQ(r.st->frame().watchKey, "");
}

// Each thread has its own copy, false by default, so only the thread that sets it reads true.
thread_local bool onCaller = false;

// Stopping a watch closes its relay link, which may take a while: the
// close runs off the caller's (the window's) thread, and an answer that
// arrives after the stop is not stored.
TEST(PresenceWatch, TheStopClosesTheLinkOffTheCallersThreadAndStoresNothingLater) {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<bool> closers;  // each close: on the caller's thread
  int watching = 0;
  viewerapp::homeDeps d;
  d.relayWatch = [&](const std::vector<std::string>& ids, std::stop_token stop, const relay::PresenceFunc& f) -> base::Status {
    base::Signal closed;
    {
      // A stop callback runs on the thread that requests the stop, so onCaller tells who closed
      // the link. The inner block destroys the callback before closed, and that destruction waits
      // for a callback still running on another thread.
      std::stop_callback cb(stop, [&] {
        std::lock_guard lk(mu);
        closers.push_back(onCaller);
        closed.fire();
      });
      {
        std::lock_guard lk(mu);
        // Counted only after the callback is registered; a stop requested earlier would run it on
        // the watch's own thread and prove nothing.
        ++watching;
        cv.notify_all();
      }
      closed.wait();
    }
    f(relay::PresenceMap{{ids[0], true}});  // an answer that was on its way
    return {};
  };
  homeRig r(d);
  onCaller = true;
  // Resets the flag even when a failed ASSERT leaves the test early, since later tests may run on
  // this same thread.
  auto restore = base::defer([] { onCaller = false; });
  auto awaitWatching = [&](int n) {
    std::unique_lock lk(mu);
    return cv.wait_for(lk, 20s, [&] { return watching >= n; });
  };
  r.st->startWatch({"1234567890"});
  ASSERT_TRUE(awaitWatching(1));
  r.st->startWatch({"1111111111"});  // replaces the first
  ASSERT_TRUE(awaitWatching(2));
  r.st->stopWatch();
  EXPECT_EQ(r.st->frame().watchKey, "");
  ASSERT_TRUE(r.st->waitTasks(20s));
  std::lock_guard lk(mu);
  // One close for the replaced watch and one for stopWatch.
  ASSERT_EQ(closers.size(), 2u);
  for (bool t : closers) EXPECT_FALSE(t) << "the link was closed on the caller's thread";
  // Both late answers were delivered before waitTasks returned, so an empty map means they were
  // dropped, not that they are still to come.
  EXPECT_TRUE(r.st->frame().recentOnline.empty()) << "a stopped watch stored its late answer";
}

}  // namespace
