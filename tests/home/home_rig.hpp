#pragma once
// A Home model wired to a Local Host API double on loopback and a fake
// clock, and a runner of its host monitor that moves the clock one tick at
// a time.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/clock.hpp"
#include "testkit/hostapi/local_api.hpp"
#include "viewerapp/home/hoststart.hpp"
#include "viewerapp/home/vyr_home_state.hpp"

namespace hometest {

using namespace std::chrono_literals;
using testkit::hostapi::Json;
using testkit::hostapi::LocalApi;
using testkit::hostapi::LocalApiServer;
using testkit::hostapi::Script;

// Polls cond in real time until it holds or the patience runs out.
template <class F>
bool eventually(F cond, std::chrono::milliseconds patience = 20s) {
  auto end = std::chrono::steady_clock::now() + patience;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// The program file of the fake host component.
inline std::filesystem::path fakeHostProgram() {
  const char* b = std::getenv("VYR_BUILD_DIR");
  return std::filesystem::path(b ? b : ".") / "testkit" / "vyr-fake-host";
}

struct homeRig {
  // port: where the state looks for the API; the double's port when 0.
  explicit homeRig(viewerapp::homeDeps d = {}, int port = 0) {
    d.clock = &clk;
    d.api.port = port ? port : srv.port();
    if (!d.hostBinary)
      d.hostBinary = []() -> base::Result<std::filesystem::path> {
        return base::fail(base::Code::NotFound, viewerapp::kHostMissing);
      };
    st = std::make_shared<viewerapp::vyrHomeState>(viewerapp::vyrHomeState::passkey{}, [this] { ++redraws; },
                                                   std::move(d));
  }
  ~homeRig() { EXPECT_TRUE(st->waitTasks(20s)); }

  std::shared_ptr<LocalApi> api = std::make_shared<LocalApi>();
  LocalApiServer srv{api};
  base::FakeClock clk;
  std::atomic<int> redraws{0};
  std::shared_ptr<viewerapp::vyrHomeState> st;
};

// Runs runHostMonitor on a thread of its own; stops it when it goes.
class monitorRun {
 public:
  explicit monitorRun(homeRig& r) : r_(r), th_([&r](std::stop_token s) { r.st->runHostMonitor(s); }) {
    // The first read is made and the ticker waits.
    EXPECT_TRUE(eventually([&] { return r_.clk.requested().size() >= 1; }));
  }
  // One tick: the clock moves a second, and the tick's reads are done when
  // the monitor waits for the next one.
  void tick() {
    const auto n = r_.clk.requested().size();
    r_.clk.advance(1s);
    ASSERT_TRUE(eventually([&] { return r_.clk.requested().size() > n; }));
  }

 private:
  homeRig& r_;
  std::jthread th_;
};

// The paths of the GET requests the double saw, in order.
inline std::vector<std::string> gets(const LocalApi& api) {
  std::vector<std::string> out;
  for (const auto& q : api.requests())
    if (q.method == "GET") out.push_back(q.path);
  return out;
}

}  // namespace hometest
