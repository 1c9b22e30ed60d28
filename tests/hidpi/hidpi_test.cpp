/*
 * Checks how Awareness picks among the DPI calls a system offers and how it switches a thread's
 * context for the length of a function. The first tests hand it an Api built by Recorder, where
 * single calls can be absent, refused or failing, and compare the calls made. The last two run on
 * linuxApi and the process-wide functions, reading the thread's context back.
 */
#include "hidpi/hidpi.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace hidpi {
namespace {

// A system whose calls write down what they were asked.
struct Recorder {
  std::vector<std::string> calls;
  bool acceptProcessContext = true;
  Context threadContext = kSystemAware;
  bool threadCallFails = false;

  // A call left out stays unset in the Api, which stands for a system without it. The lambdas
  // capture this, so the Recorder has to outlive the Awareness built from it.
  Api api(bool withProcessCtx, bool withOld, bool withThread) {
    Api a;
    if (withProcessCtx)
      a.SetProcessDpiAwarenessContext = [this](Context c) {
        calls.push_back("process " + std::to_string(c));
        return acceptProcessContext;
      };
    if (withOld)
      a.SetProcessDPIAware = [this] {
        calls.push_back("old");
        return true;
      };
    if (withThread)
      a.SetThreadDpiAwarenessContext = [this](Context c) {
        calls.push_back("thread " + std::to_string(c));
        // Zero reports failure, and threadContext stays as it was. A successful switch returns the
        // context it replaced.
        if (threadCallFails) return Context(0);
        Context prev = threadContext;
        threadContext = c;
        return prev;
      };
    return a;
  }
};

// The older call is expected just when the context call is absent or refused. With neither there,
// SetDPIAware must simply return.
TEST(SetDPIAware, PrefersPerMonitorV2AndFallsBackToTheOlderCall) {
  struct Case {
    const char* name;
    bool withProcessCtx, accepts, withOld;
    std::vector<std::string> want;
  } cases[] = {
      {"v2 taken", true, true, true, {"process -4"}},
      {"v2 refused", true, false, true, {"process -4", "old"}},
      {"no context call", false, false, true, {"old"}},
      {"v2 refused, no older call", true, false, false, {"process -4"}},
      {"neither call", false, false, false, {}},
  };
  for (const auto& c : cases) {
    Recorder r;
    r.acceptProcessContext = c.accepts;
    Awareness a(r.api(c.withProcessCtx, c.withOld, false));
    a.SetDPIAware();
    EXPECT_EQ(r.calls, c.want) << c.name;
  }
}

TEST(WithPerMonitorV2, RunsWithV2AndPutsThePreviousContextBack) {
  Recorder r;
  Awareness a(r.api(false, false, true));
  Context during = 0;
  a.WithPerMonitorV2([&] { during = r.threadContext; });
  EXPECT_EQ(during, kPerMonitorV2);
  EXPECT_EQ(r.threadContext, kSystemAware);
  // The second call carries the value the first one returned, -2, not a fixed default.
  EXPECT_EQ(r.calls, (std::vector<std::string>{"thread -4", "thread -2"}));

  // Put back also when the function throws.
  EXPECT_THROW(a.WithPerMonitorV2([] { throw std::runtime_error("boom"); }), std::runtime_error);
  EXPECT_EQ(r.threadContext, kSystemAware);
}

TEST(WithPerMonitorV2, AFailedSwitchIsNotUndoneAndAMissingCallJustRuns) {
  Recorder r;
  r.threadCallFails = true;
  Awareness a(r.api(false, false, true));
  bool ran = false;
  a.WithPerMonitorV2([&] { ran = true; });
  EXPECT_TRUE(ran);
  EXPECT_EQ(r.calls, (std::vector<std::string>{"thread -4"}));  // no restore of context 0

  Recorder none;
  // Both process calls are present, yet none may be made: without the thread call the function
  // runs in whatever context is there.
  Awareness b(none.api(true, true, false));
  ran = false;
  b.WithPerMonitorV2([&] { ran = true; });
  EXPECT_TRUE(ran);
  EXPECT_TRUE(none.calls.empty());
}

TEST(LinuxApi, KeepsTheContextPerThreadAndReportsSuccess) {
  Awareness a(linuxApi());
  a.SetDPIAware();  // no effect to see; must not fail
  EXPECT_EQ(linuxThreadContext(), kUnaware);
  Context inside = 0, otherThread = 0;
  a.WithPerMonitorV2([&] {
    inside = linuxThreadContext();
    // Joined inside the function, so the other thread reads its context while this one is still
    // switched.
    std::thread([&] { otherThread = linuxThreadContext(); }).join();
  });
  EXPECT_EQ(inside, kPerMonitorV2);
  EXPECT_EQ(otherThread, kUnaware) << "awareness is per thread";
  EXPECT_EQ(linuxThreadContext(), kUnaware);
}

TEST(LinuxApi, TheProcessWideFunctionsWorkFromManyThreads) {
  SetDPIAware();
  std::vector<std::thread> ts;
  std::atomic<int> v2{0};
  for (int i = 0; i < 8; ++i)
    ts.emplace_back([&] {
      for (int k = 0; k < 100; ++k)
        WithPerMonitorV2([&] {
          if (linuxThreadContext() == kPerMonitorV2) ++v2;
        });
    });
  for (auto& t : ts) t.join();
  // 8 threads times 100 runs. A context shared between threads would let one thread's restore
  // spoil another's count.
  EXPECT_EQ(v2.load(), 800);
}

}  // namespace
}  // namespace hidpi
