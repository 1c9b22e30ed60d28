// The right Alt key and the keyboard layout, on a private X server
// (scripts/with-display): SDL's keys and modifiers as the toolkit's where
// the right Alt is AltGr and where it is a second Alt; what the X server's
// keyboard extension says of the right Alt for layouts with and without a
// third level, their options and a second group; and a real window that
// gets "@", "€" and "{" typed with AltGr on a German layout as text with no
// Alt held, while the left Alt, and the right one on a US layout, stay Alt.
#include <gtest/gtest.h>

#include <algorithm>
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
