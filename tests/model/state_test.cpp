// The session model without a connection: how a model is made, the
// connection states and the two process-wide tables of connected sessions,
// the bounded session log, the path label, the frame callback's redraws and
// meter, the screen-wait text on the fake clock, and the rebinding to
// another target.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "base/scope.hpp"
#include "fixture.hpp"
#include "openh264/frame_msg.hpp"
#include "viewerapp/session/registry.hpp"

namespace modeltest {
namespace {

using namespace viewerapp;

TEST_F(ModelTest, ANewModelTakesItsTargetFromTheArgumentsThenThePreferences) {
  auto a = makeApp("", 0);
  {
    std::lock_guard lk(a->mu);
    EXPECT_EQ(a->host, "127.0.0.1");
    EXPECT_EQ(a->port, 9150);
    EXPECT_EQ(a->state, stNotConnected);
    EXPECT_EQ(a->autoQual, -1);
    EXPECT_EQ(a->autoCols, -1);
    EXPECT_EQ(a->device, kDevice);
    EXPECT_FALSE(a->chatName.empty());
  }
  ASSERT_TRUE(savePrefsField([](prefs& p) {
    p.Host = "10.1.2.3";
    p.Port = 9200;
  }));
  auto b = makeApp("", 0);
  auto c = makeApp("192.168.7.7", 7000);
  std::lock_guard lb(b->mu);
  EXPECT_EQ(b->host, "10.1.2.3");
  EXPECT_EQ(b->port, 9200);
  std::lock_guard lc(c->mu);
  EXPECT_EQ(c->host, "192.168.7.7");
  EXPECT_EQ(c->port, 7000);
}

TEST_F(ModelTest, StateTextsCoverEveryValue) {
  const std::pair<int, std::string_view> cases[] = {
      {0, "not connected"},
      {1, "connecting…"},
      {2, "waiting for the user to accept…"},
      {3, "connected"},
      {4, "declined by the user"},
      {5, "connection error"},
      {6, "the other side ended this session"},
      {7, "not connected"},
      {-1, "not connected"},
  };
  for (const auto& [v, text] : cases) EXPECT_EQ(String(static_cast<connState>(v)), text) << v;
}

TEST_F(ModelTest, TheRegistriesCountAConnectedSessionOnce) {
  auto a = makeApp("Host.Example", 9150);
  const std::string key = "addr:host.example:9150";
  a->setState(stConnected, "");
  a->setState(stConnected, "again");
  EXPECT_EQ(viewerapp::testing::activeCount("Host.Example"), 1);
  EXPECT_EQ(viewerapp::testing::liveCount(key), 1);
  EXPECT_TRUE(targetIsLive(key));
  EXPECT_TRUE(anySessionActive());
  EXPECT_EQ(a->liveKeyOf(), key);
  EXPECT_EQ(errOf(*a), "again");
  EXPECT_FALSE(a->sessionElapsed().empty());

  // A second session to the same target counts as well.
  auto b = makeApp("Host.Example", 9150);
  b->setState(stConnected, "");
  EXPECT_EQ(viewerapp::testing::liveCount(key), 2);
  b->setState(stDeclined, "no");
  EXPECT_EQ(viewerapp::testing::liveCount(key), 1);

  a->setState(stNotConnected, "");
  EXPECT_EQ(viewerapp::testing::activeCount("Host.Example"), 0);
  EXPECT_FALSE(targetIsLive(key));
  EXPECT_FALSE(anySessionActive());
  EXPECT_EQ(a->liveKeyOf(), "");
  EXPECT_EQ(a->sessionElapsed(), "");
  a->setState(stNotConnected, "");
  a->releaseLive();
  EXPECT_EQ(viewerapp::testing::activeCount("Host.Example"), 0);
  EXPECT_EQ(viewerapp::testing::liveCount(key), 0);

  // The tab closes while connected: the live count goes at once, the
  // active one when the session leaves "connected", neither twice.
  a->setState(stConnected, "");
  b->setState(stConnected, "");
  a->releaseLive();
  EXPECT_EQ(viewerapp::testing::liveCount(key), 1);
  EXPECT_EQ(viewerapp::testing::activeCount("Host.Example"), 2);
  a->setState(stNotConnected, "");
  EXPECT_EQ(viewerapp::testing::liveCount(key), 1);
  EXPECT_EQ(viewerapp::testing::activeCount("Host.Example"), 1);
  b->setState(stError, "x");
  EXPECT_FALSE(anySessionActive());
}

TEST_F(ModelTest, LiveTargetKeys) {
  const struct {
    std::string target;
    int port;
    std::string key;
  } cases[] = {
      {" 123 456 7890 ", 9150, "id:1234567890"},
      {"1234567890", 0, "id:1234567890"},
      {"Desk-PC.LAN", 9150, "addr:desk-pc.lan:9150"},
      {"192.168.1.5", 9155, "addr:192.168.1.5:9155"},
      {"", 9150, ""},
      {"   ", 9150, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(liveTargetKey(c.target, c.port), c.key) << "[" << c.target << "]";
  EXPECT_FALSE(targetIsLive(""));
}

TEST_F(ModelTest, TheLogKeepsTheLast500LinesEachOneLine) {
  auto a = makeApp("192.168.1.5", 9150);
  for (int i = 1; i <= 501; ++i) a->logf("line {}", i);
  auto lines = a->logSnapshot();
  ASSERT_EQ(lines.size(), 500u);
  EXPECT_EQ(lines.front(), "line 2");
  EXPECT_EQ(lines.back(), "line 501");
  a->logLine("two\nlines\tand {} braces");
  EXPECT_EQ(a->logSnapshot().back(), "two lines and {} braces");
  auto redraws = std::make_shared<std::atomic<int>>(0);
  a->setInvalidate([redraws] { ++*redraws; });
  a->logf("drawn");
  EXPECT_EQ(redraws->load(), 1);
}

TEST_F(ModelTest, PathLabelAndColour) {
  struct flags {
    bool relay, p2p, reverse, upgrading, gaveUp;
    std::string kind, status;
  };
  const flags none{false, false, false, false, false, "", ""};
  const struct {
    std::string host;
    flags f;
    std::string label;
    pathTone tone;
  } cases[] = {
      {"192.168.1.20", none, "LAN", pathTone::ok},
      {"10.0.0.1", none, "LAN", pathTone::ok},
      {"172.20.1.1", none, "LAN", pathTone::ok},
      {"127.0.0.1", none, "LAN", pathTone::ok},
      {"fd00::5", none, "LAN", pathTone::ok},
      {"fe80::1", none, "LAN", pathTone::ok},
      {"8.8.8.8", none, "direct", pathTone::ok},
      {"desk.example", none, "direct", pathTone::ok},
      {"1234567890", {true, false, false, false, false, "", ""}, "relay", pathTone::muted},
      {"1234567890", {true, false, false, false, true, "", ""}, "relay · P2P unavailable", pathTone::muted},
      {"1234567890", {true, false, false, true, false, "", "punching"}, "relay · punching", pathTone::warn},
      {"1234567890", {true, false, false, true, false, "", ""}, "relay", pathTone::muted},
      {"1234567890", {false, true, false, false, false, "hole-punch", ""}, "P2P · hole-punch", pathTone::ok},
      {"1234567890", {false, true, true, false, false, "reverse", ""}, "Reverse-P2P", pathTone::ok},
      {"1234567890", {false, true, false, false, false, "", ""}, "P2P", pathTone::ok},
  };
  auto a = makeApp("192.168.1.20", 9150);
  for (const auto& c : cases) {
    {
      std::lock_guard lk(a->mu);
      a->host = c.host;
      a->viaRelay = c.f.relay;
      a->p2p = c.f.p2p;
      a->p2pReverse = c.f.reverse;
      a->p2pKind = c.f.kind;
      a->upgrading = c.f.upgrading;
      a->upgradeStatus = c.f.status;
      a->p2pGaveUp = c.f.gaveUp;
    }
    EXPECT_EQ(a->transportLabel(), c.label) << c.host;
    EXPECT_EQ(a->transportColor(), c.tone) << c.host << " " << c.label;
  }
}

// The screen's worker tells of each picture it changed: the tab redraws
// while the screen is shown, at most every 15 ms while more messages wait,
// and always for the last one of a burst.
TEST_F(ModelTest, PicturesAskForRedrawsOnlyWhileShownAndAtMostEvery15msWhileMoreWait) {
  auto a = makeApp("192.168.1.20", 9150);
  // Shared with the model, which outlives this scope until the fixture ends.
  auto redrawCount = std::make_shared<std::atomic<int>>(0);
  auto& redraws = *redrawCount;
  a->setInvalidate([redrawCount] { ++*redrawCount; });
  a->pictureChanged(true);
  EXPECT_EQ(redraws.load(), 0);  // hidden

  a->screenVisible = true;
  a->pictureChanged(false);
  EXPECT_EQ(redraws.load(), 1);
  clock.advance(10ms);
  a->pictureChanged(false);
  EXPECT_EQ(redraws.load(), 1);  // more wait: held back
  a->pictureChanged(true);
  EXPECT_EQ(redraws.load(), 2);  // the last of the burst
  clock.advance(5ms);
  a->pictureChanged(false);
  EXPECT_EQ(redraws.load(), 2);
  clock.advance(10ms);
  a->pictureChanged(false);
  EXPECT_EQ(redraws.load(), 3);

  // A message the screen does not know changes nothing and asks for
  // nothing; a picture from the host is drawn by the worker, which asks.
  a->onFrame(base::Bytes{0x7e, 1, 2, 3});
  ASSERT_TRUE(a->scr.waitSettled(std::chrono::milliseconds(kPatience)));
  EXPECT_EQ(redraws.load(), 3);
  a->onFrame(openh264::encodeResizeFrame(64, 48));
  ASSERT_TRUE(eventually([&] { return redraws.load() == 4; }));
  EXPECT_EQ(a->scr.size().w, 64);
}

TEST_F(ModelTest, TheMeterGivesRatesOnceASecondHasPassed) {
  livestats::Meter m;
  const auto t0 = clock.now();
  // 125,000 bytes in 10 frames over exactly one second.
  for (int i = 0; i < 9; ++i) EXPECT_FALSE(m.Note(12500, t0 + i * 100ms).ready);
  const auto r = m.Note(12500, t0 + 1s);
  EXPECT_EQ(r, (livestats::Reading{1000, 10, true}));
  EXPECT_EQ(m.bytes, 0);
  EXPECT_EQ(m.frames, 0);

  // The model's reading follows the frames it is given.
  auto a = makeApp("192.168.1.20", 9150);
  const base::Bytes frame(12500, 0x7e);
  for (int i = 0; i < 10; ++i) {
    a->onFrame(frame);
    if (i < 9) clock.advance(1s / 9);
  }
  clock.advance(1s);  // the ninths fell a little short of a whole second
  a->onFrame(frame);
  EXPECT_GT(a->liveKbps.load(), 0);
  EXPECT_GT(a->liveFps.load(), 0);
}

TEST_F(ModelTest, TheScreenWaitTextChangesAfter12SecondsAndIsLoggedOnce) {
  auto a = makeApp("192.168.1.20", 9150);
  const std::string waiting = "Waiting for the remote screen…";
  const std::string noPicture =
      "No picture from that machine. Files, chat and control still work, so the connection is fine — the screen "
      "there may be locked, or sharing the screen may not be allowed. Reconnect, or ring the desk.";
  auto said = [&] {
    const auto q = quietText();
    int n = 0;
    for (auto p = q.find("screen: no picture"); p != std::string::npos; p = q.find("screen: no picture", p + 1)) ++n;
    return n;
  };
  EXPECT_EQ(a->screenWaitText(), waiting);
  clock.advance(11900ms);
  EXPECT_EQ(a->screenWaitText(), waiting);
  EXPECT_EQ(said(), 0);
  clock.advance(100ms);
  EXPECT_EQ(a->screenWaitText(), noPicture);
  EXPECT_EQ(said(), 1);
  EXPECT_TRUE(quietHas("screen: no picture 12s after this session went live"));
  clock.advance(60s);
  EXPECT_EQ(a->screenWaitText(), noPicture);
  EXPECT_EQ(said(), 1);

  // A picture ends the wait; the next wait starts from scratch.
  a->onFrame(base::Bytes{0});
  EXPECT_EQ(a->screenWaitAt.load(), 0);
  EXPECT_EQ(a->screenWaitText(), waiting);
}

TEST_F(ModelTest, RebindingKeepsTheSameTargetsStateAndClearsAnothersOnly) {
  auto a = makeApp("192.168.1.20", 9150);
  auto fill = [&] {
    {
      std::lock_guard lk(a->mu);
      a->chat.push_back({"desk", "hello", 1, true, false});
      a->chatUnread = 1;
      a->remoteName = "DESK";
      a->autoQual = 60;
      a->hostCaps = {"files"};
      a->monitorCount = 2;
      a->logLines.push_back("kept");
      a->myNATKind = "cone";
    }
    std::lock_guard lk(a->hand.mu);
    a->hand.pending = true;
  };
  a->rebindSessionState();  // the first binding
  fill();
  std::int64_t seq;
  {
    std::lock_guard lk(a->mu);
    seq = a->files.remoteSeq;
  }
  a->rebindSessionState();  // the same target again: a reconnect
  {
    std::lock_guard lk(a->mu);
    EXPECT_EQ(a->chat.size(), 1u);
    EXPECT_EQ(a->remoteName, "DESK");
    EXPECT_EQ(a->files.remoteSeq, seq);
  }
  EXPECT_TRUE(a->hand.Pending());

  {
    std::lock_guard lk(a->mu);
    a->port = 9151;  // another port of the same host is another target
  }
  a->rebindSessionState();
  {
    std::lock_guard lk(a->mu);
    EXPECT_TRUE(a->chat.empty());
    EXPECT_EQ(a->chatUnread, 0);
    EXPECT_EQ(a->remoteName, "");
    EXPECT_EQ(a->autoQual, -1);
    EXPECT_TRUE(a->hostCaps.empty());
    EXPECT_EQ(a->monitorCount, 0);
    EXPECT_EQ(a->files.remoteSeq, seq + 1);
    EXPECT_EQ(a->stateHost, "192.168.1.20:9151");
    // What belongs to this viewer stays.
    EXPECT_EQ(a->myNATKind, "cone");
    EXPECT_EQ(a->logLines.back(), "kept");
  }
  EXPECT_FALSE(a->hand.Pending());
}

// Preference and address-book writes started by the read task or a frame
// run as state work, off the caller's thread: with the work held back, the
// callers have returned and nothing is written yet.
TEST_F(ModelTest, WritesStartedByTheSessionRunOffTheCallersThread) {
  std::mutex m;
  std::vector<StateWork> held;
  setStateWorkRunner([&](StateWork w) {
    std::lock_guard lk(m);
    held.push_back(std::move(w));
  });
  auto restore = base::defer([] { setStateWorkRunner({}); });

  auto a = makeApp("192.168.1.20", 9150);
  a->setState(stConnected, "");  // remembers the host in the address book
  wire::Msg grant = msg("grant");
  grant.Text = "grant-token-1";
  a->onCtrl(grant);
  {
    std::lock_guard lk(a->mu);
    a->files.remotePending = true;
  }
  wire::Msg listing = msg("fs-listing");
  listing.Path = "C:\\Users";
  a->onCtrl(listing);

  EXPECT_TRUE(loadPrefs().Book.empty());
  EXPECT_TRUE(loadPrefs().RemotePaths.empty());
  std::vector<StateWork> work;
  {
    std::lock_guard lk(m);
    work.swap(held);
  }
  EXPECT_GE(work.size(), 3u);
  for (auto& w : work) w();

  const auto p = loadPrefs();
  ASSERT_EQ(p.Book.size(), 1u);
  EXPECT_EQ(p.Book[0].Addr, "192.168.1.20");
  EXPECT_EQ(p.RemotePaths.at("192.168.1.20"), "C:\\Users");
  EXPECT_EQ(grantTokenFor(p, "192.168.1.20"), "grant-token-1");
  a->setState(stNotConnected, "");
}

}  // namespace
}  // namespace modeltest

namespace modeltest {
namespace {

using namespace viewerapp;

TEST_F(ModelTest, AnAddressBookThatCannotBeWrittenIsReportedNotTakenAsSaved) {
  std::filesystem::create_directories(prefsPath());  // nothing can replace a folder with a file
  auto a = makeApp("192.168.1.20", 9150);
  a->rememberHost();
  a->rememberPath(kID, "LAN");
  int said = 0;
  for (const auto& l : a->logSnapshot())
    if (l.starts_with("not saved: address book")) ++said;
  EXPECT_EQ(said, 2);
  EXPECT_TRUE(quietHas("address book: write failed: "));
  std::lock_guard lk(a->mu);
  EXPECT_TRUE(a->prefs.Book.empty());
}

}  // namespace
}  // namespace modeltest
