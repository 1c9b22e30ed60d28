// Local input over the remote picture as the host's input messages. The
// frame's pointer, key and text events are taken in the order the user
// made them, and every message goes through the session's ordered lane in
// that order, with the pointer's moves kept in their place among them; the
// session model checks the input rights again before it sends, so a view
// that missed a change of rights never types on a machine it only watches.
// What the host holds (buttons, keys) is the session's one record of it:
// every down gets its up, from the user, from the picture losing the
// keyboard focus, or from the reset when the tab stops getting input, and
// the ups go out only for what the record holds, so a host reached over a
// new link never gets the up of a key pressed over the old one. A
// modifier's down waits until something it modifies goes to the host (a
// key, typed text, a button, the wheel, or a move while a button is down on
// the host), or until it is let go alone: the keys of this program's own
// shortcut (Ctrl+Alt+F) stay here, and so does an Alt on its way to another
// window (Alt+Tab) while the hand on the mouse moves the pointer.
#include <algorithm>
#include <cstdint>
#include <utility>
#include <variant>
#include <vector>

#include "gui/input.hpp"
#include "viewerapp/senses/input.hpp"
#include "viewerapp/views/screen/screen.hpp"
#include "viewerapp/views/views.hpp"

namespace viewerapp {

namespace {

void sendInput(App& app, wire::Msg m) {
  app.sendInputInOrder([m = std::move(m)](App& a) { (void)a.sendInput(m); });
}

// Modifier keys, each as the host's record allows: a down only when it
// does not hold the key, an up only when it does.
void sendKeys(App& app, std::vector<heldBackMods::key> keys) {
  if (keys.empty()) return;
  app.sendInputInOrder([keys = std::move(keys)](App& a) {
    for (const auto& [code, down] : keys) (void)a.sendKeyAsHeld(code, down);
  });
}

// Sends the modifier downs held back so far, ahead of whatever goes to the
// host next.
void flushMods(ui& u, App& app) {
  if (u.heldBack.waiting()) sendKeys(app, u.heldBack.flush());
}

// 2 for the secondary button, 1 for the tertiary, else 0 (the primary and
// any further button).
int buttonOf(gui::Buttons changed) {
  if (changed & gui::button::Secondary) return 2;
  if (changed & gui::button::Tertiary) return 1;
  return 0;
}

bool isModifierKey(gui::Key k) {
  switch (k) {
    case gui::Key::CtrlLeft:
    case gui::Key::CtrlRight:
    case gui::Key::ShiftLeft:
    case gui::Key::ShiftRight:
    case gui::Key::AltLeft:
    case gui::Key::AltRight:
    case gui::Key::SuperLeft:
    case gui::Key::SuperRight: return true;
    default: return false;
  }
}

void pointerEvent(ui& u, App& app, const gui::PointerEvent& e, bool allowed, int originX, int originY, int m, int t,
                  double ox, double oy, gui::Context& ctx) {
  if (e.kind == gui::PointerKind::Leave) {
    u.ptrInView = false;
    return;
  }
  u.ptrInView = true;
  u.lastPtrX = e.pos.x;
  u.lastPtrY = e.pos.y;
  // A side without length has no picture coordinate: such an event sends
  // nothing rather than a NaN.
  const auto nx = normOf(e.pos.x, originX, m), ny = normOf(e.pos.y, originY, t);
  const bool placed = nx && ny;
  if (placed) {
    u.lastNormX = *nx;
    u.lastNormY = *ny;
  }
  if (e.kind == gui::PointerKind::Press) ctx.requestFocus(u.screenTag.get());
  if (allowed) {
    switch (e.kind) {
      case gui::PointerKind::Press:
      case gui::PointerKind::Release: {
        const bool down = e.kind == gui::PointerKind::Press;
        flushMods(u, app);
        const gui::Buttons changed = down ? gui::Buttons(e.buttons & ~u.prevButtons)
                                          : gui::Buttons(u.prevButtons & ~e.buttons);
        // A release of nothing the host holds (let go already as the
        // window lost the keyboard) says nothing.
        if (placed && (down || changed != 0)) {
          wire::Msg msg;
          msg.Kind = "button";
          msg.Button = buttonOf(changed);
          msg.Down = down;
          msg.X = *nx;
          msg.Y = *ny;
          // An up only for a button the host holds: not after a new link.
          app.sendInputInOrder([msg = std::move(msg)](App& a) { (void)a.sendInputAsHeld(msg); });
        }
        u.prevButtons = e.buttons;
        break;
      }
      case gui::PointerKind::Move:
      case gui::PointerKind::Drag:
        if (!placed) break;
        // A modifier pressed mid-drag (Shift to keep a line straight, Ctrl
        // to copy) counts from the next position on. A move alone sends
        // none: a hand resting on the mouse moves it while Alt goes down
        // for Alt+Tab, and a lone Alt would put a program on the host in
        // its menu mode.
        if (u.prevButtons != 0) flushMods(u, app);
        app.sendMove(*nx, *ny);
        break;
      case gui::PointerKind::Scroll: {
        flushMods(u, app);
        wire::Msg msg;
        msg.Kind = "wheel";
        msg.DX = e.scroll.x;
        msg.DY = e.scroll.y;
        sendInput(app, std::move(msg));
        break;
      }
      default: break;
    }
    return;
  }
  if (e.kind != gui::PointerKind::Scroll) return;
  if (e.mods & gui::ModCtrl) {
    // One step per event, however far the wheel turned.
    if (e.scroll.y < 0) u.zoomInBtn.click();
    else if (e.scroll.y > 0) u.zoomOutBtn.click();
    ctx.invalidate();
    return;
  }
  if (ox > 0 || oy > 0) {
    u.panX = std::clamp(u.panX - e.scroll.x, -ox, ox);
    u.panY = std::clamp(u.panY - e.scroll.y, -oy, oy);
    ctx.invalidate();
  }
}

void keyEvent(ui& u, App& app, const gui::KeyEvent& e, bool allowed, double ox, double oy, gui::Context& ctx) {
  // A key's text comes between its press and the next key event: whatever
  // came before belongs to another key.
  u.keyTextTaken = false;
  if (isModifierKey(e.key)) {
    if (!allowed || e.repeat) return;
    // The down waits until it goes to the host with something else, or
    // alone at its release: the keys of this program's own shortcut never
    // reach the host.
    const std::string code(guiKeyToCode(e.key));
    if (e.elsewhere) {
      // Pressed or let go in another window, or while the window manager
      // held the keyboard (Alt+Tab, the window menu): the user did not
      // press it for the host, and a let-go only ends what the host holds.
      if (!e.press) sendKeys(app, u.heldBack.letGoElsewhere(code));
    } else if (e.press) {
      u.heldBack.press(code);
    } else {
      sendKeys(app, u.heldBack.release(code));
    }
    return;
  }
  if (!e.press) return;
  const keyMods mods = modsOf(e.mods, e.altGr);
  const keyRoute route = routeScreenKey(e.key, mods, allowed);
  if (route == keyRoute::fullScreen) {
    // Ctrl and Alt were pressed for this program: the host hears neither.
    u.heldBack.forget();
  } else if (route == keyRoute::cad || route == keyRoute::shortcut) {
    flushMods(u, app);
  }
  // The key did what it was pressed for: the character the layout gives it
  // as well would type on the host besides.
  if (route == keyRoute::fullScreen || route == keyRoute::cad || route == keyRoute::shortcut) u.keyTextTaken = true;
  switch (route) {
    case keyRoute::fullScreen:
      // One switch per press: a held key's repeats would switch back and
      // forth as the window follows. Leaving or entering full screen by
      // keys ends spanning too, as the toolbar's button does.
      if (e.repeat) break;
      u.wantFullscreen = !u.isFullscreen;
      u.spanAll = false;
      ctx.invalidate();
      break;
    case keyRoute::cad: {
      wire::Msg msg;
      msg.Kind = "cad";
      sendInput(app, std::move(msg));
      break;
    }
    case keyRoute::shortcut: {
      // Wrapped in the modifiers the host has not seen go down, as its
      // record stands when the key goes (after the downs queued before it).
      const std::string code(guiKeyToCode(e.key));
      app.sendInputInOrder([code, mods = modCodes(mods, app.hostIsMac())](App& a) {
        a.sendShortcut(code, a.notHeldAtHost(mods));
      });
      break;
    }
    case keyRoute::zoomPan:
      applyViewOnlyKey(u, e.key, ox, oy);
      ctx.invalidate();
      break;
    case keyRoute::none: break;
  }
}

}  // namespace

void applyViewOnlyKey(ui& u, gui::Key k, double ox, double oy) {
  switch (k) {
    case gui::Key::Equals:
    case gui::Key::KeypadPlus:
    case gui::Key::KeypadEquals: u.zoomInBtn.click(); break;
    case gui::Key::Minus:
    case gui::Key::KeypadMinus: u.zoomOutBtn.click(); break;
    case gui::Key::Left: u.panX += kArrowPanStep; break;
    case gui::Key::Right: u.panX -= kArrowPanStep; break;
    case gui::Key::Up: u.panY += kArrowPanStep; break;
    case gui::Key::Down: u.panY -= kArrowPanStep; break;
    default: return;
  }
  u.panX = std::clamp(u.panX, -std::max(0.0, ox), std::max(0.0, ox));
  u.panY = std::clamp(u.panY, -std::max(0.0, oy), std::max(0.0, oy));
}

void handleScreenEvents(ui& u, App& app, int originX, int originY, int m, int t, double ox, double oy,
                        gui::Context& ctx) {
  const void* tag = u.screenTag.get();
  bool allowed = app.controlAllowed();
  // Input rights gone: the modifiers held back are forgotten, and so is
  // what the host was told is held (the next release asks the session,
  // which sends nothing to a machine that no longer takes input from here).
  if (!allowed) {
    u.prevButtons = 0;
    u.heldBack.forget();
  }
  constexpr uint16_t kinds = gui::PointerKind::Press | gui::PointerKind::Release | gui::PointerKind::Move |
                             gui::PointerKind::Drag | gui::PointerKind::Enter | gui::PointerKind::Leave |
                             gui::PointerKind::Scroll;
  // Pointer, keys and text in the order they arrived: Ctrl pressed just
  // before a click goes down on the host before the click does.
  auto ptrs = ctx.pointerEvents(tag, kinds);
  auto keys = ctx.keyEvents(gui::KeyFilter::any(tag));
  auto texts = ctx.textEvents(tag);
  std::size_t pi = 0, ki = 0, ti = 0;
  constexpr uint32_t kNone = UINT32_MAX;
  for (;;) {
    const uint32_t ps = pi < ptrs.size() ? ptrs[pi].seq : kNone;
    const uint32_t ks = ki < keys.size() ? keys[ki].seq : kNone;
    const uint32_t ts = ti < texts.size() ? texts[ti].seq : kNone;
    if (pi >= ptrs.size() && ki >= keys.size() && ti >= texts.size()) break;
    if (pi < ptrs.size() && ps <= ks && ps <= ts) {
      pointerEvent(u, app, ptrs[pi++], allowed, originX, originY, m, t, ox, oy, ctx);
      continue;
    }
    if (ki < keys.size() && ks <= ts) {
      keyEvent(u, app, keys[ki++], allowed, ox, oy, ctx);
      continue;
    }
    const gui::TextEvent& te = texts[ti++];
    if (!allowed || te.composing || te.text.empty() || u.keyTextTaken) continue;
    flushMods(u, app);
    wire::Msg msg;
    msg.Kind = "text";
    msg.Text = te.text;
    sendInput(app, std::move(msg));
  }

  for (const gui::FocusEvent& fe : ctx.focusEvents(tag))
    if (!fe.focused) releaseScreenHeld(u, app);
}

void releaseScreenHeld(ui& u, App& app) {
  u.keyTextTaken = false;
  u.prevButtons = 0;
  // Downs still held back are forgotten: the host never heard of them.
  u.heldBack.forget();
  // Every button and key the host holds, as its record then stands.
  app.sendInputInOrder([](App& a) { a.releaseHeld(); });
}

void resetScreenInput(ui& u, App& app) {
  releaseScreenHeld(u, app);
  app.setScreenVisible(false);
  u.ptrInView = false;
}

}  // namespace viewerapp
