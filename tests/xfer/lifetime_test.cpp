// The tasks a session model starts end with it: a disconnect ends every task
// that holds the model, without the model's clock having to move, and the
// model's end waits for the watchers that hold it only weakly, so none of
// them still uses its clock afterwards.
#include <future>
#include <memory>

#include "base/scope.hpp"
#include "fixture.hpp"

namespace xfertest {
namespace {

using LifetimeTest = XferTest;

// Whether only `keep` references to the model are left (every task that
// held it has ended).
bool onlyHeldBy(const AppPtr& a, long keep) {
  return eventually([&] { return a.use_count() <= keep; }, 20s);
}

TEST_F(LifetimeTest, AReconnectLoopStartedAfterADisconnectEndsWithoutSleeping) {
  auto a = makeApp();
  a->disconnect();
  const int before = requestedSleeps(2s);
  auto loop = std::async(std::launch::async, [&] { a->reconnectLoop(); });
  const bool ended = loop.wait_for(20s) == std::future_status::ready;
  if (!ended) {
    // Let it go, so the test can end.
    for (int i = 0; i < 200 && loop.wait_for(10ms) != std::future_status::ready; i++) clock.advance(30s);
  }
  EXPECT_TRUE(ended) << "the loop slept although the user had disconnected";
  EXPECT_EQ(requestedSleeps(2s), before);
  EXPECT_FALSE(logHas(*a, "auto-reconnecting…"));
}

// A download that the host refuses as "not accepted yet" waits 500 ms on
// the model's clock before it asks again; a disconnect meanwhile ends that
// wait and the worker with it.
TEST_F(LifetimeTest, ADisconnectEndsAWorkerThatWaitsOnTheModelsClock) {
  auto& fh = serveFiles();
  writePattern(hostDir() / "d.bin", 1000, 1);
  testkit::FileFaults f;
  f.refuseDownloads = 1;
  f.refuseDownloadText = "not yet";
  f.refuseDownloadReason = "not-accepted";
  fh.setFaults(f);
  auto a = connectedApp();
  const int before = requestedSleeps(500ms);
  auto down = a->enqueueDownloadTo("/", "d.bin", (localDir() / "d.bin").string(), 0, 0, "");
  ASSERT_TRUE(awaitRequestedSleeps(500ms, before + 1));
  a->disconnect();
  EXPECT_TRUE(onlyHeldBy(a, 2)) << "a task still holds the model";  // this test and the fixture
  EXPECT_EQ(stateOfRow(*a, down), "queued");
  EXPECT_TRUE(rowOf(*a, down).resumable);
}

// A clock whose sleepers, when stopped, take a while to return: a model's
// end that did not wait for them would leave them inside this clock.
class slowWakeClock : public base::Clock {
 public:
  base::TimePoint now() const override { return inner_.now(); }
  base::WallTime wallNow() const override { return inner_.wallNow(); }
  bool sleep(base::Duration d, const base::Signal* stop) override {
    ++inside_;
    const bool slept = inner_.sleep(d, stop);
    if (!slept) std::this_thread::sleep_for(300ms);
    --inside_;
    return slept;
  }
  int inside() const { return inside_.load(); }
  base::FakeClock& fake() { return inner_; }

 private:
  base::FakeClock inner_;
  std::atomic<int> inside_{0};
};

TEST_F(LifetimeTest, AModelsEndWaitsForTheWatchersItStarted) {
  auto& fh = serveFiles();
  testkit::FileFaults f;
  f.silentResult = true;  // the sent upload waits for its size check
  fh.setFaults(f);
  // The model's clock outlives the model: should an assertion end the test
  // early, the model is still ended below before the clock goes, and a model
  // that cannot be ended keeps its clock for good, for its tasks may still
  // wait on it.
  auto slow = std::make_unique<slowWakeClock>();
  viewerapp::appOptions o;
  o.clock = slow.get();
  o.dial = viewerapp::defaultDialSeams(nullptr);
  o.dial->upgrade = [](AppPtr, std::string, viewerapp::clientPtr) {};
  o.clipboard = clip;
  o.openPlayer = opener.opener();
  o.listLocalFolder = false;
  auto a = viewerapp::newApp(host.ip(), host.port(), kDevice, true, std::move(o));
  auto ended = base::defer([&] {
    if (!a) return;
    a->disconnect();
    if (!onlyHeldBy(a, 1)) (void)slow.release();
    a.reset();
  });
  a->connect();
  ASSERT_TRUE(eventually([&] { return connected(*a); }));
  const fs::path src = localDir() / "v.bin";
  writePattern(src, 5000, 3);
  a->enqueueUploadToOW(src.string(), "/", "v.bin", true, 0, "");
  xferPtr up;
  {
    std::lock_guard lk(a->mu);
    up = a->files.xfers.back();
  }
  ASSERT_TRUE(waitState(*a, up, "verifying"));
  a->remoteBrowse("/", "");  // its watchdog waits too
  ASSERT_TRUE(slow->fake().awaitSleepers(2, std::chrono::milliseconds(kPatience)));

  a->disconnect();
  ASSERT_TRUE(onlyHeldBy(a, 1));
  a.reset();
  EXPECT_EQ(slow->inside(), 0) << "a watcher of the model still runs in its clock";
  EXPECT_TRUE(viewerapp::waitStateWorkIdle(std::chrono::milliseconds(kPatience)));
}

}  // namespace
}  // namespace xfertest
