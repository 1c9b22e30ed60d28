// Waiting for a child process to end: its status once it ends, nothing once
// the wait is asked to stop, and no waking up in between (a reaper task
// waits for as long as the host component runs).
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <signal.h>
#include <string>
#include <thread>

#include "base/subprocess.hpp"

using namespace std::chrono_literals;

namespace {

pid_t start(const std::vector<std::string>& argv) {
  auto pid = base::startDetached(argv, {}, "start " + argv[0]);
  EXPECT_TRUE(pid.has_value()) << (pid ? "" : pid.error().message());
  return pid ? *pid : -1;
}

// How often the thread gave up the processor of its own accord so far.
long wakeUps(pid_t tid) {
  std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/status");
  std::string line;
  while (std::getline(f, line))
    if (line.starts_with("voluntary_ctxt_switches:")) return std::stol(line.substr(line.find(':') + 1));
  return -1;
}

}  // namespace

TEST(WaitChild, ReturnsTheStatusOnceTheChildEndsWithoutWakingMeanwhile) {
  const pid_t pid = start({"/bin/sh", "-c", "sleep 1.5; exit 7"});
  ASSERT_GT(pid, 0);
  std::atomic<pid_t> tid{0};
  auto waited = std::async(std::launch::async, [&] {
    tid = static_cast<pid_t>(::syscall(SYS_gettid));
    return base::waitChild(pid, std::stop_token());
  });
  while (tid.load() == 0) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(300ms);
  const long before = wakeUps(tid);
  std::this_thread::sleep_for(1s);
  const long after = wakeUps(tid);
  const auto status = waited.get();
  ASSERT_TRUE(status.has_value());
  ASSERT_TRUE(WIFEXITED(*status));
  EXPECT_EQ(WEXITSTATUS(*status), 7);
  ASSERT_GE(before, 0);
  // Looking five times a second would have woken it about five times.
  EXPECT_LE(after - before, 1) << "the wait woke up while the child ran";
}

TEST(WaitChild, AStopEndsTheWaitAndTheChildRunsOn) {
  const pid_t pid = start({"/bin/sleep", "30"});
  ASSERT_GT(pid, 0);
  std::stop_source stop;
  auto waited = std::async(std::launch::async, [&] { return base::waitChild(pid, stop.get_token()); });
  std::this_thread::sleep_for(100ms);
  const auto t0 = std::chrono::steady_clock::now();
  stop.request_stop();
  ASSERT_EQ(waited.wait_for(5s), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
  EXPECT_FALSE(waited.get().has_value());
  EXPECT_EQ(::kill(pid, 0), 0) << "the child is gone";
  ::kill(pid, SIGKILL);
  int st = 0;
  EXPECT_EQ(::waitpid(pid, &st, 0), pid);
  // Stopped before it began: no wait at all.
  std::stop_source already;
  already.request_stop();
  const pid_t other = start({"/bin/sleep", "30"});
  EXPECT_FALSE(base::waitChild(other, already.get_token()).has_value());
  ::kill(other, SIGKILL);
  EXPECT_EQ(::waitpid(other, &st, 0), other);
}

TEST(WaitChild, AChildThatEndedAlreadyIsReapedAtOnceAndAStrangerIsNot) {
  const pid_t pid = start({"/bin/sh", "-c", "exit 3"});
  ASSERT_GT(pid, 0);
  std::this_thread::sleep_for(200ms);
  const auto status = base::waitChild(pid, std::stop_token());
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(WEXITSTATUS(*status), 3);
  // Reaped: waited for again, there is nothing to wait for.
  EXPECT_FALSE(base::waitChild(pid, std::stop_token()).has_value());
}

TEST(WaitChild, ATimeLimitEndsTheWaitAndTheChildRunsOnOrIsReapedWithinIt) {
  // A child that outlives the limit: nothing, and it is not reaped.
  const pid_t slow = start({"/bin/sleep", "30"});
  ASSERT_GT(slow, 0);
  const auto limit = std::chrono::steady_clock::now() + 100ms;
  EXPECT_FALSE(base::waitChild(slow, std::stop_token(), limit).has_value());
  EXPECT_GE(std::chrono::steady_clock::now(), limit) << "the wait ended before its time";
  EXPECT_EQ(::kill(slow, 0), 0) << "the child is gone";
  ::kill(slow, SIGKILL);
  int st = 0;
  EXPECT_EQ(::waitpid(slow, &st, 0), slow);
  // One that ends within it: its status.
  const pid_t quick = start({"/bin/sh", "-c", "exit 5"});
  ASSERT_GT(quick, 0);
  const auto status = base::waitChild(quick, std::stop_token(), std::chrono::steady_clock::now() + 600s);
  ASSERT_TRUE(status.has_value());
  EXPECT_EQ(WEXITSTATUS(*status), 5);
}
