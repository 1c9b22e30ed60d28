// A test program like every other (the main all of them share) whose tests
// leave a task running: one that never ends, and one that ends when the
// program's end asks it to. tasks_test runs it, one test at a time.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "base/signal.hpp"
#include "base/tasks.hpp"

TEST(LeftBehind, ATaskThatNeverEnds) {
  base::Signal never;
  base::spawn("a task that never ends", [never] { never.wait(); });
}

TEST(LeftBehind, ATaskThatEndsWhenAsked) {
  base::spawn("a task that ends when asked", [](std::stop_token stop) {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lk(mu);
    cv.wait(lk, stop, [] { return false; });
  });
}
