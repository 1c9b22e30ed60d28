// Keys of our toolkit as the host's key codes, the modifier codes, the
// routing of a key press, the modifier downs held back, and the record of
// what the host holds.
#include <gtest/gtest.h>

#include "gui/platform_keys.hpp"
#include "viewerapp/senses/host_held.hpp"
#include "viewerapp/senses/keymap.hpp"

namespace {

using gui::Key;
using namespace viewerapp;

TEST(KeyMap, ToolkitKeysMapToTheHostsCodes) {
  struct Case {
    Key k;
    std::string_view code;
  } cases[] = {
      {Key::A, "KeyA"},           {Key::Z, "KeyZ"},           {Key::D0, "Digit0"},         {Key::D9, "Digit9"},
      {Key::F1, "F1"},            {Key::F12, "F12"},          {Key::F13, ""},              {Key::Apostrophe, "Quote"},
      {Key::Comma, "Comma"},      {Key::Minus, "Minus"},      {Key::Period, "Period"},     {Key::Slash, "Slash"},
      {Key::Semicolon, "Semicolon"}, {Key::Equals, "Equal"},  {Key::LeftBracket, "BracketLeft"},
      {Key::Backslash, "Backslash"}, {Key::RightBracket, "BracketRight"}, {Key::Grave, "Backquote"},
      {Key::Return, "Enter"},     {Key::KeypadEnter, "Enter"}, {Key::Tab, "Tab"},          {Key::Space, "Space"},
      {Key::Backspace, "Backspace"}, {Key::Delete, "Delete"}, {Key::Escape, "Escape"},    {Key::Home, "Home"},
      {Key::End, "End"},          {Key::PageUp, "PageUp"},    {Key::PageDown, "PageDown"}, {Key::Left, "ArrowLeft"},
      {Key::Right, "ArrowRight"}, {Key::Up, "ArrowUp"},       {Key::Down, "ArrowDown"},    {Key::CtrlLeft, "ControlLeft"},
      {Key::CtrlRight, "ControlLeft"}, {Key::ShiftRight, "ShiftLeft"}, {Key::AltRight, "AltLeft"},
      {Key::SuperLeft, "MetaLeft"}, {Key::Insert, ""},       {Key::Keypad5, ""},          {Key::CapsLock, ""},
      {Key::Unknown, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(guiKeyToCode(c.k), c.code) << gui::keyName(c.k);
  // By the toolkit's names, as settings and the view hand them over.
  EXPECT_EQ(guiKeyNameToCode("A"), "KeyA");
  EXPECT_EQ(guiKeyNameToCode("7"), "Digit7");
  EXPECT_EQ(guiKeyNameToCode("Left"), "ArrowLeft");
  EXPECT_EQ(guiKeyNameToCode("F13"), "");
  EXPECT_EQ(guiKeyNameToCode("\xC3\x89"), "");  // a letter with an accent
  EXPECT_EQ(guiKeyNameToCode("a"), "");         // names are exact
}

TEST(KeyMap, ModifierCodesInOrderEachOnce) {
  using V = std::vector<std::string>;
  EXPECT_EQ(modCodes(modCtrl | modSuper, false), (V{"ControlLeft", "MetaLeft"}));
  EXPECT_EQ(modCodes(modCommand | modCtrl, true), (V{"ControlLeft", "MetaLeft"}));
  EXPECT_EQ(modCodes(modCommand, false), (V{"ControlLeft"}));
  EXPECT_EQ(modCodes(modCommand | modCtrl, false), (V{"ControlLeft"}));
  EXPECT_EQ(modCodes(modCommand | modSuper, true), (V{"MetaLeft"}));
  EXPECT_EQ(modCodes(modShift | modAlt | modCtrl, false), (V{"ControlLeft", "ShiftLeft", "AltLeft"}));
  EXPECT_EQ(modCodes(0, false), V{});
  EXPECT_EQ(modCodes(modsOf(gui::ModCtrl | gui::ModShift), false), (V{"ControlLeft", "ShiftLeft"}));
}

TEST(KeyMap, KeyRouting) {
  struct Case {
    Key k;
    keyMods mods;
    bool control;
    keyRoute route;
  } cases[] = {
      {Key::F, modCtrl | modAlt, true, keyRoute::fullScreen},
      {Key::F, modCtrl | modAlt, false, keyRoute::fullScreen},
      {Key::Delete, modCtrl | modAlt, true, keyRoute::cad},
      {Key::Delete, modCtrl | modAlt, false, keyRoute::none},
      {Key::Left, 0, true, keyRoute::shortcut},
      {Key::Return, 0, true, keyRoute::shortcut},
      {Key::F5, 0, true, keyRoute::shortcut},
      {Key::A, 0, true, keyRoute::none},
      {Key::A, modShift, true, keyRoute::none},
      {Key::A, modCtrl, true, keyRoute::shortcut},
      {Key::A, modCommand, true, keyRoute::shortcut},
      {Key::Minus, 0, true, keyRoute::none},  // typed as text
      {Key::Space, 0, true, keyRoute::none},
      {Key::Space, modCtrl, true, keyRoute::shortcut},
      {Key::F13, modCtrl, true, keyRoute::none},  // no code
      {Key::Left, 0, false, keyRoute::zoomPan},
      {Key::Up, 0, false, keyRoute::zoomPan},
      {Key::Equals, 0, false, keyRoute::zoomPan},
      {Key::Equals, modShift, false, keyRoute::zoomPan},  // "+"
      {Key::Minus, 0, false, keyRoute::zoomPan},
      {Key::KeypadPlus, 0, false, keyRoute::zoomPan},
      {Key::A, modCtrl, false, keyRoute::none},
      {Key::Return, 0, false, keyRoute::none},
  };
  for (const auto& c : cases)
    EXPECT_EQ(routeScreenKey(c.k, c.mods, c.control), c.route)
        << gui::keyName(c.k) << " mods " << int(c.mods) << " control " << c.control;
}

// A key press as SDL reports it, through the toolkit's translation for the
// layout and the key map: on a layout whose right Alt is AltGr (German) a
// character typed with it is no Alt shortcut, and AltGr itself has no code
// for the host; on a layout where the right Alt is a second Alt (US
// English) it stays Alt. The left Alt and Ctrl shortcuts are the same on
// both.
TEST(KeyMap, TheRightAltByLayout) {
  const gui::detail::KeyLayout german{.rightAltIsAltGr = true}, english{.rightAltIsAltGr = false};
  using V = std::vector<std::string>;
  struct row {
    const char* what;
    gui::detail::KeyLayout layout;
    SDL_Scancode sc;
    uint16_t sdlMods;
    std::string_view code;
    keyRoute route;
    V wrap;  // the modifier codes a shortcut goes with
    bool third = true;  // the key types something on its third level
  };
  const row rows[] = {
      {"AltGr", german, SDL_SCANCODE_RALT, KMOD_RALT, "", keyRoute::none, {}},
      {"AltGr+Q: @", german, SDL_SCANCODE_Q, KMOD_RALT, "KeyQ", keyRoute::none, {}},
      {"AltGr+E: €", german, SDL_SCANCODE_E, KMOD_RALT, "KeyE", keyRoute::none, {}},
      {"AltGr+7: {", german, SDL_SCANCODE_7, KMOD_RALT, "Digit7", keyRoute::none, {}},
      {"AltGr+Shift+7", german, SDL_SCANCODE_7, KMOD_RALT | KMOD_LSHIFT, "Digit7", keyRoute::none, {}},
      {"left Alt+Q", german, SDL_SCANCODE_Q, KMOD_LALT, "KeyQ", keyRoute::shortcut, {"AltLeft"}},
      {"Alt+F4", german, SDL_SCANCODE_F4, KMOD_LALT, "F4", keyRoute::shortcut, {"AltLeft"}},
      {"Ctrl+C", german, SDL_SCANCODE_C, KMOD_LCTRL, "KeyC", keyRoute::shortcut, {"ControlLeft"}},
      {"Ctrl+AltGr+C", german, SDL_SCANCODE_C, KMOD_LCTRL | KMOD_RALT, "KeyC", keyRoute::shortcut, {"ControlLeft"}},
      // Ctrl with AltGr on a key without a third level: Ctrl+Alt.
      {"Ctrl+AltGr+Delete", german, SDL_SCANCODE_DELETE, KMOD_LCTRL | KMOD_RALT, "Delete", keyRoute::cad, {}, false},
      {"Ctrl+AltGr+End", german, SDL_SCANCODE_END, KMOD_RCTRL | KMOD_RALT, "End", keyRoute::shortcut,
       {"ControlLeft", "AltLeft"}, false},
      {"Ctrl+Shift+AltGr+Left", german, SDL_SCANCODE_LEFT, KMOD_LCTRL | KMOD_LSHIFT | KMOD_RALT, "ArrowLeft",
       keyRoute::shortcut, {"ControlLeft", "ShiftLeft", "AltLeft"}, false},
      // With a third-level character (Q "@", F "đ" on X's German layout) it
      // stays AltGr: a shortcut with Ctrl, but this program's own Ctrl+Alt+F
      // all the same.
      {"Ctrl+AltGr+Q", german, SDL_SCANCODE_Q, KMOD_LCTRL | KMOD_RALT, "KeyQ", keyRoute::shortcut, {"ControlLeft"}},
      {"Ctrl+AltGr+F", german, SDL_SCANCODE_F, KMOD_LCTRL | KMOD_RALT, "KeyF", keyRoute::fullScreen, {}},
      {"AltGr+F", german, SDL_SCANCODE_F, KMOD_RALT, "KeyF", keyRoute::none, {}},
      {"AltGr+Delete", german, SDL_SCANCODE_DELETE, KMOD_RALT, "Delete", keyRoute::shortcut, {}, false},
      {"Ctrl+Alt+Delete", german, SDL_SCANCODE_DELETE, KMOD_LCTRL | KMOD_LALT, "Delete", keyRoute::cad, {}},
      {"Ctrl+Alt+F", german, SDL_SCANCODE_F, KMOD_LCTRL | KMOD_LALT, "KeyF", keyRoute::fullScreen, {}},
      {"Alt+Left", german, SDL_SCANCODE_LEFT, KMOD_LALT, "ArrowLeft", keyRoute::shortcut, {"AltLeft"}},
      {"right Alt+Q", english, SDL_SCANCODE_Q, KMOD_RALT, "KeyQ", keyRoute::shortcut, {"AltLeft"}},
      {"right Alt+F4", english, SDL_SCANCODE_F4, KMOD_RALT, "F4", keyRoute::shortcut, {"AltLeft"}},
      {"Ctrl+right Alt+Delete", english, SDL_SCANCODE_DELETE, KMOD_RCTRL | KMOD_RALT, "Delete", keyRoute::cad, {}},
      {"Ctrl+right Alt+F", english, SDL_SCANCODE_F, KMOD_LCTRL | KMOD_RALT, "KeyF", keyRoute::fullScreen, {}},
      {"Q", english, SDL_SCANCODE_Q, 0, "KeyQ", keyRoute::none, {}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    const Key k = gui::detail::keyOf(r.sc, r.layout);
    const keyMods mods = modsOf(gui::detail::keyModsOf(r.sdlMods, r.layout, r.third),
                                gui::detail::altGrHeld(r.sdlMods, r.layout));
    EXPECT_EQ(guiKeyToCode(k), r.code);
    EXPECT_EQ(routeScreenKey(k, mods, true), r.route);
    if (r.route == keyRoute::shortcut) {
      EXPECT_EQ(modCodes(mods, false), r.wrap);
    }
  }
  // The right Alt itself: a modifier key of the host's on the US layout,
  // none on the German one.
  EXPECT_EQ(guiKeyToCode(gui::detail::keyOf(SDL_SCANCODE_RALT, english)), "AltLeft");
  EXPECT_EQ(gui::detail::keyOf(SDL_SCANCODE_RALT, german), Key::AltGr);
  EXPECT_EQ(guiKeyToCode(Key::AltGr), "");
  EXPECT_EQ(guiKeyNameToCode("AltGr"), "");
}

using sent_t = std::vector<std::pair<std::string, bool>>;

// The keys the view lets go of, as they reach a host: each as the record of
// what the host holds allows (a down only for a key it does not hold, an
// up only for one it does), as the session sends them.
struct hostSide {
  hostHeld held;
  sent_t sent;
  void take(const std::vector<heldBackMods::key>& keys) {
    for (const auto& [code, down] : keys) {
      wire::Msg m;
      m.Kind = "key";
      m.Code = code;
      m.Down = down;
      if (held.holds(m) == down) continue;
      held.note(m);
      sent.emplace_back(code, down);
    }
  }
};

TEST(KeyMap, WhatTheHostHoldsIsLetGoInByteOrderButtonsFirst) {
  hostHeld held;
  auto msg = [](std::string kind, std::string code, int button, bool down) {
    wire::Msg m;
    m.Kind = std::move(kind);
    m.Code = std::move(code);
    m.Button = button;
    m.Down = down;
    return m;
  };
  for (auto c : {"ShiftLeft", "AltLeft", "ControlLeft"}) held.note(msg("key", c, 0, true));
  held.note(msg("button", "", 1, true));
  held.note(msg("button", "", 0, true));
  held.note(msg("key", "KeyA", 0, false));  // an up with no down
  EXPECT_TRUE(held.holds(msg("key", "AltLeft", 0, false)));
  EXPECT_TRUE(held.holds(msg("button", "", 1, false)));
  EXPECT_FALSE(held.holds(msg("button", "", 2, true)));
  sent_t ups;
  for (const auto& m : held.takeUps(0.25, 0.5))
    ups.emplace_back(m.Kind == "key" ? m.Code : "button " + std::to_string(m.Button), m.Down);
  EXPECT_EQ(ups, (sent_t{{"button 0", false},
                         {"button 1", false},
                         {"AltLeft", false},
                         {"ControlLeft", false},
                         {"ShiftLeft", false}}));
  EXPECT_TRUE(held.empty());
  EXPECT_TRUE(held.takeUps(0, 0).empty());
}

// A modifier's down waits: it goes out with what comes next, or with its
// own release when tapped alone; a shortcut of the program takes the
// waiting ones, whose releases then send nothing.
TEST(KeyMap, ModifierDownsWaitForWhatTheyModify) {
  heldBackMods back;
  hostSide host;
  back.press("ControlLeft");
  back.press("ControlLeft");  // the other Ctrl: the same code, once
  back.press("AltLeft");
  EXPECT_TRUE(back.waiting());
  // Alt let go alone: every waiting down goes, in press order, then its up.
  host.take(back.release("AltLeft"));
  EXPECT_EQ(host.sent, (sent_t{{"ControlLeft", true}, {"AltLeft", true}, {"AltLeft", false}}));
  EXPECT_FALSE(back.waiting());
  host.sent.clear();
  // Pressed again while the host holds it: its down goes nowhere.
  back.press("ControlLeft");
  back.press("ShiftLeft");
  host.take(back.flush());
  host.take(back.flush());
  EXPECT_EQ(host.sent, (sent_t{{"ShiftLeft", true}}));
  host.sent.clear();
  // Taken by a shortcut of the program: never sent, nor their ups; what the
  // host holds still gets its up.
  back.press("AltLeft");
  back.forget();
  for (auto c : {"AltLeft", "ShiftLeft", "ControlLeft", "MetaLeft"}) host.take(back.release(c));
  EXPECT_EQ(host.sent, (sent_t{{"ShiftLeft", false}, {"ControlLeft", false}}));
  EXPECT_TRUE(host.held.empty());
  EXPECT_FALSE(back.waiting());
}

// The keyboard left the window with modifiers down (Alt+Tab, the window
// menu, a click elsewhere): a down still waiting is forgotten, since the
// host never heard of it; one the host holds gets its up.
TEST(KeyMap, ModifiersLetGoElsewhereSendOnlyTheUpsOfWhatTheHostHolds) {
  heldBackMods back;
  hostSide host;
  back.press("ControlLeft");
  back.press("ShiftLeft");
  host.take(back.flush());
  back.press("AltLeft");
  back.press("MetaLeft");
  struct row {
    const char* code;
    sent_t want;
  } rows[] = {
      {"AltLeft", {}},                        // waiting: gone without a word
      {"ShiftLeft", {{"ShiftLeft", false}}},  // held: its up
      {"AltLeft", {}},                        // already gone
      {"CapsLock", {}},                       // never seen
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.code);
    host.sent.clear();
    host.take(back.letGoElsewhere(r.code));
    EXPECT_EQ(host.sent, r.want);
  }
  // The other waiting down still waits; Ctrl is still held.
  EXPECT_TRUE(back.waiting());
  EXPECT_EQ(host.held.ups(0, 0).size(), 1u);
  host.sent.clear();
  host.take(back.flush());
  EXPECT_EQ(host.sent, (sent_t{{"MetaLeft", true}}));
}

}  // namespace
