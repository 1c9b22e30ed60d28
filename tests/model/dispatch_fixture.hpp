#pragma once
// The control messages a host sends, delivered by a scripted host double to
// a connected session. After its messages a test sends a file-system reply
// to a slot of its own, so that when that reply has arrived every message
// before it has been handled (the read task takes them one at a time, in
// order).
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "fixture.hpp"

namespace modeltest {

using namespace viewerapp;

class DispatchTest : public ModelTest {
 protected:
  void SetUp() override {
    ModelTest::SetUp();
    app = connectedApp();
    hs = host.sessions().empty() ? nullptr : host.sessions().back();
    ASSERT_TRUE(hs);
    ASSERT_TRUE(hs->waitCtrl("fs-list", kPatience));  // the listing asked on acceptance
  }

  // Sends the messages from the host and waits until the session has
  // handled them all.
  void deliver(const std::vector<wire::Msg>& msgs) {
    for (const auto& m : msgs) ASSERT_TRUE(hs->sendCtrl(m));
    handled();
  }
  void deliver(const wire::Msg& m) { deliver(std::vector<wire::Msg>{m}); }
  // The pane waits for a listing: the number of its request and the
  // version of the listing it shows now.
  std::pair<std::int64_t, std::int64_t> awaitListing() {
    std::lock_guard lk(app->mu);
    app->files.remotePending = true;
    return {app->files.remoteSeq, app->files.remoteListVer};
  }
  // The same for messages given as their text, as the host writes them.
  void deliverTexts(const std::vector<std::string>& texts) {
    for (const auto& t : texts) ASSERT_TRUE(hs->send(chControl, base::asBytes(t)));
    handled();
  }
  // Waits until the session has handled every message sent so far.
  void handled() {
    const std::int64_t id = -(++sentinels_);
    auto slot = std::make_shared<fsxReply>(1);
    {
      std::lock_guard lk(app->files.fsxMu);
      app->files.fsxWaiters[id] = slot;
    }
    wire::Msg s = msg("fsx-r");
    s.ID = id;
    ASSERT_TRUE(hs->sendCtrl(s));
    std::optional<fsxAnswer> got;
    ASSERT_EQ(slot->recvFor(got, kPatience), base::ChanStatus::Ok);
    std::lock_guard lk(app->files.fsxMu);
    app->files.fsxWaiters.erase(id);
  }
  // The host's clipboard items go on the local clipboard on a task of their
  // own: waits until it has put what was delivered.
  void clipboardWritten() {
    ASSERT_TRUE(eventually([&] {
      std::lock_guard lk(app->mu);
      return !app->clip.writing;
    }));
  }

  // The session log lines added since mark.
  std::vector<std::string> linesSince(std::size_t mark) {
    auto l = app->logSnapshot();
    return {l.begin() + static_cast<std::ptrdiff_t>(std::min(mark, l.size())), l.end()};
  }
  std::size_t mark() { return app->logSnapshot().size(); }

  AppPtr app;
  std::shared_ptr<testkit::HostSession> hs;
  std::int64_t sentinels_ = 0;
};

// The decoding of big listings held back until the test runs it: what a
// test sees before run() was done on the read task, or not at all. Only that
// work is held: the rest (a folder watcher the connect started, a save)
// runs as it would, for it may wait on the fake clock and would never end
// on the test's thread.
struct HeldWork {
  std::mutex mu;
  std::vector<StateWork> held;
  explicit HeldWork(std::string name = "big listing") {
    setStateWorkRunner(
        [this](StateWork w) {
          std::lock_guard lk(mu);
          held.push_back(std::move(w));
        },
        [name](std::string_view what) { return what == name; });
  }
  ~HeldWork() {
    setStateWorkRunner({});
    run();
  }
  // Runs what was held, and what that started, until nothing is left.
  void run() {
    for (;;) {
      std::vector<StateWork> now;
      {
        std::lock_guard lk(mu);
        now.swap(held);
      }
      if (now.empty()) return;
      for (auto& w : now) w();
    }
  }
};

inline wire::Msg bigListing(std::int64_t id, std::string path, int n) {
  wire::Msg l = msg("fs-listing");
  l.ID = id;
  l.Path = std::move(path);
  l.Parent = "/srv";
  for (int i = n; i-- > 0;) l.Entries.push_back({"file-" + std::to_string(i) + ".dat", false, i, 0, 0, 0, false});
  return l;
}

// A host's list of n viewers, this one the entry at self (none: -1).
inline wire::Msg viewerList(int n, int self, const std::string& prefix = "viewer ") {
  wire::Msg l = msg("viewer-list");
  l.Viewers.reserve(std::size_t(n));
  for (int i = 0; i < n; ++i)
    l.Viewers.push_back({std::uint64_t(i + 1), prefix + std::to_string(i), i == 0, 1700000000, i == self});
  return l;
}

}  // namespace modeltest
