/*
 * Translates toolkit keys into the host's code names and decides what a key press over the picture
 * leads to. The routing builds on the translation: a key without a code is never routed as a
 * shortcut, and one that types a character becomes a shortcut only with a modifier. The held-back
 * modifiers are the only state here; their methods return the key events in sending order and
 * leave the sending to the caller.
 */
#include "viewerapp/senses/keymap.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace viewerapp {

namespace {

using gui::Key;

// Indexed by the distance from the first key of the range, so this order must match the toolkit's
// enumerators, which must run without a gap. The same holds for the two tables below.
constexpr std::array<std::string_view, 26> kLetterCodes = {
    "KeyA", "KeyB", "KeyC", "KeyD", "KeyE", "KeyF", "KeyG", "KeyH", "KeyI", "KeyJ", "KeyK", "KeyL", "KeyM",
    "KeyN", "KeyO", "KeyP", "KeyQ", "KeyR", "KeyS", "KeyT", "KeyU", "KeyV", "KeyW", "KeyX", "KeyY", "KeyZ"};
constexpr std::array<std::string_view, 10> kDigitCodes = {"Digit0", "Digit1", "Digit2", "Digit3", "Digit4",
                                                          "Digit5", "Digit6", "Digit7", "Digit8", "Digit9"};
constexpr std::array<std::string_view, 12> kFunctionCodes = {"F1", "F2", "F3", "F4",  "F5",  "F6",
                                                             "F7", "F8", "F9", "F10", "F11", "F12"};

bool inRange(Key k, Key first, Key last) { return k >= first && k <= last; }

}  // namespace

std::string_view guiKeyToCode(Key k) {
  // Key::C lies 2 past Key::A and so takes entry 2, "KeyC".
  if (inRange(k, Key::A, Key::Z)) return kLetterCodes[std::size_t(k) - std::size_t(Key::A)];
  if (inRange(k, Key::D0, Key::D9)) return kDigitCodes[std::size_t(k) - std::size_t(Key::D0)];
  if (inRange(k, Key::F1, Key::F12)) return kFunctionCodes[std::size_t(k) - std::size_t(Key::F1)];
  switch (k) {
    case Key::Apostrophe: return "Quote";
    case Key::Comma: return "Comma";
    case Key::Minus: return "Minus";
    case Key::Period: return "Period";
    case Key::Slash: return "Slash";
    case Key::Semicolon: return "Semicolon";
    case Key::Equals: return "Equal";
    case Key::LeftBracket: return "BracketLeft";
    case Key::Backslash: return "Backslash";
    case Key::RightBracket: return "BracketRight";
    case Key::Grave: return "Backquote";
    case Key::Return:
    case Key::KeypadEnter: return "Enter";
    case Key::Tab: return "Tab";
    case Key::Space: return "Space";
    case Key::Backspace: return "Backspace";
    case Key::Delete: return "Delete";
    case Key::Escape: return "Escape";
    case Key::Home: return "Home";
    case Key::End: return "End";
    case Key::PageUp: return "PageUp";
    case Key::PageDown: return "PageDown";
    case Key::Left: return "ArrowLeft";
    case Key::Right: return "ArrowRight";
    case Key::Up: return "ArrowUp";
    case Key::Down: return "ArrowDown";
    case Key::CtrlLeft:
    case Key::CtrlRight: return "ControlLeft";
    case Key::ShiftLeft:
    case Key::ShiftRight: return "ShiftLeft";
    case Key::AltLeft:
    case Key::AltRight: return "AltLeft";
    case Key::SuperLeft:
    case Key::SuperRight: return "MetaLeft";
    // Not an Alt: the characters typed with it go as text.
    case Key::AltGr: return {};
    default: return {};
  }
}

std::string_view guiKeyNameToCode(std::string_view name) {
  // An unknown name and a known key without a code both end as an empty view; a caller cannot tell
  // them apart.
  auto k = gui::keyFromName(name);
  return k ? guiKeyToCode(*k) : std::string_view();
}

std::string_view commandCode(bool hostIsMac) { return hostIsMac ? "MetaLeft" : "ControlLeft"; }

bool typesCharacter(Key k) {
  if (inRange(k, Key::A, Key::Z) || inRange(k, Key::D0, Key::D9)) return true;
  switch (k) {
    case Key::Apostrophe:
    case Key::Comma:
    case Key::Minus:
    case Key::Period:
    case Key::Slash:
    case Key::Semicolon:
    case Key::Equals:
    case Key::LeftBracket:
    case Key::Backslash:
    case Key::RightBracket:
    case Key::Grave: return true;
    default: return false;
  }
}

std::vector<std::string> modCodes(keyMods mods, bool hostIsMac) {
  std::vector<std::string> out;
  // Only Command and Super can repeat a code already in the list: Ctrl+Command for a host that is
  // not a Mac gives one "ControlLeft", and Command+Super for a Mac gives one "MetaLeft".
  auto addOnce = [&](std::string_view code) {
    if (std::find(out.begin(), out.end(), code) == out.end()) out.emplace_back(code);
  };
  if (mods & modCtrl) out.emplace_back("ControlLeft");
  if (mods & modShift) out.emplace_back("ShiftLeft");
  if (mods & modAlt) out.emplace_back("AltLeft");
  if (mods & modCommand) addOnce(commandCode(hostIsMac));
  if (mods & modSuper) addOnce("MetaLeft");
  return out;
}

keyRoute routeScreenKey(Key k, keyMods mods, bool controlAllowed) {
  const bool ctrlAlt = (mods & modCtrl) && (mods & modAlt);
  // AltGr sits where the other Alt is: Ctrl+AltGr+F means this program's
  // shortcut, whatever the layout puts on F's third level.
  if (k == Key::F && (mods & modCtrl) && (mods & (modAlt | modAltGr))) return keyRoute::fullScreen;
  if (controlAllowed) {
    // Must come before the shortcut tests: Delete has a code and types no character, so it would
    // be routed as a plain shortcut.
    if (k == Key::Delete && ctrlAlt) return keyRoute::cad;
    const bool hasCode = !guiKeyToCode(k).empty();
    // Space is excepted by hand, as it has a code but typesCharacter does not count it; without
    // the exception a plain space would go as a key instead of text.
    if (hasCode && !typesCharacter(k) && k != Key::Space) return keyRoute::shortcut;
    // Shift and AltGr are left out on purpose, as they only change which character is typed:
    // Shift+A gives none, Ctrl+A gives shortcut.
    if (hasCode && (mods & (modCtrl | modCommand | modAlt | modSuper))) return keyRoute::shortcut;
    return keyRoute::none;
  }
  // Modifiers play no part here. The keypad's plus, minus and equals have no host code, so with
  // control allowed the same keys give none.
  switch (k) {
    case Key::Equals:
    case Key::Minus:
    case Key::KeypadPlus:
    case Key::KeypadMinus:
    case Key::KeypadEquals:
    case Key::Left:
    case Key::Right:
    case Key::Up:
    case Key::Down: return keyRoute::zoomPan;
    default: return keyRoute::none;
  }
}

void heldBackMods::press(const std::string& code) {
  if (std::find(waiting_.begin(), waiting_.end(), code) == waiting_.end()) waiting_.push_back(code);
}

std::vector<heldBackMods::key> heldBackMods::flush() {
  std::vector<key> out;
  // The exchange empties the list first, and the loop then moves the codes out of the old one.
  for (auto& c : std::exchange(waiting_, {})) out.emplace_back(std::move(c), true);
  return out;
}

std::vector<heldBackMods::key> heldBackMods::release(const std::string& code) {
  std::vector<key> out;
  // The whole list goes, not just this key: with Ctrl and Shift waiting, releasing Shift gives
  // Ctrl down, Shift down, Shift up. If this key was not waiting, the others go on waiting.
  if (std::find(waiting_.begin(), waiting_.end(), code) != waiting_.end()) out = flush();
  out.emplace_back(code, false);
  return out;
}

std::vector<heldBackMods::key> heldBackMods::letGoElsewhere(const std::string& code) {
  // Unlike release, this drops the down instead of flushing it, yet the up is returned either way,
  // so the caller has to filter out an up the host has no down for.
  std::erase(waiting_, code);
  return {{code, false}};
}

}  // namespace viewerapp
