// The click dispatch of a tab: its controls clicked in headless frames (press and
// release in different frames) over a real session model and the host
// double, which records the control messages: connect, the key save and
// its reconnect, zoom steps, picture settings, monitors, the keys and
// restart, sections, docks, chat, the PIN, tunnels and the dialogs'
// buttons.
#include <cstdlib>

#include "base/scope.hpp"
#include "net/tcp.hpp"
#include "viewerapp/senses/selfmirror.hpp"
#include "viewerapp/session/e2e_viewer.hpp"
#include "viewerapp/session/prefs.hpp"
#include "tests/fileviews/fake_fileops.hpp"
#include "tests/views/fixture.hpp"
#include "viewerapp/views/dialogs/dialogs.hpp"
#include "viewerapp/views/common/placement.hpp"

using namespace viewtest;
using namespace viewerapp;

namespace {

wire::DirEntry fileEntry(std::string name, bool dir = false) {
  wire::DirEntry e;
  e.Name = std::move(name);
  e.IsDir = dir;
  e.Mtime = 1700000000;
  return e;
}

int count(const std::vector<std::string>& lines, std::string_view line) {
  int n = 0;
  for (const auto& l : lines) n += l == line;
  return n;
}

}  // namespace

class ControlsTest : public ViewTest {};

TEST_F(ControlsTest, ConnectDialsTheTypedTargetAndStoresIt) {
  auto t = idleTab();
  t->frame();
  ASSERT_TRUE(t->drawn(&t->u->connectBtn));
  // Enter in the host field starts nothing.
  t->u->hostEd.setText(fmt::format("127.0.0.1:{}", host.port()));
  t->type(t->u->hostEd, "");
  t->fr.key(gui::Key::Return);
  t->frames(2);
  EXPECT_EQ(modeltest::stateOf(*t->app), stNotConnected);
  // A click on Connect dials the typed host and port.
  {
    std::lock_guard lk(t->app->mu);
    t->app->port = 1;  // an earlier session's port: the typed one wins
  }
  ASSERT_TRUE(t->click(&t->u->connectBtn));
  ASSERT_TRUE(eventually([&] { return modeltest::stateOf(*t->app) == stConnected; })) << modeltest::errOf(*t->app);
  ASSERT_TRUE(host.nextSession(kPatience));
  {
    std::lock_guard lk(t->app->mu);
    EXPECT_EQ(t->app->host, "127.0.0.1");
    EXPECT_EQ(t->app->port, host.port());
    EXPECT_EQ(t->app->prefs.Host, "127.0.0.1");
    EXPECT_EQ(t->app->prefs.Port, host.port());
  }
  settle(*t->app);
  EXPECT_TRUE(eventually([&] { return readPrefsRaw().Port == host.port(); }));
  // Connected: the form is gone, and a Connect press does nothing.
  t->frame();
  EXPECT_FALSE(t->drawn(&t->u->connectBtn));
  t->press(t->u->connectBtn);
  t->frames(2);
  EXPECT_EQ(host.sessions().size(), 1u);
}

TEST_F(ControlsTest, ConnectWhileDiallingStopsTheDial) {
  host.silentStreams();
  auto t = idleTab();
  t->frame();
  ASSERT_TRUE(t->click(&t->u->connectBtn));
  ASSERT_TRUE(eventually([&] { return t->app->connectingNow(); }));
  t->press(t->u->connectBtn);
  ASSERT_TRUE(eventually([&] { return !t->app->connectingNow(); }));
  EXPECT_EQ(modeltest::stateOf(*t->app), stNotConnected);
  EXPECT_EQ(modeltest::errOf(*t->app), "stopped");
  EXPECT_TRUE(modeltest::logHas(*t->app, "connection attempt stopped"));
}

TEST_F(ControlsTest, ConnectBringsAnOpenTabForwardInstead) {
  auto t = idleTab();
  std::vector<std::pair<std::string, int>> asked;
  t->u->vyrFocusExisting = [&](const std::string& h, int p) {
    asked.emplace_back(h, p);
    return true;
  };
  t->frame();
  t->press(t->u->connectBtn);
  t->frames(3);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], (std::pair<std::string, int>{host.ip(), host.port()}));
  EXPECT_FALSE(t->app->connectingNow());
  EXPECT_TRUE(host.sessions().empty());
}

TEST_F(ControlsTest, KeySaveReconnectsOnlyWhenTheKeyAppliesToTheSession) {
  testkit::HostSessionPtr hs;
  auto t = liveTab(hs);
  const std::string key(builtinE2EKey());  // the host double's key: the reconnect succeeds
  struct Case {
    std::string hostText, key;
    bool reconnect;
    std::string line;
  } cases[] = {
      {fmt::format("127.0.0.1:{}", 9150), key, true, "encryption key for 127.0.0.1:9150 saved"},
      {"127.0.0.2", key, false, "encryption key for 127.0.0.2 saved"},
      {"127.0.0.2", "", false, "encryption key for 127.0.0.2 cleared — now uses the default"},
      // The host has its own key by now (the first case): a new default
      // key does not apply to this session, which stays.
      {"", key, false, "default encryption key updated — applies to hosts without their own key"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(eventually([&] { return modeltest::stateOf(*t->app) == stConnected; }));
    t->frame();
    const std::size_t sessions = host.sessions().size();
    const int before = count(t->app->logSnapshot(), "reconnecting to apply the new key…");
    t->u->hostEd.setText(c.hostText);
    t->frame();  // the key field follows the host text first
    t->u->e2eKeyEd.setText(c.key);
    t->press(t->u->e2eKeySaveBtn);
    EXPECT_TRUE(modeltest::logHas(*t->app, c.line)) << c.hostText;
    const int after = count(t->app->logSnapshot(), "reconnecting to apply the new key…");
    EXPECT_EQ(after - before, c.reconnect ? 1 : 0) << c.hostText;
    if (c.reconnect) {
      EXPECT_TRUE(eventually([&] { return host.sessions().size() == sessions + 1; })) << c.hostText;
    }
  }
  // The keys are in the store and in the session's copy; no key reached the log.
  EXPECT_EQ(lookupE2EKey(e2eKeys()->keys, "127.0.0.1"), key);
  EXPECT_EQ(lookupE2EKey(e2eKeys()->keys, "127.0.0.2"), "");
  ASSERT_TRUE(eventually([&] { return modeltest::stateOf(*t->app) == stConnected; }));
  for (const auto& l : t->app->logSnapshot()) EXPECT_EQ(l.find(key), std::string::npos) << l;
  // Not connected: a save reconnects nothing.
  t->app->disconnect();
  t->frame();
  const std::size_t sessions = host.sessions().size();
  t->u->hostEd.setText("127.0.0.1");
  t->frame();
  t->u->e2eKeyEd.setText(key);
  t->press(t->u->e2eKeySaveBtn);
  t->frames(3);
  EXPECT_EQ(host.sessions().size(), sessions);
}

TEST_F(ControlsTest, ZoomSteps) {
  struct Case {
    bool fit;
    double lastFit, scale, factor, want;
  } cases[] = {{true, 0.5, 1, 1.25, 0.625}, {false, 0.5, 7, 1.25, 8},  {false, 1, 0.12, 0.8, 0.1},
               {true, 0, 3, 1.25, 1.25},     {true, -1, 3, 0.8, 0.8},  {false, 0.5, 2, 0.8, 1.6}};
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(zoomStep(c.fit, c.lastFit, c.scale, c.factor), c.want);
  // Through the buttons: a step from Fit leaves Fit and keeps the pan; Fit
  // and 1:1 reset the pan.
  auto t = idleTab();
  t->frame();
  t->u->lastFitScale = 0.5;
  t->u->panX = 12;
  t->press(t->u->zoomInBtn);
  EXPECT_FALSE(t->u->zoomFit);
  EXPECT_DOUBLE_EQ(t->u->zoomScale, 0.625);
  EXPECT_EQ(t->u->panX, 12);
  t->press(t->u->zoomOutBtn);
  EXPECT_DOUBLE_EQ(t->u->zoomScale, 0.5);
  t->press(t->u->oneBtn);
  EXPECT_FALSE(t->u->zoomFit);
  EXPECT_DOUBLE_EQ(t->u->zoomScale, 1);
  EXPECT_EQ(t->u->panX, 0);
  t->u->panY = 4;
  t->press(t->u->fitBtn);
  EXPECT_TRUE(t->u->zoomFit);
  EXPECT_EQ(t->u->panY, 0);
  t->press(t->u->statsBtn);
  EXPECT_TRUE(t->u->statsOpen);
}

TEST_F(ControlsTest, PictureStepsSendQualityAndColours) {
  EXPECT_EQ(qualityOf(0), 20);
  EXPECT_EQ(qualityOf(1), 95);
  EXPECT_EQ(qualityOf(0.5f), 58);
  EXPECT_EQ(qualityOf(0.8f), 80);
  testkit::HostSessionPtr hs;
  auto t = liveTab(hs);
  t->u->pictureOpen = true;
  t->frame();
  ASSERT_TRUE(t->drawn(&t->u->colorTileBtns[0]));
  EXPECT_FALSE(t->drawn(&t->u->qualityKnob));  // lit while automatic: no click area
  // Each step is let through to the host before the next, so that no
  // waiting send of the same kind is replaced by the next one. A lit chip
  // cannot be clicked; a press made by the program changes nothing either.
  auto step = [&](gui::Clickable& c) {
    if (t->drawn(&c))
      ASSERT_TRUE(t->click(&c));
    else
      t->press(c);
    flush(*t->app, hs);
  };
  // Quality Auto while already automatic sends nothing.
  step(t->u->qualityKnob);
  // A keyed slider change sends the quality it stands for.
  t->u->qualitySlider.value = 0.5f;
  t->u->sliderKeyed = &t->u->qualitySlider;
  t->frame();
  flush(*t->app, hs);
  EXPECT_EQ(t->u->qualityVal, 58);
  EXPECT_FALSE(t->u->qualityAuto);
  // Auto again, then the tiles: 16, full colour, 16 twice (the second sends nothing).
  step(t->u->qualityKnob);
  EXPECT_TRUE(t->u->qualityAuto);
  step(t->u->colorTileBtns[2]);
  EXPECT_EQ(t->u->colorsVal, 16);
  step(t->u->colorTileBtns[4]);
  step(t->u->colorTileBtns[2]);
  step(t->u->colorTileBtns[2]);
  step(t->u->colorsKnob);
  step(t->u->colorsKnob);  // already automatic: nothing
  auto q = seen(hs, "quality");
  ASSERT_EQ(q.size(), 2u);
  EXPECT_EQ(q[0].Value, 58);
  EXPECT_EQ(q[1].Value, -1);
  auto c = seen(hs, "colors");
  ASSERT_EQ(c.size(), 4u);
  EXPECT_EQ(c[0].Value, 16);
  EXPECT_EQ(c[1].Value, 0);  // full colour travels without a value
  EXPECT_EQ(c[2].Value, 16);
  EXPECT_EQ(c[3].Value, -1);
  // Quick changes of one kind: the host ends on the last one.
  for (float v : {0.1f, 0.9f, 0.3f, 1.0f, 0.4f}) {
    t->u->qualitySlider.value = v;
    t->u->sliderKeyed = &t->u->qualitySlider;
    t->frame();
  }
  flush(*t->app, hs);
  EXPECT_EQ(seen(hs, "quality").back().Value, 50);
  EXPECT_EQ(t->u->qualityVal, 50);
  // The host's automatic choice is followed while automatic, and checked:
  // quality 200 reads 95, colours 7 are ignored.
  wire::Msg pic;
  pic.Kind = "picture";
  pic.Value = 200;
  pic.Colors = 7;
  ASSERT_TRUE(hs->sendCtrl(pic));
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lk(t->app->mu);
    return t->app->autoQual == 200;
  }));
  const std::size_t sent = seen(hs, "quality").size();
  ASSERT_TRUE(t->click(&t->u->qualityKnob));  // back to automatic
  t->frame();
  EXPECT_EQ(t->u->qualityVal, 95);
  EXPECT_FLOAT_EQ(t->u->qualitySlider.value, 1.0f);
  EXPECT_EQ(t->u->colorsVal, 16);  // colours 7 are not a value the host may report
  flush(*t->app, hs);
  EXPECT_EQ(seen(hs, "quality").size(), sent + 1);  // the Auto chip; following the host sends nothing
}

TEST_F(ControlsTest, MonitorsAreClampedAndSwitched) {
  testkit::HostSessionPtr hs;
  auto t = liveTab(hs);
  wire::Msg m;
  m.Kind = "monitors";
  m.Count = 99;
  ASSERT_TRUE(hs->sendCtrl(m));
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lk(t->app->mu);
    return t->app->monitorCount == 99;
  }));
  t->frame();
  EXPECT_EQ(t->u->monBtns.size(), 16u);
  m.Count = 3;
  ASSERT_TRUE(hs->sendCtrl(m));
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lk(t->app->mu);
    return t->app->monitorCount == 3;
  }));
  t->frames(2);
  ASSERT_EQ(t->u->monBtns.size(), 3u);
  ASSERT_TRUE(t->click(&t->u->monBtns[2]));
  flush(*t->app, hs);
  ASSERT_TRUE(t->click(&t->u->monAllBtn));
  flush(*t->app, hs);
  auto sent = seen(hs, "monitor");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].Index, 2);
  EXPECT_EQ(sent[1].Index, -1);
}

TEST_F(ControlsTest, KeysSoundAndRestartReachTheHost) {
  testkit::HostSessionPtr hs;
  auto t = liveTab(hs);
  ASSERT_TRUE(t->click(&t->u->winKeyBtn));
  ASSERT_TRUE(t->click(&t->u->cadBtn));
  ASSERT_TRUE(t->click(&t->u->audioBtn));
  ASSERT_TRUE(t->click(&t->u->restartBtn));
  EXPECT_TRUE(t->u->pendRestart);
  ASSERT_TRUE(t->click(&t->u->restartCancelBtn));
  EXPECT_FALSE(t->u->pendRestart);
  ASSERT_TRUE(t->click(&t->u->restartBtn));
  ASSERT_TRUE(t->click(&t->u->restartOkBtn));
  EXPECT_FALSE(t->u->pendRestart);
  flush(*t->app, hs);
  auto keys = seen(hs, "key");
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].Code, "MetaLeft");
  EXPECT_TRUE(keys[0].Down);
  EXPECT_FALSE(keys[1].Down);
  EXPECT_EQ(seen(hs, "cad").size(), 1u);
  EXPECT_EQ(seen(hs, "audio").size(), 1u);
  ASSERT_EQ(seen(hs, "restart").size(), 1u);
  // Logged once the send returned.
  EXPECT_TRUE(modeltest::logHas(*t->app, "restart requested — will auto-reconnect when the machine is back"));
  // Without a connection the restart is logged as not sent.
  t->app->disconnect();
  t->frame();
  t->u->pendRestart = true;
  t->press(t->u->restartOkBtn);
  settle(*t->app);
  EXPECT_TRUE(modeltest::logHas(*t->app, "restart could not be sent — the session is not live"));
}

// Win, Ctrl Alt Del and Restart act on the machine. A viewer that gave up
// control (the host's "role" says so) sees them unavailable in the dock,
// in the bar over the picture and in the full-screen toolbar, and nothing
// it does with them reaches the host; a restart confirmation left open
// from before sends nothing either.
TEST_F(ControlsTest, AViewerThatOnlyWatchesCanNeitherTypeNorRestart) {
  testkit::HostSessionPtr hs;
  auto t = liveTab(hs);
  auto& u = *t->u;
  t->frame();
  for (const void* b : {(const void*)&u.winKeyBtn, (const void*)&u.cadBtn, (const void*)&u.restartBtn})
    EXPECT_TRUE(t->drawn(b));
  ASSERT_TRUE(t->click(&u.restartBtn));
  ASSERT_TRUE(u.pendRestart);
  wire::Msg role;
  role.Kind = "role";
  role.Control = false;
  ASSERT_TRUE(hs->sendCtrl(role));
  ASSERT_TRUE(eventually([&] { return !t->app->controlAllowed(); }));
  t->frame();
  const auto faded = [&](std::string_view label) {
    for (const auto& r : t->fr.inspect())
      if (r.kind == gui::DrawKind::Text && r.text == label) return r.color.a < 128;
    return false;
  };
  struct Form {
    const char* what;
    std::function<void()> show;
    std::vector<const void*> buttons;
    std::vector<std::string_view> labels;
  } forms[] = {
      {"dock", [&] { u.menuDocks[secScreen] = dockSide; }, {&u.winKeyBtn, &u.cadBtn, &u.restartBtn},
       {"Win", "Ctrl Alt Del", "Restart…"}},
      {"bar", [&] { u.menuDocks[secScreen] = dockBar; }, {&u.winKeyBtn, &u.cadBtn, &u.restartBtn},
       {"Win", "Ctrl Alt Del", "Restart…"}},
      {"full screen", [&] { u.isFullscreen = u.wantFullscreen = true; }, {&u.fsWinBtn, &u.fsCadBtn},
       {"Win", "Ctrl+Alt+Del"}},
  };
  for (const auto& f : forms) {
    SCOPED_TRACE(f.what);
    u.pendRestart = false;
    f.show();
    t->frames(2);
    for (const void* b : f.buttons) EXPECT_FALSE(t->drawn(b));
    for (auto l : f.labels) EXPECT_TRUE(faded(l)) << l;
  }
  u.isFullscreen = u.wantFullscreen = false;
  u.menuDocks[secScreen] = dockSide;
  t->frame();
  // Whatever presses them, nothing is sent and no confirmation opens; the
  // one left open restarts nothing.
  for (auto* b : {&u.winKeyBtn, &u.cadBtn, &u.fsWinBtn, &u.fsCadBtn, &u.restartBtn}) t->press(*b);
  EXPECT_FALSE(u.pendRestart);
  u.pendRestart = true;
  t->frame();
  ASSERT_TRUE(t->click(&u.restartOkBtn));
  EXPECT_FALSE(u.pendRestart);
  flush(*t->app, hs);
  EXPECT_TRUE(seen(hs, "key").empty());
  EXPECT_TRUE(seen(hs, "cad").empty());
  EXPECT_TRUE(seen(hs, "restart").empty());
  EXPECT_TRUE(modeltest::logHas(*t->app, "restart not sent — this viewer only watches the remote machine"));
  // Control back: available again.
  role.Control = true;
  ASSERT_TRUE(hs->sendCtrl(role));
  ASSERT_TRUE(eventually([&] { return t->app->controlAllowed(); }));
  t->frames(2);
  for (const void* b : {(const void*)&u.winKeyBtn, (const void*)&u.cadBtn, (const void*)&u.restartBtn})
    EXPECT_TRUE(t->drawn(b));
}

TEST_F(ControlsTest, SectionsDocksAndRail) {
  testkit::HostSessionPtr hs;
  auto t = liveTab(hs);
  struct Case {
    gui::Clickable* btn;
    int want;
  } cases[] = {{&t->u->fileTabBtn, secFiles},   {&t->u->tunnelTabBtn, secTunnel}, {&t->u->driveTabBtn, secDrive},
               {&t->u->chatTabBtn, secChat},    {&t->u->screenTabBtn, secScreen}};
  for (const auto& c : cases) {
    ASSERT_TRUE(t->click(c.btn));
    EXPECT_EQ(t->u->tab, c.want);
  }
  EXPECT_TRUE(t->u->driveProbed);
  EXPECT_EQ(t->u->driveDrvOK, t->u->driveDrvHint.empty());
  // The Drive tile asks the file-operations seam, as the drive card does.
  auto ops = std::make_shared<fileviewtest::fakeFileOps>(*t->app);
  t->u->fileSeam = ops;
  for (bool usable : {false, true}) {
    ops->usable = usable;
    ASSERT_TRUE(t->click(&t->u->screenTabBtn));
    ASSERT_TRUE(t->click(&t->u->driveTabBtn));
    EXPECT_EQ(t->u->driveDrvOK, usable);
    EXPECT_EQ(t->u->driveDrvHint, usable ? "" : "FUSE is missing (fake).");
  }
  t->u->fileSeam.reset();
  // The dock toggle cycles auto, bar, side for the section shown, and the
  // last of several quick clicks is what is stored.
  t->u->tab = secFiles;
  t->frame();
  // (The fold chevron lives in the side arrangement's column.)
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(t->click(&t->u->vyrDockBtn));
  EXPECT_EQ(t->u->menuDocks[secFiles], dockSide);
  ASSERT_TRUE(t->click(&t->u->railFoldBtn));
  settle(*t->app);
  EXPECT_EQ(currentMenuDocks()[secFiles], dockSide);
  EXPECT_TRUE(readPrefsRaw().RailFolded);
  EXPECT_EQ(readPrefsRaw().MenuDocks.at("files"), "side");
}

TEST_F(ControlsTest, ChatIsSentAndTheUnreadCountCleared) {
  testkit::HostSessionPtr hs;
  auto t = liveTab(hs);
  {
    std::lock_guard lk(t->app->mu);
    t->app->chatUnread = 3;
  }
  ASSERT_TRUE(t->click(&t->u->chatTabBtn));
  {
    std::lock_guard lk(t->app->mu);
    EXPECT_EQ(t->app->chatUnread, 0);
  }
  t->u->chatEd.setText("  hello host  ");
  ASSERT_TRUE(t->click(&t->u->chatSendBtn));
  EXPECT_EQ(t->u->chatEd.text(), "");
  flush(*t->app, hs);
  ASSERT_TRUE(eventually([&] { return !seen(hs, "chat").empty(); }));
  EXPECT_EQ(seen(hs, "chat")[0].Text, "hello host");
  // Spaces only: nothing sent, the field kept.
  t->u->chatEd.setText("   ");
  ASSERT_TRUE(t->click(&t->u->chatSendBtn));
  flush(*t->app, hs);
  EXPECT_EQ(seen(hs, "chat").size(), 1u);
}

TEST_F(ControlsTest, PinIsSentAsTyped) {
  testkit::SessionScript s = host.script();
  s.consent = "pin";
  host.setScript(s);
  auto t = idleTab();
  t->app->connect();
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lk(t->app->mu);
    return t->app->needPin;
  }));
  auto hs = host.nextSession(kPatience);
  ASSERT_TRUE(hs);
  t->frame();
  EXPECT_TRUE(t->u->pinPending);
  ASSERT_TRUE(t->drawn(&t->u->pinBtn));
  t->u->pinEd.setText(" 1234 ");
  ASSERT_TRUE(t->click(&t->u->pinBtn));
  EXPECT_EQ(t->u->pinEd.text(), "");
  ASSERT_TRUE(eventually([&] { return !seen(hs, "pin").empty(); }));
  EXPECT_EQ(seen(hs, "pin")[0].Text, " 1234 ");
  // An empty PIN only clears the error.
  {
    std::lock_guard lk(t->app->mu);
    t->app->pinErr = "Wrong PIN — try again.";
  }
  t->type(t->u->pinEd, "");
  t->fr.key(gui::Key::Return);
  t->frame();
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lk(t->app->mu);
    return t->app->pinErr.empty();
  }));
  EXPECT_EQ(seen(hs, "pin").size(), 1u);
}

TEST_F(ControlsTest, DisconnectAsksFirstAndEndsTheSession) {
  testkit::HostSessionPtr hs;
  auto t = liveTab(hs);
  ASSERT_TRUE(t->click(&t->u->disconnectBtn));
  EXPECT_TRUE(t->u->pendDisconnect);
  ASSERT_TRUE(t->click(&t->u->discCancelBtn));
  EXPECT_FALSE(t->u->pendDisconnect);
  EXPECT_EQ(modeltest::stateOf(*t->app), stConnected);
  // In a window with a Home the window closes the tab.
  int closes = 0;
  t->u->vyrCloseSession = [&] { ++closes; };
  ASSERT_TRUE(t->click(&t->u->disconnectBtn));
  ASSERT_TRUE(t->click(&t->u->discOkBtn));
  EXPECT_EQ(closes, 1);
  // In a detached window the session ends and the tab stays with the form.
  // Its goodbye's delivery is checked, not its bound: a loaded machine
  // starts the goodbye's task later than the 100 ms it is given.
  {
    std::lock_guard lk(t->app->mu);
    t->app->cli->setFarewellSendWait(kPatience);
  }
  t->u->vyrCloseSession = nullptr;
  ASSERT_TRUE(t->click(&t->u->disconnectBtn));
  ASSERT_TRUE(t->click(&t->u->discOkBtn));
  ASSERT_TRUE(eventually([&] { return !modeltest::hasClient(*t->app); }));
  EXPECT_TRUE(hs->waitCtrl("bye", kPatience));
  t->frame();
  EXPECT_TRUE(t->drawn(&t->u->connectBtn));
}

TEST_F(ControlsTest, ThePictureIsReportedHiddenWhileTheSelfViewGuardHidesIt) {
  if (const char* w = std::getenv("WAYLAND_DISPLAY"); w && *w) GTEST_SKIP() << "under Wayland";
  testkit::HostSessionPtr hs;
  auto t = liveTab(hs);
  ASSERT_TRUE(selfTarget(host.ip()));
  flush(*t->app, hs);
  ASSERT_TRUE(t->app->screenVisible.load());
  wire::Msg m;
  m.Kind = "monitors";
  m.Count = 1;
  ASSERT_TRUE(hs->sendCtrl(m));
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lk(t->app->mu);
    return t->app->monitorCount == 1;
  }));
  t->frames(3);
  flush(*t->app, hs);
  EXPECT_FALSE(t->app->screenVisible.load());
  auto v = seen(hs, "viewing");
  ASSERT_FALSE(v.empty());
  EXPECT_EQ(v.back().Value, 0);
  // Two monitors: the picture is shown again, and the host told.
  m.Count = 2;
  ASSERT_TRUE(hs->sendCtrl(m));
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lk(t->app->mu);
    return t->app->monitorCount == 2;
  }));
  t->frame();
  flush(*t->app, hs);
  EXPECT_TRUE(t->app->screenVisible.load());
  EXPECT_EQ(seen(hs, "viewing").back().Value, 1);
}

TEST_F(ControlsTest, TunnelRoutesOpenAndCloseByTheirPort) {
  testkit::HostSessionPtr hs;
  auto t = liveTab(hs);
  t->u->tab = secTunnel;
  t->frame();
  // Refusals in the form's words.
  struct Case {
    const char* port;
    const char* target;
    std::string err;
  } cases[] = {{"", "3389", "Local port must be a number (e.g. 13389)."},
               {"abc", "3389", "Local port must be a number (e.g. 13389)."},
               {"-", "3389", "Local port must be a number (e.g. 13389)."},
               {"0", "3389", "Local port must be 1..65535."},
               {"70000", "3389", "Local port must be 1..65535."},
               {"99999999999999999999", "3389", "Local port must be a number (e.g. 13389)."}};
  for (const auto& c : cases) {
    t->u->tunLocalEd.setText(c.port);
    t->u->tunTargetEd.setText(c.target);
    ASSERT_TRUE(t->click(&t->u->tunAddBtn));
    EXPECT_EQ(t->u->tunErr, c.err) << c.port;
    EXPECT_EQ(t->u->tunTargetEd.text(), c.target);
  }
  // Three routes on free ports.
  std::vector<int> ports;
  for (int i = 0; i < 3; ++i) {
    auto ln = net::listenTcp(*net::Addr::parse("127.0.0.1:0"));
    ASSERT_TRUE(ln);
    ports.push_back((*ln)->addr().port);
    (void)(*ln)->close();
  }
  for (int p : ports) {
    t->u->tunLocalEd.setText(fmt::format(" {} ", p));
    t->u->tunTargetEd.setText("3389");
    ASSERT_TRUE(t->click(&t->u->tunAddBtn));
    EXPECT_EQ(t->u->tunErr, "");
    EXPECT_EQ(t->u->tunTargetEd.text(), "");
  }
  t->frame();
  ASSERT_EQ(t->u->tunCloseBtns.size(), 3u);
  // A double click on the middle route's Close: the first click closes it,
  // the second (pressed before the list was drawn again, released after)
  // finds it gone and closes nothing else, although the third route now
  // stands where the middle one was.
  const gui::PointF at = t->fr.centreOf(&t->u->tunCloseBtns.at(ports[1]));
  t->fr.move(at);
  t->fr.press(at, gui::button::Primary);
  t->frame();
  t->fr.release(at, gui::button::Primary);
  t->fr.press(at, gui::button::Primary);
  t->frame();
  ASSERT_TRUE(eventually([&] { return t->app->tunnelSnapshot().size() == 2; }));
  t->frame();
  EXPECT_EQ(t->fr.centreOf(&t->u->tunCloseBtns.at(ports[2])).y, at.y);  // the third route moved up
  t->fr.release(at, gui::button::Primary);
  t->frames(2);
  // The closed route's button, clicked again, closes nothing either.
  t->u->tunCloseBtns.at(ports[1]).click();
  t->frames(2);
  // Closing the first route last: once it is gone, the closes started
  // before it have had their turn, and the third route must still listen.
  ASSERT_TRUE(t->click(&t->u->tunCloseBtns.at(ports[0])));
  ASSERT_TRUE(eventually([&] {
    auto r = t->app->tunnelSnapshot();
    return std::none_of(r.begin(), r.end(), [&](const tunnelInfo& x) { return x.localPort == ports[0]; });
  }));
  auto left = t->app->tunnelSnapshot();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].localPort, ports[2]);
  for (const auto& r : t->app->tunnelSnapshot()) t->app->removeTunnel(r.localPort);
}

// A double click as a hand makes it on the middle route's Close: the first
// click closes that route and the list draws the third one in its place
// before the second press comes, 30 to 300 ms after the first. The second
// press goes to nobody: the third route keeps listening.
TEST_F(ControlsTest, ADoubleClickOnTheMiddleRouteClosesOnlyIt) {
  testkit::HostSessionPtr hs;
  auto t = liveTab(hs);
  t->u->tab = secTunnel;
  t->frame();
  for (auto gap : {30ms, 150ms, 300ms}) {
    SCOPED_TRACE(gap.count());
    std::vector<int> ports;
    for (int i = 0; i < 3; ++i) {
      auto ln = net::listenTcp(*net::Addr::parse("127.0.0.1:0"));
      ASSERT_TRUE(ln);
      ports.push_back((*ln)->addr().port);
      (void)(*ln)->close();
    }
    for (int p : ports) ASSERT_TRUE(t->app->addTunnel(p, "127.0.0.1:3389"));
    t->frame();
    // The closes the clicks start are held and run here, so that every
    // close they asked for has run when the routes are counted. Only those:
    // other work (the folder watcher of the connect) waits on the fake
    // clock and would never end on the test's thread.
    std::mutex heldMu;
    std::vector<viewerapp::StateWork> held;
    viewerapp::setStateWorkRunner(
        [&](viewerapp::StateWork w) {
          std::lock_guard lk(heldMu);
          held.push_back(std::move(w));
        },
        [](std::string_view name) { return name == "close route"; });
    auto restore = base::defer([] { viewerapp::setStateWorkRunner({}); });
    auto runHeld = [&] {
      std::vector<viewerapp::StateWork> now;
      {
        std::lock_guard lk(heldMu);
        now.swap(held);
      }
      for (auto& w : now) w();
    };
    const gui::PointF at = t->fr.centreOf(&t->u->tunCloseBtns.at(ports[1]));
    t->fr.move(at);
    t->fr.press(at);
    t->frame();
    t->fr.now += 20ms;
    t->fr.release(at);
    t->frame();
    runHeld();
    ASSERT_EQ(t->app->tunnelSnapshot().size(), 2u);
    t->frame();
    ASSERT_EQ(t->fr.centreOf(&t->u->tunCloseBtns.at(ports[2])).y, at.y);  // the third route moved up
    t->fr.now += gap - 20ms;
    t->fr.press(at);
    t->frame();
    t->fr.now += 20ms;
    t->fr.release(at);
    t->frames(3);
    runHeld();
    auto left = t->app->tunnelSnapshot();
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0].localPort, ports[0]);
    EXPECT_EQ(left[1].localPort, ports[2]);
    for (const auto& r : left) EXPECT_EQ(r.status, "listening");
    for (const auto& r : left) t->app->removeTunnel(r.localPort);
    t->fr.now += 1s;
    t->frame();
  }
}

TEST_F(ControlsTest, AMaskedKeyNeverReachesTheClipboard) {
  auto t = idleTab();
  t->frame();
  t->u->e2eKeyEd.setText("SECRET-KEY-1234");
  t->type(t->u->e2eKeyEd, "");
  t->fr.clipboard = "before";
  for (gui::Key k : {gui::Key::C, gui::Key::X}) {
    t->fr.key(gui::Key::A, gui::ModCtrl);
    t->fr.key(k, gui::ModCtrl);
    t->frame();
    EXPECT_EQ(t->u->e2eKeyEd.selectionLen(), 15);
  }
  EXPECT_EQ(t->fr.clipboard, "before");
  EXPECT_EQ(t->u->e2eKeyEd.text(), "SECRET-KEY-1234");
  // Revealed, the user may copy it.
  ASSERT_TRUE(t->click(&t->u->eyeBtn));
  EXPECT_TRUE(t->u->keyReveal);
  t->frames(2);
  EXPECT_TRUE(t->u->keyReveal);
  t->fr.key(gui::Key::A, gui::ModCtrl);
  t->fr.key(gui::Key::C, gui::ModCtrl);
  t->frame();
  EXPECT_EQ(t->fr.clipboard, "SECRET-KEY-1234");
  // Hidden again once the field has lost the focus it had.
  t->before = [](gui::Context& c) { c.clearFocus(); };
  t->frames(2);
  EXPECT_FALSE(t->u->keyReveal);
  EXPECT_EQ(t->u->e2eKeyEd.mask, vyrkit::kSecretMask);
}

TEST_F(ControlsTest, HostFieldTakesWhatATargetCanHold) {
  auto t = idleTab();
  t->u->hostEd.setText("");
  t->type(t->u->hostEd, "host-1.example.org");
  EXPECT_EQ(t->u->hostEd.text(), "host-1.example.org");
  t->u->hostEd.setText("");
  t->type(t->u->hostEd, "[fe80::1%eth0]:9150");
  EXPECT_EQ(t->u->hostEd.text(), "[fe80::1%eth0]:9150");
  t->u->hostEd.setText("");
  t->type(t->u->hostEd, "123 456 7890;rm\t*");
  EXPECT_EQ(t->u->hostEd.text(), "123 456 7890rm");
  // Text set by the program is never filtered.
  t->u->hostEd.setText("anything;at all");
  EXPECT_EQ(t->u->hostEd.text(), "anything;at all");
}

// Dispatches of single buttons, each clicked the way a mouse does on a tab
// that draws it, and what must follow: the connectivity test, the two
// Hidden toggles, parent and refresh of both panes, a path suggestion of
// each pane, Resume and Discard of interrupted transfers, and the move
// confirmation's Cancel. The panes work on the fake file operations.
TEST_F(ControlsTest, SingleButtonDispatchesAndWhatFollows) {
  struct Case {
    const char* what;
    bool live;
    std::function<void(Tab&, fileviewtest::fakeFileOps&)> setUp;
    std::function<const void*(Tab&)> button;
    std::function<void(Tab&, fileviewtest::fakeFileOps&)> check;
  };
  auto calls = [](fileviewtest::fakeFileOps& ops, std::string_view line) {
    return std::count(ops.calls.begin(), ops.calls.end(), std::string(line));
  };
  auto files = [](Tab& t, fileviewtest::fakeFileOps&) {
    t.u->tab = secFiles;
    t.u->localSel = {"alpha.txt"};
    t.u->remoteSel = {"r1.txt"};
  };
  auto resumable = [](Tab& t, fileviewtest::fakeFileOps&) {
    persistedXfer r;
    r.dir = xferUp;
    r.name = "gone.bin";
    r.localPath = "/nowhere/at/all/gone.bin";
    r.remoteDir = "/srv";
    std::lock_guard lk(t.app->mu);
    t.app->files.resumePrompt = {r};
  };
  auto suggestions = [](bool remote) {
    return [remote](Tab& t, fileviewtest::fakeFileOps&) {
      t.u->tab = secFiles;
      (remote ? t.u->remoteCrumbs : t.u->localCrumbs).edit = true;
      t.frame();
      // Asked for the text as it stands: the answer is in the model.
      auto& ed = remote ? t.u->remotePathEd : t.u->localPathEd;
      (remote ? t.u->remoteSugInput : t.u->localSugInput) = ed.text();
      (remote ? t.u->remoteSel : t.u->localSel) = {"x"};
      std::lock_guard lk(t.app->mu);
      (remote ? t.app->files.remoteSug : t.app->files.localSug) = {remote ? "/srv/reports" : "/home/me/Docs"};
    };
  };
  const Case cases[] = {
      {"Test connection", false,
       [&](Tab& t, fileviewtest::fakeFileOps&) { t.u->hostEd.setText(fmt::format("127.0.0.1:{}", host.port())); },
       [](Tab& t) { return &t.u->testBtn; },
       [&](Tab& t, fileviewtest::fakeFileOps&) {
         EXPECT_TRUE(t.u->showDiag);
         ASSERT_TRUE(eventually([&] {
           std::lock_guard lk(t.app->mu);
           const auto& d = t.app->connTest;
           return !d.diagRunning && std::any_of(d.diag.begin(), d.diag.end(), [](const diagLine& l) {
             return l.Label == "Direct · LAN/host" && l.OK;
           });
         }));
         std::lock_guard lk(t.app->mu);
         EXPECT_EQ(t.app->host, "127.0.0.1");
         EXPECT_EQ(t.app->port, host.port());
       }},
      {"Hidden, local pane", true, files, [](Tab& t) { return &t.u->hiddenBtns[0]; },
       [](Tab& t, fileviewtest::fakeFileOps&) {
         settle(*t.app);
         EXPECT_TRUE(readPrefsRaw().ShowHidden);
       }},
      {"Hidden, remote pane", true,
       [&](Tab& t, fileviewtest::fakeFileOps& o) {
         files(t, o);
         std::lock_guard lk(t.app->mu);
         t.app->prefs.ShowHidden = true;
       },
       [](Tab& t) { return &t.u->hiddenBtns[1]; },
       [](Tab& t, fileviewtest::fakeFileOps&) {
         settle(*t.app);
         std::lock_guard lk(t.app->mu);
         EXPECT_FALSE(t.app->prefs.ShowHidden);
         EXPECT_FALSE(readPrefsRaw().ShowHidden);
       }},
      {"Up, local pane", true, files, [](Tab& t) { return &t.u->localUpBtn; },
       [&](Tab& t, fileviewtest::fakeFileOps& o) {
         EXPECT_EQ(calls(o, "up local "), 1);
         EXPECT_TRUE(t.u->localSel.empty());
         EXPECT_EQ(t.u->remoteSel.size(), 1u);
       }},
      {"Up, remote pane", true, files, [](Tab& t) { return &t.u->remoteUpBtn; },
       [&](Tab& t, fileviewtest::fakeFileOps& o) {
         EXPECT_EQ(calls(o, "up remote "), 1);
         EXPECT_TRUE(t.u->remoteSel.empty());
         EXPECT_EQ(t.u->localSel.size(), 1u);
       }},
      {"Refresh, local pane", true, files, [](Tab& t) { return &t.u->refreshLocal; },
       [&](Tab&, fileviewtest::fakeFileOps& o) { EXPECT_EQ(calls(o, "browse local /home/me "), 1); }},
      {"Refresh, remote pane", true, files, [](Tab& t) { return &t.u->refreshRem; },
       [&](Tab&, fileviewtest::fakeFileOps& o) { EXPECT_EQ(calls(o, "browse remote /srv "), 1); }},
      {"suggestion, local pane", true, suggestions(false), [](Tab& t) { return &t.u->localSugBtns.at(0); },
       [&](Tab& t, fileviewtest::fakeFileOps& o) {
         EXPECT_EQ(calls(o, "browse local /home/me/Docs "), 1);
         EXPECT_EQ(t.u->localPathEd.text(), "/home/me/Docs");
         EXPECT_TRUE(t.u->localSel.empty());
       }},
      {"suggestion, remote pane", true, suggestions(true), [](Tab& t) { return &t.u->remoteSugBtns.at(0); },
       [&](Tab& t, fileviewtest::fakeFileOps& o) {
         EXPECT_EQ(calls(o, "browse remote /srv/reports "), 1);
         EXPECT_EQ(t.u->remotePathEd.text(), "/srv/reports");
         EXPECT_TRUE(t.u->remoteSel.empty());
         std::lock_guard lk(t.app->mu);
         EXPECT_TRUE(t.app->files.remoteSug.empty());
       }},
      {"Resume", true, resumable, [](Tab& t) { return &t.u->resumeBtn; },
       [](Tab& t, fileviewtest::fakeFileOps&) {
         EXPECT_TRUE(eventually(
             [&] { return modeltest::logHas(*t.app, "resume skipped gone.bin — local source is gone"); }));
         EXPECT_FALSE(modeltest::logHas(*t.app, "discarded the saved interrupted transfers"));
         EXPECT_FALSE(t.app->hasResumePrompt());
       }},
      {"Discard", true, resumable, [](Tab& t) { return &t.u->resumeDiscardBtn; },
       [](Tab& t, fileviewtest::fakeFileOps&) {
         EXPECT_TRUE(
             eventually([&] { return modeltest::logHas(*t.app, "discarded the saved interrupted transfers"); }));
         EXPECT_FALSE(modeltest::logContains(*t.app, "resume skipped"));
         EXPECT_FALSE(t.app->hasResumePrompt());
       }},
      {"Cancel of a move", true,
       [](Tab& t, fileviewtest::fakeFileOps&) { t.u->pendMv = std::make_shared<pendMove>(pendMove{true, "/srv", 2}); },
       [](Tab& t) { return &t.u->mvNoBtn; },
       [](Tab& t, fileviewtest::fakeFileOps& o) {
         EXPECT_FALSE(t.u->pendMv);
         EXPECT_FALSE(o.called("move"));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testkit::HostSessionPtr hs;
    auto t = c.live ? liveTab(hs) : idleTab();
    auto ops = std::make_shared<fileviewtest::fakeFileOps>(*t->app);
    ops->local["/home/me"] = {fileEntry("alpha.txt"), fileEntry("Docs", true)};
    ops->local["/home/me/Docs"] = {};
    ops->remote["/srv"] = {fileEntry("r1.txt"), fileEntry("reports", true)};
    ops->remote["/srv/reports"] = {};
    ops->show(false, "/home/me");
    ops->show(true, "/srv");
    t->u->fileSeam = ops;
    t->frame();
    c.setUp(*t, *ops);
    t->frame();
    // A dialog that opened by itself (the resume prompt) holds presses back
    // for a moment; a hand comes later than that.
    t->fr.now += kSelfOpenGuard + 100ms;
    t->frame();
    const void* b = c.button(*t);
    ASSERT_TRUE(t->drawn(b)) << "not drawn";
    ops->calls.clear();
    ASSERT_TRUE(t->click(b));
    c.check(*t, *ops);
  }
}
