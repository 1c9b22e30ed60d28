#pragma once
// Keys of our toolkit as the host understands them: each gui::Key that the
// remote side knows gets its code from the UI Events keyboard vocabulary
// ("KeyA", "ArrowLeft", "ControlLeft"); the modifier codes of a key press,
// the routing of a key press over the remote picture, and the set of
// modifier keys the view sent down and must release again.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gui/keys.hpp"

namespace viewerapp {

// Modifier flags of a key press: the toolkit's own (gui::Mods); Command is
// the Mac's command key, which a toolkit on another desktop never reports
// but a caller may pass on.
using keyMods = std::uint8_t;
inline constexpr keyMods modCtrl = gui::ModCtrl;
inline constexpr keyMods modShift = gui::ModShift;
inline constexpr keyMods modAlt = gui::ModAlt;
inline constexpr keyMods modSuper = gui::ModSuper;  // the Windows key
inline constexpr keyMods modCommand = gui::ModCommand;

// AltGr held: no modifier of the host's, but this program's own Ctrl+Alt+F
// takes it for the Alt beside it.
inline constexpr keyMods modAltGr = 32;

inline keyMods modsOf(gui::Mods m) { return keyMods(m); }
// A key event's modifiers, with AltGr.
inline keyMods modsOf(gui::Mods m, bool altGr) { return keyMods(keyMods(m) | (altGr ? modAltGr : 0)); }

// The host's code for a key; empty for a key the host has no code for.
// Both Ctrl keys are "ControlLeft", both Shifts "ShiftLeft", both Alts
// "AltLeft", both Super keys "MetaLeft"; Return and the keypad's Enter are
// "Enter". AltGr (the right Alt of a layout that types more characters
// with it) has none: what it types reaches the host as text, and the host
// never sees an Alt go down for it.
std::string_view guiKeyToCode(gui::Key k);
// The same by the toolkit's key name ("A", "0", "Return", "Left"); empty
// for a name the toolkit does not have.
std::string_view guiKeyNameToCode(std::string_view name);
// The code the Command key stands for: "MetaLeft" on a Mac host, else
// "ControlLeft".
std::string_view commandCode(bool hostIsMac);

// Whether the key types a character (a letter, a digit or a punctuation
// key of the main block): such keys reach the host as typed text, not as
// key codes.
bool typesCharacter(gui::Key k);

// The codes of the held modifiers in the order the host expects them
// pressed: Ctrl, Shift, Alt, then Command and Super, each code once.
std::vector<std::string> modCodes(keyMods mods, bool hostIsMac);

// What the view does with a key press over the remote picture.
enum class keyRoute : int {
  none = 0,        // nothing (typed characters arrive as text)
  fullScreen = 1,  // Ctrl+Alt+F: toggle full screen
  shortcut = 2,    // send the key with its modifiers (sendShortcut)
  zoomPan = 3,     // the view's own zoom and pan (without control)
  cad = 4,         // Ctrl+Alt+Delete: send "cad"
};
keyRoute routeScreenKey(gui::Key k, keyMods mods, bool controlAllowed);

// The modifier keys the view has seen go down over the remote picture and
// has not sent yet. A modifier's down is held back here until something
// goes to the host with it (another key, typed text, a button, the wheel,
// or a pointer move while a button is down on the host) or until it is let
// go alone: a shortcut of this program (Ctrl+Alt+F) then takes its keys
// without the host ever seeing them, a modifier pressed on the way to
// another window (Alt+Tab, with the hand resting on the mouse) never
// reaches the host, and one tapped alone still reaches it, down and up.
// What the host does hold is the session's one record of it (hostHeld of
// the model), not kept here: the keys that leave here go out as that
// record allows (App::sendKeyAsHeld), so an up goes only to a host that
// holds the key.
// Owned by the view (one per session view, used on its task).
class heldBackMods {
 public:
  // A key for the host: its code, and whether it goes down.
  using key = std::pair<std::string, bool>;

  // A modifier went down here: waiting, unless waiting already.
  void press(const std::string& code);
  // The waiting downs, in the order they were pressed; nothing waits
  // afterwards.
  std::vector<key> flush();
  // A modifier went up: when it was waiting, the waiting downs first (so a
  // tap alone reaches the host), then its up.
  std::vector<key> release(const std::string& code);
  // The modifier was let go where the view did not see it (the keyboard
  // left the window, or the window manager held it): a waiting down is
  // forgotten, as the host never heard of it, and other waiting downs still
  // wait; then its up.
  std::vector<key> letGoElsewhere(const std::string& code);
  // The waiting downs are forgotten: taken by a shortcut of this program,
  // or the picture no longer takes input. They are never sent.
  void forget() { waiting_.clear(); }
  bool waiting() const { return !waiting_.empty(); }

 private:
  std::vector<std::string> waiting_;  // in the order pressed, each once
};

}  // namespace viewerapp
