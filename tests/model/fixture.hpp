#pragma once
// What the session-model tests share: a private home, a fake clock for the
// waits in seconds, a host double on the loopback (and, for remote IDs, a
// relay double with a client pointed at it), fake clipboard and sound, and
// models made against them. Waits are generous and poll; nothing sleeps
// through the model's own waits.
#include <gtest/gtest.h>

#include <chrono>
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.hpp"
#include "base/file.hpp"
#include "base/signal.hpp"
#include "base/tasks.hpp"
#include "dbg/quiet.hpp"
#include "relay/client.hpp"
#include "testkit/host/host_double.hpp"
#include "testkit/host/msg_pipe.hpp"
#include "testkit/media/fake_clipboard.hpp"
#include "testkit/media/fake_player.hpp"
#include "testkit/relay/relay_double.hpp"
#include "tests/base/temp_home.hpp"
#include "viewerapp/session/e2e_viewer.hpp"
#include "viewerapp/session/model.hpp"
#include "viewerapp/session/prefs.hpp"
#include "viewerapp/session/registry.hpp"
#include "viewerapp/session/state_work.hpp"

namespace modeltest {

using namespace std::chrono_literals;
using viewerapp::App;
using viewerapp::AppPtr;

inline constexpr auto kPatience = 20s;
inline constexpr const char* kRelayKey = "test-relay-key-0123456789abcdefghijk";
inline constexpr const char* kID = "1234567890";
inline constexpr const char* kDevice = "viewer-00112233aabbccdd";

// Polls pred until it holds or the limit passes.
template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = kPatience) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

inline wire::Msg msg(std::string kind) {
  wire::Msg m;
  m.Kind = std::move(kind);
  return m;
}

inline viewerapp::connState stateOf(App& a) {
  std::lock_guard lk(a.mu);
  return a.state;
}
inline std::string errOf(App& a) {
  std::lock_guard lk(a.mu);
  return a.errMsg;
}
inline bool hasClient(App& a) {
  std::lock_guard lk(a.mu);
  return a.cli != nullptr;
}
// Whether a reconnect loop runs.
inline bool reconnecting(App& a) {
  std::lock_guard lk(a.mu);
  return a.reconnecting;
}
// The position after the first sleep of d at or after from in the clock's
// record, or 0 when there is none yet. Other tasks of a session sleep on
// the same clock, so a test looks for the sleeps it cares about.
inline std::size_t sleptFor(const base::FakeClock& c, base::Duration d, std::size_t from = 0) {
  const auto r = c.requested();
  for (std::size_t i = from; i < r.size(); ++i)
    if (r[i] == d) return i + 1;
  return 0;
}
inline bool logHas(App& a, std::string_view line) {
  for (const auto& l : a.logSnapshot())
    if (l == line) return true;
  return false;
}
inline bool logContains(App& a, std::string_view part) {
  for (const auto& l : a.logSnapshot())
    if (l.find(part) != std::string::npos) return true;
  return false;
}

// The viewer's end of a pipe with two gates, for tests of what happens in
// between two steps of an attempt: the host's first control message (its
// consent) can be held after it arrived and before the viewer's read task
// gets it, and the viewer's first control message (its "viewerinfo") can be
// held after it left and before the write returns to the attempt.
class GateEnd : public vtransport::Transport {
 public:
  explicit GateEnd(testkit::PipeEndPtr e) : end_(std::move(e)) {}

  bool holdFirstControlRead = false;
  std::function<void()> afterFirstControlWrite;
  base::Signal controlReadHeld;  // fired once the first control message is held
  base::Signal releaseRead;

  base::Status Close() override { return end_->Close(); }
  base::Status Abort() override { return end_->Abort(); }
  base::Status SetReadDeadline(base::TimePoint t) override { return end_->SetReadDeadline(t); }
  base::Result<base::Bytes> ReadMsg() override {
    auto m = end_->ReadMsg();
    if (m && !m->empty() && (*m)[0] == 2 && holdFirstControlRead && !readSeen_.exchange(true)) {
      controlReadHeld.fire();
      (void)releaseRead.waitFor(kPatience);
    }
    return m;
  }
  base::Status WriteMsg(base::ByteView msg) override {
    auto st = end_->WriteMsg(msg);
    if (!msg.empty() && msg[0] == 2 && afterFirstControlWrite && !writeSeen_.exchange(true)) afterFirstControlWrite();
    return st;
  }

 private:
  testkit::PipeEndPtr end_;
  std::atomic<bool> readSeen_{false}, writeSeen_{false};
};

class ModelTest : public ::testing::Test {
 protected:
  ModelTest() = default;

  void SetUp() override {
    forgetProcessState();
    dbg::quietLog().closeFile();
    dbg::SetQuiet(true);
  }

  void TearDown() override {
    for (auto& a : apps_) a->disconnect();
    if (relay_) relay_->stop();
    host.stop();
    // Background work of the session (watchdogs, pollers, a route's report
    // of its troubles) may sleep on the fake clock, which goes with this
    // test: time is moved on until all of it has ended.
    auto routeTasks = [] {
      std::vector<std::string> left;
      for (auto& n : base::runningTasks())
        if (n.starts_with("tunnel")) left.push_back(std::move(n));
      return left;
    };
    const auto end = std::chrono::steady_clock::now() + kPatience;
    bool idle = false;
    while (!((idle = viewerapp::waitStateWorkIdle(20ms)) && routeTasks().empty()) &&
           std::chrono::steady_clock::now() < end)
      clock.advance(std::chrono::hours(1));
    EXPECT_TRUE(idle);
    EXPECT_EQ(routeTasks(), std::vector<std::string>{});
    apps_.clear();
    dbg::SetQuiet(false);
    dbg::quietLog().closeFile();
    forgetProcessState();
  }

  static void forgetProcessState() {
    viewerapp::testing::resetPrefsProcessState();
    viewerapp::testing::forgetE2EKeyStore();
    viewerapp::testing::resetSessionRegistries();
  }

  // A relay double that knows the host by kID (the host double's own ID).
  // With direct, its lookup lists the host double's loopback address, so
  // the quick direct path wins; without, only the relay reaches it.
  void withRelay(bool direct) {
    testkit::RelayDouble::Options o;
    o.tokenKey = kRelayKey;
    relay_ = std::make_unique<testkit::RelayDouble>(o);
    relay::Settings s;
    s.plainEndpoint = relay_->url("/ws");
    s.secureEndpoint = relay_->url("/relay");
    s.tokenKey = kRelayKey;
    relayClient_ = std::make_unique<relay::Client>(s);
    testkit::RelayHost h;
    // The service saw the host come from loopback (an address where nothing
    // listens), so its loopback LAN address is dialled too.
    if (direct) h.candidates = {{"reflexive", "127.0.0.9"}, {"lan", {host.ip()}}, {"port", host.port()}};
    h.serve = [this](std::shared_ptr<vtransport::Transport> t) { host.serveSession(std::move(t)); };
    relay_->addHost(kID, std::move(h));
  }

  viewerapp::dialSeams seams() {
    viewerapp::dialSeams s = viewerapp::defaultDialSeams(relayClient_.get());
    s.upgrade = [this](AppPtr, std::string id, viewerapp::clientPtr) {
      std::lock_guard lk(mu_);
      upgrades_.push_back(id);
    };
    return s;
  }

  AppPtr makeApp(std::string target, int port = 0, bool control = true) {
    return makeAppAs(std::move(target), port, kDevice, control);
  }
  AppPtr makeAppAs(std::string target, int port, std::string device, bool control = true) {
    viewerapp::appOptions o;
    o.clock = &clock;
    o.dial = seams();
    o.clipboard = clip;
    o.openPlayer = opener.opener();
    o.listLocalFolder = false;
    auto a = viewerapp::newApp(target, port, device, control, std::move(o));
    apps_.push_back(a);
    return a;
  }
  // A model for the host double's address.
  AppPtr hostApp(bool control = true) { return makeApp(host.ip(), host.port(), control); }

  // A model connected to the host double and accepted by it.
  AppPtr connectedApp() {
    auto a = hostApp();
    a->connect();
    EXPECT_TRUE(eventually([&] { return stateOf(*a) == viewerapp::stConnected; })) << errOf(*a);
    // The acceptance is logged just after the state it sets: a test that
    // compares the log from here on starts after it.
    EXPECT_TRUE(eventually([&] { return logHas(*a, "session accepted — browsing remote…"); }));
    return a;
  }

  // Makes the model dial the host double over an in-memory pipe instead of
  // a socket; wrap may put a transport of the test's own around the
  // viewer's end. The viewer's ends are kept in pipes.
  void dialOverPipe(App& a, std::function<vtransport::TransportPtr(testkit::PipeEndPtr)> wrap = {}) {
    auto d = seams();
    d.address = [this, wrap](std::string_view, int, std::string_view, bool, base::Duration) {
      auto [viewerEnd, hostEnd] = testkit::msgPipe();
      {
        std::lock_guard lk(mu_);
        pipes.push_back(viewerEnd);
      }
      host.serveSession(hostEnd);
      vtransport::TransportPtr t = wrap ? wrap(viewerEnd) : viewerEnd;
      return base::Result<viewerapp::clientPtr>(viewerapp::client::make(t, "LAN"));
    };
    a.setDialSeams(d);
  }
  testkit::PipeEndPtr pipe(std::size_t i) {
    std::lock_guard lk(mu_);
    return i < pipes.size() ? pipes[i] : nullptr;
  }

  std::string quietText() const {
    auto t = base::readFile(home_.state() / "VYR" / "quiet.log", 1 << 22);
    return t ? *t : std::string();
  }
  bool quietHas(std::string_view part) const { return quietText().find(part) != std::string::npos; }

  std::vector<std::string> upgrades() {
    std::lock_guard lk(mu_);
    return upgrades_;
  }

  testhome::TempHome home_;  // first: everything below may use the files
  base::FakeClock clock;
  testkit::HostDouble host;
  std::unique_ptr<testkit::RelayDouble> relay_;
  std::unique_ptr<relay::Client> relayClient_;
  std::shared_ptr<testkit::media::FakeClipboard> clip = std::make_shared<testkit::media::FakeClipboard>();
  testkit::media::FakeOpener opener;

 private:
  std::mutex mu_;
  std::vector<std::string> upgrades_;
  std::vector<testkit::PipeEndPtr> pipes;
  std::vector<AppPtr> apps_;
};

}  // namespace modeltest
