// Input forwarding through a live session: pointer moves coalesced on the
// flusher's ticker (a fake clock, counted, never timed), buttons, keys,
// shortcuts, the secure attention key, the picture settings, and input
// rights.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "base/signal.hpp"
#include "tests/senses/rig.hpp"

namespace {

using namespace std::chrono_literals;
using senses::eventually;

struct InputSession : senses::Rig {
  base::FakeClock tick;

  void connectTicking(bool control = true) {
    makeApp(control);
    app->ptr.clock = &tick;
    pointerClock = &tick;
    connectLive();
  }

  std::vector<std::pair<std::string, bool>> keysAtHost() {
    std::vector<std::pair<std::string, bool>> out;
    for (const auto& m : hostGot("key")) out.emplace_back(m.Code, m.Down);
    return out;
  }

  // Sends a picture setting as a marker and waits for it: everything sent
  // before it has arrived by then.
  void flushWith(int quality) {
    ASSERT_TRUE(app->sendQuality(quality));
    ASSERT_TRUE(eventually([&] {
      for (const auto& m : hostGot("quality"))
        if (m.Value == quality) return true;
      return false;
    }));
  }
};

TEST_F(InputSession, AThousandMovesASecondLeaveOneMovePerTickWithTheLatestPosition) {
  connectTicking();
  constexpr int kTicks = 125, kPerTick = 8;  // one second of a 1000 Hz mouse
  for (int t = 0; t < kTicks; ++t) {
    ASSERT_TRUE(tick.awaitSleepers(1));
    for (int i = 0; i < kPerTick; ++i) {
      const double x = double(t * kPerTick + i + 1) / 1000.0;
      app->sendMove(x, 1.0 - x);
    }
    tick.advance(viewerapp::kMoveFlushEvery);
    ASSERT_TRUE(eventually([&] { return hostGot("move").size() == std::size_t(t + 1); })) << "tick " << t;
    const auto last = hostGot("move").back();
    EXPECT_DOUBLE_EQ(last.X, double(t * kPerTick + kPerTick) / 1000.0);
    EXPECT_DOUBLE_EQ(last.Y, 1.0 - last.X);
  }
  // A tick without a move sends nothing; the next move after it goes out,
  // also to x = 0.
  ASSERT_TRUE(tick.awaitSleepers(1));
  ASSERT_TRUE(senses::advanceAndSettle(tick, viewerapp::kMoveFlushEvery));
  app->sendMove(0, 0.5);
  tick.advance(viewerapp::kMoveFlushEvery);
  ASSERT_TRUE(eventually([&] { return hostGot("move").size() == kTicks + 1; }));
  flushWith(33);
  const auto moves = hostGot("move");
  ASSERT_EQ(moves.size(), std::size_t(kTicks + 1));
  EXPECT_EQ(moves.back().X, 0);
  EXPECT_EQ(moves.back().Y, 0.5);
}

TEST_F(InputSession, TheOldFlusherEndsWhenTheClientChangesAndTheNewOneCarriesTheMoves) {
  connectTicking();
  auto first = hs;
  ASSERT_TRUE(tick.awaitSleepers(1));
  app->disconnect();
  tick.advance(viewerapp::kMoveFlushEvery);
  ASSERT_TRUE(eventually([&] { return tick.sleepers() == 0; }));
  connectLive();
  ASSERT_NE(hs, first);
  ASSERT_TRUE(tick.awaitSleepers(1));
  app->sendMove(0.5, 0.25);
  tick.advance(viewerapp::kMoveFlushEvery);
  ASSERT_TRUE(eventually([&] { return hostGot("move").size() == 1; }));
  EXPECT_TRUE(first->waitEnded(10s));
  for (const auto& m : first->ctrlSeen()) EXPECT_NE(m.Kind, "move");
}

TEST_F(InputSession, ButtonsKeysShortcutsAndSettingsGoOutInOrder) {
  connectTicking();
  app->releaseHeld();  // nothing held: nothing sent
  for (int b : {1, 0}) {
    wire::Msg down;
    down.Kind = "button";
    down.Button = b;
    down.Down = true;
    down.X = 0.5;
    ASSERT_TRUE(app->sendInput(down));
  }
  app->sendMove(0.25, 0.75);
  app->releaseHeld();  // left, then middle, where the pointer is now
  app->sendShortcut("KeyC", {"ControlLeft", "ShiftLeft"});
  app->sendWinKey();
  app->sendCAD();
  EXPECT_FALSE(app->sendKey("", true));  // a key without a code is never sent
  EXPECT_TRUE(app->sendColors(16));
  flushWith(80);

  auto buttons = hostGot("button");
  ASSERT_EQ(buttons.size(), 4u);
  buttons.erase(buttons.begin(), buttons.begin() + 2);  // the downs
  EXPECT_EQ(buttons[0].Button, 0);
  EXPECT_EQ(buttons[1].Button, 1);
  for (const auto& b : buttons) {
    EXPECT_FALSE(b.Down);
    EXPECT_EQ(b.X, 0.25);
    EXPECT_EQ(b.Y, 0.75);
  }
  EXPECT_EQ(keysAtHost(), (std::vector<std::pair<std::string, bool>>{{"ControlLeft", true},
                                                                     {"ShiftLeft", true},
                                                                     {"KeyC", true},
                                                                     {"KeyC", false},
                                                                     {"ShiftLeft", false},
                                                                     {"ControlLeft", false},
                                                                     {"MetaLeft", true},
                                                                     {"MetaLeft", false}}));
  EXPECT_EQ(hostGot("cad").size(), 1u);
  ASSERT_EQ(hostGot("colors").size(), 1u);
  EXPECT_EQ(hostGot("colors")[0].Value, 16);
}

// Input the view queues in order keeps its place among the moves: the
// position waiting when a key is queued goes out just ahead of the key,
// and a position made after it waits, tick after tick, until the key has
// gone out, however slow the lane.
TEST_F(InputSession, AMoveNeverOvertakesAKeyQueuedBeforeIt) {
  connectTicking();
  ASSERT_TRUE(tick.awaitSleepers(1));
  base::Signal go;
  app->sendOrdered("", [go](viewerapp::App&) { (void)go.waitFor(30s); });  // a lane that is slow
  app->sendMove(0.1, 0.1);
  app->sendInputInOrder([](viewerapp::App& a) { (void)a.sendKey("ShiftLeft", true); });
  app->sendMove(0.2, 0.2);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(senses::advanceAndSettle(tick, viewerapp::kMoveFlushEvery));
  ASSERT_TRUE(app->sendQuality(31));  // not on the lane: it arrives while the lane waits
  ASSERT_TRUE(eventually([&] { return !hostGot("quality").empty(); }));
  EXPECT_TRUE(hostGot("move").empty());
  EXPECT_TRUE(hostGot("key").empty());
  go.fire();
  ASSERT_TRUE(eventually([&] { return !hostGot("key").empty(); }));
  // The lane counts the key as gone only after sending it: a tick between
  // the two rightly holds the move, and no later tick would come.
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lk(app->ptr.moveMu);
    return app->ptr.inputQueued == 0;
  }));
  ASSERT_TRUE(senses::advanceAndSettle(tick, viewerapp::kMoveFlushEvery));
  ASSERT_TRUE(eventually([&] { return hostGot("move").size() == 2; }));
  std::vector<std::string> order;
  for (const auto& m : hs->ctrlSeen())
    if (m.Kind == "move") order.push_back(fmt::format("move {}", m.X));
    else if (m.Kind == "key") order.push_back("key " + m.Code);
  EXPECT_EQ(order, (std::vector<std::string>{"move 0.1", "key ShiftLeft", "move 0.2"}));
}

TEST_F(InputSession, WithoutInputRightsNothingIsTypedButSettingsStillGo) {
  connectTicking();
  wire::Msg role;
  role.Kind = "role";
  role.Control = false;
  role.Text = "watching only";
  ASSERT_TRUE(hs->sendCtrl(role));
  ASSERT_TRUE(eventually([&] { return !app->controlAllowed(); }));
  ASSERT_TRUE(tick.awaitSleepers(1));
  app->sendMove(0.5, 0.5);
  ASSERT_TRUE(senses::advanceAndSettle(tick, viewerapp::kMoveFlushEvery));
  EXPECT_FALSE(app->sendKey("KeyA", true));
  app->sendShortcut("KeyV", {"ControlLeft"});
  app->sendCAD();
  app->sendWinKey();
  app->releaseHeld();
  wire::Msg text;
  text.Kind = "text";
  text.Text = "hello";
  EXPECT_FALSE(app->sendInput(text));
  flushWith(40);
  for (const char* kind : {"move", "key", "cad", "button", "text"}) EXPECT_TRUE(hostGot(kind).empty()) << kind;
  EXPECT_TRUE(logHas("view only — watching only"));
}

// Whatever ends the session from here (Disconnect, the tab or the window
// closing, the program's end, a switch to another host) first lets go of
// what the host holds down for it: the buttons, then the keys in byte
// order, each once, and only then "bye". What was let go already, and
// what never went down, get nothing; a session without input rights sends
// nothing; the next session starts with nothing held.
TEST_F(InputSession, TheEndOfTheSessionLetsGoOfWhatTheHostHoldsBeforeBye) {
  auto button = [](viewerapp::App& a, int b, bool down) {
    wire::Msg m;
    m.Kind = "button";
    m.Button = b;
    m.Down = down;
    m.X = 0.25;
    m.Y = 0.5;
    (void)a.sendInput(m);
  };
  struct row {
    const char* what;
    std::function<void(viewerapp::App&)> input;
    std::vector<std::string> beforeBye;
  };
  const std::vector<row> rows = {
      {"Shift and the left button held",
       [&](viewerapp::App& a) {
         a.sendMove(0.25, 0.5);
         (void)a.sendKey("ShiftLeft", true);
         button(a, 0, true);
       },
       {"button 0 up 0.25 0.5", "key ShiftLeft up"}},
      {"the right and middle buttons, Ctrl and Alt",
       [&](viewerapp::App& a) {
         a.sendMove(0.25, 0.5);
         (void)a.sendKey("ControlLeft", true);
         (void)a.sendKey("AltLeft", true);
         button(a, 1, true);
         button(a, 2, true);
       },
       {"button 2 up 0.25 0.5", "button 1 up 0.25 0.5", "key AltLeft up", "key ControlLeft up"}},
      {"a shortcut, a click and the Windows key, all done",
       [&](viewerapp::App& a) {
         a.sendShortcut("KeyC", {"ControlLeft"});
         button(a, 0, true);
         button(a, 0, false);
         a.sendWinKey();
       },
       {}},
      {"a key pressed twice and let go once, an up that had no down",
       [&](viewerapp::App& a) {
         (void)a.sendKey("ShiftLeft", true);
         (void)a.sendKey("ShiftLeft", true);
         (void)a.sendKey("ShiftLeft", false);
         (void)a.sendKey("KeyA", false);
       },
       {}},
      {"held, then the rights went",
       [&](viewerapp::App& a) {
         (void)a.sendKey("ShiftLeft", true);
         std::lock_guard lk(a.mu);
         a.control = false;
       },
       {}},
  };
  makeApp();
  app->ptr.clock = &tick;
  pointerClock = &tick;
  int marker = 30;
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    connectLive();
    {
      // The goodbye's delivery is checked here, not its bound: a loaded
      // machine starts its task later than the 100 ms it is given.
      std::lock_guard lk(app->mu);
      app->cli->setFarewellSendWait(std::chrono::milliseconds(20000));
    }
    r.input(*app);
    flushWith(++marker);
    const std::size_t from = hs->ctrlSeen().size();
    app->disconnect();
    ASSERT_TRUE(eventually([&] { return !hostGot("bye").empty(); })) << "no bye";
    std::vector<std::string> got;
    const auto seen = hs->ctrlSeen();
    for (std::size_t i = from; i < seen.size(); ++i) {
      const wire::Msg& m = seen[i];
      if (m.Kind == "bye") break;
      if (m.Kind == "key") got.push_back(fmt::format("key {} {}", m.Code, m.Down ? "down" : "up"));
      if (m.Kind == "button")
        got.push_back(fmt::format("button {} {} {} {}", m.Button, m.Down ? "down" : "up", m.X, m.Y));
    }
    EXPECT_EQ(got, r.beforeBye);
    std::lock_guard lk(app->mu);
    app->control = true;
  }
}

// What the host holds is one record of the session's: the view's ups go
// out only for what it holds, its downs only for what it does not. A link
// that drops takes the record with it: the next link starts with nothing
// held, so the ups of what was held over the old one reach no host, and a
// shortcut is wrapped in its modifiers again.
TEST_F(InputSession, ALinkThatDropsTakesWhatTheHostHeldWithIt) {
  connectTicking();
  auto held = [&] {
    std::lock_guard lk(app->mu);
    return app->heldAtHost.ups(0, 0).size();
  };
  wire::Msg down;
  down.Kind = "button";
  down.Button = 2;
  down.Down = true;
  EXPECT_TRUE(app->sendInputAsHeld(down));
  EXPECT_FALSE(app->sendInputAsHeld(down)) << "a down of a button held already";
  EXPECT_TRUE(app->sendKeyAsHeld("ShiftLeft", true));
  EXPECT_FALSE(app->sendKeyAsHeld("ShiftLeft", true));
  EXPECT_TRUE(app->sendKeyAsHeld("ControlLeft", true));
  EXPECT_TRUE(app->sendKeyAsHeld("ControlLeft", false));
  EXPECT_FALSE(app->sendKeyAsHeld("ControlLeft", false)) << "an up of a key let go already";
  EXPECT_FALSE(app->sendKeyAsHeld("AltLeft", false)) << "an up of a key never down";
  EXPECT_EQ(app->notHeldAtHost({"ControlLeft", "ShiftLeft", "AltLeft"}),
            (std::vector<std::string>{"ControlLeft", "AltLeft"}));
  flushWith(61);
  EXPECT_EQ(keysAtHost(),
            (std::vector<std::pair<std::string, bool>>{{"ShiftLeft", true}, {"ControlLeft", true}, {"ControlLeft", false}}));
  ASSERT_EQ(held(), 2u);

  // The link drops: nothing is held for the session any more.
  const auto first = hs;
  hs->abort();
  ASSERT_TRUE(eventually([&] { return state() != viewerapp::stConnected; }));
  EXPECT_EQ(held(), 0u);
  // A new link: the ups of the old link's keys and button go nowhere, and
  // Shift wraps a shortcut again.
  connectLive();
  ASSERT_NE(hs, first);
  wire::Msg up = down;
  up.Down = false;
  EXPECT_FALSE(app->sendInputAsHeld(up));
  EXPECT_FALSE(app->sendKeyAsHeld("ShiftLeft", false));
  app->releaseHeld();
  EXPECT_EQ(app->notHeldAtHost({"ShiftLeft"}), (std::vector<std::string>{"ShiftLeft"}));
  flushWith(62);
  EXPECT_TRUE(hostGot("button").empty());
  EXPECT_TRUE(keysAtHost().empty());
  EXPECT_EQ(held(), 0u);
}

TEST_F(InputSession, WithoutAClientInputIsDropped) {
  makeApp();
  EXPECT_FALSE(app->sendKey("KeyA", true));
  EXPECT_FALSE(app->sendQuality(50));
  EXPECT_FALSE(app->hostIsMac());
}

}  // namespace
