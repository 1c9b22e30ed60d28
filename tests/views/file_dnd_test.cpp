// How files move in the views, in headless frames over a fake of the file
// operations: rows dragged from one pane onto the other (into a folder row,
// the open folder, or nowhere), the transfer shelf's lines and controls, the
// bridge, the transfer pill over the picture, and desktop drops routed at
// the end of the frame. Pointer gestures are made as a mouse makes them:
// press, moves and release in different frames.
#include <algorithm>

#include "gui/headless.hpp"
#include "gui/input.hpp"
#include "tests/views/files_tab.hpp"
#include "theme/palettes.hpp"

using namespace viewtest;
using namespace viewerapp;

namespace {

using Strings = std::vector<std::string>;

// Drags from one point to another the way a hand does: press, a few moves
// (past the 6 dp slop, then on to the target), a pause over the target and
// the release; then the frames that carry the request, the offer and the
// drop.
void dragTo(FilesTab& t, gui::PointF from, gui::PointF to) {
  t.dragStart(from, {12, 3});
  t.fr.move({(from.x + to.x) / 2, (from.y + to.y) / 2});
  t.frame();
  t.dragOver(to);
  t.drop(to);
}

gui::PointF mid(gui::RectF r) { return {(r.min.x + r.max.x) / 2, (r.min.y + r.max.y) / 2}; }

gui::PointF rowAt(FilesTab& t, bool remote, const std::string& name) {
  return t.fr.centreOf(&t.row(remote, name));
}

xferPtr addRow(App& app, std::string name, std::string_view state, int dir = xferUp, std::int64_t batch = 0,
               std::int64_t size = 1000, std::int64_t done = 0) {
  auto x = std::make_shared<xfer>();
  x->name = std::move(name);
  x->state = std::string(state);
  x->dir = dir;
  x->batch = batch;
  x->size = size;
  x->done = done;
  x->verified = state == xsDone;
  std::lock_guard lk(app.mu);
  app.files.xfers.push_back(x);
  return x;
}

}  // namespace

class FileDndTest : public ViewTest {
 protected:
  std::unique_ptr<FilesTab> tab() { return std::make_unique<FilesTab>(hostApp(true)); }
};

TEST_F(FileDndTest, ALocalRowDroppedOnARemoteFolderRowIsUploadedIntoThatFolder) {
  auto t = tab();
  const gui::PointF from = rowAt(*t, false, "alpha.txt"), to = rowAt(*t, true, "reports");
  // Mid-drag: the preview names the row, and the remote pane is ringed.
  t->dragStart(from);
  t->dragOver(to);
  EXPECT_EQ(t->u->dragHotSide, 1) << "the local pane's row is being dragged";
  EXPECT_EQ(t->u->remoteDND.hoverFolder, "reports");
  EXPECT_TRUE(t->u->remoteDND.ringed("reports")) << "the folder row under the pointer is ringed";
  EXPECT_TRUE(t->shows("alpha.txt"));
  t->drop(to);
  EXPECT_TRUE(t->ops->called("upload /srv/reports")) << ::testing::PrintToString(t->ops->calls);
  EXPECT_EQ(t->ops->uploads, Strings{"/home/me/alpha.txt"});
  EXPECT_TRUE(t->ops->downloads.empty());
  EXPECT_FALSE(t->u->remoteDND.offered);
  EXPECT_EQ(t->u->remoteDND.hoverFolder, "") << "cleared by the drop";
  t->frame();
  EXPECT_EQ(t->u->dragHotSide, 0) << "no ring once the drag is over";
  EXPECT_TRUE(t->u->localDND.grabbed.empty());
}

// A folder row of the host whose name names no folder there ("x/..", the
// open folder's parent once joined) takes no drop: it is neither marked
// nor ringed, and what is dropped on it goes into the open folder.
TEST_F(FileDndTest, AHostFolderRowWhoseNameNamesNoFolderTakesNoDrop) {
  auto t = tab();
  t->ops->remote["/srv"].push_back(ent("x/..", true));
  t->ops->show(true, "/srv");
  t->frame();
  const gui::PointF from = rowAt(*t, false, "alpha.txt"), to = rowAt(*t, true, "x/..");
  t->dragStart(from);
  t->dragOver(to);
  EXPECT_EQ(t->u->remoteDND.hoverFolder, "");
  EXPECT_FALSE(t->u->remoteDND.ringed("x/.."));
  t->drop(to);
  EXPECT_FALSE(t->ops->called("upload /srv/x")) << ::testing::PrintToString(t->ops->calls);
  EXPECT_TRUE(t->ops->called("upload /srv")) << ::testing::PrintToString(t->ops->calls);
  EXPECT_EQ(t->ops->uploads, Strings{"/home/me/alpha.txt"});
}

TEST_F(FileDndTest, SelectedRemoteRowsDroppedOnALocalFolderAreDownloadedTogether) {
  auto t = tab();
  t->clickTag(&t->row(true, "r1.txt"));
  t->clickTag(&t->row(true, "r2.txt"), gui::ModCtrl);
  ASSERT_EQ(t->u->remoteSel, (std::set<std::string>{"r1.txt", "r2.txt"}));
  // The preview of two rows reads "2 files" while the drag is under way.
  const gui::PointF from = rowAt(*t, true, "r2.txt"), to = rowAt(*t, false, "Docs");
  t->dragStart(from, {-12, 0});
  EXPECT_TRUE(t->shows("2 files"));
  t->dragOver(to);
  t->drop(to);
  EXPECT_TRUE(t->ops->called("download /home/me/Docs")) << ::testing::PrintToString(t->ops->calls);
  EXPECT_EQ(t->ops->downloadsFrom, Strings{"/srv"}) << "the remote folder the rows were shown in";
  Strings names;
  for (const auto& e : t->ops->downloads) names.push_back(e.Name);
  EXPECT_EQ(names, (Strings{"r1.txt", "r2.txt"})) << "every selected row, in display order";
  EXPECT_TRUE(t->ops->uploads.empty());
}

TEST_F(FileDndTest, WhereADropLandsDecidesWhatItStarts) {
  struct Case {
    const char* what;
    bool fromRemote;
    const char* row;
    enum { fileRow, ownPane, bridge } to;
    const char* wantCall;  // nullptr: nothing starts
  } cases[] = {
      {"a file row: the open remote folder", false, "beta.txt", Case::fileRow, "upload /srv"},
      {"a remote file row onto a local file row: the open local folder", true, "zeta.bin", Case::fileRow,
       "download /home/me"},
      {"the own pane: nothing", false, "beta.txt", Case::ownPane, nullptr},
      {"the bridge between the panes: nothing", false, "beta.txt", Case::bridge, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto t = tab();
    const gui::PointF from = rowAt(*t, c.fromRemote, c.row);
    gui::PointF to;
    switch (c.to) {
      case Case::fileRow: to = rowAt(*t, !c.fromRemote, c.fromRemote ? "gamma.md" : "r1.txt"); break;
      case Case::ownPane: to = rowAt(*t, c.fromRemote, c.fromRemote ? "r2.txt" : "gamma.md"); break;
      case Case::bridge: to = t->fr.centreOf(&t->u->uploadBtn); break;
    }
    dragTo(*t, from, to);
    const bool transfer = t->ops->called("upload") || t->ops->called("download");
    if (c.wantCall) {
      EXPECT_TRUE(std::find(t->ops->calls.begin(), t->ops->calls.end(), c.wantCall) != t->ops->calls.end())
          << ::testing::PrintToString(t->ops->calls);
    } else {
      EXPECT_FALSE(transfer) << ::testing::PrintToString(t->ops->calls);
    }
  }
}

TEST_F(FileDndTest, AListingThatChangesUnderTheDragOffersNothing) {
  auto t = tab();
  const gui::PointF from = rowAt(*t, false, "alpha.txt"), to = rowAt(*t, true, "reports");
  t->dragStart(from);
  EXPECT_EQ(t->u->localDND.grabbed, "alpha.txt");
  // Another entry now stands at the dragged row's place.
  t->ops->local["/home/me"] = {ent("Docs", true), ent("aardvark.txt", false, 1), ent("beta.txt", false, 20),
                               ent("gamma.md", false, 30)};
  t->ops->show(false, "/home/me");
  t->dragOver(to);
  t->drop(to);
  EXPECT_FALSE(t->ops->called("upload")) << ::testing::PrintToString(t->ops->calls);
}

TEST_F(FileDndTest, ThePaneUnderTheDraggedRowsScrollsNearItsEdges) {
  auto t = tab();
  // A long remote listing, so the list can scroll.
  std::vector<wire::DirEntry> many{ent("reports", true)};
  for (int i = 0; i < 80; ++i) many.push_back(ent("file" + std::to_string(100 + i) + ".txt", false, 10));
  t->ops->remote["/srv"] = many;
  t->ops->show(true, "/srv");
  t->frame();
  t->frame();
  const gui::PointF from = rowAt(*t, false, "alpha.txt");
  auto pane = t->fr.rectOf(&t->u->remoteDND.menuTag);
  ASSERT_TRUE(pane);
  const int first = t->u->remoteList.pos.first;
  t->dragStart(from);
  // Moves within 48 dp of the remote pane's bottom edge scroll it down.
  for (int i = 0; i < 12; ++i) {
    t->fr.move({mid(*pane).x, pane->max.y - 10 - float(i % 2)});
    t->frame();
  }
  EXPECT_GT(t->u->remoteList.pos.first, first) << "the remote pane under the pointer scrolled";
  EXPECT_EQ(t->u->localList.pos.first, 0) << "the local pane it came from did not";
  t->fr.release({mid(*pane).x, pane->max.y - 10});
  for (int i = 0; i < 4; ++i) t->frame();
}

// ---- The transfer shelf and the bridge.

class ShelfTest : public FileDndTest {
 protected:
  std::unique_ptr<FilesTab> shelfTab() {
    auto t = tab();
    t->shelf = true;
    t->u->menuDocks[secFiles] = dockBar;  // the shelf under the panes
    t->frame();
    return t;
  }
  static shelfCtl& ctlOf(FilesTab& t, std::int64_t batch, const xferPtr& row = nullptr) {
    return t.u->xferCtlOf->at(shelfKey{row ? 0 : batch, row});
  }
};

TEST_F(ShelfTest, AnEmptyQueueShowsTheHintTextAndNoControls) {
  auto t = shelfTab();
  EXPECT_TRUE(t->shows("Your uploads and downloads will appear here."));
  EXPECT_TRUE(t->shows("TRANSFERS"));
  EXPECT_TRUE(t->shows("0 in this session"));
  EXPECT_FALSE(t->shows("Clear"));
  EXPECT_FALSE(t->shows("Right-click a queued row to set its priority"));
  EXPECT_FALSE(t->shows("STOP ALL"));
  EXPECT_TRUE(t->shows("UPLOAD"));
  EXPECT_TRUE(t->shows("DOWNLOAD"));
}

TEST_F(ShelfTest, BatchCancelThenRemoveExpandSelectAndStopAll) {
  auto t = shelfTab();
  // Batch 1: one active and two finished rows; a queued download and a
  // verifying upload of their own.
  auto a = addRow(*t->app, "first.dat", xsActive, xferUp, 1, 1000, 400);
  auto b = addRow(*t->app, "second.dat", xsDone, xferUp, 1, 1000, 1000);
  auto c = addRow(*t->app, "third.dat", xsDone, xferUp, 1, 1000, 1000);
  auto q = addRow(*t->app, "q.bin", xsQueued, xferDown);
  auto v = addRow(*t->app, "v.bin", xsVerifying, xferUp);
  t->frame();
  t->frame();
  EXPECT_TRUE(t->shows("DATA"));
  EXPECT_TRUE(t->shows("STOP ALL")) << "a verifying upload still counts as unfinished";
  EXPECT_TRUE(t->shows("Right-click a queued row to set its priority"));
  EXPECT_FALSE(t->shows("Clear"));
  EXPECT_TRUE(t->shows("2 / 3")) << "the batch line's count";
  EXPECT_FALSE(t->shows("first.dat")) << "a closed batch shows no member rows";

  // A click on the batch line opens it: its rows follow, newest first.
  t->clickTag(&ctlOf(*t, 1).open);
  EXPECT_TRUE(t->u->openBatches[1]);
  t->frame();
  EXPECT_TRUE(t->shows("first.dat"));
  EXPECT_TRUE(t->shows("third.dat"));

  // Its cross cancels every row of the batch in order; only the active one
  // changes. A second cross on the now finished batch removes all three.
  t->clickTag(&ctlOf(*t, 1).cancel);
  EXPECT_TRUE(t->ops->called("cancel first.dat,second.dat,third.dat")) << ::testing::PrintToString(t->ops->calls);
  EXPECT_EQ(a->state, xsCanceled);
  EXPECT_EQ(b->state, xsDone);
  t->clickTag(&ctlOf(*t, 1).cancel);
  EXPECT_TRUE(t->ops->called("remove first.dat,second.dat,third.dat")) << ::testing::PrintToString(t->ops->calls);
  t->frame();
  EXPECT_EQ(t->app->files.xfers.size(), 2u);

  // A press on a row line toggles it in the selection.
  t->clickTag(&ctlOf(*t, 0, q).tag);
  ASSERT_TRUE(t->u->xferSel);
  EXPECT_TRUE(t->u->xferSel->contains(q));
  t->clickTag(&ctlOf(*t, 0, q).tag);
  EXPECT_FALSE(t->u->xferSel->contains(q));

  // STOP ALL cancels the rows unfinished at that moment, in queue order.
  t->clickTag(&t->u->xferCancelAllBtn);
  EXPECT_TRUE(t->ops->called("cancel q.bin,v.bin")) << ::testing::PrintToString(t->ops->calls);
  t->frame();
  t->frame();
  // All finished: Clear shows, STOP ALL and the hint go, the summary line
  // replaces the statistics; Clear drops the finished rows.
  EXPECT_TRUE(t->shows("Clear"));
  EXPECT_FALSE(t->shows("STOP ALL"));
  EXPECT_FALSE(t->shows("DATA"));
  EXPECT_FALSE(t->shows("Right-click a queued row to set its priority"));
  t->clickTag(&t->u->xferClearBtn);
  EXPECT_TRUE(t->ops->called("clearFinished"));
  t->frame();
  EXPECT_TRUE(t->shows("Your uploads and downloads will appear here."));
}

TEST_F(ShelfTest, ARightClickOpensThePriorityMenuForTheQueuedTargets) {
  auto t = shelfTab();
  auto x = addRow(*t->app, "x.bin", xsQueued);
  auto y = addRow(*t->app, "y.bin", xsQueued);
  auto d = addRow(*t->app, "d.bin", xsDone);
  auto b1 = addRow(*t->app, "b1.bin", xsQueued, xferUp, 7);
  auto b2 = addRow(*t->app, "b2.bin", xsQueued, xferUp, 7);
  auto b3 = addRow(*t->app, "b3.bin", xsQueued, xferUp, 7);
  t->frame();
  t->frame();
  // A right-click on a finished row selects it but opens no menu.
  t->clickTag(&ctlOf(*t, 0, d).tag, gui::ModNone, gui::button::Secondary);
  EXPECT_TRUE(t->u->xferSel->contains(d));
  EXPECT_FALSE(t->u->xferPrioOpen);
  t->clickTag(&ctlOf(*t, 0, d).tag);  // deselect again
  // Two queued rows selected, then a right-click on the batch of three.
  t->clickTag(&ctlOf(*t, 0, y).tag);
  t->clickTag(&ctlOf(*t, 0, x).tag);
  t->clickTag(&ctlOf(*t, 7).tag, gui::ModNone, gui::button::Secondary);
  ASSERT_TRUE(t->u->xferPrioOpen);
  EXPECT_EQ(t->u->xferPrioTargets, (std::vector<xferPtr>{x, y, b1, b2, b3})) << "selected rows first, in queue order";
  t->frame();
  EXPECT_TRUE(t->shows("PRIORITY · 5"));
  EXPECT_FALSE(t->shows("Right-click a queued row to set its priority")) << "the menu takes the hint's place";
  // One of the targets starts meanwhile: "High" leaves it as it is.
  {
    std::lock_guard lk(t->app->mu);
    b1->state = std::string(xsActive);
  }
  t->clickTag(&t->u->xferPrioHigh);
  EXPECT_TRUE(t->ops->called("prio 1 x.bin,y.bin,b1.bin,b2.bin,b3.bin")) << ::testing::PrintToString(t->ops->calls);
  EXPECT_EQ(x->prio, 1);
  EXPECT_EQ(b1->prio, 0) << "only rows still queued take the priority";
  EXPECT_FALSE(t->u->xferPrioOpen);
  EXPECT_TRUE(t->u->xferSel->contains(x)) << "setting a priority keeps the selection";
  t->frame();
  EXPECT_TRUE(t->shows("queued · high"));
}

// ---- The transfer pill.

TEST_F(FileDndTest, ThePillFollowsADragPastSixDpAndAClickOpensFiles) {
  auto u = newUI("127.0.0.1", 9150);
  u->tab = secScreen;
  u->xferQuiet = "\u21c5  1 left";
  u->xferPillState.determinate = true;
  u->xferPillState.ratio = 0.5f;
  gui::test::Frame fr({800, 500});
  auto frame = [&] {
    fr.layout([&](gui::Context& c) {
      steps::pillPeek(*u, c);
      return xferPillOverlay(*u, c);
    });
  };
  frame();
  auto box = fr.rectOf(&u->xferPeekBtn);
  ASSERT_TRUE(box);
  EXPECT_NEAR(mid(*box).x, 400, 1) << "centred";
  EXPECT_NEAR(box->max.y, 500 - 12, 1) << "12 dp above the bottom";
  // The fill: the left half of the pill green, the right half dark.
  auto px = fr.render(gui::Color::rgb(0x000000));
  const gui::Color left = px->at(int(box->min.x + box->width() * 0.25f), int(box->min.y + 3));
  const gui::Color right = px->at(int(box->min.x + box->width() * 0.75f), int(box->min.y + 3));
  EXPECT_GT(int(left.g), int(right.g) + 20) << "the filled part is greener";

  const gui::PointF p = mid(*box);
  // A press that travels 5 dp leaves the pill where it is...
  fr.move(p);
  fr.press(p);
  frame();
  fr.move({p.x + 5, p.y});
  frame();
  fr.release({p.x + 5, p.y});
  frame();
  frame();
  EXPECT_FALSE(u->xferPillState.moved);
  EXPECT_EQ(u->tab, secFiles) << "and counts as a click, which opens the Files section";
  u->tab = secScreen;
  // ... one of 60 px moves it so the pressed point stays under the pointer.
  auto before = *fr.rectOf(&u->xferPeekBtn);
  const gui::PointF q = mid(before);
  fr.move(q);
  fr.press(q);
  frame();
  fr.move({q.x - 30, q.y - 30});
  frame();
  fr.move({q.x - 60, q.y - 60});
  frame();
  fr.release({q.x - 60, q.y - 60});
  frame();
  frame();
  auto after = *fr.rectOf(&u->xferPeekBtn);
  EXPECT_NEAR(after.min.x, before.min.x - 60, 1);
  EXPECT_NEAR(after.min.y, before.min.y - 60, 1);
  EXPECT_EQ(u->tab, secScreen) << "a drag is not a click";
  // It keeps its place and is pulled back inside a smaller area.
  gui::test::Frame small({300, 200});
  small.layout([&](gui::Context& c) { return xferPillOverlay(*u, c); });
  auto inside = *small.rectOf(&u->xferPeekBtn);
  EXPECT_LE(inside.max.x, 300.5f);
  EXPECT_LE(inside.max.y, 200.5f);
}

TEST_F(FileDndTest, ThePillShowsTheDoneMarkForTwoAndAHalfSecondsAfterTheLastTransfer) {
  auto u = newUI("127.0.0.1", 9150);
  gui::test::Frame fr({800, 500});
  std::vector<xferView> rows(1);
  rows[0].state = "active";
  rows[0].size = 1000;
  rows[0].done = 250;
  auto frameAt = [&](gui::Time now) {
    fr.now = now;
    fr.layout([&](gui::Context& c) {
      frameSnap f;
      f.connected = true;
      f.xfers = rows;
      steps::transfers(*u, f, c);
      return gui::Dimensions{};
    });
  };
  const gui::Time t0 = gui::Time{} + std::chrono::hours(1000);
  frameAt(t0);
  EXPECT_TRUE(u->xferQuiet.starts_with("\u21c5  1 left")) << u->xferQuiet;
  EXPECT_FLOAT_EQ(u->xferPillState.ratio, 0.25f);
  rows[0].state = "done";
  frameAt(t0 + std::chrono::milliseconds(100));
  EXPECT_TRUE(u->xferQuiet.starts_with("\u2713  ")) << u->xferQuiet;
  EXPECT_FLOAT_EQ(u->xferPillState.ratio, 1.f);
  EXPECT_TRUE(fr.state().redrawAt.has_value()) << "a redraw is asked for when the mark must go";
  frameAt(t0 + std::chrono::milliseconds(2400));
  EXPECT_FALSE(u->xferQuiet.empty());
  frameAt(t0 + std::chrono::milliseconds(2600));
  EXPECT_TRUE(u->xferQuiet.empty()) << "gone 2.5 s after the last busy frame";
}

// The shelf with a running, an interrupted (paused) and a queued transfer
// beside finished and failed ones, drawn and kept as "shelf-states.png":
// the bars show each in its colour.
TEST_F(ShelfTest, TheShelfDrawsEveryStateInItsColours) {
  auto t = shelfTab();
  auto run = addRow(*t->app, "running.iso", xsActive, xferDown, 0, 4'000'000, 1'000'000);
  run->rateSmooth = 800'000;
  auto paused = addRow(*t->app, "paused.mov", xsQueued, xferUp, 0, 2'000'000, 700'000);
  paused->resumable = true;
  paused->overwrite = true;
  addRow(*t->app, "waiting.txt", xsQueued, xferUp, 0, 3000);
  addRow(*t->app, "finished.pdf", xsDone, xferDown, 0, 5000, 5000);
  auto bad = addRow(*t->app, "failed.zip", xsError, xferUp, 0, 9000, 100);
  bad->err = "disk full";
  t->frame();
  t->frame();
  for (const char* s : {"interrupted", "queued…", "verified", "failed", "disk full", "STOP ALL", "SPEED"})
    EXPECT_TRUE(t->shows(s)) << s;
  // The oldest row, under the failed row's reason and the interrupted
  // row's lines, is at the list's end.
  t->u->xferList.jumpToEnd();
  t->frame();
  t->frame();
  EXPECT_TRUE(t->shows("25%"));
  auto px = t->fr.render(theme::viewerPalette().bg);
  const char* build = std::getenv("VYR_BUILD_DIR");
  ASSERT_TRUE(gui::writePNG(*px, std::string(build ? build : ".") + "/shelf-states.png"));
  const auto& vp = theme::viewerPalette();
  auto count = [&](gui::Color c) {
    int n = 0;
    for (int y = 0; y < px->height(); ++y)
      for (int x = 0; x < px->width(); ++x) {
        const gui::Color p = px->at(x, y);
        n += std::abs(p.r - c.r) + std::abs(p.g - c.g) + std::abs(p.b - c.b) <= 6;
      }
    return n;
  };
  EXPECT_GT(count(vp.ok), 200) << "the finished row's full bar";
  EXPECT_GT(count(vp.danger), 50) << "the failed row's bar";
  EXPECT_GT(count(vp.accent), 100) << "the running rows' bars";
}

// ---- Desktop drops, routed at the end of the frame that follows them by
// where the pointer is (the platform moves it to the drop point first).

TEST_F(FileDndTest, DesktopDropsGoWhereThePointerIsAtTheDrop) {
  auto a = connectedApp();
  auto hs = host.nextSession(kPatience);
  ASSERT_TRUE(hs);
  // The session's own listing request is out before the fake's listings:
  // made later, it would leave the remote pane loading, without rows.
  awaitAcceptanceListing(hs);
  auto t = std::make_unique<FilesTab>(a);
  t->ops->show(true, "/srv");
  t->frame();
  t->frame();
  struct Case {
    const char* what;
    std::function<gui::PointF(FilesTab&)> at;
    const char* wantCall;
  } cases[] = {
      {"a remote folder row: into it", [](FilesTab& f) { return rowAt(f, true, "reports"); }, "upload /srv/reports"},
      {"a remote file row: the open remote folder", [](FilesTab& f) { return rowAt(f, true, "r1.txt"); },
       "upload /srv"},
      {"the local pane: refused with a note", [](FilesTab& f) { return rowAt(f, false, "beta.txt"); },
       "note local Drop files on the remote pane to send them."},
      {"the bridge: the open remote folder", [](FilesTab& f) { return f.fr.centreOf(&f.u->uploadBtn); },
       "upload /srv"},
  };
  // The pointer was last over a remote folder row before each drag.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    t->fr.move(rowAt(*t, true, "reports"));
    t->frame();
    t->frame();
    t->ops->calls.clear();
    const gui::PointF p = c.at(*t);
    t->fr.move(p);
    t->u->pendingDrop = osDrop{{"/home/me/alpha.txt"}, p};
    t->frame();
    EXPECT_FALSE(t->u->pendingDrop);
    EXPECT_EQ(t->ops->calls, (Strings{c.wantCall}));
  }
  // Another section: the open remote folder; a relative path is never sent.
  t->u->tab = secChat;
  t->ops->calls.clear();
  t->u->pendingDrop = osDrop{{"relative.txt", "/home/me/beta.txt"}, {5, 5}};
  t->frame();
  EXPECT_EQ(t->ops->calls, (Strings{"upload /srv"}));
  EXPECT_EQ(t->ops->uploads.back(), "/home/me/beta.txt");
  EXPECT_EQ(std::count(t->ops->uploads.begin(), t->ops->uploads.end(), "relative.txt"), 0);
}

TEST_F(FileDndTest, ADesktopDropOnADisconnectedSessionSendsNothing) {
  auto t = tab();
  t->fr.move(rowAt(*t, true, "reports"));
  t->u->pendingDrop = osDrop{{"/home/me/alpha.txt"}, {}};
  t->frame();
  EXPECT_EQ(t->ops->calls, (Strings{"note remote Files dropped, but the session is not connected — nothing was sent."}));
}
