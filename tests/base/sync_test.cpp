/*
 * Exercises the channel, signal, wait group and fake clock with real threads. Each test fixes the
 * order of events by joining, by waiting on the object itself or by a short sleep, then checks
 * what the other side saw. The fake clock's tests move time by hand, so hours of sleep pass
 * without waiting.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "base/chan.hpp"
#include "base/clock.hpp"
#include "base/signal.hpp"
#include "base/waitgroup.hpp"

using namespace std::chrono_literals;

TEST(Chan, DeliversInOrderAcrossThreadsAndDrainsAfterClose) {
  // Room for 4 against 10,000 values means the producer can run ahead by only a few and must wait
  // for the receiver.
  base::Chan<int> ch(4);
  constexpr int kN = 10000;
  std::thread prod([&] {
    for (int i = 0; i < kN; ++i) ASSERT_TRUE(ch.send(i));
    ch.close();
  });
  int want = 0;
  while (auto v = ch.recv()) EXPECT_EQ(*v, want++);
  EXPECT_EQ(want, kN);
  prod.join();
  // A closed channel refuses new values, and once drained it reports Closed rather than Empty.
  EXPECT_FALSE(ch.send(1));
  std::optional<int> out;
  EXPECT_EQ(ch.tryRecv(out), base::ChanStatus::Closed);
}

TEST(Chan, BoundsAndDeadlines) {
  base::Chan<int> ch(1);
  EXPECT_EQ(ch.trySend(1), base::ChanStatus::Ok);
  EXPECT_EQ(ch.trySend(2), base::ChanStatus::Full);
  auto t0 = std::chrono::steady_clock::now();
  // The first value still fills the only slot, so this waits out its full 20 ms.
  EXPECT_EQ(ch.sendFor(3, 20ms), base::ChanStatus::Timeout);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 20ms);
  std::optional<int> out;
  EXPECT_EQ(ch.recvFor(out, 1ms), base::ChanStatus::Ok);
  EXPECT_EQ(*out, 1);
  out.reset();
  EXPECT_EQ(ch.recvFor(out, 5ms), base::ChanStatus::Timeout);
  EXPECT_EQ(ch.tryRecv(out), base::ChanStatus::Empty);
  // A huge duration must not overflow into the past.
  std::thread closer([&] {
    std::this_thread::sleep_for(10ms);
    ch.close();
  });
  // A thousand years is about 3.15e19 ns, more than a 64-bit count of nanoseconds holds. The wait
  // must last until the close, not end at once as a timeout.
  EXPECT_EQ(ch.recvFor(out, std::chrono::hours(24 * 365 * 1000)), base::ChanStatus::Closed);
  closer.join();
}

TEST(Chan, CloseWakesBlockedSender) {
  base::Chan<int> ch(1);
  ASSERT_TRUE(ch.send(1));
  // Starts as true, so the false checked below can only come from the refused send.
  std::atomic<bool> result{true};
  std::thread t([&] { result = ch.send(2); });
  std::this_thread::sleep_for(10ms);
  ch.close();
  t.join();
  EXPECT_FALSE(result);
  EXPECT_TRUE(ch.recv().has_value());  // the queued value survives the close
  EXPECT_FALSE(ch.recv().has_value());
}

TEST(Signal, FiresOnceForEveryWaiter) {
  base::Signal s;
  std::atomic<int> woke{0};
  std::vector<std::thread> ts;
  // The signal is captured by value, so the copies must share one state for a single fire to wake
  // all four threads.
  for (int i = 0; i < 4; ++i) ts.emplace_back([&, s] {
      s.wait();
      ++woke;
    });
  EXPECT_FALSE(s.waitFor(5ms));
  EXPECT_TRUE(s.fire());
  EXPECT_FALSE(s.fire());
  for (auto& t : ts) t.join();
  EXPECT_EQ(woke, 4);
  EXPECT_TRUE(s.waitFor(0ms));
}

TEST(WaitGroup, WaitsForAll) {
  base::WaitGroup wg;
  std::atomic<int> n{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 8; ++i) {
    // Added before the thread starts; otherwise wait could find a count of zero and return too
    // early.
    wg.add();
    ts.emplace_back([&] {
      ++n;
      wg.done();
    });
  }
  wg.wait();
  EXPECT_EQ(n, 8);
  for (auto& t : ts) t.join();
  wg.add();
  EXPECT_FALSE(wg.waitFor(5ms));
  wg.done();
  EXPECT_TRUE(wg.waitFor(5ms));
}

TEST(FakeClock, SleepsOnlyAsTimeIsAdvanced) {
  base::FakeClock clock;
  std::atomic<int> phase{0};
  std::thread t([&] {
    EXPECT_TRUE(clock.sleep(2s));
    phase = 1;
    EXPECT_TRUE(clock.sleep(6h));
    phase = 2;
  });
  // Time may move only once the thread is asleep, or its 2 s would be counted from the later time.
  ASSERT_TRUE(clock.awaitSleepers(1));
  EXPECT_EQ(clock.sleepersFor(2s), 1u);
  EXPECT_EQ(clock.sleepersFor(1s), 0u);
  // One millisecond short of the deadline, so the sleeper must stay asleep until the next advance.
  clock.advance(1999ms);
  // The sleeper has looked at the new time and sleeps on.
  ASSERT_TRUE(clock.awaitSleepersLooked());
  EXPECT_EQ(clock.sleepersFor(2s), 1u);
  EXPECT_EQ(phase, 0);
  clock.advance(1ms);
  // At its deadline it has returned once it looked.
  ASSERT_TRUE(clock.awaitSleepersLooked());
  EXPECT_EQ(clock.sleepersFor(2s), 0u);
  while (phase != 1) std::this_thread::yield();
  // Waits for the second sleep to begin; advancing before that would leave the thread asleep and
  // the join stuck.
  ASSERT_TRUE(clock.awaitSleepers(1));
  clock.advance(6h);
  t.join();
  EXPECT_EQ(phase, 2);
  EXPECT_EQ(clock.requested(), (std::vector<base::Duration>{2s, 6h}));
}

TEST(FakeClock, StopSignalEndsSleepEarly) {
  base::FakeClock clock;
  base::Signal stop;
  std::atomic<bool> completed{true};
  std::thread t([&] { completed = clock.sleep(1h, &stop); });
  ASSERT_TRUE(clock.awaitSleepers(1));
  stop.fire();
  t.join();
  EXPECT_FALSE(completed);
  // The real clock honours the stop signal too.
  auto t0 = std::chrono::steady_clock::now();
  // The signal has already fired, so the hour-long sleep must return false almost at once.
  EXPECT_FALSE(base::systemClock().sleep(1h, &stop));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
}
