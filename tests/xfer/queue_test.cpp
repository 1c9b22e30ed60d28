// The transfer queue of a session model without a connection: adding rows
// and linking them to interrupted attempts, trimming, priorities, cancels,
// the end of a row, progress with its rate and its quiet-log quarters, and
// the wait for an accepted session.
#include <atomic>
#include <thread>

#include "fixture.hpp"

namespace xfertest {
namespace {

using QueueTest = XferTest;

xferPtr download(App& a, const std::string& name, const std::string& local = {}) {
  return a.enqueueDownloadTo("/", name, local.empty() ? "/tmp/none/" + name : local, 100, 0, "");
}

TEST_F(QueueTest, RowsLinkToTheirInterruptedAttempt) {
  auto a = makeApp();
  const fs::path src = localDir() / "a.bin";
  writePattern(src, 5000, 1);

  // An upload row takes the local file's size; a missing file adds nothing.
  a->enqueueUploadToOW((localDir() / "missing").string(), "/", "missing", true, 0, "");
  EXPECT_TRUE(logSoon(*a, "upload: stat "));
  a->enqueueUploadToOW(src.string(), "/dst", "a.bin", true, 7, "batch");
  xferPtr first;
  {
    std::lock_guard lk(a->mu);
    ASSERT_EQ(a->files.xfers.size(), 1u);
    first = a->files.xfers[0];
    EXPECT_EQ(first->size, 5000);
    EXPECT_EQ(first->batch, 7);
    EXPECT_EQ(first->state, "queued");
    EXPECT_FALSE(first->resumable);
    // It failed in a way that can continue.
    first->state = "error";
    first->resumable = true;
  }
  a->enqueueUploadToOW(src.string(), "/dst", "a.bin", true, 0, "");
  a->enqueueUploadToOW(src.string(), "/dst", "a.bin", false, 0, "");  // keep both: never continues
  a->enqueueUploadToOW(src.string(), "/other", "a.bin", true, 0, "");
  {
    std::lock_guard lk(a->mu);
    ASSERT_EQ(a->files.xfers.size(), 4u);
    EXPECT_TRUE(a->files.xfers[1]->resumable);
    EXPECT_FALSE(a->files.xfers[2]->resumable);
    EXPECT_FALSE(a->files.xfers[3]->resumable);
  }

  auto d1 = download(*a, "x", "/l/x");
  {
    std::lock_guard lk(a->mu);
    d1->state = "error";
    d1->resumable = true;
    d1->remoteMtime = 1700000000;
  }
  // Only a download of the same remote file into the same place continues
  // it: a part of one remote file is no start for another.
  auto d2 = download(*a, "y", "/l/x");  // same local path, another remote file
  auto d3 = download(*a, "x", "/l/other");
  auto d4 = download(*a, "x", "/l/x");
  EXPECT_FALSE(rowOf(*a, d2).resumable);
  EXPECT_EQ(rowOf(*a, d2).remoteMtime, 0);
  EXPECT_FALSE(rowOf(*a, d3).resumable);
  EXPECT_EQ(rowOf(*a, d3).remoteMtime, 0);
  EXPECT_TRUE(rowOf(*a, d4).resumable);
  EXPECT_EQ(rowOf(*a, d4).remoteMtime, 1700000000);
}

TEST_F(QueueTest, TrimDropsFinishedRowsFromTheFrontOnly) {
  auto a = makeApp();
  std::vector<xferPtr> rows;
  for (int i = 0; i < 200; i++) rows.push_back(download(*a, "f" + std::to_string(i)));
  {
    std::lock_guard lk(a->mu);
    for (auto& r : rows) r->state = "done";
  }
  auto extra = download(*a, "extra");
  {
    std::lock_guard lk(a->mu);
    ASSERT_EQ(a->files.xfers.size(), 200u);
    EXPECT_EQ(a->files.xfers.front(), rows[1]);
    EXPECT_EQ(a->files.xfers.back(), extra);
    a->files.xfers.front()->state = "queued";  // the oldest is unfinished
  }
  download(*a, "more");
  {
    std::lock_guard lk(a->mu);
    EXPECT_EQ(a->files.xfers.size(), 201u);
  }
  a->clearFinishedXfers();
  {
    std::lock_guard lk(a->mu);
    ASSERT_EQ(a->files.xfers.size(), 3u);
    EXPECT_EQ(a->files.xfers[0], rows[1]);
    EXPECT_EQ(a->files.xfers[1], extra);
  }
  a->removeXfer(extra);
  std::lock_guard lk(a->mu);
  EXPECT_EQ(a->files.xfers.size(), 2u);
  EXPECT_EQ(a->files.xfers[0], rows[1]);
}

TEST_F(QueueTest, PriorityCancelAndFinish) {
  auto a = makeApp();
  auto q = download(*a, "q");
  auto act = download(*a, "act");
  auto done = download(*a, "done");
  auto paused = download(*a, "paused");
  {
    std::lock_guard lk(a->mu);
    act->state = "active";
    done->state = "done";
    paused->state = "paused";
  }
  a->setXferPrio({q, act, done, paused}, 1);
  EXPECT_EQ(rowOf(*a, q).prio, 1);
  EXPECT_EQ(rowOf(*a, paused).prio, 1);
  EXPECT_EQ(rowOf(*a, act).prio, 0);
  EXPECT_EQ(rowOf(*a, done).prio, 0);

  // A finished row stays as it is; a queued one is cancelled without a word
  // to anybody (there is no connection to send on either).
  a->cancelXfer(done);
  EXPECT_EQ(rowOf(*a, done).state, "done");
  EXPECT_FALSE(rowOf(*a, done).canceled);
  a->cancelXfer(q);
  EXPECT_EQ(rowOf(*a, q).state, "canceled");
  EXPECT_TRUE(a->xferCanceled(q));

  // A row that ends without a size takes its byte count as its size.
  auto z = download(*a, "z");
  {
    std::lock_guard lk(a->mu);
    z->size = 0;
    z->done = 1234;
  }
  a->finishXfer(z);
  EXPECT_EQ(rowOf(*a, z).state, "done");
  EXPECT_EQ(rowOf(*a, z).size, 1234);

  a->failXfer(act, "boom /secret/path.txt");
  EXPECT_EQ(rowOf(*a, act).state, "error");
  EXPECT_EQ(rowOf(*a, act).err, "boom /secret/path.txt");
  EXPECT_TRUE(logSoon(*a, "] transfer failed: act (boom /secret/path.txt)"));
  EXPECT_EQ(quietText().find("/secret/path.txt"), std::string::npos) << "the quiet log masks paths";

  // Run again (the failure's text still on it) and interrupted: back in
  // the queue to continue, the text gone.
  {
    std::lock_guard lk(a->mu);
    act->state = "active";
  }
  a->pauseXfer(act);
  EXPECT_EQ(rowOf(*a, act).state, "queued");
  EXPECT_TRUE(rowOf(*a, act).resumable);
  EXPECT_TRUE(rowOf(*a, act).err.empty());
  EXPECT_TRUE(logSoon(*a, "transfer act interrupted — will resume on reconnect"));
}

TEST_F(QueueTest, ProgressRateAndQuarters) {
  auto a = makeApp();
  auto r = download(*a, "rate");
  {
    std::lock_guard lk(a->mu);
    r->size = 0;  // no size: no quarters
  }
  a->setProgressAbs(r, 0);
  a->addProgress(r, 100);  // the first frame starts the clock, no rate yet
  EXPECT_EQ(rowOf(*a, r).rate, 0);
  clock.advance(1s);
  a->addProgress(r, 1000);
  EXPECT_DOUBLE_EQ(rowOf(*a, r).rate, 1000);
  EXPECT_DOUBLE_EQ(rowOf(*a, r).rateSmooth, 1000);  // the first sample as it is
  clock.advance(1s);
  a->addProgress(r, 2000);
  EXPECT_DOUBLE_EQ(rowOf(*a, r).rate, 2000);
  EXPECT_DOUBLE_EQ(rowOf(*a, r).rateSmooth, 1250);
  // Within 100 ms of the last sample nothing is measured.
  clock.advance(50ms);
  a->addProgress(r, 400);
  EXPECT_DOUBLE_EQ(rowOf(*a, r).rate, 2000);
  EXPECT_EQ(rowOf(*a, r).done, 3500);
  {
    std::lock_guard lk(a->mu);
    EXPECT_EQ(a->files.totalDown, 3500);
  }
  // A new run restarts the clock at its offset; the smoothed rate stays.
  a->setProgressAbs(r, 1000);
  auto c = rowOf(*a, r);
  EXPECT_EQ(c.done, 1000);
  EXPECT_FALSE(c.startAt);
  EXPECT_EQ(c.rate, 0);
  EXPECT_DOUBLE_EQ(c.rateSmooth, 1250);

  // Quarters of a large transfer reach the quiet log once each, never 100 %.
  auto big = download(*a, "big");
  {
    std::lock_guard lk(a->mu);
    big->size = 4000;
  }
  a->setProgressAbs(big, 0);
  for (int i = 0; i < 40; i++) a->addProgress(big, 100);
  EXPECT_EQ(quietCount("xfer: 25% (1000 of 4000 bytes)"), 1);
  EXPECT_EQ(quietCount("xfer: 50% (2000 of 4000 bytes)"), 1);
  EXPECT_EQ(quietCount("xfer: 75% (3000 of 4000 bytes)"), 1);
  EXPECT_EQ(quietCount("xfer: 100%"), 0);
}

// Counts the readings one thread makes, so a test knows when that thread
// has taken its deadline from the clock.
class WatchedClock : public base::FakeClock {
 public:
  using base::FakeClock::FakeClock;
  base::TimePoint now() const override {
    if (std::this_thread::get_id() == watched_.load()) reads_.fetch_add(1);
    return base::FakeClock::now();
  }
  void watchThisThread() { watched_.store(std::this_thread::get_id()); }
  int reads() const { return reads_.load(); }

 private:
  std::atomic<std::thread::id> watched_{};
  mutable std::atomic<int> reads_{0};
};

TEST_F(QueueTest, WaitForAcceptedSession) {
  WatchedClock watched;
  auto a = makeApp(&watched);
  // Without a connection every state but "connecting" and "waiting" is gone
  // at once.
  for (auto st : {viewerapp::stNotConnected, viewerapp::stDeclined, viewerapp::stError, viewerapp::stEnded}) {
    {
      std::lock_guard lk(a->mu);
      a->state = st;
    }
    EXPECT_EQ(a->waitSessionAccepted(nullptr, 75s), 1) << int(st);
  }
  {
    std::lock_guard lk(a->mu);
    a->state = viewerapp::stConnected;
  }
  EXPECT_EQ(a->waitSessionAccepted(nullptr, 75s), 0);
  {
    std::lock_guard lk(a->mu);
    a->state = viewerapp::stWaiting;
  }
  // Another client than the session's is gone.
  auto other = viewerapp::client::make(nullptr);
  EXPECT_EQ(a->waitSessionAccepted(other, 75s), 1);
  // Waiting for the user at the host: 75 s on the model's clock.
  // The clock moves only once the waiter has taken its deadline: a waiter
  // that started late on a busy machine would otherwise count its 75 s
  // from after the first move and never reach them.
  std::atomic<int> got{-1};
  std::thread t([&] {
    watched.watchThisThread();
    got = a->waitSessionAccepted(nullptr, 75s);
  });
  for (int i = 0; i < 1000 && watched.reads() == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_GT(watched.reads(), 0) << "the waiter never read the clock";
  EXPECT_EQ(got.load(), -1);
  watched.advance(74s);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(got.load(), -1);
  watched.advance(1s);
  t.join();
  EXPECT_EQ(got.load(), 2);
  std::lock_guard lk(a->mu);
  a->state = viewerapp::stNotConnected;
}

}  // namespace
}  // namespace xfertest
