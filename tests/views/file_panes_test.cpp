// The Files and Drive sections in headless frames over a fake of the file
// operations: selection by click, Ctrl and Shift click and by keys,
// type-ahead, the row menu, Delete and F2 with their dialogs, the transfer
// clipboard across the panes, the columns' grips and header clicks, the
// path bar, rows that leave the listing, and the drive card's three states.
// Clicks are made as a mouse makes them: press and release in different
// frames.
#include <algorithm>

#include "gui/headless.hpp"
#include "gui/input.hpp"
#include "tests/views/files_tab.hpp"
#include "theme/palettes.hpp"
#include "uitext/uitext.hpp"
#include "viewerapp/views/files/pane_view.hpp"

using namespace viewtest;
using namespace viewerapp;
using fileviewtest::fakeFileOps;
using gui::Key;

namespace {

using Names = std::set<std::string>;

}  // namespace

class FilePanesTest : public ViewTest {
 protected:
  std::unique_ptr<FilesTab> tab() { return std::make_unique<FilesTab>(hostApp(true)); }
};

TEST_F(FilePanesTest, ClicksSelectRowsAndADoubleClickEntersAFolder) {
  auto t = tab();
  ASSERT_EQ(t->visible(false), (std::vector<std::string>{"Docs", "alpha.txt", "beta.txt", "gamma.md"}))
      << "folders first, hidden files left out";
  EXPECT_TRUE(t->shows("THIS COMPUTER"));
  EXPECT_TRUE(t->shows("REMOTE FILES"));
  EXPECT_TRUE(t->shows("4 ITEMS"));

  // A Shift-click before any anchor selects only that row.
  t->clickTag(&t->row(false, "beta.txt"), gui::ModShift);
  EXPECT_EQ(t->u->localSel, Names({"beta.txt"}));
  t->clickTag(&t->row(false, "alpha.txt"));
  EXPECT_EQ(t->u->localSel, Names({"alpha.txt"}));
  EXPECT_EQ(t->u->localAnchor, 1);
  t->clickTag(&t->row(false, "gamma.md"), gui::ModCtrl);
  EXPECT_EQ(t->u->localSel, Names({"alpha.txt", "gamma.md"}));
  EXPECT_EQ(t->u->localAnchor, 3);
  // Shift extends from the anchor, which stays.
  t->clickTag(&t->row(false, "beta.txt"), gui::ModShift);
  EXPECT_EQ(t->u->localSel, Names({"beta.txt", "gamma.md"}));
  EXPECT_EQ(t->u->localAnchor, 3);
  t->frame();
  EXPECT_TRUE(t->shows("2 / 4 · 50 B")) << "the chip counts the selected visible rows and sums their sizes";
  // Ctrl toggles a selected row off again.
  t->clickTag(&t->row(false, "gamma.md"), gui::ModCtrl);
  EXPECT_EQ(t->u->localSel, Names({"beta.txt"}));

  // The remote pane keeps a selection of its own.
  t->clickTag(&t->row(true, "r2.txt"));
  EXPECT_EQ(t->u->remoteSel, Names({"r2.txt"}));
  EXPECT_EQ(t->u->localSel, Names({"beta.txt"}));

  // A double click on a folder enters it and clears the selection; on a
  // file it opens the file.
  t->doubleClickTag(&t->row(false, "Docs"));
  EXPECT_TRUE(t->ops->called("browse local /home/me Docs"));
  t->frame();
  EXPECT_EQ(t->visible(false), (std::vector<std::string>{"inner.txt"}));
  EXPECT_TRUE(t->u->localSel.empty());
  t->doubleClickTag(&t->row(true, "zeta.bin"));
  EXPECT_TRUE(t->ops->called("open remote /srv/zeta.bin"));
}

// A folder row of the host whose name names no folder there is not asked
// for, by a double click or the row menu's Open: the remote pane says why,
// and no listing request goes.
TEST_F(FilePanesTest, AHostRowWhoseNameNamesNoFolderIsNotEntered) {
  auto t = tab();
  t->ops->remote["/srv"].push_back(ent("", true));
  t->ops->remote["/srv"].push_back(ent("x/..", true));
  t->ops->show(true, "/srv");
  t->frame();
  struct Case {
    const char* name;
    bool menu;  // the row menu's Open, else a double click
    std::string note;
  } cases[] = {
      {"", false, "An item without a name was not opened."},
      {"x/..", false,
       "x/.. was not opened: the remote machine listed a name with a path separator in it, which no file or folder "
       "name can hold."},
      {"x/..", true,
       "x/.. was not opened: the remote machine listed a name with a path separator in it, which no file or folder "
       "name can hold."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.menu ? " (menu)" : " (double click)"));
    t->ops->calls.clear();
    if (c.menu) {
      t->clickTag(&t->row(true, c.name));
      t->clickTag(&t->row(true, c.name), gui::ModNone, gui::button::Secondary);
      ASSERT_TRUE(t->u->rowMenuOpen);
      t->clickTag(&t->u->rmOpen);
    } else {
      t->doubleClickTag(&t->row(true, c.name));
    }
    EXPECT_FALSE(t->ops->called("browse remote")) << "a listing was asked for";
    EXPECT_TRUE(t->ops->called("note remote " + c.note));
  }
  // A folder of a good name is still entered.
  t->doubleClickTag(&t->row(true, "reports"));
  EXPECT_TRUE(t->ops->called("browse remote /srv reports"));
}

// A host that lists the empty name, twice: the pane shows one row for it,
// which reads "(no name)" in the user's words, drawn apart from a name
// (muted); a click selects that row alone, and the session log says the
// host listed it twice.
TEST_F(FilePanesTest, ARowWithoutANameSaysSoAndAClickSelectsItAlone) {
  auto t = tab();
  wire::Msg m;
  m.Kind = "fs-listing";
  m.Path = "/odd";
  m.Parent = "/";
  m.Entries = {ent("", false, 5), ent("a.txt"), ent("", true), ent("b.txt")};
  {
    std::lock_guard lk(t->app->mu);
    m.ID = t->app->files.remoteSeq;
  }
  t->app->onCtrl(m);
  t->frame();
  t->frame();
  EXPECT_EQ(t->visible(true), (std::vector<std::string>{"", "a.txt", "b.txt"}));
  for (auto [lang, placeholder] : {std::pair{"en", "(no name)"}, {"es", "(sin nombre)"}}) {
    uitext::Set(lang);
    t->frame();
    std::optional<gui::Color> ink;
    for (const auto& r : t->fr.inspect())
      if (r.kind == gui::DrawKind::Text && r.text == placeholder) ink = r.color;
    ASSERT_TRUE(ink) << lang << ": no row reads " << placeholder;
    const gui::Color muted = theme::homePalette().homeMuted;
    EXPECT_TRUE(ink->r == muted.r && ink->g == muted.g && ink->b == muted.b) << lang;
  }
  uitext::Set("en");
  t->clickTag(&t->row(true, ""));
  t->frame();
  EXPECT_TRUE(t->shows("1 / 3")) << "the click selected more than the row";
  EXPECT_EQ(t->u->remoteSel, Names({""}));
  EXPECT_TRUE(modeltest::logContains(*t->app, "the host listed an item without a name 1 more time(s)"));
}

// A folder of 30,000 entries: the pane keeps state for the rows it shows
// and handles (a few dozen either side of them), not for every row, also
// once it scrolled; a row down there still takes a click.
TEST_F(FilePanesTest, ABigFolderKeepsStateForTheRowsItShowsOnly) {
  auto t = tab();
  std::vector<wire::DirEntry> many;
  for (int i = 0; i < 30000; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "f%06d", i);
    many.push_back(ent(name, false, 1));
  }
  t->ops->local["/big"] = std::move(many);
  t->ops->show(false, "/big");
  for (int i = 0; i < 3; ++i) t->frame();
  ASSERT_EQ(t->u->localRows.size(), 30000u);
  EXPECT_LE(t->u->localRows.kept(), 200u);
  EXPECT_LE(t->u->localDND.drags.kept(), 200u);
  t->u->localList.scrollTo(20000);
  for (int i = 0; i < 3; ++i) t->frame();
  EXPECT_LE(t->u->localRows.kept(), 200u);
  EXPECT_LE(t->u->localDND.rowDrop.kept(), 200u);
  t->clickTag(&t->row(false, "f020005"));
  EXPECT_EQ(t->u->localSel, Names({"f020005"}));
}

TEST_F(FilePanesTest, KeysMoveTheCursorExtendAndTypeAhead) {
  auto t = tab();
  // Keys reach a pane once one of its rows was clicked.
  t->clickTag(&t->row(false, "alpha.txt"));
  t->key(Key::Down);
  EXPECT_EQ(t->u->localSel, Names({"beta.txt"}));
  t->key(Key::Down, gui::ModShift);
  EXPECT_EQ(t->u->localSel, Names({"beta.txt", "gamma.md"})) << "Shift extends from the anchor";
  t->key(Key::Down, gui::ModShift);
  EXPECT_EQ(t->u->localSel, Names({"beta.txt", "gamma.md"})) << "counted from the anchor, not from the last target";
  t->key(Key::End);
  EXPECT_EQ(t->u->localSel, Names({"gamma.md"}));
  t->key(Key::Up);
  t->key(Key::Up);
  t->key(Key::Up);
  t->key(Key::Up);
  EXPECT_EQ(t->u->localSel, Names({"Docs"})) << "Up stops at the first row";
  t->key(Key::PageDown);
  EXPECT_EQ(t->u->localSel, Names({"gamma.md"})) << "a page is clamped to the last row";
  t->key(Key::Home, gui::ModShift);
  EXPECT_EQ(t->u->localSel, Names({"Docs", "alpha.txt", "beta.txt", "gamma.md"}));

  // Type-ahead: one letter searches from the row after the cursor, round.
  t->key(Key::Home);
  t->fr.now += std::chrono::seconds(2);
  t->key(Key::B, gui::ModNone, U'b');
  EXPECT_EQ(t->u->localSel, Names({"beta.txt"}));
  t->fr.now += std::chrono::seconds(2);
  t->key(Key::A, gui::ModNone, U'a');
  EXPECT_EQ(t->u->localSel, Names({"alpha.txt"}));
  // Letters within a second build a prefix searched from the cursor.
  t->fr.now += std::chrono::seconds(2);
  t->key(Key::G, gui::ModNone, U'g');
  t->fr.now += std::chrono::milliseconds(300);
  t->key(Key::A, gui::ModNone, U'a');
  EXPECT_EQ(t->u->localSel, Names({"gamma.md"}));

  // Return enters a folder under the cursor; Backspace goes up.
  t->key(Key::Home);
  t->key(Key::Return);
  EXPECT_TRUE(t->ops->called("browse local /home/me Docs"));
  t->frame();
  t->key(Key::Down);
  EXPECT_EQ(t->u->localSel, Names({"inner.txt"}));
  t->key(Key::Backspace);
  EXPECT_TRUE(t->ops->called("up local"));
  t->frame();
  EXPECT_EQ(t->visible(false), (std::vector<std::string>{"Docs", "alpha.txt", "beta.txt", "gamma.md"}));

  // The window's own shortcut is not taken by a focused pane, nor is the
  // pane's type-ahead fed by it.
  t->clickTag(&t->row(false, "alpha.txt"));
  t->fr.key(Key::D0, gui::ModCtrl | gui::ModShift);
  t->frame();
  EXPECT_EQ(t->windowShortcuts, 1) << "Ctrl+Shift+0 reaches the window while a pane has the focus";
  EXPECT_EQ(t->u->localSel, Names({"alpha.txt"}));
}

TEST_F(FilePanesTest, DeleteAndRenameOpenTheirDialogsForTheRightRows) {
  auto t = tab();
  t->clickTag(&t->row(false, "alpha.txt"));
  t->clickTag(&t->row(false, "gamma.md"), gui::ModCtrl);
  // The filter hides gamma.md; it stays selected and still counts.
  t->u->localFilterEd.setText("alp");
  t->frame();
  ASSERT_EQ(t->visible(false), (std::vector<std::string>{"alpha.txt"}));
  t->frame();
  EXPECT_TRUE(t->shows("1 / 1 · 10 B"));
  t->key(Key::Delete);
  ASSERT_TRUE(t->u->pendDel);
  EXPECT_FALSE(t->u->pendDel->remote);
  EXPECT_EQ(t->u->pendDel->path, "/home/me");
  const auto s = t->u->pendDel->summary(6);
  ASSERT_TRUE(s);
  ASSERT_EQ(s->count, 2u);
  EXPECT_EQ(s->first[0].Name, "alpha.txt");
  EXPECT_EQ(s->first[1].Name, "gamma.md");
  EXPECT_EQ(s->notShown, 1u) << "gamma.md is filtered out";
  t->u->delConfirmBtn.click();
  t->frame();
  EXPECT_TRUE(t->ops->called("remove local /home/me alpha.txt,gamma.md"));
  EXPECT_FALSE(t->u->pendDel);

  // F2 renames exactly one visible row: with two visible rows selected it
  // does nothing; with one it opens the name input holding its name.
  t->u->localFilterEd.setText("");
  t->frame();
  t->clickTag(&t->row(false, "Docs"));
  t->clickTag(&t->row(false, "beta.txt"), gui::ModCtrl);
  t->key(Key::F2);
  EXPECT_FALSE(t->u->pendText);
  t->clickTag(&t->row(false, "beta.txt"));
  t->key(Key::F2);
  ASSERT_TRUE(t->u->pendText);
  EXPECT_EQ(t->u->pendText->kind, inputRename);
  EXPECT_EQ(t->u->pendText->orig, "beta.txt");
  EXPECT_EQ(t->u->textEd.text(), "beta.txt");
  t->u->textEd.setText("b2.txt");
  t->u->textOkBtn.click();
  t->frame();
  EXPECT_TRUE(t->ops->called("rename local /home/me beta.txt -> b2.txt"));
  t->frame();
  EXPECT_EQ(t->visible(false), (std::vector<std::string>{"Docs", "b2.txt"}));
}

TEST_F(FilePanesTest, RowMenuOpensOnASecondaryPressAndStaysInsideThePane) {
  auto t = tab();
  // A secondary press on empty space with nothing selected opens nothing.
  t->frame();
  const auto pane = t->fr.rectOf(&t->u->remotePane.overlayTag);
  ASSERT_TRUE(pane);
  const gui::PointF empty{pane->min.x + pane->width() / 2, pane->max.y - 20};
  t->fr.move(empty);
  t->fr.press(empty, gui::button::Secondary);
  t->frame();
  t->fr.release(empty, gui::button::Secondary);
  t->frame();
  EXPECT_FALSE(t->u->rowMenuOpen);
  // On an unselected row it selects that row and opens the menu there.
  t->clickTag(&t->row(true, "r1.txt"), gui::ModNone, gui::button::Secondary);
  EXPECT_TRUE(t->u->rowMenuOpen);
  EXPECT_TRUE(t->u->rowMenuRemote);
  EXPECT_EQ(t->u->remoteSel, Names({"r1.txt"}));
  EXPECT_TRUE(t->shows("1 selected"));
  EXPECT_TRUE(t->shows("Download"));
  const auto card = t->fr.rectOf(&t->u->remotePane.menuTag);
  ASSERT_TRUE(card);
  EXPECT_GE(card->min.x, pane->min.x);
  EXPECT_LE(card->max.x, pane->max.x + 1);
  // Download from the menu: the selected remote row into the open local folder.
  t->clickTag(&t->u->rmXfer);
  EXPECT_FALSE(t->u->rowMenuOpen);
  ASSERT_EQ(t->ops->downloads.size(), 1u);
  EXPECT_EQ(t->ops->downloads[0].Name, "r1.txt");
  // A primary press anywhere on a pane closes an open menu.
  t->clickTag(&t->row(true, "r2.txt"), gui::ModNone, gui::button::Secondary);
  ASSERT_TRUE(t->u->rowMenuOpen);
  t->clickTag(&t->row(false, "alpha.txt"));
  EXPECT_FALSE(t->u->rowMenuOpen);
}

TEST_F(FilePanesTest, CutInOnePanePasteInTheOtherPlansAMove) {
  auto t = tab();
  t->clickTag(&t->row(false, "alpha.txt"));
  t->clickTag(&t->row(false, "beta.txt"), gui::ModCtrl);
  t->key(Key::X, gui::ModCtrl);
  EXPECT_TRUE(t->ops->called("cut local /home/me"));
  // Pasting on the same side only says so.
  t->key(Key::V, gui::ModCtrl);
  EXPECT_FALSE(t->u->pendMv);
  t->frame();
  EXPECT_TRUE(t->shows("Move works between the two panes"));
  // In the other pane the paste plans the move of both rows.
  t->clickTag(&t->row(true, "r1.txt"));
  t->key(Key::V, gui::ModCtrl);
  ASSERT_TRUE(t->u->pendMv);
  EXPECT_EQ(*t->u->pendMv, (pendMove{true, "/srv", 2}));
  t->u->mvGoBtn.click();
  t->frame();
  EXPECT_TRUE(t->ops->called("move remote /srv"));

  // Copy (Ctrl+C) then paste in the other pane: an upload of the selection.
  t->clickTag(&t->row(false, "gamma.md"));
  t->key(Key::C, gui::ModCtrl);
  EXPECT_EQ(t->u->xferClipFrom, 1);
  EXPECT_FALSE(t->ops->cut) << "a copy clears the cut";
  t->clickTag(&t->row(true, "r2.txt"));
  t->key(Key::V, gui::ModCtrl);
  t->frame();
  EXPECT_EQ(t->ops->uploads, (std::vector<std::string>{"/home/me/gamma.md"}));
  // Ctrl+Shift+C: the full paths of the selection on the clipboard.
  t->clickTag(&t->row(true, "zeta.bin"), gui::ModCtrl);
  t->key(Key::C, gui::ModCtrl | gui::ModShift);
  EXPECT_EQ(t->fr.clipboard, "/srv/r2.txt\n/srv/zeta.bin");
  EXPECT_EQ(t->fr.clipboardMime, "application/text");
}

TEST_F(FilePanesTest, HeaderClicksSortAndGripsResizeWithinTheirLimits) {
  auto t = tab();
  // SIZE sorts descending first, then flips; NAME goes back to ascending.
  t->clickTag(&t->u->localHdrBtns[3]);
  EXPECT_EQ(t->u->localSort, (paneSort{sortBySize, false}));
  t->frame();
  EXPECT_EQ(t->visible(false), (std::vector<std::string>{"Docs", "gamma.md", "beta.txt", "alpha.txt"}));
  t->clickTag(&t->u->localHdrBtns[3]);
  EXPECT_EQ(t->u->localSort, (paneSort{sortBySize, true}));
  t->clickTag(&t->u->localHdrBtns[0]);
  EXPECT_EQ(t->u->localSort, (paneSort{sortByName, true}));
  t->clickTag(&t->u->localHdrBtns[0]);
  EXPECT_EQ(t->u->localSort, (paneSort{sortByName, false}));
  t->frame();
  EXPECT_EQ(t->visible(false), (std::vector<std::string>{"Docs", "gamma.md", "beta.txt", "alpha.txt"}));
  {
    std::lock_guard lk(t->app->mu);
    EXPECT_EQ(t->app->prefs.LocalSortKey, sortByName);
    EXPECT_FALSE(t->app->prefs.LocalSortAsc) << "the order is written back to the preferences";
  }

  // The DATE grip dragged far right stops at 46 dp, far left at 280 dp.
  auto drag = [&](float dx) {
    t->frame();
    const void* grip = &t->u->localPane.grips[colDate];
    ASSERT_TRUE(t->fr.rectOf(grip));
    const gui::PointF p = t->fr.centreOf(grip);
    t->fr.move(p);
    t->fr.press(p);
    t->frame();
    for (int i = 1; i <= 4; ++i) {
      t->fr.move({p.x + dx * float(i) / 4, p.y});
      t->frame();
      EXPECT_EQ(t->u->localCols.held, colDate);
    }
    t->fr.release({p.x + dx, p.y});
    t->frame();
    EXPECT_EQ(t->u->localCols.held, -1);
  };
  drag(600);
  EXPECT_EQ(t->u->localCols.W[colDate], 46);
  {
    std::lock_guard lk(t->app->mu);
    EXPECT_EQ(t->app->prefs.LocalCols, (std::vector<int>{72, 46, 88})) << "stored once the grip is let go";
  }
  drag(-900);
  EXPECT_EQ(t->u->localCols.W[colDate], 280);
  EXPECT_EQ(t->u->localCols.W[colType], 72);
}

TEST_F(FilePanesTest, PathBarCrumbsOpenFoldersAndThePencilOpensTheEditor) {
  auto t = tab();
  ASSERT_GE(t->u->localCrumbs.btns.size(), 3u);  // "/", "home", "me"
  t->clickTag(&t->u->localCrumbs.btns[1]);
  EXPECT_TRUE(t->ops->called("browse local /home "));
  t->frame();
  EXPECT_EQ(t->visible(false), (std::vector<std::string>{"me"}));
  // The last crumb opens the editor; Go lists what was typed.
  t->clickTag(&t->u->localCrumbs.btns[1]);
  EXPECT_TRUE(t->u->localCrumbs.edit);
  EXPECT_EQ(t->u->localPathEd.text(), "/home");
  t->u->localPathEd.setText("/home/me/Docs");
  t->clickTag(&t->u->localGoBtn);
  t->frame();
  EXPECT_TRUE(t->ops->called("browse local /home/me/Docs "));
  EXPECT_EQ(t->visible(false), (std::vector<std::string>{"inner.txt"}));
  EXPECT_EQ(t->u->localPathEd.text(), "/home/me/Docs") << "the editor follows the folder";
  // The pencil closes the editor again.
  t->clickTag(&t->u->localCrumbs.pencil);
  EXPECT_FALSE(t->u->localCrumbs.edit);
}

TEST_F(FilePanesTest, RowsThatLeaveTheListingLeaveTheSelection) {
  auto t = tab();
  t->clickTag(&t->row(true, "r1.txt"));
  t->clickTag(&t->row(true, "r2.txt"), gui::ModCtrl);
  ASSERT_EQ(t->u->remoteSel, Names({"r1.txt", "r2.txt"}));
  // The same folder listed again without r2.txt (deleted elsewhere).
  std::erase_if(t->ops->remote["/srv"], [](const auto& e) { return e.Name == "r2.txt"; });
  t->ops->show(true, "/srv");
  t->frame();
  EXPECT_EQ(t->u->remoteSel, Names({"r1.txt"}));
  // A new file of that name coming back is not selected.
  t->ops->remote["/srv"].push_back(ent("r2.txt", false, 1));
  t->ops->show(true, "/srv");
  t->frame();
  t->key(Key::Delete);
  ASSERT_TRUE(t->u->pendDel);
  const auto s = t->u->pendDel->summary(6);
  ASSERT_TRUE(s);
  ASSERT_EQ(s->count, 1u);
  EXPECT_EQ(s->first[0].Name, "r1.txt");
}

TEST_F(FilePanesTest, DriveCardShowsItsThreeStates) {
  // Without the driver: the hint, no mount button; the probe is not repeated.
  {
    auto t = tab();
    t->ops->usable = false;
    t->drive = true;
    t->frame();
    EXPECT_TRUE(t->shows("FUSE is missing (fake)."));
    EXPECT_FALSE(t->shows("Mount as drive"));
    t->ops->usable = true;
    t->frame();
    EXPECT_FALSE(t->shows("Mount as drive")) << "the probe holds for the tab's life";
  }
  auto t = tab();
  t->drive = true;
  t->frame();
  EXPECT_TRUE(t->shows("NETWORK DRIVE"));
  EXPECT_TRUE(t->shows("Mount as drive"));
  t->clickTag(&t->u->mountBtn);
  EXPECT_TRUE(t->ops->called("mount /srv"));
  t->frame();
  EXPECT_TRUE(t->shows("NETWORK DRIVE  ·  /run/fake/Z"));
  EXPECT_TRUE(t->shows("Mounted"));
  t->clickTag(&t->u->drivePathBtn);
  t->clickTag(&t->u->driveOpenBtn);
  EXPECT_EQ(std::count(t->ops->calls.begin(), t->ops->calls.end(), "openDrive /run/fake/Z"), 2);
  t->clickTag(&t->u->unmountBtn);
  EXPECT_TRUE(t->ops->called("unmount"));
  t->frame();
  EXPECT_TRUE(t->shows("Mount as drive"));
  // A message of the drive shows under the card.
  t->app->setDriveMsg("Open a remote folder first, then mount it as a drive.");
  t->frame();
  EXPECT_TRUE(t->shows("Open a remote folder first"));
}

TEST_F(FilePanesTest, ASelectedRowIsDrawnInTheAccentTint) {
  auto t = tab();
  t->frame();
  const auto r = t->fr.rectOf(&t->row(false, "beta.txt"));
  ASSERT_TRUE(r);
  // A point of the row's background, right of its name and cells.
  const int x = int(r->min.x + 3), y = int((r->min.y + r->max.y) / 2);
  auto pixel = [&] {
    t->fr.move({5, 5});  // the pointer away: no hover tint
    t->frame();
    auto px = t->fr.render();
    return px->at(x, y);
  };
  const auto before = pixel();
  t->clickTag(&t->row(false, "beta.txt"));
  const auto after = pixel();
  EXPECT_NE(before, after) << "the selected row's fill differs from the list's";
  const auto& vp = theme::viewerPalette();
  // The accent at alpha 23 over the band: nearer the accent than before.
  auto dist = [&](gui::Color c) {
    return std::abs(int(c.r) - vp.accent.r) + std::abs(int(c.g) - vp.accent.g) + std::abs(int(c.b) - vp.accent.b);
  };
  EXPECT_LT(dist(after), dist(before));
}

TEST_F(FilePanesTest, NarrowTabsStackThePanesAndASideDockKeepsThemSideBySide) {
  auto t = std::make_unique<FilesTab>(hostApp(true), gui::Size{700, 900});
  t->u->menuDocks[secFiles] = dockAuto;
  t->frame();
  t->frame();
  const auto l = t->fr.rectOf(&t->u->localPane.overlayTag), r = t->fr.rectOf(&t->u->remotePane.overlayTag);
  ASSERT_TRUE(l && r);
  EXPECT_LE(l->max.y, r->min.y) << "the local pane stands above the remote one";
  EXPECT_NEAR(l->width(), r->width(), 1);
  EXPECT_TRUE(t->shows("BIN"));
  const char* build = std::getenv("VYR_BUILD_DIR");
  if (build) (void)gui::writePNG(*t->fr.render(), std::string(build) + "/files-headless-stacked.png");
  // Side by side at any width when docked at the side.
  t->u->menuDocks[secFiles] = dockSide;
  t->frame();
  t->frame();
  const auto l2 = t->fr.rectOf(&t->u->localPane.overlayTag), r2 = t->fr.rectOf(&t->u->remotePane.overlayTag);
  ASSERT_TRUE(l2 && r2);
  EXPECT_LE(l2->max.x, r2->min.x);
}

// The pane's toolbar and path bar keep their gaps: 5 dp within a group of
// the toolbar and 8 dp between groups; 6 dp before Go and 5 dp before the
// pencil in the editor, 5 dp between the crumbs and the pencil.
TEST_F(FilePanesTest, ToolbarAndPathBarGaps) {
  auto t = tab();  // one px per dp
  t->frame();
  auto rect = [&](const void* tag) {
    const auto r = t->fr.rectOf(tag);
    EXPECT_TRUE(r);
    return r.value_or(gui::RectF{});
  };
  // A field's own box: the outer edge of the rounded shapes drawn just
  // around its text area (its border and fill, not the pane's card).
  auto fieldBox = [&](const void* editor) {
    const gui::RectF in = rect(editor);
    gui::RectF box = in;
    for (const auto& r : t->fr.inspect())
      if (r.kind == gui::DrawKind::RRect && r.bounds.min.x <= in.min.x && r.bounds.max.x >= in.max.x &&
          r.bounds.min.y <= in.min.y && r.bounds.max.y >= in.max.y && r.bounds.width() < in.width() + 40 &&
          r.bounds.width() > box.width())
        box = r.bounds;
    return box;
  };
  const auto up = rect(&t->u->localUpBtn), refresh = rect(&t->u->refreshLocal), all = rect(&t->u->localAllBtn),
             add = rect(&t->u->localNewBtn), hidden = rect(&t->u->hiddenBtns[0]);
  const auto filter = fieldBox(&t->u->localFilterEd);
  EXPECT_FLOAT_EQ(refresh.min.x - up.max.x, 5);
  EXPECT_FLOAT_EQ(all.min.x - refresh.max.x, 8);
  EXPECT_FLOAT_EQ(add.min.x - all.max.x, 5);
  EXPECT_FLOAT_EQ(hidden.min.x - add.max.x, 5);
  EXPECT_FLOAT_EQ(filter.min.x - hidden.max.x, 8);
  // The crumbs, then the pencil.
  EXPECT_FLOAT_EQ(rect(&t->u->localCrumbs.pencil).min.x - rect(&t->u->localCrumbs.list).max.x, 5);
  // The editor, Go, the pencil.
  t->u->localCrumbs.edit = true;
  t->frame();
  t->frame();
  const auto editor = fieldBox(&t->u->localPathEd), go = rect(&t->u->localGoBtn), pencil = rect(&t->u->localCrumbs.pencil);
  EXPECT_FLOAT_EQ(go.min.x - editor.max.x, 6);
  EXPECT_FLOAT_EQ(pencil.min.x - go.max.x, 5);
}

// The column header's words come from the language's table, with the sort
// arrow after them; NAME that names a hidden sorted column is not itself
// the sorted cell and is drawn muted.
TEST_F(FilePanesTest, TheColumnHeaderInTheLanguageAndItsColours) {
  auto t = std::make_unique<FilesTab>(hostApp(true), gui::Size{760, 900});  // a narrow pane: SIZE alone fits
  const auto& hp = theme::homePalette();
  auto cell = [&](std::string_view text) -> std::optional<gui::DrawRecord> {
    for (const auto& r : t->fr.inspect())
      if (r.kind == gui::DrawKind::Text && r.text == text) return r;
    return std::nullopt;
  };
  t->fr.move({2, 2});  // the pointer on no header cell
  struct Case {
    const char* lang;
    paneSort sort;
    const char* name;  // the NAME cell's text
    bool sortedHere;   // the NAME cell is the sorted cell
  } cases[] = {
      {"en", {sortByName, true}, "NAME \u25b2", true},
      {"da", {sortByName, true}, "NAVN \u25b2", true},
      {"da", {sortByName, false}, "NAVN \u25bc", true},
      {"sv", {sortByName, true}, "NAMN \u25b2", true},
      {"da", {sortBySize, false}, "NAVN", false},
      {"en", {sortByDate, false}, "NAME \u00b7 DATE \u25bc", false},
      {"da", {sortByDate, true}, "NAVN \u00b7 DATO \u25b2", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.lang) + " " + c.name);
    uitext::Set(c.lang);
    t->u->localSort = c.sort;
    t->frame();
  t->frame();
    const auto r = cell(c.name);
    ASSERT_TRUE(r) << "texts: " << ::testing::PrintToString(t->fr.texts());
    EXPECT_EQ(r->color, c.sortedHere ? hp.homeText : hp.homeMuted);
  }
  uitext::Set("da");
  t->u->localSort = {sortBySize, true};
  t->frame();
  t->frame();
  EXPECT_TRUE(cell("STØRRELSE \u25b2"));
  uitext::Set("en");
}

// A picked local path suggestion goes away with the pick and stays away,
// while the path editor stays open.
TEST_F(FilePanesTest, APickedLocalSuggestionDoesNotComeBack) {
  auto t = tab();
  const std::filesystem::path dir = home_.root() / "sug";
  std::filesystem::create_directories(dir / "alpha");
  std::filesystem::create_directories(dir / "beta");
  t->u->localCrumbs.edit = true;
  t->u->localPathEd.setText((dir / "al").string());
  ASSERT_TRUE(eventually([&] {
    t->frame();
    return t->u->localSugBtns.size() == 1 && t->fr.rectOf(&t->u->localSugBtns[0]);
  })) << "no suggestion under the editor";
  t->clickTag(&t->u->localSugBtns[0]);
  EXPECT_TRUE(t->ops->called("browse local " + (dir / "alpha").string() + " "));
  EXPECT_EQ(t->u->localPathEd.text(), (dir / "alpha").string());
  for (int i = 0; i < 4; ++i) t->frame();
  EXPECT_TRUE(t->u->localCrumbs.edit);
  EXPECT_TRUE(t->u->localSug.empty());
  for (auto& b : t->u->localSugBtns) EXPECT_FALSE(t->fr.rectOf(&b)) << "the picked suggestion is shown again";
}

// A window at 800 × 600, and one at the smallest size the program allows
// (680 × 420 dp), each less its title bar: the whole session tab (header,
// menu, and the Files section with its bridge and shelf) still shows a
// handful of rows in each pane (three at least; more where the section is
// high enough). The shelf under the panes gives way first (all of it while
// nothing is transferred), then the panes' title bands, path rows and
// column headers (a slim line names the folder), and two panes too low to
// stand one above the other stand side by side when the section is wide
// enough. Checked on the pixels too: the last of the rows
// wanted, selected, is drawn in the selection's tint inside its pane.
TEST_F(FilePanesTest, ASmallWindowShowsAHandfulOfRowsInEachPane) {
  struct sizeCase {
    const char* what;
    gui::Size px;
    int dock;
    bool busy;  // a transfer runs: the shelf stays, low
    int rows;   // rows of each pane wholly in view, at least
  };
  const std::vector<sizeCase> cases = {
      {"800x600, menu as a bar", {800, 567}, dockBar, false, 3},
      {"800x600, menu as a bar, a transfer running", {800, 567}, dockBar, true, 3},
      {"800x600, menu at the side", {800, 567}, dockSide, false, 5},
      // The menu's column beside the section takes 340 dp of the 784.
      {"800x600, menu auto", {800, 567}, dockAuto, false, 3},
      {"the smallest window, menu as a bar", {680, 387}, dockBar, false, 3},
  };
  auto check = [&](const sizeCase& c, int index) {
    SCOPED_TRACE(c.what);
    testkit::HostSessionPtr hs;
    auto t = liveTab(hs, true, c.px);
    ASSERT_TRUE(t);
    // The session's own listing on acceptance goes out first: the pane's
    // rows are then the fake's alone.
    awaitAcceptanceListing(hs);
    auto ops = std::make_shared<fakeFileOps>(*t->app);
    t->u->fileSeam = ops;
    t->u->tab = secFiles;
    t->u->menuDocks[secFiles] = c.dock;
    for (int i = 0; i < 40; ++i) {
      ops->local["/home/me"].push_back(ent("local-" + std::to_string(i) + ".txt", false, 10));
      ops->remote["/srv"].push_back(ent("remote-" + std::to_string(i) + ".txt", false, 10));
    }
    ops->show(false, "/home/me");
    ops->show(true, "/srv");
    if (c.busy) {
      auto x = std::make_shared<xfer>();
      x->name = "big.iso";
      x->state = std::string(xsActive);
      x->size = 1 << 30;
      std::lock_guard lk(t->app->mu);
      t->app->files.xfers.push_back(x);
    }
    t->frames(3);
    const int last = c.rows - 1;
    t->u->localSel = {"local-" + std::to_string(last) + ".txt"};
    t->u->remoteSel = {"remote-" + std::to_string(last) + ".txt"};
    t->frames(2);
    auto px = t->fr.render(theme::viewerPalette().bg);
    ASSERT_TRUE(px);
    (void)gui::writePNG(*px, gui::test::shotDir() + "/files-small-" + std::to_string(index) + ".png");
    if (c.busy) {
      EXPECT_TRUE(shows(*t, "TRANSFERS")) << "the shelf went while a transfer runs";
    }
    for (bool remote : {false, true}) {
      SCOPED_TRACE(remote ? "remote pane" : "local pane");
      auto& rows = remote ? t->u->remoteRows : t->u->localRows;
      const auto pane = t->fr.rectOf(remote ? &t->u->remotePane.overlayTag : &t->u->localPane.overlayTag);
      ASSERT_TRUE(pane);
      for (int i = 0; i < c.rows; ++i) {
        const auto r = t->fr.rectOf(&rows[std::size_t(i)]);
        ASSERT_TRUE(r) << "row " << i << " is not drawn";
        EXPECT_LE(r->max.y, pane->max.y) << "row " << i << " is cut off by its pane's end";
        EXPECT_LE(r->max.y, float(c.px.h)) << "row " << i << " is below the tab";
      }
      // The last row wanted, on the pixels: its selection's tint, which the
      // list under it does not have.
      const auto sel = t->fr.rectOf(&rows[std::size_t(last)]);
      ASSERT_TRUE(sel);
      const int x = int(sel->min.x + 4), y = int(sel->min.y + sel->height() / 2);
      ASSERT_TRUE(x >= 0 && y >= 0 && x < px->width() && y < px->height());
      const gui::Color at = px->at(x, y), under = px->at(x, int(sel->max.y) + 2);
      EXPECT_NE(at, under) << "the selected row is not drawn in its tint";
    }
  };
  for (std::size_t i = 0; i < cases.size(); ++i) check(cases[i], int(i));
}
