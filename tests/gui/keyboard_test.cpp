// The right Alt key and the keyboard layout, on a private X server
// (scripts/with-display): SDL's keys and modifiers as the toolkit's where
// the right Alt is AltGr and where it is a second Alt; what the X server's
// keyboard extension says of the right Alt for layouts with and without a
// third level, their options and a second group; and a real window that
// gets "@", "€" and "{" typed with AltGr on a German layout as text with no
// Alt held, while the left Alt, and the right one on a US layout, stay Alt.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "gui/input.hpp"
#include "gui/platform.hpp"
#include "gui/platform_keys.hpp"
#include "window_util.hpp"

// Last: Xlib's macros clash with the toolkit's names.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>

using namespace std::chrono_literals;
using gui::Key;
using guitest::sh;
using guitest::waitFor;

namespace {

struct XConn {
  Display* d = XOpenDisplay(nullptr);
  ~XConn() {
    if (d) XCloseDisplay(d);
  }
};

// What a command prints, without its trailing white space.
std::string capture(const std::string& cmd) {
  std::string out;
  if (std::FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  while (!out.empty() && std::isspace(static_cast<unsigned char>(out.back()))) out.pop_back();
  return out;
}

// Sets the layout of the test's X server (the options first cleared).
bool setLayout(const std::string& args) {
  return sh("setxkbmap -option '' " + args) == 0;
}

// The keycode of the key the keyboard's description names so ("RALT",
// "LALT"); 0 when there is none.
int keycodeNamed(const char* want) {
  XConn c;
  if (!c.d) return 0;
  XkbDescPtr xkb = XkbGetMap(c.d, 0, XkbUseCoreKbd);
  if (!xkb) return 0;
  int found = 0;
  if (XkbGetNames(c.d, XkbKeyNamesMask, xkb) == Success && xkb->names && xkb->names->keys)
    for (int code = xkb->min_key_code; code <= xkb->max_key_code && !found; ++code)
      if (std::strncmp(xkb->names->keys[code].name, want, XkbKeyNameLength) == 0) found = code;
  XkbFreeKeyboard(xkb, 0, True);
  return found;
}

// Presses and releases keys by X keycode through the server's XTEST
// extension, on a connection of the test's own. Unlike xdotool, which locks
// the keyboard to the group of the keys it types, it leaves the group as
// the test set it.
class FakeKeys {
 public:
  FakeKeys() {
    lib_ = dlopen("libXtst.so.6", RTLD_NOW | RTLD_LOCAL);
    if (lib_) fake_ = reinterpret_cast<FakeFn>(dlsym(lib_, "XTestFakeKeyEvent"));
  }
  // The library stays loaded: the display's close calls back into it.
  bool ok() const { return c_.d && fake_; }
  // Presses the keys in order, then releases them in the reverse order.
  void chord(std::initializer_list<int> keycodes) {
    for (int k : keycodes) send(k, true);
    for (auto it = std::rbegin(keycodes); it != std::rend(keycodes); ++it) send(*it, false);
  }
  void send(int keycode, bool press) {
    fake_(c_.d, unsigned(keycode), press ? True : False, 0);
    XSync(c_.d, False);
  }
  // Puts the keyboard into group g and waits until the server says so.
  bool lockGroup(unsigned g) {
    if (!XkbLockGroup(c_.d, XkbUseCoreKbd, g)) return false;
    XSync(c_.d, False);
    return waitFor([&] {
      XkbStateRec st;
      return XkbGetState(c_.d, XkbUseCoreKbd, &st) == Success && st.group == g;
    });
  }

 private:
  using FakeFn = int (*)(Display*, unsigned, int, unsigned long);
  XConn c_;
  void* lib_ = nullptr;
  FakeFn fake_ = nullptr;
};

// A real window whose one area holds the keyboard focus, and what reaches
// it: its keys and committed text in the order they came, each written by
// the test's own format.
class KeyWindow {
 public:
  using Format = std::function<std::string(const gui::KeyEvent&)>;
  explicit KeyWindow(Format fmt)
      : fmt_(std::move(fmt)),
        w_({.title = "keyboard", .sizeDp = gui::Size{300, 200}, .position = gui::Point{100, 100}},
           [this](gui::Context& ctx) { view(ctx); }) {}

  // The window is up, has the keyboard, and nothing it got so far is kept.
  bool ready() {
    if (!w_.ok() || !waitFor([&] { return w_.win().framesPresented() > 0; })) return false;
    const gui::Rect f = w_.frame();
    guitest::xclick({f.min.x + 50, f.min.y + 50});
    const bool focused = waitFor([&] {
      sh("xdotool key Escape");
      std::lock_guard lk(mu_);
      return std::find(seen_.begin(), seen_.end(), fmt_(escape())) != seen_.end();
    }, 10s);
    std::this_thread::sleep_for(200ms);
    take();
    return focused;
  }
  std::vector<std::string> take() {
    std::lock_guard lk(mu_);
    return std::exchange(seen_, {});
  }
  // Waits for n lines, then a moment longer in case more come.
  std::vector<std::string> lines(std::size_t n) {
    waitFor([&] {
      std::lock_guard lk(mu_);
      return seen_.size() >= n;
    }, 10s);
    std::this_thread::sleep_for(100ms);
    return take();
  }
  guitest::WindowThread& thread() { return w_; }
  void close() {
    w_.win().perform(gui::Action::Close);
    EXPECT_TRUE(waitFor([&] { return w_.destroyed(); }));
  }

 private:
  static gui::KeyEvent escape() {
    gui::KeyEvent e;
    e.key = Key::Escape;
    return e;
  }
  void view(gui::Context& ctx) {
    if (!ctx.focused(&tag_)) ctx.requestFocus(&tag_);
    std::vector<std::pair<uint32_t, std::string>> frame;
    for (const gui::KeyEvent& e : ctx.keyEvents(gui::KeyFilter::any(&tag_))) frame.push_back({e.seq, fmt_(e)});
    for (const gui::TextEvent& e : ctx.textEvents(&tag_))
      if (!e.composing) frame.push_back({e.seq, "text " + e.text});
    std::sort(frame.begin(), frame.end());
    {
      std::lock_guard lk(mu_);
      for (auto& [seq, line] : frame) seen_.push_back(std::move(line));
      for (const gui::FocusEvent& f : ctx.focusEvents(&tag_)) seen_.push_back(f.focused ? "focus" : "focus lost");
    }
    gui::keyArea(ctx.ops, gui::RectF({0, 0}, {300, 200}), &tag_, true);
    gui::paint(ctx.ops, gui::Color::rgb(0x336699));
  }

  Format fmt_;
  std::mutex mu_;
  std::vector<std::string> seen_;
  char tag_ = 0;
  guitest::WindowThread w_;
};

class Layouts : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sh("command -v setxkbmap >/dev/null"), 0) << "setxkbmap is missing (scripts/install-deps)";
  }
  // The next test starts on the layout the server started with.
  void TearDown() override { setLayout("-layout us"); }
};

}  // namespace

// SDL reports the right Alt as itself, with its Alt modifier, whatever the
// layout; the toolkit makes it AltGr, and no Alt, where the layout says so.
TEST(KeyLayout, SDLKeysAndModifiersByLayout) {
  const gui::detail::KeyLayout german{.rightAltIsAltGr = true}, english{.rightAltIsAltGr = false};
  struct row {
    const char* what;
    gui::detail::KeyLayout layout;
    SDL_Scancode sc;
    uint16_t sdlMods;
    Key key;
    gui::Mods mods;
  };
  const row rows[] = {
      {"AltGr itself", german, SDL_SCANCODE_RALT, KMOD_RALT, Key::AltGr, gui::ModNone},
      {"AltGr+Q (@)", german, SDL_SCANCODE_Q, KMOD_RALT, Key::Q, gui::ModNone},
      {"AltGr+Shift+Q", german, SDL_SCANCODE_Q, KMOD_RALT | KMOD_LSHIFT, Key::Q, gui::ModShift},
      {"Ctrl+AltGr+Q", german, SDL_SCANCODE_Q, KMOD_RALT | KMOD_LCTRL, Key::Q, gui::ModCtrl},
      {"left Alt+Q", german, SDL_SCANCODE_Q, KMOD_LALT, Key::Q, gui::ModAlt},
      {"left Alt with AltGr", german, SDL_SCANCODE_F4, KMOD_LALT | KMOD_RALT, Key::F4, gui::ModAlt},
      {"left Alt itself", german, SDL_SCANCODE_LALT, KMOD_LALT, Key::AltLeft, gui::ModAlt},
      {"Ctrl+Alt+Delete", german, SDL_SCANCODE_DELETE, KMOD_LCTRL | KMOD_LALT, Key::Delete,
       gui::ModCtrl | gui::ModAlt},
      {"right Alt itself", english, SDL_SCANCODE_RALT, KMOD_RALT, Key::AltRight, gui::ModAlt},
      {"right Alt+Q", english, SDL_SCANCODE_Q, KMOD_RALT, Key::Q, gui::ModAlt},
      {"right Ctrl+C", english, SDL_SCANCODE_C, KMOD_RCTRL, Key::C, gui::ModCtrl},
      {"the mode switch", english, SDL_SCANCODE_MODE, KMOD_MODE, Key::AltGr, gui::ModNone},
      {"Q in mode switch", english, SDL_SCANCODE_Q, KMOD_MODE, Key::Q, gui::ModNone},
      {"Super", english, SDL_SCANCODE_LGUI, KMOD_LGUI, Key::SuperLeft, gui::ModSuper},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(gui::keyName(gui::detail::keyOf(r.sc, r.layout)), gui::keyName(r.key));
    EXPECT_EQ(int(gui::detail::modsOf(r.sdlMods, r.layout)), int(r.mods));
  }
  EXPECT_EQ(gui::keyFromName("AltGr"), Key::AltGr);
}

// The X server's keyboard extension tells, for the layout as it is now,
// whether the right Alt reaches the third level.
TEST_F(Layouts, TheServerSaysWhetherTheRightAltIsAltGr) {
  const struct {
    const char* setxkbmap;
    bool altGr;
  } rows[] = {
      {"-layout de", true},
      {"-layout fr", true},
      {"-layout se", true},
      {"-layout es", true},
      {"-layout us", false},
      {"-layout us -variant intl", true},
      {"-layout us -option lv3:ralt_switch", true},
      {"-layout de -option lv3:ralt_alt", false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.setxkbmap);
    ASSERT_TRUE(setLayout(r.setxkbmap));
    XConn c;
    ASSERT_TRUE(c.d);
    EXPECT_EQ(gui::detail::x11RightAltIsAltGr(c.d), std::optional<bool>(r.altGr));
  }
  // Two layouts: what counts is the group the keyboard is in.
  ASSERT_TRUE(setLayout("-layout us,de"));
  XConn c;
  ASSERT_TRUE(c.d);
  for (unsigned group : {1u, 0u, 1u}) {
    SCOPED_TRACE(group);
    ASSERT_TRUE(XkbLockGroup(c.d, XkbUseCoreKbd, group));
    XSync(c.d, False);
    ASSERT_TRUE(waitFor([&] {
      XkbStateRec st;
      return XkbGetState(c.d, XkbUseCoreKbd, &st) == Success && st.group == group;
    }));
    EXPECT_EQ(gui::detail::x11RightAltIsAltGr(c.d), std::optional<bool>(group == 1));
  }
  // No display, no answer.
  EXPECT_EQ(gui::detail::x11RightAltIsAltGr(nullptr), std::nullopt);
}

// A real window, its picture-like area holding the keyboard focus: on a
// German layout AltGr with Q, E and 7 types "@", "€" and "{" and the keys
// carry no Alt; the left Alt stays Alt. On a US layout the right Alt is Alt.
// The layout is changed while the window has the focus, as a user does.
TEST_F(Layouts, AWindowGetsAltGrCharactersAsTextWithoutAlt) {
  const int ralt = keycodeNamed("RALT"), lalt = keycodeNamed("LALT");
  ASSERT_GT(ralt, 0);
  ASSERT_GT(lalt, 0);
  std::mutex mu;
  std::vector<std::string> seen;
  char tag;
  auto take = [&] {
    std::lock_guard lk(mu);
    return std::exchange(seen, {});
  };
  int rc = gui::platform::runMain([&] {
    guitest::WindowThread w({.title = "keyboard", .sizeDp = gui::Size{300, 200}, .position = gui::Point{100, 100}},
                            [&](gui::Context& ctx) {
                              if (!ctx.focused(&tag)) ctx.requestFocus(&tag);
                              // Keys and text of the frame in the order they came.
                              std::vector<std::pair<uint32_t, std::string>> frame;
                              for (const gui::KeyEvent& e : ctx.keyEvents(gui::KeyFilter::any(&tag)))
                                frame.push_back({e.seq, fmt::format("{}{}{}", gui::keyName(e.key), e.press ? "+" : "-",
                                                                    (e.mods & gui::ModAlt) ? " alt" : "")});
                              for (const gui::TextEvent& e : ctx.textEvents(&tag))
                                if (!e.composing) frame.push_back({e.seq, "text " + e.text});
                              std::sort(frame.begin(), frame.end());
                              std::lock_guard lk(mu);
                              for (auto& [seq, line] : frame) seen.push_back(std::move(line));
                              gui::keyArea(ctx.ops, gui::RectF({0, 0}, {300, 200}), &tag, true);
                              gui::paint(ctx.ops, gui::Color::rgb(0x336699));
                            });
    ASSERT_TRUE(w.ok());
    ASSERT_TRUE(waitFor([&] { return w.win().framesPresented() > 0; }));
    const gui::Rect f = w.frame();
    guitest::xclick({f.min.x + 50, f.min.y + 50});
    // Typed until the window has the keyboard: a first Escape that arrives
    // says it has.
    ASSERT_TRUE(waitFor([&] {
      sh("xdotool key Escape");
      std::lock_guard lk(mu);
      for (const auto& s : seen)
        if (s == "Escape+") return true;
      return false;
    }, 10s));
    std::this_thread::sleep_for(200ms);
    take();
    auto typeWith = [&](int modifier, const char* keys) {
      sh(fmt::format("xdotool keydown {} sleep 0.05 key --delay 50 {} sleep 0.05 keyup {}", modifier, keys, modifier));
    };
    auto lines = [&](std::size_t n) {
      waitFor([&] {
        std::lock_guard lk(mu);
        return seen.size() >= n;
      }, 10s);
      std::this_thread::sleep_for(100ms);  // nothing more comes
      return take();
    };

    ASSERT_TRUE(setLayout("-layout de"));
    typeWith(ralt, "q e 7");
    EXPECT_EQ(lines(11), (std::vector<std::string>{"AltGr+", "Q+", "text @", "Q-", "E+", "text €", "E-", "7+",
                                                   "text {", "7-", "AltGr-"}));
    typeWith(lalt, "q");
    auto alt = lines(5);
    ASSERT_GE(alt.size(), 4u);
    EXPECT_EQ(alt.front(), "AltLeft+ alt");
    EXPECT_EQ(alt[1], "Q+ alt");
    EXPECT_EQ(alt.back(), "AltLeft-");

    ASSERT_TRUE(setLayout("-layout us"));
    typeWith(ralt, "q");
    auto us = lines(5);
    ASSERT_GE(us.size(), 4u);
    EXPECT_EQ(us.front(), "AltRight+ alt");
    EXPECT_EQ(us[1], "Q+ alt");
    EXPECT_EQ(us.back(), "AltRight-");

    w.win().perform(gui::Action::Close);
    EXPECT_TRUE(waitFor([&] { return w.destroyed(); }));
    gui::platform::quit(0);
  });
  EXPECT_EQ(rc, 0);
}

// The layout is read from the X server once, and again only after the
// server says the keyboard's map changed: pressing the right Alt asks it
// nothing. A switch of group is no change of the map, and the right Alt
// follows it all the same.
TEST_F(Layouts, TheLayoutIsReadOnceAndAgainOnlyWhenTheMapChanges) {
  const int ralt = keycodeNamed("RALT"), q = keycodeNamed("AD01");
  ASSERT_GT(ralt, 0);
  ASSERT_GT(q, 0);
  FakeKeys keys;
  ASSERT_TRUE(keys.ok()) << "no XTEST client library (libXtst.so.6)";
  int rc = gui::platform::runMain([&] {
    KeyWindow w([](const gui::KeyEvent& e) {
      return fmt::format("{}{}{}", gui::keyName(e.key), e.press ? "+" : "-", (e.mods & gui::ModAlt) ? " alt" : "");
    });
    ASSERT_TRUE(w.ready());
    const std::vector<std::string> altGr{"AltGr+", "Q+", "text @", "Q-", "AltGr-"},
        alt{"AltRight+ alt", "Q+ alt", "text q", "Q- alt", "AltRight-"};

    ASSERT_TRUE(setLayout("-layout de"));
    keys.chord({ralt, q});
    EXPECT_EQ(w.lines(5), altGr);
    const int first = gui::platform::test::keymapReads();
    for (int i = 0; i < 5; ++i) {
      SCOPED_TRACE(i);
      keys.chord({ralt, q});
      EXPECT_EQ(w.lines(5), altGr);
    }
    EXPECT_EQ(gui::platform::test::keymapReads(), first) << "the layout was asked again on a key press";

    // A new layout: read once at the next press, then no more.
    ASSERT_TRUE(setLayout("-layout us"));
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      keys.chord({ralt, q});
      EXPECT_EQ(w.lines(5), alt);
    }
    EXPECT_EQ(gui::platform::test::keymapReads(), first + 1);

    // Two groups: the right Alt is AltGr in the German one only, with no
    // further reading when the group changes.
    ASSERT_TRUE(setLayout("-layout us,de"));
    for (unsigned group : {1u, 0u, 1u}) {
      SCOPED_TRACE(group);
      ASSERT_TRUE(keys.lockGroup(group));
      keys.chord({ralt, q});
      EXPECT_EQ(w.lines(5), group == 1 ? altGr : alt);
    }
    EXPECT_EQ(gui::platform::test::keymapReads(), first + 2);
    ASSERT_TRUE(keys.lockGroup(0));
    w.close();
    gui::platform::quit(0);
  });
  EXPECT_EQ(rc, 0);
}

// On a German layout AltGr with Ctrl stands for Alt on a key that types
// nothing on its third level (Delete, End, an arrow): Ctrl+AltGr+Delete is
// Ctrl+Alt+Delete. On a key with a third-level character (Q types "@", F
// "đ") it stays AltGr, which the key event says; alone it is never Alt.
TEST_F(Layouts, CtrlWithAltGrIsCtrlAltOnKeysWithoutAThirdLevel) {
  const int ralt = keycodeNamed("RALT"), lctl = keycodeNamed("LCTL");
  const int del = keycodeNamed("DELE"), end = keycodeNamed("END"), left = keycodeNamed("LEFT");
  const int q = keycodeNamed("AD01"), f = keycodeNamed("AC04");
  for (int k : {ralt, lctl, del, end, left, q, f}) ASSERT_GT(k, 0);
  FakeKeys keys;
  ASSERT_TRUE(keys.ok()) << "no XTEST client library (libXtst.so.6)";
  int rc = gui::platform::runMain([&] {
    KeyWindow w([](const gui::KeyEvent& e) {
      std::string line = fmt::format("{}{}", gui::keyName(e.key), e.press ? "+" : "-");
      if (e.mods & gui::ModCtrl) line += " ctrl";
      if (e.mods & gui::ModAlt) line += " alt";
      if (e.altGr) line += " altgr";
      return line;
    });
    ASSERT_TRUE(w.ready());
    ASSERT_TRUE(setLayout("-layout de"));
    struct row {
      const char* what;
      int key;
      const char* press;  // the key's press as the window gets it
    } rows[] = {
        {"Ctrl+AltGr+Delete", del, "Delete+ ctrl alt altgr"},
        {"Ctrl+AltGr+End", end, "End+ ctrl alt altgr"},
        {"Ctrl+AltGr+Left", left, "Left+ ctrl alt altgr"},
        {"Ctrl+AltGr+Q", q, "Q+ ctrl altgr"},
        {"Ctrl+AltGr+F", f, "F+ ctrl altgr"},
    };
    for (const row& r : rows) {
      SCOPED_TRACE(r.what);
      keys.chord({lctl, ralt, r.key});
      const auto got = w.lines(6);
      const std::vector<std::string> keysOnly = [&] {
        std::vector<std::string> out;
        for (const auto& l : got)
          if (!l.starts_with("text ")) out.push_back(l);
        return out;
      }();
      ASSERT_EQ(keysOnly.size(), 6u) << ::testing::PrintToString(got);
      EXPECT_EQ(keysOnly[0], "CtrlLeft+ ctrl");
      EXPECT_EQ(keysOnly[1], "AltGr+ ctrl altgr");
      EXPECT_EQ(keysOnly[2], r.press);
    }
    // Without Ctrl AltGr stays what it was: no Alt.
    keys.chord({ralt, del});
    EXPECT_EQ(w.lines(4), (std::vector<std::string>{"AltGr+ altgr", "Delete+ altgr", "Delete- altgr", "AltGr-"}));
    w.close();
    gui::platform::quit(0);
  });
  EXPECT_EQ(rc, 0);
}

// Keys the window did not see go down or up are marked so: Alt let go in
// the window manager's Alt+Tab, or after its window menu (Alt+Space, then
// Escape), and a Shift held while the focus goes to another window and
// back. The area with the keyboard hears the window lose it and get it back.
TEST(KeyFocus, KeysLetGoWhileAnotherWindowHadTheKeyboardAreMarked) {
  int rc = gui::platform::runMain([&] {
    KeyWindow w([](const gui::KeyEvent& e) {
      return fmt::format("{}{}{}", gui::keyName(e.key), e.press ? "+" : "-", e.elsewhere ? " elsewhere" : "");
    });
    ASSERT_TRUE(w.ready());
    guitest::WindowThread other({.title = "other window", .sizeDp = gui::Size{200, 150}, .position = gui::Point{500, 100}},
                                [](gui::Context& ctx) { gui::paint(ctx.ops, gui::Color::rgb(0x993366)); });
    ASSERT_TRUE(other.ok());
    ASSERT_TRUE(waitFor([&] { return other.win().framesPresented() > 0; }));
    std::string mine, theirs;
    ASSERT_TRUE(waitFor([&] {
      mine = capture("xdotool search --name '^keyboard$' | head -n1");
      theirs = capture("xdotool search --name '^other window$' | head -n1");
      return !mine.empty() && !theirs.empty();
    }));
    auto active = [&] { return capture("xdotool getactivewindow"); };
    // The window manager gives the other window the keyboard once it has
    // taken it in: this one gets it back.
    ASSERT_TRUE(waitFor([&] { return active() == theirs; }, 30s));
    sh("xdotool windowactivate --sync " + mine);
    ASSERT_TRUE(waitFor([&] { return active() == mine; }));
    w.lines(1);
    // Only the modifiers' lines and the focus changes.
    auto modsAndFocus = [&](std::size_t n) {
      std::vector<std::string> out;
      for (auto& l : w.lines(n))
        if (!l.starts_with("Escape") && !l.starts_with("Tab") && !l.starts_with("Space")) out.push_back(l);
      return out;
    };

    sh("xdotool keydown alt sleep 0.1 key Tab sleep 0.2 keyup alt");
    ASSERT_TRUE(waitFor([&] { return active() == theirs; })) << "Alt+Tab did not switch windows";
    EXPECT_EQ(modsAndFocus(3), (std::vector<std::string>{"AltLeft+", "AltLeft- elsewhere", "focus lost"}));
    sh("xdotool keydown alt sleep 0.1 key Tab sleep 0.2 keyup alt");
    ASSERT_TRUE(waitFor([&] { return active() == mine; })) << "Alt+Tab did not switch back";
    EXPECT_EQ(modsAndFocus(1), (std::vector<std::string>{"focus"}));

    sh("xdotool keydown alt sleep 0.1 key space sleep 0.3 keyup alt sleep 0.3 key Escape");
    EXPECT_EQ(modsAndFocus(2), (std::vector<std::string>{"AltLeft+", "AltLeft- elsewhere"}));

    sh("xdotool keydown shift sleep 0.1 windowactivate --sync " + theirs + " sleep 0.3 windowactivate --sync " + mine +
       " sleep 0.3 keyup shift");
    auto got = modsAndFocus(6);
    std::vector<std::string> keys, focus;
    for (auto& l : got) (l.starts_with("focus") ? focus : keys).push_back(l);
    EXPECT_EQ(keys, (std::vector<std::string>{"ShiftLeft+", "ShiftLeft- elsewhere", "ShiftLeft+ elsewhere", "ShiftLeft-"}));
    EXPECT_EQ(focus, (std::vector<std::string>{"focus lost", "focus"}));

    other.win().perform(gui::Action::Close);
    EXPECT_TRUE(waitFor([&] { return other.destroyed(); }));
    w.close();
    gui::platform::quit(0);
  });
  EXPECT_EQ(rc, 0);
}
