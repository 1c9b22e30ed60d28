// The Home of a real primary window under Xvfb, inside a network namespace
// of its own, with the fake host program (started by the Home itself, as
// the host component would be) serving the Local Host API double on
// loopback: the mouse goes through the rail, the three popovers of the
// footer and the share switch, the fake host records the write, and every
// page is captured in each appearance mode and in two languages.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "base/scope.hpp"
#include "gui/platform.hpp"
#include "tests/desk/desk_util.hpp"
#include "tests/desk/desk_windows.hpp"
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
    if (pid > 1) ::kill(pid, SIGTERM);
  } catch (...) {
  }
}

template <class F>
auto home(const deskWindowPtr& P, F f) {
  return onWin(P, [&] { return f(*P->home); });
}

// Clicks a clickable of the Home once a frame has drawn it.
bool clickHome(const deskWindowPtr& P, const gui::Clickable* c) { return clickTag(P, c); }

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
      return home(P, [](vyrHome& h) { return h.fs.actionNote; }) == "Sharing stopped. Nobody can reach this device.";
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
