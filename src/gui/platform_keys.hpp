#pragma once
// SDL's key events in the toolkit's vocabulary (platform thread only).
//
// What the right Alt key is depends on the keyboard layout: on many
// layouts (German, French, Swedish, Spanish, …) it is AltGr, the key that
// reaches the third level of the other keys ("@" on Q, "€" on E of a German
// keyboard), not an Alt at all; on others (US English) it is a second Alt.
// SDL reports both as the right Alt with its Alt modifier, so the layout is
// asked, and a character typed with AltGr never looks like an Alt shortcut.
// Together with Ctrl, AltGr on a key that types nothing on its third level
// (Delete, an arrow, End) stands for the Alt the user reaches for: Ctrl+
// AltGr+Delete is Ctrl+Alt+Delete.
//
// The layout is read from the X server once, and again only after the
// server reports that the keyboard's map changed; the group the keyboard
// is in comes with each key event, so a switch of group needs no request.
#include <SDL2/SDL.h>

#include <array>
#include <cstdint>
#include <optional>

#include "gui/keys.hpp"

typedef struct _XDisplay Display;

namespace gui::detail {

// What the current layout makes of the keys SDL cannot tell apart.
struct KeyLayout {
  bool rightAltIsAltGr = false;  // the right Alt reaches the third level
};

Key keyFromScancode(SDL_Scancode sc);
// The key of a scancode under the layout: Key::AltGr for the right Alt
// where it is AltGr, and for SDL's mode-switch key.
Key keyOf(SDL_Scancode sc, KeyLayout layout);
// SDL's modifier state as the toolkit's: the right Alt held counts as Alt
// only where it is an Alt; SDL's mode switch never does.
Mods modsOf(uint16_t sdlMods, KeyLayout layout);
// Whether AltGr (the right Alt where it is AltGr, or the mode switch) is
// held in SDL's modifier state.
bool altGrHeld(uint16_t sdlMods, KeyLayout layout);
// The modifiers of a key press or release: as modsOf, and where AltGr is
// held together with Ctrl on a key that types nothing on its third level,
// with Alt.
Mods keyModsOf(uint16_t sdlMods, KeyLayout layout, bool typesOnThirdLevel);
// Shift, Ctrl, Alt, Super (left and right) and AltGr.
bool isModifierKey(Key k);
// Whether a key of the toolkit's types characters (letters, digits, the
// punctuation of the main block, the keypad's digits and signs, Space):
// what is assumed of its third level when the keyboard's map cannot tell.
bool typesCharacters(Key k);

// What the keyboard's map says of the keys that matter here, in each of the
// four groups a keyboard may have (a group a key does not have wraps round,
// as the server does by default).
struct KeymapFacts {
  // The right Alt (the key the keyboard's description names "RALT") shifts
  // to the third level, or switches the group, in group g (bit g); unset
  // when the keyboard has no such key.
  std::optional<std::uint8_t> rightAltAltGrGroups;
  // Per X keycode: bit g set when the key gives a character (or a dead
  // key) on its third level in group g.
  std::array<std::uint8_t, 256> thirdLevel{};

  std::optional<bool> rightAltIsAltGr(int group) const;
  bool typesOnThirdLevel(int keycode, int group) const;
};

// Reads those facts from the X server's keyboard extension: two requests
// (the keys' symbols with their types, and the keys' names). Nothing when
// the server has no keyboard extension.
std::optional<KeymapFacts> x11ReadKeymap(Display* d);
// Asks whether the right Alt is AltGr in the group the keyboard is in now;
// nothing when the server has no keyboard extension or no key of that name.
std::optional<bool> x11RightAltIsAltGr(Display* d);

// An X key event as SDL is about to report it: press or release, the X
// keycode, and the group the keyboard was in.
struct XKey {
  bool press = false;
  int keycode = 0;
  int group = 0;
};

}  // namespace gui::detail
