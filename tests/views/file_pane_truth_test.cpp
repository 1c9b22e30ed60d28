// Panes that stay true, in headless frames over a fake of the file
// operations: a selection checked against the listing once per listing, a
// folder over the listing cap that says so, names shown by one rule
// wherever they appear (rows, suggestions, dialogs), notes that go when
// they no longer hold, failed shelf rows that keep their names, and
// controls that stay where they are while what is around them changes.
// Clicks are made as a mouse makes them: press and release in different
// frames.
#include <algorithm>

#include "gui/headless.hpp"
#include "gui/input.hpp"
#include "tests/views/files_tab.hpp"
#include "theme/palettes.hpp"
#include "uitext/uitext.hpp"
#include "viewerapp/files/panes.hpp"
#include "viewerapp/views/dialogs/dialogs.hpp"
#include "viewerapp/views/files/pane_view.hpp"

using namespace viewtest;
using namespace viewerapp;
using gui::Key;

namespace {


xferPtr queueRow(App& app, std::string name, std::string_view state, int dir = xferUp, std::int64_t batch = 0,
               std::int64_t size = 1000, std::int64_t done = 0) {
  auto x = std::make_shared<xfer>();
  x->name = std::move(name);
  x->state = std::string(state);
  x->dir = dir;
  x->batch = batch;
  x->size = size;
  x->done = done;
  std::lock_guard lk(app.mu);
  app.files.xfers.push_back(x);
  return x;
}

bool samePlace(const std::optional<gui::RectF>& a, const std::optional<gui::RectF>& b) {
  return a && b && a->min.x == b->min.x && a->min.y == b->min.y && a->max.x == b->max.x && a->max.y == b->max.y;
}

}  // namespace

class PaneTruthTest : public ViewTest {
 protected:
  std::unique_ptr<FilesTab> tab() { return std::make_unique<FilesTab>(hostApp(true)); }
};

// The selection is checked against the listing when a listing comes, not
// in every frame: a frame costs nothing in proportion to the selection.
// Select all in a folder of 30,000 files selects them all and the chip
// counts them; a new listing without some of them drops exactly those.
TEST_F(PaneTruthTest, ASelectionIsCheckedAgainstTheListingOncePerListing) {
  auto t = tab();
  std::vector<wire::DirEntry> big;
  for (int i = 0; i < 30000; ++i) big.push_back(ent("f" + std::to_string(i) + ".dat", false, 2));
  t->ops->local["/home/me/big"] = big;
  t->ops->show(false, "/home/me/big");
  t->frame();
  t->clickTag(&t->u->localAllBtn);
  EXPECT_EQ(t->u->localSel.size(), 30000u);
  t->frame();
  EXPECT_TRUE(t->shows("30,000 / 30,000 · 58 KB"));
  // A name put into the selection from outside stays while the listing is
  // the same: nothing scans the rows for it frame after frame.
  t->u->localSel.insert("ghost.dat");
  for (int i = 0; i < 3; ++i) t->frame();
  EXPECT_TRUE(t->u->localSel.contains("ghost.dat"));
  // The next listing of the folder leaves out two files: they leave the
  // selection, with the ghost; the rest stay selected.
  big.erase(big.begin(), big.begin() + 2);
  t->ops->local["/home/me/big"] = big;
  t->ops->show(false, "/home/me/big");
  t->frame();
  EXPECT_EQ(t->u->localSel.size(), 29998u);
  EXPECT_FALSE(t->u->localSel.contains("ghost.dat"));
  EXPECT_FALSE(t->u->localSel.contains("f0.dat"));
  t->frame();
  EXPECT_TRUE(t->shows("29,998 / 29,998 · 58 KB"));
}

// A folder with more entries than a listing keeps ends its rows with a line
// that says how many more it holds.
TEST_F(PaneTruthTest, AListingOverTheCapSaysHowManyItLeftOut) {
  auto t = tab();
  {
    std::lock_guard lk(t->app->mu);
    t->app->files.remoteEntries = dirList::inNameOrder({ent("b.txt"), ent("a.txt")}, 12345);
    ++t->app->files.remoteListVer;
  }
  t->frame();
  t->frame();
  EXPECT_EQ(t->visible(true), (std::vector<std::string>{"a.txt", "b.txt"}));
  EXPECT_TRUE(t->shows("… and 12,345 more items in this folder, not shown here."));
  // The chip counts the rows the listing kept and says how many it left out.
  EXPECT_TRUE(t->shows("2 ITEMS \u00b7 12,345 not listed")) ;
}

// A listing the host sent that could not be read: the pane says so in its
// language, names the folder asked for, and claims no count for it.
TEST_F(PaneTruthTest, AListingThatCouldNotBeReadShowsWhyAndNoCount) {
  auto t = tab();
  const base::Error why(base::Code::Invalid, "wire: decode: json: entries[7].size: expected an integer, got string");
  for (const char* lang : {"en", "sv"}) {
    uitext::Set(lang);
    const std::string said = unreadableListingText(why);
    {
      std::lock_guard lk(t->app->mu);
      t->app->files.remotePath = "/srv/asked";
      t->app->files.remoteEntries = dirList();
      t->app->files.remoteErr = said;
      ++t->app->files.remoteListVer;
    }
    t->frame();
    t->frame();
    EXPECT_TRUE(t->shows(said)) << lang;
    EXPECT_TRUE(t->shows("asked")) << "the crumbs name the folder asked for";
    for (const auto& s : t->fr.texts())
      EXPECT_FALSE(s.starts_with("0 ")) << "a count is claimed for a folder not shown: " << s;
  }
  EXPECT_EQ(unreadableListingText(why),
            "V\u00e4rdens lista \u00f6ver den h\u00e4r mappen kunde inte l\u00e4sas: ett objekts storlek \u00e4r inte ett "
            "anv\u00e4ndbart tal.");
  uitext::Set("en");
  EXPECT_EQ(unreadableListingText(why),
            "The host's listing of this folder could not be read: an item's size is not a usable number.");
}

// Two names that differ only in a variation selector draw apart: the rows'
// pixels differ, and the Delete dialog names the one selected as the row
// shows it.
TEST_F(PaneTruthTest, NamesThatDifferOnlyInAVariationSelectorDrawApart) {
  auto t = tab();
  t->ops->remote["/srv"] = {ent("v\uFE0F.txt", false, 5), ent("v.txt", false, 5)};
  t->ops->show(true, "/srv");
  t->frame();
  t->fr.move({5, 5});
  t->frame();
  const auto a = t->fr.rectOf(&t->row(true, "v\uFE0F.txt")), b = t->fr.rectOf(&t->row(true, "v.txt"));
  ASSERT_TRUE(a && b);
  auto px = t->fr.render();
  const int w = int(std::min(a->max.x - a->min.x, b->max.x - b->min.x));
  const int h = int(std::min(a->max.y - a->min.y, b->max.y - b->min.y));
  int differ = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (px->at(int(a->min.x) + x, int(a->min.y) + y) != px->at(int(b->min.x) + x, int(b->min.y) + y)) ++differ;
  EXPECT_GT(differ, 20) << "the two rows draw alike";
  EXPECT_TRUE(t->shows("v\\u{FE0F}.txt"));
  t->clickTag(&t->row(true, "v\uFE0F.txt"));
  t->key(Key::Delete);
  ASSERT_TRUE(t->u->pendDel);
  ASSERT_TRUE(t->u->pendDel->summary(6));
  EXPECT_EQ(namesSummary(t->u->pendDel->summary(6)->first), "v\\u{FE0F}.txt")
      << "the dialog names the file as its row does";
}

// Path suggestions show their last element as the rows show names: two
// folders "dirA" and "dirA " are two different buttons.
TEST_F(PaneTruthTest, PathSuggestionsShowNamesAsTheRowsDo) {
  auto t = tab();
  {
    std::lock_guard lk(t->app->mu);
    t->app->files.remoteSug = {"/srv/dirA", "/srv/dirA "};
  }
  t->u->remoteCrumbs.edit = true;
  t->frame();
  t->frame();
  ASSERT_EQ(t->u->remoteSugBtns.size(), 2u);
  std::vector<std::string> shown;
  for (const auto& s : t->fr.texts())
    if (s.starts_with("dirA")) shown.push_back(s);
  std::sort(shown.begin(), shown.end());
  EXPECT_EQ(shown, (std::vector<std::string>{"dirA", "dirA\u2423"}));
}

// "Type a full path…" goes once a full path is typed; it no longer holds.
TEST_F(PaneTruthTest, TheFullPathNoteGoesOnceAFullPathIsTyped) {
  auto t = tab();
  t->app->notePane(false, std::string(kNoteRelativePath));
  t->u->localCrumbs.edit = true;
  t->u->localPathEd.setText("home/me");
  t->frame();
  t->frame();
  EXPECT_TRUE(t->shows("Type a full path"));
  t->u->localPathEd.setText("/home/me");
  t->frame();
  t->frame();
  EXPECT_FALSE(t->shows("Type a full path"));
  // Another note of the pane is left alone.
  t->app->notePane(false, "Cancelled \u2014 2 file(s) not transferred.");
  t->frame();
  t->frame();
  EXPECT_TRUE(t->shows("Cancelled"));
}

class ShelfTruthTest : public PaneTruthTest {
 protected:
  // The shelf in its side layout (header above the list), as the tab's side
  // column shows it, over the model's queue.
  gui::Dimensions shelfFrame(FilesTab& t, gui::Size size) {
    return t.fr.layout([&](gui::Context& c) {
      frameSnap f = steps::snapshot(*t.u, *t.app);
      steps::transfers(*t.u, f, c);
      gui::Context k = c.with(gui::Constraints::exact(size));
      return vyrTransferShelf(*t.u, f.xfers, f.shelf, f.totalUp, f.totalDown, true, k);
    });
  }
  static shelfCtl& ctlOf(FilesTab& t, const xferPtr& row) { return t.u->xferCtlOf->at(shelfKey{0, row}); }
};

// Failed rows keep their names readable however long the reason, and the
// whole reason is there to read under them.
TEST_F(ShelfTruthTest, FailedRowsKeepTheirNamesAndTheWholeReason) {
  auto t = tab();
  const std::string why =
      "the remote machine refused to write the file: no space left on the device that holds the destination folder";
  auto a = queueRow(*t->app, "quarterly-report.xlsx", xsError, xferDown);
  a->err = why;
  auto b = queueRow(*t->app, "holiday-photo.jpg", xsError, xferDown);
  b->err = why;
  for (int i = 0; i < 2; ++i) shelfFrame(*t, {360, 500});
  const auto texts = t->fr.texts();
  auto drawn = [&](const std::string& s) { return std::find(texts.begin(), texts.end(), s) != texts.end(); };
  EXPECT_TRUE(drawn("quarterly-report.xlsx"));
  EXPECT_TRUE(drawn("holiday-photo.jpg"));
  std::string all;
  for (const auto& s : texts) all += s + " ";
  for (const char* word : {"remote", "refused", "space", "destination", "folder"})
    EXPECT_NE(all.find(word), std::string::npos) << word << " of the reason is not drawn";
  // The name's own pixels: a failed row's name reads as its name, not "…".
  for (const auto& s : texts) EXPECT_NE(s, "\u2026");
}

// The rows under the shelf's header stay where they are when the first
// byte moves (TIME) and when a rate is known (SPEED).
TEST_F(ShelfTruthTest, RowsStayPutWhenTheSpeedIsKnown) {
  auto t = tab();
  auto a = queueRow(*t->app, "big.iso", xsActive, xferDown, 0, 1'000'000, 0);
  queueRow(*t->app, "next.iso", xsQueued, xferDown, 0, 1'000'000, 0);
  for (int i = 0; i < 2; ++i) shelfFrame(*t, {360, 500});
  const auto before = t->fr.rectOf(&ctlOf(*t, a).cancel);
  ASSERT_TRUE(before);
  {
    std::lock_guard lk(t->app->mu);
    a->done = 200'000;
    a->startAt = base::systemClock().now();
    a->rate = a->rateSmooth = 100'000;
  }
  for (int i = 0; i < 2; ++i) shelfFrame(*t, {360, 500});
  EXPECT_TRUE(t->shows("SPEED"));
  EXPECT_TRUE(samePlace(t->fr.rectOf(&ctlOf(*t, a).cancel), before)) << "the row moved when SPEED came";
}

// The rows under the shelf's header stay where they are when the last
// transfer ends (the statistics give way to the summary and Clear) and
// when a new one starts again: the list's first line keeps its top.
TEST_F(ShelfTruthTest, RowsStayPutWhenTheLastTransferEndsAndANewOneStarts) {
  auto t = tab();
  queueRow(*t->app, "first.iso", xsDone, xferDown, 0, 1'000'000, 1'000'000);
  auto a = queueRow(*t->app, "big.iso", xsActive, xferDown, 0, 1'000'000, 0);
  for (int i = 0; i < 2; ++i) shelfFrame(*t, {360, 500});
  auto topOf = [&](const xferPtr& row) {
    const auto r = t->fr.rectOf(&ctlOf(*t, row).tag);
    return r ? r->min.y : -1.f;
  };
  const float top = topOf(a);
  ASSERT_GT(top, 0.f);
  {
    std::lock_guard lk(t->app->mu);
    a->state = xsDone;
    a->done = a->size;
  }
  for (int i = 0; i < 2; ++i) shelfFrame(*t, {360, 500});
  EXPECT_TRUE(t->shows("Clear"));
  EXPECT_EQ(topOf(a), top) << "the rows moved when the last transfer ended";
  // The newest row comes first: a new one takes the place of the top row.
  auto next = queueRow(*t->app, "next.iso", xsActive, xferDown, 0, 1'000'000, 0);
  for (int i = 0; i < 2; ++i) shelfFrame(*t, {360, 500});
  EXPECT_FALSE(t->shows("Clear"));
  EXPECT_EQ(topOf(next), top) << "the rows moved when a new transfer started";
}

// UPLOAD and DOWNLOAD stay where they are when STOP ALL and the counts
// come and go; so does Unmount when the drive shows a message.
TEST_F(PaneTruthTest, BridgeButtonsAndUnmountStayPut) {
  // The bridge between panes side by side, and the low one (captions and
  // counts beside the buttons) between stacked panes in a low section.
  struct bridgeCase {
    const char* what;
    gui::Size px;
    int dock;
  };
  for (const bridgeCase& c : {bridgeCase{"side by side", {1400, 900}, dockSide},
                              bridgeCase{"stacked in a low section", {700, 600}, dockBar}}) {
    SCOPED_TRACE(c.what);
    auto t = std::make_unique<FilesTab>(hostApp(true), c.px);
    t->u->menuDocks[secFiles] = c.dock;
    t->frame();
    t->frame();
    const auto up = t->fr.rectOf(&t->u->uploadBtn), down = t->fr.rectOf(&t->u->downloadBtn);
    ASSERT_TRUE(up && down);
    std::vector<xferPtr> rows{queueRow(*t->app, "up.bin", xsActive, xferUp)};
    t->frame();
    t->frame();
    EXPECT_TRUE(t->shows("STOP ALL"));
    EXPECT_TRUE(samePlace(t->fr.rectOf(&t->u->uploadBtn), up)) << "UPLOAD moved when STOP ALL came";
    EXPECT_TRUE(samePlace(t->fr.rectOf(&t->u->downloadBtn), down));
    // The count grows a digit, and another.
    for (int i = 0; i < 120; ++i) rows.push_back(queueRow(*t->app, "up" + std::to_string(i), xsQueued, xferUp));
    t->frame();
    t->frame();
    EXPECT_TRUE(t->shows("121"));
    EXPECT_TRUE(samePlace(t->fr.rectOf(&t->u->uploadBtn), up)) << "UPLOAD moved when its count grew";
    EXPECT_TRUE(samePlace(t->fr.rectOf(&t->u->downloadBtn), down)) << "DOWNLOAD moved when UPLOAD's count grew";
    {
      std::lock_guard lk(t->app->mu);
      for (auto& r : rows) r->state = xsDone;
    }
    t->frame();
    t->frame();
    EXPECT_FALSE(t->shows("STOP ALL"));
    EXPECT_FALSE(t->fr.rectOf(&t->u->xferCancelAllBtn)) << "a hidden STOP ALL takes no clicks";
    EXPECT_TRUE(samePlace(t->fr.rectOf(&t->u->uploadBtn), up)) << "UPLOAD moved when STOP ALL went";
  }

  auto t = tab();

  t->drive = true;
  t->ops->mounted = "/run/fake/Z";
  t->frame();
  t->frame();
  const auto unmount = t->fr.rectOf(&t->u->unmountBtn);
  ASSERT_TRUE(unmount);
  t->app->setDriveMsg("The drive could not be unmounted: it is busy.\nClose the programs that use it and try again.");
  t->frame();
  t->frame();
  EXPECT_TRUE(t->shows("The drive could not be unmounted: it is busy."));
  EXPECT_TRUE(samePlace(t->fr.rectOf(&t->u->unmountBtn), unmount)) << "Unmount moved when the message came";
}
