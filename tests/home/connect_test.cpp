// The Connect page drawn in headless frames: its two arrangements and the
// balance of the device cards, the quick connect card, the connectivity
// test card against a host double and a silent listener on loopback, the
// recent rows (presence, nicknames, wording, the editor) and the LAN card
// (its status, its rows, and a device that a real scan finds on a LAN made
// of two network namespaces). Clicks are pressed in one frame and released
// in a later one. The private home and the appearance store are set up by
// the binary's environment (shell_test.cpp).
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <future>

#include "base/scope.hpp"
#include "desk/home/home_parts.hpp"
#include "desk/vyr_home.hpp"
#include "gui/headless.hpp"
#include "lanaddr/discover.hpp"
#include "testkit/host/host_double.hpp"
#include "testkit/lan/lan_peer.hpp"
#include "testkit/lan/netns.hpp"
#include "testkit/loopserver.hpp"
#include "tests/home/home_rig.hpp"
#include "tests/home/home_clicks.hpp"
#include "theme/palettes.hpp"
#include "theme/store.hpp"
#include "uitext/uitext.hpp"
#include "viewerapp/home/homeprefs.hpp"
#include "viewerapp/home/hoststart.hpp"
#include "viewerapp/session/nicks.hpp"
#include "viewerapp/session/portal.hpp"
#include "viewerapp/session/target.hpp"
#include "net/tcp.hpp"

namespace {

using namespace hometest;
using namespace viewerapp;

// A Home over the Local Host API double whose lookups the test sets: the
// target check, the LAN scan and the presence of the recent IDs.
struct connectRig {
  std::shared_ptr<LocalApi> api = std::make_shared<LocalApi>();
  LocalApiServer srv{api};
  base::FakeClock clk;
  std::unique_ptr<vyrHome> h;
  gui::test::Frame fr;
  std::vector<std::pair<std::string, std::string>> opened;
  std::mutex mu;  // guards what the Home's tasks read below
  std::vector<lanaddr::peerInfo> peers;
  relay::PresenceMap presence;
  std::vector<std::string> probed;

  explicit connectRig(gui::Size px = {1280, 800}, std::function<std::vector<lanaddr::peerInfo>(base::Duration)> scan = {})
      : fr(px) {
    uitext::Set("en");
    dropNickCache();
    homeDeps d;
    d.clock = &clk;
    d.api.port = srv.port();
    d.hostBinary = []() -> base::Result<std::filesystem::path> {
      return base::fail(base::Code::NotFound, kHostMissing);
    };
    d.discover = scan ? scan : [this](base::Duration) {
      std::lock_guard lk(mu);
      return peers;
    };
    d.relayWatch = [this](const std::vector<std::string>&, std::stop_token, const relay::PresenceFunc& f) {
      relay::PresenceMap m;
      {
        std::lock_guard lk(mu);
        m = presence;
      }
      f(m);
      return base::Status{};
    };
    d.relayProbeMany = [](const std::vector<std::string>&, relay::PresenceMap&) { return base::Status{}; };
    d.setAccount = [](const std::string&) {};
    d.probeTarget = [this](const std::string& t) {
      std::lock_guard lk(mu);
      probed.push_back(t);
      return std::string();
    };
    h = newVYRHome(nullptr, [this](const std::string& t, const std::string& k) { opened.emplace_back(t, k); }, d);
    h->hostPresent = [] { return true; };
  }
  ~connectRig() {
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
  // A press in one frame and the release in a later one.
  handPace pace;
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
    frame();
    return true;
  }
  bool shows(std::string_view text) {
    auto t = fr.texts();
    return std::any_of(t.begin(), t.end(), [&](const std::string& s) { return s.find(text) != std::string::npos; });
  }
  // Recent targets written as the Home writes them, newest last in args.
  void recents(std::initializer_list<std::pair<const char*, const char*>> list) {
    for (const auto& [t, k] : list) h->state->remember(t, k);
  }
};

void clearRecents() {
  std::filesystem::remove(vyrHomePrefsFile());
  std::filesystem::remove(prefsPath());
  dropNickCache();
  dropNicknameCache();
}

// Every test starts and ends without recent targets, nicknames or address
// book, so that no other test of the binary finds them.
class ConnectPage : public ::testing::Test {
 protected:
  void SetUp() override { clearRecents(); }
  void TearDown() override { clearRecents(); }
};

// ---- Arrangement.

// The page fills the window only with recent targets in a window large
// enough; the scrolling page shows the pair from 720 dp and stacks the cards
// (recent first) below it; the placeholder rows balance the pair.
TEST_F(ConnectPage, ArrangementAndBalanceFollowTheRecentsAndTheSize) {
  clearRecents();
  connectRig r;
  r.frame();
  vyrHome& h = *r.h;
  // Which arrangement, by the size offered to the page.
  struct Fill {
    int recents, w, hgt;
    bool fills;
  } fills[] = {{0, 1000, 900, false}, {1, 720, 560, true}, {1, 719, 900, false},
               {1, 720, 559, false},  {2, 1000, 1000000, false}};
  for (const auto& f : fills) {
    h.fs.prefs.Recents.assign(std::size_t(f.recents), vyrRecent{"10.0.0.1:9150", {}, ""});
    h.section = pageConnect;
    gui::Ops ops;
    gui::Context c(ops, {{0, 0}, {f.w, f.hgt}}, {}, {});
    EXPECT_EQ(connectFills(h, c), f.fills) << f.recents << " " << f.w << "x" << f.hgt;
    h.section = pageShare;
    EXPECT_FALSE(connectFills(h, c));
  }
  h.section = pageConnect;

  // The scrolling page at a given width: where the two cards stand.
  auto drawAt = [&](int w) {
    r.fr.now = r.clk.wallNow();
    r.fr.layout(gui::Constraints{{0, 0}, {w, 1000000}}, [&](gui::Context& c) {
      h.fs = h.state->frame();
      return connectPage(h, c);
    });
  };
  struct Balance {
    int lanPeers, recents;
    std::int64_t padRecent, padLan;
  } balances[] = {{0, 3, 0, 2}, {4, 1, 3, 0}, {2, 2, 0, 0}};
  for (const auto& b : balances) {
    clearRecents();
    h.state->prefs.Recents.clear();
    for (int i = 0; i < b.recents; ++i) h.state->remember("10.0.0." + std::to_string(i + 1) + ":9150", "");
    {
      std::unique_lock lk(h.state->mu);
      h.state->lanPeers.clear();
      for (int i = 0; i < b.lanPeers; ++i)
        h.state->lanPeers.push_back({"11111111" + std::to_string(10 + i), "pc" + std::to_string(i), "10.1.0.9", 0, ""});
    }
    drawAt(720);
    EXPECT_EQ(h.pad.recent, b.padRecent) << b.lanPeers << "/" << b.recents;
    EXPECT_EQ(h.pad.lan, b.padLan) << b.lanPeers << "/" << b.recents;
    // Side by side: the LAN card on the left, the recent card on the right,
    // their first rows at the same height.
    const auto recentRow = r.fr.rectOf(&recentAt(h, 0).row);
    const auto refresh = r.fr.rectOf(&h.scanLANBtn);
    ASSERT_TRUE(recentRow && refresh);
    EXPECT_GT(recentRow->min.x, 720 / 2);
    EXPECT_LT(refresh->max.x, 720 / 2);
    if (b.lanPeers > 0) {
      const auto lanRow = r.fr.rectOf(&lanPeerAt(h, 0));
      ASSERT_TRUE(lanRow);
      EXPECT_LT(lanRow->max.x, 720 / 2);
    }
  }
  // One dp narrower: the recent card first, the LAN card below it, no
  // placeholders.
  drawAt(719);
  EXPECT_EQ(h.pad.recent, 0);
  EXPECT_EQ(h.pad.lan, 0);
  const auto recentRow = r.fr.rectOf(&recentAt(h, 0).row);
  const auto refresh = r.fr.rectOf(&h.scanLANBtn);
  ASSERT_TRUE(recentRow && refresh);
  EXPECT_GT(refresh->min.y, recentRow->max.y);
  // Without recent targets the LAN card follows the quick connect card.
  clearRecents();
  h.state->prefs.Recents.clear();
  drawAt(1000);
  EXPECT_FALSE(r.shows("RECENT"));
  ASSERT_TRUE(r.fr.rectOf(&h.scanLANBtn));
  EXPECT_GT(r.fr.rectOf(&h.scanLANBtn)->min.y, r.fr.rectOf(&h.connectBtn)->max.y);
}

// The filling page: the cards reach the bottom of the window, the rows of
// a long list scroll inside the card, and no placeholder rows are added.
TEST_F(ConnectPage, TheFillingPageScrollsLongListsInsideTheCards) {
  clearRecents();
  connectRig r({1280, 620});
  for (int i = 0; i < 6; ++i) r.h->state->remember("10.0.0." + std::to_string(i + 1) + ":9150", "k");
  r.frame();
  r.frame();
  vyrHome& h = *r.h;
  ASSERT_EQ(h.fs.prefs.Recents.size(), 6u);
  EXPECT_EQ(h.pad.recent, 0);
  EXPECT_EQ(h.pad.lan, 0);
  EXPECT_FALSE(h.fillPair) << "set only while the page draws";
  // The first rows are on screen; the last ones are out of the card's view
  // (the list lays out only what shows).
  ASSERT_TRUE(r.fr.rectOf(&recentAt(h, 0).row));
  EXPECT_FALSE(r.fr.rectOf(&recentAt(h, 5).row));
  // A wheel over the card brings the last row into view.
  const gui::PointF over = r.fr.centreOf(&recentAt(h, 0).row);
  for (int i = 0; i < 10; ++i) {
    r.fr.scroll(over, {0, 120});
    r.frame();
  }
  r.frame();
  ASSERT_TRUE(r.fr.rectOf(&recentAt(h, 5).row));
  EXPECT_LT(r.fr.rectOf(&recentAt(h, 5).row)->max.y, 620);
  // The page's own list is not used: the Refresh chip stays put.
  EXPECT_TRUE(r.fr.rectOf(&h.scanLANBtn));
}

// ---- Quick connect card.

TEST_F(ConnectPage, QuickConnectCardShowsTheCheckItsErrorsAndTheKey) {
  clearRecents();
  connectRig r;
  vyrHome& h = *r.h;
  r.frame();
  // The key field holds the built-in key, masked; the toggle shows it.
  EXPECT_EQ(h.keyEd.text(), "738261");
  EXPECT_FALSE(r.shows("738261"));
  ASSERT_TRUE(r.click(&h.keyEyeBtn));
  EXPECT_TRUE(h.keyReveal);
  EXPECT_TRUE(r.shows("738261"));
  ASSERT_TRUE(r.click(&h.keyEyeBtn));
  EXPECT_FALSE(r.shows("738261"));
  // The toggle's icon is in the text colour while the field holds anything,
  // hidden or shown, and muted while it is empty.
  auto inkPixels = [&](gui::Color ink) {
    r.frame();
    auto px = r.fr.render(gui::Color::rgb(0x000000));
    const auto box = *r.fr.rectOf(&h.keyEyeBtn);
    int n = 0;
    for (int y = int(box.min.y); y < int(box.max.y); ++y)
      for (int x = int(box.min.x); x < int(box.max.x); ++x) {
        const gui::Color c = px->at(x, y);
        if (std::abs(c.r - ink.r) + std::abs(c.g - ink.g) + std::abs(c.b - ink.b) < 24) ++n;
      }
    return n;
  };
  const auto& pal = theme::homePalette();
  h.keyEd.setText("7");
  EXPECT_GT(inkPixels(pal.homeText), 5);
  EXPECT_EQ(inkPixels(pal.homeMuted), 0);
  h.keyEd.setText("");
  EXPECT_EQ(inkPixels(pal.homeText), 0);
  EXPECT_GT(inkPixels(pal.homeMuted), 5);
  // Enter in the key field starts nothing.
  h.targetEd.setText("10.0.0.9");
  ASSERT_TRUE(r.click(static_cast<gui::Editor*>(&h.keyEd)));
  r.fr.key(gui::Key::Return);
  r.frame();
  r.frame();
  EXPECT_TRUE(r.probed.empty());
  // An empty target: the sentence; a failed check's message wins over it.
  h.targetEd.setText("");
  ASSERT_TRUE(r.click(&h.connectBtn));
  EXPECT_TRUE(r.shows("Enter a remote ID or LAN address."));
  {
    std::unique_lock lk(h.state->mu);
    h.state->dialErr = "Nothing answered at 10.0.0.9:9150 — check the address.";
  }
  r.frame();
  EXPECT_TRUE(r.shows("Nothing answered at 10.0.0.9:9150"));
  EXPECT_FALSE(r.shows("Enter a remote ID or LAN address."));
  // While a check runs the button says so.
  {
    std::unique_lock lk(h.state->mu);
    h.state->dialErr.clear();
    h.state->dialing = true;
  }
  r.frame();
  EXPECT_TRUE(r.shows("Checking…"));
  {
    std::unique_lock lk(h.state->mu);
    h.state->dialing = false;
  }
  // Wide: the button at its own width beside the key; narrow: full width.
  r.frame();
  const auto wide = *r.fr.rectOf(&h.connectBtn);
  const auto keyWide = *r.fr.rectOf(&h.keyEyeBtn);
  EXPECT_LT(wide.width(), 200);
  EXPECT_NEAR(wide.min.y, keyWide.min.y, 40);
  gui::test::Frame narrow({400, 2000});
  narrow.layout(gui::Constraints{{0, 0}, {400, 1000000}}, [&](gui::Context& c) { return quickConnectCard(h, c); });
  const auto full = *narrow.rectOf(&h.connectBtn);
  EXPECT_GT(full.width(), 400 - 2 * 18 - 4);
  EXPECT_GT(full.min.y, narrow.rectOf(&h.keyEyeBtn)->max.y);
}

// ---- Connectivity test card.

// What the chip tests for a typed target; a press starts the test on a
// model of that host and port (only loopback targets are pressed here, so
// no test leaves the machine), and an empty field starts nothing.
TEST_F(ConnectPage, TheTestChipSplitsHostAndPort) {
  struct Case {
    const char* typed;
    const char* host;
    int port;
  } cases[] = {{"127.0.0.1:5000", "127.0.0.1", 5000},
               {" 127.0.0.1 ", "127.0.0.1", 9150},
               {"127.0.0.1:ab", "127.0.0.1:ab", 9150},
               {"127.0.0.1:-5", "127.0.0.1:-5", 9150},
               {"[::1]:7000", "::1", 7000},
               {"123 456 7890", "123 456 7890", 9150},
               {"1234567890", "1234567890", 9150}};
  for (const auto& c : cases) {
    const diagEndpoint e = diagTarget(c.typed);
    EXPECT_EQ(e.host, c.host) << c.typed;
    EXPECT_EQ(e.port, c.port) << c.typed;
  }
  connectRig r;
  vyrHome& h = *r.h;
  r.frame();
  for (const char* typed : {"127.0.0.1:5000", "127.0.0.1", "[::1]:7000"}) {
    h.targetEd.setText(typed);
    ASSERT_TRUE(r.click(&h.diagBtn)) << typed;
    ASSERT_TRUE(h.diagApp) << typed;
    const diagEndpoint want = diagTarget(typed);
    std::lock_guard lk(h.diagApp->mu);
    EXPECT_EQ(h.diagApp->host, want.host) << typed;
    EXPECT_EQ(h.diagApp->port, want.port) << typed;
  }
  // An empty field starts nothing and keeps the last model.
  AppPtr last = h.diagApp;
  h.targetEd.setText("   ");
  ASSERT_TRUE(r.click(&h.diagBtn));
  EXPECT_EQ(h.diagApp, last);
  EXPECT_TRUE(h.state->waitTasks(30s));
}

// A real test against loopback: a listener that never answers keeps it
// running (chip, bar, step, 80 ms frames); a second press replaces it; a
// host double answers, and the card ends with every line and the verdict.
TEST_F(ConnectPage, TheTestCardFollowsARealTestToItsVerdict) {
  clearRecents();
  connectRig r;
  vyrHome& h = *r.h;
  testkit::LoopServer silent([](boost::asio::ip::tcp::socket& s) {
    char b[256];
    boost::system::error_code ec;
    while (!ec) s.read_some(boost::asio::buffer(b), ec);
  });
  r.frame();
  EXPECT_FALSE(diagBusy(h));
  const auto before = r.frame().size.h;
  h.targetEd.setText("127.0.0.1:" + std::to_string(silent.port()));
  ASSERT_TRUE(r.click(&h.diagBtn));
  AppPtr first = h.diagApp;
  ASSERT_TRUE(first);
  ASSERT_TRUE(eventually([&] { return silent.accepted() >= 1; }));
  r.frame();
  EXPECT_TRUE(diagBusy(h));
  EXPECT_TRUE(r.shows("Testing…"));
  EXPECT_TRUE(r.shows("CONNECTION TEST"));
  EXPECT_TRUE(r.shows("Encryption key"));
  ASSERT_TRUE(r.fr.state().redrawAt.has_value());
  EXPECT_LE(*r.fr.state().redrawAt - r.fr.now, std::chrono::milliseconds(80));
  {
    auto t = r.fr.texts();
    EXPECT_TRUE(std::any_of(t.begin(), t.end(), [](const std::string& s) { return s.starts_with("›  "); }));
  }

  // A host double: a new press starts a new model, and only it is shown.
  testkit::HostDouble host;
  h.targetEd.setText("127.0.0.1:" + std::to_string(host.port()));
  ASSERT_TRUE(r.click(&h.diagBtn));
  ASSERT_NE(h.diagApp, first);
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lk(h.diagApp->mu);
    return !h.diagApp->connTest.diagVerdict.empty() && !h.diagApp->connTest.diagRunning;
  }, 30s));
  EXPECT_FALSE(diagBusy(h));
  diagnostics done;
  {
    std::lock_guard lk(h.diagApp->mu);
    done = h.diagApp->connTest;
  }
  ASSERT_FALSE(done.diagVerdict.empty());
  const auto direct = std::find_if(done.diag.begin(), done.diag.end(),
                                   [](const diagLine& l) { return l.Label.starts_with("Direct"); });
  ASSERT_NE(direct, done.diag.end());
  EXPECT_TRUE(direct->OK) << direct->Detail;
  r.frame();
  EXPECT_TRUE(r.shows("Test first"));
  EXPECT_FALSE(r.fr.state().redrawAt.has_value() && *r.fr.state().redrawAt - r.fr.now <= std::chrono::milliseconds(80))
      << "a finished test asks for no more frames";
  for (const auto& l : done.diag) {
    const std::string line = "  " + l.Label + (l.Detail.empty() ? "" : "  ·  " + l.Detail);
    EXPECT_TRUE(r.shows(line)) << line;
  }
  EXPECT_TRUE(r.shows(done.diagVerdict.substr(0, done.diagVerdict.find('\n'))));
  EXPECT_GT(r.frame().size.h, 0);
  (void)before;
  EXPECT_TRUE(h.state->waitTasks(30s));
}

// In Macedonian the connectivity test's lines (names and details), its
// tally and its verdict are said in Macedonian, and so is the check of a
// target where nothing answers.
TEST_F(ConnectPage, TheTestAndTheTargetCheckSpeakTheUsersLanguage) {
  clearRecents();
  connectRig r({1280, 800});
  vyrHome& h = *r.h;
  uitext::Set("mk");
  auto back = base::defer([] { uitext::Set("en"); });
  testkit::HostDouble host;
  r.frame();
  h.targetEd.setText("127.0.0.1:" + std::to_string(host.port()));
  ASSERT_TRUE(r.click(&h.diagBtn));
  ASSERT_TRUE(h.diagApp);
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lk(h.diagApp->mu);
    return !h.diagApp->connTest.diagVerdict.empty() && !h.diagApp->connTest.diagRunning;
  }, 30s));
  diagnostics done;
  {
    std::lock_guard lk(h.diagApp->mu);
    done = h.diagApp->connTest;
  }
  ASSERT_EQ(done.diag.size(), 2u);
  EXPECT_EQ(done.diag[0].Label, "Клуч за шифрирање");
  EXPECT_TRUE(done.diag[0].Detail.starts_with("се користи")) << done.diag[0].Detail;
  EXPECT_EQ(done.diag[1].Label, "Директно · LAN/домаќин");
  EXPECT_NE(done.diag[1].Detail.find(" — достапен за "), std::string::npos) << done.diag[1].Detail;
  EXPECT_TRUE(done.diagVerdict.starts_with("2/2 проверки поминаа. ОК: Клуч за шифрирање, Директно · LAN/домаќин."))
      << done.diagVerdict;
  EXPECT_NE(done.diagVerdict.find("Достапно е директно P2P"), std::string::npos) << done.diagVerdict;
  r.frame();
  EXPECT_TRUE(r.shows("Директно · LAN/домаќин"));
  EXPECT_TRUE(r.shows("2/2 проверки поминаа."));
  EXPECT_FALSE(r.shows("checks passed"));
  EXPECT_FALSE(r.shows("reachable in"));

  // Nothing listens on a port that was free a moment ago.
  auto l = net::listenTcp(*net::Addr::parse("127.0.0.1:0"));
  ASSERT_TRUE(l);
  const int closed = (*l)->addr().port;
  (void)(*l)->close();
  EXPECT_EQ(probeVYRTarget("127.0.0.1:" + std::to_string(closed)),
            "Ништо не одговори на 127.0.0.1:" + std::to_string(closed) +
                " — проверете ја адресата и дали VYR работи и споделува на таа машина.");
}

// A finished test: a passed and a failed line with and without a detail,
// and a verdict of two paragraphs; no frames are asked for.
TEST_F(ConnectPage, AFinishedTestShowsItsMarksAndItsVerdict) {
  clearRecents();
  theme::Set(theme::Nightshine);
  connectRig r({1280, 800});
  vyrHome& h = *r.h;
  h.diagApp = newApp("10.0.0.9", 9150, "", false);
  {
    std::lock_guard lk(h.diagApp->mu);
    h.diagApp->connTest.diag = {{"Encryption key", true, ""}, {"Direct · LAN/host", false, "nothing answered"}};
    h.diagApp->connTest.diagVerdict = "1/2 checks passed.\n\nHost not reachable.";
  }
  r.frame();
  r.frame();
  EXPECT_TRUE(r.shows("  Encryption key"));
  EXPECT_FALSE(r.shows("Encryption key  ·"));
  EXPECT_TRUE(r.shows("  Direct · LAN/host  ·  nothing answered"));
  EXPECT_TRUE(r.shows("Host not reachable."));
  EXPECT_TRUE(r.shows("\u00d7"));
  EXPECT_TRUE(r.shows("\u2713"));
  // No frame is asked for before the LAN card's rescan falls due.
  EXPECT_FALSE(r.fr.state().redrawAt.has_value() && *r.fr.state().redrawAt - r.fr.now < 29s);
  // The marks are drawn in their colours (smoothed at their edges): a red
  // one for the failed line, a green one for the passed line.
  auto px = r.fr.render(gui::Color::rgb(0x000000));
  const auto chip = *r.fr.rectOf(&h.diagBtn);
  int reds = 0, greens = 0;
  for (int y = int(chip.max.y); y < int(chip.max.y) + 120; ++y)
    for (int x = int(chip.min.x); x < int(chip.min.x) + 16; ++x) {
      const gui::Color c = px->at(x, y);
      if (c.r > c.g + 60 && c.r > c.b + 60) ++reds;
      if (c.g > c.r + 60 && c.g > c.b + 20) ++greens;
    }
  EXPECT_GT(reds, 3);
  EXPECT_GT(greens, 3);
  ASSERT_TRUE(gui::writePNG(*px, gui::test::shotDir() + "/home-connect-test-failed.png"));
}

TEST_F(ConnectPage, TheRunningStepAndTheBarMoveWithTheFrameTime) {
  using ms = std::chrono::milliseconds;
  const gui::Time t0{ms(1'700'000'000'000)};  // a multiple of 400 ms and of 1400 ms? checked below
  const auto base = t0 - ms(std::chrono::duration_cast<ms>(t0.time_since_epoch()).count() % 16800);
  struct Step {
    const char* current;
    int atMs;
    const char* text;
  } steps[] = {{"Relay (lookup)", 0, "›  Relay (lookup)."},
               {"Relay (lookup)", 400, "›  Relay (lookup).."},
               {"Relay (lookup)", 800, "›  Relay (lookup)..."},
               {"Relay (lookup)", 1200, "›  Relay (lookup)."},
               {"Probing…", 0, "›  Probing."},
               {"Probing... ", 400, "›  Probing.."},
               {"", 800, "›  Testing..."}};
  for (const auto& s : steps) EXPECT_EQ(diagStepText(s.current, base + ms(s.atMs)), s.text) << s.current << s.atMs;

  // The bar: a track, and a segment 30 % wide that enters at the left.
  theme::Set(theme::Nightshine);
  const auto& p = theme::homePalette();
  struct Bar {
    int atMs;
    int inside, outside;  // x of a segment pixel, x of a track pixel (-1: none)
  } bars[] = {{0, -1, 50}, {350, 80, 150}, {1050, 320, 100}};
  for (const auto& b : bars) {
    gui::test::Frame f({400, 3}, {}, base + ms(b.atMs));
    f.layout([](gui::Context& c) { return diagProgressBar(c); });
    auto px = f.render(gui::Color::rgb(0x000000));
    const gui::Color seg = px->at(b.inside < 0 ? 0 : b.inside, 1);
    if (b.inside >= 0)
      EXPECT_EQ(seg, p.homeAccent) << b.atMs;
    else
      EXPECT_NE(seg, p.homeAccent) << b.atMs;
    EXPECT_NE(px->at(b.outside, 1), p.homeAccent) << b.atMs;
    EXPECT_NE(px->at(b.outside, 1), gui::Color::rgb(0x000000)) << "the track shows " << b.atMs;
  }
}

// ---- Recent rows.

std::tm tmOf(int year, int mon, int day, int hour, int min) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = mon - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = min;
  t.tm_isdst = -1;
  return t;
}
base::WallTime at(int year, int mon, int day, int hour, int min) {
  std::tm t = tmOf(year, mon, day, hour, min);
  return std::chrono::system_clock::from_time_t(std::mktime(&t));
}

TEST_F(ConnectPage, RecentWhenWordsTheLastUse) {
  uitext::Set("en");
  const auto now = at(2026, 3, 10, 14, 5);
  struct Case {
    base::WallTime t;
    const char* text;
  } cases[] = {{at(2026, 3, 10, 14, 5), "today 14:05"},   {at(2026, 3, 10, 0, 0), "today 00:00"},
               {at(2026, 3, 9, 23, 59), "yesterday"},     {at(2026, 3, 9, 0, 0), "yesterday"},
               {at(2026, 3, 8, 23, 59), "8 March"},       {at(2026, 1, 5, 9, 0), "5 January"},
               {at(2025, 12, 31, 12, 0), "31 December 2025"}, {at(2026, 3, 11, 8, 0), "today 08:00"}};
  for (const auto& c : cases) EXPECT_EQ(recentWhen(c.t, now), c.text) << c.text;
}

TEST_F(ConnectPage, RecentRowsNameTheTargetWithItsNicknameBookNameAndKey) {
  clearRecents();
  uitext::Set("en");
  const auto now = at(2026, 3, 10, 14, 5);
  setNick("Front desk", {"123 456 7890"});
  setNick("laptop", {"10.0.0.5"});
  // The address book's name for an address: the viewer's saved hosts.
  ASSERT_TRUE(savePrefsField([](prefs& pr) {
    pr.Book = {bookEntry{.Addr = "10.0.0.5:9150", .Name = "LAPTOP"}, bookEntry{.Addr = "10.0.0.6:9150", .Name = "Kitchen PC"}};
  }));
  dropNicknameCache();
  dropNickCache();
  struct Case {
    vyrRecent r;
    const char* title;
    const char* detail;
  } cases[] = {
      {{"1234567890", {}, ""}, "Front desk", "1234567890"},
      {{"10.0.0.5:9150", at(2026, 3, 10, 9, 30), "k"}, "laptop", "10.0.0.5:9150 · last used today 09:30 · key remembered"},
      {{"10.0.0.6:9150", {}, "   "}, "Kitchen PC", "10.0.0.6:9150"},
      // Sealed under a per-user key that is gone: no key, and the row says so.
      {{"10.0.0.8:9150", {}, "vyrsec1:c2VhbGVkIHdpdGggYSBnb25lIGtleQ=="}, "10.0.0.8:9150",
       "saved key can no longer be read"},
      {{"10.0.0.7:9150", at(2026, 3, 9, 23, 59), ""}, "10.0.0.7:9150", "last used yesterday"},
  };
  for (const auto& c : cases) {
    const recentText t = recentRowText(c.r, now);
    EXPECT_EQ(t.title, c.title) << c.r.Target;
    EXPECT_EQ(t.detail, c.detail) << c.r.Target;
  }
}

// A double click on a recent row's Remove, as a mouse makes one, only arms
// it; a click of its own after the double-click time forgets that row.
TEST_F(ConnectPage, ADoubleClickOnARecentRowsRemoveOnlyArmsIt) {
  clearRecents();
  connectRig r;
  vyrHome& h = *r.h;
  r.recents({{"10.0.0.5:9150", ""}, {"10.0.0.6:9150", ""}, {"10.0.0.7:9150", ""}});
  r.frame();
  ASSERT_EQ(h.fs.prefs.Recents.size(), 3u);
  std::size_t left = 3;
  for (auto gap : {30ms, 150ms, 300ms}) {
    SCOPED_TRACE(std::to_string(gap.count()) + " ms");
    const std::string target = h.fs.prefs.Recents.at(0).Target;
    ASSERT_TRUE(doubleClickOn(r, &recentAt(h, 0).forget, gap));
    EXPECT_EQ(h.state->frame().prefs.Recents.size(), left) << "a double click forgot the row";
    EXPECT_EQ(h.armedRecent, target);
    EXPECT_TRUE(r.shows("Remove?"));
    ASSERT_TRUE(r.click(&recentAt(h, 0).forget));
    --left;
    ASSERT_EQ(h.state->frame().prefs.Recents.size(), left);
    for (const auto& rec : h.state->frame().prefs.Recents) EXPECT_NE(rec.Target, target);
    r.frame();
  }
}

// The presence dot, the Remove wording and the nickname editor on the page.
TEST_F(ConnectPage, RecentRowsShowPresenceAndEditTheNickname) {
  clearRecents();
  theme::Set(theme::Nightshine);
  setNick("", {"10.0.0.5", "2223334444", "1112223333"});
  connectRig r;
  vyrHome& h = *r.h;
  r.recents({{"10.0.0.5:9150", ""}, {"222 333 4444", "k2"}, {"1112223333", ""}});
  {
    std::lock_guard lk(r.mu);
    r.presence = {{"1112223333", true}, {"2223334444", false}, {"10.0.0.5:9150", true}};
  }
  r.frame();
  ASSERT_TRUE(eventually([&] { return h.state->frame().recentOnline.size() == 3; }));
  r.frame();
  ASSERT_EQ(h.fs.prefs.Recents.size(), 3u);
  // Rows: 0 = 1112223333 (online), 1 = 222 333 4444 (offline), 2 = address.
  const auto& vp = theme::viewerPalette();
  const auto& p = theme::homePalette();
  // The dot sits 9 dp left of the row's text, which it pushes right by
  // 17 dp (8 dp of dot and 9 dp of gap).
  auto dotColour = [&](std::size_t i) {
    const auto box = *r.fr.rectOf(&recentAt(h, i).row);
    auto px = r.fr.render(gui::Color::rgb(0x000000));
    return px->at(int(box.min.x) - 9 - 4, int((box.min.y + box.max.y) / 2));
  };
  auto textX = [&](std::size_t i) { return int(r.fr.rectOf(&recentAt(h, i).row)->min.x); };
  EXPECT_EQ(dotColour(0), vp.ok);
  EXPECT_EQ(dotColour(1), p.homeLine);
  EXPECT_EQ(textX(2) + 17, textX(0)) << "an address has no dot, though the map holds its text";
  // An ID without an entry: no dot.
  {
    std::unique_lock lk(h.state->mu);
    h.state->recentOnline.erase("1112223333");
  }
  r.frame();
  EXPECT_EQ(textX(0), textX(2));
  EXPECT_EQ(textX(1), textX(2) + 17);

  // Remove arms the row, and it reads so.
  ASSERT_TRUE(r.click(&recentAt(h, 2).forget));
  EXPECT_TRUE(r.shows("Remove?"));
  // Nick opens the editor on the row with the current nickname; the row's
  // buttons go while it is open; Save stores it and the title follows.
  setNick("Old name", {"2223334444"});
  ASSERT_TRUE(r.click(&recentAt(h, 1).nick));
  EXPECT_EQ(h.nickEditing, "222 333 4444");
  EXPECT_EQ(h.nickEd.text(), "Old name");
  EXPECT_TRUE(r.fr.rectOf(&h.nickSaveBtn));
  EXPECT_FALSE(r.fr.rectOf(&recentAt(h, 1).go));
  EXPECT_TRUE(r.fr.rectOf(&recentAt(h, 0).go));
  h.nickEd.setText("  Reception  ");
  ASSERT_TRUE(r.click(&h.nickSaveBtn));
  EXPECT_EQ(h.nickEditing, "");
  ASSERT_TRUE(h.state->flushSaves(20s));
  EXPECT_EQ(nickFor("2223334444"), "Reception");
  r.frame();
  EXPECT_TRUE(r.shows("Reception"));
  // Cancel writes nothing; Enter in the field saves.
  ASSERT_TRUE(r.click(&recentAt(h, 2).nick));
  h.nickEd.setText("router");
  ASSERT_TRUE(r.click(&h.nickCancelBtn));
  EXPECT_EQ(nickFor("10.0.0.5:9150"), "");
  ASSERT_TRUE(r.click(&recentAt(h, 2).nick));
  h.nickEd.setText("router");
  r.fr.key(gui::Key::Return);
  r.frame();
  r.frame();
  EXPECT_EQ(h.nickEditing, "");
  ASSERT_TRUE(h.state->flushSaves(20s));
  EXPECT_EQ(nickFor("10.0.0.5"), "router");
  // A nickname of blanks removes it.
  ASSERT_TRUE(r.click(&recentAt(h, 2).nick));
  h.nickEd.setText("   ");
  ASSERT_TRUE(r.click(&h.nickSaveBtn));
  ASSERT_TRUE(h.state->flushSaves(20s));
  EXPECT_EQ(nickFor("10.0.0.5"), "");
}

// Recents remembered from the page, renamed and forgotten are what a new
// Home finds after a restart.
TEST_F(ConnectPage, RecentsAndNicknamesSurviveARestart) {
  clearRecents();
  {
    connectRig r;
    vyrHome& h = *r.h;
    r.frame();
    for (const char* t : {"10.0.0.5", "10.0.0.6", "10.0.0.7"}) {
      h.targetEd.setText(t);
      ASSERT_TRUE(r.click(&h.connectBtn));
      ASSERT_TRUE(eventually([&] {
        r.frame();
        return !h.fs.dialing;
      }));
    }
    r.frame();
    ASSERT_EQ(h.fs.prefs.Recents.size(), 3u);
    // Rename the newest, forget the oldest with two presses.
    ASSERT_TRUE(r.click(&recentAt(h, 0).nick));
    h.nickEd.setText("printer room");
    ASSERT_TRUE(r.click(&h.nickSaveBtn));
    ASSERT_TRUE(r.click(&recentAt(h, 2).forget));
    ASSERT_TRUE(r.click(&recentAt(h, 2).forget));
    ASSERT_TRUE(eventually([&] { return h.state->frame().prefs.Recents.size() == 2; }));
  }
  dropNickCache();
  connectRig again;
  again.frame();
  ASSERT_EQ(again.h->fs.prefs.Recents.size(), 2u);
  EXPECT_EQ(again.h->fs.prefs.Recents[0].Target, "10.0.0.7");
  EXPECT_EQ(again.h->fs.prefs.Recents[1].Target, "10.0.0.6");
  EXPECT_TRUE(again.shows("printer room"));
  EXPECT_FALSE(again.shows("10.0.0.5"));
  EXPECT_EQ(again.h->targetEd.text(), "10.0.0.7");
}

// ---- LAN card.

TEST_F(ConnectPage, LanRowsAndStatusWordTheScan) {
  clearRecents();
  uitext::Set("en");
  setNick("Nas", {"10.0.0.40"});
  struct Row {
    lanaddr::peerInfo p;
    const char* title;
    const char* detail;
    const char* target;
  } rows[] = {
      {{"1111111111", "  alpha ", "10.0.0.9", 0, ""}, "alpha", "10.0.0.9", "10.0.0.9"},
      {{"1111111112", "", "10.0.0.10", 9150, "3.0.38"}, "VYR device", "10.0.0.10:9150 · v3.0.38", "10.0.0.10:9150"},
      {{"1111111113", "beta", "fe80::1", 9151, ""}, "beta", "[fe80::1]:9151", "[fe80::1]:9151"},
      {{"1111111114", "storage", "10.0.0.40", 9150, ""}, "Nas", "storage · 10.0.0.40:9150", "10.0.0.40:9150"},
      {{"1111111115", "NAS", "10.0.0.40", 0, ""}, "NAS", "10.0.0.40", "10.0.0.40"},
      {{"1111111116", "bad\x1b[2Jname", "10.0.0.41", 0, ""}, "bad[2Jname", "10.0.0.41", "10.0.0.41"},
  };
  for (const auto& r : rows) {
    const recentText t = lanRowText(r.p);
    EXPECT_EQ(t.title.find('\x1b'), std::string::npos);
    EXPECT_EQ(t.title, r.title) << r.p.Name;
    EXPECT_EQ(t.detail, r.detail) << r.p.Name;
    EXPECT_EQ(lanPeerAddress(r.p), r.target) << r.p.Name;
  }
  struct Status {
    int peers;
    bool scanning, scanned;
    const char* text;
  } statuses[] = {{0, false, false, ""},          {0, true, false, "scanning…"},
                  {0, false, true, "none found"}, {0, true, true, "none found · scanning…"},
                  {2, false, true, "2 found"},    {1, true, true, "1 found · scanning…"}};
  for (const auto& s : statuses) {
    vyrFrameSnap fs;
    fs.lanPeers.resize(std::size_t(s.peers));
    fs.lanScanning = s.scanning;
    fs.lanScanned = s.scanned;
    EXPECT_EQ(lanStatusText(fs), s.text);
  }
}

// The note of an empty list before and after the first scan, which the
// Connect page starts by itself when it first shows; a device that Refresh
// finds appears and connects with the key field's key.
TEST_F(ConnectPage, TheLanCardListsWhatTheScanFindsAndConnectsToIt) {
  clearRecents();
  std::promise<void> letScan;
  std::shared_future<void> scanMay = letScan.get_future().share();
  std::atomic<int> scans{0};
  connectRig r({1280, 800}, [&](base::Duration) {
    if (scans++ == 0) scanMay.wait();  // the first scan waits for the test
    std::lock_guard lk(r.mu);
    return r.peers;
  });
  vyrHome& h = *r.h;
  r.frame();
  EXPECT_TRUE(r.shows("Looking across your local network…"));
  // The page the Home opens on scans without a click, once.
  ASSERT_TRUE(eventually([&] { return scans.load() == 1; }));
  EXPECT_TRUE(h.state->frame().lanScanning);
  r.frame();
  r.frame();
  EXPECT_TRUE(r.shows("scanning…"));
  letScan.set_value();
  ASSERT_TRUE(eventually([&] { return h.state->frame().lanScanned; }));
  EXPECT_EQ(scans.load(), 1);
  r.frame();
  EXPECT_TRUE(r.shows("none found"));
  EXPECT_TRUE(r.shows("No other VYR devices were found."));
  {
    std::lock_guard lk(r.mu);
    r.peers = {{"5556667777", "Workshop", "10.0.0.77", 9150, "3.0.38"}};
  }
  ASSERT_TRUE(r.click(&h.scanLANBtn));
  ASSERT_TRUE(eventually([&] { return h.state->frame().lanPeers.size() == 1; }));
  r.frame();
  EXPECT_TRUE(r.shows("1 found"));
  EXPECT_TRUE(r.shows("Workshop"));
  h.keyEd.setText(" 4321 ");
  ASSERT_TRUE(r.click(&lanPeerAt(h, 0)));
  ASSERT_TRUE(eventually([&] {
    r.frame();
    return !r.opened.empty();
  }));
  EXPECT_EQ(r.opened[0], (std::pair<std::string, std::string>{"10.0.0.77:9150", "4321"}));
  EXPECT_EQ(h.targetEd.text(), "10.0.0.77:9150");
  EXPECT_EQ(h.fs.prefs.Recents.at(0).Target, "10.0.0.77:9150");
}

// A double click as a hand makes it on the second recent target's Connect:
// the first click connects it, the list puts it first and draws the other
// target's row where it was, and the second press (30 to 300 ms after the
// first) connects nothing else.
TEST_F(ConnectPage, ADoubleClickOnTheSecondRecentConnectsOnlyIt) {
  for (auto gap : {30ms, 150ms, 300ms}) {
    SCOPED_TRACE(gap.count());
    clearRecents();
    connectRig r({1280, 800});
    vyrHome& h = *r.h;
    r.recents({{"10.0.0.5:9150", "k5"}, {"10.0.0.6:9150", "k6"}});
    r.frame();
    r.frame();
    ASSERT_EQ(h.fs.prefs.Recents.size(), 2u);
    ASSERT_EQ(h.fs.prefs.Recents[1].Target, "10.0.0.5:9150");
    const gui::PointF at = r.fr.centreOf(&recentAt(h, 1).go);
    r.fr.move(at);
    r.fr.press(at);
    r.frame();
    r.clk.advance(20ms);
    r.fr.release(at);
    r.frame();
    ASSERT_TRUE(eventually([&] {
      r.frame();
      return !r.opened.empty();
    }));
    r.frame();
    ASSERT_EQ(h.fs.prefs.Recents[0].Target, "10.0.0.5:9150");
    ASSERT_EQ(r.fr.centreOf(&recentAt(h, 1).go).y, at.y) << "the other target's row is drawn where it was";
    r.clk.advance(gap - 20ms);
    r.fr.press(at);
    r.frame();
    r.clk.advance(20ms);
    r.fr.release(at);
    r.frame();
    r.frame();
    ASSERT_TRUE(h.state->waitTasks(20s));
    for (int i = 0; i < 3; ++i) r.frame();
    EXPECT_EQ(r.opened, (std::vector<std::pair<std::string, std::string>>{{"10.0.0.5:9150", "k5"}}));
    EXPECT_EQ(h.fs.prefs.Recents[0].Target, "10.0.0.5:9150");
    EXPECT_EQ(h.targetEd.text(), "10.0.0.5:9150");
  }
}

// A LAN row's click acts only on the peer it was pressed on: when a scan
// that ended between the press and the release drew the list in another
// order, the release falls on another peer's row and connects neither.
TEST_F(ConnectPage, ALanRowConnectsThePeerItWasPressedOn) {
  clearRecents();
  connectRig r({1280, 800});
  vyrHome& h = *r.h;
  const lanaddr::peerInfo a{"5556667771", "Alpha", "10.0.0.71", 9150, ""},
      b{"5556667772", "Bravo", "10.0.0.72", 9150, ""};
  {
    std::lock_guard lk(r.mu);
    r.peers = {a, b};
  }
  ASSERT_TRUE(r.click(&h.scanLANBtn));
  ASSERT_TRUE(eventually([&] { return h.state->frame().lanPeers.size() == 2; }));
  r.frame();
  ASSERT_EQ(h.fs.lanPeers[1].Name, "Bravo");
  const gui::PointF at = r.fr.centreOf(&lanPeerAt(h, 1));
  r.fr.move(at);
  r.fr.press(at);
  r.frame();
  {
    std::lock_guard lk(r.mu);
    r.peers = {b, a};
  }
  h.state->beginScanLAN();
  ASSERT_TRUE(eventually([&] {
    const auto f = h.state->frame();
    return !f.lanScanning && f.lanPeers.at(0).Name == "Bravo";
  }));
  r.frame();
  r.clk.advance(100ms);
  r.fr.release(at);
  r.frame();
  r.frame();
  ASSERT_TRUE(h.state->waitTasks(20s));
  r.frame();
  EXPECT_TRUE(r.opened.empty());
  EXPECT_EQ(h.targetEd.text(), "");
  // Pressed and released on it (a click of its own, a moment later), the
  // row connects its own peer.
  r.clk.advance(1s);
  ASSERT_TRUE(r.click(&lanPeerAt(h, 1)));
  ASSERT_TRUE(eventually([&] {
    r.frame();
    return !r.opened.empty();
  }));
  EXPECT_EQ(r.opened[0].first, "10.0.0.71:9150");
}

// While the Connect page shows, the LAN is scanned again 30 s after the
// last scan ended; on another page it is not, and coming back scans at
// once when that time has passed.
TEST_F(ConnectPage, TheLanIsScannedAgainEveryThirtySecondsWhileThePageShows) {
  clearRecents();
  std::atomic<int> scans{0};
  connectRig r({1280, 800}, [&](base::Duration) {
    ++scans;
    return std::vector<lanaddr::peerInfo>{};
  });
  vyrHome& h = *r.h;
  auto scanned = [&](int n) {
    return eventually([&] {
      r.frame();
      const auto f = h.state->frame();
      return scans.load() == n && f.lanScanned && !f.lanScanning;
    });
  };
  r.frame();
  ASSERT_TRUE(scanned(1));
  struct step {
    const char* what;
    std::chrono::seconds wait;
    int page;
    int scans;
  } steps[] = {
      {"29 s later", 29s, pageConnect, 1},
      {"31 s after the first", 2s, pageConnect, 2},
      {"30 s on, on the Share page", 31s, pageShare, 2},
      {"back on the Connect page", 0s, pageConnect, 3},
      {"just after it", 1s, pageConnect, 3},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    h.section = s.page;
    r.clk.advance(s.wait);
    r.frame();
    ASSERT_TRUE(scanned(s.scans));
    r.frame();
    EXPECT_EQ(scans.load(), s.scans);
  }
}

// Nobody touches the page: a Host started after the viewer still appears,
// because the frame asks the window to wake for the rescan. The window is
// played as it works: it draws only when a frame (or a finished scan)
// asked for one, and at the moment asked; the model asks for none while
// nothing it shows changes.
TEST_F(ConnectPage, TheRescanWakesAWindowNobodyTouches) {
  clearRecents();
  connectRig r({1280, 800});
  vyrHome& h = *r.h;
  r.frame();
  ASSERT_TRUE(eventually([&] {
    const auto f = h.state->frame();
    return f.lanScanned && !f.lanScanning;
  }));
  r.frame();  // the finished scan's own redraw
  ASSERT_TRUE(r.shows("No other VYR devices were found."));
  {
    std::lock_guard lk(r.mu);
    r.peers = {{"5556667777", "Workshop", "10.0.0.77", 9150, "3.0.38"}};
  }
  const base::TimePoint start = r.clk.now();
  while (!r.shows("Workshop")) {
    const gui::FrameState s = r.fr.state();
    ASSERT_TRUE(s.redraw || s.redrawAt) << "the window sleeps for good with the Host unseen";
    if (s.redrawAt && *s.redrawAt > r.fr.now) r.clk.advance(std::chrono::ceil<base::Duration>(*s.redrawAt - r.fr.now));
    ASSERT_LT(r.clk.now() - start, 75s) << "no rescan within 75 s";
    r.frame();
    // A scan the frame started redraws the window when it ends.
    ASSERT_TRUE(eventually([&] { return !h.state->frame().lanScanning; }));
    if (h.state->frame().lanPeers.size() == 1) r.frame();
  }
  EXPECT_GE(r.clk.now() - start, 30s);
  EXPECT_LE(r.clk.now() - start, 31s);
}

// A real scan on a LAN of two network namespaces joined by a veth pair: a
// host component on the neighbour answers, and its row appears on the card.
TEST_F(ConnectPage, ADeviceOnARealLanAppearsOnTheCard) {
  clearRecents();
  std::promise<int> neighbourTid;
  std::promise<void> linkMoved, neighbourReady, scanDone;
  std::shared_future<void> moved = linkMoved.get_future().share(), ready = neighbourReady.get_future().share(),
                           done = scanDone.get_future().share();
  std::string neighbourWhy;
  std::thread neighbour([&] {
    neighbourWhy = testkit::inNewNetns([&] {
      neighbourTid.set_value(testkit::threadId());
      moved.wait();
      EXPECT_TRUE(testkit::ipCommand("addr add 10.31.0.2/24 brd + dev vb") && testkit::ipCommand("link set vb up"));
      EXPECT_TRUE(testkit::linkCarries("vb"));
      testkit::LanPeer host(net::Addr(net::IP::anyV4(), 9152));
      host.setReplies({{testkit::LanPeer::reply("5556667777", "Workshop", 9150, "3.0.38"), std::nullopt}});
      neighbourReady.set_value();
      done.wait();
    });
    if (!neighbourWhy.empty()) {
      neighbourTid.set_value(-1);
      neighbourReady.set_value();
    }
  });
  const int tid = neighbourTid.get_future().get();
  auto finish = base::defer([&] {
    scanDone.set_value();
    neighbour.join();
  });
  if (tid < 0) {
    linkMoved.set_value();
    GTEST_SKIP() << "network namespaces unavailable: " << neighbourWhy;
  }
  std::string why = testkit::inNewNetns([&] {
    const bool ok = testkit::ipCommand("link add va type veth peer name vb") &&
                    testkit::ipCommand("link set vb netns " + std::to_string(tid)) &&
                    testkit::ipCommand("addr add 10.31.0.1/24 brd + dev va") && testkit::ipCommand("link set va up");
    linkMoved.set_value();
    ASSERT_TRUE(ok);
    ready.wait();
    ASSERT_TRUE(testkit::linkCarries("va"));
    // The Home's own scan, as the program makes it; its tasks run in this
    // namespace.
    connectRig r({1280, 800}, [](base::Duration d) { return lanaddr::discoverPeers(d); });
    vyrHome& h = *r.h;
    r.frame();
    ASSERT_TRUE(r.click(&h.connectNav));  // the first scan starts with the Connect entry
    ASSERT_TRUE(eventually([&] { return h.state->frame().lanScanned; }, 30s));
    r.frame();
    ASSERT_EQ(h.fs.lanPeers.size(), 1u);
    EXPECT_TRUE(r.shows("Workshop"));
    EXPECT_TRUE(r.shows("10.31.0.2:9150 · v3.0.38"));
    ASSERT_TRUE(r.click(&lanPeerAt(h, 0)));
    ASSERT_TRUE(eventually([&] {
      r.frame();
      return !r.opened.empty();
    }));
    EXPECT_EQ(r.opened[0].first, "10.31.0.2:9150");
  });
  if (!why.empty()) {
    GTEST_SKIP() << "network namespaces unavailable: " << why;
  }
}

// ---- Pictures.

// The page in both arrangements and with a running test, in a dark and a
// light appearance, written as PNG files for a person to look at; the page
// background and the cards' surface have the mode's colours.
TEST_F(ConnectPage, PicturesOfBothArrangementsAndARunningTest) {
  clearRecents();
  auto back = base::defer([] { theme::Set(theme::Nightshine); });
  testkit::LoopServer silent([](boost::asio::ip::tcp::socket& s) {
    char b[256];
    boost::system::error_code ec;
    while (!ec) s.read_some(boost::asio::buffer(b), ec);
  });
  setNick("Reception", {"2223334444"});
  for (int mode : {int(theme::Nightshine), int(theme::Sunshine)}) {
    clearRecents();
    setNick("Reception", {"2223334444"});
    // Filling; scrolling with the pair (too low to fill); scrolling with
    // the cards stacked (too narrow for the pair).
    for (gui::Size size : {gui::Size{1280, 800}, gui::Size{1280, 560}, gui::Size{960, 800}}) {
      connectRig r(size);
      vyrHome& h = *r.h;
      h.applyTheme(mode);
      r.recents({{"10.0.0.5:9150", "k"}, {"222 333 4444", ""}});
      {
        std::lock_guard lk(r.mu);
        r.peers = {{"5556667777", "Workshop", "10.0.0.77", 9150, "3.0.38"},
                   {"5556667778", "", "10.0.0.78", 0, ""},
                   {"5556667779", "Front", "10.0.0.79", 9150, ""}};
      }
      ASSERT_TRUE(r.click(&h.scanLANBtn));
      ASSERT_TRUE(eventually([&] { return h.state->frame().lanPeers.size() == 3; }));
      h.targetEd.setText("127.0.0.1:" + std::to_string(silent.port()));
      const int seen = silent.accepted();
      ASSERT_TRUE(r.click(&h.diagBtn));
      ASSERT_TRUE(eventually([&] { return silent.accepted() > seen; }));
      r.clk.advance(3s);  // past the appearance toast
      r.frame();
      const char* arrangement = size.h == 560 ? "pair" : size.w == 960 ? "stacked" : "fill";
      auto px = r.fr.render(gui::Color::rgb(0x000000));
      const auto& p = theme::homePalette();
      EXPECT_EQ(px->at(size.w - 5, 5), p.homeBg) << mode;
      // Inside the recent card, right of its rows: the card's surface.
      const auto row = *r.fr.rectOf(&recentAt(h, 0).row);
      const auto go = *r.fr.rectOf(&recentAt(h, 0).go);
      EXPECT_EQ(px->at(int(go.max.x) + 13, int(row.min.y) - 20), p.homeSurface) << mode;
      EXPECT_TRUE(r.shows("CONNECTION TEST"));
      const std::string name = std::string("home-connect-") + arrangement + "-mode" + std::to_string(mode) + ".png";
      ASSERT_TRUE(gui::writePNG(*px, gui::test::shotDir() + "/" + name));
    }
  }
}

}  // namespace
