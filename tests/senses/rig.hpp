#pragma once
// A session model connected to the host double over a real loopback
// WebSocket: a temporary home, the host double with the doubles of its
// screen, sound, tunnels and clipboard hooked into every new session, and
// the model with a fake clipboard and fake sound players.
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/tasks.hpp"
#include "tests/viewerapp/prefs_home.hpp"
#include "testkit/host/host_double.hpp"
#include "testkit/media/fake_clipboard.hpp"
#include "testkit/media/fake_player.hpp"
#include "viewerapp/senses/clipsync.hpp"
#include "viewerapp/session/model.hpp"
#include "viewerapp/session/state_work.hpp"
#include "testkit/sanitizers.hpp"

namespace senses {

using namespace std::chrono_literals;

// Polls cond (real time) until it holds or the patience runs out; the
// limits are generous so a loaded machine does not fail a test.
inline bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds patience = 20s) {
  const auto until = std::chrono::steady_clock::now() + patience;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// Moves a fake clock on and waits until the task that slept on it has done
// its work and sleeps again (it asks for its next wait).
inline bool advanceAndSettle(base::FakeClock& c, base::Duration d) {
  const auto asked = c.requested().size();
  c.advance(d);
  return eventually([&] { return c.requested().size() > asked; });
}

// Waits until no tunnel task runs, moving the fake clock on meanwhile. The
// tunnel tasks hold their model only weakly and sleep on its clock: once the
// model is gone they wake and end within milliseconds, but a clock of the
// test's must stay until they have, or the last of them wakes on freed
// memory (a crash after the test passed).
inline bool tunnelTasksEnded(base::FakeClock& c) {
  return eventually([&] {
    for (const auto& name : base::runningTasks())
      if (name.starts_with("tunnel ")) {
        c.advance(std::chrono::hours(1));
        return false;
      }
    return true;
  });
}

inline bool sanitized() {
#if defined(VYR_UNDER_ASAN) || defined(VYR_UNDER_TSAN)
  return true;
#else
  return false;
#endif
}

class Rig : public ::testing::Test {
 protected:
  void SetUp() override { prefstest::forgetProcessState(); }

  void TearDown() override {
    if (app) {
      app->disconnect();
      for (auto t : app->tunnelSnapshot()) app->removeTunnel(t.localPort);
    }
    // Background work of the session (the listing watchdog, opens waiting
    // for an answer, the flusher) sleeps on fake clocks: time is moved on
    // until all of it has ended.
    const auto end = std::chrono::steady_clock::now() + 20s;
    bool idle = false;
    while (!(idle = viewerapp::waitStateWorkIdle(20ms)) && std::chrono::steady_clock::now() < end) {
      clock.advance(std::chrono::hours(1));
      if (pointerClock) pointerClock->advance(viewerapp::kMoveFlushEvery);
    }
    EXPECT_TRUE(idle);
    // The clipboard poller stopped with the session; it may still be on its
    // way out of a sleep on a clock of the test's.
    const auto pollEnd = std::chrono::steady_clock::now() + 20s;
    while (viewerapp::clipPollersRunning() > 0 && std::chrono::steady_clock::now() < pollEnd)
      std::this_thread::sleep_for(2ms);
    EXPECT_EQ(viewerapp::clipPollersRunning(), 0);
    app.reset();
    EXPECT_TRUE(tunnelTasksEnded(clock));
    host.stop();
    prefstest::forgetProcessState();
  }

  // Called with every new host session before its handshake (register the
  // host's doubles here).
  void onHostSession(std::function<void(testkit::HostSession&)> f) { host.onSession(std::move(f)); }

  // A model for the host double; control: whether it asks for input rights.
  // Its waits in seconds run on the rig's fake clock.
  viewerapp::AppPtr makeApp(bool control = true) {
    viewerapp::appOptions o;
    o.clock = &clock;
    o.clipboard = clip;
    o.openPlayer = sound.opener();
    o.listLocalFolder = false;
    app = viewerapp::newApp("127.0.0.1", host.port(), "senses-test-device", control, std::move(o));
    return app;
  }

  // Connects (makes the model first when there is none) and waits until the
  // host has accepted: the session is live and its host session known.
  void connectLive() {
    if (!app) makeApp();
    app->connect();
    hs = host.nextSession(20s);
    ASSERT_TRUE(hs);
    ASSERT_TRUE(eventually([&] { return state() == viewerapp::stConnected; })) << "state " << int(state());
  }

  viewerapp::connState state() {
    std::lock_guard lk(app->mu);
    return app->state;
  }

  bool logHas(std::string_view fragment) {
    for (const auto& l : app->logSnapshot())
      if (l.find(fragment) != std::string::npos) return true;
    return false;
  }

  // Messages of one kind the host received so far.
  std::vector<wire::Msg> hostGot(const std::string& kind) {
    std::vector<wire::Msg> out;
    for (const auto& m : hs->ctrlSeen())
      if (m.Kind == kind) out.push_back(m);
    return out;
  }

  testhome::TempHome home;
  base::FakeClock clock;  // the model's waits in seconds
  testkit::HostDouble host;
  std::shared_ptr<testkit::media::FakeClipboard> clip = std::make_shared<testkit::media::FakeClipboard>();
  testkit::media::FakeOpener sound;
  base::FakeClock* pointerClock = nullptr;  // when a test ticks the pointer by hand
  viewerapp::AppPtr app;
  testkit::HostSessionPtr hs;
};

}  // namespace senses
