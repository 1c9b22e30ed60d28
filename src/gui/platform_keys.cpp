// SDL's scancodes and modifiers in the toolkit's key vocabulary.
#include "gui/platform_keys.hpp"

namespace gui::detail {

// Runs of keys are mapped by their offset from the first one, so Key must list them without gaps
// in SDL's order: SDL_SCANCODE_C is 2 past A and becomes Key::A + 2. Inserting an enumerator
// inside such a run would shift the keys after it.
Key keyFromScancode(SDL_Scancode sc) {
  if (sc >= SDL_SCANCODE_A && sc <= SDL_SCANCODE_Z) return Key(int(Key::A) + (sc - SDL_SCANCODE_A));
  // SDL places 0 after 9, while Key has D0 below D1, so 0 is left to the switch; the keypad's 0 is
  // handled the same way.
  if (sc >= SDL_SCANCODE_1 && sc <= SDL_SCANCODE_9) return Key(int(Key::D1) + (sc - SDL_SCANCODE_1));
  if (sc >= SDL_SCANCODE_F1 && sc <= SDL_SCANCODE_F12) return Key(int(Key::F1) + (sc - SDL_SCANCODE_F1));
  // A run of its own, because SDL's F13 does not directly follow F12.
  if (sc >= SDL_SCANCODE_F13 && sc <= SDL_SCANCODE_F24) return Key(int(Key::F13) + (sc - SDL_SCANCODE_F13));
  if (sc >= SDL_SCANCODE_KP_1 && sc <= SDL_SCANCODE_KP_9) return Key(int(Key::Keypad1) + (sc - SDL_SCANCODE_KP_1));
  switch (sc) {
    case SDL_SCANCODE_0: return Key::D0;
    case SDL_SCANCODE_KP_0: return Key::Keypad0;
    case SDL_SCANCODE_ESCAPE: return Key::Escape;
    case SDL_SCANCODE_RETURN: return Key::Return;
    case SDL_SCANCODE_RETURN2: return Key::Return;
    case SDL_SCANCODE_KP_ENTER: return Key::KeypadEnter;
    case SDL_SCANCODE_TAB: return Key::Tab;
    case SDL_SCANCODE_SPACE: return Key::Space;
    case SDL_SCANCODE_BACKSPACE: return Key::Backspace;
    case SDL_SCANCODE_DELETE: return Key::Delete;
    case SDL_SCANCODE_INSERT: return Key::Insert;
    case SDL_SCANCODE_HOME: return Key::Home;
    case SDL_SCANCODE_END: return Key::End;
    case SDL_SCANCODE_PAGEUP: return Key::PageUp;
    case SDL_SCANCODE_PAGEDOWN: return Key::PageDown;
    case SDL_SCANCODE_LEFT: return Key::Left;
    case SDL_SCANCODE_RIGHT: return Key::Right;
    case SDL_SCANCODE_UP: return Key::Up;
    case SDL_SCANCODE_DOWN: return Key::Down;
    case SDL_SCANCODE_MINUS: return Key::Minus;
    case SDL_SCANCODE_EQUALS: return Key::Equals;
    case SDL_SCANCODE_LEFTBRACKET: return Key::LeftBracket;
    case SDL_SCANCODE_RIGHTBRACKET: return Key::RightBracket;
    case SDL_SCANCODE_BACKSLASH: return Key::Backslash;
    // Shares Key::Backslash with the main backslash key, so later code cannot tell the two apart.
    case SDL_SCANCODE_NONUSHASH: return Key::Backslash;
    case SDL_SCANCODE_SEMICOLON: return Key::Semicolon;
    case SDL_SCANCODE_APOSTROPHE: return Key::Apostrophe;
    case SDL_SCANCODE_GRAVE: return Key::Grave;
    case SDL_SCANCODE_COMMA: return Key::Comma;
    case SDL_SCANCODE_PERIOD: return Key::Period;
    case SDL_SCANCODE_SLASH: return Key::Slash;
    case SDL_SCANCODE_NONUSBACKSLASH: return Key::NonUSBackslash;
    case SDL_SCANCODE_KP_PLUS: return Key::KeypadPlus;
    case SDL_SCANCODE_KP_MINUS: return Key::KeypadMinus;
    case SDL_SCANCODE_KP_MULTIPLY: return Key::KeypadMultiply;
    case SDL_SCANCODE_KP_DIVIDE: return Key::KeypadDivide;
    case SDL_SCANCODE_KP_PERIOD: return Key::KeypadDecimal;
    case SDL_SCANCODE_KP_EQUALS: return Key::KeypadEquals;
    case SDL_SCANCODE_LSHIFT: return Key::ShiftLeft;
    case SDL_SCANCODE_RSHIFT: return Key::ShiftRight;
    case SDL_SCANCODE_LCTRL: return Key::CtrlLeft;
    case SDL_SCANCODE_RCTRL: return Key::CtrlRight;
    case SDL_SCANCODE_LALT: return Key::AltLeft;
    // The table knows no layout; keyOf catches the right Alt first where it is AltGr.
    case SDL_SCANCODE_RALT: return Key::AltRight;
    case SDL_SCANCODE_LGUI: return Key::SuperLeft;
    case SDL_SCANCODE_RGUI: return Key::SuperRight;
    case SDL_SCANCODE_CAPSLOCK: return Key::CapsLock;
    case SDL_SCANCODE_NUMLOCKCLEAR: return Key::NumLock;
    case SDL_SCANCODE_SCROLLLOCK: return Key::ScrollLock;
    case SDL_SCANCODE_PRINTSCREEN: return Key::PrintScreen;
    case SDL_SCANCODE_PAUSE: return Key::Pause;
    case SDL_SCANCODE_APPLICATION: return Key::Menu;
    case SDL_SCANCODE_MENU: return Key::Menu;
    case SDL_SCANCODE_VOLUMEUP: return Key::VolumeUp;
    case SDL_SCANCODE_VOLUMEDOWN: return Key::VolumeDown;
    case SDL_SCANCODE_MUTE: return Key::Mute;
    case SDL_SCANCODE_AUDIOPLAY: return Key::MediaPlay;
    case SDL_SCANCODE_AUDIOSTOP: return Key::MediaStop;
    case SDL_SCANCODE_AUDIONEXT: return Key::MediaNext;
    case SDL_SCANCODE_AUDIOPREV: return Key::MediaPrevious;
    // AltGr under every layout, unlike the right Alt.
    case SDL_SCANCODE_MODE: return Key::AltGr;
    default: return Key::Unknown;
  }
}

Key keyOf(SDL_Scancode sc, KeyLayout layout) {
  if (sc == SDL_SCANCODE_RALT && layout.rightAltIsAltGr) return Key::AltGr;
  return keyFromScancode(sc);
}

Mods modsOf(uint16_t m, KeyLayout layout) {
  Mods r = ModNone;
  if (m & KMOD_CTRL) r = r | ModCtrl;
  if (m & KMOD_SHIFT) r = r | ModShift;
  // The left Alt counts under every layout, so both Alts held on an AltGr layout still give
  // ModAlt, from the left one alone.
  if ((m & KMOD_LALT) || ((m & KMOD_RALT) && !layout.rightAltIsAltGr)) r = r | ModAlt;
  if (m & KMOD_GUI) r = r | ModSuper;
  return r;
}

bool altGrHeld(uint16_t m, KeyLayout layout) {
  return (m & KMOD_MODE) || ((m & KMOD_RALT) && layout.rightAltIsAltGr);
}

// Callers pass typesOnThirdLevel as true when the question does not arise, which leaves the result
// equal to modsOf. With the right Alt as AltGr, Ctrl and it held give ModCtrl | ModAlt for a key
// with no third level, but ModCtrl alone for one that types there.
Mods keyModsOf(uint16_t m, KeyLayout layout, bool typesOnThirdLevel) {
  Mods r = modsOf(m, layout);
  // Ctrl with AltGr reaches no character on such a key: the user reached
  // for the Alt beside the space bar.
  if ((m & KMOD_CTRL) && altGrHeld(m, layout) && !typesOnThirdLevel) r = r | ModAlt;
  return r;
}

bool isModifierKey(Key k) {
  // The comparison needs every Key from ShiftLeft to SuperRight to be a modifier; AltGr is tested
  // apart from that run. A key wrongly included would never have its third level looked up on a
  // Ctrl+AltGr press.
  return (k >= Key::ShiftLeft && k <= Key::SuperRight) || k == Key::AltGr;
}

// Return, Tab, Backspace and the keypad's Enter fall to false, so with Ctrl and AltGr they gain
// Alt when this fallback decides.
bool typesCharacters(Key k) {
  if (k >= Key::A && k <= Key::Z) return true;
  if (k >= Key::D0 && k <= Key::D9) return true;
  if (k >= Key::Keypad0 && k <= Key::Keypad9) return true;
  switch (k) {
    case Key::Space:
    case Key::Minus:
    case Key::Equals:
    case Key::LeftBracket:
    case Key::RightBracket:
    case Key::Backslash:
    case Key::Semicolon:
    case Key::Apostrophe:
    case Key::Grave:
    case Key::Comma:
    case Key::Period:
    case Key::Slash:
    case Key::NonUSBackslash:
    case Key::KeypadPlus:
    case Key::KeypadMinus:
    case Key::KeypadMultiply:
    case Key::KeypadDivide:
    case Key::KeypadDecimal:
    case Key::KeypadEquals: return true;
    default: return false;
  }
}

std::optional<bool> KeymapFacts::rightAltIsAltGr(int group) const {
  // Unset is kept distinct from false: the caller then leaves the layout as it was instead of
  // turning AltGr into an Alt.
  if (!rightAltAltGrGroups) return std::nullopt;
  // The mask wraps the group into bits 0 to 3: with groups 0b0010, group 1 gives true, and so does
  // group 5, since 5 & 3 is 1.
  return ((*rightAltAltGrGroups >> (group & 3)) & 1) != 0;
}

bool KeymapFacts::typesOnThirdLevel(int keycode, int group) const {
  // A keycode outside the table counts as typing nothing, so Ctrl with AltGr on it gains Alt in
  // keyModsOf.
  if (keycode < 0 || keycode >= int(thirdLevel.size())) return false;
  return ((thirdLevel[std::size_t(keycode)] >> (group & 3)) & 1) != 0;
}

}  // namespace gui::detail
