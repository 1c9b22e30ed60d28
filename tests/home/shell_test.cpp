// The Home's shell drawn in headless frames over the Local Host API double:
// navigation between the pages, the host status card, the footer's
// popovers (appearance, scale, language) with what they store, the update
// note, the quiet-log switch on the mark and the share switch's write.
// Clicks are pressed in one frame and released in a later one.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>

#include "appdir/appdir.hpp"
#include "base/scope.hpp"
#include "dbg/quiet.hpp"
#include "desk/home/home_text.hpp"
#include "desk/vyr_home.hpp"
#include "gui/headless.hpp"
#include "tests/base/temp_home.hpp"
#include "tests/home/home_rig.hpp"
#include "tests/home/home_clicks.hpp"
#include "theme/palettes.hpp"
#include "theme/store.hpp"
#include "uitext/uitext.hpp"
#include "viewerapp/home/homeprefs.hpp"
#include "viewerapp/home/hoststart.hpp"
#include "viewerapp/session/portal.hpp"
#include "viewerapp/session/nicks.hpp"
#include "viewerapp/session/prefs.hpp"
#include "net/tls.hpp"
#include "testkit/portal/portal_server.hpp"
#include "testkit/testpki.hpp"

namespace {

using namespace hometest;
using namespace viewerapp;

// One private home for the whole binary: the theme store, the scale and the
// language are read once per process.
testhome::TempHome& home() {
  static testhome::TempHome h;
  return h;
}

class FakeProbe : public theme::SystemProbe {
 public:
  theme::ProbeResult probe() override { return {true, true}; }
};

class ShellEnv : public ::testing::Environment {
 public:
  void SetUp() override {
    home();
    theme::Store::Options o;
    o.probe = std::make_shared<FakeProbe>();
    ASSERT_TRUE(theme::configureGlobal(o));
  }
};
const auto* env = ::testing::AddGlobalTestEnvironment(new ShellEnv);

std::string readFile(const std::filesystem::path& p) {
  std::ifstream f(p);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// A Home over the double, drawn in a headless window of 1280 x 800 px.
struct shellRig {
  std::shared_ptr<LocalApi> api = std::make_shared<LocalApi>();
  LocalApiServer srv{api};
  base::FakeClock clk;
  std::unique_ptr<vyrHome> h;
  gui::test::Frame fr{{1280, 800}};
  std::vector<std::pair<std::string, std::string>> opened;
  std::atomic<int> scans{0};

  explicit shellRig(bool hostPresent = true, std::string id = "1234567890") {
    api->setStatus("id", id);
    homeDeps d;
    d.clock = &clk;
    d.api.port = srv.port();
    d.hostBinary = []() -> base::Result<std::filesystem::path> {
      return base::fail(base::Code::NotFound, kHostMissing);
    };
    d.discover = [this](base::Duration) {
      ++scans;
      return std::vector<lanaddr::peerInfo>{};
    };
    d.relayWatch = [](const std::vector<std::string>&, std::stop_token, const relay::PresenceFunc&) {
      return base::Status{};
    };
    d.relayProbeMany = [](const std::vector<std::string>&, relay::PresenceMap&) { return base::Status{}; };
    d.setAccount = [](const std::string&) {};
    d.probeTarget = [](const std::string&) { return std::string(); };
    h = newVYRHome(nullptr, [this](const std::string& t, const std::string& k) { opened.emplace_back(t, k); }, d);
    h->hostPresent = [hostPresent] { return hostPresent; };
    fr.now = clk.wallNow();
  }
  ~shellRig() {
    h->state->stopWatch();
    h->monitor.request_stop();
    clk.advance(std::chrono::seconds(2));
    if (h->monitor.joinable()) h->monitor.join();
    EXPECT_TRUE(h->state->waitTasks(20s));
  }

  gui::Dimensions frame() {
    fr.now = clk.wallNow();
    return fr.layout([&](gui::Context& c) { return layout(*h, c); });
  }
  // A press on the tag's area in one frame, the release in the next; the
  // clock moves on a little with every frame, as a hand takes its time
  // (popovers fade in).
  handPace pace;
  // The next click of a double click: as soon after the last as a click of
  // the rig goes (400 ms from one release to the next).
  bool clickAgain(const void* tag) {
    pace.last.reset();
    return click(tag);
  }
  bool click(const void* tag) {
    clk.advance(150ms);
    frame();
    if (!fr.rectOf(tag)) return false;
    const gui::PointF p = fr.centreOf(tag);
    pace.apart(clk, p);
    fr.now = clk.wallNow();
    fr.move(p);
    fr.press(p);
    frame();
    clk.advance(100ms);
    fr.release(p);
    frame();
    clk.advance(150ms);
    frame();
    return true;
  }
  bool shows(std::string_view text) {
    auto t = fr.texts();
    return std::any_of(t.begin(), t.end(), [&](const std::string& s) { return s.find(text) != std::string::npos; });
  }
  // Waits until the monitor has read the status and the frame shows it.
  bool online() {
    // The monitor's first read does not count; the first tick's does.
    if (!eventually([&] { return !clk.requested().empty(); })) return false;
    tick();
    return eventually([&] { return h->state->frame().online; });
  }
  // One second of the monitor's clock, and the reads of that tick.
  void tick() {
    const auto n = clk.requested().size();
    clk.advance(1s);
    eventually([&] { return clk.requested().size() > n; });
  }
  // The colour of a pixel of the last frame.
  gui::Color pixel(int x, int y) {
    auto px = fr.render(gui::Color::rgb(0x000000));
    return px->at(x, y);
  }
};

TEST(HomeShell, NavigationReachesEveryPageAndStartsTheFirstScan) {
  uitext::Set("en");
  shellRig r;
  ASSERT_TRUE(r.online());
  r.frame();
  EXPECT_EQ(r.h->section, pageConnect);
  EXPECT_TRUE(r.shows("Support without boundaries."));
  EXPECT_TRUE(r.shows("No saved computers"));
  EXPECT_TRUE(r.shows("\u25cf Sharing  \u00b7  ID\u00a0123\u00a0456\u00a07890"));
  EXPECT_FALSE(r.fr.rectOf(&r.h->keysNav)) << "no Keys entry outside builds with the host inside";

  struct Step {
    gui::Clickable* nav;
    std::int64_t section;
    const char* heading;
  } steps[] = {{&r.h->shareNav, pageShare, "Ready when support is needed."},
               {&r.h->settingsNav, pageSettings, "Security & access"},
               {&r.h->connectNav, pageConnect, "Support without boundaries."},
               {&r.h->shareNav, pageShare, "Ready when support is needed."}};
  for (const auto& s : steps) {
    ASSERT_TRUE(r.click(s.nav)) << s.heading;
    EXPECT_EQ(r.h->section, s.section) << s.heading;
    r.frame();
    EXPECT_TRUE(r.shows(s.heading)) << s.heading;
  }
  // The Connect page started the first LAN scan when it first showed, and
  // the Connect entry starts no second one.
  EXPECT_TRUE(eventually([&] { return r.scans.load() == 1; }));
  EXPECT_TRUE(eventually([&] { return r.h->state->frame().lanScanned; }));
  r.click(&r.h->connectNav);
  r.frame();
  EXPECT_EQ(r.scans.load(), 1);

  // The Share page was drawn: the ID block copies the ID.
  r.click(&r.h->shareNav);
  ASSERT_TRUE(r.click(&r.h->copyBtn));
  EXPECT_EQ(r.fr.clipboard, "1234567890");
  r.frame();
  EXPECT_TRUE(r.shows("Copied"));
  EXPECT_TRUE(r.fr.state().redrawAt.has_value()) << "a frame is asked for when the hint's time is over";
  r.clk.advance(3s);
  r.frame();
  EXPECT_FALSE(r.shows("Copied"));
}

TEST(HomeShell, WithoutTheHostComponentOnlyConnectIsReachable) {
  uitext::Set("en");
  shellRig r(false);
  r.frame();
  EXPECT_TRUE(r.fr.rectOf(&r.h->connectNav));
  EXPECT_FALSE(r.fr.rectOf(&r.h->shareNav));
  EXPECT_FALSE(r.fr.rectOf(&r.h->settingsNav));
  // A page set by hand goes back to Connect at the next frame.
  for (std::int64_t s : {1, 2, 3}) {
    r.h->section = s;
    r.frame();
    EXPECT_EQ(r.h->section, pageConnect);
    EXPECT_TRUE(r.shows("Support without boundaries."));
  }
  // The footer's card is hidden; the rule and the row stay.
  EXPECT_FALSE(r.shows("Host component offline"));
  EXPECT_FALSE(r.shows("Ready for support"));
  EXPECT_TRUE(r.shows("Licences"));
}

TEST(HomeShell, HostStatusCardFollowsTheHost) {
  uitext::Set("en");
  shellRig r;
  ASSERT_TRUE(r.online());
  r.frame();
  EXPECT_TRUE(r.shows("Ready for support"));
  // A viewer connects: "Session active" once the monitor has read it.
  r.api->addSession("Ann", "direct");
  r.tick();
  ASSERT_TRUE(eventually([&] { return r.h->state->frame().host.Viewers == 1; }));
  r.frame();
  EXPECT_TRUE(r.shows("Session active"));
  EXPECT_TRUE(r.shows("\u25cf Sharing  \u00b7  1 viewer"));
  // The verdict "off" wins with its own words while online.
  r.api->setStatus("share", Json{{"state", "off"}, {"text", "Sharing is turned off here"}, {"reason", "policy"}});
  r.tick();
  ASSERT_TRUE(eventually([&] { return r.h->state->frame().share.State == "off"; }));
  r.frame();
  EXPECT_TRUE(r.shows("Sharing is turned off here"));
  EXPECT_FALSE(r.shows("Session active"));
  // The component goes (nothing listens on its port any more): offline
  // after three failed reads.
  r.api->setStatus("share", Json{{"state", "on"}, {"text", ""}, {"reason", ""}});
  r.srv.stop();
  for (int i = 0; i < 4; ++i) r.tick();
  ASSERT_TRUE(eventually([&] { return !r.h->state->frame().online; }));
  r.frame();
  EXPECT_TRUE(r.shows("Host component offline"));
  // Starting: the card says so.
  {
    std::unique_lock lk(r.h->state->mu);
    r.h->state->starting = true;
  }
  r.frame();
  EXPECT_TRUE(r.shows("Starting secure Host…"));
  {
    std::unique_lock lk(r.h->state->mu);
    r.h->state->starting = false;
  }
}

TEST(HomeShell, PopoversChangeTheWholeHomeAndAreStored) {
  uitext::Set("en");
  (void)setLang("en");
  shellRig r;
  ASSERT_TRUE(r.online());
  r.frame();
  // Appearance: the anchor opens the popover at once; Sunshine turns the
  // rail and the page light, and is written to the appearance file.
  ASSERT_TRUE(r.click(&r.h->themeBtn));
  r.frame();
  ASSERT_GE(r.h->themeOptBtns.size(), 4u);
  ASSERT_TRUE(r.fr.rectOf(&r.h->themeOptBtns[1])) << "the popover did not open";
  ASSERT_TRUE(r.click(&r.h->themeOptBtns[1]));
  EXPECT_EQ(theme::Current(), theme::Sunshine);
  r.frame();
  EXPECT_TRUE(r.shows("Now serving Sunshine"));
  EXPECT_EQ(r.pixel(3, 400), theme::kLightTable[0]) << "rail";
  EXPECT_EQ(r.pixel(1270, 790), theme::kLightTable[0]) << "page";
  ASSERT_TRUE(r.h->state->flushSaves(20s));
  EXPECT_NE(readFile(appdir::join(appdir::Dir(), "theme.json")).find("sunshine"), std::string::npos);
  // Sunrise: light page, dark rail.
  r.click(&r.h->themeBtn);
  ASSERT_TRUE(r.click(&r.h->themeOptBtns[2]));
  r.frame();
  EXPECT_EQ(r.pixel(3, 400), theme::kDarkTable[0]) << "rail";
  EXPECT_EQ(r.pixel(1270, 790), theme::kLightTable[0]) << "page";
  EXPECT_EQ(theme::Current(), theme::Sunrise);
  // Back to Nightshine for the other tests.
  r.click(&r.h->themeBtn);
  ASSERT_TRUE(r.click(&r.h->themeOptBtns[0]));
  EXPECT_EQ(theme::Current(), theme::Nightshine);
  // The mode already chosen: the toast again, no new revision.
  const auto rev = theme::Revision();
  r.clk.advance(3s);
  r.click(&r.h->themeBtn);
  ASSERT_TRUE(r.click(&r.h->themeOptBtns[0]));
  EXPECT_EQ(theme::Revision(), rev);
  r.frame();
  EXPECT_TRUE(r.shows("Now serving Nightshine"));

  // Scale: preset 1.3, then automatic; both stored in the preferences.
  ASSERT_TRUE(r.click(&r.h->scaleOpenBtn));
  ASSERT_TRUE(r.click(&r.h->scaleBtns[2]));
  EXPECT_DOUBLE_EQ(currentUIScale(), 1.3);
  EXPECT_FALSE(uiScaleAuto());
  ASSERT_TRUE(r.h->state->flushSaves(20s));
  EXPECT_NE(readPrefsRaw().UIScale, 0);
  r.click(&r.h->scaleOpenBtn);
  ASSERT_TRUE(r.click(&r.h->scaleAutoBtn));
  EXPECT_TRUE(uiScaleAuto());

  // Language: every text of the Home follows at the next frame, and the
  // choice is stored; the chips keep their own names.
  ASSERT_TRUE(r.click(&r.h->langOpenBtn));
  ASSERT_TRUE(r.h->langBtns.count("sv"));
  ASSERT_TRUE(r.click(&r.h->langBtns.find("sv")->second));
  r.frame();
  EXPECT_EQ(uitext::Current(), "sv");
  ASSERT_TRUE(r.h->state->flushSaves(20s));
  EXPECT_EQ(readPrefsRaw().Lang, "sv");
  EXPECT_TRUE(r.shows(std::string(uitext::T("Share this device"))));
  EXPECT_FALSE(r.shows("Share this device"));
  EXPECT_TRUE(r.shows("SV"));
  r.click(&r.h->langOpenBtn);
  r.frame();
  EXPECT_TRUE(r.shows("Македонски"));
  ASSERT_TRUE(r.click(&r.h->langBtns.find("en")->second));
  EXPECT_EQ(uitext::Current(), "en");
}

TEST(HomeShell, UpdateNoteShowsForTwelveSeconds) {
  uitext::Set("en");
  shellRig r;
  std::atomic<int> checks{0};
  r.h->checkUpdate = [&](const updateReport& report) {
    ++checks;
    report("v3.0.38 — up to date");
  };
  r.frame();
  ASSERT_TRUE(r.click(&r.h->updateBtn));
  ASSERT_TRUE(eventually([&] { return checks.load() == 1; }));
  ASSERT_TRUE(eventually([&] { return r.h->updateNote() == "v3.0.38 — up to date"; }));
  r.frame();
  // One line under the footer's row, across the rail: not a word a line
  // between the update button and the popovers.
  EXPECT_TRUE(r.shows("v3.0.38 — up to date"));
  const auto btn = r.fr.rectOf(&r.h->updateBtn), lang = r.fr.rectOf(&r.h->langOpenBtn);
  ASSERT_TRUE(btn && lang);
  int lines = 0;
  for (const auto& d : r.fr.inspect())
    if (d.kind == gui::DrawKind::Text && d.text.find("up to date") != std::string::npos) {
      ++lines;
      EXPECT_GE(d.bounds.min.y, btn->max.y) << "under the row";
      EXPECT_LE(d.bounds.max.x, lang->max.x + 1) << "inside the rail";
    }
  EXPECT_EQ(lines, 1);
  EXPECT_GE(lang->max.x, 200) << "the popovers keep to the right edge";
  r.clk.advance(11s);
  r.frame();
  EXPECT_TRUE(r.shows("v3.0.38"));
  r.clk.advance(2s);
  r.frame();
  EXPECT_FALSE(r.shows("up to date"));

  // Without a check wired in, the click says so.
  r.h->checkUpdate = nullptr;
  ASSERT_TRUE(r.click(&r.h->updateBtn));
  ASSERT_TRUE(eventually([&] { return r.h->updateNote() == "update check is not wired in this build"; }));
}

TEST(HomeShell, ADoubleClickOnTheMarkTogglesTheQuietLog) {
  shellRig r;
  r.frame();
  const bool was = dbg::quietLog().enabled();
  auto back = base::defer([was] { (void)setQuietLog(was); });
  // Two clicks 600 ms apart do nothing; a third 400 ms after the second
  // does (a click of the rig takes 400 ms from one release to the next).
  ASSERT_TRUE(r.click(&r.h->markBtn));
  r.clk.advance(200ms);
  ASSERT_TRUE(r.click(&r.h->markBtn));
  EXPECT_EQ(dbg::quietLog().enabled(), was);
  ASSERT_TRUE(r.clickAgain(&r.h->markBtn));
  EXPECT_EQ(dbg::quietLog().enabled(), !was);
  ASSERT_TRUE(r.h->state->flushSaves(20s));
  EXPECT_EQ(readPrefsRaw().QuietLog, !was);
}

// The settings chosen on the Home take effect in the same frame, while
// their files are written by the Home's one saver and never on the
// window's thread: with the saver held up, nothing is on disk yet; once it
// goes on, every file holds the new value.
TEST(HomeShell, SettingsTakeEffectAtOnceAndTheirFilesAreWrittenByTheSaver) {
  uitext::Set("en");
  (void)setLang("en");
  (void)setUIScale(0);
  theme::Set(theme::Nightshine);
  const bool wasQuiet = dbg::quietLog().enabled();
  shellRig r;
  auto back = base::defer([&] {
    (void)setLang("en");
    (void)setUIScale(0);
    theme::Set(theme::Nightshine);
    (void)setQuietLog(wasQuiet);
    for (const char* t : {"2223334444", "10.0.0.9"}) r.h->state->forgetRecent(t);
    (void)r.h->state->flushSaves(20s);
  });
  r.h->state->remember("2223334444", "");
  ASSERT_TRUE(r.online());
  r.frame();
  ASSERT_TRUE(r.h->state->flushSaves(20s));

  // The saver is held up by a write that waits for the test.
  std::promise<void> letGo;
  std::shared_future<void> go = letGo.get_future().share();
  std::atomic<bool> held{false};
  r.h->state->saveSetting("", [go, &held] {
    held = true;
    go.wait();
  });
  bool released = false;
  auto release = base::defer([&] {
    if (!released) letGo.set_value();
  });
  ASSERT_TRUE(eventually([&] { return held.load(); }));
  const auto themeFile = appdir::join(appdir::Dir(), "theme.json");
  const std::string themeBefore = readFile(themeFile), deskBefore = readFile(vyrHomePrefsFile());
  const prefs before = readPrefsRaw();

  ASSERT_TRUE(r.click(&r.h->themeBtn));
  ASSERT_TRUE(r.click(&r.h->themeOptBtns[1]));
  ASSERT_TRUE(r.click(&r.h->scaleOpenBtn));
  ASSERT_TRUE(r.click(&r.h->scaleBtns[2]));
  ASSERT_TRUE(r.click(&r.h->langOpenBtn));
  ASSERT_TRUE(r.click(&r.h->langBtns.find("sv")->second));
  ASSERT_TRUE(r.click(&r.h->markBtn));
  ASSERT_TRUE(r.clickAgain(&r.h->markBtn));
  ASSERT_TRUE(r.click(&recentAt(*r.h, 0).nick));
  r.h->nickEd.setText("Reception");
  ASSERT_TRUE(r.click(&r.h->nickSaveBtn));
  r.h->targetEd.setText("10.0.0.9");
  ASSERT_TRUE(r.click(&r.h->connectBtn));
  // In effect now.
  EXPECT_EQ(theme::Current(), theme::Sunshine);
  EXPECT_DOUBLE_EQ(currentUIScale(), 1.3);
  EXPECT_EQ(uitext::Current(), "sv");
  EXPECT_EQ(dbg::quietLog().enabled(), !wasQuiet);
  EXPECT_EQ(r.h->state->frame().prefs.LastTarget, "10.0.0.9");
  // Not yet on disk.
  EXPECT_EQ(readFile(themeFile), themeBefore);
  const prefs now = readPrefsRaw();
  EXPECT_EQ(now.UIScale, before.UIScale);
  EXPECT_EQ(now.Lang, before.Lang);
  EXPECT_EQ(now.QuietLog, before.QuietLog);
  EXPECT_EQ(now.Nicks, before.Nicks);
  EXPECT_EQ(now, before) << "the preferences file changed";
  EXPECT_EQ(readFile(vyrHomePrefsFile()), deskBefore);

  released = true;
  letGo.set_value();
  ASSERT_TRUE(r.h->state->flushSaves(20s));
  EXPECT_NE(readFile(themeFile).find("sunshine"), std::string::npos);
  const prefs after = readPrefsRaw();
  EXPECT_EQ(after.UIScale, 1.3);
  EXPECT_EQ(after.Lang, "sv");
  EXPECT_EQ(after.QuietLog, !wasQuiet);
  EXPECT_EQ(nickFor("2223334444"), "Reception");
  EXPECT_EQ(loadVYRHomePrefs().LastTarget, "10.0.0.9");
}

TEST(HomeShell, TheShareSwitchAsksTheHostForTheOppositeAndShowsTheNote) {
  uitext::Set("en");
  shellRig r;
  r.api->setStatus("shareSwitch", true);
  r.api->setStatus("sharing", true);
  ASSERT_TRUE(r.online());
  ASSERT_TRUE(eventually([&] { return r.h->state->frame().host.ShareSwitch; }));
  r.h->section = pageShare;
  r.frame();
  EXPECT_TRUE(r.shows("Stop sharing"));
  ASSERT_TRUE(r.click(&r.h->shareSwitchBtn));
  ASSERT_TRUE(r.api->awaitHits("POST", "/api/share", 1));
  auto q = r.api->requestsTo("POST", "/api/share");
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(Json::parse(q[0].body), Json({{"on", false}}));
  ASSERT_TRUE(eventually([&] { return !r.h->state->frame().outcome(outcomeAt::sharing).note.empty(); }));
  r.frame();
  EXPECT_TRUE(r.shows("Sharing stopped. Nobody can reach this device."));
}

TEST(HomeShell, QuickConnectChecksTheTargetAndOpensATab) {
  uitext::Set("en");
  shellRig r;
  r.frame();
  // An empty target is refused with a sentence.
  r.h->targetEd.setText("  ");
  ASSERT_TRUE(r.click(&r.h->connectBtn));
  r.frame();
  EXPECT_TRUE(r.shows("Enter a remote ID or LAN address."));
  // Host names and ports reach the check as the session tab takes them.
  r.h->targetEd.setText("printer.lan:9150");
  r.h->keyEd.setText("k1");
  ASSERT_TRUE(r.click(&r.h->connectBtn));
  ASSERT_TRUE(eventually([&] {
    r.frame();
    return !r.opened.empty();
  }));
  EXPECT_EQ(r.opened[0].first, "printer.lan:9150");
  EXPECT_EQ(r.opened[0].second, "k1");
}

}  // namespace

namespace {

// Every page in every appearance mode and in two languages, drawn headless
// and written as PNG files for a person to look at; the rail and the page
// background have the colours of the mode, and a second language changes
// what the rail says.
TEST(HomeShell, EveryPageInEveryModeAndTwoLanguages) {
  shellRig r;
  r.api->setStatus("shareSwitch", true);
  r.api->setStatus("sharing", true);
  ASSERT_TRUE(r.online());
  auto back = base::defer([] {
    theme::Set(theme::Nightshine);
    (void)setLang("en");
  });
  const char* pages[] = {"connect", "share", "settings"};
  for (const char* lang : {"en", "mk"}) {
    (void)setLang(lang);
    for (int mode = 0; mode < 4; ++mode) {
      r.h->applyTheme(mode);
      const theme::Mode res = theme::Resolve(theme::Mode(mode));
      for (int page = 0; page < 3; ++page) {
        r.h->section = page;
        r.clk.advance(3s);  // past the toast
        r.frame();
        auto px = r.fr.render(gui::Color::rgb(0x000000));
        const auto& rail = res == theme::Sunshine ? theme::kLightTable : theme::kDarkTable;
        const auto& surf = res == theme::Nightshine ? theme::kDarkTable : theme::kLightTable;
        EXPECT_EQ(px->at(3, 420), rail[0]) << lang << " mode " << mode << " page " << page;
        EXPECT_EQ(px->at(1275, 795), surf[0]) << lang << " mode " << mode << " page " << page;
        // The active nav entry is gold.
        const void* nav = page == 0 ? static_cast<const void*>(&r.h->connectNav)
                          : page == 1 ? static_cast<const void*>(&r.h->shareNav)
                                      : static_cast<const void*>(&r.h->settingsNav);
        auto box = r.fr.rectOf(nav);
        ASSERT_TRUE(box);
        EXPECT_EQ(px->at(int(box->min.x) + 40, int(box->max.y) - 3), theme::vyrGold) << lang << " " << mode;
        const std::string name = std::string("home-") + pages[page] + "-mode" + std::to_string(mode) + "-" + lang;
        ASSERT_TRUE(gui::writePNG(*px, gui::test::shotDir() + "/" + name + ".png"));
      }
      EXPECT_EQ(r.shows("Share this device"), std::string(lang) == "en");
    }
  }
}

}  // namespace

namespace {

// Waits until the monitor's reads have brought the double's settings and
// its number of sessions into the model.
void settle(shellRig& r, std::size_t sessions) {
  ASSERT_TRUE(eventually([&] {
    r.tick();
    auto f = r.h->state->frame();
    return f.online && f.service.Supported && f.sessions.size() == sessions && f.host.Viewers == std::int64_t(sessions);
  }));
  r.frame();
}

// What each clickable of the dispatch sends to the host component, and
// what it sends while its condition does not hold: nothing.
TEST(HomeDispatch, EveryWriteGoesOutWithItsBodyAndNote) {
  uitext::Set("en");
  shellRig r;
  const auto a = r.api->addSession("Ann", "direct", 5);
  const auto b = r.api->addSession("Bo", "relay", 9);
  const auto c = r.api->addSession("Cy", "direct", 12);
  ASSERT_TRUE(r.online());
  settle(r, 3);

  struct Case {
    std::size_t sessions;  // listed by the double before the click
    const char* what;
    std::function<void()> act;
    std::string path;
    std::vector<Json> bodies;  // empty: nothing is sent
    std::string note;
  };
  vyrHome& h = *r.h;
  const Case cases[] = {
      {3, "re-choose screens", [&] { h.regrantBtn.click(); }, "/api/grant", {Json::object()},
       "The next session will ask which screens to share."},
      {3, "block the third", [&] { h.viewerBtns.of(c).ban.click(); }, "/api/kick", {Json{{"id", c}, {"block", true}}},
       "Viewer blocked."},
      {2, "disconnect the second", [&] { h.viewerBtns.of(b).kick.click(); }, "/api/kick",
       {Json{{"id", b}, {"block", false}}},
       "Session disconnected."},
      {1, "end every session", [&] { h.endAllBtn.click(); }, "/api/kick", {Json{{"id", a}, {"block", false}}},
       "Session ended."},
      {0, "an empty PIN turns unattended access off", [&] {
         h.pinEd.setText("   ");
         h.savePINBtn.click();
       }, "/api/pin", {Json{{"pin", ""}}}, "Unattended PIN updated."},
      {0, "a new key", [&] {
         h.hostKeyEd.setText(" abcd-efgh ");
         h.saveKeyBtn.click();
       }, "/api/e2e", {Json{{"pin", "abcd-efgh"}}}, "End-to-end key updated."},
      {0, "remove a service that is not installed", [&] { h.removeBtn.click(); }, "/api/service", {}, ""},
      {0, "install the service", [&] { h.installBtn.click(); }, "/api/service", {Json{{"action", "install"}}},
       "Service install requested."},
      {0, "auto-start while the service is installed", [&] { h.installAutoBtn.click(); }, "/api/autostart", {}, ""},
      {0, "menu entry", [&] { h.addMenuBtn.click(); }, "/api/menuentry", {Json{{"action", "install"}}},
       "Added to the application menu."},
      {0, "a chat message", [&] {
         h.hostChatEd.setText("  hello there ");
         h.sendHostChatBtn.click();
       }, "/api/chat", {Json{{"text", "hello there"}}}, "Message sent."},
      {0, "an empty chat message", [&] {
         h.hostChatEd.setText("   ");
         h.sendHostChatBtn.click();
       }, "/api/chat", {}, ""},
  };
  for (const auto& k : cases) {
    settle(r, k.sessions);
    r.api->clearRequests();
    k.act();
    r.frame();
    EXPECT_TRUE(r.h->state->waitTasks(20s));
    const auto sent = r.api->requestsTo("POST", k.path);
    ASSERT_EQ(sent.size(), k.bodies.size()) << k.what;
    std::vector<Json> got;
    for (const auto& q : sent) got.push_back(Json::parse(q.body));
    for (const auto& want : k.bodies)
      EXPECT_NE(std::find(got.begin(), got.end(), want), got.end()) << k.what << ": " << want.dump();
    if (!k.note.empty()) {
      EXPECT_EQ(r.h->state->frame().outcome(outcomePlace(k.path)).note, k.note) << k.what;
      EXPECT_EQ(r.h->state->frame().outcome(outcomePlace(k.path)).err, "") << k.what;
    }
  }
  EXPECT_EQ(h.pinEd.text(), "") << "the PIN field is emptied once the Host took the PIN";
  EXPECT_EQ(h.hostChatEd.text(), "   ") << "an empty message stays as typed";

  // A refused write shows the host's status line as the error.
  Script refuse;
  refuse.status = 500;
  refuse.body = "no";
  r.api->script("POST", "/api/grant", refuse);
  h.regrantBtn.click();
  r.frame();
  EXPECT_TRUE(r.h->state->waitTasks(20s));
  EXPECT_EQ(r.h->state->frame().outcome(outcomeAt::sharing).err, "host returned 500 Internal Server Error");
  EXPECT_EQ(r.h->state->frame().outcome(outcomeAt::sharing).note, "");
}

TEST(HomeDispatch, RecentRowsForgetOnTheSecondPressAndConnectWithTheirKey) {
  uitext::Set("en");
  std::filesystem::remove(vyrHomePrefsFile());  // no recents of earlier tests
  shellRig r;
  r.frame();
  vyrHome& h = *r.h;
  h.state->remember("10.0.0.5:9150", "");
  h.state->remember("10.0.0.6:9150", "k6");
  r.frame();
  ASSERT_EQ(h.fs.prefs.Recents.size(), 2u);  // newest first: .6, then .5
  // A first press arms the row, a press on the other row re-arms that one,
  // and a second press on the same row forgets it.
  recentAt(h, 0).forget.click();
  r.frame();
  EXPECT_EQ(h.armedRecent, "10.0.0.6:9150");
  recentAt(h, 1).forget.click();
  r.frame();
  EXPECT_EQ(h.armedRecent, "10.0.0.5:9150");
  recentAt(h, 1).forget.click();
  r.frame();
  EXPECT_EQ(h.armedRecent, "");
  r.frame();
  ASSERT_EQ(h.fs.prefs.Recents.size(), 1u);
  EXPECT_EQ(h.fs.prefs.Recents[0].Target, "10.0.0.6:9150");

  // Connecting from a row takes its key; a row without one keeps the key
  // field's text on screen but connects with an empty key.
  h.keyEd.setText("typed");
  recentAt(h, 0).go.click();
  ASSERT_TRUE(eventually([&] {
    r.frame();
    return !r.opened.empty();
  }));
  EXPECT_EQ(r.opened.back(), (std::pair<std::string, std::string>{"10.0.0.6:9150", "k6"}));
  EXPECT_EQ(h.keyEd.text(), "k6");
  h.state->remember("10.0.0.7:9150", "");
  r.frame();
  h.keyEd.setText("typed");
  recentAt(h, 0).row.click();
  ASSERT_TRUE(eventually([&] {
    r.frame();
    return r.opened.size() == 2;
  }));
  EXPECT_EQ(r.opened.back(), (std::pair<std::string, std::string>{"10.0.0.7:9150", ""}));
  EXPECT_EQ(h.keyEd.text(), "typed");
  EXPECT_EQ(h.targetEd.text(), "10.0.0.7:9150");
}

// A recent target's key that can no longer be opened (its per-user key is
// gone) is no key: the row says so, and a connect from it types nothing
// into the key field and sends no key.
TEST(HomeDispatch, ARecentKeyThatCannotBeOpenedIsNoKey) {
  uitext::Set("en");
  const auto file = vyrHomePrefsFile();
  std::filesystem::create_directories(file.parent_path());
  {
    std::ofstream f(file);
    f << R"({"lastTarget": "", "e2eKey": "", "recents": [{"target": "10.0.0.9:9150",)"
         R"( "lastUsed": "2026-03-10T09:30:00Z", "key": "vyrsec1:c2VhbGVkIHdpdGggYSBnb25lIGtleQ=="}],)"
         R"( "account": {"email": "", "key": "", "company": ""}})";
  }
  auto clean = base::defer([file] { std::filesystem::remove(file); });
  shellRig r;
  vyrHome& h = *r.h;
  r.frame();
  ASSERT_EQ(h.fs.prefs.Recents.size(), 1u);
  EXPECT_TRUE(r.shows("saved key can no longer be read"));
  EXPECT_FALSE(r.shows("key remembered"));
  h.keyEd.setText("typed");
  recentAt(h, 0).go.click();
  ASSERT_TRUE(eventually([&] {
    r.frame();
    return !r.opened.empty();
  }));
  EXPECT_EQ(r.opened.back(), (std::pair<std::string, std::string>{"10.0.0.9:9150", ""}));
  EXPECT_EQ(h.keyEd.text(), "typed");
}

TEST(HomeDispatch, LicencesAndWebPanelOpenWithTheDesktop) {
  uitext::Set("en");
  shellRig r;
  std::vector<std::string> files, links;
  r.h->openFile = [&](const std::string& p, std::function<void(std::string)>) {
    files.push_back(p);
    return true;
  };
  r.h->openLink = [&](const std::string& u, std::function<void(std::string)>) {
    links.emplace_back(u);
    return true;
  };
  r.frame();
  ASSERT_TRUE(r.click(&r.h->licBtn));
  ASSERT_EQ(files.size(), 1u);
  EXPECT_TRUE(files[0].ends_with("third-party-licenses.html"));
  EXPECT_TRUE(std::filesystem::exists(files[0]));
  r.h->panelBtn.click();
  r.frame();
  ASSERT_EQ(links.size(), 1u);
  EXPECT_EQ(links[0], "http://127.0.0.1:" + std::to_string(r.srv.port()) + "/panel");
  r.frame();
  EXPECT_FALSE(r.shows("could not be opened")) << "nothing to say while the desktop takes them";
}

// Without a program to show the licences page or the web panel, or when
// the one that took it gives up later (from a task of its own), the toast
// says so, in the interface language.
TEST(HomeDispatch, LicencesAndWebPanelSaySoWhenNothingCanShowThem) {
  const char* licences = "The licences page could not be opened — no browser or file opener was found.";
  const char* panel = "The web panel could not be opened — no browser was found.";
  struct Case {
    const char* what;
    bool taken;    // the desktop takes it at first
    bool givesUp;  // and gives up later, on a task of its own
    bool web;      // the web panel, else the licences
    const char* lang;
    const char* said;
  } cases[] = {
      {"licences, no opener", false, false, false, "en", licences},
      {"licences, the opener finds no program", true, true, false, "sv", licences},
      {"web panel, no browser", false, false, true, "sv", panel},
      {"web panel, the handler gives up", true, true, true, "en", panel},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    uitext::Set(c.lang);
    shellRig r;
    std::thread later;
    auto open = [&](const std::string&, std::function<void(std::string)> failed) {
      if (c.givesUp) later = std::thread([failed] { failed("no application is set up to open it"); });
      return c.taken;
    };
    r.h->openFile = open;
    r.h->openLink = open;
    r.frame();
    EXPECT_FALSE(r.shows(uitext::T(c.said)));
    if (c.web) {
      r.h->panelBtn.click();
      r.frame();
    } else {
      ASSERT_TRUE(r.click(&r.h->licBtn));
    }
    if (later.joinable()) later.join();
    r.frame();
    EXPECT_TRUE(r.shows(uitext::T(c.said)));
    if (std::string_view(c.lang) != "en") {
      EXPECT_FALSE(r.shows(c.said)) << "in the interface language";
    }
    uitext::Set("en");
  }
}

}  // namespace

namespace {

// A build with the host component inside: the Keys entry under Share shows
// while Share or Keys is the page, and the title names the variant.
TEST(HomeShell, KeysEntryJoinsShareInBuildsWithTheHostInside) {
  uitext::Set("en");
  shellRig r(false);
  r.h->embedded = true;
  r.frame();
  EXPECT_TRUE(r.shows("VYR Combo"));
  EXPECT_TRUE(r.fr.rectOf(&r.h->shareNav)) << "the host pages exist without the program file";
  EXPECT_FALSE(r.fr.rectOf(&r.h->keysNav));
  ASSERT_TRUE(r.click(&r.h->shareNav));
  ASSERT_TRUE(r.fr.rectOf(&r.h->keysNav));
  ASSERT_TRUE(r.click(&r.h->keysNav));
  EXPECT_EQ(r.h->section, pageKeys);
  r.frame();
  EXPECT_TRUE(r.shows("WHO CAN REACH THIS COMPUTER"));
  // The Share entry stays gold and sits right on the sub-entry, whose gold
  // border is 2 dp wide on the Keys page.
  auto px = r.fr.render(gui::Color::rgb(0x000000));
  const auto share = *r.fr.rectOf(&r.h->shareNav), keys = *r.fr.rectOf(&r.h->keysNav);
  EXPECT_EQ(px->at(int(share.min.x) + 60, int(share.max.y) - 2), theme::vyrGold);
  EXPECT_NEAR(keys.min.y, share.max.y, 1);
  const int mid = int(keys.min.y + keys.max.y) / 2;
  EXPECT_EQ(px->at(int(keys.min.x), mid), theme::vyrGold);
  EXPECT_EQ(px->at(int(keys.min.x) + 1, mid), theme::vyrGold);
  ASSERT_TRUE(r.click(&r.h->settingsNav));
  EXPECT_FALSE(r.fr.rectOf(&r.h->keysNav));
}

}  // namespace

namespace {

TEST(HomeShell, WithoutAPortalHostTheAccountRowIsHiddenAndNothingIsCalled) {
  viewerapp::configurePortal({});
  shellRig r;
  r.frame();
  EXPECT_FALSE(r.fr.rectOf(&r.h->acctBtn));
  EXPECT_FALSE(r.shows("Not signed in"));
}

TEST(HomeShell, TheAccountRowSignsInAndOutThroughThePortal) {
  const testkit::TestPki pki = testkit::makeTestPki();
  testkit::portal::PortalServer portal(pki);
  portal.addAccount("ann@example.test", "s3cret pass", "Ann's Garage");
  viewerapp::configurePortal({portal.host(), *net::TlsRoots::fromPem(pki.caPem), viewerapp::kPortalLimit});
  auto reset = base::defer([] { viewerapp::configurePortal({}); });
  shellRig r;
  r.frame();
  EXPECT_TRUE(r.shows("Not signed in — sign in so the machines you ask for land in your portal list"));
  EXPECT_FALSE(r.fr.rectOf(&r.h->acctSignInBtn));
  // The chip opens the form.
  ASSERT_TRUE(r.click(&r.h->acctBtn));
  ASSERT_TRUE(r.fr.rectOf(&r.h->acctSignInBtn));
  // Empty fields send nothing and show nothing.
  ASSERT_TRUE(r.click(&r.h->acctSignInBtn));
  EXPECT_TRUE(portal.requests().empty());
  r.h->acctEmailEd.setText("  ann@example.test ");
  r.h->acctPassEd.setText("s3cret pass");
  r.frame();
  EXPECT_FALSE(r.shows("s3cret pass"));  // masked
  {
    auto px = r.fr.render(gui::Color::rgb(0x000000));
    ASSERT_TRUE(gui::writePNG(*px, gui::test::shotDir() + "/home-account-form.png"));
  }
  ASSERT_TRUE(r.click(&r.h->acctSignInBtn));
  ASSERT_TRUE(eventually([&] { return !r.h->state->frame().prefs.Account.Key.empty(); }));
  r.frame();
  r.frame();
  EXPECT_TRUE(r.shows("Ann's Garage"));
  EXPECT_FALSE(r.fr.rectOf(&r.h->acctSignInBtn));  // the form closed
  EXPECT_EQ(r.h->acctPassEd.text(), "");
  auto login = portal.requestsOf("login");
  ASSERT_EQ(login.size(), 1u);
  EXPECT_EQ(login[0].body["email"], "ann@example.test");
  // Sign out from the same chip.
  ASSERT_TRUE(r.click(&r.h->acctBtn));
  ASSERT_TRUE(eventually([&] { return r.h->state->frame().prefs.Account.Key.empty(); }));
  ASSERT_TRUE(eventually([&] { return portal.liveKeys().empty(); }));
  r.frame();
  EXPECT_TRUE(r.shows("Not signed in"));
}

TEST(HomeShell, AFailedSignInShowsItsMessageAndKeepsTheFormFilled) {
  const testkit::TestPki pki = testkit::makeTestPki();
  testkit::portal::PortalServer portal(pki);
  viewerapp::configurePortal({portal.host(), *net::TlsRoots::fromPem(pki.caPem), viewerapp::kPortalLimit});
  auto reset = base::defer([] { viewerapp::configurePortal({}); });
  shellRig r;
  ASSERT_TRUE(r.click(&r.h->acctBtn));
  r.h->acctEmailEd.setText("ann@example.test");
  r.h->acctPassEd.setText("wrong");
  ASSERT_TRUE(r.click(&r.h->acctSignInBtn));
  ASSERT_TRUE(eventually([&] { return !r.h->state->frame().acctErr.empty(); }));
  r.frame();
  EXPECT_TRUE(r.shows("Wrong e-mail or password."));
  EXPECT_TRUE(r.fr.rectOf(&r.h->acctSignInBtn));
  EXPECT_EQ(r.h->acctPassEd.text(), "wrong");
  // Cancel empties the password and keeps the e-mail.
  ASSERT_TRUE(r.click(&r.h->acctCancelBtn));
  EXPECT_FALSE(r.fr.rectOf(&r.h->acctSignInBtn));
  EXPECT_EQ(r.h->acctPassEd.text(), "");
  EXPECT_EQ(r.h->acctEmailEd.text(), "ann@example.test");
}

}  // namespace
