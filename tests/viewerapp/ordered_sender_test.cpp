// The ordered lane of a session's sends: the order of posting is kept, a
// waiting item is replaced by a newer one of its kind (which then goes
// last), items without a kind are never replaced, a failing item does not
// stop the lane, and posting never waits for the work; lanes run side by
// side, each in its order, and what is left is named.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "viewerapp/session/ordered_sender.hpp"
#include "viewerapp/session/state_work.hpp"

using namespace std::chrono_literals;
using viewerapp::orderedSender;

namespace {

// A gate the first item waits at, so that the test can queue behind it.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false, entered = false;
  void wait() {
    std::unique_lock lk(mu);
    entered = true;
    cv.notify_all();
    cv.wait(lk, [&] { return open; });
  }
  void waitEntered() {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return entered; });
  }
  void release() {
    std::lock_guard lk(mu);
    open = true;
    cv.notify_all();
  }
};

struct Log {
  std::mutex mu;
  std::vector<std::string> done;
  void add(std::string s) {
    std::lock_guard lk(mu);
    done.push_back(std::move(s));
  }
  std::vector<std::string> get() {
    std::lock_guard lk(mu);
    return done;
  }
};

}  // namespace

TEST(OrderedSender, KeepsOrderAndReplacesAWaitingItemOfTheSameKind) {
  orderedSender s;
  Gate gate;
  Log log;
  s.post("block", [&] {
    gate.wait();
    log.add("block");
  });
  gate.waitEntered();
  // Queued behind the running item: a slider's values, a tile, a chat line
  // twice, the slider again.
  s.post("quality", [&] { log.add("quality 30"); });
  s.post("colors", [&] { log.add("colors 16"); });
  s.post("", [&] { log.add("chat a"); });
  s.post("quality", [&] { log.add("quality 60"); });
  s.post("", [&] { log.add("chat b"); });
  s.post("quality", [&] { log.add("quality 75"); });
  EXPECT_EQ(s.waiting(), 4u);
  EXPECT_FALSE(s.idle());
  gate.release();
  ASSERT_TRUE(s.waitIdle(10s));
  EXPECT_EQ(log.get(), (std::vector<std::string>{"block", "colors 16", "chat a", "chat b", "quality 75"}));
  // A running item is never replaced: it had started.
  EXPECT_TRUE(s.idle());
}

TEST(OrderedSender, AFailingItemIsLoggedAndTheNextRuns) {
  orderedSender s;
  Log log;
  s.post("a", [] { throw std::runtime_error("send failed"); });
  s.post("b", [&] { log.add("b"); });
  s.post("c", [] { throw 42; });
  s.post("d", [&] { log.add("d"); });
  ASSERT_TRUE(s.waitIdle(10s));
  EXPECT_EQ(log.get(), (std::vector<std::string>{"b", "d"}));
}

TEST(OrderedSender, PostingNeverWaitsForTheWork) {
  orderedSender s;
  Gate gate;
  s.post("slow", [&] { gate.wait(); });
  gate.waitEntered();
  // The item runs (a send on a link that does not drain): posts return at once.
  const auto t0 = std::chrono::steady_clock::now();
  for (int i = 0; i < 1000; ++i) s.post(i % 2 ? "quality" : "monitor", [] {});
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 2s);
  EXPECT_EQ(s.waiting(), 2u);
  EXPECT_FALSE(s.waitIdle(50ms));
  gate.release();
  EXPECT_TRUE(s.waitIdle(10s));
}

TEST(OrderedSender, OneDrainAtATimeAcrossPostingThreads) {
  // Items of several threads never run at the same time, and each thread's
  // items keep their order.
  orderedSender s;
  std::atomic<int> running{0}, overlap{0};
  Log log;
  std::vector<std::thread> ts;
  for (int t = 0; t < 4; ++t)
    ts.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i)
        s.post("", [&, t, i] {
          if (running.fetch_add(1) != 0) overlap.fetch_add(1);
          log.add(std::to_string(t) + ":" + std::to_string(i));
          running.fetch_sub(1);
        });
    });
  for (auto& t : ts) t.join();
  ASSERT_TRUE(s.waitIdle(20s));
  EXPECT_EQ(overlap.load(), 0);
  auto done = log.get();
  ASSERT_EQ(done.size(), 200u);
  for (int t = 0; t < 4; ++t) {
    int last = -1;
    for (const auto& d : done) {
      if (d.rfind(std::to_string(t) + ":", 0) != 0) continue;
      int i = std::stoi(d.substr(2));
      EXPECT_GT(i, last);
      last = i;
    }
  }
}

TEST(OrderedSender, LanesRunSideBySideEachInItsOrderAndNameWhatIsLeft) {
  std::vector<std::string> tasks;
  std::mutex tasksMu;
  orderedSender s("writes", [&](std::string name, std::function<void()> f) {
    {
      std::lock_guard lk(tasksMu);
      tasks.push_back(name);
    }
    viewerapp::asyncStateWork(std::move(f), std::move(name));
  });
  Gate gate;
  Log log;
  s.post("key a", "", "PUT a 1", [&] {
    gate.wait();
    log.add("a 1");
  });
  gate.waitEntered();
  s.post("key a", "", "PUT a 2", [&] { log.add("a 2"); });
  s.post("", "desktop.json", "", [&] { log.add("settings"); });
  s.post("key b", "", "PUT b 1", [&] { log.add("b 1"); });
  // Another lane's items do not wait for the held one: only the held lane
  // is left.
  const std::vector<std::string> held{"PUT a 1", "PUT a 2"};
  ASSERT_TRUE([&] {
    for (int i = 0; i < 4000; ++i) {
      if (s.unfinished() == held) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }()) << testing::PrintToString(s.unfinished());
  EXPECT_EQ(log.get().size(), 2u);
  EXPECT_EQ(s.waiting(), 1u);
  EXPECT_FALSE(s.waitIdle(20ms));
  gate.release();
  ASSERT_TRUE(s.waitIdle(10s));
  EXPECT_TRUE(s.unfinished().empty());
  auto done = log.get();
  EXPECT_EQ(done.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(done.end() - 2, done.end()), (std::vector<std::string>{"a 1", "a 2"}));
  std::lock_guard lk(tasksMu);
  EXPECT_EQ(tasks, (std::vector<std::string>{"writes: PUT a 1", "writes: desktop.json", "writes: PUT b 1"}));
}
