// The program's background tasks: each is known by name while it runs and
// until what it captured is released; the end of a program asks them to
// stop and waits for them, returns (and runs the exit handlers) once all
// have ended, and otherwise names those left and ends at once without the
// handlers. The ends of programs run in child processes (death tests).
#include <gtest/gtest.h>

#include <pthread.h>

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

#include <signal.h>
#include <sys/wait.h>

#include "base/ending.hpp"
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

// What a command prints (standard output and error) and its wait status.
struct Ran {
  std::string out;
  int status = -1;
};
Ran run(const std::string& cmd) {
  Ran r;
  FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return r;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) r.out.append(buf, n);
  r.status = ::pclose(p);
  return r;
}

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

// The system shows each task's thread under its name, cut to the 15 bytes
// it keeps at a character's start.
TEST(Tasks, AThreadCarriesItsTasksName) {
  struct Case {
    std::string task, shown;
  } cases[] = {
      {"signal watch", "signal watch"},
      {"exactly fifteen", "exactly fifteen"},
      {"disconnect from 10.0.0.5", "disconnect from"},
      {"window sj\u00e6\u00e6\u00e6\u00e6\u00e6\u00e6", "window sj\u00e6\u00e6\u00e6"},
      {"window sja\u00e6\u00e6\u00e6\u00e6", "window sja\u00e6\u00e6"},
  };
  for (const auto& c : cases) {
    std::string shown;
    base::Signal done;
    base::spawn(c.task, [&shown, done] {
      char buf[32] = {};
      ::pthread_getname_np(::pthread_self(), buf, sizeof buf);
      shown = buf;
      done.fire();
    });
    ASSERT_TRUE(done.waitFor(20s));
    EXPECT_EQ(shown, c.shown) << c.task;
  }
  ASSERT_TRUE(eventually([] { return base::runningTasks().empty(); }));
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

// A test program whose tests all passed but left a task that never ends
// fails, and names the task; one whose task ends when asked passes.
TEST(TestProgram, ATaskThatNeverEndsFailsTheProgramAndIsNamed) {
  const Ran r = run(std::string(NEVER_ENDING_PROBE) + " --gtest_filter=LeftBehind.ATaskThatNeverEnds");
  ASSERT_TRUE(WIFEXITED(r.status)) << r.out;
  EXPECT_NE(WEXITSTATUS(r.status), 0) << r.out;
  EXPECT_NE(r.out.find("[  PASSED  ] 1 test"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("FAILED: the program ends while these tasks still run: a task that never ends"),
            std::string::npos)
      << r.out;
}

TEST(TestProgram, ATaskThatEndsWhenAskedLeavesItPassing) {
  const Ran r = run(std::string(NEVER_ENDING_PROBE) + " --gtest_filter=LeftBehind.ATaskThatEndsWhenAsked");
  ASSERT_TRUE(WIFEXITED(r.status)) << r.out;
  EXPECT_EQ(WEXITSTATUS(r.status), 0) << r.out;
  EXPECT_EQ(r.out.find("still run"), std::string::npos) << r.out;
}

// A task its owner joins: a task by name while it runs, stopped by its
// owner's destructor, or by the end of the program.
TEST(Tasks, ATaskThreadIsATaskItsOwnerStopsAndJoins) {
  std::atomic<bool> sawStop{false};
  {
    base::TaskThread t("owned work", [&sawStop](std::stop_token stop) {
      untilStopped(stop);
      sawStop = base::taskStopToken().stop_requested();
    });
    EXPECT_TRUE(t.joinable());
    EXPECT_TRUE(eventually([] { return listed("owned work"); }));
  }
  EXPECT_TRUE(sawStop.load());
  EXPECT_FALSE(listed("owned work"));
  // Moved into another, the first is stopped and joined.
  base::TaskThread a("first", untilStopped);
  a = base::TaskThread("second", untilStopped);
  EXPECT_FALSE(listed("first"));
  EXPECT_TRUE(listed("second"));
  a.request_stop();
  a.join();
  EXPECT_FALSE(listed("second"));
}

TEST_F(TaskEnd, TheEndOfTheProgramStopsATaskThreadToo) {
  EXPECT_EXIT(
      {
        auto* t = new base::TaskThread("owned and waiting", untilStopped);
        (void)t;
        const int code = base::endOfMain(7, 20s);
        std::fprintf(stderr, "returned %d, %zu left\n", code, base::runningTasks().size());
        std::_Exit(code);
      },
      ::testing::ExitedWithCode(7), "^returned 7, 0 left\n$");
}

// A thread that must never return to where it is (inside a library whose
// connection broke) is neither waited for nor named.
TEST_F(TaskEnd, AParkedTaskIsNotWaitedFor) {
  EXPECT_EXIT(
      {
        base::spawn("parked for good", [] { base::parkForever(); });
        std::this_thread::sleep_for(50ms);
        const auto t0 = std::chrono::steady_clock::now();
        const int code = base::endOfMain(8, 20s);
        const bool quick = std::chrono::steady_clock::now() - t0 < 10s;
        std::fprintf(stderr, "returned %d %s\n", code, quick ? "quickly" : "slowly");
        std::_Exit(code);
      },
      ::testing::ExitedWithCode(8), "^returned 8 quickly\n$");
}

// Two ends at once (the exit timer and the last window's end, say): one
// ends the process, the other waits for it, and neither waits for the
// other's task.
TEST_F(TaskEnd, TwoEndsAtOnceEndTheProcessOnce) {
  EXPECT_EXIT(
      {
        std::atexit(printAtExit);
        base::Signal go;
        for (int i = 0; i < 2; ++i)
          base::spawn("ends the process", [go] {
            go.wait();
            base::endProcess(9, std::chrono::steady_clock::now() + 20s);
          });
        base::spawn("waits for its stop", untilStopped);
        std::this_thread::sleep_for(50ms);
        const auto t0 = std::chrono::steady_clock::now();
        go.fire();
        std::this_thread::sleep_for(10s);
        std::fprintf(stderr, "still here after %lld ms\n",
                     static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                std::chrono::steady_clock::now() - t0)
                                                .count()));
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(9), "^$");
}

// Asked to end by a signal, a program without an orderly end of its own
// stops its tasks and then ends by that signal, without its exit handlers.
TEST_F(TaskEnd, ASignalToEndStopsTheTasksAndEndsByTheSignal) {
  for (const int sig : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(sig);
    EXPECT_EXIT(
        {
          std::atexit(printAtExit);
          base::endOnSignals();
          base::spawn("says when stopped", [](std::stop_token stop) {
            untilStopped(stop);
            std::fprintf(stderr, "stopped\n");
          });
          ::kill(::getpid(), sig);
          std::this_thread::sleep_for(20s);
          std::_Exit(0);
        },
        ::testing::KilledBySignal(sig), "the program ends on SIG[A-Z]+\nstopped\n$");
  }
}

// A signal that comes while the signals to end are held (the program's
// start-up) ends the program neither at once nor never: in order, with its
// line in the log, once the program watches for them.
TEST_F(TaskEnd, ASignalHeldAtStartEndsTheProgramOnceItIsWatched) {
  for (const int sig : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(sig);
    EXPECT_EXIT(
        {
          base::holdEndSignals();
          ::kill(::getpid(), sig);
          std::fprintf(stderr, "held\n");
          base::endOnSignals();
          std::this_thread::sleep_for(20s);
          std::_Exit(0);
        },
        ::testing::KilledBySignal(sig), "^held\n[0-9/: ]*the program ends on SIG[A-Z]+\n$");
  }
}

// One that comes while they are blocked, from the program's first code on,
// is held the same once the program holds them itself.
TEST_F(TaskEnd, ASignalBlockedFromTheFirstCodeIsHeldOnceTheProgramHoldsThem) {
  for (const int sig : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(sig);
    EXPECT_EXIT(
        {
          base::blockEndSignals();
          ::kill(::getpid(), sig);
          std::fprintf(stderr, "blocked\n");
          base::holdEndSignals();
          std::fprintf(stderr, "held\n");
          base::endOnSignals();
          std::this_thread::sleep_for(20s);
          std::_Exit(0);
        },
        ::testing::KilledBySignal(sig), "^blocked\nheld\n[0-9/: ]*the program ends on SIG[A-Z]+\n$");
  }
}

// The start of an orderly end asks the tasks to stop at once, but for
// those that stay until the last stop (a session's link, which the end's
// steps close with a goodbye) and those started after it (the end's own);
// the last stop asks those too. A parked thread is known as such.
TEST_F(TaskEnd, AnEarlyAskLeavesTheLinksAndLaterTasksToTheLastStop) {
  EXPECT_EXIT(
      {
        base::spawn("asked early", [](std::stop_token stop) {
          untilStopped(stop);
          std::fprintf(stderr, "asked early: stopped\n");
        });
        base::Signal staying;
        base::spawn("a link", [staying](std::stop_token stop) {
          base::stayUntilTheLastStop();
          staying.fire();
          untilStopped(stop);
          std::fprintf(stderr, "a link: stopped\n");
        });
        staying.wait();
        base::askTasksToStop();
        if (!eventually([] { return !listed("asked early"); })) std::fprintf(stderr, "asked early: still runs\n");
        if (!listed("a link")) std::fprintf(stderr, "a link: gone early\n");
        base::Signal started;
        base::spawn("started after", [started](std::stop_token stop) {
          std::fprintf(stderr, "started after: %s\n", stop.stop_requested() ? "asked" : "not asked");
          started.fire();
          untilStopped(stop);
        });
        started.wait();
        std::atomic<bool> inPark{false};
        std::thread::id parked;
        std::thread([&] {
          parked = std::this_thread::get_id();
          inPark = true;
          base::parkForever();
        }).detach();
        while (!inPark) std::this_thread::yield();
        if (eventually([&] { return base::threadParked(parked); }) && !base::threadParked(std::this_thread::get_id()))
          std::fprintf(stderr, "parked: seen\n");
        std::exit(base::endOfMain(0, 20s));
      },
      ::testing::ExitedWithCode(0), "^asked early: stopped\nstarted after: not asked\nparked: seen\na link: stopped\n$");
}

// A program with an orderly end of its own runs it; its end (here the
// program's own code) is replaced by the one asked for.
TEST_F(TaskEnd, AProgramsOwnOrderlyEndRunsAndTheStatusIsTheOneAskedFor) {
  EXPECT_EXIT(
      {
        base::setOrderlyEnd([](const base::EndRequest& r) {
          std::fprintf(stderr, "orderly end: %s\n", r.why.c_str());
          base::endProcess(0, std::chrono::steady_clock::now() + 20s);
        });
        base::requestEnd(base::EndRequest{1, 0, "the server went"});
        std::this_thread::sleep_for(20s);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(1), "^orderly end: the server went\n$");
  // The main that returns after an end was asked for ends as asked too.
  EXPECT_EXIT(
      {
        std::atexit(printAtExit);
        base::setOrderlyEnd([](const base::EndRequest&) {});
        base::requestEnd(base::EndRequest{143, SIGTERM, "SIGTERM"});
        std::exit(base::endOfMain(0, 20s));
      },
      ::testing::KilledBySignal(SIGTERM), "^$");
}

// A signal the program was started to ignore (SIGHUP under nohup) stays
// ignored.
TEST_F(TaskEnd, ASignalIgnoredAtStartStaysIgnored) {
  EXPECT_EXIT(
      {
        ::signal(SIGHUP, SIG_IGN);
        base::endOnSignals();
        ::kill(::getpid(), SIGHUP);
        std::this_thread::sleep_for(300ms);
        std::fprintf(stderr, "still running\n");
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "^still running\n$");
}

TEST(Ending, TheFirstRequestWins) {
  base::Signal ran;
  std::atomic<int> runs{0};
  base::setOrderlyEnd([&runs, ran](const base::EndRequest&) {
    ++runs;
    ran.fire();
  });
  auto restore = [] {
    base::setOrderlyEnd(nullptr);
    base::testing::forgetEndRequest();
  };
  EXPECT_FALSE(base::endRequested());
  EXPECT_TRUE(base::requestEnd(base::EndRequest{143, SIGTERM, "SIGTERM"}));
  EXPECT_FALSE(base::requestEnd(base::EndRequest{1, 0, "the connection to the X server broke"}));
  ASSERT_TRUE(ran.waitFor(20s));
  ASSERT_TRUE(eventually([] { return !listed("program end"); }));
  const auto asked = base::endRequested();
  restore();
  ASSERT_TRUE(asked);
  EXPECT_EQ(asked->status, 143);
  EXPECT_EQ(asked->signal, SIGTERM);
  EXPECT_EQ(runs.load(), 1);
}
