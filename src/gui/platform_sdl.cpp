// The platform thread over SDL2 (X11): the loop, the translation of SDL's
// events into each window's queue, and the commands other threads post.
#include <SDL2/SDL.h>

#include <condition_variable>
#include <cstdio>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "base/tasks.hpp"
#include "gui/platform.hpp"
#include "gui/platform_keys.hpp"
#include "gui/window_shared.hpp"
#include "xguard/xguard.hpp"

namespace gui::platform {

// The X cursor font's bottom-right corner over the window (platform_x11.cpp):
// SDL has no south-east resize shape. False when the window is not on X11.
bool x11ResizeSECursor(SDL_Window* w);
// Sets the window's title on the X server as the UTF-8 text it is (SDL
// converts it through the process's locale, which this program leaves at
// "C"). False when the window is not on X11.
bool x11SetTitle(SDL_Window* w, std::string_view utf8);
// The pointer relative to the window, as the X server has it.
std::optional<Point> x11PointerIn(SDL_Window* w);
// What the keyboard's map says of the right Alt and of each key's third
// level, read on the window's connection (two requests); nothing when the
// window is not on X11 or the server cannot tell.
std::optional<detail::KeymapFacts> x11Keymap(SDL_Window* w);
// The X key event SDL is about to report; nothing for any other event, or
// off X11.
std::optional<detail::XKey> x11KeyOf(const SDL_SysWMmsg* m);
// Whether the X event says the keyboard's map changed.
bool x11KeymapChanged(const SDL_SysWMmsg* m);
// The X server's time (ms) of the button press or release SDL is about to
// report; nothing for any other event, or off X11.
std::optional<uint32_t> x11ButtonTime(const SDL_SysWMmsg* m);

using namespace std::chrono;

namespace {

struct Slot {
  SDL_Window* win = nullptr;
  std::shared_ptr<detail::WindowShared> s;
  Cursor cursor = Cursor::Default;
  InputRouter::TextInput text;
  std::vector<std::string> dropping;
  bool decorated = false;
  // Presents in a row that could not reach the screen; the reason a test
  // gave for making them fail.
  int presentFailures = 0;
  std::optional<std::string> surfaceLost;
};

struct Platform {
  std::mutex mu;
  std::deque<std::function<void()>> cmds;
  bool running = false;
  // The X server is gone: nothing more is run on the platform thread, and
  // whoever waits for it is let go (under mu).
  bool lost = false;
  std::condition_variable called;  // a call() finished, or the server went
  // The windows' shared halves by id, for the loss of the server, which
  // cannot wait for the platform thread (under mu).
  std::unordered_map<uint32_t, std::weak_ptr<detail::WindowShared>> shared;
  // The button event last read: the server's time of it and the time it
  // was given here, and the server's time of the one SDL reports next.
  struct ButtonClock {
    bool any = false;
    uint32_t server = 0;
    Time at{};
  } buttonClock;
  std::optional<uint32_t> nextButtonServerTime;
  std::atomic<bool> wakePending{false};
  std::thread::id tid;
  uint32_t wakeType = 0;
  int code = 0;
  bool quitting = false;
  std::unordered_map<uint32_t, Slot> slots;
  SDL_Cursor* cursors[16] = {};
  float scale = 1;  // the desktop's, read once at start
  // What the keyboard layout makes of the right Alt, as of its last press.
  detail::KeyLayout layout;
  // The keyboard's map as last read, read again at its next use once the
  // X server says it changed; the group the keyboard was in at the last
  // key event the server sent.
  std::optional<detail::KeymapFacts> keymap;
  bool keymapStale = true;
  int group = 0;
  // The X key event SDL reports next (its own form follows the X event's
  // right away); none for a key SDL makes up itself.
  std::optional<detail::XKey> nextKey;
};

Platform& P() {
  static Platform p;
  return p;
}

Slot* slot(uint32_t id) {
  auto it = P().slots.find(id);
  return it == P().slots.end() ? nullptr : &it->second;
}

Mods modsOf(uint16_t m) { return detail::modsOf(m, P().layout); }

// The keyboard's map, read now when it changed since it was last read (or
// never was); null when the server cannot tell.
const detail::KeymapFacts* keymapOf(SDL_Window* w) {
  Platform& p = P();
  if (p.keymapStale) {
    p.keymapStale = false;
    p.keymap = x11Keymap(w);
  }
  return p.keymap ? &*p.keymap : nullptr;
}

// The right Alt went down: what it is in the group the keyboard is in; kept
// as it was when the map cannot tell.
void readKeyLayout(SDL_Window* w) {
  if (const auto* map = keymapOf(w))
    if (auto altGr = map->rightAltIsAltGr(P().group)) P().layout.rightAltIsAltGr = *altGr;
}

// Whether the key of an SDL key event types something on its third level:
// the map says so for the X key behind it; a key SDL made up itself is
// judged by what it is.
bool typesOnThirdLevel(SDL_Window* w, Key k, const std::optional<detail::XKey>& x) {
  if (x)
    if (const auto* map = keymapOf(w)) return map->typesOnThirdLevel(x->keycode, x->group);
  return detail::typesCharacters(k);
}

Buttons buttonOf(uint8_t b) {
  switch (b) {
    case SDL_BUTTON_LEFT: return button::Primary;
    case SDL_BUTTON_RIGHT: return button::Secondary;
    case SDL_BUTTON_MIDDLE: return button::Tertiary;
    case SDL_BUTTON_X1: return button::Back;
    case SDL_BUTTON_X2: return button::Forward;
  }
  return 0;
}

Buttons buttonsOf(uint32_t state) {
  Buttons b = 0;
  for (uint8_t i = 1; i <= 5; ++i)
    if (state & SDL_BUTTON(i)) b |= buttonOf(i);
  return b;
}

WindowMode modeOf(SDL_Window* w) {
  uint32_t f = SDL_GetWindowFlags(w);
  if (f & SDL_WINDOW_FULLSCREEN) return WindowMode::Fullscreen;
  if (f & SDL_WINDOW_MINIMIZED) return WindowMode::Minimized;
  if (f & SDL_WINDOW_MAXIMIZED) return WindowMode::Maximized;
  return WindowMode::Windowed;
}

void sendConfig(Slot& sl) {
  ConfigEvent c;
  SDL_GetWindowSize(sl.win, &c.sizePx.w, &c.sizePx.h);
  c.mode = modeOf(sl.win);
  c.decorated = sl.decorated;
  c.focused = SDL_GetKeyboardFocus() == sl.win;
  sl.s->push(c);
}

void applyCursor(Slot& sl) {
  if (SDL_GetMouseFocus() != sl.win) return;
  if (sl.cursor == Cursor::None) {
    SDL_ShowCursor(SDL_DISABLE);
    return;
  }
  if (sl.cursor == Cursor::ResizeSE) {
    SDL_ShowCursor(SDL_ENABLE);
    if (x11ResizeSECursor(sl.win)) return;
  }
  SDL_SystemCursor sc = SDL_SYSTEM_CURSOR_ARROW;
  switch (sl.cursor) {
    case Cursor::Hand: sc = SDL_SYSTEM_CURSOR_HAND; break;
    case Cursor::Text: sc = SDL_SYSTEM_CURSOR_IBEAM; break;
    // SDL2 has no open and closed hand: the hand and the four-way arrows stand in.
    case Cursor::Grab: sc = SDL_SYSTEM_CURSOR_HAND; break;
    case Cursor::Grabbing: sc = SDL_SYSTEM_CURSOR_SIZEALL; break;
    case Cursor::ColResize: sc = SDL_SYSTEM_CURSOR_SIZEWE; break;
    case Cursor::Move: sc = SDL_SYSTEM_CURSOR_SIZEALL; break;
    case Cursor::NotAllowed: sc = SDL_SYSTEM_CURSOR_NO; break;
    case Cursor::ResizeSE: sc = SDL_SYSTEM_CURSOR_SIZENWSE; break;
    default: break;
  }
  SDL_Cursor*& c = P().cursors[sc];
  if (!c) c = SDL_CreateSystemCursor(sc);
  if (c) SDL_SetCursor(c);
  SDL_ShowCursor(SDL_ENABLE);
}

void applyTextInput(Slot& sl) {
  if (SDL_GetKeyboardFocus() != sl.win) return;
  if (sl.text.on) {
    SDL_Rect r{sl.text.caret.min.x, sl.text.caret.min.y, sl.text.caret.width(), sl.text.caret.height()};
    SDL_SetTextInputRect(&r);
    if (!SDL_IsTextInputActive()) SDL_StartTextInput();
  } else if (SDL_IsTextInputActive()) {
    SDL_StopTextInput();
  }
}

SDL_HitTestResult hitTest(SDL_Window*, const SDL_Point* p, void* data) {
  auto* s = static_cast<detail::WindowShared*>(data);
  auto snap = s->hit.load();
  s->moveHitAt.reset();
  if (!snap) return SDL_HITTEST_NORMAL;
  PointF q{float(p->x), float(p->y)};
  if (snap->resizable) {
    const int b = 4;
    int w = snap->size.w, h = snap->size.h;
    bool l = p->x < b, r = p->x >= w - b, t = p->y < b, bo = p->y >= h - b;
    if (t && l) return SDL_HITTEST_RESIZE_TOPLEFT;
    if (t && r) return SDL_HITTEST_RESIZE_TOPRIGHT;
    if (bo && l) return SDL_HITTEST_RESIZE_BOTTOMLEFT;
    if (bo && r) return SDL_HITTEST_RESIZE_BOTTOMRIGHT;
    if (t) return SDL_HITTEST_RESIZE_TOP;
    if (bo) return SDL_HITTEST_RESIZE_BOTTOM;
    if (l) return SDL_HITTEST_RESIZE_LEFT;
    if (r) return SDL_HITTEST_RESIZE_RIGHT;
  }
  for (const auto& m : snap->move)
    if (m.contains(q)) {
      // Where a press would start the move (hit tests run on this thread).
      s->moveHitAt = q;
      return SDL_HITTEST_DRAGGABLE;
    }
  return SDL_HITTEST_NORMAL;
}

void destroySlot(uint32_t id, std::optional<std::string> error = std::nullopt) {
  auto it = P().slots.find(id);
  if (it == P().slots.end()) return;
  Slot sl = std::move(it->second);
  P().slots.erase(it);
  {
    std::lock_guard l(P().mu);
    P().shared.erase(id);
  }
  SDL_SetWindowHitTest(sl.win, nullptr, nullptr);
  SDL_DestroyWindow(sl.win);
  sl.s->push(detail::Destroyed{std::move(error)});
}

Time stamp() {
  return system_clock::now();
}

// A press or release is timed by when the user made it, as the X server
// saw it, not by when this thread read it: on a busy machine the thread
// may read the first press of a double click at once and the second one
// much later, and the window would take the two as separate clicks.
// The server's clock counts from a time of its own, so only its gaps are
// used: a button event comes that long after the one before it, and never
// later than it is read.
Time buttonStamp() {
  Platform& p = P();
  const Time now = stamp();
  const std::optional<uint32_t> server = std::exchange(p.nextButtonServerTime, std::nullopt);
  if (!server) return now;
  Time at = now;
  // Unsigned: the server's clock wraps after 49 days.
  const uint32_t gap = *server - p.buttonClock.server;
  if (p.buttonClock.any && gap < 60'000u) at = std::min(now, p.buttonClock.at + milliseconds(gap));
  p.buttonClock = {true, *server, at};
  return at;
}

void handle(const SDL_Event& e) {
  Platform& p = P();
  // The X key event noted last belongs only to the key event right after
  // it: one an input method swallowed leaves nothing for a later key.
  if (e.type != SDL_SYSWMEVENT && e.type != SDL_KEYDOWN && e.type != SDL_KEYUP && e.type != p.wakeType)
    p.nextKey.reset();
  switch (e.type) {
    case SDL_SYSWMEVENT: {
      // Every X event comes here just before SDL's own form of it, so a
      // time is kept only for the button event that follows at once: an
      // X button event SDL reports as none (a wheel turn) leaves no time
      // for a later press to take.
      p.nextButtonServerTime = x11ButtonTime(e.syswm.msg);
      p.nextKey = x11KeyOf(e.syswm.msg);
      if (p.nextKey) p.group = p.nextKey->group;
      if (x11KeymapChanged(e.syswm.msg)) p.keymapStale = true;
      return;
    }
    case SDL_KEYMAPCHANGED: p.keymapStale = true; break;
    case SDL_WINDOWEVENT: {
      Slot* sl = slot(e.window.windowID);
      if (!sl) break;
      switch (e.window.event) {
        case SDL_WINDOWEVENT_SIZE_CHANGED:
        // A move is a change of configuration too: whoever remembers where
        // the window is learns it here, not after the window is gone.
        case SDL_WINDOWEVENT_MOVED:
        case SDL_WINDOWEVENT_MINIMIZED:
        case SDL_WINDOWEVENT_MAXIMIZED:
        case SDL_WINDOWEVENT_RESTORED:
        case SDL_WINDOWEVENT_FOCUS_GAINED:
        case SDL_WINDOWEVENT_FOCUS_LOST:
          if (e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) applyTextInput(*sl);
          sendConfig(*sl);
          break;
        case SDL_WINDOWEVENT_EXPOSED: sl->s->invalidate(); break;
        case SDL_WINDOWEVENT_ENTER: applyCursor(*sl); break;
        case SDL_WINDOWEVENT_LEAVE: {
          PointerEvent pe;
          pe.kind = PointerKind::Leave;
          pe.time = stamp();
          sl->s->push(pe);
          break;
        }
        // The system's close (its close button, Alt+F4, the task bar): a
        // window that asks first hears it as a request.
        case SDL_WINDOWEVENT_CLOSE:
          if (sl->s->askOnClose.load()) {
            sl->s->push(detail::CloseAsked{});
            sl->s->invalidate();
          } else {
            destroySlot(e.window.windowID);
          }
          break;
        case SDL_WINDOWEVENT_HIT_TEST: {
          // A press on a move area went to the window manager, which now
          // moves the window; the areas under it that let presses through
          // (the title bar's own) still hear of it, as a press the system
          // took away.
          if (!sl->s->moveHitAt) break;
          PointerEvent pe;
          pe.kind = PointerKind::Press;
          pe.pos = *sl->s->moveHitAt;
          pe.button = button::Primary;
          pe.buttons = button::Primary;
          pe.mods = modsOf(uint16_t(SDL_GetModState()));
          pe.time = stamp();
          sl->s->push(pe);
          pe.kind = PointerKind::Cancel;
          pe.buttons = 0;
          sl->s->push(pe);
          sl->s->moveHitAt.reset();
          break;
        }
        default: break;
      }
      break;
    }
    case SDL_MOUSEMOTION: {
      if (e.motion.which == SDL_TOUCH_MOUSEID) break;
      Slot* sl = slot(e.motion.windowID);
      if (!sl) break;
      PointerEvent pe;
      pe.kind = PointerKind::Move;
      pe.pos = {float(e.motion.x), float(e.motion.y)};
      pe.buttons = buttonsOf(e.motion.state);
      pe.mods = modsOf(uint16_t(SDL_GetModState()));
      pe.time = stamp();
      sl->s->push(pe);
      break;
    }
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
      if (e.button.which == SDL_TOUCH_MOUSEID) break;
      Slot* sl = slot(e.button.windowID);
      if (!sl) break;
      PointerEvent pe;
      pe.kind = e.type == SDL_MOUSEBUTTONDOWN ? PointerKind::Press : PointerKind::Release;
      pe.pos = {float(e.button.x), float(e.button.y)};
      pe.button = buttonOf(e.button.button);
      pe.buttons = buttonsOf(SDL_GetMouseState(nullptr, nullptr));
      pe.mods = modsOf(uint16_t(SDL_GetModState()));
      pe.time = buttonStamp();
      if (pe.button) sl->s->push(pe);
      break;
    }
    case SDL_MOUSEWHEEL: {
      if (e.wheel.which == SDL_TOUCH_MOUSEID) break;
      Slot* sl = slot(e.wheel.windowID);
      if (!sl) break;
      float flip = e.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.f : 1.f;
      detail::Wheel w;
      w.e.kind = PointerKind::Scroll;
      w.e.pos = {float(e.wheel.mouseX), float(e.wheel.mouseY)};
      w.e.scroll = {flip * e.wheel.preciseX, -flip * e.wheel.preciseY};
      w.e.mods = modsOf(uint16_t(SDL_GetModState()));
      w.e.buttons = buttonsOf(SDL_GetMouseState(nullptr, nullptr));
      w.e.time = stamp();
      sl->s->push(w);
      break;
    }
    case SDL_KEYDOWN:
    case SDL_KEYUP: {
      Slot* sl = slot(e.key.windowID);
      if (!sl) break;
      std::optional<detail::XKey> x = std::exchange(p.nextKey, std::nullopt);
      if (x && x->press != (e.type == SDL_KEYDOWN)) x.reset();
      if (e.key.keysym.scancode == SDL_SCANCODE_RALT && e.type == SDL_KEYDOWN && !e.key.repeat) readKeyLayout(sl->win);
      KeyEvent k;
      k.key = detail::keyOf(e.key.keysym.scancode, p.layout);
      const uint16_t mods = e.key.keysym.mod;
      k.altGr = detail::altGrHeld(mods, p.layout);
      // Only Ctrl with AltGr asks for the key's third level; the modifier
      // keys themselves stay what they are.
      const bool asks = (mods & KMOD_CTRL) && k.altGr && !detail::isModifierKey(k.key);
      k.mods = detail::keyModsOf(mods, p.layout, !asks || typesOnThirdLevel(sl->win, k.key, x));
      k.press = e.type == SDL_KEYDOWN;
      k.repeat = e.key.repeat != 0;
      // SDL makes a key's press or release up, with no X event of its own,
      // when the keyboard leaves the window (every key held comes up), and
      // when the window hears that keys changed while someone else had the
      // keyboard: Alt let go in the window manager's Alt+Tab or window
      // menu, a modifier already held as the keyboard comes here.
      k.elsewhere = !x;
      SDL_Keycode sym = e.key.keysym.sym;
      if (sym >= 0x20 && sym < 0x110000 && !(sym & SDLK_SCANCODE_MASK) && sym != SDLK_DELETE) k.ch = char32_t(sym);
      k.time = stamp();
      sl->s->push(k);
      break;
    }
    case SDL_TEXTINPUT: {
      Slot* sl = slot(e.text.windowID);
      if (sl) sl->s->push(TextEvent{e.text.text, false, 0});
      break;
    }
    case SDL_TEXTEDITING: {
      Slot* sl = slot(e.edit.windowID);
      if (sl) sl->s->push(TextEvent{e.edit.text, true, e.edit.start});
      break;
    }
    case SDL_DROPBEGIN: {
      if (Slot* sl = slot(e.drop.windowID)) sl->dropping.clear();
      break;
    }
    case SDL_DROPFILE:
    case SDL_DROPTEXT: {
      Slot* sl = slot(e.drop.windowID);
      if (sl && e.drop.file && e.type == SDL_DROPFILE) sl->dropping.emplace_back(e.drop.file);
      SDL_free(e.drop.file);
      break;
    }
    case SDL_DROPCOMPLETE: {
      Slot* sl = slot(e.drop.windowID);
      if (!sl || sl->dropping.empty()) break;
      // SDL gives no position and X11 no motion during an outside drag: the
      // pointer is read now, and a move there is injected before the drop.
      // It is asked of the X server itself: the drag's source holds the
      // pointer, so SDL's own record of it is where it was before the drag.
      PointF pos;
      if (auto p = x11PointerIn(sl->win)) {
        pos = {float(p->x), float(p->y)};
      } else {
        int gx = 0, gy = 0, wx = 0, wy = 0;
        SDL_GetGlobalMouseState(&gx, &gy);
        SDL_GetWindowPosition(sl->win, &wx, &wy);
        pos = {float(gx - wx), float(gy - wy)};
      }
      PointerEvent mv;
      mv.kind = PointerKind::Move;
      mv.pos = pos;
      mv.time = stamp();
      sl->s->push(mv);
      sl->s->push(DropEvent{std::move(sl->dropping), pos});
      sl->dropping.clear();
      break;
    }
    case SDL_QUIT: break;  // the application decides when to quit
    default:
      if (e.type == p.wakeType) p.wakePending = false;
      break;
  }
}

void drain() {
  Platform& p = P();
  while (true) {
    std::deque<std::function<void()>> cmds;
    {
      std::lock_guard l(p.mu);
      // Without the server every command would only find it gone.
      if (p.lost) p.cmds.clear();
      cmds.swap(p.cmds);
    }
    if (cmds.empty()) return;
    for (auto& c : cmds) c();
  }
}

// The X server is gone (xguard's report, on the thread that found it): no
// more commands, those waiting for one are let go, and every window's
// thread gets its destroy event with the reason, as the platform thread
// may never run again.
void serverLost() {
  Platform& p = P();
  std::vector<std::shared_ptr<detail::WindowShared>> windows;
  {
    std::lock_guard l(p.mu);
    p.lost = true;
    p.running = false;
    p.cmds.clear();
    for (auto& [id, w] : p.shared)
      if (auto s = w.lock()) windows.push_back(std::move(s));
    p.shared.clear();
  }
  p.called.notify_all();
  for (auto& w : windows) w->push(detail::Destroyed{std::string("gui: the connection to the X server broke")});
}

}  // namespace

bool onPlatformThread() {
  std::lock_guard l(P().mu);
  return P().running && P().tid == std::this_thread::get_id();
}

bool running() {
  std::lock_guard l(P().mu);
  return P().running;
}

bool post(std::function<void()> fn) {
  Platform& p = P();
  {
    std::lock_guard l(p.mu);
    if (!p.running) return false;
    p.cmds.push_back(std::move(fn));
  }
  if (!p.wakePending.exchange(true)) {
    SDL_Event ev{};
    ev.type = p.wakeType;
    SDL_PushEvent(&ev);
  }
  return true;
}

bool call(const std::function<void()>& fn) {
  if (onPlatformThread()) {
    fn();
    return true;
  }
  // The call's state, under the platform's mu. A call still waiting when
  // the X server goes is given up, and the command then never runs fn (the
  // caller has gone on); one already running is waited for.
  enum class Stage { waiting, running, done, givenUp };
  auto stage = std::make_shared<Stage>(Stage::waiting);
  Platform& p = P();
  if (!post([stage, &fn, &p] {
        {
          std::lock_guard l(p.mu);
          if (*stage == Stage::givenUp) return;
          *stage = Stage::running;
        }
        fn();
        {
          std::lock_guard l(p.mu);
          *stage = Stage::done;
        }
        p.called.notify_all();
      }))
    return false;
  std::unique_lock l(p.mu);
  p.called.wait(l, [&] { return *stage == Stage::done || (p.lost && *stage == Stage::waiting); });
  if (*stage == Stage::done) return true;
  *stage = Stage::givenUp;
  return false;
}

void quit(int code) {
  post([code] {
    P().code = code;
    P().quitting = true;
  });
}

int runMain(std::function<void()> startup) {
  Platform& p = P();
  SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
  SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
  SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
  // Frames are copied into the X server's own window buffer, not through GL.
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  // Before SDL opens its connections and again after, since SDL puts a
  // handler of its own in place while it starts; both end in the logging
  // one, and SDL puts back what it found when it quits.
  xguard::install();
  xguard::onServerLost(serverLost);
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    std::fprintf(stderr, "gui: no display: %s\n", SDL_GetError());
    return 1;
  }
  xguard::install();
  SDL_StopTextInput();  // on only while an editor has focus
  p.scale = systemScale();
  SDL_EventState(SDL_DROPFILE, SDL_ENABLE);
  SDL_EventState(SDL_DROPBEGIN, SDL_ENABLE);
  SDL_EventState(SDL_DROPCOMPLETE, SDL_ENABLE);
  // The X server's own events come ahead of SDL's reading of them: the
  // time a button went down is taken from there.
  SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
  {
    std::lock_guard l(p.mu);
    p.wakeType = SDL_RegisterEvents(1);
    p.running = true;
    p.lost = false;
    p.quitting = false;
    p.code = 0;
    p.tid = std::this_thread::get_id();
  }
  // The start-up opens the first window and runs that window's loop: the
  // task is named for it (ps, gdb and the end's list of tasks left show
  // it), and the end of the program knows it as one of its tasks.
  base::TaskThread app("first window", [fn = std::move(startup)](std::stop_token) {
    if (fn) fn();
  });
  while (!p.quitting) {
    SDL_Event e;
    if (SDL_WaitEventTimeout(&e, 50)) {
      handle(e);
      while (!p.quitting && SDL_PollEvent(&e)) handle(e);
    }
    drain();
  }
  // Windows still open are destroyed; commands still posted are run (those
  // that open windows are refused), so nobody waits for ever.
  std::vector<uint32_t> ids;
  for (auto& [id, sl] : p.slots) ids.push_back(id);
  for (uint32_t id : ids) destroySlot(id);
  {
    std::lock_guard l(p.mu);
    p.running = false;
  }
  std::deque<std::function<void()>> rest;
  {
    std::lock_guard l(p.mu);
    rest.swap(p.cmds);
  }
  for (auto& c : rest) c();
  app.join();
  for (SDL_Cursor*& c : p.cursors)
    if (c) {
      SDL_FreeCursor(c);
      c = nullptr;
    }
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  SDL_Quit();
  p.wakePending = false;
  return p.code;
}

std::vector<Rect> monitors() {
  std::vector<Rect> out;
  call([&] {
    int n = SDL_GetNumVideoDisplays();
    for (int i = 0; i < n; ++i) {
      SDL_Rect r;
      if (SDL_GetDisplayBounds(i, &r) == 0) out.push_back(Rect::xywh(r.x, r.y, r.w, r.h));
    }
  });
  return out;
}

std::optional<Point> globalPointer() {
  // SDL caches the global mouse state under XInput2 and misses moves that
  // happen outside our windows, so ask the X server itself first.
  if (auto p = x11Pointer()) return p;
  std::optional<Point> pt;
  call([&] {
    int x, y;
    SDL_GetGlobalMouseState(&x, &y);
    pt = Point{x, y};
  });
  return pt;
}

int displayRate() {
  int rate = 60;
  call([&] {
    SDL_DisplayMode m;
    if (SDL_GetCurrentDisplayMode(0, &m) == 0 && m.refresh_rate > 0) rate = m.refresh_rate;
  });
  return rate;
}

std::optional<std::string> clipboardRead() {
  std::optional<std::string> out;
  call([&] {
    if (!SDL_HasClipboardText()) return;
    char* t = SDL_GetClipboardText();
    if (t) out = std::string(t);
    SDL_free(t);
  });
  return out;
}

void clipboardWrite(std::string text, std::string mime) {
  // "application/text", "text/plain" and every other type go out as the
  // desktop's UTF-8 text (the only clipboard type SDL2 offers).
  (void)mime;
  post([t = std::move(text)] { SDL_SetClipboardText(t.c_str()); });
}

}  // namespace gui::platform

// --- the window side's calls, on the platform thread

namespace gui::detail {

using platform::P;
using platform::slot;

// Presents in a row that may fail before the window is given up.
constexpr int kPresentAttempts = 3;

std::expected<uint32_t, base::Error> sdlOpen(const std::shared_ptr<WindowShared>& s, const WindowOptions& o) {
  if (P().quitting) return base::fail("gui: the platform is quitting");
  float scale = P().scale;
  Size sz = o.sizeDp.value_or(Size{800, 600});
  int w = int(float(sz.w) * scale), h = int(float(sz.h) * scale);
  uint32_t flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIDDEN;
  bool decorated = o.decorated.value_or(false);
  if (!decorated) flags |= SDL_WINDOW_BORDERLESS;
  int x = o.position ? o.position->x : int(SDL_WINDOWPOS_CENTERED);
  int y = o.position ? o.position->y : int(SDL_WINDOWPOS_CENTERED);
  SDL_Window* win = SDL_CreateWindow(o.title.value_or("").c_str(), x, y, std::max(w, 1), std::max(h, 1), flags);
  if (!win) return base::fail(std::string("gui: cannot open a window: ") + SDL_GetError());
  if (o.title) platform::x11SetTitle(win, *o.title);
  uint32_t id = SDL_GetWindowID(win);
  platform::Slot sl;
  sl.win = win;
  sl.s = s;
  sl.decorated = decorated;
  SDL_SetWindowHitTest(win, platform::hitTest, s.get());
  if (o.minSizeDp) SDL_SetWindowMinimumSize(win, int(float(o.minSizeDp->w) * scale), int(float(o.minSizeDp->h) * scale));
  P().slots.emplace(id, std::move(sl));
  {
    std::lock_guard l(P().mu);
    P().shared[id] = s;
  }
  SDL_ShowWindow(win);
  if (o.mode) {
    WindowOptions m;
    m.mode = o.mode;
    sdlOption(id, m);
  }
  return id;
}

void sdlOption(uint32_t id, const WindowOptions& o) {
  platform::Slot* sl = slot(id);
  if (!sl) return;
  float scale = P().scale;
  if (o.title) {
    SDL_SetWindowTitle(sl->win, o.title->c_str());
    platform::x11SetTitle(sl->win, *o.title);
  }
  if (o.minSizeDp)
    SDL_SetWindowMinimumSize(sl->win, int(float(o.minSizeDp->w) * scale), int(float(o.minSizeDp->h) * scale));
  if (o.sizeDp) SDL_SetWindowSize(sl->win, int(float(o.sizeDp->w) * scale), int(float(o.sizeDp->h) * scale));
  if (o.position) SDL_SetWindowPosition(sl->win, o.position->x, o.position->y);
  if (o.decorated) {
    sl->decorated = *o.decorated;
    SDL_SetWindowBordered(sl->win, *o.decorated ? SDL_TRUE : SDL_FALSE);
  }
  if (o.mode) {
    switch (*o.mode) {
      case WindowMode::Windowed: sdlAction(id, Action::Restore); break;
      case WindowMode::Fullscreen: sdlAction(id, Action::Fullscreen); break;
      case WindowMode::Minimized: sdlAction(id, Action::Minimize); break;
      case WindowMode::Maximized: sdlAction(id, Action::Maximize); break;
    }
  }
}

void sdlAction(uint32_t id, Action a) {
  platform::Slot* sl = slot(id);
  if (!sl) return;
  switch (a) {
    case Action::Minimize: SDL_MinimizeWindow(sl->win); break;
    case Action::Maximize:
      // Full screen first gives way: a maximised window under a full-screen
      // state would stay full screen.
      if (SDL_GetWindowFlags(sl->win) & SDL_WINDOW_FULLSCREEN) SDL_SetWindowFullscreen(sl->win, 0);
      SDL_MaximizeWindow(sl->win);
      break;
    case Action::Restore:
      if (SDL_GetWindowFlags(sl->win) & SDL_WINDOW_FULLSCREEN) SDL_SetWindowFullscreen(sl->win, 0);
      SDL_RestoreWindow(sl->win);
      break;
    case Action::Fullscreen: SDL_SetWindowFullscreen(sl->win, SDL_WINDOW_FULLSCREEN_DESKTOP); break;
    case Action::Close: platform::destroySlot(id); break;
    case Action::Raise: SDL_RaiseWindow(sl->win); break;
  }
}

void sdlPresent(uint32_t id) {
  platform::Slot* sl = slot(id);
  if (!sl) return;
  WindowShared& s = *sl->s;
  std::shared_ptr<Pixels> buf;
  PresentInfo info;
  {
    std::lock_guard l(s.pmu);
    buf = std::move(s.pending);
    info = s.pendingInfo;
    s.inFlight = buf != nullptr;
  }
  if (!buf) return;
  std::optional<std::string> failed;
  SDL_Surface* surf = sl->surfaceLost ? nullptr : SDL_GetWindowSurface(sl->win);
  if (surf) {
    int w = std::min(surf->w, buf->width()), h = std::min(surf->h, buf->height());
    if (SDL_MUSTLOCK(surf)) SDL_LockSurface(surf);
    if (w > 0 && h > 0)
      SDL_ConvertPixels(w, h, SDL_PIXELFORMAT_ARGB8888, buf->data(), buf->stride(), surf->format->format,
                        surf->pixels, surf->pitch);
    if (SDL_MUSTLOCK(surf)) SDL_UnlockSurface(surf);
    if (SDL_UpdateWindowSurface(sl->win) != 0) failed = SDL_GetError();
  } else {
    failed = sl->surfaceLost ? *sl->surfaceLost : std::string(SDL_GetError());
  }
  if (failed) {
    // A window that cannot be shown any more is destroyed with the reason,
    // for the application to report; a passing failure gets a few more
    // frames first.
    {
      std::lock_guard l(s.pmu);
      s.inFlight = false;
      if (!s.spare) s.spare = std::move(buf);
    }
    if (++sl->presentFailures >= kPresentAttempts) {
      std::shared_ptr<WindowShared> keep = sl->s;
      platform::destroySlot(id, "gui: cannot show the window: " + *failed);
      return;
    }
    s.invalidate();
    s.push(Presented{info});
    return;
  }
  sl->presentFailures = 0;
  info.presented = std::chrono::system_clock::now();
  std::function<void(const PresentInfo&)> cb;
  {
    std::lock_guard l(s.pmu);
    s.inFlight = false;
    if (!s.spare) s.spare = std::move(buf);
    cb = s.onPresented;
  }
  s.presented.fetch_add(1);
  if (cb) cb(info);
  s.push(Presented{info});
}

void sdlCursor(uint32_t id, Cursor c) {
  if (platform::Slot* sl = slot(id)) {
    sl->cursor = c;
    platform::applyCursor(*sl);
  }
}

void sdlTextInput(uint32_t id, InputRouter::TextInput t) {
  if (platform::Slot* sl = slot(id)) {
    sl->text = t;
    platform::applyTextInput(*sl);
  }
}

void sdlClipboardRead(uint32_t id) {
  platform::Slot* sl = slot(id);
  if (!sl) return;
  std::string text;
  if (SDL_HasClipboardText()) {
    char* t = SDL_GetClipboardText();
    if (t) text = t;
    SDL_free(t);
  }
  sl->s->push(ClipText{std::move(text)});
}

void sdlDestroy(uint32_t id, std::optional<std::string> error) {
  platform::destroySlot(id, std::move(error));
}

void sdlLoseSurface(uint32_t id, std::string why) {
  if (platform::Slot* sl = slot(id)) sl->surfaceLost = std::move(why);
}

std::optional<Rect> sdlOuterFrame(uint32_t id) {
  platform::Slot* sl = slot(id);
  if (!sl) return std::nullopt;
  int x, y, w, h, top = 0, left = 0, bottom = 0, right = 0;
  SDL_GetWindowPosition(sl->win, &x, &y);
  SDL_GetWindowSize(sl->win, &w, &h);
  SDL_GetWindowBordersSize(sl->win, &top, &left, &bottom, &right);
  return Rect::xywh(x - left, y - top, w + left + right, h + top + bottom);
}

bool sdlMoveOuter(uint32_t id, Rect r) {
  platform::Slot* sl = slot(id);
  if (!sl) return false;
  int top = 0, left = 0, bottom = 0, right = 0;
  SDL_GetWindowBordersSize(sl->win, &top, &left, &bottom, &right);
  SDL_SetWindowPosition(sl->win, r.min.x + left, r.min.y + top);
  SDL_SetWindowSize(sl->win, std::max(1, r.width() - left - right), std::max(1, r.height() - top - bottom));
  return true;
}

void sdlAlwaysOnTop(uint32_t id, bool on) {
  if (platform::Slot* sl = slot(id)) SDL_SetWindowAlwaysOnTop(sl->win, on ? SDL_TRUE : SDL_FALSE);
}

WindowInfo sdlInfo(uint32_t id) {
  WindowInfo info;
  info.scale = P().scale;
  platform::Slot* sl = slot(id);
  if (!sl) return info;
  SDL_GetWindowSize(sl->win, &info.size.w, &info.size.h);
  SDL_DisplayMode m;
  int d = SDL_GetWindowDisplayIndex(sl->win);
  if (SDL_GetCurrentDisplayMode(d < 0 ? 0 : d, &m) == 0 && m.refresh_rate > 0) info.rate = m.refresh_rate;
  return info;
}

}  // namespace gui::detail
