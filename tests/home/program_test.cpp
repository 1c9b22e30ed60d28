// The Home of a real primary window under Xvfb, inside a network namespace
// of its own, with the fake host program (started by the Home itself, as
// the host component would be) serving the Local Host API double on
// loopback: the mouse goes through the rail, the three popovers of the
// footer and the share switch, the fake host records the write, and every
// page is captured in each appearance mode and in two languages. On the
// Connect page the connectivity test runs against a silent listener and a
// host double on loopback, and a recent target's Connect opens its session
// tab on the host double.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "base/scope.hpp"
#include "desk/home/home_parts.hpp"
#include "testkit/host/host_double.hpp"
#include "testkit/loopserver.hpp"
#include "viewerapp/home/homeprefs.hpp"
#include "gui/platform.hpp"
#include "tests/desk/desk_util.hpp"
#include "tests/desk/desk_windows.hpp"
#include "tests/home/home_clicks.hpp"
#include "theme/palettes.hpp"
#include "theme/store.hpp"
#include "uitext/uitext.hpp"
#include "viewerapp/session/prefs.hpp"

using namespace viewerapp;
using namespace desktest;
using namespace std::chrono_literals;

namespace {

std::string logPath() { return tempHome() + "/api-log"; }
std::string recordPath() { return tempHome() + "/fake-host.json"; }

// The fake host program takes the place of the host component.
const bool envReady = [] {
  tempHome();
  const char* b = std::getenv("VYR_BUILD_DIR");
  const std::string bin = std::string(b ? b : ".") + "/testkit/vyr-fake-host";
  setenv("VYR_HOST_BINARY", bin.c_str(), 1);
  setenv("VYR_FAKE_HOST_LOG", logPath().c_str(), 1);
  setenv("VYR_FAKE_HOST_RECORD", recordPath().c_str(), 1);
  setenv("VYR_FAKE_HOST_ID", "1234567890", 1);
  return true;
}();

std::string readFile(const std::string& p) {
  std::ifstream f(p);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Ends the fake host the Home started (it runs in a session of its own).
void stopFakeHost() {
  try {
    auto j = nlohmann::json::parse(readFile(recordPath()));
    const int pid = j.at("pid").get<int>();
    if (pid > 1 && ::kill(pid, SIGTERM) == 0) {
      // Gone before the next test's Home looks: a component still answering
      // its first read would not be started again, and then it dies.
      (void)waitFor([&] { return ::kill(pid, 0) != 0; }, 10s);
    }
  } catch (...) {
  }
}

template <class F>
auto home(const deskWindowPtr& P, F f) {
  return onWin(P, [&] { return f(*P->home); });
}

// Clicks a clickable of the Home once a frame has drawn it.
bool clickHome(const deskWindowPtr& P, const gui::Clickable* c) { return clickTag(P, c); }

// Clicks into a text field of the Home, empties it and types the text, as
// a user does with the keyboard.
bool typeInto(const deskWindowPtr& P, vyrkit::vyrInput& f, const std::string& text) {
  if (!clickTag(P, static_cast<gui::Editor*>(&f))) return false;
  xkeys(P, "ctrl+a BackSpace");
  sh("xdotool type --delay 60 '" + text + "'");
  return waitFor([&] { return onWin(P, [&] { return f.text(); }) == text; });
}

// The state of the Home's last connectivity test.
diagnostics testState(const deskWindowPtr& P) {
  AppPtr a = onWin(P, [&] { return P->home->diagApp; });
  if (!a) return {};
  std::lock_guard lk(a->mu);
  return a->connTest;
}

}  // namespace

TEST(HomeProgram, TheMouseGoesThroughTheRailPopoversAndShareSwitch) {
  ASSERT_TRUE(envReady);
  ExitRecorder exit;
  auto cleanup = base::defer([] { stopFakeHost(); });
  int rc = gui::platform::runMain([&] {
    auto quit = base::defer([] { gui::platform::quit(0); });
    Primary primary;
    deskWindowPtr P = primary.dw;
    ASSERT_TRUE(P && P->home);
    // The Home found no component answering, started the fake host, and
    // follows it.
    ASSERT_TRUE(waitFor([&] { return home(P, [](vyrHome& h) { return h.fs.online; }); }, 60s)) << "never online";
    ASSERT_TRUE(waitFor([&] { return home(P, [](vyrHome& h) { return h.fs.host.ID == "1234567890"; }); }, 20s));

    // The rail: Share, Settings, Connect.
    ASSERT_TRUE(clickHome(P, &P->home->shareNav));
    ASSERT_TRUE(waitFor([&] { return home(P, [](vyrHome& h) { return h.section == pageShare; }); }));
    ASSERT_TRUE(clickHome(P, &P->home->settingsNav));
    ASSERT_TRUE(waitFor([&] { return home(P, [](vyrHome& h) { return h.section == pageSettings; }); }));
    ASSERT_TRUE(clickHome(P, &P->home->connectNav));
    ASSERT_TRUE(waitFor([&] { return home(P, [](vyrHome& h) { return h.section == pageConnect; }); }));

    // The share switch: the fake host records the write, the page its note.
    ASSERT_TRUE(clickHome(P, &P->home->shareNav));
    ASSERT_TRUE(waitFor([&] { return home(P, [](vyrHome& h) { return h.fs.host.ShareSwitch && h.fs.host.Sharing; }); }));
    ASSERT_TRUE(clickHome(P, &P->home->shareSwitchBtn));
    EXPECT_TRUE(waitFor([&] { return readFile(logPath()).find("POST /api/share {\"on\":false}") != std::string::npos; }, 20s))
        << readFile(logPath());
    EXPECT_TRUE(waitFor([&] {
      return home(P, [](vyrHome& h) { return h.fs.outcome(outcomeAt::sharing).note; }) == "Sharing stopped. Nobody can reach this device.";
    }, 20s));
    EXPECT_TRUE(waitFor([&] { return !home(P, [](vyrHome& h) { return h.fs.host.Sharing; }); }, 20s));
    EXPECT_FALSE(saveShot(P, "home-program-share-stopped").empty());

    // The appearance popover opens on a click and Sunshine turns the rail
    // light on the screen.
    ASSERT_TRUE(clickHome(P, &P->home->themeBtn));
    ASSERT_TRUE(waitFor([&] { return home(P, [](vyrHome& h) { return h.themeOptBtns.size() >= 4; }); }));
    ASSERT_TRUE(clickHome(P, &P->home->themeOptBtns[1]));
    ASSERT_TRUE(waitFor([] { return theme::Current() == theme::Sunshine; }));
    ASSERT_TRUE(settled(P));
    auto railPoint = [&] {
      auto f = xFrame(P);
      return gui::Point{f->min.x + 4, f->max.y - 200};
    };
    EXPECT_TRUE(waitFor([&] { return pixelAt(railPoint()) == rgbOf(theme::kLightTable[0]); }));
    ASSERT_TRUE(clickHome(P, &P->home->themeBtn));
    ASSERT_TRUE(clickHome(P, &P->home->themeOptBtns[0]));
    ASSERT_TRUE(waitFor([] { return theme::Current() == theme::Nightshine; }));
    ASSERT_TRUE(settled(P));
    EXPECT_TRUE(waitFor([&] { return pixelAt(railPoint()) == rgbOf(theme::kDarkTable[0]); }));

    // The scale popover: 1.15, stored; then automatic again.
    ASSERT_TRUE(clickHome(P, &P->home->scaleOpenBtn));
    ASSERT_TRUE(clickHome(P, &P->home->scaleBtns[1]));
    ASSERT_TRUE(waitFor([] { return currentUIScale() == 1.15 && !uiScaleAuto(); }));
    EXPECT_TRUE(waitFor([] { return readPrefsRaw().UIScale == 1.15; }));
    ASSERT_TRUE(clickHome(P, &P->home->scaleOpenBtn));
    ASSERT_TRUE(clickHome(P, &P->home->scaleAutoBtn));
    ASSERT_TRUE(waitFor([] { return uiScaleAuto(); }));

    // The language popover: Svenska, stored; the rail speaks it.
    ASSERT_TRUE(clickHome(P, &P->home->langOpenBtn));
    ASSERT_TRUE(waitFor([&] { return home(P, [](vyrHome& h) { return h.langBtns.count("sv") == 1; }); }));
    ASSERT_TRUE(clickHome(P, &P->home->langBtns.find("sv")->second));
    ASSERT_TRUE(waitFor([] { return uitext::Current() == "sv"; }));
    EXPECT_TRUE(waitFor([] { return readPrefsRaw().Lang == "sv"; }));

    // Every page in every mode, in Swedish and in English, with the pointer
    // resting on the page, away from the popovers.
    if (auto f = xFrame(P)) sh(fmt::format("xdotool mousemove {} {}", f->min.x + f->width() * 3 / 4, f->max.y - 100));
    const char* pages[] = {"connect", "share", "settings"};
    for (const char* lang : {"sv", "en"}) {
      (void)setLang(lang);
      for (int mode = 0; mode < 4; ++mode) {
        theme::Set(theme::Mode(mode));
        for (int page = 0; page < 3; ++page) {
          onWin(P, [&] { P->home->section = page; });
          ASSERT_TRUE(settled(P));
          // Past the appearance toast.
          std::this_thread::sleep_for(2200ms);
          ASSERT_TRUE(settled(P));
          EXPECT_FALSE(saveShot(P, std::string("home-program-") + pages[page] + "-mode" + std::to_string(mode) + "-" +
                                       lang)
                           .empty());
        }
      }
    }
    theme::Set(theme::Nightshine);

    onWin(P, [&] { P->w->perform(gui::Action::Close); });
    ASSERT_TRUE(waitFor([&] { return exit.exited.load(); }, 10s));
    gui::platform::quit(0);
  });
  EXPECT_EQ(rc, 0);
}

TEST(HomeProgram, TheConnectPageTestsTheRoadAndARecentTargetOpensItsTab) {
  ASSERT_TRUE(envReady);
  ExitRecorder exit;
  auto cleanup = base::defer([] { stopFakeHost(); });
  testkit::HostDouble host;
  // A listener that takes the connection and never answers: the test runs
  // until its probe gives up.
  testkit::LoopServer silent([](boost::asio::ip::tcp::socket& s) {
    char b[256];
    boost::system::error_code ec;
    while (!ec) s.read_some(boost::asio::buffer(b), ec);
  });
  const std::string hostTarget = "127.0.0.1:" + std::to_string(host.port());
  // The Home finds one recent target, the host double, from an earlier run.
  vyrHomePrefs hp;
  hp.Recents = {vyrRecent{hostTarget, std::chrono::system_clock::now() - 2h, ""}};
  ASSERT_TRUE(saveVYRHomePrefs(hp));
  theme::Set(theme::Nightshine);
  (void)setLang("en");

  int rc = gui::platform::runMain([&] {
    auto quit = base::defer([] { gui::platform::quit(0); });
    Primary primary;
    deskWindowPtr P = primary.dw;
    ASSERT_TRUE(P && P->home);
    ASSERT_TRUE(waitFor([&] { return home(P, [](vyrHome& h) { return h.fs.prefs.Recents.size() == 1; }); }));
    vyrHome& H = *P->home;  // read and written on the window's thread only (onWin)
    // Refresh scans the LAN (here only the namespace's loopback): nothing
    // is found, and the card says so.
    ASSERT_TRUE(clickHome(P, &H.scanLANBtn));
    EXPECT_TRUE(waitFor([&] { return home(P, [](vyrHome& h) { return h.fs.lanScanned && !h.fs.lanScanning; }); }, 20s));
    // The first recent row's Connect, looked up on the window's thread.
    auto recentGo = [&](std::size_t i) {
      return onWin(P, [&] { return static_cast<const void*>(&hometest::recentAt(H, i).go); });
    };
    ASSERT_TRUE(waitFor([&] { return pointOf(P, recentGo(0)).has_value(); }));
    ASSERT_TRUE(settled(P));
    // How far the recent row stands below the Connect button.
    auto rowDrop = [&] {
      auto row = pointOf(P, recentGo(0)), go = pointOf(P, &H.connectBtn);
      return row && go ? row->y - go->y : 0;
    };
    const int dropBefore = rowDrop();
    ASSERT_GT(dropBefore, 0);

    // Test first against the silent listener: the card shows the test
    // running and pushes the device cards down.
    ASSERT_TRUE(typeInto(P, H.targetEd, "127.0.0.1:" + std::to_string(silent.port())));
    ASSERT_TRUE(clickHome(P, &H.diagBtn));
    ASSERT_TRUE(waitFor([&] { return silent.accepted() >= 1; }, 20s));
    ASSERT_TRUE(waitFor([&] { return testState(P).diagRunning; }));
    EXPECT_TRUE(waitFor([&] { return rowDrop() > dropBefore; }));
    ASSERT_TRUE(settled(P));
    EXPECT_FALSE(saveShot(P, "home-program-connect-test-running").empty());

    // Test first against the host double: the direct line passes and the
    // verdict is shown.
    const AppPtr silentTest = onWin(P, [&] { return H.diagApp; });
    ASSERT_TRUE(typeInto(P, H.targetEd, hostTarget));
    ASSERT_TRUE(clickHome(P, &H.diagBtn));
    ASSERT_TRUE(waitFor([&] { return onWin(P, [&] { return H.diagApp; }) != silentTest; }));
    ASSERT_TRUE(waitFor([&] {
      auto t = testState(P);
      return !t.diagRunning && !t.diagVerdict.empty() &&
             std::any_of(t.diag.begin(), t.diag.end(), [](const diagLine& l) { return l.Label.starts_with("Direct"); });
    }, 30s));
    for (const auto& l : testState(P).diag) {
      if (l.Label.starts_with("Direct")) {
        EXPECT_TRUE(l.OK) << l.Label << ": " << l.Detail;
      }
    }
    EXPECT_FALSE(home(P, [](vyrHome& h) { return diagBusy(h); }));
    ASSERT_TRUE(settled(P));
    EXPECT_FALSE(saveShot(P, "home-program-connect-test-done").empty());

    // The recent target's Connect: the target is checked, and its session
    // tab opens on the host double.
    ASSERT_TRUE(clickTag(P, recentGo(0)));
    auto hs = host.nextSession(30s);
    ASSERT_TRUE(hs) << "no session reached the host double";
    ASSERT_TRUE(waitFor([&] { return onWin(P, [&] { return P->tabs.size(); }) == 1u; }, 20s));
    AppPtr app = onWin(P, [&] { return P->tabs[0]->app; });
    EXPECT_TRUE(waitFor([&] { return stateOf(app) == stConnected; }, 30s));
    EXPECT_EQ(home(P, [](vyrHome& h) { return h.fs.prefs.Recents.at(0).Target; }), hostTarget);
    EXPECT_FALSE(saveShot(P, "home-program-recent-connected").empty());

    onWin(P, [&] { P->w->perform(gui::Action::Close); });
    ASSERT_TRUE(waitFor([&] { return exit.exited.load(); }, 10s));
    gui::platform::quit(0);
  });
  EXPECT_EQ(rc, 0);
}

// The Keys page of a build that runs the host component inside, in a real
// window over the fake host program: the mouse makes four number keys in
// the composer, one per lifespan; the fake host records each creation with
// its exact body; the key list and the access ledger show them; and the
// Settings, Share and Keys pages are captured in a dark and a light mode.
TEST(HomeProgram, TheMouseMakesKeysOfEveryLifespanOnTheKeysPage) {
  ASSERT_TRUE(envReady);
  ExitRecorder exit;
  auto cleanup = base::defer([] { stopFakeHost(); });
  int rc = gui::platform::runMain([&] {
    auto quit = base::defer([] { gui::platform::quit(0); });
    Primary primary;
    deskWindowPtr P = primary.dw;
    ASSERT_TRUE(P && P->home);
    ASSERT_TRUE(waitFor([&] { return home(P, [](vyrHome& h) { return h.fs.online; }); }, 60s)) << "never online";
    // The build flag of the variant with the host inside, as the demo sets it.
    onWin(P, [&] { P->home->embedded = true; });
    ASSERT_TRUE(clickHome(P, &P->home->shareNav));
    ASSERT_TRUE(waitFor([&] { return home(P, [](vyrHome& h) { return h.section == pageShare; }); }));
    ASSERT_TRUE(clickHome(P, &P->home->keysNav));
    ASSERT_TRUE(waitFor([&] { return home(P, [](vyrHome& h) { return h.section == pageKeys; }); }));

    const char* names[] = {"one use", "a week", "until a date", "forever"};
    for (int j = 0; j < 4; ++j) {
      const auto seq = home(P, [](vyrHome& h) { return h.fs.comp.PinSeq; });
      ASSERT_TRUE(clickHome(P, &P->home->newKeyBtn)) << j;
      ASSERT_TRUE(waitFor([&] {
        return home(P, [&](vyrHome& h) {
          return h.openRow == "new" && h.fs.comp.PinSeq > seq && h.fs.comp.Lives.size() == 4 &&
                 h.compLifeBtns.size() >= 6;
        });
      }, 20s)) << j;
      ASSERT_TRUE(clickHome(P, &P->home->compLifeBtns[std::size_t(j)])) << j;
      ASSERT_TRUE(waitFor([&] { return home(P, [&](vyrHome& h) { return h.compLife == j; }); })) << j;
      onWin(P, [&] { P->home->compNameEd.setText(names[j]); });
      const std::string pin = home(P, [](vyrHome& h) { return h.compPinEd.text(); });
      ASSERT_TRUE(clickHome(P, &P->home->compCreateBtn)) << j;
      ASSERT_TRUE(waitFor([&] { return home(P, [&](vyrHome& h) { return h.fs.pins.size() == std::size_t(j + 1); }); },
                          20s))
          << j << "\n" << readFile(logPath());
      const std::string want = std::string("POST /api/pins {\"caps\":[\"screen\"],\"days\":") + (j == 1 ? "7" : "0") +
                               ",\"folder\":\"\",\"name\":\"" + names[j] + "\",\"once\":" + (j == 0 ? "true" : "false") +
                               ",\"pin\":\"" + pin + "\"";
      EXPECT_TRUE(waitFor([&] { return readFile(logPath()).find(want) != std::string::npos; }, 20s))
          << "wanted: " << want << "\n" << readFile(logPath());
    }
    EXPECT_TRUE(waitFor([&] { return home(P, [](vyrHome& h) { return h.fs.access.size() >= 4; }); }, 20s));
    // Every lifespan shows on its key; the composer open again on top.
    ASSERT_TRUE(clickHome(P, &P->home->newKeyBtn));
    ASSERT_TRUE(waitFor([&] { return home(P, [](vyrHome& h) { return h.openRow == "new"; }); }));
    if (auto f = xFrame(P)) sh(fmt::format("xdotool mousemove {} {}", f->max.x - 20, f->max.y - 20));
    const char* pages[] = {"settings", "share", "keys"};
    for (int mode : {0, 1}) {
      theme::Set(theme::Mode(mode));
      for (int i = 0; i < 3; ++i) {
        onWin(P, [&] { P->home->section = i == 0 ? pageSettings : i == 1 ? pageShare : pageKeys; });
        ASSERT_TRUE(settled(P));
        std::this_thread::sleep_for(2200ms);  // past the appearance toast
        ASSERT_TRUE(settled(P));
        auto f = xFrame(P);
        ASSERT_TRUE(f);
        const auto& surf = mode == 0 ? theme::kDarkTable : theme::kLightTable;
        EXPECT_EQ(pixelAt({f->max.x - 6, f->max.y - 6}), rgbOf(surf[0])) << pages[i] << " " << mode;
        EXPECT_FALSE(saveShot(P, std::string("home-program-") + pages[i] + "-host-inside-mode" + std::to_string(mode))
                         .empty());
        if (i == 2) {
          // The key list's lower rows and the ledger, scrolled to with the wheel.
          sh(fmt::format("xdotool mousemove {} {} click --repeat 25 --delay 30 5", f->min.x + f->width() * 2 / 3,
                         f->min.y + f->height() / 2));
          ASSERT_TRUE(settled(P));
          std::this_thread::sleep_for(500ms);
          ASSERT_TRUE(settled(P));
          EXPECT_FALSE(saveShot(P, "home-program-keys-ledger-host-inside-mode" + std::to_string(mode)).empty());
          sh(fmt::format("xdotool click --repeat 25 --delay 30 4 mousemove {} {}", f->max.x - 20, f->max.y - 20));
        }
      }
    }
    theme::Set(theme::Nightshine);
    onWin(P, [&] { P->w->perform(gui::Action::Close); });
    ASSERT_TRUE(waitFor([&] { return exit.exited.load(); }, 10s));
    gui::platform::quit(0);
  });
  EXPECT_EQ(rc, 0);
}

namespace {

// vyr-closing-listener run as nobody through setpriv, as a user would run a
// program as another user: it takes every connection to its port and
// closes it at once, and says each one on its standard output.
struct closerAsNobody {
  FILE* out = nullptr;
  pid_t pid = -1;
  int port = 0;
  closerAsNobody() {
    const char* b = std::getenv("VYR_BUILD_DIR");
    const std::string prog = std::string(b ? b : ".") + "/testkit/vyr-closing-listener";
    out = ::popen(("echo $$; exec setpriv --reuid=65534 --regid=65534 --clear-groups " + prog).c_str(), "r");
    if (!out) return;
    char line[64];
    if (std::fgets(line, sizeof line, out)) pid = std::atoi(line);
    if (std::fgets(line, sizeof line, out)) port = std::atoi(line);
  }
  // Waits until it has taken n more connections.
  bool took(int n) {
    char line[64];
    for (int i = 0; i < n; ++i)
      if (!std::fgets(line, sizeof line, out)) return false;
    return true;
  }
  ~closerAsNobody() {
    if (pid > 0) ::kill(pid, SIGKILL);
    if (out) ::pclose(out);
  }
};

}  // namespace

// Another user's program holds the Host's port and takes every connection
// and closes it at once. The Share card names it the same way at every
// read (never "Host component is not running" with a start button), no
// Host is started, and each chat message sent from the page is said in the
// interface's language (Macedonian here), never in the words of the
// socket layer.
TEST(HomeProgram, AnotherUsersProgramThatTakesAndClosesIsSaidTheSameAtEveryRead) {
  ASSERT_TRUE(envReady);
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a program as another user";
  closerAsNobody other;
  ASSERT_GT(other.port, 0) << "vyr-closing-listener did not start as nobody";
  ::setenv("VYR_HOST_API_PORT", std::to_string(other.port).c_str(), 1);
  auto unset = base::defer([] { ::unsetenv("VYR_HOST_API_PORT"); });
  std::filesystem::remove(recordPath());
  ExitRecorder exit;
  auto cleanup = base::defer([] { stopFakeHost(); });
  theme::Set(theme::Nightshine);
  ASSERT_TRUE(setLang("mk"));
  auto english = base::defer([] { (void)setLang("en"); });
  int rc = gui::platform::runMain([&] {
    auto quit = base::defer([] { gui::platform::quit(0); });
    Primary primary;
    deskWindowPtr P = primary.dw;
    ASSERT_TRUE(P && P->home);
    vyrHome& H = *P->home;  // read and written on the window's thread only (onWin)
    ASSERT_TRUE(clickHome(P, &H.shareNav));
    auto said = [&] {
      return home(P, [](vyrHome& h) {
        return h.fs.portHeld == portHolder::anotherUser && !h.fs.online && !h.fs.starting;
      });
    };
    ASSERT_TRUE(waitFor(said, 20s));
    // A read a second, each a connection the program takes and closes.
    for (int read = 0; read < 8; ++read) {
      ASSERT_TRUE(other.took(1));
      EXPECT_TRUE(said()) << "read " << read;
      EXPECT_FALSE(pointOf(P, &H.startBtn)) << "a start is offered, read " << read;
    }
    ASSERT_TRUE(settled(P));
    EXPECT_FALSE(saveShot(P, "home-program-share-closing-program-mk").empty());
    // Chat messages from the page, each a message of its own: once the
    // window has handled the click, the message is on its way until its
    // outcome is stored.
    for (int i = 0; i < 8; ++i) {
      const std::string text = "poraka " + std::to_string(i);
      ASSERT_TRUE(typeInto(P, H.hostChatEd, text)) << "the field holds \"" << onWin(P, [&] { return H.hostChatEd.text(); })
                                                   << "\"";
      ASSERT_TRUE(clickHome(P, &H.sendHostChatBtn));
      ASSERT_TRUE(xInputHandled(P));
      ASSERT_TRUE(waitFor([&] { return home(P, [](vyrHome& h) { return h.chatSending.empty(); }); }, 20s))
          << "message " << i;
      const std::string err = home(P, [](vyrHome& h) { return h.fs.outcome(outcomeAt::chat).err; });
      EXPECT_EQ(err, kForeignHostNote) << "message " << i;
      EXPECT_NE(uitext::T(err), std::string_view(err)) << "not said in Macedonian: " << err;
      EXPECT_EQ(onWin(P, [&] { return H.hostChatEd.text(); }), text) << "the message was lost";
      EXPECT_TRUE(said());
    }
    ASSERT_TRUE(settled(P));
    EXPECT_FALSE(saveShot(P, "home-program-share-closing-program-chat-mk").empty());
    EXPECT_FALSE(std::filesystem::exists(recordPath())) << "a Host was started";
    onWin(P, [&] { P->w->perform(gui::Action::Close); });
    ASSERT_TRUE(waitFor([&] { return exit.exited.load(); }, 10s));
    gui::platform::quit(0);
  });
  EXPECT_EQ(rc, 0);
}
