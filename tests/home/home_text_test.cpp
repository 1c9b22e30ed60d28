// The rail's texts and choices from the frame's copy of the model, by table.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cerrno>

#include "desk/home/home_text.hpp"
#include "uitext/uitext.hpp"
#include "viewerapp/home/hoststart.hpp"
#include "viewerapp/home/kept_changes.hpp"

namespace {

using namespace viewerapp;

// Builds the frame copy that the tables below feed to the text functions, with just the parts they
// vary; everything not set here, such as the starting flag, keeps its default, so a test that
// needs it sets it on the result.
vyrFrameSnap snap(bool online, std::int64_t viewers, std::string state = "on", std::string text = "",
                  std::string id = "") {
  vyrFrameSnap f;
  f.online = online;
  f.host.Viewers = viewers;
  f.share.State = std::move(state);
  f.share.Text = std::move(text);
  f.host.ID = std::move(id);
  return f;
}

// Each row runs summaries and compares the whole share text, so the two spaces on either side of
// the middle dot are part of what is checked. The seen column is how many messages the page had
// shown: with 3 messages, seen 1 gives "2 new" and seen 3 gives nothing, while -1 stands for a
// page not yet seen and gives no count either.
TEST(HomeText, ShareSummary) {
  // The language is set state that the text functions read, not an argument to them, so each test
  // that expects English sets it first.
  uitext::Set("en");
  struct Case {
    const char* what;
    vyrFrameSnap f;
    std::int64_t seen;
    int messages;
    std::string want;
  } cases[] = {
      {"off wins even online", snap(true, 2, "off", "Sharing is off by policy"), -1, 0, "\u2715 Sharing is off by policy"},
      {"no viewer", snap(true, 0), -1, 0, "\u25cf Sharing"},
      {"one viewer", snap(true, 1), -1, 0, "\u25cf Sharing  \u00b7  1 viewer"},
      {"two viewers", snap(true, 2), -1, 0, "\u25cf Sharing  \u00b7  2 viewers"},
      {"starting verdict", snap(false, 0, "starting"), -1, 0, "Starting…"},
      {"offline", snap(false, 0, ""), -1, 0, "Not sharing"},
      // The ID is joined by no-break spaces: a line never ends inside it.
      {"id with spaces", snap(true, 0, "on", "", "123 456 7890"), -1, 0,
       "\u25cf Sharing  \u00b7  ID\u00a0123\u00a0456\u00a07890"},
      {"id without", snap(true, 0, "on", "", "1234567890"), -1, 0,
       "\u25cf Sharing  \u00b7  ID\u00a0123\u00a0456\u00a07890"},
      {"id too short", snap(true, 0, "on", "", "123456789"), -1, 0, "\u25cf Sharing"},
      {"unread before the page was seen", snap(true, 0), -1, 3, "\u25cf Sharing"},
      {"two new", snap(true, 0), 1, 3, "\u25cf Sharing  \u00b7  2 new"},
      {"all seen", snap(true, 0), 3, 3, "\u25cf Sharing"},
  };
  // The rows are taken by reference and not const, since the messages are put into the row's own
  // frame just before it is used; they are default ones, as their number is what matters here.
  for (auto& c : cases) {
    c.f.chat.Messages.resize(std::size_t(c.messages));
    EXPECT_EQ(summaries(c.f, c.seen).share, c.want) << c.what;
  }
  // The flag by itself must give the starting text, with the share state empty. The "starting
  // verdict" row above gets the same text from the state with the flag left alone.
  vyrFrameSnap starting = snap(false, 0, "");
  starting.starting = true;
  EXPECT_EQ(summaries(starting, -1).share, "Starting…");
}

// One frame is changed step by step, so each expectation rests on all the changes before it; a
// step moved or removed alters the ones after it.
TEST(HomeText, ConnectSettingsAndKeysSummaries) {
  uitext::Set("en");
  vyrFrameSnap f;
  EXPECT_EQ(summaries(f, -1).connect, "No saved computers");
  f.prefs.Recents.resize(1);
  EXPECT_EQ(summaries(f, -1).connect, "1 saved computer");
  f.prefs.Recents.resize(4);
  EXPECT_EQ(summaries(f, -1).connect, "4 saved computers");

  EXPECT_EQ(summaries(f, -1).settings, "Security, service, unattended access");
  f.host.PinSet = true;
  EXPECT_EQ(summaries(f, -1).settings, "Unattended PIN is set");

  // The record counts as read when both lists are known. With the grants known and the pins not,
  // the text must still say it could not be read, or a half read record would pass for one without
  // any keys.
  EXPECT_EQ(summaries(f, -1).keys, "Could not read the record");
  f.grantsKnown = true;
  EXPECT_EQ(summaries(f, -1).keys, "Could not read the record");
  f.pinsKnown = true;
  EXPECT_EQ(summaries(f, -1).keys, "Nothing has standing access");
  f.pins.resize(1);
  EXPECT_EQ(summaries(f, -1).keys, "1 key");
  f.pins[0].Wide = true;
  EXPECT_EQ(summaries(f, -1).keys, "1 key  \u00b7  1 can drive");
  // Pins and grants are added together: one pin and two grants make 3 keys. The pin is wide and so
  // is the second grant, while the first grant keeps its default, so 2 can drive.
  f.grants.resize(2);
  f.grants[1].Wide = true;
  EXPECT_EQ(summaries(f, -1).keys, "3 keys  \u00b7  2 can drive");

  // Pieces that the tables carry are looked up before they are composed.
  uitext::Set("sv");
  // The expected text is put together from the table's own entry, whose leading space belongs to
  // the key; a changed translation therefore needs no change here.
  EXPECT_EQ(summaries(f, -1).connect, "4" + std::string(uitext::T(" saved computers")));
  // Should a lookup fall back to English, the comparison above would hold without any translation;
  // this one would not.
  EXPECT_NE(summaries(f, -1).connect, "4 saved computers");
  // Put back, as the language outlives the test and a later one in the same process would start
  // with it.
  uitext::Set("en");
}

TEST(HomeText, DurationsIDsStatusCardAndChips) {
  // Durations are cut, not rounded: 3599 stays at 59m, and 7384, which is 2 hours, 3 minutes and 4
  // seconds, drops the seconds. A negative value is written as plain seconds.
  const std::pair<std::int64_t, std::string> durs[] = {{-5, "-5s"}, {0, "0s"},      {59, "59s"},    {60, "1m"},
                                                       {3599, "59m"}, {3600, "1h 0m"}, {7384, "2h 3m"}};
  for (const auto& [s, want] : durs) EXPECT_EQ(vyrDuration(s), want) << s;

  struct Card {
    vyrFrameSnap f;
    statusDot dot;
    std::string text;
  };
  vyrFrameSnap starting = snap(false, 0, "");
  starting.starting = true;
  // The rows also fix which condition wins. Sharing that is off beats a viewer who is connected
  // and shows the policy's own text, and a host that is starting is not reported as offline
  // although online is false in both.
  const Card cards[] = {
      {snap(true, 1, "off", "Blocked by policy"), statusDot::danger, "Blocked by policy"},
      {snap(true, 2), statusDot::ok, "Session active"},
      {snap(true, 0), statusDot::ok, "Ready for support"},
      {starting, statusDot::gold, "Starting secure Host…"},
      {snap(false, 0, ""), statusDot::gold, "Host component offline"},
  };
  for (const auto& c : cards) {
    const hostStatus s = hostStatusCard(c.f);
    EXPECT_EQ(s.text, c.text);
    EXPECT_EQ(s.dot, c.dot) << c.text;
  }

  EXPECT_EQ(variantTitle(true, false), "VYR Viewer");
  EXPECT_EQ(variantTitle(false, true), "VYR Host");
  EXPECT_EQ(variantTitle(true, true), "VYR Combo");

  // A scale that is not a preset selects nothing; above the last preset the
  // store already gives 1.6; automatic selects no preset.
  struct Scale {
    double cur;
    bool autoOn;
    int selected;  // -1: none
  } scales[] = {{1.0, false, 0}, {1.15, false, 1}, {1.6, false, 4}, {1.2, false, -1}, {1.0, true, -1}};
  // All five chips are checked for each scale. A selected value of -1 equals no index, so such a
  // row demands false from every chip; 1.0 with automatic on is one, though the same 1.0 selects
  // chip 0 without it.
  for (const auto& s : scales)
    for (int i = 0; i < 5; ++i) EXPECT_EQ(scaleChipSelected(i, s.cur, s.autoOn), i == s.selected) << s.cur << " " << i;

  EXPECT_EQ(themeIconFor(0), uiicon::iconMoon);
  EXPECT_EQ(themeIconFor(1), uiicon::iconSun);
  EXPECT_EQ(themeIconFor(2), uiicon::iconSunrise);
  EXPECT_EQ(themeIconFor(3), uiicon::iconMonitor);
  EXPECT_EQ(themeToast(3), "Now following the system");
  EXPECT_EQ(themeToast(2), "Now serving Sunrise");
  // A number outside the themes falls back to Nightshine's text instead of failing.
  EXPECT_EQ(themeToast(7), "Now serving Nightshine");
}

// Notes are kept in English and translated when drawn, so one stored earlier follows a later
// change of language. Three kinds are covered: a text the table has whole, a known beginning with
// a free tail that is kept as it is, and an unknown text that comes back unchanged.
TEST(HomeText, StoredNotesAreTranslatedWhenDrawn) {
  uitext::Set("sv");
  EXPECT_EQ(drawnText("Sharing again."), std::string(uitext::T("Sharing again.")));
  EXPECT_NE(drawnText("Sharing again."), "Sharing again.");
  EXPECT_EQ(drawnText("the host refused: 409 Conflict"), std::string(uitext::T("the host refused: ")) + "409 Conflict");
  EXPECT_EQ(drawnText("connect: connection refused"), "connect: connection refused");
  uitext::Set("en");
  EXPECT_EQ(drawnText("the host refused: 409 Conflict"), "the host refused: 409 Conflict");
}

// How a started host component ended before it answered is composed with
// its number, and drawn in the language chosen, the number kept.
TEST(HomeText, AComponentThatStoppedIsSaidInEveryLanguage) {
  struct Case {
    const char* what;
    int status;  // as waitpid gives it
    std::string english, number;
  } cases[] = {
      {"exit status 1", 1 << 8, "Host component stopped before it answered (exit status 1)", "1"},
      {"exit status 127", 127 << 8, "Host component stopped before it answered (exit status 127)", "127"},
      {"signal 9", SIGKILL, "Host component stopped before it answered (signal 9)", "9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(WIFEXITED(c.status) || WIFSIGNALED(c.status));
    // From the second row on, this runs while the last language of the loop below is still set.
    // The stored text must be English all the same, since drawnText looks it up by its English
    // wording.
    const std::string stored = hostExitText(c.status);
    EXPECT_EQ(stored, c.english);
    uitext::Set("en");
    EXPECT_EQ(drawnText(stored), c.english);
    for (const auto& lang : uitext::Langs()) {
      if (lang.Code == "en") continue;
      uitext::Set(lang.Code);
      const std::string shown = drawnText(stored);
      // Three checks together: the text changed, no English beginning is left in it, and the
      // number came through the translation.
      EXPECT_NE(shown, c.english) << lang.Code;
      EXPECT_EQ(shown.find("Host component stopped"), std::string::npos) << lang.Code << ": " << shown;
      EXPECT_NE(shown.find(c.number), std::string::npos) << lang.Code << ": " << shown;
    }
  }
  uitext::Set("en");
  // A text that only starts like it is left as it is.
  EXPECT_EQ(drawnText("Host component stopped before it answered (exit status x)"),
            "Host component stopped before it answered (exit status x)");
}

// Why the system would not start the component's program file is composed
// with its path (or the errno's name) and drawn in the language chosen, the
// path kept as it is.
TEST(HomeText, AComponentThatCouldNotStartIsSaidInEveryLanguage) {
  // Counts the "%s" marks in a text, stepping past both characters of each one found: "a %s b %s"
  // gives 2.
  auto places = [](const std::string& s) {
    int n = 0;
    for (std::size_t at = s.find("%s"); at != std::string::npos; at = s.find("%s", at + 2)) ++n;
    return n;
  };
  // The path holds a "%s" of its own on purpose. Code that filled the places again after the path
  // was put in would damage it, and the comparisons below would show it.
  const std::string path = "/opt/vyr %s/vyr-host";
  struct Case {
    int err;
    // kept is the part that must survive in each language: the path, the errno's name, or nothing.
    // An empty one is found in any text, so for ENOMEM that check asks for nothing.
    std::string english, kept;
  } cases[] = {
      {ENOEXEC, "Host component could not be started: " + path + " is not a program this computer can run.", path},
      {EACCES, "Host component could not be started: this user may not run " + path + ".", path},
      {ENOENT, "Host component could not be started: " + path + ", or a program it needs to run, was not found.", path},
      {ENOMEM, "Host component could not be started: the system has no room for another program just now.", ""},
      {EIO, "Host component could not be started (error EIO).", "EIO"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.english);
    uitext::Set("en");
    const std::string stored = hostSpawnText(c.err, path);
    EXPECT_EQ(stored, c.english);
    EXPECT_EQ(drawnText(stored), c.english);
    for (const auto& lang : uitext::Langs()) {
      if (lang.Code == "en") continue;
      uitext::Set(lang.Code);
      const std::string shown = drawnText(stored);
      // The English wording is searched for, not compared whole, so a translation that left its
      // beginning in English fails too.
      EXPECT_EQ(shown.find("could not be started"), std::string::npos) << lang.Code << ": " << shown;
      // Every place is filled: the only "%s" left is the one of the path.
      EXPECT_EQ(places(shown), places(c.kept)) << lang.Code << ": " << shown;
      EXPECT_NE(shown.find(c.kept), std::string::npos) << lang.Code << ": " << shown;
    }
  }
  uitext::Set("en");
}

// A change kept from the program's last end is said with its name before
// it: both sides in the language chosen.
TEST(HomeText, AKeptChangeIsSaidWithItsNameInEveryLanguage) {
  // The note is composed from the API path of the change; the path itself does not appear in the
  // text, only the name that belongs to it.
  const std::string stored = keptWaitingText("/api/pin");
  uitext::Set("en");
  EXPECT_EQ(stored, "Unattended PIN \u2014 " + std::string(kKeptWaiting));
  EXPECT_EQ(drawnText(stored), stored);
  for (const auto& lang : uitext::Langs()) {
    if (lang.Code == "en") continue;
    uitext::Set(lang.Code);
    // Name and note are looked up separately and joined again with the dash, so the table needs no
    // entry for each pair of them.
    EXPECT_EQ(drawnText(stored),
              std::string(uitext::T("Unattended PIN")) + " \u2014 " + std::string(uitext::T(kKeptWaiting)))
        << lang.Code;
    // Shows that the note has a translation in each language; the comparison above uses the same
    // lookup on both sides and could not tell.
    EXPECT_NE(uitext::T(kKeptWaiting), kKeptWaiting) << lang.Code;
  }
  uitext::Set("en");
  // A dash between texts the table does not have is left as it is.
  EXPECT_EQ(drawnText("Unattended PIN \u2014 what a host said"), "Unattended PIN \u2014 what a host said");
}

}  // namespace
