// What becomes of the buttons and keys held on the host when the picture
// loses the focus, a dialog opens, the window is switched away from, the
// link drops and comes back, the rights go or the tab stops getting input,
// read back as the control messages the host double received.
#include <functional>

#include "tests/views/screen_input.hpp"

namespace viewtest::screeninput {
namespace {

TEST_F(ScreenInput, FocusLostDialogsAndResetLetGoOfWhatIsHeld) {
  testkit::HostSessionPtr hs;
  auto t = pictureTab(hs);
  ASSERT_TRUE(hs);
  const gui::PointF mid = where(*t).at(0.5, 0.5);
  focusPicture(*t, mid);

  // The picture loses the focus while Ctrl is held, down on the host since
  // Ctrl+Enter: Ctrl goes up.
  pressKey(*t, Key::CtrlLeft, gui::ModCtrl, true);
  t->frame();
  pressKey(*t, Key::Return, gui::ModCtrl, true);
  pressKey(*t, Key::Return, gui::ModCtrl, false);
  t->frame();
  flush(*t->app, hs);
  std::size_t from = mark(hs);
  t->before = [](gui::Context& c) { c.clearFocus(); };
  t->frame();
  t->before = nullptr;
  t->frame();
  flush(*t->app, hs);
  auto msgs = input(hs, from);
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(keyLine(msgs[0]), "key ControlLeft up");
  EXPECT_TRUE(nothingHeld(*t));

  // A dialog opens while Shift is held (down on the host since Shift+Tab):
  // Shift goes up, and what is typed next never reaches the host.
  focusPicture(*t, mid);
  pressKey(*t, Key::ShiftLeft, gui::ModShift, true);
  t->frame();
  pressKey(*t, Key::Tab, gui::ModShift, true);
  pressKey(*t, Key::Tab, gui::ModShift, false);
  t->frame();
  flush(*t->app, hs);
  from = mark(hs);
  t->u->pendDisconnect = true;
  t->frame();
  t->fr.key(Key::Return);
  t->fr.type("x");
  t->frames(2);
  flush(*t->app, hs);
  msgs = input(hs, from);
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(keyLine(msgs[0]), "key ShiftLeft up");
  EXPECT_FALSE(t->fr.input().focused(tag(*t)));
  t->u->pendDisconnect = false;
  t->frame();

  // The tab stops getting input with Shift and the left button held (Shift
  // first, so it went down on the host with the press): the button up,
  // Shift up, then the screen reported hidden.
  focusPicture(*t, mid);
  pressKey(*t, Key::ShiftLeft, gui::ModShift, true);
  t->frame();
  t->fr.move(mid);
  t->fr.press(mid, gui::button::Primary, gui::ModShift);
  t->frame();
  flush(*t->app, hs);
  from = mark(hs);
  viewerapp::resetScreenInput(*t->u, *t->app);
  flush(*t->app, hs);
  std::vector<std::string> lines;
  auto all = hs->ctrlSeen();
  for (std::size_t i = from; i < all.size(); ++i) {
    const auto& m = all[i];
    if (m.Kind == "button") lines.push_back(fmt::format("button {} {}", m.Button, m.Down ? "down" : "up"));
    else if (m.Kind == "key") lines.push_back(keyLine(m));
    else if (m.Kind == "viewing") lines.push_back(fmt::format("viewing {}", m.Value));
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"button 0 up", "key ShiftLeft up", "viewing 0"}));
  EXPECT_EQ(t->u->prevButtons, 0);
  EXPECT_FALSE(t->u->ptrInView);
  t->fr.release(mid);
  t->frame();
}

// Switching windows: the system reports the modifiers of Alt+Tab, of the
// window menu (Alt+Space, then Escape) or of a Shift held as the focus
// leaves as let go elsewhere. The host never hears a modifier it did not
// see go down (a lone Alt puts a Windows program in menu mode), and gets the
// up of each key and button it does hold; the picture keeps the keyboard
// for when the window comes back.
TEST_F(ScreenInput, SwitchingWindowsSendsNoLoneModifier) {
  testkit::HostSessionPtr hs;
  auto t = pictureTab(hs);
  ASSERT_TRUE(hs);
  auto& u = *t->u;
  const gui::PointF mid = where(*t).at(0.5, 0.5);
  focusPicture(*t, mid);
  auto key = [&](Key k, gui::Mods m, bool press, bool elsewhere = false) {
    gui::KeyEvent e;
    e.key = k;
    e.mods = m;
    e.press = press;
    e.elsewhere = elsewhere;
    t->fr.input().queueKey(e);
    t->frame();
  };
  auto windowFocus = [&](bool on) {
    t->fr.input().queueWindowFocus(on);
    t->frame();
  };
  struct row {
    const char* what;
    std::function<void()> act;
    std::vector<std::string> host;
  };
  const std::vector<row> rows = {
      {"Alt+Tab away and back",
       [&] {
         key(Key::AltLeft, gui::ModAlt, true);
         key(Key::AltLeft, gui::ModNone, false, true);
         windowFocus(false);
         windowFocus(true);
       },
       {}},
      {"Alt+Tab away with the pointer moving over the picture between Alt and the switch",
       [&] {
         key(Key::AltLeft, gui::ModAlt, true);
         t->fr.move(where(*t).at(0.4, 0.4), gui::ModAlt);
         t->frame();
         t->fr.move(where(*t).at(0.41, 0.4), gui::ModAlt);
         t->frame();
         key(Key::AltLeft, gui::ModNone, false, true);
         windowFocus(false);
         windowFocus(true);
       },
       {}},
      {"Alt+Tab away with the pointer moving, and the window keeps the focus until Alt is up",
       [&] {
         key(Key::AltLeft, gui::ModAlt, true);
         t->fr.move(where(*t).at(0.45, 0.45), gui::ModAlt);
         t->frame();
         windowFocus(false);
         key(Key::AltLeft, gui::ModNone, false, true);
         windowFocus(true);
       },
       {}},
      {"Alt+Space, then Escape in the window menu",
       [&] {
         key(Key::AltLeft, gui::ModAlt, true);
         key(Key::AltLeft, gui::ModNone, false, true);
       },
       {}},
      {"Shift held while the focus leaves",
       [&] {
         key(Key::ShiftLeft, gui::ModShift, true);
         key(Key::ShiftLeft, gui::ModNone, false, true);
         windowFocus(false);
         windowFocus(true);
       },
       {}},
      {"Shift down on the host since Shift+A, then the focus leaves",
       [&] {
         key(Key::ShiftLeft, gui::ModShift, true);
         gui::KeyEvent a;
         a.key = Key::A;
         a.mods = gui::ModShift;
         t->fr.input().queueKey(a);
         t->fr.type("A");
         a.press = false;
         t->fr.input().queueKey(a);
         t->frame();
         key(Key::ShiftLeft, gui::ModNone, false, true);
         windowFocus(false);
         windowFocus(true);
       },
       {"key ShiftLeft down", "text A", "key ShiftLeft up"}},
      {"Ctrl and Shift held as the window loses the focus, reported let go only after",
       [&] {
         key(Key::CtrlLeft, gui::ModCtrl, true);
         key(Key::ShiftLeft, gui::ModCtrl | gui::ModShift, true);
         key(Key::Tab, gui::ModCtrl | gui::ModShift, true);
         key(Key::Tab, gui::ModCtrl | gui::ModShift, false);
         windowFocus(false);
         key(Key::ShiftLeft, gui::ModCtrl, false, true);
         key(Key::CtrlLeft, gui::ModNone, false, true);
         windowFocus(true);
       },
       {"key ControlLeft down", "key ShiftLeft down", "key Tab down", "key Tab up", "key ControlLeft up",
        "key ShiftLeft up"}},
      {"a button held as the window loses the focus",
       [&] {
         t->fr.move(mid);
         t->fr.press(mid);
         t->frame();
         windowFocus(false);
         t->fr.release(mid);
         t->frame();
         windowFocus(true);
       },
       {"button 0 down", "button 0 up"}},
      {"Alt+Tab back: Alt went down in the other window, comes up here",
       [&] {
         key(Key::AltLeft, gui::ModAlt, true, true);
         key(Key::AltLeft, gui::ModNone, false);
         gui::KeyEvent a;
         a.key = Key::A;
         t->fr.input().queueKey(a);
         t->fr.type("a");
         a.press = false;
         t->fr.input().queueKey(a);
         t->frame();
       },
       {"text a"}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(hostLinesOf(*t, hs, r.act, inputLine), r.host);
    EXPECT_TRUE(nothingHeld(*t));
    EXPECT_EQ(u.prevButtons, 0);
    EXPECT_TRUE(t->fr.input().focused(tag(*t)));
  }
}

// The link drops while Shift and the left button are down on the host, and
// the session comes back over a new link: the new link starts with nothing
// held. Whatever the user lets go of then, and the picture losing and
// getting back the focus, send the host on the new link no up of a key or
// button it never had go down; a key pressed anew goes down and up there.
TEST_F(ScreenInput, ALinkMadeAgainHoldsNothingAndGetsNoStrayUps) {
  testkit::HostSessionPtr hs;
  auto t = pictureTab(hs);
  ASSERT_TRUE(hs);
  const gui::PointF mid = where(*t).at(0.5, 0.5);
  focusPicture(*t, mid);
  // Shift goes down on the host with the press of the left button.
  pressKey(*t, Key::ShiftLeft, gui::ModShift, true);
  t->frame();
  t->fr.move(mid);
  t->fr.press(mid, gui::button::Primary, gui::ModShift);
  t->frame();
  flush(*t->app, hs);
  ASSERT_GE(input(hs).size(), 2u);
  {
    std::lock_guard lk(t->app->mu);
    ASSERT_FALSE(t->app->heldAtHost.empty());
  }

  // The link drops.
  const auto sleeps = clock.requested().size();
  hs->abort();
  ASSERT_TRUE(eventually([&] { return modeltest::sleptFor(clock, 2s, sleeps) != 0; })) << "no reconnect loop";
  EXPECT_TRUE(nothingHeld(*t)) << "what the host held outlived its link";
  t->frames(2);
  // Back over a new link.
  clock.advance(2s);
  ASSERT_TRUE(eventually([&] { return modeltest::stateOf(*t->app) == viewerapp::stConnected; }));
  testkit::HostSessionPtr again = host.nextSession(kPatience);
  ASSERT_TRUE(again);
  t->frames(2);  // the picture is gone until the host sends one: the focus goes with it
  showPicture(*t, again);
  // A click gives the picture the keyboard again; the button and Shift
  // held over the old link are let go, the focus lost and back, a reset.
  focusPicture(*t, mid);
  t->fr.release(mid, gui::button::Primary, gui::ModShift);
  t->frame();
  pressKey(*t, Key::ShiftLeft, gui::ModNone, false);
  t->frame();
  t->before = [](gui::Context& c) { c.clearFocus(); };
  t->frame();
  t->before = nullptr;
  viewerapp::resetScreenInput(*t->u, *t->app);
  flush(*t->app, again);
  // All the new link got: the click.
  std::vector<std::string> lines;
  for (const auto& m : input(again)) lines.push_back(inputLine(m));
  EXPECT_EQ(lines, (std::vector<std::string>{"button 0 down", "button 0 up"})) << "ups of what the old link held";
  // A key pressed anew on the new link: down and up there.
  focusPicture(*t, mid);
  flush(*t->app, again);
  const std::size_t from = mark(again);
  pressKey(*t, Key::ShiftLeft, gui::ModShift, true);
  t->frame();
  pressKey(*t, Key::Tab, gui::ModShift, true);
  pressKey(*t, Key::Tab, gui::ModShift, false);
  pressKey(*t, Key::ShiftLeft, gui::ModNone, false);
  t->frame();
  flush(*t->app, again);
  lines.clear();
  for (const auto& m : input(again, from)) lines.push_back(inputLine(m));
  EXPECT_EQ(lines, (std::vector<std::string>{"key ShiftLeft down", "key Tab down", "key Tab up", "key ShiftLeft up"}));
  EXPECT_TRUE(nothingHeld(*t));
}

TEST_F(ScreenInput, LosingControlForgetsHeldKeysWithoutSendingThem) {
  testkit::HostSessionPtr hs;
  auto t = pictureTab(hs);
  ASSERT_TRUE(hs);
  focusPicture(*t, where(*t).at(0.5, 0.5));
  pressKey(*t, Key::AltLeft, gui::ModAlt, true);
  t->frame();
  ASSERT_TRUE(modsWaiting(*t));
  flush(*t->app, hs);
  const std::size_t from = mark(hs);
  {
    std::lock_guard lk(t->app->mu);
    t->app->control = false;
  }
  t->frame();
  EXPECT_TRUE(nothingHeld(*t));
  viewerapp::resetScreenInput(*t->u, *t->app);
  flush(*t->app, hs);
  EXPECT_TRUE(input(hs, from).empty());
}


}  // namespace
}  // namespace viewtest::screeninput
