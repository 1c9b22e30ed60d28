// The session page: where the menu, the left column and the stage go for
// each dock mode, window shape, rail and section (pure, and measured in
// real frames), the widths of the left column at their threshold, the
// header's texts and colours, the access notice on the frame's clock, the
// version marker, and the dock and rail choices written in order and read
// back by a new tab.
#include <algorithm>

#include "net/tcp.hpp"
#include "theme/home_palette.hpp"
#include "theme/mode.hpp"
#include "selfupdate/version.hpp"
#include "tests/views/fixture.hpp"
#include "uitext/uitext.hpp"
#include "viewerapp/session/e2e_viewer.hpp"
#include "viewerapp/session/prefs.hpp"
#include "viewerapp/views/common/placement.hpp"
#include "viewerapp/views/common/sections.hpp"
#include "viewerapp/views/page/sessionpage.hpp"

using namespace viewtest;
using namespace viewerapp;

namespace {

// Compares whole drawn runs, so the caller must pass exactly one run. The header's status line is
// drawn in several: the text up to " ·", then "encrypted", then " · LAN". Asking for the joined
// line here finds nothing.
bool hasText(const gui::test::Frame& fr, std::string_view s) {
  for (const auto& t : fr.texts())
    if (t == s) return true;
  return false;
}
// The inputs of a status line, all named.
statusInputs si(bool client, connState s, std::string err = {}, std::string nick = {}, std::string name = {},
                std::string platform = {}, std::string version = {}, std::string fp = {}, std::string transport = {},
                pathTone tone = pathTone::muted, std::string own = "3.0.38") {
  statusInputs in;
  in.hasClient = client;
  in.state = s;
  in.errText = std::move(err);
  in.nick = std::move(nick);
  in.remoteName = std::move(name);
  in.platform = std::move(platform);
  in.version = std::move(version);
  in.fingerprint = std::move(fp);
  in.transport = std::move(transport);
  in.transportTone = tone;
  // The default own version is "3.0.38", so a case that passes another version without naming its
  // own counts as a mismatch; the live line in TextsInEveryLanguage, with "1.0", relies on that.
  // relinkLine stays unset, and the reconnect case fills it in itself.
  in.ownVersion = std::move(own);
  return in;
}

// Looks within one run at a time. A phrase split over two runs, by a line wrap or a change of
// colour, is not found even though it reads as one on screen.
bool hasTextPart(const gui::test::Frame& fr, std::string_view s) {
  for (const auto& t : fr.texts())
    if (t.find(s) != std::string::npos) return true;
  return false;
}

}  // namespace

// Runs placementOf on plain values, without a window, so a failure here lies in the rule and not
// in the drawing. TheStageTakesWhatTheMenuLeaves measures the same rule in real frames.
TEST(Placement, ByDockModeShapeRailAndSection) {
  using L = leftColumn;
  struct Case {
    const char* name;
    int tab;
    // One dock mode for each section, indexed by the section's constant, with 0 standing for auto.
    // Just the slot of the shown section should count: the Files row sets slot 1 to bar and leaves
    // Screen's slot on auto.
    std::array<int, 5> docks;
    bool portrait, folded, shelf;
    bool bar;
    L column;
    // The bar's controls go over the stage for Screen alone: Files and Chat in the bar arrangement
    // expect false. stageScreen is true for Tunnel and Chat at the side, where the section itself
    // moves into the column and leaves the stage to the picture.
    bool stageScreen, barControls;
  } cases[] = {
      {"bar, Screen", secScreen, {dockBar, 0, 0, 0, 0}, false, false, false, true, L::none, false, true},
      {"bar, rail folded has no effect", secScreen, {dockBar, 0, 0, 0, 0}, false, true, false, true, L::none, false,
       true},
      {"bar, Files: no controls", secFiles, {0, dockBar, 0, 0, 0}, false, false, true, true, L::none, false, false},
      {"auto follows portrait", secChat, {0, 0, 0, 0, 0}, true, false, false, true, L::none, false, false},
      {"auto Screen in portrait", secScreen, {0, 0, 0, 0, 0}, true, false, false, true, L::none, false, true},
      {"side ignores portrait", secScreen, {dockSide, 0, 0, 0, 0}, true, false, false, false, L::controls, false,
       false},
      {"auto in landscape: side", secScreen, {0, 0, 0, 0, 0}, false, false, false, false, L::controls, false, false},
      {"side folded", secDrive, {0, 0, 0, 0, dockSide}, false, true, false, false, L::rail, false, false},
      {"side Files with shelf", secFiles, {0, 0, 0, 0, 0}, false, false, true, false, L::controlsShelf, false, false},
      {"side Files before the shelf is set", secFiles, {0, 0, 0, 0, 0}, false, false, false, false, L::controls,
       false, false},
      {"side Tunnel: section in the column", secTunnel, {0, 0, 0, 0, 0}, false, false, false, false,
       L::controlsSection, true, false},
      {"side Chat", secChat, {0, 0, 0, 0, 0}, false, false, false, false, L::controlsSection, true, false},
      {"a dock value out of range counts as auto", secScreen, {7, 0, 0, 0, 0}, true, false, false, true, L::none,
       false, true},
      {"a tab out of range reads Screen's mode, body alone", 9, {dockBar, 0, 0, 0, 0}, false, false, false, true,
       L::none, false, false},
      {"a tab out of range, side", -3, {dockSide, 0, 0, 0, 0}, false, false, false, false, L::controls, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const placement p = placementOf(c.tab, c.docks, c.portrait, c.folded, c.shelf);
    EXPECT_EQ(p.bar, c.bar);
    EXPECT_EQ(p.column, c.column);
    EXPECT_EQ(p.stageScreen, c.stageScreen);
    EXPECT_EQ(p.stageBarControls, c.barControls);
    // Derived from the row instead of listed in it: the controls stand upright when the menu is at
    // the side and unfolded. "side Chat" gives true, "side folded" gives false, and "bar, rail
    // folded" gives false because of the bar.
    EXPECT_EQ(p.controlsVertical, !c.bar && !c.folded);
  }
}

// The narrow widths apply below 480 dp, and the chosen width is then scaled. 720 px at 1.5 is
// exactly 480 dp, so 240 dp becomes 360 px; 719 px falls below, so 184 dp becomes 276 px. The row
// with 959 px at 2 is 479.5 dp and must still be narrow, so the division may not round up to 480.
TEST(Placement, ColumnWidthsAtTheirThreshold) {
  struct Case {
    int avail;
    float scale;
    int dock, section;
  } cases[] = {{480, 1, 240, 340}, {479, 1, 184, 260}, {2000, 1, 240, 340}, {0, 1, 184, 260},
               {720, 1.5f, 360, 510}, {719, 1.5f, 276, 390}, {960, 2, 480, 680}, {959, 2, 368, 520}};
  for (const auto& c : cases) {
    EXPECT_EQ(dockWidth(c.avail, c.scale), c.dock) << c.avail << " px at " << c.scale;
    EXPECT_EQ(sectionDockWidth(c.avail, c.scale), c.section) << c.avail << " px at " << c.scale;
  }
}

// The cycle is auto, bar, side and back to auto. A value outside the three is stored and labelled
// as auto, but its next mode is auto too, not bar: a click on a bad value first brings it back
// into range.
TEST(Placement, DockModesTheirNamesAndCycle) {
  struct Case {
    int mode;
    const char* stored;
    const char* label;
    int next;
  } cases[] = {{dockAuto, "auto", "Menu · Auto", dockBar}, {dockBar, "bar", "Menu · Top", dockSide},
               {dockSide, "side", "Menu · Side", dockAuto}, {3, "auto", "Menu · Auto", dockAuto},
               {-1, "auto", "Menu · Auto", dockAuto},       {255, "auto", "Menu · Auto", dockAuto}};
  for (const auto& c : cases) {
    EXPECT_EQ(dockString(c.mode), c.stored) << c.mode;
    EXPECT_EQ(dockLabel(c.mode), c.label) << c.mode;
    EXPECT_EQ(nextDock(c.mode), c.next) << c.mode;
  }
  // The order of the checks matters. Without a client the body is the connecting one even with a
  // PIN pending; with a client the PIN comes before the state; then connecting and waiting keep
  // the connecting body. Declined and ended fall through to the workspace.
  struct Body {
    bool client, pin;
    connState s;
    pageBody want;
  } bodies[] = {{false, false, stConnected, pageBody::connecting}, {false, true, stWaiting, pageBody::connecting},
                {true, false, stConnecting, pageBody::connecting}, {true, false, stWaiting, pageBody::connecting},
                {true, true, stConnecting, pageBody::pin},          {true, true, stConnected, pageBody::pin},
                {true, false, stConnected, pageBody::workspace},    {true, false, stDeclined, pageBody::workspace},
                {true, false, stEnded, pageBody::workspace}};
  for (const auto& b : bodies) EXPECT_EQ(bodyOf(b.client, b.pin, b.s), b.want) << b.client << b.pin << b.s;
  // While a dropped session is brought back the workspace stays, whatever
  // the attempts do to the state, unless the host asks for its PIN.
  struct Relink {
    // The same function with its last argument true. A PIN request counts only with a client
    // present: {true, true} asks for the PIN, while {false, true} keeps the workspace.
    bool client, pin;
    connState s;
    pageBody want;
  } relinks[] = {{false, false, stNotConnected, pageBody::workspace}, {false, false, stConnecting, pageBody::workspace},
                 {false, false, stError, pageBody::workspace},        {true, false, stWaiting, pageBody::workspace},
                 {true, true, stWaiting, pageBody::pin},              {false, true, stNotConnected, pageBody::workspace}};
  for (const auto& r : relinks) EXPECT_EQ(bodyOf(r.client, r.pin, r.s, true), r.want) << r.client << r.pin << r.s;
  // One passing combination, then three that each break a single condition: a pending PIN, no
  // client, and a state other than connected.
  EXPECT_TRUE(fullyConnected(true, false, stConnected));
  EXPECT_FALSE(fullyConnected(true, true, stConnected));
  EXPECT_FALSE(fullyConnected(false, false, stConnected));
  EXPECT_FALSE(fullyConnected(true, false, stWaiting));
}

TEST(Header, StatusLineTitleAndDot) {
  // The language is a setting of the whole process and the expected strings below are English, so
  // it is set here instead of trusting what an earlier test left.
  uitext::Set("en");
  struct Case {
    const char* name;
    // Built by si(), whose arguments after the state run: error, nickname, remote name, platform,
    // version, fingerprint, transport, tone and own version. Most are strings, so two swapped by
    // mistake still compile and show up only as a wrong line.
    statusInputs in;
    std::string line, marker;
    pathTone tone;
    bool update;
  } cases[] = {
      {"no client, an error", si(false, stError, "host went offline"), "host went offline", "", pathTone::muted, false},
      {"no client, the state", si(false, stDeclined), "declined by the user", "", pathTone::muted, false},
      {"no client, an unknown state", si(false, connState(42)), "not connected", "", pathTone::muted, false},
      {"client while waiting: no state text",
       si(true, stWaiting, "", "", "", "Linux", "", "", "LAN", pathTone::ok, "3.0.38"),
       "Linux · LAN", "", pathTone::ok, false},
      {"full line", si(true, stConnected, "", "", "ws-01", "Linux 6.1", "3.0.38", "ab:cd", "LAN", pathTone::ok, "3.0.38"),
       "Linux 6.1 · v3.0.38 · encrypted · LAN", "encrypted", pathTone::ok, false},
      {"empty platform starts with a separator",
       si(true, stConnected, "", "", "", "", "3.0.38", "", "relay", pathTone::muted, "3.0.38"), " · v3.0.38 · relay",
       "", pathTone::muted, false},
      {"nickname differs: the remote name first",
       si(true, stConnected, "", "Desk", "ws-01", "Linux", "", "", "LAN", pathTone::ok, "3.0.38"),
       "ws-01 · Linux · LAN", "", pathTone::ok, false},
      {"nickname equal but for case",
       si(true, stConnected, "", "WS-01", "ws-01", "Linux", "", "", "LAN", pathTone::ok, "3.0.38"), "Linux · LAN", "",
       pathTone::ok, false},
      {"another version",
       si(true, stConnected, "", "", "", "Linux", "2.9.0", "ff", "relay", pathTone::muted, "3.0.38"),
       "Linux · v2.9.0 · encrypted · relay · UPDATE", "encrypted", pathTone::warn, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The marker comes from a non-empty fingerprint and the rest from the fields that are set. For
    // "another version", 2.9.0 against 3.0.38 appends " · UPDATE" and turns the muted tone to
    // warn. An empty version is no mismatch, as the two nickname rows show.
    const statusLineParts p = statusLineOf(c.in);
    EXPECT_EQ(p.text(), c.line);
    EXPECT_EQ(p.marker, c.marker);
    EXPECT_EQ(p.tone, c.tone);
    EXPECT_EQ(p.versionDiffers, c.update);
  }
  // The nickname wins over the remote name, and a fixed title stands in when both are empty, so
  // the header has a title in each case.
  EXPECT_EQ(headerTitle("Desk", "ws-01"), "Desk");
  EXPECT_EQ(headerTitle("", "ws-01"), "ws-01");
  EXPECT_EQ(headerTitle("", ""), "Remote session");
  // connState(9) is no known state and must come out muted like the quiet ones, not as an error.
  struct Dot {
    connState s;
    dotTone want;
  } dots[] = {{stConnected, dotTone::ok},     {stDeclined, dotTone::danger}, {stError, dotTone::danger},
              {stEnded, dotTone::muted},      {stNotConnected, dotTone::muted}, {stWaiting, dotTone::muted},
              {connState(9), dotTone::muted}};
  for (const auto& d : dots) EXPECT_EQ(dotToneOf(d.s), d.want) << d.s;
  // The second argument says that a dropped session is being brought back. It overrides the state:
  // connected, declined and unknown alike turn to warn.
  for (const auto& d : dots) EXPECT_EQ(dotToneOf(d.s, true), dotTone::warn) << d.s;
  // While a dropped session is brought back the line says so, in the warn
  // colour, whatever the state and the last attempt's error.
  statusInputs relinking = si(false, stError, "127.0.0.1:9150 did not answer");
  // The inputs already hold an error text, which the first row of the table above shows as the
  // line. With relinkLine set, that text must give way entirely, hence the exact comparison below.
  relinking.relinkLine = "The connection to the remote machine dropped — reconnecting. Attempt 3 of 15…";
  const statusLineParts rl = statusLineOf(relinking);
  EXPECT_EQ(rl.text(), relinking.relinkLine);
  EXPECT_EQ(rl.tone, pathTone::warn);
  const auto lines = versionNoticeLines("3.0.38", "2.9.0");
  // An assertion and not an expectation, since the lines are indexed right after. The count
  // includes the empty fourth line, which parts the two blocks of the notice.
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "Here: v3.0.38   ·   there: v2.9.0.");
  EXPECT_EQ(lines[3], "");
}

// The words of a dropped link being brought back: why, and the attempt
// under way or the next one with the whole seconds to it (rounded up, never
// "0 s").
TEST(Header, TheReconnectLine) {
  uitext::Set("en");
  linkLoss l;
  l.active = true;
  l.why = std::string(kLinkDroppedReconnecting);
  l.attempt = 4;
  struct Case {
    // No value means that the attempt is under way, which ends the line with "…" instead of a
    // time. A zero wait is still a wait and reads "in 1 s"; 4001 ms reads 5 s, just as 5000 ms
    // does.
    std::optional<base::Duration> in;
    const char* want;
  } cases[] = {
      {std::nullopt, "The connection to the remote machine dropped — reconnecting. Attempt 4 of 15…"},
      {std::chrono::seconds(5), "The connection to the remote machine dropped — reconnecting. Attempt 4 of 15 in 5 s."},
      {std::chrono::milliseconds(4001), "The connection to the remote machine dropped — reconnecting. Attempt 4 of 15 in 5 s."},
      {std::chrono::milliseconds(300), "The connection to the remote machine dropped — reconnecting. Attempt 4 of 15 in 1 s."},
      {base::Duration::zero(), "The connection to the remote machine dropped — reconnecting. Attempt 4 of 15 in 1 s."},
  };
  for (const auto& c : cases) EXPECT_EQ(relinkLine(l, c.in), c.want);
  // Only the reason changes; the attempt part after it must stay the same, so the two are put
  // together independently.
  l.why = std::string(kIntegrityReconnecting);
  EXPECT_EQ(relinkLine(l, std::nullopt),
            "The host's messages failed their integrity check — reconnecting. Attempt 4 of 15…");
}

TEST(Header, TextsInEveryLanguage) {
  for (const auto& lang : uitext::Langs()) {
    uitext::Set(lang.Code);
    SCOPED_TRACE(std::string(lang.Code));
    // Walks the states by number, so it covers those from stNotConnected to stEnded. A state added
    // after stEnded would go unchecked until this bound moves.
    for (int s = stNotConnected; s <= stEnded; ++s) {
      statusInputs in;
      in.state = connState(s);
      const std::string line = statusLineOf(in).text();
      // Both sides go through the same lookup, so this equality cannot tell a missing translation.
      // The comparison with the English words below does that, and is skipped for English itself.
      EXPECT_EQ(line, uitext::T(String(connState(s))));
      if (lang.Code != "en") {
        EXPECT_NE(line, String(connState(s))) << "no translation";
      }
    }
    // Here "1.0" differs from si()'s default own version, which is what puts the update part into
    // p.after for the check below. Giving both the same version would make that check fail.
    const statusInputs live = si(true, stConnected, "", "", "", "Linux", "1.0", "ff", "LAN", pathTone::ok);
    const statusLineParts p = statusLineOf(live);
    EXPECT_EQ(p.marker, uitext::T("encrypted"));
    EXPECT_NE(p.after.find(uitext::T(" · UPDATE")), std::string::npos);
    // The notice: the sentence in the language, with its end text.
    const std::string notice = accessNoticeText({"screen"}, "", "", "17:00");
    // rfind with position 0 is a test for the beginning: it gives 0 only if the notice starts with
    // the translated words. The end text "17:00" is data from the host and is passed on
    // untranslated.
    EXPECT_EQ(notice.rfind(std::string(uitext::T("This session can ")), 0), 0u) << notice;
    EXPECT_TRUE(notice.ends_with("  ·  17:00")) << notice;
    for (const auto& l : e2eMarkerLines(true, "ab")) EXPECT_FALSE(l.empty());
    if (lang.Code != "en") {
      // The flag must still change the first line after translation; two English texts translated
      // to the same words would hide the difference between the two cases.
      EXPECT_NE(e2eMarkerLines(true, "ab")[0], e2eMarkerLines(false, "ab")[0]);
      // The session's own words for a host whose records fail their check.
      for (std::string_view t : {kIntegrityReconnecting, kIntegrityGaveUp, kLinkDroppedReconnecting, kLinkDropped,
                                 kReconnectGaveUp})
        EXPECT_NE(uitext::T(t), t) << t;
      // The reconnect line: both its parts in the language.
      linkLoss l;
      l.why = std::string(kLinkDroppedReconnecting);
      const std::string waiting = relinkLine(l, std::chrono::seconds(3));
      EXPECT_EQ(waiting.rfind(std::string(uitext::T(kLinkDroppedReconnecting)), 0), 0u) << waiting;
      // The reason could be translated and the attempt part left in English. Looking for the
      // English word "Attempt" catches that half-translated line, here with a wait and below with
      // the attempt under way.
      EXPECT_EQ(waiting.find("Attempt"), std::string::npos) << waiting;
      EXPECT_EQ(relinkLine(l, std::nullopt).find("Attempt"), std::string::npos);
    }
  }
  // Puts the process-wide language back for the tests that run after this one. The loop uses no
  // fatal assertions, so this line is reached even when a language fails.
  uitext::Set("en");
}

TEST(Header, AccessNoticeAndChipTexts) {
  uitext::Set("en");
  // Known capabilities are put into words here and win over the host's own line. The host's line
  // is used only when there are none, as with "You may watch." below.
  EXPECT_EQ(accessNoticeText({"screen", "input"}, "", "host line", ""),
            "This session can see the screen and move the mouse and type.");
  EXPECT_EQ(accessNoticeText({"screen", "input"}, "", "", "until 17:00"),
            "This session can see the screen and move the mouse and type  ·  until 17:00");
  // When an end text follows, one full stop is taken off before the separator: "You may watch.."
  // keeps one of its two. Without an end text the sentence keeps its stop.
  EXPECT_EQ(accessNoticeText({}, "", "You may watch..", "17:00"), "You may watch.  ·  17:00");
  EXPECT_EQ(accessNoticeText({}, "", "You may watch.", ""), "You may watch.");
  // An end time with no sentence gives an empty text, and an empty text is not due in the table
  // below, so no notice with a bare time comes up.
  EXPECT_EQ(accessNoticeText({}, "", "", "17:00"), "");
  const base::TimePoint t0{std::chrono::seconds(5)}, t1{std::chrono::seconds(6)};
  struct Due {
    connState s;
    const char* text;
    // since is when the access was granted and toasted the grant last noticed; a notice is due
    // when since is later. Granted at 6 s and noticed at 5 s is due, equal times are not. A since
    // at the clock's zero still counts as set, which is why it is optional and not compared with
    // zero.
    std::optional<base::TimePoint> since, toasted;
    bool want;
  } dues[] = {{stConnected, "x", t0, std::nullopt, true}, {stConnected, "x", base::TimePoint{}, std::nullopt, true},
              {stConnected, "x", t1, t0, true},            {stConnected, "x", t0, t0, false},
              {stConnected, "x", t0, t1, false},           {stWaiting, "x", t0, std::nullopt, false},
              {stConnected, "", t0, std::nullopt, false},  {stConnected, "x", std::nullopt, std::nullopt, false}};
  for (const auto& d : dues) EXPECT_EQ(accessNoticeDue(d.s, d.text, d.since, d.toasted), d.want);
  // The separator appears only between two non-empty parts, so a missing summary or end leaves no
  // stray dot.
  EXPECT_EQ(accessChipText("Full control", "until 17:00"), "Full control · until 17:00");
  EXPECT_EQ(accessChipText("", "until 17:00"), "until 17:00");
  EXPECT_EQ(accessChipText("Full control", ""), "Full control");
  EXPECT_EQ(accessChipText("", ""), "");
  struct Badge {
    int n;
    const char* want;
  } badges[] = {{0, ""}, {-2, ""}, {1, "1"}, {9, "9"}, {10, "9+"}, {250, "9+"}};
  for (const auto& b : badges) EXPECT_EQ(chatBadgeText(b.n), b.want) << b.n;
  // The last number is in kbit/s: 2500 reads 2.5 Mbit/s, 999 stays in kbit/s and 1000 is the first
  // to switch. An empty codec or a zero frame rate drops its part, and a zero width empties the
  // whole line.
  EXPECT_EQ(statsLine(1920, 1080, "H.264", 30, 2500), "1920×1080 · H.264 · 30 fps · 2.5 Mbit/s");
  EXPECT_EQ(statsLine(1920, 1080, "", 0, 999), "1920×1080 · 999 kbit/s");
  EXPECT_EQ(statsLine(1920, 1080, "JPEG", 0, 1000), "1920×1080 · JPEG · 1.0 Mbit/s");
  EXPECT_EQ(statsLine(0, 1080, "JPEG", 1, 1), "");
}

class PageTest : public ViewTest {
 protected:
  void SetUp() override {
    // The base set-up comes first because it prepares the home and the host double that the tabs
    // use. The language follows, since the tests here look for English texts.
    ViewTest::SetUp();
    uitext::Set("en");
  }
  // The size the stage gives its content in the tab's next frame.
  static gui::Size stageOf(Tab& t) {
    gui::Size got{-1, -1};
    // The probe holds a reference to the local above, so it must be cleared before the return. A
    // later frame would otherwise write to a variable that is gone. The starting -1 stands for a
    // stage that was not laid out.
    t.u->stageProbe = [&got](gui::Context& c) { got = c.constraints.max; };
    t.frame();
    t.u->stageProbe = nullptr;
    return got;
  }
  static void setHost(Tab& t, std::string name, std::string platform, std::string version) {
    // These fields are shared with the session's own threads, hence the lock. Call this once the
    // tab is live and draw a frame afterwards: the header shows the new values from the next frame
    // on.
    std::lock_guard lk(t.app->mu);
    t.app->remoteName = std::move(name);
    t.app->remotePlatform = std::move(platform);
    t.app->remoteVersion = std::move(version);
  }
};

TEST_F(PageTest, TheStageTakesWhatTheMenuLeaves) {
  testkit::HostSessionPtr hs;
  auto t = liveTab(hs);  // 1280 x 860 px at 1 px per dp: landscape
  // The page keeps 8 px free on both sides, so the row is 1264 px. Less the column and a 10 px gap
  // the stage gets 1014 px beside the 240 px controls, 1196 beside the folded rail and 914 beside
  // the 340 px section.
  const int row = 1280 - 2 * 8;
  // Sets the docks to auto, which in this landscape window means the side arrangement, so the next
  // three widths have a column to subtract.
  t->u->menuDocks = {};
  EXPECT_EQ(stageOf(*t).w, row - 240 - 10) << "side: the controls column";
  t->u->railFolded = true;
  EXPECT_EQ(stageOf(*t).w, row - 58 - 10) << "side: the folded rail";
  t->u->railFolded = false;
  t->u->tab = secChat;
  EXPECT_EQ(stageOf(*t).w, row - 340 - 10) << "side: the section in the column";
  t->u->menuDocks[secChat] = dockBar;
  EXPECT_EQ(stageOf(*t).w, row) << "bar: the stage takes the whole row";
  EXPECT_TRUE(t->drawn(&t->u->chatTabBtn));
  EXPECT_FALSE(t->drawn(&t->u->railFoldBtn)) << "no rail in the bar arrangement";
  // The Screen section in the bar arrangement puts the controls over the
  // picture, inside the stage.
  t->u->tab = secScreen;
  t->u->menuDocks[secScreen] = dockBar;
  const gui::Size withBar = stageOf(*t);
  EXPECT_EQ(withBar.w, row);
  EXPECT_TRUE(t->drawn(&t->u->fitBtn));
  t->u->tab = secFiles;
  t->u->menuDocks[secFiles] = dockBar;
  // The width is the same for both sections in the bar arrangement, so the height is what tells
  // whether the controls take room inside the stage.
  EXPECT_GT(stageOf(*t).h, withBar.h) << "no controls over the other sections";
  // A narrow window takes the narrow columns.
  auto narrow = std::make_unique<Tab>(t->app, gui::Size{470, 860});
  // A new tab has its own view state, and this window is taller than wide: auto would choose the
  // bar and leave no column to measure.
  narrow->u->menuDocks[secScreen] = dockSide;
  narrow->frame();
  // 470 less the margins is 454, below the 480 threshold, so the column is 184 wide and the stage
  // gets 454 - 184 - 10 = 260.
  EXPECT_EQ(stageOf(*narrow).w, 470 - 16 - 184 - 10);
  // Narrower than the column: the column keeps its width, the stage gets
  // nothing, and the frame goes on.
  auto tiny = std::make_unique<Tab>(t->app, gui::Size{150, 600});
  // Within the margins 134 px are left for a column of 184, so the sum for the stage comes out
  // below zero. The check below takes zero or less, whichever way the layout hands that on.
  tiny->u->menuDocks[secScreen] = dockSide;
  tiny->frame();
  const gui::Size none = stageOf(*tiny);
  EXPECT_LE(none.w, 0);
  EXPECT_TRUE(tiny->drawn(&tiny->u->screenTabBtn));
}

TEST_F(PageTest, HeaderSaysWhomAndHow) {
  testkit::HostSessionPtr hs;
  auto t = liveTab(hs);
  // The name carries a right-to-left override and a line break, which a host could use to garble
  // the header; neither may reach the drawn text. The version is the viewer's own, so no update
  // marker appears.
  setHost(*t, "ws-\u202e01\n", "Linux 6.1", std::string(selfupdate::kCurrentVersion));
  t->frame();
  EXPECT_TRUE(hasText(t->fr, "ws-01")) << "the remote name, without its control characters";
  EXPECT_TRUE(hasText(t->fr, "Linux 6.1 · v" + std::string(selfupdate::kCurrentVersion) + " ·"));
  EXPECT_TRUE(hasText(t->fr, "encrypted"));
  EXPECT_TRUE(hasText(t->fr, " · LAN"));
  EXPECT_TRUE(t->drawn(&t->u->keyBtn));
  EXPECT_TRUE(t->drawn(&t->u->controlPillBtn));
  EXPECT_TRUE(t->drawn(&t->u->vyrDockBtn));
  EXPECT_TRUE(t->drawn(&t->u->nickBtn));
  EXPECT_TRUE(t->drawn(&t->u->disconnectBtn));
  // Either text will do: this test is about the pill being there, not about which role the host
  // double gave.
  EXPECT_TRUE(hasText(t->fr, "CONTROL ON") || hasText(t->fr, "VIEW ONLY"));
  EXPECT_FALSE(t->drawn(&t->u->hostUpdBtn)) << "the same version has no notice";
  // The end-to-end marker's hover shows the fingerprint; with the built-in
  // key alone a warning comes first.
  std::string fp;
  {
    // The client belongs to the model and is read under its lock; the fingerprint is copied out so
    // that the frames below run without the lock held.
    std::lock_guard lk(t->app->mu);
    fp = t->app->cli->e2eFingerprint();
  }
  ASSERT_FALSE(fp.empty());
  ASSERT_TRUE(t->drawn(&t->u->e2eMarkBtn));
  t->fr.move(t->fr.centreOf(&t->u->e2eMarkBtn));
  t->frame();
  t->frame();
  EXPECT_TRUE(hasText(t->fr, "End-to-end key fingerprint: " + fp));
  // Worked out from the key in use instead of assumed, so the warning has to be there exactly when
  // the session runs on the built-in key and be absent otherwise.
  const bool builtin = e2eKeyForHost(t->u->hostEd.text()) == builtinE2EKey();
  EXPECT_EQ(hasTextPart(t->fr, "Only the built-in default key"), builtin);
  // Without a client: the state's text, no chips, no Disconnect.
  t->app->disconnect();
  t->frame();
  EXPECT_FALSE(t->drawn(&t->u->keyBtn));
  EXPECT_FALSE(t->drawn(&t->u->vyrDockBtn));
  EXPECT_TRUE(t->drawn(&t->u->connectBtn)) << "the connect form under the header";
}

TEST_F(PageTest, TheVersionMarkerOpensTheInformationAndTheLog) {
  testkit::HostSessionPtr hs;
  auto t = liveTab(hs);
  setHost(*t, "ws-01", "Linux", "2.9.0");
  t->frame();
  EXPECT_TRUE(hasTextPart(t->fr, " · UPDATE"));
  ASSERT_TRUE(t->click(&t->u->hostUpdBtn));
  // Must be fatal: the notice is read through this pointer in the lines that follow.
  ASSERT_TRUE(t->u->pendInfo);
  EXPECT_EQ(t->u->pendInfo->title, "This machine is on a different version");
  EXPECT_TRUE(t->u->pendInfo->update);
  ASSERT_EQ(t->u->pendInfo->lines.size(), 6u);
  EXPECT_EQ(t->u->pendInfo->lines[0],
            "Here: v" + std::string(selfupdate::kCurrentVersion) + "   ·   there: v2.9.0.");
  // One click reached both: the notice shows first, the log after it.
  EXPECT_TRUE(t->u->showLog);
  EXPECT_EQ(chooseDialog(*t->u, false), dialogKind::info);
}

TEST_F(PageTest, AGrantShowsItsNoticeForEightSecondsOnce) {
  testkit::HostSessionPtr hs;
  auto t = liveTab(hs);
  // Taken from the frame's clock, which times the notice. The fixture's own clock, moved further
  // down, is a different one and does not make the notice run out.
  const gui::Time t0 = t->fr.now;
  wire::Msg role;
  role.Kind = "role";
  role.Control = true;
  // The message names input before screen, yet the notice speaks of the screen first: the order
  // comes from the wording and not from the message. With these set, the "host words" below stay
  // unused.
  role.Caps = {"input", "screen"};
  role.Access = "host words";
  role.Until = "until 17:00";
  role.Summary = "Full control";
  ASSERT_TRUE(hs->sendCtrl(role));
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lk(t->app->mu);
    return t->app->accessSince.has_value();
  }));
  t->frame();
  const std::string want = "This session can see the screen and move the mouse and type  ·  until 17:00";
  EXPECT_EQ(t->u->receipt.toastText, want);
  EXPECT_TRUE(hasText(t->fr, want));
  struct Step {
    std::chrono::milliseconds at;
    bool shown;
  } steps[] = {{1000ms, true}, {7900ms, true}, {8000ms, false}, {20000ms, false}};
  for (const auto& s : steps) {
    t->fr.now = t0 + s.at;
    t->frame();
    EXPECT_EQ(hasText(t->fr, want), s.shown) << s.at.count() << " ms";
  }
  // The same grant again raises nothing.
  clock.advance(1s);
  // The clock moved on a second before this, so a repeat stamped as new would carry a later time
  // and be due again. The notice staying away shows that an unchanged grant keeps its first time.
  ASSERT_TRUE(hs->sendCtrl(role));
  // A note sent after it is handled after it: once the note is in the
  // log, the repeated grant has been taken.
  wire::Msg note;
  note.Kind = "note";
  note.Text = "after the repeated grant";
  ASSERT_TRUE(hs->sendCtrl(note));
  ASSERT_TRUE(eventually([&] {
    for (const auto& l : t->app->logSnapshot())
      if (l.find(note.Text) != std::string::npos) return true;
    return false;
  }));
  t->frame();
  EXPECT_FALSE(hasText(t->fr, want));
  // The access chip shows it once more, from its click on.
  ASSERT_TRUE(hasText(t->fr, "Full control · until 17:00"));
  ASSERT_TRUE(t->click(&t->u->accessChipBtn));
  t->frame();
  EXPECT_TRUE(hasText(t->fr, want));
  const gui::Time shownAt = t->fr.now;
  // shownAt is read after the click's frames, so the notice began no later than that, and 8001 ms
  // on it must be over.
  t->fr.now = shownAt + 8001ms;
  t->frame();
  EXPECT_FALSE(hasText(t->fr, want));
  // A changed grant is noticed with its new wording.
  clock.advance(1s);
  role.Caps = {"clipboard"};
  role.Until = "";
  ASSERT_TRUE(hs->sendCtrl(role));
  const std::string next = "This session can read and replace what they copy. It cannot see the screen.";
  // Waiting for accessSince, as above, would return at once, as it is set already. The toast text
  // is filled in by a frame, so the wait draws frames until the new wording appears.
  EXPECT_TRUE(eventually([&] {
    t->frame();
    return t->u->receipt.toastText == next;
  }));
  EXPECT_TRUE(hasText(t->fr, next));
}

TEST_F(PageTest, QuickDockAndRailClicksAreStoredAsShownAndSurviveARestart) {
  testkit::HostSessionPtr hs;
  auto t = liveTab(hs);
  t->u->tab = secScreen;
  t->frame();
  // Fold, unfold, fold, then the dock toggle four times (bar, side, auto,
  // bar), each click straight after the last, none waiting for its write.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(t->click(&t->u->railFoldBtn)) << i;
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(t->click(&t->u->vyrDockBtn)) << i;
  EXPECT_TRUE(t->u->railFolded);
  EXPECT_EQ(t->u->menuDocks[secScreen], dockBar);
  t->frame();
  EXPECT_TRUE(hasText(t->fr, "Menu · Top"));
  // The choices are written on the session's ordered lane. Reading the settings before it is idle
  // could find an earlier click's value, such as "auto" from the third dock click.
  settle(*t->app);
  const prefs stored = loadPrefs();
  EXPECT_TRUE(stored.RailFolded);
  EXPECT_EQ(stored.MenuDocks.at("screen"), "bar");
  // A new tab, as after a restart, shows what the old one showed.
  auto again = newUI("127.0.0.1", 9150);
  EXPECT_EQ(again->menuDocks, t->u->menuDocks);
  EXPECT_EQ(again->railFolded, t->u->railFolded);
  // Other sections kept their modes.
  for (int s : {secFiles, secTunnel, secChat, secDrive}) EXPECT_EQ(again->menuDocks[std::size_t(s)], dockAuto);
}

TEST_F(PageTest, TheTunnelSectionStaysWhileARouteListens) {
  testkit::HostSessionPtr hs;
  auto t = liveTab(hs);
  // Port 0 lets the system pick a free port. The number is read before the listener closes, and
  // the route then listens on it.
  auto ln = net::listenTcp(*net::Addr::parse("127.0.0.1:0"));
  ASSERT_TRUE(ln);
  const int port = (*ln)->addr().port;
  (void)(*ln)->close();
  ASSERT_TRUE(t->app->addTunnel(port, "127.0.0.1:3389"));
  t->u->tab = secTunnel;
  t->frame();
  wire::Msg role;
  role.Kind = "role";
  role.Control = true;
  role.NoFiles = true;
  ASSERT_TRUE(hs->sendCtrl(role));
  // hostNoFiles is set on the view state by a frame, not by the arriving message, so the wait has
  // to draw frames for the flag to change.
  ASSERT_TRUE(eventually([&] {
    t->frame();
    return t->u->hostNoFiles;
  }));
  auto names = [&] {
    std::vector<std::string_view> out;
    for (const auto& it : vyrTabItems(*t->u)) out.push_back(it.name);
    return out;
  };
  // Refusing files takes Files, Drive and normally Tunnel away. Here Tunnel stays because its
  // route still listens; once the route is removed the next frame drops it and the tab falls back
  // to Screen.
  EXPECT_EQ(names(), (std::vector<std::string_view>{"Screen", "Tunnel", "Chat"}));
  EXPECT_EQ(t->u->tab, secTunnel) << "the open route keeps its section";
  EXPECT_TRUE(t->drawn(&t->u->tunnelTabBtn));
  EXPECT_FALSE(t->drawn(&t->u->fileTabBtn));
  t->app->removeTunnel(port);
  t->frame();
  EXPECT_EQ(names(), (std::vector<std::string_view>{"Screen", "Chat"}));
  EXPECT_EQ(t->u->tab, secScreen);
}

TEST_F(PageTest, TilesRailAndBarAsDrawnInEachAppearance) {
  testkit::HostSessionPtr hs;
  auto t = liveTab(hs);
  auto near = [](gui::Color a, gui::Color b) {
    // The three channel differences are added up, so being off by 4 on each still counts as the
    // same colour, and by 5 on each no longer does.
    return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b) <= 12;
  };
  // The colour a tile shows just inside its top edge, at its middle.
  auto tileTop = [&](const gui::Pixels& px, gui::Clickable& c) {
    const auto r = t->fr.rectOf(&c);
    EXPECT_TRUE(r);
    // A fatal assertion cannot be used in a function that returns a value, so a missing tile is
    // reported above and a default colour handed back.
    if (!r) return gui::Color{};
    return px.at(int((r->min.x + r->max.x) / 2), int(r->min.y) + 2);
  };
  for (theme::Mode m : {theme::Nightshine, theme::Sunshine, theme::Sunrise}) {
    SCOPED_TRACE(std::string(theme::Label(m)));
    setTheme(*t->u, m);
    t->u->tab = secScreen;
    struct Case {
      const char* name;
      int dock;
      bool folded;
      // -1 leaves the width unchecked, as for the open side menu. Folded, the tile is the 58 px
      // rail less 12, so 46 px.
      int tileW;  // the Screen tile's width in px (1 px per dp)
    } cases[] = {{"side, open", dockSide, false, -1}, {"side, folded", dockSide, true, 58 - 12},
                 {"bar", dockBar, false, 44}};
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      t->u->menuDocks[secScreen] = c.dock;
      t->u->railFolded = c.folded;
      t->frame();
      t->frame();
      const auto px = t->fr.render();
      // The selected section is signal yellow; the others are not.
      EXPECT_TRUE(near(tileTop(*px, t->u->screenTabBtn), theme::vyrGold));
      EXPECT_FALSE(near(tileTop(*px, t->u->fileTabBtn), theme::vyrGold));
      const auto r = t->fr.rectOf(&t->u->screenTabBtn);
      ASSERT_TRUE(r);
      if (c.tileW > 0) {
        EXPECT_NEAR(r->max.x - r->min.x, c.tileW, 1);
      }
      // The fold button belongs to the side arrangement, whether folded or open; the dock button
      // is there in all three cases, or a user could not leave the bar again.
      EXPECT_EQ(t->drawn(&t->u->railFoldBtn), c.dock == dockSide);
      EXPECT_TRUE(t->drawn(&t->u->vyrDockBtn));
    }
    // The folded rail's chevron unfolds it, by a click.
    t->u->menuDocks[secScreen] = dockSide;
    t->u->railFolded = true;
    ASSERT_TRUE(t->click(&t->u->railFoldBtn));
    EXPECT_FALSE(t->u->railFolded);
  }
  // Lets the queued writes finish before the test ends and its private home goes away.
  settle(*t->app);
}
