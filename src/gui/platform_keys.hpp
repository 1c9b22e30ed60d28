#pragma once
// SDL's key events in the toolkit's vocabulary (platform thread only).
//
// What the right Alt key is depends on the keyboard layout: on many
// layouts (German, French, Swedish, Spanish, …) it is AltGr, the key that
// reaches the third level of the other keys ("@" on Q, "€" on E of a German
// keyboard), not an Alt at all; on others (US English) it is a second Alt.
// SDL reports both as the right Alt with its Alt modifier, so the layout is
// asked, and a character typed with AltGr never looks like an Alt shortcut.
#include <SDL2/SDL.h>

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

// Asks the X server's keyboard extension whether the right Alt key (the key
// the keyboard's description names "RALT") shifts to the third level, or
// switches the group, in the group the keyboard is in now; nothing when
// the server has no keyboard extension or no key of that name.
std::optional<bool> x11RightAltIsAltGr(Display* d);

}  // namespace gui::detail
