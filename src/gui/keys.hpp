#pragma once
// The toolkit's key vocabulary: one enum for every key a view or the input
// forwarding of a session can see, each with a fixed name ("A", "Return",
// "KeypadEnter", "ShiftLeft"). The names are stable: settings store them
// and the session maps them to the remote side's key codes. AltGr is the
// right Alt key on a layout where it reaches the third level of the keys
// (it types "@" with Q on a German keyboard): there it is no Alt, and its
// modifier is not ModAlt; on a layout where the right Alt is a second Alt,
// it is AltRight.
#include <cstdint>
#include <optional>
#include <string_view>

namespace gui {

#define VYR_GUI_KEYS(KEY)                                                                                     \
  KEY(A) KEY(B) KEY(C) KEY(D) KEY(E) KEY(F) KEY(G) KEY(H) KEY(I) KEY(J) KEY(K) KEY(L) KEY(M) KEY(N) KEY(O) KEY(P) KEY(Q) KEY(R) KEY(S) KEY(T) KEY(U) \
  KEY(V) KEY(W) KEY(X) KEY(Y) KEY(Z)                                                                                  \
  KEY(D0) KEY(D1) KEY(D2) KEY(D3) KEY(D4) KEY(D5) KEY(D6) KEY(D7) KEY(D8) KEY(D9)                                               \
  KEY(F1) KEY(F2) KEY(F3) KEY(F4) KEY(F5) KEY(F6) KEY(F7) KEY(F8) KEY(F9) KEY(F10) KEY(F11) KEY(F12) KEY(F13) KEY(F14) KEY(F15) KEY(F16)    \
  KEY(F17) KEY(F18) KEY(F19) KEY(F20) KEY(F21) KEY(F22) KEY(F23) KEY(F24)                                                   \
  KEY(Escape) KEY(Return) KEY(Tab) KEY(Space) KEY(Backspace) KEY(Delete) KEY(Insert) KEY(Home) KEY(End) KEY(PageUp) KEY(PageDown) \
  KEY(Left) KEY(Right) KEY(Up) KEY(Down)                                                                            \
  KEY(Minus) KEY(Equals) KEY(LeftBracket) KEY(RightBracket) KEY(Backslash) KEY(Semicolon) KEY(Apostrophe) KEY(Grave)        \
  KEY(Comma) KEY(Period) KEY(Slash) KEY(NonUSBackslash)                                                             \
  KEY(Keypad0) KEY(Keypad1) KEY(Keypad2) KEY(Keypad3) KEY(Keypad4) KEY(Keypad5) KEY(Keypad6) KEY(Keypad7) KEY(Keypad8)       \
  KEY(Keypad9) KEY(KeypadEnter) KEY(KeypadPlus) KEY(KeypadMinus) KEY(KeypadMultiply) KEY(KeypadDivide)                  \
  KEY(KeypadDecimal) KEY(KeypadEquals)                                                                          \
  KEY(ShiftLeft) KEY(ShiftRight) KEY(CtrlLeft) KEY(CtrlRight) KEY(AltLeft) KEY(AltRight) KEY(SuperLeft) KEY(SuperRight)     \
  KEY(CapsLock) KEY(NumLock) KEY(ScrollLock) KEY(PrintScreen) KEY(Pause) KEY(Menu)                                      \
  KEY(VolumeUp) KEY(VolumeDown) KEY(Mute) KEY(MediaPlay) KEY(MediaStop) KEY(MediaNext) KEY(MediaPrevious)        \
  KEY(AltGr)

enum class Key : uint16_t {
  Unknown = 0,
#define VYR_GUI_KEY_ENUM(k) k,
  VYR_GUI_KEYS(VYR_GUI_KEY_ENUM)
#undef VYR_GUI_KEY_ENUM
  Count
};

// The key's fixed name: the enumerator's name, with digits as "0".."9".
std::string_view keyName(Key k);
// The key of a name (exact, case-sensitive); nothing for an unknown name.
std::optional<Key> keyFromName(std::string_view name);

// Modifier bits of a key or pointer event.
enum Mods : uint8_t {
  ModNone = 0,
  ModCtrl = 1,
  ModShift = 2,
  ModAlt = 4,
  ModSuper = 8,
  // The command key of a Mac keyboard: a desktop that has one reports it
  // apart from Super; a key filter lists it like the others.
  ModCommand = 16,
  ModAll = 31,
};
constexpr Mods operator|(Mods a, Mods b) { return Mods(uint8_t(a) | uint8_t(b)); }
constexpr Mods operator&(Mods a, Mods b) { return Mods(uint8_t(a) & uint8_t(b)); }
constexpr Mods operator~(Mods a) { return Mods(~uint8_t(a) & ModAll); }
// The modifier that commands use on this desktop.
constexpr Mods ModShortcut = ModCtrl;

}  // namespace gui
