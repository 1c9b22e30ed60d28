// Local input over the remote picture, read back as the control messages
// the host double received, in order: clicks at known points of a fitted
// picture, the buttons, keys and text through the toolkit's key chain, the
// zoom and pan of a session that may only watch, and the modifiers that
// wait for what they modify. What becomes of held buttons and keys is in
// screen_held_test.cpp.
#include <algorithm>
#include <functional>
#include <thread>

#include "tests/views/screen_input.hpp"

namespace viewtest::screeninput {
namespace {

TEST_F(ScreenInput, ClicksAtTheCentreTheCornerAndTheBlackBar) {
  testkit::HostSessionPtr hs;
  auto t = pictureTab(hs);
  ASSERT_TRUE(hs);
  const placed p = where(*t);
  ASSERT_GT(p.g.m, 0);
  flush(*t->app, hs);
  std::size_t from = mark(hs);

  t->clickAt(p.at(0.5, 0.5));
  flush(*t->app, hs);
  auto msgs = input(hs, from);
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[0].Kind, "button");
  EXPECT_EQ(msgs[0].Button, 0);
  EXPECT_TRUE(msgs[0].Down);
  EXPECT_NEAR(msgs[0].X, 0.5, 1.0 / p.g.m);
  EXPECT_NEAR(msgs[0].Y, 0.5, 1.0 / p.g.t);
  EXPECT_FALSE(msgs[1].Down);
  EXPECT_EQ(msgs[1].X, msgs[0].X);
  EXPECT_EQ(msgs[1].Y, msgs[0].Y);
  // The JSON leaves zero fields out: no "button", no "down" on the release.
  const std::string up = wire::encode(msgs[1]).value();
  EXPECT_EQ(up.find("\"button\":"), std::string::npos) << up;
  EXPECT_EQ(up.find("\"down\":"), std::string::npos) << up;

  // The very top-left pixel of the picture: both coordinates 0 (left out).
  from = mark(hs);
  t->clickAt(p.at(0, 0));
  flush(*t->app, hs);
  msgs = input(hs, from);
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(msgs[0].X, 0);
  EXPECT_EQ(msgs[0].Y, 0);
  const std::string down = wire::encode(msgs[0]).value();
  EXPECT_EQ(down.find("\"x\":"), std::string::npos) << down;
  EXPECT_EQ(down.find("\"y\":"), std::string::npos) << down;

  // The black bar beside (or above) the fitted picture: clamped to the edge.
  const bool barLeft = p.originX > 2;
  ASSERT_TRUE(barLeft || p.originY > 2) << "the picture fills the view exactly";
  const gui::PointF bar = barLeft ? gui::PointF{p.view.min.x + p.originX / 2.0f, p.at(0.5, 0.5).y}
                                  : gui::PointF{p.at(0.5, 0.5).x, p.view.min.y + p.originY / 2.0f};
  from = mark(hs);
  t->clickAt(bar);
  flush(*t->app, hs);
  msgs = input(hs, from);
  ASSERT_EQ(msgs.size(), 2u);
  EXPECT_EQ(barLeft ? msgs[0].X : msgs[0].Y, 0);
  EXPECT_NEAR(barLeft ? msgs[0].Y : msgs[0].X, 0.5, 0.01);
  // The drop handling reads the last picture position.
  EXPECT_EQ(barLeft ? t->u->lastNormX : t->u->lastNormY, 0);
}

TEST_F(ScreenInput, RightMiddleAndFurtherButtons) {
  testkit::HostSessionPtr hs;
  auto t = pictureTab(hs);
  ASSERT_TRUE(hs);
  const gui::PointF c = where(*t).at(0.25, 0.75);
  struct row {
    gui::Buttons b;
    int want;
  };
  for (const row& r : {row{gui::button::Secondary, 2}, row{gui::button::Tertiary, 1}, row{gui::button::Back, 0},
                       row{gui::button::Forward, 0}}) {
    flush(*t->app, hs);
    const std::size_t from = mark(hs);
    t->clickAt(c, r.b);
    flush(*t->app, hs);
    auto msgs = input(hs, from);
    ASSERT_EQ(msgs.size(), 2u) << int(r.b);
    EXPECT_EQ(msgs[0].Button, r.want);
    EXPECT_TRUE(msgs[0].Down);
    EXPECT_EQ(msgs[1].Button, r.want);
    EXPECT_FALSE(msgs[1].Down);
    EXPECT_NEAR(msgs[0].X, 0.25, 0.01);
    EXPECT_NEAR(msgs[0].Y, 0.75, 0.01);
  }
  EXPECT_EQ(t->u->prevButtons, 0);
}

TEST_F(ScreenInput, KeysAndTextReachTheHostInOrder) {
  testkit::HostSessionPtr hs;
  auto t = pictureTab(hs);
  ASSERT_TRUE(hs);
  focusPicture(*t, where(*t).at(0.5, 0.5));
  flush(*t->app, hs);

  // Ctrl, then C, then both released: four "key" messages in order.
  std::size_t from = mark(hs);
  pressKey(*t, Key::CtrlLeft, gui::ModCtrl, true);
  t->frame();
  pressKey(*t, Key::C, gui::ModCtrl, true);
  pressKey(*t, Key::C, gui::ModCtrl, false);
  t->frame();
  pressKey(*t, Key::CtrlLeft, gui::ModNone, false);
  t->frame();
  flush(*t->app, hs);
  auto msgs = input(hs, from);
  std::vector<std::string> lines;
  for (auto& m : msgs) lines.push_back(keyLine(m));
  EXPECT_EQ(lines, (std::vector<std::string>{"key ControlLeft down", "key KeyC down", "key KeyC up",
                                             "key ControlLeft up"}));
  EXPECT_TRUE(nothingHeld(*t));

  // A lowercase letter: its key press sends nothing, its text sends "text".
  from = mark(hs);
  t->fr.key(Key::A, gui::ModNone, U'a');
  t->fr.type("a");
  t->frame();
  flush(*t->app, hs);
  msgs = input(hs, from);
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(msgs[0].Kind, "text");
  EXPECT_EQ(msgs[0].Text, "a");

  // Enter, Tab, the arrows and a function key go as "key" down and up.
  from = mark(hs);
  for (Key k : {Key::Return, Key::Tab, Key::Left, Key::Up, Key::F5}) t->fr.key(k);
  t->frame();
  flush(*t->app, hs);
  lines.clear();
  for (auto& m : input(hs, from)) lines.push_back(keyLine(m));
  EXPECT_EQ(lines, (std::vector<std::string>{"key Enter down", "key Enter up", "key Tab down", "key Tab up",
                                             "key ArrowLeft down", "key ArrowLeft up", "key ArrowUp down",
                                             "key ArrowUp up", "key F5 down", "key F5 up"}));

  // Ctrl+Alt+forward delete: "cad" in place of a key message for Delete.
  from = mark(hs);
  pressKey(*t, Key::CtrlLeft, gui::ModCtrl, true);
  pressKey(*t, Key::AltLeft, gui::ModCtrl | gui::ModAlt, true);
  pressKey(*t, Key::Delete, gui::ModCtrl | gui::ModAlt, true);
  pressKey(*t, Key::Delete, gui::ModCtrl | gui::ModAlt, false);
  pressKey(*t, Key::AltLeft, gui::ModCtrl, false);
  pressKey(*t, Key::CtrlLeft, gui::ModNone, false);
  t->frame();
  flush(*t->app, hs);
  lines.clear();
  for (auto& m : input(hs, from)) lines.push_back(m.Kind == "cad" ? "cad" : keyLine(m));
  EXPECT_EQ(lines, (std::vector<std::string>{"key ControlLeft down", "key AltLeft down", "cad", "key AltLeft up",
                                             "key ControlLeft up"}));

  // A modifier held since before the focus wraps the key; one seen going
  // down does not go down twice.
  from = mark(hs);
  pressKey(*t, Key::ShiftLeft, gui::ModShift, true);
  pressKey(*t, Key::F2, gui::ModShift | gui::ModCtrl, true);
  pressKey(*t, Key::F2, gui::ModShift | gui::ModCtrl, false);
  pressKey(*t, Key::ShiftLeft, gui::ModCtrl, false);
  t->frame();
  flush(*t->app, hs);
  lines.clear();
  for (auto& m : input(hs, from)) lines.push_back(keyLine(m));
  EXPECT_EQ(lines, (std::vector<std::string>{"key ShiftLeft down", "key ControlLeft down", "key F2 down",
                                             "key F2 up", "key ControlLeft up", "key ShiftLeft up"}));
}

TEST_F(ScreenInput, ViewOnlyWheelZoomAndKeys) {
  testkit::HostSessionPtr hs;
  auto t = pictureTab(hs, false);
  ASSERT_TRUE(hs);
  // Fitted: nothing overflows, so the wheel does nothing.
  const gui::PointF mid = where(*t).at(0.5, 0.5);
  t->fr.scroll(mid, {0, 120});
  t->frames(2);
  EXPECT_EQ(t->u->panY, 0);
  EXPECT_TRUE(t->u->zoomFit);
  // Ctrl with the wheel: one zoom step per event, however far it turned.
  t->fr.scroll(mid, {0, -5000}, gui::ModCtrl);
  t->frames(2);
  EXPECT_FALSE(t->u->zoomFit);
  const double fit = t->u->lastFitScale;
  EXPECT_NEAR(t->u->zoomScale, fit * 1.25, 1e-9);
  t->fr.scroll(mid, {0, 300}, gui::ModCtrl);
  t->frames(2);
  EXPECT_NEAR(t->u->zoomScale, fit * 1.25 * 0.8, 1e-9);
  // At 4 × the picture overflows: the wheel pans, clamped to the overflow.
  t->u->zoomScale = 4;
  t->frames(2);
  const placed p = where(*t);
  ASSERT_GT(p.g.oy, 100);
  t->fr.scroll(mid, {30, 100});
  t->frames(2);
  EXPECT_DOUBLE_EQ(t->u->panX, -30);
  EXPECT_DOUBLE_EQ(t->u->panY, -100);
  t->fr.scroll(mid, {0, -1e6f});  // the toolkit passes at most 2000 per axis
  t->frames(2);
  EXPECT_DOUBLE_EQ(t->u->panY, std::min(p.g.oy, -100.0 + 2000));
  // The arrow keys pan by 60; "=" zooms in like "+".
  t->u->panX = t->u->panY = 0;
  focusPicture(*t, mid);
  t->fr.key(Key::Right);
  t->fr.key(Key::Up);
  t->frames(2);
  EXPECT_DOUBLE_EQ(t->u->panX, -60);
  EXPECT_DOUBLE_EQ(t->u->panY, 60);
  t->fr.key(Key::Equals);
  t->frames(2);
  EXPECT_DOUBLE_EQ(t->u->zoomScale, 5);
  // Nothing of it reached the host.
  flush(*t->app, hs);
  EXPECT_TRUE(input(hs).empty());
}

TEST_F(ScreenInput, CtrlAltFTogglesFullScreenAndEndsSpanning) {
  testkit::HostSessionPtr hs;
  auto t = pictureTab(hs, false);
  ASSERT_TRUE(hs);
  focusPicture(*t, where(*t).at(0.5, 0.5));
  t->u->spanAll = true;
  t->fr.key(Key::F, gui::ModCtrl | gui::ModAlt);
  t->frame();
  EXPECT_TRUE(t->u->wantFullscreen);
  EXPECT_FALSE(t->u->spanAll);
}

// Full screen entered from the controls' button: the picture has the
// keyboard focus without a click, so Ctrl+Alt+F leaves again. The key
// switches whatever holds the focus, and a held key switches once however
// long its repeats go on while the window follows.
TEST_F(ScreenInput, TheFullScreenKeyAlwaysSwitchesOnce) {
  testkit::HostSessionPtr hs;
  auto t = pictureTab(hs);
  ASSERT_TRUE(hs);
  auto& u = *t->u;
  // The window follows the tab's wish after each frame.
  auto frame = [&] {
    t->frame();
    u.isFullscreen = u.wantFullscreen;
  };
  ASSERT_FALSE(t->fr.input().focused(tag(*t)));
  ASSERT_TRUE(t->click(&u.fsBtn));
  ASSERT_TRUE(u.wantFullscreen);
  u.isFullscreen = true;
  frame();
  frame();
  EXPECT_TRUE(t->fr.input().focused(tag(*t))) << "the picture has no keyboard focus";
  const auto from = mark(hs);
  // Ctrl, Alt, F one after the other, F held for three repeats.
  pressKey(*t, Key::CtrlLeft, gui::ModCtrl, true);
  pressKey(*t, Key::AltLeft, gui::ModCtrl | gui::ModAlt, true);
  frame();
  pressKey(*t, Key::F, gui::ModCtrl | gui::ModAlt, true);
  frame();
  for (int i = 0; i < 3; ++i) {
    gui::KeyEvent e;
    e.key = Key::F;
    e.mods = gui::ModCtrl | gui::ModAlt;
    e.press = true;
    e.repeat = true;
    t->fr.input().queueKey(e);
    frame();
  }
  pressKey(*t, Key::F, gui::ModCtrl | gui::ModAlt, false);
  pressKey(*t, Key::AltLeft, gui::ModCtrl, false);
  pressKey(*t, Key::CtrlLeft, gui::ModNone, false);
  frame();
  EXPECT_FALSE(u.wantFullscreen);
  EXPECT_FALSE(u.isFullscreen);
  // The shortcut is this program's: none of its keys reached the host, not
  // even Ctrl and Alt.
  flush(*t->app, hs);
  std::vector<std::string> lines;
  for (const auto& m : input(hs, from)) lines.push_back(keyLine(m));
  EXPECT_EQ(lines, std::vector<std::string>{});
  EXPECT_TRUE(nothingHeld(*t));
  // With the keyboard focus nowhere, or in a text field of the tab, the
  // key still switches.
  const void* field = static_cast<gui::Editor*>(&u.chatEd);
  u.tab = secChat;
  frame();
  t->type(u.chatEd, "");
  ASSERT_TRUE(t->fr.input().focused(field));
  u.tab = secScreen;
  frame();  // the field is gone, and the focus with it
  t->fr.key(Key::F, gui::ModCtrl | gui::ModAlt);
  frame();
  EXPECT_TRUE(u.isFullscreen);
  frame();
  EXPECT_TRUE(t->fr.input().focused(tag(*t)));
  u.fsChatBtn.click();
  frame();
  ASSERT_TRUE(u.fsChatOpen);
  t->type(u.chatEd, "");
  ASSERT_TRUE(t->fr.input().focused(field));
  t->fr.key(Key::F, gui::ModCtrl | gui::ModAlt);
  frame();
  EXPECT_FALSE(u.isFullscreen);
  EXPECT_EQ(input(hs, from).size(), lines.size()) << "something reached the host";
}

// A modifier reaches the host with what it modifies (a key, typed text, a
// button), or alone when it is tapped alone; the keys of this program's
// own shortcut never do, also when another modifier was already down on
// the host. Every down that went out gets its up.
TEST_F(ScreenInput, ModifiersGoToTheHostWithWhatTheyModify) {
  testkit::HostSessionPtr hs;
  auto t = pictureTab(hs);
  ASSERT_TRUE(hs);
  auto& u = *t->u;
  const gui::PointF mid = where(*t).at(0.5, 0.5);
  focusPicture(*t, mid);
  auto frame = [&] {
    t->frame();
    u.isFullscreen = u.wantFullscreen;
  };
  struct step {
    std::function<void()> act;
    std::vector<std::string> host;  // what the host saw of it, in order
    bool fullscreen;                // the tab's wish afterwards
  };
  auto lineOf = [](const wire::Msg& m) {
    if (m.Kind == "key") return keyLine(m);
    if (m.Kind == "button") return fmt::format("button {}", m.Down ? "down" : "up");
    return m.Kind + " " + m.Text;
  };
  const std::vector<step> steps = {
      // Tapped alone: down and up at the release.
      {[&] {
         pressKey(*t, Key::CtrlLeft, gui::ModCtrl, true);
         frame();
         pressKey(*t, Key::CtrlLeft, gui::ModNone, false);
         frame();
       },
       {"key ControlLeft down", "key ControlLeft up"}, false},
      // Ctrl+Alt+F: nothing at all, neither the press nor the releases.
      {[&] {
         pressKey(*t, Key::CtrlLeft, gui::ModCtrl, true);
         frame();
         pressKey(*t, Key::AltLeft, gui::ModCtrl | gui::ModAlt, true);
         frame();
         pressKey(*t, Key::F, gui::ModCtrl | gui::ModAlt, true);
         frame();
         pressKey(*t, Key::F, gui::ModCtrl | gui::ModAlt, false);
         pressKey(*t, Key::CtrlLeft, gui::ModAlt, false);
         frame();
         pressKey(*t, Key::AltLeft, gui::ModNone, false);
         frame();
       },
       {}, true},
      // Ctrl went down with a click; Alt+F then leaves full screen: Alt never
      // reaches the host, Ctrl goes up at its release.
      {[&] {
         pressKey(*t, Key::CtrlLeft, gui::ModCtrl, true);
         frame();
         t->fr.press(mid, gui::button::Primary, gui::ModCtrl);
         frame();
         t->fr.release(mid, gui::button::Primary, gui::ModCtrl);
         frame();
         pressKey(*t, Key::AltLeft, gui::ModCtrl | gui::ModAlt, true);
         frame();
         pressKey(*t, Key::F, gui::ModCtrl | gui::ModAlt, true);
         pressKey(*t, Key::F, gui::ModCtrl | gui::ModAlt, false);
         frame();
         pressKey(*t, Key::AltLeft, gui::ModCtrl, false);
         frame();
         pressKey(*t, Key::CtrlLeft, gui::ModNone, false);
         frame();
       },
       {"key ControlLeft down", "button down", "button up", "key ControlLeft up"}, false},
      // Shift with a typed capital: down before the text, up after it.
      {[&] {
         pressKey(*t, Key::ShiftLeft, gui::ModShift, true);
         frame();
         t->fr.key(Key::A, gui::ModShift, U'A');
         t->fr.type("A");
         frame();
         pressKey(*t, Key::ShiftLeft, gui::ModNone, false);
         frame();
       },
       {"key ShiftLeft down", "text A", "key ShiftLeft up"}, false},
  };
  for (std::size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(hostLinesOf(*t, hs, steps[i].act, lineOf), steps[i].host);
    EXPECT_EQ(u.wantFullscreen, steps[i].fullscreen);
    EXPECT_TRUE(nothingHeld(*t));
    ASSERT_TRUE(t->fr.input().focused(tag(*t)));
  }
}

// What arrives between two frames reaches the host in the order it came,
// keys and pointer mixed: a modifier pressed just before a click or a
// wheel turn goes down before them, one pressed just after goes down
// after them, and typed text keeps its place among them.
TEST_F(ScreenInput, InputOfOneFrameReachesTheHostInTheOrderItCame) {
  testkit::HostSessionPtr hs;
  auto t = pictureTab(hs);
  ASSERT_TRUE(hs);
  auto& u = *t->u;
  const gui::PointF mid = where(*t).at(0.5, 0.5);
  focusPicture(*t, mid);
  auto lineOf = [](const wire::Msg& m) {
    if (m.Kind == "key") return keyLine(m);
    if (m.Kind == "button") return fmt::format("button {}", m.Down ? "down" : "up");
    if (m.Kind == "wheel") return std::string("wheel");
    return m.Kind + " " + m.Text;
  };
  struct row {
    const char* what;
    std::function<void()> oneFrame;  // queued for a single frame
    std::function<void()> after;     // in the frames after it
    std::vector<std::string> host;
  };
  const std::vector<row> rows = {
      {"ctrl, then a click",
       [&] {
         pressKey(*t, Key::CtrlLeft, gui::ModCtrl, true);
         t->fr.press(mid, gui::button::Primary, gui::ModCtrl);
       },
       [&] {
         t->fr.release(mid, gui::button::Primary, gui::ModCtrl);
         t->frame();
         pressKey(*t, Key::CtrlLeft, gui::ModNone, false);
         t->frame();
       },
       {"key ControlLeft down", "button down", "button up", "key ControlLeft up"}},
      {"shift, then the wheel",
       [&] {
         pressKey(*t, Key::ShiftLeft, gui::ModShift, true);
         t->fr.scroll(mid, {0, 40}, gui::ModShift);
       },
       [&] {
         pressKey(*t, Key::ShiftLeft, gui::ModNone, false);
         t->frame();
       },
       {"key ShiftLeft down", "wheel", "key ShiftLeft up"}},
      {"a press, then ctrl",
       [&] {
         t->fr.press(mid);
         pressKey(*t, Key::CtrlLeft, gui::ModCtrl, true);
       },
       [&] {
         t->fr.release(mid, gui::button::Primary, gui::ModCtrl);
         t->frame();
         pressKey(*t, Key::CtrlLeft, gui::ModNone, false);
         t->frame();
       },
       {"button down", "key ControlLeft down", "button up", "key ControlLeft up"}},
      {"text, shift, a click, text",
       [&] {
         t->fr.type("a");
         pressKey(*t, Key::ShiftLeft, gui::ModShift, true);
         t->fr.press(mid, gui::button::Primary, gui::ModShift);
         t->fr.release(mid, gui::button::Primary, gui::ModShift);
         t->fr.type("B");
         pressKey(*t, Key::ShiftLeft, gui::ModNone, false);
       },
       [] {},
       {"text a", "key ShiftLeft down", "button down", "button up", "text B", "key ShiftLeft up"}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    flush(*t->app, hs);
    const std::size_t from = mark(hs);
    t->fr.now += gui::InputRouter::kMultiPressTime * 2;  // each row's click a click of its own
    r.oneFrame();
    t->frame();
    r.after();
    flush(*t->app, hs);
    std::vector<std::string> lines;
    for (const auto& m : input(hs, from)) lines.push_back(lineOf(m));
    EXPECT_EQ(lines, r.host);
    EXPECT_TRUE(nothingHeld(*t));
    EXPECT_EQ(u.prevButtons, 0);
  }
}

// A modifier pressed in the middle of a drag reaches the host before the
// pointer's next position: the host's program sees it live, not at the
// drop. Without a button down a move sends no modifier: Ctrl tapped while
// the pointer moves goes down and up after that position, with nothing
// between them.
TEST_F(ScreenInput, AModifierReachesTheHostBeforeTheNextMoveOfADragOnly) {
  testkit::HostSessionPtr hs;
  auto t = pictureTab(hs);
  ASSERT_TRUE(hs);
  const placed p = where(*t);
  focusPicture(*t, p.at(0.5, 0.5));
  // What the host saw since from: keys, buttons and moves, a move by its
  // position in hundredths.
  auto seenSince = [&](std::size_t from) {
    std::vector<std::string> lines;
    auto all = hs->ctrlSeen();
    for (std::size_t i = from; i < all.size(); ++i) {
      const auto& m = all[i];
      if (m.Kind == "key") lines.push_back(keyLine(m));
      else if (m.Kind == "button") lines.push_back(fmt::format("button {}", m.Down ? "down" : "up"));
      else if (m.Kind == "move") lines.push_back(fmt::format("move {:.2f} {:.2f}", m.X, m.Y));
    }
    return lines;
  };
  auto arrived = [&](std::size_t from, const std::string& line) {
    return eventually([&] {
      auto l = seenSince(from);
      return std::find(l.begin(), l.end(), line) != l.end();
    });
  };
  auto indexOf = [](const std::vector<std::string>& l, const std::string& line) {
    return std::size_t(std::find(l.begin(), l.end(), line) - l.begin());
  };

  // A drag: Shift goes down mid-way.
  flush(*t->app, hs);
  std::size_t from = mark(hs);
  t->fr.move(p.at(0.2, 0.2));
  t->fr.press(p.at(0.2, 0.2));
  t->frame();
  t->fr.move(p.at(0.3, 0.3));
  t->frame();
  ASSERT_TRUE(arrived(from, "move 0.30 0.30"));
  pressKey(*t, Key::ShiftLeft, gui::ModShift, true);
  t->frame();
  t->fr.move(p.at(0.4, 0.4), gui::ModShift);
  t->frame();
  ASSERT_TRUE(arrived(from, "move 0.40 0.40")) << ::testing::PrintToString(seenSince(from));
  auto lines = seenSince(from);
  EXPECT_LT(indexOf(lines, "key ShiftLeft down"), indexOf(lines, "move 0.40 0.40"))
      << ::testing::PrintToString(lines);
  EXPECT_GT(indexOf(lines, "key ShiftLeft down"), indexOf(lines, "move 0.30 0.30"))
      << ::testing::PrintToString(lines);
  t->fr.release(p.at(0.4, 0.4), gui::button::Primary, gui::ModShift);
  t->frame();
  pressKey(*t, Key::ShiftLeft, gui::ModNone, false);
  t->frame();
  flush(*t->app, hs);
  lines = seenSince(from);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "key ShiftLeft down"), 1) << ::testing::PrintToString(lines);
  EXPECT_EQ(lines.back(), "key ShiftLeft up") << ::testing::PrintToString(lines);
  EXPECT_TRUE(nothingHeld(*t));

  // Hovering: the position goes, Ctrl waits for what it modifies, and goes
  // down and up at its release.
  from = mark(hs);
  pressKey(*t, Key::CtrlLeft, gui::ModCtrl, true);
  t->frame();
  t->fr.move(p.at(0.6, 0.6), gui::ModCtrl);
  t->frame();
  ASSERT_TRUE(arrived(from, "move 0.60 0.60")) << ::testing::PrintToString(seenSince(from));
  flush(*t->app, hs);
  lines = seenSince(from);
  EXPECT_EQ(lines, (std::vector<std::string>{"move 0.60 0.60"}));
  pressKey(*t, Key::CtrlLeft, gui::ModNone, false);
  t->frame();
  flush(*t->app, hs);
  lines = seenSince(from);
  EXPECT_EQ(lines, (std::vector<std::string>{"move 0.60 0.60", "key ControlLeft down", "key ControlLeft up"}));
  // Shift, then a move, then a click: Shift goes down with the click.
  from = mark(hs);
  pressKey(*t, Key::ShiftLeft, gui::ModShift, true);
  t->frame();
  t->fr.move(p.at(0.7, 0.7), gui::ModShift);
  t->frame();
  t->fr.press(p.at(0.7, 0.7), gui::button::Primary, gui::ModShift);
  t->frame();
  t->fr.release(p.at(0.7, 0.7), gui::button::Primary, gui::ModShift);
  t->frame();
  pressKey(*t, Key::ShiftLeft, gui::ModNone, false);
  t->frame();
  flush(*t->app, hs);
  EXPECT_EQ(seenSince(from), (std::vector<std::string>{"move 0.70 0.70", "key ShiftLeft down", "button down",
                                                       "button up", "key ShiftLeft up"}));
  EXPECT_TRUE(nothingHeld(*t));
}

// On a layout whose right Alt is AltGr, the toolkit reports AltGr and no
// Alt with the keys typed under it: "@", "€" and "{" reach the host as
// those characters only, with no Alt going down and no shortcut.
TEST_F(ScreenInput, CharactersTypedWithAltGrReachTheHostAsTextOnly) {
  testkit::HostSessionPtr hs;
  auto t = pictureTab(hs);
  ASSERT_TRUE(hs);
  focusPicture(*t, where(*t).at(0.5, 0.5));
  flush(*t->app, hs);
  const std::size_t from = mark(hs);
  pressKey(*t, Key::AltGr, gui::ModNone, true);
  t->frame();
  for (auto [k, text] : {std::pair{Key::Q, "@"}, {Key::E, "€"}, {Key::D7, "{"}}) {
    pressKey(*t, k, gui::ModNone, true);
    t->fr.type(text);
    pressKey(*t, k, gui::ModNone, false);
    t->frame();
  }
  pressKey(*t, Key::AltGr, gui::ModNone, false);
  t->frame();
  flush(*t->app, hs);
  std::vector<std::string> lines;
  for (const auto& m : input(hs, from)) lines.push_back(m.Kind == "key" ? keyLine(m) : m.Kind + " " + m.Text);
  EXPECT_EQ(lines, (std::vector<std::string>{"text @", "text €", "text {"}));
  EXPECT_TRUE(nothingHeld(*t));
}

// X gives a key pressed with Alt or Ctrl its text too (Alt+Q "q", Ctrl+=
// "="; Ctrl with a letter only a control character, which SDL drops), and
// SDL delivers it right after the key's press, in the same frame or the
// next. A key that went to the host as a shortcut, or stayed here, types
// nothing on the host besides; what Shift, AltGr or a dead key make is
// typed as before, also right after such a shortcut.
TEST_F(ScreenInput, TheTextOfAShortcutsKeyIsNotTypedOnTheHost) {
  testkit::HostSessionPtr hs;
  auto t = pictureTab(hs);
  ASSERT_TRUE(hs);
  auto& u = *t->u;
  focusPicture(*t, where(*t).at(0.5, 0.5));
  auto frame = [&] {
    t->frame();
    u.isFullscreen = u.wantFullscreen;
  };
  // A key's press, its text (in the press's frame or the next), its release.
  auto typed = [&](Key k, gui::Mods m, const char* text, bool textNextFrame = false) {
    pressKey(*t, k, m, true);
    if (textNextFrame) frame();
    if (*text) t->fr.type(text);
    frame();
    pressKey(*t, k, m, false);
    frame();
  };
  auto held = [&](Key mod, gui::Mods m, const std::function<void()>& inside) {
    pressKey(*t, mod, m, true);
    frame();
    inside();
    pressKey(*t, mod, gui::ModNone, false);
    frame();
  };
  struct row {
    const char* what;
    std::function<void()> act;
    std::vector<std::string> host;
  };
  const std::vector<row> rows = {
      {"left Alt+Q", [&] { held(Key::AltLeft, gui::ModAlt, [&] { typed(Key::Q, gui::ModAlt, "q"); }); },
       {"key AltLeft down", "key KeyQ down", "key KeyQ up", "key AltLeft up"}},
      // Right Alt on a layout without a third level: a plain Alt.
      {"right Alt+Q", [&] { held(Key::AltRight, gui::ModAlt, [&] { typed(Key::Q, gui::ModAlt, "q"); }); },
       {"key AltLeft down", "key KeyQ down", "key KeyQ up", "key AltLeft up"}},
      {"Alt+Q, the text a frame later",
       [&] { held(Key::AltLeft, gui::ModAlt, [&] { typed(Key::Q, gui::ModAlt, "q", true); }); },
       {"key AltLeft down", "key KeyQ down", "key KeyQ up", "key AltLeft up"}},
      {"Alt+Q held: each repeat its own shortcut",
       [&] {
         held(Key::AltLeft, gui::ModAlt, [&] {
           pressKey(*t, Key::Q, gui::ModAlt, true);
           t->fr.type("q");
           frame();
           gui::KeyEvent e;
           e.key = Key::Q;
           e.mods = gui::ModAlt;
           e.repeat = true;
           t->fr.input().queueKey(e);
           t->fr.type("q");
           frame();
           pressKey(*t, Key::Q, gui::ModAlt, false);
           frame();
         });
       },
       {"key AltLeft down", "key KeyQ down", "key KeyQ up", "key KeyQ down", "key KeyQ up", "key AltLeft up"}},
      {"Alt+Space", [&] { held(Key::AltLeft, gui::ModAlt, [&] { typed(Key::Space, gui::ModAlt, " "); }); },
       {"key AltLeft down", "key Space down", "key Space up", "key AltLeft up"}},
      {"Ctrl+=", [&] { held(Key::CtrlLeft, gui::ModCtrl, [&] { typed(Key::Equals, gui::ModCtrl, "="); }); },
       {"key ControlLeft down", "key Equal down", "key Equal up", "key ControlLeft up"}},
      // This program's own shortcut: nothing at all.
      {"Ctrl+Alt+F",
       [&] {
         held(Key::CtrlLeft, gui::ModCtrl, [&] {
           held(Key::AltLeft, gui::ModCtrl | gui::ModAlt, [&] { typed(Key::F, gui::ModCtrl | gui::ModAlt, "f"); });
         });
         held(Key::CtrlLeft, gui::ModCtrl, [&] {
           held(Key::AltLeft, gui::ModCtrl | gui::ModAlt, [&] { typed(Key::F, gui::ModCtrl | gui::ModAlt, "f"); });
         });
       },
       {}},
      // A shortcut whose key gave no text leaves the next key's text alone.
      {"Ctrl+C, then a",
       [&] {
         held(Key::CtrlLeft, gui::ModCtrl, [&] { typed(Key::C, gui::ModCtrl, ""); });
         typed(Key::A, gui::ModNone, "a");
       },
       {"key ControlLeft down", "key KeyC down", "key KeyC up", "key ControlLeft up", "text a"}},
      {"Alt+F4, then b, no release between",
       [&] {
         held(Key::AltLeft, gui::ModAlt, [&] { typed(Key::F4, gui::ModAlt, ""); });
         pressKey(*t, Key::B, gui::ModNone, true);
         t->fr.type("b");
         pressKey(*t, Key::B, gui::ModNone, false);
         frame();
       },
       {"key AltLeft down", "key F4 down", "key F4 up", "key AltLeft up", "text b"}},
      {"Shift+A", [&] { held(Key::ShiftLeft, gui::ModShift, [&] { typed(Key::A, gui::ModShift, "A"); }); },
       {"key ShiftLeft down", "text A", "key ShiftLeft up"}},
      {"AltGr+Q", [&] { held(Key::AltGr, gui::ModNone, [&] { typed(Key::Q, gui::ModNone, "@"); }); },
       {"text @"}},
      // A dead key's press types nothing; the letter after it the composed
      // character.
      {"dead acute, then e",
       [&] {
         typed(Key::Equals, gui::ModNone, "");
         typed(Key::E, gui::ModNone, "é");
       },
       {"text é"}},
      // Ctrl with AltGr: the toolkit adds Alt on a key that types nothing
      // on its third level; F keeps AltGr (it types "đ" there) and is this
      // program's shortcut all the same.
      {"Ctrl+AltGr+Delete",
       [&] {
         held(Key::CtrlLeft, gui::ModCtrl, [&] {
           pressKey(*t, Key::AltGr, gui::ModCtrl, true, true);
           frame();
           pressKey(*t, Key::Delete, gui::ModCtrl | gui::ModAlt, true, true);
           pressKey(*t, Key::Delete, gui::ModCtrl | gui::ModAlt, false, true);
           frame();
           pressKey(*t, Key::AltGr, gui::ModCtrl, false, false);
           frame();
         });
       },
       {"key ControlLeft down", "cad ", "key ControlLeft up"}},
      {"Ctrl+AltGr+End",
       [&] {
         held(Key::CtrlLeft, gui::ModCtrl, [&] {
           pressKey(*t, Key::AltGr, gui::ModCtrl, true, true);
           frame();
           pressKey(*t, Key::End, gui::ModCtrl | gui::ModAlt, true, true);
           pressKey(*t, Key::End, gui::ModCtrl | gui::ModAlt, false, true);
           frame();
           pressKey(*t, Key::AltGr, gui::ModCtrl, false, false);
           frame();
         });
       },
       {"key ControlLeft down", "key AltLeft down", "key End down", "key End up", "key AltLeft up",
        "key ControlLeft up"}},
      {"Ctrl+AltGr+F, twice",
       [&] {
         for (int i = 0; i < 2; ++i)
           held(Key::CtrlLeft, gui::ModCtrl, [&] {
             pressKey(*t, Key::AltGr, gui::ModCtrl, true, true);
             frame();
             pressKey(*t, Key::F, gui::ModCtrl, true, true);
             t->fr.type("\xC4\x91");  // đ
             frame();
             EXPECT_EQ(u.wantFullscreen, i == 0);
             pressKey(*t, Key::F, gui::ModCtrl, false, true);
             pressKey(*t, Key::AltGr, gui::ModCtrl, false, false);
             frame();
           });
       },
       {}},
      {"Alt+Q, then AltGr+E",
       [&] {
         held(Key::AltLeft, gui::ModAlt, [&] { typed(Key::Q, gui::ModAlt, "q"); });
         held(Key::AltGr, gui::ModNone, [&] { typed(Key::E, gui::ModNone, "€"); });
       },
       {"key AltLeft down", "key KeyQ down", "key KeyQ up", "key AltLeft up", "text €"}},
  };
  auto lineOf = [](const wire::Msg& m) { return m.Kind == "key" ? keyLine(m) : m.Kind + " " + m.Text; };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(hostLinesOf(*t, hs, r.act, lineOf), r.host);
    EXPECT_TRUE(nothingHeld(*t));
    EXPECT_FALSE(u.wantFullscreen);
    ASSERT_TRUE(t->fr.input().focused(tag(*t)));
  }
}
}  // namespace
}  // namespace viewtest::screeninput
