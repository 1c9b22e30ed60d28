// The program's background tasks: each is known by name while it runs and
// until what it captured is released; the end of a program asks them to
// stop and waits for them, returns (and runs the exit handlers) once all
// have ended, and otherwise names those left and ends at once without the
// handlers. The ends of programs run in child processes (death tests).
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/signal.hpp"
#include "base/tasks.hpp"

using namespace std::chrono_literals;

namespace {

bool listed(const std::string& name) {
  const auto all = base::runningTasks();
  return std::find(all.begin(), all.end(), name) != all.end();
}

template <class F>
bool eventually(F cond, std::chrono::milliseconds limit = 20s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// Records whether its task was still listed when it was destroyed.
struct Held {
  std::string task;
  std::atomic<int>* listedAtEnd;
  ~Held() { listedAtEnd->store(listed(task) ? 1 : 0); }
};

// Waits until stop is requested (for ever otherwise).
void untilStopped(std::stop_token stop) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock lk(mu);
  cv.wait(lk, stop, [] { return false; });
}

void printAtExit() { std::fputs("exit handlers ran\n", stderr); }

class TaskEnd : public ::testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

}  // namespace

TEST(Tasks, ATaskIsKnownByNameUntilWhatItHeldIsReleased) {
  base::Signal go;
  std::atomic<int> listedAtEnd{-1};
  auto held = std::make_shared<Held>(Held{"a task that holds", &listedAtEnd});
  base::spawn("a task that holds", [held, go] { go.wait(); });
  held.reset();
  EXPECT_TRUE(listed("a task that holds"));
  go.fire();
  ASSERT_TRUE(eventually([] { return !listed("a task that holds"); }));
  EXPECT_EQ(listedAtEnd.load(), 1) << "what the task held went while it still counted as running";
}

TEST(Tasks, EachTaskHasItsOwnStopTokenAndOtherThreadsOneThatNeverStops) {
  EXPECT_FALSE(base::taskStopToken().stop_possible());
  std::atomic<bool> same{false};
  base::Signal done;
  base::spawn("stop token", [&same, done](std::stop_token mine) {
    same = base::taskStopToken() == mine && mine.stop_possible();
    done.fire();
  });
  ASSERT_TRUE(done.waitFor(20s));
  EXPECT_TRUE(same.load());
}

TEST(Tasks, ATaskOnAThreadOfAnotherLibrarysMaking) {
  // The starter that cannot make a thread: no task, and false.
  EXPECT_FALSE(base::spawnOn("never started", [](std::stop_token) {}, [](std::function<void()>) { return false; }));
  EXPECT_FALSE(listed("never started"));
  base::Signal go;
  std::thread made;
  ASSERT_TRUE(base::spawnOn("on a made thread", [go](std::stop_token) { go.wait(); }, [&made](std::function<void()> body) {
    made = std::thread(std::move(body));
    return true;
  }));
  EXPECT_TRUE(listed("on a made thread"));
  go.fire();
  made.join();
  EXPECT_FALSE(listed("on a made thread"));
}

TEST_F(TaskEnd, TasksAskedToStopEndAndTheProgramEndsNormally) {
  EXPECT_EXIT(
      {
        std::atexit(printAtExit);
        for (int i = 0; i < 3; ++i) base::spawn("waits for its stop", untilStopped);
        // A task that only finishes its bit of work is waited for.
        base::spawn("short work", [] { std::this_thread::sleep_for(300ms); });
        const auto t0 = std::chrono::steady_clock::now();
        const int code = base::endOfMain(3, 20s);
        const bool quick = std::chrono::steady_clock::now() - t0 < 10s;
        std::fprintf(stderr, "returned %d %s, %zu left\n", code, quick ? "quickly" : "slowly",
                     base::runningTasks().size());
        std::exit(code);
      },
      ::testing::ExitedWithCode(3), "returned 3 quickly, 0 left\nexit handlers ran");
}

TEST_F(TaskEnd, ATaskThatDoesNotEndIsNamedAndTheHandlersAreSkipped) {
  EXPECT_EXIT(
      {
        std::atexit(printAtExit);
        base::Signal never;
        base::spawn("stuck in a call that ignores its stop", [never] { never.wait(); });
        base::spawn("waits for its stop", untilStopped);
        std::exit(base::endOfMain(4, 300ms));
      },
      ::testing::ExitedWithCode(4),
      "^[^\n]*the program ends without its exit handlers while these tasks still run: "
      "stuck in a call that ignores its stop\n$");
}

TEST_F(TaskEnd, TheTaskThatEndsTheProcessIsNotWaitedFor) {
  EXPECT_EXIT(
      {
        base::spawn("waits for its stop", untilStopped);
        base::spawn("ends the process", [] {
          base::endProcess(5, std::chrono::steady_clock::now() + 20s);
        });
        std::this_thread::sleep_for(60s);
        std::exit(0);
      },
      ::testing::ExitedWithCode(5), "^$");
}

TEST_F(TaskEnd, ATaskStartedWhileTheProgramEndsIsStoppedFromItsStart) {
  EXPECT_EXIT(
      {
        base::spawn("starts another when stopped", [](std::stop_token stop) {
          untilStopped(stop);
          base::spawn("started late", [](std::stop_token late) {
            std::fprintf(stderr, "late one %s\n", late.stop_requested() ? "stopped" : "running");
            untilStopped(late);
          });
        });
        std::exit(base::endOfMain(6, 20s));
      },
      ::testing::ExitedWithCode(6), "^late one stopped\n$");
}
