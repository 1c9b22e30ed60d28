// Every word a session tab shows is in the user's language. In Macedonian
// every word of the program is Cyrillic, so a word of Latin letters on
// screen that is neither one the Macedonian table keeps so (VYR, ID, LAN),
// nor a unit, nor a word of the texts the test made up for the host and the
// files, is English that went round the tables. The tab is walked through
// its connect form, its sections with rows, routes, chat lines and
// transfers, its dialogs and full screen with the chat panel. The states a
// session ends in, the Screen section without a picture and the Drive card
// are reached in every language, where a text the tab shows that is still
// the English one went round the tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "testkit/host/screen_host.hpp"
#include "tests/uitext/foreign_words.hpp"
#include "tests/views/files_tab.hpp"
#include "tests/views/fixture.hpp"
#include "theme/palettes.hpp"
#include "uitext/uitext.hpp"
#include "viewerapp/drive/drive.hpp"
#include "viewerapp/session/e2e_viewer.hpp"
#include "viewerapp/views/dialogs/dialogs.hpp"

namespace viewtest {
namespace {

using uitexttest::foreignWords;

struct inMacedonian {
  inMacedonian() { uitext::Set("mk"); }
  ~inMacedonian() { uitext::Set("en"); }
};

// The interface's languages but English, each set in turn; English again
// at the end.
struct everyLanguage {
  std::vector<std::string> codes;
  everyLanguage() {
    for (const auto& l : uitext::Langs())
      if (l.Code != "en") codes.emplace_back(l.Code);
  }
  ~everyLanguage() { uitext::Set("en"); }
};

// The words of the texts the tests chose for the host's side and the user's:
// names of files and folders, their types as the panes name them by
// extension, the drive's folder, and this viewer's name in the chat.
const std::set<std::string> kTheirs = {"Docs", "alpha", "beta", "gamma", "md", "MD", "txt", "TXT", "inner", "me",
                                       "home", "srv", "reports", "r", "zeta", "bin", "BIN", "secret", "run", "fake",
                                       "Z", "vm"};

// Fails with every drawn text that holds a word not in the language.
void expectOurWordsIn(const std::vector<std::string>& drawn) {
  const auto found = foreignWords(drawn, kTheirs);
  if (std::getenv("VYR_DUMP_TEXTS"))
    for (const auto& d : drawn) std::fprintf(stderr, "text: %s\n", d.c_str());
  EXPECT_TRUE(found.empty()) << "drawn, not in the language:" << uitexttest::listed(found);
}

// The frame as a PNG in the shot folder, for a person to look at.
void shot(const gui::test::Frame& fr, std::string name) {
  std::replace(name.begin(), name.end(), ' ', '-');
  auto px = fr.render(theme::viewerPalette().bg);
  ASSERT_TRUE(px);
  ASSERT_TRUE(gui::writePNG(*px, gui::test::shotDir() + "/words-mk-" + name + ".png"));
}

class WordsTest : public ViewTest {};

TEST_F(WordsTest, TheConnectFormIsInTheUsersLanguage) {
  inMacedonian mk;
  auto t = idleTab();
  t->u->hostEd.setText("");  // the field's hint shows
  t->frames(2);
  expectOurWordsIn(t->fr.texts());
}

TEST_F(WordsTest, EverySectionOfALiveTabIsInTheUsersLanguage) {
  inMacedonian mk;
  testkit::HostSessionPtr hs;
  auto t = liveTab(hs);
  ui& u = *t->u;
  // A route and a refusal of the route form.
  u.tab = secTunnel;
  t->frame();
  u.tunLocalEd.setText("0");
  u.tunTargetEd.setText("3389");
  ASSERT_TRUE(t->click(&u.tunAddBtn));
  ASSERT_FALSE(u.tunErr.empty());
  // A chat line of the host and one of this viewer.
  wire::Msg line;
  line.Kind = "chat";
  line.Name = "Ана";
  line.Text = "Здраво";
  line.FromHost = true;
  ASSERT_TRUE(hs->sendCtrl(line));
  t->app->sendChat("Добар ден");  // comes back from the host as this viewer's line
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lk(t->app->mu);
    return t->app->chat.size() >= 2;
  }));
  // A download the host never begins keeps the transfer worker on it for
  // the rest of the test, so the rows set below are drawn as they are set
  // (the worker would take the queued ones and fail them on a local path
  // they do not have).
  const xferPtr held = t->app->enqueueDownloadTo("/srv", "beta.txt", (home_.home() / "beta.txt").string(),
                                                 std::int64_t(1) << 30, 0, "");
  ASSERT_TRUE(eventually([&] { return !seen(hs, "fs-get").empty(); })) << "the download never began";
  // A row in every state the shelf tells apart.
  auto row = [](std::string name, std::string_view state, std::int64_t done) {
    auto r = std::make_shared<xfer>();
    r->name = std::move(name);
    r->state = std::string(state);
    r->size = std::int64_t(1) << 30;
    r->done = done;
    return r;
  };
  {
    // The shelf beside the panes has room for the first row only: the one
    // with the most words goes first.
    std::vector<xferPtr> rows = {row("gamma.md", xsDone, 1 << 30),    row("alpha.txt", xsQueued, 0), held,
                                 row("zeta.bin", xsError, 5 << 20),  row("r1.txt", xsQueued, 7 << 20),
                                 row("r2.txt", xsCanceled, 0),       row("inner.txt", xsVerifying, 1 << 30)};
    // Why a run began again from the start, which the done row keeps.
    rows[0]->resumeNote =
        "the partly-downloaded file is no longer on this computer \u2014 downloading it again from the beginning";
    rows[3]->err = "диск";
    rows[3]->resumable = true;
    rows[3]->dir = xferDown;
    rows[4]->resumable = true;
    rows[4]->dir = xferDown;
    std::lock_guard lk(t->app->mu);
    t->app->files.xfers = std::move(rows);
  }
  struct Section {
    const char* name;
    int tab;
  } const sections[] = {{"screen", secScreen}, {"files", secFiles}, {"tunnel", secTunnel},
                        {"chat", secChat},     {"drive", secDrive}};
  for (const auto& s : sections) {
    SCOPED_TRACE(s.name);
    for (int dock : {dockSide, dockBar}) {
      u.tab = s.tab;
      u.menuDocks[s.tab] = dock;
      t->frames(2);
      expectOurWordsIn(t->fr.texts());
      if (dock == dockSide) shot(t->fr, s.name);
    }
  }
}

TEST_F(WordsTest, TheDialogsOfATabAreInTheUsersLanguage) {
  inMacedonian mk;
  testkit::HostSessionPtr hs;
  auto t = liveTab(hs);
  ui& u = *t->u;
  ASSERT_TRUE(hs->sendCtrl(viewerList({{1, "јас", true, 0, true}, {2, "Ана", false, 0, false}})));
  ASSERT_TRUE(hs->sendCtrl(askFrom(2, "Ана", "")));
  wire::Msg said;
  said.Kind = "viewer-message";
  said.Name = "Ана";
  said.Text = "Здраво";
  ASSERT_TRUE(hs->sendCtrl(said));
  ASSERT_TRUE(eventually([&] {
    return t->app->hand.Viewers().size() == 2 && t->app->hand.Ask() && !t->app->hand.Lines().empty();
  }));
  {
    std::lock_guard lk(t->app->mu);
    for (int i = 0; i < 8; ++i) {
      persistedXfer r;
      r.dir = i % 2;
      r.name = "r" + std::to_string(i) + ".txt";
      t->app->files.resumePrompt.push_back(r);
    }
  }
  pendOverwrite clash;
  clash.conflicts.push_back({"alpha.txt", false, 10, 20, 0, 0});
  std::vector<wire::DirEntry> many;
  for (int i = 0; i < 8; ++i) many.push_back(ent("r" + std::to_string(i) + ".txt"));
  struct Dialog {
    const char* name;
    std::function<void()> open, close;
  } const dialogs[] = {
      {"log", [&] { u.showLog = true; }, [&] { u.showLog = false; }},
      {"diagnostics", [&] { u.showDiag = true; }, [&] { u.showDiag = false; }},
      {"key", [&] { u.pendKey = true; }, [&] { u.pendKey = false; }},
      {"nickname", [&] { u.pendNick = true; }, [&] { u.pendNick = false; }},
      {"disconnect", [&] { u.pendDisconnect = true; }, [&] { u.pendDisconnect = false; }},
      {"handover", [&] { u.pendHandover = true; }, [&] { u.pendHandover = false; }},
      {"move there", [&] { u.pendMv = std::make_shared<pendMove>(pendMove{true, "/srv", 3}); }, [&] { u.pendMv.reset(); }},
      {"move here", [&] { u.pendMv = std::make_shared<pendMove>(pendMove{false, "/home/me", 1}); },
       [&] { u.pendMv.reset(); }},
      {"delete there", [&] { u.pendDel = std::make_shared<pendDelete>(pendDelete{true, "/srv", many, 2}); },
       [&] { u.pendDel.reset(); }},
      {"delete here", [&] { u.pendDel = std::make_shared<pendDelete>(pendDelete{false, "/home/me", many, 0}); },
       [&] { u.pendDel.reset(); }},
      {"overwrite there",
       [&] {
         clash.isUpload = true;
         u.pendOver = std::make_shared<pendOverwrite>(clash);
       },
       [&] { u.pendOver.reset(); }},
      {"overwrite here",
       [&] {
         clash.isUpload = false;
         u.pendOver = std::make_shared<pendOverwrite>(clash);
       },
       [&] { u.pendOver.reset(); }},
      {"new folder",
       [&] {
         u.textEd.setText("");
         u.pendText = std::make_shared<pendTextInput>(pendTextInput{inputNewFolder, true, "/srv", "", false});
       },
       [&] { u.pendText.reset(); }},
  };
  for (const auto& d : dialogs) {
    SCOPED_TRACE(d.name);
    d.open();
    t->frames(2);
    // The session log is the record of what this viewer did, kept in the
    // words it was written in; its lines are left out.
    std::vector<std::string> drawn = t->fr.texts();
    if (std::string_view(d.name) == "log") {
      const auto lines = t->app->logSnapshot();
      std::erase_if(drawn, [&](const std::string& s) {
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(s) != std::string::npos; });
      });
    }
    expectOurWordsIn(drawn);
    shot(t->fr, std::string("dialog-") + d.name);
    d.close();
    t->frames(2);
  }
  // The offer to resume, once no other dialog stands in front of it.
  {
    std::lock_guard lk(t->app->hand.mu);
    t->app->hand.ask.reset();
  }
  u.pendHandover = false;
  t->frames(2);
  ASSERT_TRUE(shows(*t, uitext::FillGrouped(uitext::T("Resume %d interrupted transfer(s)?"), {8}))) << allText(*t);
  expectOurWordsIn(t->fr.texts());
}

TEST_F(WordsTest, FullScreenWithTheChatPanelIsInTheUsersLanguage) {
  inMacedonian mk;
  testkit::HostSessionPtr hs;
  auto t = liveTab(hs);
  ui& u = *t->u;
  u.isFullscreen = true;
  u.wantFullscreen = true;
  t->frames(2);
  expectOurWordsIn(t->fr.texts());
  u.fsChatOpen = true;
  t->frames(2);
  expectOurWordsIn(t->fr.texts());
  shot(t->fr, "fullscreen-chat");
}

// The tab says a state in the current language: it shows the text looked
// up, which is not the English one (no row, or an empty one, leaves the
// English), and in Macedonian none of its words is of Latin letters.
void expectSaidInTheLanguage(Tab& t, const std::string& said, const std::string& name) {
  SCOPED_TRACE(std::string(uitext::Current()));
  t.frames(2);
  const std::string shown(uitext::T(said));
  EXPECT_NE(shown, said) << "said in English in " << uitext::Current() << ": " << said;
  EXPECT_TRUE(shows(t, shown)) << allText(t);
  if (uitext::Current() == "mk") {
    expectOurWordsIn(t.fr.texts());
    shot(t.fr, name);
  }
}

// A session the host refused or ended, and one whose key exchange failed:
// the tab's words for each way, in every language.
TEST_F(WordsTest, ARefusedOrEndedSessionIsSaidInTheUsersLanguage) {
  everyLanguage langs;
  for (const char* state : {"declined", "busy", "timeout", "kicked", "stopped"}) {
    SCOPED_TRACE(state);
    testkit::HostSessionPtr hs;
    auto t = liveTab(hs);
    wire::Msg m;
    m.Kind = "consent";
    m.State = state;
    ASSERT_TRUE(hs->sendCtrl(m));
    ASSERT_TRUE(eventually([&] {
      std::lock_guard lk(t->app->mu);
      return t->app->state == viewerapp::stDeclined || t->app->state == viewerapp::stEnded;
    }));
    std::string said;
    {
      std::lock_guard lk(t->app->mu);
      said = t->app->errMsg;
    }
    ASSERT_FALSE(said.empty());
    for (const auto& code : langs.codes) {
      uitext::Set(code);
      expectSaidInTheLanguage(*t, said, std::string("ended-") + state);
    }
    uitext::Set("en");
  }
  // The host holds another key than the one saved for it: the key exchange
  // fails, and the tab says so.
  ASSERT_TRUE(viewerapp::setE2EKeyForHost(host.ip(), "QX7M-4KTD-WN9P-H3RB"));
  auto s = host.script();
  s.key = "a-different-key-entirely";
  host.setScript(s);
  auto t = idleTab();
  t->app->connect();
  ASSERT_TRUE(eventually([&] { return modeltest::stateOf(*t->app) == viewerapp::stError; }));
  const std::string said = modeltest::errOf(*t->app);
  ASSERT_NE(said.find("encrypted"), std::string::npos) << said;
  for (const auto& code : langs.codes) {
    uitext::Set(code);
    expectSaidInTheLanguage(*t, said, "key-exchange-failed");
  }
}

// The Screen section without a picture: the wait, then why there is none,
// with a transfer on the link and without one, in every language.
TEST_F(WordsTest, TheScreenWithoutAPictureIsInTheUsersLanguage) {
  everyLanguage langs;
  testkit::HostSessionPtr hs;
  auto t = liveTab(hs);
  ui& u = *t->u;
  u.tab = secScreen;
  {
    inMacedonian mk;
    t->frames(2);
    expectOurWordsIn(t->fr.texts());
  }
  clock.advance(std::chrono::seconds(13));
  t->frames(2);
  // The note the model gives now, as the section shows it.
  const std::string none = t->app->screenWaitText();
  EXPECT_TRUE(none.starts_with("No picture from that machine.")) << none;
  for (const auto& code : langs.codes) {
    uitext::Set(code);
    expectSaidInTheLanguage(*t, none, "no-picture");
  }
  uitext::Set("en");
  {
    auto r = std::make_shared<xfer>();
    r->name = "alpha.txt";
    r->state = std::string(xsQueued);
    std::lock_guard lk(t->app->mu);
    t->app->files.xfers.push_back(r);
  }
  t->frames(2);
  const std::string held = t->app->screenWaitText();
  EXPECT_TRUE(held.starts_with("No picture yet")) << held;
  for (const auto& code : langs.codes) {
    uitext::Set(code);
    expectSaidInTheLanguage(*t, held, "no-picture-yet");
  }
  uitext::Set("en");
  {
    std::lock_guard lk(t->app->mu);
    t->app->files.xfers.clear();
  }
  // A picture larger than the memory here can hold.
  t->app->scr.setMemoryCheck([](std::size_t bytes) { return bytes <= std::size_t(1) << 20; });
  testkit::ScreenSender tx(hs);
  ASSERT_TRUE(tx.sendResize(15360, 2880));
  ASSERT_TRUE(eventually([&] { return !t->app->scr.problem().empty(); }));
  const std::string english = t->app->scr.problem();
  for (const auto& code : langs.codes) {
    SCOPED_TRACE(code);
    uitext::Set(code);
    t->frames(2);
    const std::string said = t->app->scr.problem();
    EXPECT_NE(said, english) << "said in English";
    EXPECT_TRUE(shows(*t, "15360")) << allText(*t);
    if (code == "mk") {
      expectOurWordsIn(t->fr.texts());
      shot(t->fr, "picture-too-large");
    }
  }
}

// The Drive section where FUSE is missing, and where it is there but closed
// to this user; a mount under way; and a mount refused because the drive
// could not be unmounted again: each reached in every language.
TEST_F(WordsTest, TheDriveCardWithoutFuseIsInTheUsersLanguage) {
  testkit::HostSessionPtr hs;
  auto t = liveTab(hs);
  ui& u = *t->u;
  {
    std::lock_guard lk(t->app->mu);
    t->app->files.remotePath = "/srv";
  }
  const auto missing = viewerapp::fuseFinding::missing, closed = viewerapp::fuseFinding::notPermitted;
  const std::map<viewerapp::fuseFinding, std::string> english = {{missing, viewerapp::driveMissingText(missing)},
                                                                 {closed, viewerapp::driveMissingText(closed)}};
  u.tab = secDrive;
  everyLanguage langs;
  for (const auto& code : langs.codes) {
    SCOPED_TRACE(code);
    uitext::Set(code);
    const bool mk = code == "mk";
    auto inLanguage = [&](std::string_view key) {
      const std::string_view said = uitext::T(key);
      EXPECT_NE(said, key) << "said in English";
      return said;
    };
    std::atomic<viewerapp::fuseFinding> found{missing};
    base::Signal folderFound;
    auto seams = viewerapp::defaultDriveSeams();
    seams.fuse = [&] { return found.load(); };
    seams.unmountBlocker = [] { return std::string(); };
    seams.mountpoint = [folderFound]() -> base::Result<std::string> {
      folderFound.wait();
      return base::fail("no free mount folder");
    };
    viewerapp::setDriveSeams(*t->app, seams);
    // The card's word is said in the language of the moment it came: the
    // one the last language left goes.
    t->app->setDriveMsg("");
    for (const auto why : {missing, closed}) {
      found = why;
      u.driveProbed = false;
      t->frames(2);
      const std::string hint = viewerapp::driveMissingText(why);
      EXPECT_NE(hint, english.at(why)) << "said in English";
      // Its first words (wrapped lines are drawn apart).
      EXPECT_TRUE(shows(*t, hint.substr(0, hint.find(' ', 12)))) << allText(*t);
      if (mk) {
        expectOurWordsIn(t->fr.texts());
        shot(t->fr, why == missing ? "drive-no-fuse" : "drive-fuse-closed");
      }
      // Mount says the same on the card, whole: the hint's last word is
      // there twice.
      t->app->mountDrive("/srv");
      t->frames(2);
      if (mk) expectOurWordsIn(t->fr.texts());
      const std::string all = allText(*t), last = hint.substr(hint.rfind(' ') + 1);
      std::size_t seen = 0;
      for (auto at = all.find(last); at != std::string::npos; at = all.find(last, at + 1)) ++seen;
      EXPECT_EQ(seen, 2u) << "the message was cut: " << all;
    }
    found = viewerapp::fuseFinding::usable;
    u.driveProbed = false;
    std::thread mounting([&] { t->app->mountDrive("/srv"); });
    ASSERT_TRUE(eventually([&] { return t->app->driveMounting(); }));
    t->frames(2);
    EXPECT_TRUE(shows(*t, inLanguage(viewerapp::kDriveMounting))) << allText(*t);
    if (mk) {
      expectOurWordsIn(t->fr.texts());
      shot(t->fr, "drive-mounting");
    }
    folderFound.fire();
    mounting.join();
    t->frames(2);
    EXPECT_TRUE(shows(*t, inLanguage(viewerapp::kDriveStartFailed))) << allText(*t);
    if (mk) expectOurWordsIn(t->fr.texts());
    seams.unmountBlocker = [] { return std::string(viewerapp::kDriveNoMtab); };
    viewerapp::setDriveSeams(*t->app, seams);
    t->app->mountDrive("/srv");
    t->frames(2);
    const std::string_view stuck = inLanguage(viewerapp::kDriveWouldStick);
    EXPECT_TRUE(shows(*t, stuck.substr(0, stuck.find("%s")))) << allText(*t);
    if (mk) {
      expectOurWordsIn(t->fr.texts());
      shot(t->fr, "drive-would-stick");
    }
  }
}

// The file panes with folders and files of every kind, a pane's note, and
// the Drive section with its drive mounted.
TEST_F(WordsTest, TheFilePanesAreInTheUsersLanguage) {
  inMacedonian mk;
  FilesTab t(hostApp());
  t.ops->local["/home/me"][0].Items = 6;  // "Docs" holds six items
  t.ops->show(false, "/home/me");
  t.app->notePane(true, "Drop files on the remote pane to send them.");
  t.frame();
  t.frame();
  expectOurWordsIn(t.fr.texts());
  t.ops->mounted = "/run/fake/Z";
  t.drive = true;
  t.frame();
  t.frame();
  expectOurWordsIn(t.fr.texts());
}

}  // namespace
}  // namespace viewtest
