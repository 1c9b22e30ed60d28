// The dialogs as drawn in headless frames of a tab: their texts and
// colours (the folder warning only with a folder, the rows out of view,
// "starting…" before the first test line, a failed check in the danger
// colour, an empty log), Copy of the log, and the handover dialog against
// the host double: every click and what the host received, the badge of
// the control pill, and its answer buttons in view on a low or narrow tab.
// Each test keeps a picture of its dialog in the shots folder.
#include <algorithm>

#include "gui/headless.hpp"
#include "theme/palettes.hpp"
#include "tests/views/fixture.hpp"
#include "uitext/uitext.hpp"
#include "viewerapp/files/batch.hpp"
#include "viewerapp/session/peer_text.hpp"
#include "viewerapp/views/dialogs/dialogs.hpp"
#include "viewerapp/views/page/sessionpage.hpp"

using namespace viewtest;
using namespace viewerapp;

namespace {

wire::DirEntry entry(std::string name, bool dir = false) {
  wire::DirEntry e;
  e.Name = std::move(name);
  e.IsDir = dir;
  return e;
}

// The colour of the first text run that holds part.
std::optional<gui::Color> inkOf(const Tab& t, std::string_view part) {
  for (const auto& r : t.fr.inspect())
    if (r.kind == gui::DrawKind::Text && r.text.find(part) != std::string::npos) return r.color;
  return std::nullopt;
}
bool sameRGB(std::optional<gui::Color> a, gui::Color b) {
  return a && a->r == b.r && a->g == b.g && a->b == b.b;
}

void shot(const Tab& t, const std::string& name) {
  auto px = t.fr.render(theme::viewerPalette().bg);
  ASSERT_TRUE(px);
  ASSERT_TRUE(gui::writePNG(*px, gui::test::shotDir() + "/dialog-" + name + ".png"));
}

// How many pixels of the frame are near the colour.
int pixelsNear(const Tab& t, gui::Color c) {
  auto px = t.fr.render(theme::viewerPalette().bg);
  int n = 0;
  for (int y = 0; y < px->height(); ++y)
    for (int x = 0; x < px->width(); ++x) {
      const gui::Color v = px->at(x, y);
      if (std::abs(v.r - c.r) + std::abs(v.g - c.g) + std::abs(v.b - c.b) <= 12) ++n;
    }
  return n;
}

// The area of a tag lies wholly inside the frame.
bool inFrame(const Tab& t, const void* tag) {
  auto r = t.fr.rectOf(tag);
  const gui::Size s = t.fr.size();
  return r && r->min.x >= 0 && r->min.y >= 0 && r->max.x <= float(s.w) && r->max.y <= float(s.h) &&
         r->max.x > r->min.x && r->max.y > r->min.y;
}

// The session offers n downloads to resume, named name(1) to name(n).
void offerResume(App& a, const std::function<std::string(int)>& name, int n) {
  std::lock_guard lk(a.mu);
  for (int i = 1; i <= n; ++i) {
    persistedXfer r;
    r.dir = xferDown;
    r.name = name(i);
    a.files.resumePrompt.push_back(r);
  }
}

}  // namespace

class DialogViewsTest : public ViewTest {};

TEST_F(DialogViewsTest, TheDeleteConfirmationNamesWhatGoesAndWarnsOfFolders) {
  auto t = idleTab();
  const auto& vp = theme::viewerPalette();
  auto& u = *t->u;
  u.pendDel = std::make_shared<pendDelete>(pendDelete{false, "/data", {entry("a.txt"), entry("Photos", true)}, 0});
  t->frame();
  EXPECT_TRUE(shows(*t, "Delete 2 item(s) on this computer?")) << allText(*t);
  // One line per name, in order.
  {
    const auto texts = t->fr.texts();
    const auto a = std::find(texts.begin(), texts.end(), "a.txt");
    ASSERT_NE(a, texts.end()) << allText(*t);
    EXPECT_NE(std::find(a, texts.end(), "Photos/"), texts.end()) << allText(*t);
  }
  EXPECT_TRUE(sameRGB(inkOf(*t, "Folders delete ALL their contents."), vp.danger));
  EXPECT_FALSE(shows(*t, "not shown"));
  EXPECT_TRUE(t->drawn(&u.delConfirmBtn) && t->drawn(&u.delCancelBtn));
  EXPECT_GT(pixelsNear(*t, vp.danger), 200);  // the destructive button's fill
  shot(*t, "delete");
  // Only files, on the remote, two of them out of view: no warning, the count.
  u.pendDel = std::make_shared<pendDelete>(
      pendDelete{true, "C:\\", {entry("a.txt"), entry(".env"), entry("b.log")}, 2});
  t->frame();
  EXPECT_TRUE(shows(*t, "Delete 3 item(s) on the remote?"));
  EXPECT_FALSE(shows(*t, "Folders delete ALL"));
  EXPECT_TRUE(shows(*t, "2 of them not shown in the list"));
  EXPECT_TRUE(sameRGB(inkOf(*t, "2 of them not shown"), vp.warn));
  shot(*t, "delete-hidden");
}

// The prompts that list names keep their buttons on the tab however long
// the names are (a thousand characters each, or names in a script the font
// cannot draw, written out as escapes): the names scroll in a part of their
// own, each on lines of its own, and the last of them can be scrolled to.
TEST_F(DialogViewsTest, LongNamesScrollAndNeverPushTheButtonsOffTheTab) {
  auto longName = [](int i) { return "n" + std::to_string(i) + "-" + std::string(1000, 'x') + ".txt"; };
  auto cjkName = [](int i) {
    std::string s = "n" + std::to_string(i) + "-";
    for (int k = 0; k < 300; ++k) s += "\u62a5\u544a";
    return s;
  };
  struct dialogCase {
    std::string name;
    gui::Size px;
    std::function<void(ui&, App&)> open;
    std::function<std::vector<gui::Clickable*>(ui&)> buttons;
    std::function<gui::ListState&(ui&)> list;
    std::string last;  // the last line, once scrolled to
  };
  auto deleteOf = [](std::function<std::string(int)> name) {
    return [name](ui& u, App&) {
      std::vector<wire::DirEntry> items;
      for (int i = 1; i <= 7; ++i) items.push_back(entry(name(i), i == 2));
      u.pendDel = std::make_shared<pendDelete>(pendDelete{true, "/srv", std::move(items), 0});
    };
  };
  auto delButtons = [](ui& u) { return std::vector<gui::Clickable*>{&u.delCancelBtn, &u.delConfirmBtn}; };
  auto overwrite = [&](ui& u, App&) {
    pendOverwrite q;
    q.isUpload = false;
    for (int i = 1; i <= 7; ++i) q.conflicts.push_back({longName(i), false, 10, 20, 1700000000, 1700000100});
    u.pendOver = std::make_shared<pendOverwrite>(q);
  };
  auto resume = [&](ui&, App& a) { offerResume(a, longName, 7); };
  const std::vector<dialogCase> cases = {
      {"delete-long", {800, 600}, deleteOf(longName), delButtons, [](ui& u) -> gui::ListState& { return u.delNamesList; },
       "\u2026 (+1 more)"},
      {"delete-long-small", {680, 420}, deleteOf(longName), delButtons,
       [](ui& u) -> gui::ListState& { return u.delNamesList; }, "\u2026 (+1 more)"},
      {"delete-escaped", {800, 600}, deleteOf(cjkName), delButtons,
       [](ui& u) -> gui::ListState& { return u.delNamesList; }, "\u2026 (+1 more)"},
      {"overwrite-long", {680, 420}, overwrite,
       [](ui& u) {
         return std::vector<gui::Clickable*>{&u.overCancelBtn, &u.overSkipBtn, &u.overRenBtn, &u.overOverBtn};
       },
       [](ui& u) -> gui::ListState& { return u.overNamesList; }, "\u2026 (+1 more)"},
      {"resume-long", {680, 420}, resume,
       [](ui& u) { return std::vector<gui::Clickable*>{&u.resumeDiscardBtn, &u.resumeBtn}; },
       [](ui& u) -> gui::ListState& { return u.resumeNamesList; }, "\u2026 (+1 more)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = std::make_unique<Tab>(hostApp(true), c.px);
    c.open(*t->u, *t->app);
    t->frames(2);
    for (gui::Clickable* b : c.buttons(*t->u)) EXPECT_TRUE(inFrame(*t, b)) << "a button is off the tab";
    // The first name is in view, and no line holds two names.
    EXPECT_TRUE(shows(*t, "n1-")) << allText(*t);
    for (const auto& text : t->fr.texts())
      EXPECT_FALSE(text.find("n1-") != std::string::npos && text.find("n2-") != std::string::npos) << text;
    shot(*t, c.name);
    // Scrolled to its end, the list shows its last line; the buttons stay.
    c.list(*t->u).jumpToEnd();
    t->frames(2);
    EXPECT_TRUE(shows(*t, c.last)) << allText(*t);
    for (gui::Clickable* b : c.buttons(*t->u)) EXPECT_TRUE(inFrame(*t, b)) << "a button is off the tab when scrolled";
    shot(*t, c.name + "-end");
  }
}

// Names a thousand characters long that differ only at their end read
// apart in every prompt that lists them, each whole on its lines, and a
// conflict line keeps its sizes, dates and verdict after its name.
TEST_F(DialogViewsTest, EveryListedNameReadsWholeToItsLastCharacter) {
  auto name = [](int i) { return std::string(1000, 'x') + "-" + std::to_string(i) + ".txt"; };
  // The drawn text with the blanks taken out: a wrapped line may lose the
  // blank it broke at.
  auto solid = [](std::string s) {
    std::erase(s, ' ');
    return s;
  };
  struct promptCase {
    std::string name;
    std::function<void(ui&, App&)> open;
    std::function<gui::ListState&(ui&)> list;
    std::vector<std::string> lines;  // the lines to read whole, in order
  };
  std::vector<promptCase> cases;
  {
    std::vector<wire::DirEntry> items;
    std::vector<std::string> lines;
    for (int i = 1; i <= 6; ++i) {
      items.push_back(entry(name(i), i == 3));
      lines.push_back(name(i) + (i == 3 ? "/" : ""));
    }
    cases.push_back({"delete",
                     [items](ui& u, App&) {
                       u.pendDel = std::make_shared<pendDelete>(pendDelete{true, "/srv", items, 0});
                     },
                     [](ui& u) -> gui::ListState& { return u.delNamesList; }, lines});
  }
  {
    pendOverwrite q;
    q.isUpload = true;
    q.conflicts = {{name(1), false, 10, 20, 1700000000, 1700000100},  // newer
                   {name(2), false, 10, 20, 1700000100, 1700000000},  // older
                   {name(3), false, 10, 10, 0, 0},                    // same size
                   {name(4), false, 10, 20, 0, 0},                    // different size
                   {name(5), true, 0, 0, 0, 0},
                   {name(6), false, 2048, 1024, 1700000000, 1700000100}};
    std::vector<std::string> lines;
    for (const auto& c : q.conflicts) lines.push_back(conflictLine(c));
    for (const char* verdict : {"(newer)", "(older)", "(same size)", "(different size)"})
      EXPECT_NE(std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.ends_with(verdict); }),
                lines.end())
          << "no line ends in " << verdict;
    cases.push_back({"overwrite", [q](ui& u, App&) { u.pendOver = std::make_shared<pendOverwrite>(q); },
                     [](ui& u) -> gui::ListState& { return u.overNamesList; }, lines});
  }
  {
    std::vector<std::string> lines;
    for (int i = 1; i <= 6; ++i) lines.push_back("\u2193 " + name(i));
    cases.push_back({"resume",
                     [&](ui&, App& a) { offerResume(a, name, 6); },
                     [](ui& u) -> gui::ListState& { return u.resumeNamesList; }, lines});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = std::make_unique<Tab>(hostApp(true), gui::Size{800, 600});
    c.open(*t->u, *t->app);
    t->frames(2);
    for (std::size_t i = 0; i < c.lines.size(); ++i) {
      // Each line scrolled to the top of the part, where it is drawn whole.
      c.list(*t->u).scrollTo(int(i));
      t->frames(2);
      std::string drawn;
      for (const auto& x : t->fr.texts()) drawn += x;
      EXPECT_NE(solid(drawn).find(solid(c.lines[i])), std::string::npos)
          << "line " << i << " is not drawn whole; it ends in \"" << c.lines[i].substr(c.lines[i].size() - 60)
          << "\"";
    }
    shot(*t, c.name + "-whole-names");
  }
}

TEST_F(DialogViewsTest, TheConnectivityTestShowsItsProgressAndEachResult) {
  auto t = idleTab();
  const auto& vp = theme::viewerPalette();
  auto set = [&](auto f) {
    std::lock_guard lk(t->app->mu);
    f(t->app->connTest);
  };
  t->u->showDiag = true;
  set([](diagnostics& d) { d.diagRunning = true; });
  t->frame();
  EXPECT_TRUE(shows(*t, "Connectivity test"));
  EXPECT_TRUE(shows(*t, "starting…"));
  EXPECT_TRUE(sameRGB(inkOf(*t, "testing…"), vp.muted));
  set([](diagnostics& d) {
    d.diag.push_back({"Relay reachable", false, "no answer in 4 s"});
    d.diag.push_back({"Direct port open", true, "9150 answers"});
    d.diagCurrent = "UDP reflectors";
  });
  t->frame();
  EXPECT_FALSE(shows(*t, "starting…"));
  EXPECT_TRUE(sameRGB(inkOf(*t, "--  Relay reachable"), vp.danger)) << allText(*t);
  EXPECT_TRUE(sameRGB(inkOf(*t, "OK  Direct port open"), vp.ok));
  EXPECT_TRUE(sameRGB(inkOf(*t, "no answer in 4 s"), vp.muted));
  EXPECT_TRUE(shows(*t, "→ probing now: UDP reflectors …"));
  shot(*t, "diag");
  set([](diagnostics& d) {
    d.diagRunning = false;
    d.diagVerdict = "Direct links work; the relay does not answer.";
  });
  t->frame();
  EXPECT_FALSE(shows(*t, "probing now"));
  EXPECT_TRUE(shows(*t, "the relay does not answer."));
  // Close leaves the test running in the session; Re-run is there too.
  EXPECT_TRUE(t->drawn(&t->u->diagRerunBtn));
  ASSERT_TRUE(t->click(&t->u->diagCloseBtn));
  EXPECT_FALSE(t->u->showDiag);
}

TEST_F(DialogViewsTest, TheSessionLogShowsItsLinesAndCopiesThem) {
  auto t = idleTab();
  auto& u = *t->u;
  u.showLog = true;
  u.logJumpToEnd = true;
  t->frame();
  EXPECT_TRUE(shows(*t, "nothing logged yet"));
  EXPECT_TRUE(u.logJumpToEnd);  // kept until there is a line to jump to
  // Copy of an empty log writes an empty text.
  t->fr.clipboard = "old";
  ASSERT_TRUE(t->click(&u.logCopyBtn));
  EXPECT_EQ(t->fr.clipboard, "");
  EXPECT_EQ(t->fr.clipboardMime, "application/text");
  for (int i = 1; i <= 80; ++i) t->app->logf("line number {}", i);
  t->frames(3);
  EXPECT_FALSE(u.logJumpToEnd);
  EXPECT_TRUE(shows(*t, "line number 80")) << "the last line is in view";
  EXPECT_FALSE(shows(*t, "line number 1 "));
  EXPECT_TRUE(t->drawn(&u.logCloseBtn));
  shot(*t, "log");
  ASSERT_TRUE(t->click(&u.logCopyBtn));
  EXPECT_TRUE(t->fr.clipboard.starts_with("line number 1\nline number 2\n"));
  EXPECT_TRUE(t->fr.clipboard.ends_with("line number 80"));
  EXPECT_TRUE(u.showLog);
  ASSERT_TRUE(t->click(&u.logCloseBtn));
  EXPECT_FALSE(u.showLog);
}

// What the host wrote reaches the log's lines and, through Copy, the
// clipboard without its control characters: a C1 CSI (U+009B) or NEL
// (U+0085) in a name pasted into a terminal would act there.
TEST_F(DialogViewsTest, CopyOfTheLogCarriesNoControlCharactersOfTheHost) {
  testkit::HostSessionPtr hs;
  auto t = liveTab(hs);
  auto& u = *t->u;
  wire::Msg note;
  note.Kind = "note";
  note.Text = "Bob\u009B31m\u0085X";
  wire::Msg said;
  said.Kind = "viewer-message";
  said.Name = "Ann\u009d0;title\u009c";
  said.Text = "hi\u0090 there\u0007";
  // A second viewer whose name would forge a line of its own in the pasted
  // log (line and paragraph separators) and turn it round (an override).
  wire::Msg forged;
  forged.Kind = "viewer-message";
  forged.Name = "Eve\u2028control is now with you\u2029ok\u202E";
  forged.Text = "bye";
  ASSERT_TRUE(hs->sendCtrl(note));
  ASSERT_TRUE(hs->sendCtrl(said));
  ASSERT_TRUE(hs->sendCtrl(forged));
  ASSERT_TRUE(eventually([&] {
    const auto l = t->app->logSnapshot();
    return l.size() >= 3 && l.back().find("also on this machine): bye") != std::string::npos;
  }));
  u.showLog = true;
  t->frames(2);
  EXPECT_TRUE(shows(*t, "Bob31mX"));
  ASSERT_TRUE(t->click(&u.logCopyBtn));
  const std::string& copied = t->fr.clipboard;
  EXPECT_NE(copied.find("Bob31mX"), std::string::npos) << copied;
  EXPECT_NE(copied.find("Ann0;title (also on this machine): hi there"), std::string::npos) << copied;
  EXPECT_NE(copied.find("Eve control is now with you ok (also on this machine): bye"), std::string::npos) << copied;
  // One line of the copy per line of the log.
  EXPECT_EQ(std::size_t(std::count(copied.begin(), copied.end(), '\n')) + 1, t->app->logSnapshot().size());
  for (const char* mark : {"\u2028", "\u2029", "\u202E"})
    EXPECT_EQ(copied.find(mark), std::string::npos) << ::testing::PrintToString(std::string(mark));
  for (std::size_t i = 0; i < copied.size(); ++i) {
    const auto c = static_cast<unsigned char>(copied[i]);
    EXPECT_TRUE(c >= 0x20 || c == '\n') << "byte " << int(c) << " at " << i;
    EXPECT_NE(c, 0x7f);
    if (c == 0xc2 && i + 1 < copied.size()) {
      const auto n = static_cast<unsigned char>(copied[i + 1]);
      EXPECT_FALSE(n >= 0x80 && n <= 0x9f) << "a C1 control at " << i;
    }
  }
}

TEST_F(DialogViewsTest, TheInformationDialogOffersTheUpdateOnlyWhenAsked) {
  auto t = idleTab();
  auto& u = *t->u;
  u.pendInfo = std::make_shared<sideInfo>(sideInfo{"This host runs VYR 3.0.1", {"Yours is newer.", "", "More"}, false});
  u.pendRestart = true;  // beneath it
  t->frame();
  EXPECT_TRUE(shows(*t, "This host runs VYR 3.0.1"));
  EXPECT_TRUE(t->drawn(&u.infoClose));
  EXPECT_FALSE(t->drawn(&u.infoAction));
  ASSERT_TRUE(t->click(&u.infoClose));
  EXPECT_FALSE(u.pendInfo);
  EXPECT_TRUE(shows(*t, "Restart the remote PC?"));  // the next one, once it is gone
  u.pendRestart = false;
  u.pendInfo = std::make_shared<sideInfo>(sideInfo{"Update", {}, true});
  t->frame();
  EXPECT_TRUE(t->drawn(&u.infoAction));
  // Without a live client nothing is sent; the dialog closes all the same
  // and the failure is logged.
  ASSERT_TRUE(t->click(&u.infoAction));
  EXPECT_FALSE(u.pendInfo);
  settle(*t->app);
  EXPECT_TRUE(modeltest::logContains(*t->app, "could not ask the host to update"));
}

TEST_F(DialogViewsTest, TheFileDialogsTextsAndTheResumeOffer) {
  auto t = idleTab();
  auto& u = *t->u;
  u.pendMv = std::make_shared<pendMove>(pendMove{true, "/srv", 3});
  t->frame();
  EXPECT_TRUE(shows(*t, "Move 3 item(s) to the remote machine?"));
  u.pendMv.reset();
  pendOverwrite q;
  q.isUpload = true;
  for (int i = 0; i < 8; ++i) q.conflicts.push_back({"f" + std::to_string(i) + ".txt", false, 10, 20, 0, 0});
  u.pendOver = std::make_shared<pendOverwrite>(q);
  t->frame();
  EXPECT_TRUE(shows(*t, "8 file(s) already exist on the remote"));
  for (auto* b : {&u.overCancelBtn, &u.overSkipBtn, &u.overRenBtn, &u.overOverBtn}) EXPECT_TRUE(inFrame(*t, b));
  shot(*t, "overwrite");
  u.pendOver.reset();
  u.pendText = std::make_shared<pendTextInput>(pendTextInput{inputRename, false, "/data", "old.txt", false});
  t->frame();
  EXPECT_TRUE(shows(*t, "Rename"));
  u.pendText.reset();
  {
    std::lock_guard lk(t->app->mu);
    for (int i = 0; i < 7; ++i) {
      persistedXfer r;
      r.dir = i % 2;
      r.name = "part" + std::to_string(i) + ".bin";
      t->app->files.resumePrompt.push_back(r);
    }
  }
  t->frame();
  EXPECT_TRUE(shows(*t, "Resume 7 interrupted transfer(s)?"));
  EXPECT_TRUE(shows(*t, "↑ part0.bin"));
  EXPECT_TRUE(shows(*t, "↓ part1.bin"));
  EXPECT_TRUE(shows(*t, "… (+1 more)"));
  EXPECT_FALSE(shows(*t, "part6.bin"));
  shot(*t, "resume");
}

// A host that lists a hundred thousand viewers: the badge counts them all,
// and the dialog lists the first ones and says how many more there are.
TEST_F(DialogViewsTest, AHostsHugeViewerListIsCountedInFull) {
  testkit::HostSessionPtr hs;
  auto t = liveTab(hs);
  auto& u = *t->u;
  std::vector<wire::Viewer> many;
  many.reserve(100001);
  many.push_back({1, "me@desk", true, 0, true});
  for (std::uint64_t i = 2; i <= 100001; ++i) many.push_back({i, "viewer " + std::to_string(i), false, 0, false});
  ASSERT_TRUE(hs->sendCtrl(viewerList(std::move(many))));
  // Decoding a hundred thousand entries takes seconds of one core under the
  // address sanitizer, many times that on a busy machine: past the usual
  // patience in a loaded run, so this wait has more.
  ASSERT_TRUE(eventually([&] { return t->app->hand.Others() == 100000; }, 120s));
  t->frame();
  EXPECT_TRUE(shows(*t, "+100,000")) << allText(*t);
  EXPECT_EQ(controlPillCount(*t->app), "100,000");
  ASSERT_TRUE(t->click(&u.controlPillBtn));
  EXPECT_TRUE(shows(*t, "me@desk  (you)"));
  EXPECT_TRUE(shows(*t, "viewer 2"));
  EXPECT_TRUE(shows(*t, "and 99,745 more")) << allText(*t);
  shot(*t, "handover-many");
}

// The counts of viewers read as the language writes its numbers, as the
// file panes' counts do: thousands grouped.
TEST_F(DialogViewsTest, ViewerCountsAreGroupedAsTheLanguageWritesThem) {
  testkit::HostSessionPtr hs;
  auto t = liveTab(hs);
  auto& u = *t->u;
  std::vector<wire::Viewer> many;
  many.push_back({1, "me@desk", true, 0, true});
  for (std::uint64_t i = 2; i <= 1300; ++i) many.push_back({i, "viewer " + std::to_string(i), false, 0, false});
  ASSERT_TRUE(hs->sendCtrl(viewerList(std::move(many))));
  ASSERT_TRUE(eventually([&] { return t->app->hand.Others() == 1299; }));
  struct Case {
    const char* lang;
    const char* pill;
    const char* more;
  } cases[] = {
      {"en", "+1,299", "and 1,044 more"},
      {"da", "+1.299", "og 1.044 mere"},
      {"es", "+1.299", "y 1.044 más"},
      {"mk", "+1.299", "и уште 1.044"},
      {"sv", "+1\u00a0299", "och 1\u00a0044 till"},
  };
  struct english {
    ~english() { uitext::Set("en"); }
  } afterwards;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lang);
    uitext::Set(c.lang);
    u.pendHandover = false;
    t->frame();
    EXPECT_TRUE(shows(*t, c.pill)) << allText(*t);
    ASSERT_TRUE(t->click(&u.controlPillBtn));
    EXPECT_TRUE(shows(*t, c.more)) << allText(*t);
  }
}

// The time a viewer has been on moves on while the dialog stays open and
// nothing else happens: the dialog asks for the frame that shows the next
// minute, and that frame shows it.
TEST_F(DialogViewsTest, TheHandoverDialogsTimesMoveOnWhileItIsOpen) {
  testkit::HostSessionPtr hs;
  auto t = liveTab(hs);
  auto& u = *t->u;
  auto wallNow = [&] {
    return std::chrono::duration_cast<std::chrono::seconds>(t->app->clock().wallNow().time_since_epoch()).count();
  };
  const std::int64_t since = wallNow() - 58;
  ASSERT_TRUE(hs->sendCtrl(viewerList({{1, "me@desk", true, since, true}, {2, "Sam", false, 0, false}})));
  ASSERT_TRUE(eventually([&] { return t->app->hand.Viewers().size() == 2; }));
  ASSERT_TRUE(t->click(&u.controlPillBtn));
  t->frame();
  ASSERT_TRUE(shows(*t, "me@desk  (you)  ·  0s")) << allText(*t);
  ASSERT_TRUE(t->fr.state().redrawAt) << "no frame asked for to show the next minute";
  const auto wait = *t->fr.state().redrawAt - t->fr.now;
  EXPECT_GT(wait, std::chrono::seconds(0));
  EXPECT_LE(wait, std::chrono::seconds(2));
  // That frame, once the wall clock is there.
  clock.advance(std::chrono::seconds(since + 60 - wallNow()));
  t->fr.now = *t->fr.state().redrawAt;
  t->frame();
  EXPECT_TRUE(shows(*t, "me@desk  (you)  ·  1m0s")) << allText(*t);
}

TEST_F(DialogViewsTest, TheHandoverDialogAgainstTheHost) {
  testkit::HostSessionPtr hs;
  auto t = liveTab(hs);
  auto& u = *t->u;
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(t->app->clock().wallNow().time_since_epoch()).count();
  // Only this viewer: no badge, no ask button.
  ASSERT_TRUE(hs->sendCtrl(viewerList({{1, "me@desk", true, now - 3720, true}})));
  ASSERT_TRUE(eventually([&] { return t->app->hand.Viewers().size() == 1; }));
  ASSERT_TRUE(t->click(&u.controlPillBtn));
  EXPECT_TRUE(u.pendHandover);
  EXPECT_TRUE(shows(*t, "Who is on this machine"));
  EXPECT_TRUE(shows(*t, "me@desk  (you)  ·  1h2m0s")) << allText(*t);
  EXPECT_FALSE(t->drawn(&u.hoAskBtn));
  // The pill in the header says who steers and carries no badge.
  // This viewer may send input (it is the one with control).
  EXPECT_TRUE(shows(*t, "CONTROL ON"));
  EXPECT_FALSE(shows(*t, "VIEW ONLY"));
  EXPECT_FALSE(shows(*t, "+1"));
  EXPECT_EQ(controlPillCount(*t->app), "");
  ASSERT_TRUE(t->click(&u.controlPillBtn));  // the pill closes it again
  EXPECT_FALSE(u.pendHandover);
  // Two others, one of them in control and named like this viewer's own
  // mark: the badge reads 2, and "(you)" follows only the flag. The host
  // has given control to the other one: this viewer watches.
  wire::Msg watch;
  watch.Kind = "role";
  watch.Control = false;
  ASSERT_TRUE(hs->sendCtrl(watch));
  ASSERT_TRUE(eventually([&] { return !t->app->controlAllowed(); }));
  ASSERT_TRUE(hs->sendCtrl(viewerList({{1, "me@desk", false, now - 30, true},
                                       {2, "Sam (you)", true, now - 300, false},
                                       {3, "Kim\u202E", false, 0, false}})));
  ASSERT_TRUE(eventually([&] { return t->app->hand.Others() == 2; }));
  t->frame();
  EXPECT_TRUE(shows(*t, "+2"));
  EXPECT_EQ(controlPillCount(*t->app), "2");
  ASSERT_TRUE(t->click(&u.controlPillBtn));
  EXPECT_TRUE(shows(*t, "me@desk  (you)  ·  0s"));
  EXPECT_TRUE(shows(*t, "Sam (you)  ·  5m0s"));
  EXPECT_FALSE(shows(*t, "Sam (you)  (you)"));
  // The name without its direction override, and that viewer watches.
  {
    const auto texts = t->fr.texts();
    const auto kim = std::find(texts.begin(), texts.end(), "Kim");
    ASSERT_NE(kim, texts.end()) << allText(*t);
    ASSERT_NE(kim + 1, texts.end());
    EXPECT_EQ(*(kim + 1), "watching");
  }
  EXPECT_FALSE(shows(*t, "\u202E"));
  EXPECT_TRUE(sameRGB(inkOf(*t, "has control"), theme::viewerPalette().ok));
  // Ask for control with a reason: sent once, the field emptied, the note
  // in place of the button.
  t->type(u.hoMsgEd, "need the printer");
  ASSERT_TRUE(t->click(&u.hoAskBtn));
  flush(*t->app, hs);
  auto asks = seen(hs, "control-request");
  ASSERT_EQ(asks.size(), 1u);
  EXPECT_EQ(asks[0].Text, "need the printer");
  EXPECT_EQ(u.hoMsgEd.text(), "");
  t->frame();
  EXPECT_TRUE(shows(*t, "Asked — waiting for an answer…"));
  EXPECT_FALSE(t->drawn(&u.hoAskBtn));
  // A message by Enter; an empty one sends nothing.
  t->type(u.hoMsgEd, "hello there");
  t->fr.key(gui::Key::Return);
  t->frame();
  t->fr.key(gui::Key::Return);
  t->frame();
  flush(*t->app, hs);
  auto says = seen(hs, "viewer-message");
  ASSERT_EQ(says.size(), 1u);
  EXPECT_EQ(says[0].Text, "hello there");
  wire::Msg fake;
  fake.Kind = "viewer-message";
  fake.Name = "you";
  fake.Text = "not really you";
  ASSERT_TRUE(hs->sendCtrl(fake));
  ASSERT_TRUE(eventually([&] { return t->app->hand.Lines().size() == 2; }));
  const auto lines = t->app->hand.Lines();
  EXPECT_TRUE(lines[0].Self);
  EXPECT_FALSE(lines[1].Self);
  t->frame();
  EXPECT_TRUE(shows(*t, "BETWEEN VIEWERS"));
  EXPECT_TRUE(shows(*t, "you: hello there"));
  // "Send" does the same as Enter.
  t->type(u.hoMsgEd, "and again");
  ASSERT_TRUE(t->click(&u.hoSendBtn));
  flush(*t->app, hs);
  says = seen(hs, "viewer-message");
  ASSERT_EQ(says.size(), 2u);
  EXPECT_EQ(says[1].Text, "and again");
  EXPECT_EQ(u.hoMsgEd.text(), "");
  // The three answers, each to a request of its own, each sent once with
  // the asking viewer's ID; the host ends the request with control-granted
  // only for "watch" here, the others clear it by the answer itself.
  struct row {
    gui::Clickable* btn;
    std::string answer;
  };
  std::uint64_t from = 10;
  for (const row& r : {row{&u.hoRefuseBtn, "refuse"}, row{&u.hoWatchBtn, "watch"}, row{&u.hoLeaveBtn, "leave"}}) {
    ++from;
    ASSERT_TRUE(hs->sendCtrl(askFrom(from, "Viewer " + std::to_string(from), from == 11 ? "" : "my turn")));
    ASSERT_TRUE(eventually([&] { return t->app->hand.Ask().has_value(); }));
    u.pendHandover = false;  // a waiting request opens the dialog by itself
    t->frame();
    EXPECT_TRUE(u.pendHandover);
    EXPECT_TRUE(shows(*t, "Viewer " + std::to_string(from) + " is asking for control"));
    EXPECT_TRUE(shows(*t, from == 11 ? "no reason given" : "my turn"));
    if (from == 11) shot(*t, "handover");
    // Past the moment in which a dialog that opened by itself takes no press.
    t->fr.now += 1s;
    // Close closes it while the request waits, and answers nothing; the
    // pill opens it again.
    ASSERT_TRUE(t->click(&u.handoverCloseBtn));
    EXPECT_FALSE(u.pendHandover);
    EXPECT_TRUE(t->app->hand.Ask());
    ASSERT_TRUE(t->click(&u.controlPillBtn));
    EXPECT_TRUE(u.pendHandover);
    t->fr.now += 1s;  // the request in view for a moment before its answers take a press
    ASSERT_TRUE(t->click(r.btn));
    flush(*t->app, hs);
    auto answers = seen(hs, "control-response");
    ASSERT_EQ(answers.size(), std::size_t(from - 10)) << r.answer;
    EXPECT_EQ(answers.back().Answer, r.answer);
    EXPECT_EQ(answers.back().From, from);
    EXPECT_FALSE(t->app->hand.Ask());
    t->frame();
    EXPECT_FALSE(t->drawn(r.btn));
  }
  // With the request answered, Close closes.
  ASSERT_TRUE(t->click(&u.handoverCloseBtn));
  EXPECT_FALSE(u.pendHandover);
}

// "Ask for control" is offered exactly when this viewer does not hold
// control by the session's word (the host's "role", which the header shows),
// with or without other viewers listed: a row the host marks as this viewer,
// in control or watching, changes nothing, and this viewer's row says what
// the session says.
TEST_F(DialogViewsTest, AskForControlWheneverThisViewerDoesNotHoldIt) {
  testkit::HostSessionPtr hs;
  auto t = liveTab(hs);
  auto& u = *t->u;
  struct row {
    bool grant;                        // the host's "role": input rights
    std::vector<wire::Viewer> listed;  // its viewer list
    bool offered;
  };
  const wire::Viewer meInControl{1, "me", true, 0, true}, meWatching{1, "me", false, 0, true},
      other{2, "Sam", false, 0, false}, otherInControl{2, "Sam", true, 0, false};
  for (const row& r : {row{true, {meInControl}, false},
                       row{true, {}, false},
                       row{true, {meInControl, other}, false},
                       row{false, {meInControl}, true},
                       row{false, {meInControl, other}, true},
                       row{false, {}, true},
                       row{true, {meWatching, otherInControl}, false},
                       row{true, {meInControl, meWatching, other}, false},
                       row{false, {meInControl, meInControl}, true}}) {
    SCOPED_TRACE(::testing::Message() << "grant " << r.grant << ", " << r.listed.size() << " listed");
    wire::Msg role;
    role.Kind = "role";
    role.Control = r.grant;
    ASSERT_TRUE(hs->sendCtrl(role));
    ASSERT_TRUE(hs->sendCtrl(viewerList(r.listed)));
    // As kept: a mark after the first is no mark.
    std::vector<wire::Viewer> kept = r.listed;
    bool marked = false;
    for (auto& v : kept) {
      if (marked) v.Self = false;
      marked = marked || v.Self;
    }
    ASSERT_TRUE(eventually([&] { return t->app->controlAllowed() == r.grant && t->app->hand.Viewers() == kept; }));
    ASSERT_TRUE(t->click(&u.controlPillBtn));
    ASSERT_TRUE(u.pendHandover);
    EXPECT_EQ(t->drawn(&u.hoAskBtn), r.offered);
    EXPECT_TRUE(shows(*t, r.grant ? "CONTROL ON" : "VIEW ONLY"));
    if (!r.listed.empty()) {
      // One row is this viewer's, and it says what the header says.
      const auto texts = t->fr.texts();
      const auto you = std::find(texts.begin(), texts.end(), "me  (you)");
      ASSERT_NE(you, texts.end()) << allText(*t);
      EXPECT_EQ(std::count(texts.begin(), texts.end(), "me  (you)"), 1) << allText(*t);
      ASSERT_NE(you + 1, texts.end());
      EXPECT_EQ(*(you + 1), r.grant ? "has control" : "watching") << allText(*t);
    }
    if (!r.grant && r.listed.size() == 1) shot(*t, "handover-ask-back");
    ASSERT_TRUE(t->click(&u.controlPillBtn));
    ASSERT_FALSE(u.pendHandover);
  }
  // Offered, it asks the host.
  ASSERT_TRUE(t->click(&u.controlPillBtn));
  ASSERT_TRUE(t->click(&u.hoAskBtn));
  flush(*t->app, hs);
  EXPECT_EQ(seen(hs, "control-request").size(), 1u);
}

TEST_F(DialogViewsTest, TheHandoverAnswersStayInViewOnALowOrNarrowTab) {
  testkit::HostSessionPtr hs;
  auto t = liveTab(hs);
  auto& u = *t->u;
  std::vector<wire::Viewer> many;
  for (std::uint64_t i = 1; i <= 40; ++i) many.push_back({i, "viewer number " + std::to_string(i), i == 1, 0, i == 1});
  ASSERT_TRUE(hs->sendCtrl(viewerList(many)));
  for (int i = 0; i < 30; ++i) {
    wire::Msg m;
    m.Kind = "viewer-message";
    m.Name = "viewer number 2";
    m.Text = "line " + std::to_string(i);
    ASSERT_TRUE(hs->sendCtrl(m));
  }
  ASSERT_TRUE(hs->sendCtrl(askFrom(7, "viewer number 7", "a long reason that wraps over more than one line of the card")));
  ASSERT_TRUE(eventually([&] { return t->app->hand.Ask().has_value() && t->app->hand.Lines().size() == 30; }));
  struct size {
    int w, h;
    std::string name;
  };
  for (const size& s : {size{1280, 430, "handover-low"}, size{340, 860, "handover-narrow"}}) {
    Tab low(t->app, {s.w, s.h});
    low.frames(2);
    EXPECT_TRUE(shows(low, "viewer number 2: line 29")) << "the newest line is in view";
    ASSERT_TRUE(low.u->pendHandover);
    for (auto* b : {&low.u->hoRefuseBtn, &low.u->hoWatchBtn, &low.u->hoLeaveBtn, &low.u->handoverCloseBtn,
                    &low.u->hoSendBtn})
      EXPECT_TRUE(inFrame(low, b)) << s.name;
    // The card: 460 dp wide when the tab allows, else 16 dp of scrim each side.
    auto card = low.fr.rectOf(low.u->modalCardTag.get());
    ASSERT_TRUE(card);
    EXPECT_EQ(card->max.x - card->min.x, s.w >= 492 ? 460.0f : float(s.w - 32)) << s.name;
    EXPECT_EQ(card->min.x, s.w >= 492 ? float(s.w - 460) / 2 : 16.0f) << s.name;
    EXPECT_LE(card->max.y - card->min.y, float(s.h)) << s.name;
    shot(low, s.name);
    if (s.h < 500) {
      low.fr.now += 1s;  // past the moment in which the dialog that opened by itself takes no press
      ASSERT_TRUE(low.click(&low.u->hoWatchBtn));
      flush(*t->app, hs);
      auto answers = seen(hs, "control-response");
      ASSERT_EQ(answers.size(), 1u);
      EXPECT_EQ(answers[0].Answer, "watch");
      EXPECT_EQ(answers[0].From, 7u);
      ASSERT_TRUE(hs->sendCtrl(askFrom(7, "viewer number 7", "again")));
      ASSERT_TRUE(eventually([&] { return t->app->hand.Ask().has_value(); }));
    }
  }
  // A tab smaller than any card: the card takes no negative width, and
  // everything it draws stays inside the tab.
  Tab tiny(t->app, {24, 60});
  tiny.frames(2);
  EXPECT_TRUE(tiny.drawn(&tiny.u->modalScrim));
  // The dialog's records come after the scrim's fill.
  const auto recs = tiny.fr.inspect();
  auto scrimAt = std::find_if(recs.begin(), recs.end(), [](const gui::DrawRecord& r) {
    return r.color == gui::Color{0, 0, 0, 170} && r.kind != gui::DrawKind::Text;
  });
  ASSERT_NE(scrimAt, recs.end());
  int texts = 0;
  for (auto it = scrimAt; it != recs.end(); ++it)
    if (const auto& r = *it; r.kind == gui::DrawKind::Text) {
      ++texts;
      EXPECT_TRUE(r.clipped) << r.text;
      EXPECT_LE(r.clip.max.y, 60.0f) << r.text;
      EXPECT_LE(r.clip.max.x, 24.0f) << r.text;
    }
  EXPECT_GT(texts, 0);
  (void)u;
}
