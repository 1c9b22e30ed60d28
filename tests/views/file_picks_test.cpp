// Every way to act on a pane's selection hands the rows and the selection
// on as the pane has them (shared, never copied or walked in the frame):
// the row menu's entries, the keys and a drag onto the other pane, as the
// pane's buttons do. In headless frames over a fake of the file operations,
// which records each pick and each piece of work left to a task. Clicks,
// keys and drags are made as a mouse and a keyboard make them.
#include <algorithm>

#include "gui/headless.hpp"
#include "gui/input.hpp"
#include "tests/views/files_tab.hpp"

using namespace viewtest;
using namespace viewerapp;

namespace {

constexpr int kRows = 3000;

std::string nameOf(int i) {
  char name[32];
  std::snprintf(name, sizeof name, "f%05d.dat", i);
  return name;
}

// A local folder of kRows files, every row selected by Select all.
std::unique_ptr<FilesTab> bigSelection(AppPtr app) {
  auto t = std::make_unique<FilesTab>(std::move(app));
  std::vector<wire::DirEntry> many;
  for (int i = 0; i < kRows; ++i) many.push_back(ent(nameOf(i), false, 1));
  t->ops->local["/home/me/big"] = many;
  t->ops->show(false, "/home/me/big");
  {
    // In name order, as the session's listings come: Select all then holds
    // the rows as they were made.
    std::lock_guard lk(t->app->mu);
    t->app->files.localEntries = dirList::inNameOrder(std::move(many));
    ++t->app->files.localListVer;
  }
  t->frame();
  t->frame();
  t->clickTag(&t->u->localAllBtn);
  t->frame();
  EXPECT_EQ(t->u->localSel.size(), std::size_t(kRows));
  EXPECT_TRUE(t->u->localSel.whole()) << "Select all took the rows as the pane made them";
  return t;
}

// The pick was handed on as the pane had it: its rows are the pane's rows
// and its selection is the pane's, not copies of them.
::testing::AssertionResult shared(const FilesTab& t, const rowPick& pick) {
  if (!pick.rows.sameAs(t.u->localVis.out)) return ::testing::AssertionFailure() << "the rows were copied";
  if (!pick.sel.whole() || pick.sel.whole() != t.u->localSel.whole())
    return ::testing::AssertionFailure() << "the selection was copied or named one by one";
  return ::testing::AssertionSuccess();
}

// Opens the row menu on a selected row with the secondary button.
void openMenu(FilesTab& t) {
  t.clickTag(&t.row(false, nameOf(1)), gui::ModNone, gui::button::Secondary);
  ASSERT_TRUE(t.u->rowMenuOpen);
  ASSERT_FALSE(t.u->rowMenuRemote);
}

std::string allPaths() {
  std::string want;
  for (int i = 0; i < kRows; ++i) want += (i ? "\n" : "") + std::string("/home/me/big/") + nameOf(i);
  return want;
}

}  // namespace

class FilePicksTest : public ViewTest {
 protected:
  AppPtr idle() { return hostApp(true); }
};

// The row menu's Upload and Delete take the selection as the buttons do;
// its Copy path puts the paths together on a task, and the clipboard has
// them once it is done, every one of them.
TEST_F(FilePicksTest, TheRowMenuTakesTheSelectionShared) {
  auto t = bigSelection(idle());
  openMenu(*t);
  EXPECT_TRUE(t->shows("3,000 selected")) << "the menu's count, grouped";
  t->clickTag(&t->u->rmXfer);
  EXPECT_FALSE(t->u->rowMenuOpen);
  ASSERT_EQ(t->ops->picks.size(), 1u);
  EXPECT_EQ(t->ops->picks[0].first, "upload");
  EXPECT_TRUE(shared(*t, t->ops->picks[0].second));
  EXPECT_EQ(t->ops->uploads.size(), std::size_t(kRows));

  openMenu(*t);
  t->clickTag(&t->u->rmDelete);
  t->frame();  // the entry pressed Delete, which the next frame takes
  ASSERT_TRUE(t->u->pendDel);
  ASSERT_TRUE(t->u->pendDel->pick);
  EXPECT_TRUE(shared(*t, *t->u->pendDel->pick));
  t->u->delCancelBtn.click();  // the dialog is the window's, not drawn here
  t->frame();
  EXPECT_FALSE(t->u->pendDel);

  openMenu(*t);
  const int before = t->ops->offFrames;
  t->fr.clipboard.clear();
  t->clickTag(&t->u->rmCopy);
  EXPECT_EQ(t->ops->offFrames, before + 1) << "the paths were put together in the frame";
  t->frame();
  EXPECT_EQ(t->fr.clipboard, allPaths());
  EXPECT_EQ(t->fr.clipboardMime, "application/text");
  EXPECT_FALSE(t->u->pendCopy) << "written once, then let go of";
}

// Ctrl+X cuts and Ctrl+Shift+C copies the paths of the same selection,
// handed on shared; Ctrl+V in the other pane then plans the move of all.
TEST_F(FilePicksTest, TheKeysTakeTheSelectionShared) {
  auto t = bigSelection(idle());
  // The pane takes the keys once a row was clicked; Ctrl+A selects every
  // row again.
  auto selectAllByKeys = [&] {
    t->clickTag(&t->row(false, nameOf(2)));
    ASSERT_EQ(t->u->localSel.size(), 1u);
    t->key(gui::Key::A, gui::ModCtrl);
    ASSERT_TRUE(t->u->localSel.whole());
    ASSERT_EQ(t->u->localSel.size(), std::size_t(kRows));
  };
  ASSERT_NO_FATAL_FAILURE(selectAllByKeys());
  t->key(gui::Key::X, gui::ModCtrl);
  ASSERT_EQ(t->ops->picks.size(), 1u);
  EXPECT_EQ(t->ops->picks[0].first, "cut");
  EXPECT_TRUE(shared(*t, t->ops->picks[0].second));
  ASSERT_TRUE(t->ops->cut);
  EXPECT_EQ(t->ops->cut->items.size(), std::size_t(kRows));
  t->frame();
  t->clickTag(&t->row(true, "r1.txt"));
  t->key(gui::Key::V, gui::ModCtrl);
  ASSERT_TRUE(t->u->pendMv);
  EXPECT_EQ(t->u->pendMv->n, kRows);
  t->u->pendMv.reset();

  ASSERT_NO_FATAL_FAILURE(selectAllByKeys());
  const int before = t->ops->offFrames;
  t->fr.clipboard.clear();
  t->key(gui::Key::C, gui::ModCtrl | gui::ModShift);
  EXPECT_EQ(t->ops->offFrames, before + 1) << "the paths were put together in the frame";
  t->frame();
  EXPECT_EQ(t->fr.clipboard, allPaths());
}

// Selected rows dragged onto the other pane go by the window's pick: the
// drag's payload names the pick, not the rows, and the drop uploads every
// selected row from it. An unselected row dragged goes alone, by its path.
TEST_F(FilePicksTest, ADragOfSelectedRowsCarriesThePick) {
  auto t = bigSelection(idle());
  auto dragTo = [&](gui::PointF from, gui::PointF to) {
    t->dragStart(from, {12, 3});
    t->dragOver(to);
    EXPECT_TRUE(t->shows("3,000 files")) << "the preview counts the rows";
    t->drop(to);
  };
  const gui::PointF to = t->fr.centreOf(&t->row(true, "r2.txt"));
  dragTo(t->fr.centreOf(&t->row(false, nameOf(3))), to);
  ASSERT_EQ(t->ops->picks.size(), 1u) << ::testing::PrintToString(t->ops->calls);
  EXPECT_EQ(t->ops->picks[0].first, "upload");
  EXPECT_TRUE(shared(*t, t->ops->picks[0].second));
  EXPECT_TRUE(t->ops->called("upload /srv")) << ::testing::PrintToString(t->ops->calls);
  EXPECT_EQ(t->ops->uploads.size(), std::size_t(kRows));
  EXPECT_FALSE(t->u->dragPick) << "the drop let go of the rows";

  // One row, not selected: it alone, as a path.
  t->u->localSel.clear();
  t->ops->uploads.clear();
  t->frame();
  const gui::PointF from = t->fr.centreOf(&t->row(false, nameOf(4)));
  t->dragStart(from, {12, 3});
  t->dragOver(to);
  t->drop(to);
  EXPECT_EQ(t->ops->picks.size(), 1u);
  EXPECT_EQ(t->ops->uploads, std::vector<std::string>{"/home/me/big/" + nameOf(4)});
}
