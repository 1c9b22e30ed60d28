// The clicks on the file and transfer controls of a tab, in headless frames over a real
// session model: the shelf's cancel crosses, expanders, selection and
// priority menu, Clear and Cancel all, the panes' Select all, Rename and
// Delete, the overwrite question's intake and cancel, typed folder names,
// and the row menu.
#include <filesystem>
#include <fstream>

#include "gui/vyr_sans.hpp"
#include "tests/views/fixture.hpp"
#include "ucd/ucd.hpp"
#include "viewerapp/files/batch.hpp"
#include "viewerapp/files/shown_name.hpp"
#include "viewerapp/session/state_work.hpp"

using namespace viewtest;
using namespace viewerapp;
namespace fs = std::filesystem;

namespace {

xferPtr row(std::string name, std::string_view state, std::int64_t batch = 0, std::string batchName = "") {
  auto r = std::make_shared<xfer>();
  r->name = std::move(name);
  r->state = std::string(state);
  r->batch = batch;
  r->batchName = std::move(batchName);
  r->size = 100;
  return r;
}

void setRows(App& a, std::vector<xferPtr> rows) {
  std::lock_guard lk(a.mu);
  a.files.xfers = std::move(rows);
}

std::vector<xferPtr> rowsOf(App& a) {
  std::lock_guard lk(a.mu);
  return a.files.xfers;
}

std::string stateOf(App& a, const xferPtr& r) {
  std::lock_guard lk(a.mu);
  return r->state;
}

wire::DirEntry entry(std::string name, bool dir = false, bool hidden = false) {
  wire::DirEntry e;
  e.Name = std::move(name);
  e.IsDir = dir;
  e.Hidden = hidden;
  return e;
}

void setLocal(App& a, std::string path, std::vector<wire::DirEntry> entries) {
  std::lock_guard lk(a.mu);
  a.files.localPath = std::move(path);
  a.files.localEntries = std::move(entries);
  ++a.files.localListVer;
}

std::string noteOf(App& a, bool remote) {
  std::lock_guard lk(a.mu);
  return remote ? a.files.remoteNote : a.files.localNote;
}

}  // namespace

class FileControlsTest : public ViewTest {
 protected:
  // A press of one button on a tag's area in one frame, its release in the next.
  static bool pressTag(Tab& t, const void* tag, gui::Buttons b) {
    if (!t.drawn(tag)) return false;
    const gui::PointF p = t.fr.centreOf(tag);
    t.fr.move(p);
    t.fr.press(p, b);
    t.frame();
    t.fr.release(p, b);
    t.frame();
    return true;
  }
  static shelfCtl& ctl(Tab& t, std::int64_t batch, const xferPtr& r) { return (*t.u->xferCtlOf)[{batch, r}]; }
};

TEST_F(FileControlsTest, ShelfCancelCrossesAndExpanders) {
  testkit::HostSessionPtr hs;
  auto t = liveTab(hs, true, {1280, 1600});  // room for every shelf line under the panes
  auto a = row("a.txt", xsDone), b = row("b.txt", xsActive);
  auto g1 = row("g1", xsPaused, 7, "seven"), g2 = row("g2", xsDone, 7);
  auto h1 = row("h1", xsDone, 9), h2 = row("h2", xsError, 9);
  // The newest row is the shelf's first line; the lines under test follow.
  auto top = row("top", xsError);
  setRows(*t->app, {a, b, g1, g2, h1, h2, top});
  t->u->tab = secFiles;
  t->u->menuDocks[secFiles] = dockBar;  // the shelf under the panes
  // The shelf under the panes is as high as its lines ask, within two
  // fifths of the section: each line under test is scrolled to first.
  t->u->xferList.scrollTo(4);
  t->frames(2);
  ASSERT_TRUE(t->drawn(&ctl(*t, 0, a).cancel));
  // A finished row goes at once; a running one is cancelled and stays.
  ASSERT_TRUE(t->click(&ctl(*t, 0, a).cancel));
  EXPECT_EQ(rowsOf(*t->app), (std::vector<xferPtr>{b, g1, g2, h1, h2, top}));
  t->u->xferList.scrollTo(3);
  ASSERT_TRUE(t->click(&ctl(*t, 0, b).cancel));
  ASSERT_TRUE(eventually([&] { return stateOf(*t->app, b) == xsCanceled; }));
  EXPECT_EQ(rowsOf(*t->app).size(), 6u);
  // A batch line opens to its rows, newest first, and closes again.
  t->u->xferList.scrollTo(2);
  ASSERT_TRUE(t->click(&ctl(*t, 7, nullptr).open));
  EXPECT_TRUE(t->u->openBatches[7]);
  t->frame();
  EXPECT_TRUE(t->drawn(&ctl(*t, 0, g1).cancel));
  EXPECT_TRUE(t->drawn(&ctl(*t, 0, g2).cancel));
  ASSERT_TRUE(t->click(&ctl(*t, 7, nullptr).open));
  EXPECT_FALSE(t->u->openBatches[7]);
  // A batch with nothing left: all its rows go at once.
  t->u->xferList.scrollTo(1);
  ASSERT_TRUE(t->click(&ctl(*t, 9, nullptr).cancel));
  EXPECT_EQ(rowsOf(*t->app), (std::vector<xferPtr>{b, g1, g2, top}));
  // A batch with rows left: those are cancelled, the rows stay.
  ASSERT_TRUE(t->click(&ctl(*t, 7, nullptr).cancel));
  ASSERT_TRUE(eventually([&] { return stateOf(*t->app, g1) == xsCanceled; }));
  EXPECT_EQ(stateOf(*t->app, g2), xsDone);
  EXPECT_EQ(rowsOf(*t->app).size(), 4u);
  // The controls of lines no longer shown are dropped.
  t->frame();
  EXPECT_FALSE(t->u->xferCtlOf->contains({9, nullptr}));
  EXPECT_FALSE(t->u->xferCtlOf->contains({0, a}));
  // Clear takes the finished rows.
  ASSERT_TRUE(t->click(&t->u->xferClearBtn));
  EXPECT_TRUE(rowsOf(*t->app).empty());
}

TEST_F(FileControlsTest, ShelfSelectionAndThePriorityMenu) {
  testkit::HostSessionPtr hs;
  auto t = liveTab(hs, true, {1280, 1600});  // room for every shelf line under the panes
  auto p1 = row("p1", xsPaused), p2 = row("p2", xsPaused), r = row("r", xsActive);
  setRows(*t->app, {p1, p2, r});
  t->u->tab = secFiles;
  t->u->menuDocks[secFiles] = dockBar;  // the shelf under the panes
  t->frames(2);
  // Primary presses select and unselect a row line.
  ASSERT_TRUE(pressTag(*t, &ctl(*t, 0, p1).tag, gui::button::Primary));
  ASSERT_TRUE(t->u->xferSel);
  EXPECT_EQ(*t->u->xferSel, (std::set<xferPtr>{p1}));
  ASSERT_TRUE(pressTag(*t, &ctl(*t, 0, p1).tag, gui::button::Primary));
  EXPECT_TRUE(t->u->xferSel->empty());
  ASSERT_TRUE(pressTag(*t, &ctl(*t, 0, p1).tag, gui::button::Primary));
  // A secondary press adds its row and opens the menu on the selected
  // waiting rows, in queue order.
  ASSERT_TRUE(pressTag(*t, &ctl(*t, 0, p2).tag, gui::button::Secondary));
  EXPECT_TRUE(t->u->xferPrioOpen);
  EXPECT_EQ(t->u->xferPrioTargets, (std::vector<xferPtr>{p1, p2}));
  ASSERT_TRUE(t->click(&t->u->xferPrioHigh));
  EXPECT_FALSE(t->u->xferPrioOpen);
  {
    std::lock_guard lk(t->app->mu);
    EXPECT_EQ(p1->prio, 1);
    EXPECT_EQ(p2->prio, 1);
    EXPECT_EQ(r->prio, 0);
  }
  // With the menu closed, a priority button does nothing.
  t->press(t->u->xferPrioLow);
  {
    std::lock_guard lk(t->app->mu);
    EXPECT_EQ(p1->prio, 1);
  }
  // A secondary press on a running row with no waiting row selected closes
  // the menu instead.
  ASSERT_TRUE(pressTag(*t, &ctl(*t, 0, p1).tag, gui::button::Primary));
  ASSERT_TRUE(pressTag(*t, &ctl(*t, 0, p2).tag, gui::button::Primary));
  EXPECT_TRUE(t->u->xferSel->empty());
  t->u->xferPrioOpen = true;
  ASSERT_TRUE(pressTag(*t, &ctl(*t, 0, r).tag, gui::button::Secondary));
  EXPECT_FALSE(t->u->xferPrioOpen);
  EXPECT_TRUE(t->u->xferPrioTargets.empty());
  // A selected row that leaves the queue leaves the selection.
  ASSERT_TRUE(pressTag(*t, &ctl(*t, 0, p2).tag, gui::button::Primary));
  EXPECT_TRUE(t->u->xferSel->contains(p2));
  t->app->removeXfer(p2);
  t->frame();
  EXPECT_FALSE(t->u->xferSel->contains(p2));
  EXPECT_FALSE(t->u->xferSel->contains(nullptr));
}

TEST_F(FileControlsTest, CancelAllTakesTheUnfinishedRowsAndSurvivesARemovedOne) {
  testkit::HostSessionPtr hs;
  auto t = liveTab(hs);
  auto d = row("d", xsDone), p = row("p", xsPaused), r = row("r", xsActive);
  setRows(*t->app, {d, p, r});
  t->u->tab = secFiles;
  t->u->menuDocks[secFiles] = dockBar;  // the shelf under the panes
  t->frames(2);
  // The press, then the row removed before the task runs: the task holds
  // the row itself, not an address, and the queue simply no longer has it.
  t->u->xferCancelAllBtn.click();
  t->frame();
  t->app->removeXfer(p);
  ASSERT_TRUE(eventually([&] { return stateOf(*t->app, r) == xsCanceled; }));
  EXPECT_EQ(stateOf(*t->app, d), xsDone);
  EXPECT_EQ(rowsOf(*t->app), (std::vector<xferPtr>{d, r}));
  t->frame();
}

TEST_F(FileControlsTest, SelectAllRenameAndDeleteFollowTheVisibleRows) {
  auto t = idleTab();
  setLocal(*t->app, "/data",
           {entry("beta.txt"), entry("alpha.txt"), entry("alps", true), entry(".hidden"), entry("zeta", false, true)});
  t->frame();
  t->u->localSel = {"beta.txt"};
  t->u->localFilterEd.setText(" AL ");
  // Select all takes exactly the visible rows the filter keeps.
  t->press(t->u->localAllBtn);
  EXPECT_EQ(t->u->localSel, (std::set<std::string>{"alpha.txt", "alps"}));
  t->press(t->u->localAllBtn);
  EXPECT_TRUE(t->u->localSel.empty());
  // Rename: exactly one visible selected row.
  t->u->localSel = {"alpha.txt", "alps"};
  t->press(t->u->localRenBtn);
  EXPECT_FALSE(t->u->pendText);
  t->u->localSel = {"beta.txt"};  // hidden by the filter
  t->press(t->u->localRenBtn);
  EXPECT_FALSE(t->u->pendText);
  // Two selected, of which the filter shows one: that one is renamed.
  t->u->localSel = {"beta.txt", "alpha.txt"};
  t->press(t->u->localRenBtn);
  ASSERT_TRUE(t->u->pendText);
  EXPECT_EQ(t->u->pendText->orig, "alpha.txt");
  t->u->pendText.reset();
  t->u->localSel = {"alps"};
  t->press(t->u->localRenBtn);
  ASSERT_TRUE(t->u->pendText);
  EXPECT_EQ(t->u->pendText->kind, inputRename);
  EXPECT_EQ(t->u->pendText->orig, "alps");
  EXPECT_TRUE(t->u->pendText->isDir);
  EXPECT_EQ(t->u->textEd.text(), "alps");
  // Delete takes every selected row, the ones the filter hides too, in sort order.
  t->u->pendText.reset();
  t->u->localSel = {"beta.txt", "alpha.txt", ".hidden"};
  t->press(t->u->localDelBtn);
  ASSERT_TRUE(t->u->pendDel);
  // The rows are looked through on a task; the dialog says what it found.
  ASSERT_TRUE(eventually([&] {
    t->frame();
    return t->u->pendDel && t->u->pendDel->summary(6);
  }));
  const deleteSummary s = *t->u->pendDel->summary(6);
  std::vector<std::string> names;
  for (const auto& e : s.first) names.push_back(e.Name);
  EXPECT_EQ(names, (std::vector<std::string>{".hidden", "alpha.txt", "beta.txt"}));
  EXPECT_FALSE(t->u->pendDel->remote);
  EXPECT_EQ(t->u->pendDel->path, "/data");
  EXPECT_EQ(s.notShown, 2u);  // ".hidden" is hidden, "beta.txt" filtered out
  // The frame that found the summary was drawn before the task had ended;
  // the next one draws what it found.
  t->frame();
  EXPECT_TRUE(shows(*t, "2 of them not shown in the list")) << allText(*t);
  // Cancel drops it; nothing selected opens nothing.
  t->press(t->u->delCancelBtn);
  EXPECT_FALSE(t->u->pendDel);
  t->u->localSel.clear();
  t->press(t->u->localDelBtn);
  EXPECT_FALSE(t->u->pendDel);
}

// Delete in a selection of every row of a big folder: the click's frame
// takes the rows and the selection as they are and opens the dialog with
// the count; a task looks through the rows for the names, the folders and
// those out of view, and Delete is drawn, and acts, only once the dialog
// says them.
TEST_F(FileControlsTest, DeleteLeavesTheLookThroughABigSelectionToATask) {
  auto t = idleTab();
  t->u->tab = secFiles;
  std::vector<wire::DirEntry> many;
  for (int i = 0; i < 20'000; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "f%06d.dat", i);
    many.push_back(entry(name));
  }
  setLocal(*t->app, (home_.root() / "big").string(), std::move(many));
  t->frames(2);
  t->press(t->u->localAllBtn);
  t->frame();
  ASSERT_EQ(t->u->localSel.size(), 20'000u);
  std::mutex mu;
  std::vector<StateWork> held;
  setStateWorkRunner(
      [&](StateWork w) {
        std::lock_guard lk(mu);
        held.push_back(std::move(w));
      },
      [](std::string_view what) { return what == "look through rows" || what == "delete"; });
  struct restore {
    ~restore() { setStateWorkRunner({}); }
  } restoreRunner;
  t->press(t->u->localDelBtn);
  ASSERT_TRUE(t->u->pendDel);
  EXPECT_TRUE(shows(*t, "Delete 20,000 item(s) on this computer?")) << allText(*t);
  EXPECT_FALSE(shows(*t, "(+19,994 more)")) << "the click's frame looked through the rows";
  {
    std::lock_guard lk(mu);
    ASSERT_EQ(held.size(), 1u) << "no task was left to look through the rows";
  }
  // Delete is there only once the dialog says what it deletes; Cancel is.
  EXPECT_FALSE(t->drawn(&t->u->delConfirmBtn));
  EXPECT_TRUE(t->drawn(&t->u->delCancelBtn));
  t->u->delConfirmBtn.click();  // a press that reached it anyway does nothing
  t->frame();
  EXPECT_TRUE(t->u->pendDel);
  EXPECT_EQ(t->u->localSel.size(), 20'000u);
  std::vector<StateWork> run;
  {
    std::lock_guard lk(mu);
    run = std::exchange(held, {});
  }
  for (auto& w : run) w();
  t->frame();
  EXPECT_TRUE(shows(*t, "f000000.dat")) << allText(*t);
  EXPECT_TRUE(shows(*t, "(+19,994 more)")) << allText(*t);
  // Now Delete takes the rows to a task of its own.
  ASSERT_TRUE(t->click(&t->u->delConfirmBtn));
  EXPECT_FALSE(t->u->pendDel);
  EXPECT_TRUE(t->u->localSel.empty());
  std::lock_guard lk(mu);
  EXPECT_EQ(held.size(), 1u) << "the delete was not handed to a task";
}

TEST_F(FileControlsTest, NamesTypedForFoldersAreChecked) {
  auto t = idleTab();
  const fs::path dir = home_.root() / "work";
  fs::create_directories(dir / "old");
  setLocal(*t->app, dir.string(), {entry("old", true)});
  t->frame();
  struct Case {
    std::string name;
    bool refused;
  } cases[] = {{"a/b", true}, {"..", true}, {".", true}, {"x\\y", true}, {"   ", false}, {"new one", false}};
  const std::string refusal =
      "That name cannot be used — a name may not contain / or \\, and may not be \".\" or \"..\".";
  // The note in the dialog (wrapped over lines).
  auto showsRefusal = [&] {
    std::string all;
    for (const auto& x : t->fr.texts()) all += x + " ";
    return all.find("That name cannot be used") != std::string::npos;
  };
  for (const auto& c : cases) {
    t->press(t->u->localNewBtn);
    ASSERT_TRUE(t->u->pendText);
    EXPECT_EQ(t->u->pendText->kind, inputNewFolder);
    t->u->textEd.setText(c.name);
    t->press(t->u->textOkBtn);
    if (c.refused) {
      // The dialog stays with the text as typed and says why.
      ASSERT_TRUE(t->u->pendText) << c.name;
      EXPECT_EQ(t->u->pendText->note, refusal) << c.name;
      EXPECT_EQ(t->u->textEd.text(), c.name);
      EXPECT_TRUE(showsRefusal()) << c.name;
      t->press(t->u->textCancelBtn);
    }
    EXPECT_FALSE(t->u->pendText) << c.name;
  }
  EXPECT_TRUE(eventually([&] { return fs::is_directory(dir / "new one"); }));
  EXPECT_FALSE(fs::exists(dir / "a"));
  // A rename to the same name, or to spaces, renames nothing.
  t->u->localSel = {"old"};
  t->press(t->u->localRenBtn);
  t->u->textEd.setText(" old ");
  t->press(t->u->textOkBtn);
  EXPECT_FALSE(t->u->pendText);
  t->frames(2);
  EXPECT_TRUE(fs::is_directory(dir / "old"));
  // A rename to a name that cannot be used keeps its dialog and the text
  // as typed; mended, it renames.
  t->press(t->u->localRenBtn);
  ASSERT_TRUE(t->u->pendText);
  t->u->textEd.setText("ren/amed");
  t->press(t->u->textOkBtn);
  ASSERT_TRUE(t->u->pendText);
  EXPECT_EQ(t->u->textEd.text(), "ren/amed");
  EXPECT_TRUE(showsRefusal());
  t->u->textEd.setText("renamed");
  t->press(t->u->textOkBtn);
  EXPECT_FALSE(t->u->pendText);
  EXPECT_TRUE(eventually([&] { return fs::is_directory(dir / "renamed"); }));
}

// "New folder" opens with the text the name field last had, selected
// whole: what is typed replaces it rather than adding to a name typed for
// something else.
TEST_F(FileControlsTest, NewFolderOpensWithTheLastTextSelected) {
  auto t = idleTab();
  const fs::path dir = home_.root() / "keep-text";
  fs::create_directories(dir / "report");
  setLocal(*t->app, dir.string(), {entry("report", true)});
  t->u->tab = secFiles;
  t->frame();
  t->u->localSel = {"report"};
  t->press(t->u->localRenBtn);
  ASSERT_TRUE(t->u->pendText);
  t->frame();
  t->fr.key(gui::Key::End);
  t->fr.type("-2024.pdf");
  t->frame();
  ASSERT_TRUE(t->click(&t->u->textOkBtn));
  ASSERT_FALSE(t->u->pendText);
  ASSERT_TRUE(eventually([&] { return fs::is_directory(dir / "report-2024.pdf"); }));

  t->press(t->u->localNewBtn);
  ASSERT_TRUE(t->u->pendText);
  t->frame();  // the dialog gives its field the keyboard
  EXPECT_EQ(t->u->textEd.text(), "report-2024.pdf") << "the last text is kept";
  EXPECT_EQ(t->u->textEd.selectedText(), "report-2024.pdf") << "and selected whole";
  t->fr.type("Shared docs");
  t->frame();
  EXPECT_EQ(t->u->textEd.text(), "Shared docs");
  ASSERT_TRUE(t->click(&t->u->textOkBtn));
  EXPECT_FALSE(t->u->pendText);
  EXPECT_TRUE(eventually([&] { return fs::is_directory(dir / "Shared docs"); }));
  EXPECT_FALSE(fs::exists(dir / "report-2024.pdfShared docs"));
}

// A name refused by a mouse click on OK leaves the keyboard with the name
// field, in the new-folder dialog and in the rename dialog alike: what is
// typed next goes on mending the name, which then makes or renames.
TEST_F(FileControlsTest, ARefusedNameKeepsTheKeyboardInItsField) {
  struct Case {
    const char* what;
    bool rename;
    const char* made;  // from "old" in the folder
  } cases[] = {{"new folder", false, "ab"}, {"rename", true, "oldab"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto t = idleTab();
    const fs::path dir = home_.root() / (std::string("mend-") + (c.rename ? "rename" : "new"));
    fs::create_directories(dir / "old");
    setLocal(*t->app, dir.string(), {entry("old", true)});
    t->u->tab = secFiles;
    t->frame();
    t->u->localSel = {"old"};
    t->press(c.rename ? t->u->localRenBtn : t->u->localNewBtn);
    ASSERT_TRUE(t->u->pendText);
    t->frame();  // the dialog gives its field the keyboard
    t->fr.key(gui::Key::End);
    t->fr.type("/");
    t->frame();
    const std::string typed = t->u->textEd.text();
    ASSERT_TRUE(typed.ends_with("/")) << typed;
    ASSERT_TRUE(t->click(&t->u->textOkBtn));
    ASSERT_TRUE(t->u->pendText) << "refused";
    EXPECT_FALSE(t->u->pendText->note.empty());
    // Typing goes on in the field: the slash goes, a name follows.
    t->fr.key(gui::Key::Backspace);
    t->fr.type("ab");
    t->frame();
    EXPECT_EQ(t->u->textEd.text(), typed.substr(0, typed.size() - 1) + "ab");
    ASSERT_TRUE(t->click(&t->u->textOkBtn));
    EXPECT_FALSE(t->u->pendText);
    EXPECT_TRUE(eventually([&] { return fs::is_directory(dir / c.made); })) << c.made;
  }
}

TEST_F(FileControlsTest, OverwriteQuestionIntakeAndCancel) {
  auto t = idleTab();
  pendOverwrite q;
  q.isUpload = true;
  q.uploads = {"/a", "/b", "/c", "/d", "/e"};  // three files and two folders
  q.remoteDir = "/r";
  t->u->pendDel = std::make_shared<pendDelete>();
  t->app->setOverPrompt(q);
  t->frames(2);
  EXPECT_FALSE(t->u->pendOver);  // not while the delete confirmation is open
  for (auto blocker : {+[](ui& u) { u.showLog = true; }, +[](ui& u) { u.showDiag = true; },
                       +[](ui& u) { u.pendInfo = std::make_shared<sideInfo>(); }}) {
    t->u->pendDel.reset();
    blocker(*t->u);
    t->frame();
    EXPECT_FALSE(t->u->pendOver);
    t->u->showLog = t->u->showDiag = false;
    t->u->pendInfo.reset();
  }
  // Taken beside a move confirmation or a name input, and drawn between them.
  t->u->pendMv = std::make_shared<pendMove>();
  t->u->pendText = std::make_shared<pendTextInput>();
  t->frame();
  ASSERT_TRUE(t->u->pendOver);
  EXPECT_EQ(chooseDialog(*t->u, false), dialogKind::move);
  t->u->pendMv.reset();
  EXPECT_EQ(chooseDialog(*t->u, false), dialogKind::over);
  // A scrim click (beside the card) leaves it and the name input under it
  // open, once the moment in which the prompt that opened by itself takes no
  // press is over.
  t->frame();
  ASSERT_TRUE(t->drawn(&t->u->modalScrim));
  t->fr.now += 1s;
  t->frame();
  t->clickAt({4, 4});
  EXPECT_TRUE(t->u->pendOver);
  EXPECT_TRUE(t->u->pendText);
  // Cancel: the note counts every item, on the pane of the destination.
  ASSERT_TRUE(t->click(&t->u->overCancelBtn));
  EXPECT_FALSE(t->u->pendOver);
  EXPECT_EQ(noteOf(*t->app, true), "Cancelled — 5 file(s) not transferred.");
}

TEST_F(FileControlsTest, RowMenuOpensNoProgramFromTheHost) {
  auto t = idleTab();
  {
    std::lock_guard lk(t->app->mu);
    t->app->files.remotePath = "/r";
    t->app->files.remoteEntries = {entry("setup.sh"), entry("Launch.DESKTOP"), entry("tool.jar "), entry("tool.jar/"),
                                   entry("notes.txt")};
    ++t->app->files.remoteListVer;
  }
  t->frame();
  // Judged by the name the copy would be saved under: "tool.jar " would be
  // saved as "tool.jar". "tool.jar/" names no file of the folder at all.
  const std::string program = " was not opened — files that can run programs are only downloaded, never opened from here.";
  const std::pair<const char*, std::string> cases[] = {
      {"setup.sh", "setup.sh" + program},
      {"Launch.DESKTOP", "Launch.DESKTOP" + program},
      {"tool.jar ", shownName("tool.jar ") + program},
      {"tool.jar/", "tool.jar/ was not opened: the remote machine listed a name with a path separator in it, which no "
                    "file or folder name can hold."},
  };
  for (const auto& [name, note] : cases) {
    t->u->remoteSel = {name};
    t->u->rowMenuOpen = true;
    t->u->rowMenuRemote = true;
    t->press(t->u->rmOpen);
    EXPECT_FALSE(t->u->rowMenuOpen);
    EXPECT_EQ(noteOf(*t->app, true), note);
  }
  t->frames(2);
  EXPECT_TRUE(rowsOf(*t->app).empty());
  // Any other file is fetched as a copy for the opener.
  t->u->remoteSel = {"notes.txt"};
  t->u->rowMenuOpen = true;
  t->u->rowMenuRemote = true;
  t->press(t->u->rmOpen);
  ASSERT_TRUE(eventually([&] { return rowsOf(*t->app).size() == 1; }));
  EXPECT_EQ(rowsOf(*t->app)[0]->name, "notes.txt");
  // The refusal was of the file before: the next open takes it away.
  EXPECT_EQ(noteOf(*t->app, true), "");
  // Without a connection it waits; cancelled, its watcher ends.
  t->app->cancelXfer(rowsOf(*t->app)[0]);
}

TEST_F(FileControlsTest, RowMenuTransferIsHandledInTheSameFrame) {
  auto t = idleTab();
  setLocal(*t->app, "/data", {entry("one.txt")});
  t->frame();
  t->u->localSel = {"one.txt"};
  t->u->rowMenuOpen = true;
  t->u->rowMenuRemote = false;
  t->u->rmXfer.click();
  t->frame();  // the menu presses Upload, and Upload is handled later in this frame
  EXPECT_FALSE(t->u->rowMenuOpen);
  ASSERT_TRUE(eventually([&] { return modeltest::logContains(*t->app, "open a remote folder first"); }));
  t->frames(3);
  int n = 0;
  for (const auto& l : t->app->logSnapshot()) n += l.find("open a remote folder first") != std::string::npos;
  EXPECT_EQ(n, 1);
  // Copy path: the selected row's full path, put together on a task and
  // written by the frame that finds it made.
  auto copied = [&](const std::string& want) {
    return eventually([&] {
      t->frame();
      return t->fr.clipboard == want;
    });
  };
  t->u->rowMenuOpen = true;
  t->press(t->u->rmCopy);
  EXPECT_TRUE(copied("/data/one.txt")) << t->fr.clipboard;
  EXPECT_EQ(t->fr.clipboardMime, "application/text");
  t->u->localSel.clear();
  t->u->rowMenuOpen = true;
  t->press(t->u->rmCopy);
  EXPECT_TRUE(copied("/data")) << t->fr.clipboard;
}

// Every mark the shelf's priority menu and the transfer bridge draw is in
// the product font: none of them shows as a missing-glyph box.
TEST_F(FileControlsTest, ThePriorityMenuAndTheBridgeDrawOnlyGlyphsTheFontHas) {
  testkit::HostSessionPtr hs;
  auto t = liveTab(hs, true, {1280, 1600});  // room for the shelf under the panes
  auto waiting = row("w", xsQueued), running = row("r", xsActive);
  setRows(*t->app, {waiting, running});
  t->u->tab = secFiles;
  t->u->menuDocks[secFiles] = dockBar;  // the shelf under the panes
  t->u->xferPrioOpen = true;
  t->u->xferPrioTargets = {waiting};
  t->frames(2);
  const auto fonts = gui::vyrsans::Collection();
  int checked = 0;
  for (gui::Clickable* c : {&t->u->xferPrioHigh, &t->u->xferPrioNorm, &t->u->xferPrioLow, &t->u->xferPrioClose,
                            &t->u->uploadBtn, &t->u->downloadBtn, &t->u->xferCancelAllBtn}) {
    const auto box = t->fr.rectOf(c);
    ASSERT_TRUE(box) << "not drawn";
    for (const auto& r : t->fr.inspect()) {
      if (r.kind != gui::DrawKind::Text || r.bounds.min.x < box->min.x - 1 || r.bounds.max.x > box->max.x + 1 ||
          r.bounds.min.y < box->min.y - 1 || r.bounds.max.y > box->max.y + 1)
        continue;
      std::size_t i = 0;
      while (i < r.text.size()) {
        const char32_t ch = ucd::decodeAt(r.text, i);
        if (ch == ' ') continue;
        ++checked;
        for (const auto& face : fonts->faces())
          EXPECT_TRUE(face->hasGlyph(ch)) << "U+" << std::hex << std::uint32_t(ch) << " of '" << r.text << "'";
      }
    }
  }
  EXPECT_GE(checked, 7);
}
