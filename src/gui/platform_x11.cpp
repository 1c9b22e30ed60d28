// What the platform reads from the X server on a connection of its own:
// keys held right now (usable before SDL is up) and the desktop's scale;
// and the one pointer shape SDL does not offer, set on SDL's connection.
#include <SDL2/SDL.h>
#include <SDL2/SDL_syswm.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/cursorfont.h>
#include <X11/Xatom.h>
#include <X11/Xresource.h>
#include <X11/keysym.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "gui/platform.hpp"
#include "gui/platform_keys.hpp"
#include "xguard/xguard.hpp"

namespace gui::platform {

namespace {

struct Conn {
  Display* d = (xguard::install(), XOpenDisplay(nullptr));
  ~Conn() {
    if (d) XCloseDisplay(d);
  }
};

KeySym keysymOf(Key k) {
  if (k >= Key::A && k <= Key::Z) return XK_a + (int(k) - int(Key::A));
  if (k >= Key::D0 && k <= Key::D9) return XK_0 + (int(k) - int(Key::D0));
  switch (k) {
    case Key::ShiftLeft: return XK_Shift_L;
    case Key::ShiftRight: return XK_Shift_R;
    case Key::CtrlLeft: return XK_Control_L;
    case Key::CtrlRight: return XK_Control_R;
    case Key::AltLeft: return XK_Alt_L;
    case Key::AltRight: return XK_Alt_R;
    case Key::SuperLeft: return XK_Super_L;
    case Key::SuperRight: return XK_Super_R;
    case Key::Escape: return XK_Escape;
    case Key::Space: return XK_space;
    case Key::Return: return XK_Return;
    case Key::Tab: return XK_Tab;
    default: return NoSymbol;
  }
}

}  // namespace

bool keyHeldNow(Key k) {
  KeySym sym = keysymOf(k);
  if (sym == NoSymbol) return false;
  Conn c;
  if (!c.d) return false;
  KeyCode code = XKeysymToKeycode(c.d, sym);
  if (!code) return false;
  char keys[32];
  XQueryKeymap(c.d, keys);
  return (keys[code / 8] >> (code % 8)) & 1;
}

std::optional<Point> x11Pointer() {
  Conn c;
  if (!c.d) return std::nullopt;
  ::Window root = DefaultRootWindow(c.d), rootRet = 0, child = 0;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  if (!XQueryPointer(c.d, root, &rootRet, &child, &rx, &ry, &wx, &wy, &mask)) return std::nullopt;
  return Point{rx, ry};
}

bool shiftHeldNow() {
  return keyHeldNow(Key::ShiftLeft) || keyHeldNow(Key::ShiftRight);
}

bool x11ResizeSECursor(SDL_Window* w) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!w || !SDL_GetWindowWMInfo(w, &info) || info.subsystem != SDL_SYSWM_X11) return false;
  Display* d = info.info.x11.display;
  // Made for each change of shape and freed at once: the window keeps it
  // while it shows it, and nothing outlives SDL's connection. Only the
  // platform thread, which owns that connection, gets here.
  ::Cursor c = XCreateFontCursor(d, XC_bottom_right_corner);
  if (!c) return false;
  XDefineCursor(d, info.info.x11.window, c);
  XFreeCursor(d, c);
  XFlush(d);
  return true;
}

namespace {

// The text as ISO Latin-1, the charset of an X STRING; nothing when a
// character of it lies outside Latin-1 (or the text is not UTF-8).
std::optional<std::string> latin1Of(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      out += char(c);
      continue;
    }
    // Latin-1 above ASCII is U+0080 to U+00FF: C2 or C3 and one more byte.
    if ((c != 0xC2 && c != 0xC3) || i + 1 >= utf8.size()) return std::nullopt;
    const auto d = static_cast<unsigned char>(utf8[i + 1]);
    if ((d & 0xC0) != 0x80) return std::nullopt;
    out += char(((c & 0x03) << 6) | (d & 0x3F));
    ++i;
  }
  return out;
}

}  // namespace

bool x11SetTitle(SDL_Window* w, std::string_view utf8) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!w || !SDL_GetWindowWMInfo(w, &info) || info.subsystem != SDL_SYSWM_X11) return false;
  Display* d = info.info.x11.display;
  const ::Window win = info.info.x11.window;
  // The window manager reads the title as the text it is, whatever this
  // process's locale: the EWMH name in UTF-8, and the old name as a Latin-1
  // STRING when the title has only such characters, else in UTF-8 too (as
  // Xlib's own UTF-8 style writes it), never bytes of one charset labelled
  // as another.
  const Atom utf8String = XInternAtom(d, "UTF8_STRING", False);
  const Atom netName = XInternAtom(d, "_NET_WM_NAME", False);
  auto put = [&](Atom prop, Atom type, std::string_view bytes) {
    XChangeProperty(d, win, prop, type, 8, PropModeReplace, reinterpret_cast<const unsigned char*>(bytes.data()),
                    int(bytes.size()));
  };
  put(netName, utf8String, utf8);
  if (const auto latin1 = latin1Of(utf8))
    put(XA_WM_NAME, XA_STRING, *latin1);
  else
    put(XA_WM_NAME, utf8String, utf8);
  XFlush(d);
  return true;
}

std::optional<Point> x11PointerIn(SDL_Window* w) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!w || !SDL_GetWindowWMInfo(w, &info) || info.subsystem != SDL_SYSWM_X11) return std::nullopt;
  // Asked of the server about the window itself: right also when a window
  // manager's frame holds it (SDL's own idea of its position may be the
  // place within that frame).
  ::Window rootRet = 0, child = 0;
  int rx = 0, ry = 0, wx = 0, wy = 0;
  unsigned mask = 0;
  if (!XQueryPointer(info.info.x11.display, info.info.x11.window, &rootRet, &child, &rx, &ry, &wx, &wy, &mask))
    return std::nullopt;
  return Point{wx, wy};
}

std::optional<uint32_t> x11ButtonTime(const SDL_SysWMmsg* m) {
  if (!m || m->subsystem != SDL_SYSWM_X11) return std::nullopt;
  const XEvent& x = m->msg.x11.event;
  if (x.type != ButtonPress && x.type != ButtonRelease) return std::nullopt;
  // Buttons 4 to 7 are the wheel's: no press or release of those follows.
  if (x.xbutton.button >= 4 && x.xbutton.button <= 7) return std::nullopt;
  return uint32_t(x.xbutton.time);
}

namespace {
std::atomic<int> keymapReadCount{0};
}

int test::keymapReads() { return keymapReadCount.load(); }

std::optional<detail::KeymapFacts> x11Keymap(SDL_Window* w) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!w || !SDL_GetWindowWMInfo(w, &info) || info.subsystem != SDL_SYSWM_X11) return std::nullopt;
  keymapReadCount.fetch_add(1);
  return detail::x11ReadKeymap(info.info.x11.display);
}

std::optional<detail::XKey> x11KeyOf(const SDL_SysWMmsg* m) {
  if (!m || m->subsystem != SDL_SYSWM_X11) return std::nullopt;
  const XEvent& x = m->msg.x11.event;
  if (x.type != KeyPress && x.type != KeyRelease) return std::nullopt;
  // A key an input method made up carries no key of the keyboard.
  if (x.xkey.keycode == 0) return std::nullopt;
  return detail::XKey{x.type == KeyPress, int(x.xkey.keycode), int(XkbGroupForCoreState(x.xkey.state))};
}

bool x11KeymapChanged(const SDL_SysWMmsg* m) {
  if (!m || m->subsystem != SDL_SYSWM_X11) return false;
  const XEvent& x = m->msg.x11.event;
  return x.type == MappingNotify && (x.xmapping.request == MappingKeyboard || x.xmapping.request == MappingModifier);
}

float systemScale() {
  Conn c;
  if (!c.d) return 1;
  const char* rm = XResourceManagerString(c.d);
  if (!rm) return 1;
  XrmInitialize();
  XrmDatabase db = XrmGetStringDatabase(rm);
  if (!db) return 1;
  float scale = 1;
  char* type = nullptr;
  XrmValue v;
  if (XrmGetResource(db, "Xft.dpi", "Xft.Dpi", &type, &v) && v.addr) {
    double dpi = std::strtod(v.addr, nullptr);
    if (dpi >= 48 && dpi <= 960) scale = float(dpi / 96.0);
  }
  XrmDestroyDatabase(db);
  return scale;
}

}  // namespace gui::platform

namespace gui::detail {

namespace {

// A symbol that types something: a character, or a dead key that makes one
// with the next key. The function keys' block (modifiers, level and group
// switches, the keypad's keys, the cursor keys) types nothing.
bool typesSomething(KeySym sym) {
  if (sym == NoSymbol || sym == XK_VoidSymbol) return false;
  if (sym >= 0xfe50 && sym <= 0xfe93) return true;  // XK_dead_grave to XK_dead_longsolidusoverlay
  return sym < 0xfe00 || sym > 0xffff;
}

bool switchesLevelOrGroup(KeySym sym) {
  return sym == XK_ISO_Level3_Shift || sym == XK_ISO_Level3_Latch || sym == XK_ISO_Level3_Lock ||
         sym == XK_Mode_switch;
}

}  // namespace

std::optional<KeymapFacts> x11ReadKeymap(Display* d) {
  if (!d) return std::nullopt;
  // Asked of the server, not of Xlib's own copy of the map, which may lag
  // a layout that was just changed.
  XkbDescPtr xkb = XkbGetMap(d, XkbKeySymsMask, XkbUseCoreKbd);
  if (!xkb) return std::nullopt;
  std::unique_ptr<XkbDescRec, void (*)(XkbDescPtr)> own(xkb, [](XkbDescPtr k) { XkbFreeKeyboard(k, 0, True); });
  if (XkbGetNames(d, XkbKeyNamesMask, xkb) != Success || !xkb->names || !xkb->names->keys) return std::nullopt;
  KeymapFacts facts;
  for (int code = xkb->min_key_code; code <= xkb->max_key_code && code < int(facts.thirdLevel.size()); ++code) {
    const int groups = XkbKeyNumGroups(xkb, code);
    if (groups <= 0) continue;
    const char* name = xkb->names->keys[code].name;
    const bool ralt = std::string_view(name, strnlen(name, XkbKeyNameLength)) == "RALT";
    if (ralt) facts.rightAltAltGrGroups = 0;
    for (int g = 0; g < XkbNumKbdGroups; ++g) {
      // A group the key does not have wraps round, as the server does by
      // default.
      const int kg = g % groups;
      if (ralt && switchesLevelOrGroup(XkbKeySymEntry(xkb, code, 0, kg)))
        *facts.rightAltAltGrGroups |= std::uint8_t(1u << g);
      if (XkbKeyGroupsWidth(xkb, code) >= 3 && typesSomething(XkbKeySymEntry(xkb, code, 2, kg)))
        facts.thirdLevel[std::size_t(code)] |= std::uint8_t(1u << g);
    }
  }
  return facts;
}

std::optional<bool> x11RightAltIsAltGr(Display* d) {
  auto facts = x11ReadKeymap(d);
  XkbStateRec state;
  if (!facts || XkbGetState(d, XkbUseCoreKbd, &state) != Success) return std::nullopt;
  return facts->rightAltIsAltGr(state.group);
}

}  // namespace gui::detail
