#include "viewerapp/session/state_work.hpp"

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/signal.hpp"

namespace viewerapp {
namespace {

using namespace std::chrono_literals;

TEST(StateWork, RunsOffTheCallersThreadAndReturnsAtOnce) {
  base::Signal release;
  std::atomic<int> ran{0};
  std::atomic<std::thread::id> where{};
  asyncStateWork([&] {
    where = std::this_thread::get_id();
    release.wait();
    ran++;
  });
  // The caller is back while the work still waits.
  EXPECT_EQ(ran.load(), 0);
  EXPECT_FALSE(waitStateWorkIdle(10ms));
  release.fire();
  ASSERT_TRUE(waitStateWorkIdle(60s));
  EXPECT_EQ(ran.load(), 1);
  EXPECT_NE(where.load(), std::this_thread::get_id());
}

TEST(StateWork, FailingWorkDoesNotStopOthers) {
  std::atomic<int> ran{0};
  asyncStateWork([] { throw std::runtime_error("boom"); });
  for (int i = 0; i < 16; ++i) asyncStateWork([&] { ran++; });
  ASSERT_TRUE(waitStateWorkIdle(60s));
  EXPECT_EQ(ran.load(), 16);
}

TEST(StateWork, RunnerCanBeReplaced) {
  std::vector<StateWork> queued;
  setStateWorkRunner([&](StateWork w) { queued.push_back(std::move(w)); });
  int ran = 0;
  asyncStateWork([&] { ran++; });
  asyncStateWork([&] { throw std::logic_error("caught inside"); });
  setStateWorkRunner(nullptr);
  ASSERT_EQ(queued.size(), 2u);
  EXPECT_EQ(ran, 0);
  for (auto& w : queued) w();
  EXPECT_EQ(ran, 1);
}

// A runner that takes only some work by name leaves the rest to run the
// default way, off the caller's thread: work the runner never meant to hold
// (a watcher that waits) is not run on a test's thread.
TEST(StateWork, ARunnerTakesOnlyTheWorkItsNamesSay) {
  std::vector<StateWork> queued;
  setStateWorkRunner([&](StateWork w) { queued.push_back(std::move(w)); },
                     [](std::string_view name) { return name == "held"; });
  std::atomic<int> held{0}, other{0};
  std::atomic<std::thread::id> where{};
  asyncStateWork([&] { held++; }, "held");
  asyncStateWork(
      [&] {
        where = std::this_thread::get_id();
        other++;
      },
      "not held");
  ASSERT_TRUE(waitStateWorkIdle(60s));
  EXPECT_EQ(other.load(), 1);
  EXPECT_NE(where.load(), std::this_thread::get_id());
  ASSERT_EQ(queued.size(), 1u);
  EXPECT_EQ(held.load(), 0);
  // Replaced without a filter, the runner takes everything again.
  setStateWorkRunner([&](StateWork w) { queued.push_back(std::move(w)); });
  asyncStateWork([&] { other++; }, "not held");
  setStateWorkRunner(nullptr);
  EXPECT_EQ(queued.size(), 2u);
  for (auto& w : queued) w();
  EXPECT_EQ(held.load(), 1);
  EXPECT_EQ(other.load(), 2);
}

}  // namespace
}  // namespace viewerapp
