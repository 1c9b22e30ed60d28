// The small decisions of a file pane: the local path of a row (never a
// relative one), the rows that get events in a long list, where the row
// menu goes, the second line of a row whose columns are hidden, the status
// chip, the click selection, whether the panes stack, and the drive's hint.
#include <gtest/gtest.h>

#include "viewerapp/drive/drive.hpp"
#include "uitext/uitext.hpp"
#include "viewerapp/views/files/pane_view.hpp"
#include "viewerapp/views/files/sort.hpp"
#include "viewerapp/views/views.hpp"

using namespace viewerapp;

namespace {

wire::DirEntry ent(std::string name, bool dir = false, std::int64_t size = 0) {
  wire::DirEntry e;
  e.Name = std::move(name);
  e.IsDir = dir;
  e.Size = size;
  return e;
}

}  // namespace

TEST(PaneParts, LocalPathsAreAlwaysAbsolute) {
  struct Case {
    const char* folder;
    const char* name;
    std::optional<std::string> want;
  } cases[] = {
      {"/home/me", "a.txt", "/home/me/a.txt"},
      {"/", "etc", "/etc"},
      {"", "/home/me", "/home/me"},   // the root list holds whole paths
      {"", "/", "/"},
      {"", "a.txt", std::nullopt},    // a bare name in the root list would be relative
      {"docs", "a.txt", std::nullopt},  // a relative folder
      {"/home/me", "..", std::nullopt},
      {"/home/me", ".", std::nullopt},
      {"/home/me", "x/../../etc", std::nullopt},
      {"/home/me", "", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(localPanePath(c.folder, c.name), c.want) << c.folder << " + " << c.name;
}

TEST(PaneParts, LongListsHandleTheShownRowsAndThirtyTwoAround) {
  EXPECT_EQ(paneRowWindow(256, 100, 20).first, 0);
  EXPECT_EQ(paneRowWindow(256, 100, 20).last, 256);
  EXPECT_EQ(paneRowWindow(257, 100, 20).first, 68);
  EXPECT_EQ(paneRowWindow(257, 100, 20).last, 152);
  EXPECT_EQ(paneRowWindow(1000, 0, 20).first, 0);
  EXPECT_EQ(paneRowWindow(1000, 990, 10).last, 1000);
  EXPECT_EQ(paneRowWindow(0, 0, 0).last, 0);
}

TEST(PaneParts, TheRowMenuStaysInsideThePane) {
  EXPECT_EQ(rowMenuPlace({10, 20}, {100, 80}, {400, 300}), (gui::Point{10, 20}));
  EXPECT_EQ(rowMenuPlace({390, 290}, {100, 80}, {400, 300}), (gui::Point{300, 220}));
  EXPECT_EQ(rowMenuPlace({50, 50}, {500, 400}, {400, 300}), (gui::Point{0, 0})) << "never below 0";
}

TEST(PaneParts, HiddenColumnsMoveToTheSecondLine) {
  auto e = ent("report.pdf", false, 1023);
  e.Mtime = 0;
  fileLayout all{38, 200, {72, 124, 88}}, sizeOnly{38, 200, {0, 0, 88}}, none{38, 200, {0, 0, 0}};
  EXPECT_EQ(rowSecondLine(e, all), "");
  EXPECT_EQ(rowSecondLine(e, sizeOnly), "PDF  ·  —");
  EXPECT_EQ(rowSecondLine(e, none), "PDF  ·  1023 B  ·  —");
}

TEST(PaneParts, ChipAndClickSelection) {
  const std::vector<wire::DirEntry> rows{ent("Docs", true, 4096), ent("a", false, 10), ent("b", false, 20),
                                         ent("c", false, 30)};
  EXPECT_EQ(paneChipText(rows, {}, false), "4 ITEMS");
  EXPECT_EQ(paneChipText(rows, {"Docs", "b", "gone"}, false), "2 / 4 · 20 B") << "folders and hidden names not summed";
  EXPECT_EQ(paneChipText(rows, {"a"}, true), "SYNCING");
  // A listing that left entries of the folder out says how many, whatever
  // is selected; the counts grouped as the language writes thousands.
  const std::set<std::string> every{"Docs", "a", "b", "c"};
  struct Case {
    const char* lang;
    std::size_t notListed;
    std::set<std::string> sel;
    const char* chip;
  } cases[] = {
      {"en", 249'996, {}, "4 ITEMS \u00b7 249,996 not listed"},
      {"en", 1'000, {}, "4 ITEMS \u00b7 1,000 not listed"},
      {"en", 999, {}, "4 ITEMS \u00b7 999 not listed"},
      {"en", 0, {}, "4 ITEMS"},
      {"sv", 249'996, {}, "4 OBJEKT \u00b7 249\u00a0996 inte listade"},
      {"es", 1'234'563, {}, "4 ELEMENTOS \u00b7 1.234.563 sin listar"},
      {"en", 5'000, {"a"}, "1 / 4 \u00b7 10 B \u00b7 5,000 not listed"},
      {"en", 5'000, every, "4 / 4 \u00b7 60 B \u00b7 5,000 not listed"},
      {"en", 0, {"a"}, "1 / 4 \u00b7 10 B"},
      {"en", 0, every, "4 / 4 \u00b7 60 B"},
  };
  for (const auto& c : cases) {
    uitext::Set(c.lang);
    EXPECT_EQ(paneChipText(rows, c.sel, false, c.notListed), c.chip) << c.lang << " " << c.notListed;
  }
  uitext::Set("en");

  nameSel sel;
  int anchor = -1;
  rowClickSelect(rows, 2, gui::ModShift, sel, anchor);
  EXPECT_EQ(sel, (std::set<std::string>{"b"})) << "Shift without an anchor selects the row";
  EXPECT_EQ(anchor, 2);
  rowClickSelect(rows, 0, gui::ModShift, sel, anchor);
  EXPECT_EQ(sel, (std::set<std::string>{"Docs", "a", "b"}));
  EXPECT_EQ(anchor, 2);
  rowClickSelect(rows, 3, gui::ModCtrl, sel, anchor);
  EXPECT_EQ(sel, (std::set<std::string>{"Docs", "a", "b", "c"}));
  EXPECT_EQ(anchor, 3);
  rowClickSelect(rows, 0, gui::ModCtrl, sel, anchor);
  EXPECT_EQ(sel, (std::set<std::string>{"a", "b", "c"}));
  rowClickSelect(rows, 1, gui::ModNone, sel, anchor);
  EXPECT_EQ(sel, (std::set<std::string>{"a"}));
  EXPECT_EQ(anchor, 1);
}

// Select all in a big folder selects the rows the pane shows without
// naming them one by one: what is selected is what those rows are (the
// listing, the hidden-files setting and the filter of that moment), and
// clicks add names to it or take them out. A copy (what a transfer takes
// to its task) keeps what it was made of, whatever is changed after it.
TEST(PaneParts, SelectAllHoldsTheShownRowsWithoutNamingThem) {
  std::vector<wire::DirEntry> entries{ent("Docs", true), ent("a.txt", false, 10), ent("b.txt", false, 20),
                                      ent(".hidden", false, 5), ent("c.md", false, 30)};
  const dirList listing = dirList::inNameOrder(entries);
  // The rows a pane shows with hidden entries left out and the filter "t".
  std::vector<wire::DirEntry> shownRows;
  for (const auto& e : listing)
    if (paneShows(e, false, "t")) shownRows.push_back(e);
  const dirList shown(std::move(shownRows));
  nameSel sel;
  sel.selectAll(std::make_shared<const wholeRows>(wholeRows{listing, shown, false, "t"}));
  ASSERT_TRUE(sel.whole());
  struct probe {
    std::string name;
    bool in;
  };
  auto check = [&](const std::vector<probe>& want, std::size_t size, const std::string& when) {
    SCOPED_TRACE(when);
    for (const auto& w : want) {
      EXPECT_EQ(sel.contains(w.name), w.in) << w.name;
      if (const auto* e = listing.find(w.name)) {
        EXPECT_EQ(sel.contains(*e, listing), w.in) << w.name;
      }
    }
    EXPECT_EQ(sel.size(), size);
    EXPECT_EQ(sel.names().size(), size);
  };
  check({{"Docs", false}, {"a.txt", true}, {"b.txt", true}, {".hidden", false}, {"c.md", false}}, 2, "select all");
  const nameSel copy = sel;  // what a DOWNLOAD takes to its task
  EXPECT_EQ(sel.erase("a.txt"), 1u);
  EXPECT_TRUE(sel.insert("c.md"));
  EXPECT_FALSE(sel.insert("b.txt")) << "already selected";
  check({{"a.txt", false}, {"b.txt", true}, {"c.md", true}}, 2, "one taken out, one added");
  EXPECT_TRUE(sel.insert("a.txt"));
  EXPECT_EQ(sel.erase("c.md"), 1u);
  check({{"a.txt", true}, {"b.txt", true}, {"c.md", false}}, 2, "both clicks undone");
  EXPECT_EQ(copy.names(), (std::set<std::string>{"a.txt", "b.txt"})) << "the copy changed with the selection";
  // The chip over the very rows Select all took counts them without a
  // walk; over other rows it counts them one by one; both agree.
  filePaneState st;
  sel.erase("b.txt");
  EXPECT_EQ(paneSelCount(st, shown, sel, listing).rows, 1u);
  EXPECT_EQ(paneSelCount(st, shown, sel, listing).bytes, 10);
  EXPECT_EQ(countSelected(shown, sel).rows, 1u);
  EXPECT_EQ(selectedOf(listing, sel, listing), (std::vector<wire::DirEntry>{*listing.find("a.txt")}));
  // A new listing of the folder: names that went leave the selection.
  const dirList relisted = dirList::inNameOrder({ent("Docs", true), ent("b.txt", false, 20)});
  sel.insert("b.txt");
  pruneSelection(sel, relisted);
  EXPECT_FALSE(sel.whole());
  EXPECT_EQ(sel.names(), (std::set<std::string>{"b.txt"}));
  sel.clear();
  EXPECT_TRUE(sel.empty());
}

TEST(PaneParts, PanesStackByTheSectionsDockMode) {
  auto u = newUI("127.0.0.1", 9150);
  u->tab = secFiles;
  gui::Ops ops;
  auto ctxOf = [&](int w, int h) { return gui::Context(ops, gui::Constraints::loose({w, h}), gui::Metric{}, gui::Time{}); };
  struct Case {
    int dock, width, height;
    bool stacked;
  } cases[] = {{dockAuto, 959, 800, true}, {dockAuto, 960, 800, false}, {dockBar, 2000, 800, true},
               {dockSide, 300, 800, false},
               // Too low for two panes one above the other (a small window):
               // side by side where two fit across, else stacked still.
               {dockBar, 784, 438, false}, {dockAuto, 784, 438, false}, {dockAuto, 434, 496, true},
               {dockBar, 600, 300, true}, {dockBar, 784, 500, true}};
  for (const auto& c : cases) {
    u->menuDocks[secFiles] = c.dock;
    auto ctx = ctxOf(c.width, c.height);
    EXPECT_EQ(filePanesStacked(*u, ctx), c.stacked) << c.dock << " at " << c.width << " x " << c.height;
  }
  // The shelf sits under the panes with a bar dock, in portrait unless
  // docked at the side, and while the rail is folded.
  u->menuDocks[secFiles] = dockAuto;
  u->portrait = false;
  EXPECT_FALSE(shelfAtBottom(*u));
  u->portrait = true;
  EXPECT_TRUE(shelfAtBottom(*u));
  u->menuDocks[secFiles] = dockSide;
  EXPECT_FALSE(shelfAtBottom(*u));
  u->railFolded = true;
  EXPECT_TRUE(shelfAtBottom(*u));
}

TEST(PaneParts, TheDriveHintNamesWhatThisMachineNeedsAndOffersNoDownload) {
  const std::string hint = driveMissingText(fuseFinding::missing, "fuse3");
  EXPECT_NE(hint.find("FUSE"), std::string::npos);
  EXPECT_NE(hint.find("fusermount3"), std::string::npos);
  EXPECT_NE(hint.find("fuse3 package"), std::string::npos);
  EXPECT_EQ(hint.find("http"), std::string::npos);
  EXPECT_EQ(std::count(hint.begin(), hint.end(), '\n'), 2) << "three lines";
}
