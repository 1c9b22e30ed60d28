// The small decisions of the pane Parts: the column geometry and the grips'
// drag, the header's NAME label and clicks, the breadcrumbs of a path, the
// drag payload between the panes and the transfer a drop starts, the road
// of a desktop drop, and what may be handed to the desktop's opener.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/scope.hpp"
#include "tests/base/temp_home.hpp"
#include "uitext/uitext.hpp"
#include "viewerapp/files/opener.hpp"
#include "viewerapp/views/files/crumbs.hpp"
#include "viewerapp/views/files/columns.hpp"
#include "viewerapp/views/common/openurl.hpp"
#include "viewerapp/views/files/desktop_drop.hpp"
#include "viewerapp/views/files/dnd.hpp"

namespace viewerapp {
namespace {

// Size and Mtime keep their DirEntry defaults here. The payload test relies on that: its folder
// row "d" is encoded with size 0 and without an mtime.
wire::DirEntry entry(std::string name, bool dir = false) {
  wire::DirEntry e;
  e.Name = std::move(name);
  e.IsDir = dir;
  return e;
}

// The limits follow from the fixed parts: 38 dp of icon, at least 116 dp of name, then TYPE 72,
// DATE 124 and SIZE 88. Together that is 438 dp, so at 437 TYPE goes and the name gets 437 - 38 -
// 124 - 88 = 187. DATE goes below 366 and SIZE below 242.
TEST(Columns, ArrangeHidesTypeFirst) {
  struct Case {
    float pxPerDp;
    int availDp;
    std::array<int, 3> want;  // dp; 0 hidden
    int nameDp;
  } cases[] = {
      {1, 438, {72, 124, 88}, 116}, {1, 437, {0, 124, 88}, 187}, {1, 366, {0, 124, 88}, 116},
      {1, 365, {0, 0, 88}, 239},    {1, 242, {0, 0, 88}, 116},   {1, 241, {0, 0, 0}, 203},
      {1, 300, {0, 0, 88}, 174},    {1, 20, {0, 0, 0}, 0},       {2, 438, {72, 124, 88}, 116},
      {2, 437, {0, 124, 88}, 187},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.availDp << " dp at " << c.pxPerDp);
    // The same dp cases run at 1 and 2 px per dp, so a width compared in the wrong unit shows up
    // in the second scale.
    const gui::Metric m{c.pxPerDp, c.pxPerDp};
    fileColumns cols;
    const fileLayout l = cols.arrange(m.dp(float(c.availDp)), m);
    // arrange also remembers the room in pixels. clamp and gripDrag read it later, so they depend
    // on arrange having run.
    EXPECT_EQ(cols.avail, m.dp(float(c.availDp)));
    EXPECT_EQ(l.Icon, m.dp(38));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(l.W[std::size_t(i)], m.dp(float(c.want[std::size_t(i)]))) << i;
    EXPECT_EQ(l.Name, m.dp(float(c.nameDp)));
  }
}

// Widths in W are kept in dp while pointer positions and the available room are in pixels, which
// is why clamp and gripDrag need the metric.
TEST(Columns, ClampDragAndStoredWidths) {
  const gui::Metric one{1, 1}, two{2, 2};
  fileColumns cols;
  EXPECT_EQ(cols.clamp(colDate, 10, one), 46) << "no room known yet: only the limits";
  EXPECT_EQ(cols.clamp(colDate, 999, one), 280);
  cols.arrange(500, one);
  // Room for DATE: 500 - 38 - 116 - 72 - 88 = 186.
  EXPECT_EQ(cols.clamp(colDate, 200, one), 186);
  // 150 lies between the 46 dp minimum and the 186 dp of room, so it comes back unchanged.
  EXPECT_EQ(cols.clamp(colDate, 150, one), 150);
  // The room for DATE is now 200 - 38 - 116 - 72 - 88 = -114 dp. The minimum wins over the room,
  // so the answer is 46 and not a negative width.
  cols.arrange(200, one);
  EXPECT_EQ(cols.clamp(colDate, 150, one), 46) << "never below the minimum";

  // Dragging a grip left widens its column; far right stops at 46 dp, far
  // left at 280 dp or where the name would drop below 116 dp.
  fileColumns d;
  // 2000 px are 1000 dp here, which leaves SIZE 1000 - 38 - 116 - 72 - 124 = 650 dp. The 280 dp
  // limit is therefore what stops the drag to the far left below.
  d.arrange(2 * 1000, two);
  // The press fixes the starting point, x 900 and width 88 dp. Later drags are measured from it
  // and not from the previous move, so rounding does not add up over a long drag.
  d.gripPress(colSize, 900);
  EXPECT_EQ(d.held, colSize);
  EXPECT_EQ(d.startW, 88);
  d.gripDrag(colSize, 880, two);  // 20 px left = 10 dp wider
  EXPECT_EQ(d.W[colSize], 98);
  // One pixel right of the press is -0.5 dp, which becomes 0, so the width returns to the 88 dp of
  // the press although the last drag had made it 98.
  d.gripDrag(colSize, 901, two);  // half a dp right truncates towards 0
  EXPECT_EQ(d.W[colSize], 88);
  d.gripDrag(colSize, 5000, two);
  EXPECT_EQ(d.W[colSize], 46);
  d.gripDrag(colSize, -5000, two);
  EXPECT_EQ(d.W[colSize], 280);
  d.gripDrag(colType, 0, two);  // only the held grip moves
  EXPECT_EQ(d.W[colType], 72);
  // A held value of -1 means that no grip is pressed.
  d.gripRelease();
  EXPECT_EQ(d.held, -1);
  d.gripDrag(colSize, 0, two);
  EXPECT_EQ(d.W[colSize], 280);
  fileColumns narrow;
  narrow.arrange(480, one);  // room for SIZE: 480 - 38 - 116 - 72 - 124 = 130
  narrow.gripPress(colSize, 100);
  // The pointer went 500 px left, which asks for 88 + 500 = 588 dp. The room of 130 dp is tighter
  // than the 280 dp limit and decides.
  narrow.gripDrag(colSize, -400, one);
  EXPECT_EQ(narrow.W[colSize], 130) << "the name keeps its 116 dp";
  fileColumns z;
  // arrange was not called on this one, so no room is known and only the limits of 46 and 280 dp
  // apply.
  z.gripPress(colSize, 100);
  z.gripDrag(colSize, 90, gui::Metric{0, 0});  // a broken metric counts as 1 px per dp
  EXPECT_EQ(z.W[colSize], 98);

  // A stored width outside 46 to 280 is replaced by that column's default and not pulled to the
  // nearest limit: 300 for DATE becomes 124, while the valid 50 and 90 stay.
  EXPECT_EQ(columnWidthsFrom({50, 300, 90}), (std::array<int, 3>{50, 124, 90}));
  // Both limits are themselves valid widths; 45 is one too few and gives the default of 88.
  EXPECT_EQ(columnWidthsFrom({46, 280, 45}), (std::array<int, 3>{46, 280, 88}));
  // With any count other than three it is unclear which width belongs to which column, so the
  // whole list is dropped.
  EXPECT_EQ(columnWidthsFrom({100, 100}), kColumnDefaults);
  EXPECT_EQ(columnWidthsFrom({100, 100, 100, 100}), kColumnDefaults);
  EXPECT_EQ(columnWidthsFrom({}), kColumnDefaults);
}

TEST(Columns, GripsHeaderLabelAndClicks) {
  const gui::Metric one{1, 1};
  fileColumns cols;
  const fileLayout all = cols.arrange(500, one);
  const auto grips = gripSpans(all, one);
  ASSERT_EQ(grips.size(), 3u);
  EXPECT_EQ(grips[0].column, colType);
  // With 500 dp the name gets 500 - 38 - 72 - 124 - 88 = 178, so TYPE starts at 216. The grip
  // reaches 5 dp to each side of that edge, from 211 to 221.
  EXPECT_EQ(grips[0].left, 38 + 178 - 5);
  EXPECT_EQ(grips[0].right, 38 + 178 + 5);
  EXPECT_EQ(grips[2].left, 500 - 88 - 5);
  // 300 dp leave room for SIZE only. A hidden column gets no grip, so the list of spans shrinks
  // and must be read by its column field, not by position.
  const fileLayout sizeOnly = cols.arrange(300, one);
  const auto g2 = gripSpans(sizeOnly, one);
  ASSERT_EQ(g2.size(), 1u);
  EXPECT_EQ(g2[0].column, colSize);

  EXPECT_EQ(nameHeaderLabel({sortByName, true}, sizeOnly), "NAME");
  EXPECT_EQ(nameHeaderLabel({sortBySize, true}, sizeOnly), "NAME") << "the sorted column is shown";
  // When the sorted column is hidden, the NAME header names it and shows the direction: a true
  // flag gives the upward triangle, a false one the downward.
  EXPECT_EQ(nameHeaderLabel({sortByDate, false}, sizeOnly), "NAME \u00b7 DATE \u25bc");
  EXPECT_EQ(nameHeaderLabel({sortByType, true}, sizeOnly), "NAME \u00b7 TYPE \u25b2");
  EXPECT_EQ(nameHeaderLabel({sortByDate, false}, all), "NAME");
  uitext::Set("es");
  // The label is put together from texts translated separately, so the expected value is built the
  // same way instead of being spelled out in Spanish.
  EXPECT_EQ(nameHeaderLabel({sortByDate, false}, sizeOnly),
            std::string(uitext::T("NAME \u00b7 ")) + std::string(uitext::T("DATE")) + " \u25bc");
  // The language is shared state that outlasts this test, and later checks compare English texts.
  uitext::Set("en");

  // Clicking the sorted column flips its direction. Another column starts with its own: name and
  // type with true, date and size with false, whatever the direction was before. A key that is no
  // column, such as 9, is simply left for the one clicked.
  struct Click {
    paneSort from;
    int key;
    paneSort want;
  } clicks[] = {
      {{sortBySize, true}, sortByName, {sortByName, true}},  {{sortByName, true}, sortByName, {sortByName, false}},
      {{sortByName, true}, sortByType, {sortByType, true}},  {{sortByName, true}, sortByDate, {sortByDate, false}},
      {{sortByName, false}, sortBySize, {sortBySize, false}}, {{sortByDate, false}, sortByDate, {sortByDate, true}},
      {{9, true}, sortByName, {sortByName, true}},
  };
  for (const auto& c : clicks) EXPECT_EQ(headerClick(c.from, c.key), c.want) << c.from.key << " " << c.key;
}

TEST(Crumbs, SplitPaths) {
  using C = std::vector<crumb>;
  // Each wanted crumb is the text shown and the path it opens. A drive shows "C:" but opens "C:\",
  // server and share form one crumb, and empty pieces between doubled separators vanish. A path of
  // separators alone stays whole unless it is the single "/" root.
  struct Case {
    const char *path, *sep;
    C want;
  } cases[] = {
      {"C:\\Users\\me", "\\", C{{"C:", "C:\\"}, {"Users", "C:\\Users"}, {"me", "C:\\Users\\me"}}},
      {"C:\\", "\\", C{{"C:", "C:\\"}}},
      {"\\\\srv\\docs\\q1", "\\", C{{"\\\\srv\\docs", "\\\\srv\\docs"}, {"q1", "\\\\srv\\docs\\q1"}}},
      {"\\\\srv", "/", C{{"\\\\srv", "\\\\srv"}}},
      {"\\\\srv\\\\docs\\", "\\", C{{"\\\\srv\\docs", "\\\\srv\\docs"}}},
      {"/home/me/a", "/", C{{"/", "/"}, {"home", "/home"}, {"me", "/home/me"}, {"a", "/home/me/a"}}},
      {"/", "/", C{{"/", "/"}}},
      {"//usr//lib/", "/", C{{"/", "/"}, {"usr", "/usr"}, {"lib", "/usr/lib"}}},
      {"docs/a", "/", C{{"docs", "docs"}, {"a", "docs/a"}}},
      // Spaces at the ends belong to the names: "dirA " is its own folder.
      {"/tmp/dirA ", "", C{{"/", "/"}, {"tmp", "/tmp"}, {"dirA\u2423", "/tmp/dirA "}}},
      {"", "/", C{}},
      {" \u3000 ", "/", C{}},
      {"\\\\\\", "\\", C{{"\\\\\\", "\\\\\\"}}},
      {"\\\\", "\\", C{{"\\\\", "\\\\"}}},
      {"\\\\\\", "/", C{{"\\\\\\", "\\\\\\"}}},
      {"///", "\\", C{{"///", "///"}}},
      {"D:", "\\", C{{"D:", "D:\\"}}},
      {"E:\\\\x", "\\", C{{"E:", "E:\\"}, {"x", "E:\\x"}}},
  };
  // The form of the path can outweigh the separator passed in: "\\srv" stays a server name even
  // with "/", and "/tmp/dirA " is split at "/" with an empty separator.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("'") + c.path + "' by '" + c.sep + "'");
    EXPECT_EQ(splitCrumbs(c.path, c.sep), c.want);
  }
  // A name from the host is shown with what it holds escaped; the path
  // opened stays exact.
  const auto cr = splitCrumbs("/srv/\u202eevil\n", "/");
  ASSERT_EQ(cr.size(), 3u);
  // U+202E would reverse the direction of the text after it and a newline would break the row, so
  // both are spelled out in the shown name.
  EXPECT_EQ(cr[2].Name, "\\u{202E}evil\\n");
  // Opening the escaped text would look for a different folder, so the raw bytes are kept in Path.
  EXPECT_EQ(cr[2].Path, "/srv/\u202eevil\n");
  // The separator may be longer than one character. The four dashes are two separators with an
  // empty piece between them, and that piece is left out.
  EXPECT_EQ(splitNonEmpty("a--b----c", "--"), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(splitNonEmpty("", "/"), std::vector<std::string>{});
}

TEST(PaneDrag, PayloadRowsAndPreview) {
  const std::vector<wire::DirEntry> rows{entry("a.txt"), entry("pics", true), entry("b.txt"), entry("c.txt")};
  // The last name is selected but has no row, as when a filter hides it; it must not travel with
  // the drag.
  const std::set<std::string> sel{"a.txt", "c.txt", "hidden-now.txt"};
  // An unselected row travels alone; a selected one brings every selected visible row.
  EXPECT_EQ(dragRows(rows, 2, sel), (std::vector<wire::DirEntry>{rows[2]}));
  // The rows come in the order of the list, and the row the drag began on is not moved to the
  // front.
  EXPECT_EQ(dragRows(rows, 3, sel), (std::vector<wire::DirEntry>{rows[0], rows[3]}));
  // A row index past the end gives an empty drag instead of reading beyond the list.
  EXPECT_TRUE(dragRows(rows, 9, sel).empty());
  EXPECT_EQ(dragPreviewText(dragRows(rows, 2, sel)), "b.txt");
  EXPECT_EQ(dragPreviewText(dragRows(rows, 3, sel)), "2 files");
  EXPECT_EQ(dragPreviewText(std::vector<wire::DirEntry>{entry("x\u202e.exe")}), "x\\u{202E}.exe");

  // The first argument tells which pane the drag leaves. The local pane sends full paths; the
  // remote one sends entries, that is names with their size and time.
  const paneDragData local = dragPayload(false, "/home/me", dragRows(rows, 3, sel));
  EXPECT_EQ(local.paths, (std::vector<std::string>{"/home/me/a.txt", "/home/me/c.txt"}));
  EXPECT_TRUE(local.entries.empty());
  EXPECT_EQ(*encodePaneDrag(local), R"({"paths":["/home/me/a.txt","/home/me/c.txt"]})");
  // With an empty folder the rows are top-level places whose names are already whole paths, so
  // nothing is put in front of them.
  const paneDragData roots = dragPayload(false, "", std::vector<wire::DirEntry>{entry("/media/usb", true)});
  EXPECT_EQ(roots.paths, std::vector<std::string>{"/media/usb"});

  wire::DirEntry remoteRow = entry("r.bin");
  // A set time is written to the JSON and an unset one is left out, whereas size is written even
  // when it is 0. The two entries below show both.
  remoteRow.Size = 12;
  remoteRow.Mtime = 1700000000;
  const paneDragData remote = dragPayload(true, "C:\\Data", std::vector<wire::DirEntry>{remoteRow, entry("d", true)});
  EXPECT_TRUE(remote.paths.empty());
  EXPECT_EQ(*encodePaneDrag(remote),
            R"({"entries":[{"name":"r.bin","dir":false,"size":12,"mtime":1700000000},{"name":"d","dir":true,"size":0}]})");
  // Decoding must give back an equal value, since the receiving pane works from the decoded data
  // alone.
  EXPECT_EQ(*decodePaneDrag(*encodePaneDrag(remote)), remote);
  EXPECT_EQ(*decodePaneDrag(*encodePaneDrag(local)), local);
  EXPECT_EQ(*encodePaneDrag({}), "{}");

  // What cannot travel intact is not offered; what does not decode is ignored.
  EXPECT_FALSE(encodePaneDrag({{"/home/me/bad\xff.txt"}, {}}));
  // The byte c3 opens a two-byte UTF-8 character that never ends. JSON text cannot carry it
  // unchanged, and a replaced byte would name another file, so encoding gives no result.
  EXPECT_FALSE(encodePaneDrag({{}, {entry("bad\xc3")}}));
  // These cover text that is not JSON, JSON that is not an object, and fields of the wrong type.
  // Each yields no value rather than a partly filled one.
  for (const char* junk : {"", "[]", "{\"paths\":5}", "{\"paths\":[1]}", "{\"entries\":[{\"size\":\"x\"}]}", "nul"})
    EXPECT_FALSE(decodePaneDrag(junk)) << junk;
  // A whole large folder's worth fits.
  paneDragData big;
  // Each path takes 43 characters plus up to five digits, and quotes and a comma in the JSON.
  // 30000 of them make about 1.5 million bytes, past the 1 MiB checked below.
  for (int i = 0; i < 30000; ++i) big.paths.push_back("/home/me/some/rather/long/folder/name/file-" + std::to_string(i));
  const auto bigJson = encodePaneDrag(big);
  ASSERT_TRUE(bigJson);
  EXPECT_GT(bigJson->size(), std::size_t(1) << 20);
  ASSERT_TRUE(decodePaneDrag(*bigJson));
  EXPECT_EQ(decodePaneDrag(*bigJson)->paths.size(), 30000u);

  EXPECT_EQ(paneOffers(false), "application/x-vyr-local-rows");
  EXPECT_EQ(paneAccepts(false), "application/x-vyr-remote-rows");
  // Each pane accepts exactly the type the other offers, so a drag let go over its own pane does
  // not match.
  EXPECT_EQ(paneOffers(true), paneAccepts(false));
  EXPECT_EQ(paneAccepts(true), paneOffers(false));
}

TEST(PaneDrag, DropStartsTheRightTransfer) {
  const std::vector<wire::DirEntry> rows{entry("file.txt"), entry("Inbox", true), entry("other", true)};
  // The target is looked up by name at the time of the drop and answered as an index, with -1 for
  // no folder row. The list may have changed since the row was last hovered.
  EXPECT_EQ(dropTargetRow(rows, "Inbox"), 1);
  EXPECT_EQ(dropTargetRow(rows, "file.txt"), -1) << "only folder rows";
  EXPECT_EQ(dropTargetRow(rows, "gone"), -1) << "filtered out of view by now";
  EXPECT_EQ(dropTargetRow(rows, ""), -1);

  const paneDragData paths{{"/home/me/a", "/home/me/b"}, {}};
  const paneDragData entries{{}, {entry("r1"), entry("r2", true)}};
  // Paths over the remote pane mean an upload, entries over the local pane a download, and every
  // other pairing here does nothing. On a folder row dest is the folder joined with the row's
  // name, using the folder's own separator; an empty dest means the pane itself.
  struct Case {
    const char* what;
    bool remotePane;
    paneDragData d;
    int target;
    const char* folder;
    paneDropPlan::Kind kind;
    const char* dest;
  } cases[] = {
      {"paths on a remote folder row", true, paths, 1, "C:\\Users", paneDropPlan::upload, "C:\\Users\\Inbox"},
      {"paths on a remote folder row, / host", true, paths, 1, "/srv/", paneDropPlan::upload, "/srv/Inbox"},
      {"paths on the remote root list", true, paths, 1, "", paneDropPlan::upload, "Inbox"},
      {"paths on the remote pane's empty space", true, paths, -1, "C:\\Users", paneDropPlan::upload, ""},
      {"entries on a local folder row", false, entries, 2, "/home/me", paneDropPlan::download, "/home/me/other"},
      {"entries on the local top list", false, entries, 1, "", paneDropPlan::download, "Inbox"},
      {"entries on the local pane", false, entries, -1, "/home/me", paneDropPlan::download, ""},
      {"entries on the remote pane", true, entries, 1, "C:\\", paneDropPlan::none, ""},
      {"paths on the local pane", false, paths, 1, "/home", paneDropPlan::none, ""},
      {"nothing at all", true, {}, -1, "C:\\", paneDropPlan::none, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const paneDropPlan p = planPaneDrop(c.remotePane, c.d, c.target, rows, c.folder);
    EXPECT_EQ(p.kind, c.kind);
    EXPECT_EQ(p.dest, c.dest);
    // The plan carries only the list its kind uses; a plan of kind none carries neither.
    EXPECT_EQ(p.paths, c.kind == paneDropPlan::upload ? paths.paths : std::vector<std::string>{});
    EXPECT_EQ(p.entries, c.kind == paneDropPlan::download ? entries.entries : std::vector<wire::DirEntry>{});
  }

  const gui::Metric one{1, 1}, two{2, 2};
  // The results fit a speed of 2 dp plus a third of the depth into the band, rounded down. The
  // upper band ends at 160, so at 100 the depth is 60 and the step 2 + 20 = 22 upwards.
  EXPECT_EQ(dragAutoScroll(100, 600, one), -22);
  EXPECT_EQ(dragAutoScroll(159, 600, one), -2);
  EXPECT_EQ(dragAutoScroll(96, 600, one), 0);
  EXPECT_EQ(dragAutoScroll(160, 600, one), 0);
  EXPECT_EQ(dragAutoScroll(200, 600, one), 0) << "between the bands";
  EXPECT_EQ(dragAutoScroll(553, 600, one), 2);
  EXPECT_EQ(dragAutoScroll(555, 600, one), 3);
  // The lower band begins 48 dp above the bottom edge, at 552, so the edge itself gives 2 + 48 / 3
  // = 18.
  EXPECT_EQ(dragAutoScroll(600, 600, one), 18);
  // Position and step are both pixels: 200 px are 100 dp, whose 22 dp step becomes 44 px.
  EXPECT_EQ(dragAutoScroll(200, 400, two), -44);
}

TEST(DesktopDrop, Roads) {
  // The section decides first. The picture counts only in section 0 and the hover flags only in
  // section 1; elsewhere they are ignored and the drop goes to the open folder. Over the remote
  // pane the result is its path, joined with the hovered folder if there is one, but it stays
  // empty when the remote path is empty.
  struct Case {
    const char* what;
    int section;
    bool inView, remoteHover, localHover;
    const char *hoverFolder, *remotePath;
    dropRoadResult want;
  } cases[] = {
      {"on the picture", 0, true, false, false, "", "C:\\", {roadPicture, ""}},
      {"Screen section, off the picture", 0, false, false, false, "", "C:\\", {roadOpenFolder, ""}},
      {"a remote folder row", 1, false, true, false, "Inbox", "C:\\Users", {roadRemotePane, "C:\\Users\\Inbox"}},
      {"a remote folder row, / host", 1, false, true, false, "in", "/srv", {roadRemotePane, "/srv/in"}},
      {"the remote pane's empty area", 1, false, true, false, "", "/srv", {roadRemotePane, "/srv"}},
      {"the remote root list", 1, false, true, false, "C:", "", {roadRemotePane, ""}},
      {"the local pane", 1, false, false, true, "", "/srv", {roadLocalPane, ""}},
      {"between the panes", 1, false, false, false, "", "/srv", {roadOpenFolder, ""}},
      {"the picture flag outside the Screen section", 1, true, false, false, "", "/srv", {roadOpenFolder, ""}},
      {"the Drive section", 4, true, true, true, "x", "/srv", {roadOpenFolder, ""}},
      {"the Chat section", 3, false, true, false, "x", "/srv", {roadOpenFolder, ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(dropRoad(c.section, c.inView, c.remoteHover, c.localHover, c.hoverFolder, c.remotePath), c.want);
  }
}

// Collects what reaches the desktop's opener.
class OpenerTest : public ::testing::Test {
 protected:
  // The replacement records the target instead of starting a program, so these tests open nothing
  // on the desktop.
  void SetUp() override {
    setDefaultAppOpener([this](const std::string& t) {
      std::lock_guard lk(mu_);
      opened_.push_back(t);
    });
  }
  // The lambda holds a pointer to this fixture, so it must be taken out before the fixture is
  // destroyed.
  void TearDown() override { setDefaultAppOpener({}); }
  // Returns a copy made under the lock, so the caller can compare it while the opener may still
  // add to the list.
  std::vector<std::string> opened() {
    std::lock_guard lk(mu_);
    return opened_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> opened_;
};

TEST_F(OpenerTest, OnlyWebAddressesAndAbsolutePathsAreOpened) {
  for (const char* url : {"https://example.invalid/x", "http://example.invalid"}) EXPECT_TRUE(openURL(url)) << url;
  // The scheme must be lower case, complete and at the very start. An absolute path is refused
  // here as well; that is the business of openWithDefaultApp.
  for (const char* not_url : {"HTTPS://example.invalid", "Http://x", "ftp://example.invalid", "/home/me/file.txt",
                              "file:///etc/passwd", "javascript:alert(1)", "https:/x", " https://x", ""})
    EXPECT_FALSE(openURL(not_url)) << not_url;
  EXPECT_TRUE(openWithDefaultApp("/home/me/report.pdf"));
  // The leading slash keeps a name like "-x" from being read as an option by the program that
  // receives it.
  EXPECT_TRUE(openWithDefaultApp("/home/me/-x"));
  for (const char* bad : {"-x", "--help", "report.pdf", "../etc", "", "~/x", "ftp://x"})
    EXPECT_FALSE(openWithDefaultApp(bad)) << bad;
  // The length of 8 keeps the zero byte and the "b" after it in the string. Without it the string
  // would end at "/tmp/a", a path that is accepted. A program argument ends at a zero byte, so the
  // opener would get a different path from the one asked for.
  EXPECT_FALSE(openWithDefaultApp(std::string("/tmp/a\0b", 8)));
  // The exact list also proves that the refused targets did not reach the opener, which the return
  // values alone would not show.
  EXPECT_EQ(opened(), (std::vector<std::string>{"https://example.invalid/x", "http://example.invalid",
                                                "/home/me/report.pdf", "/home/me/-x"}));
}

// The desktop's opener really started (a script in its place): when it is
// missing or ends with a failure, the caller learns why; when it does its
// job, nothing is said.
TEST(OpenerFailures, AreReportedWithTheirReason) {
  testhome::TempHome home;
  const std::filesystem::path bin = home.root() / "bin";
  std::filesystem::create_directories(bin);
  auto script = [&](const char* name, const char* body) {
    const auto p = bin / name;
    // The stream is a temporary and closes at the end of this statement. The script must be
    // complete and no longer open for writing when it is started, or Linux refuses to run it.
    std::ofstream(p) << "#!/bin/sh\n" << body << "\n";
    std::filesystem::permissions(p, std::filesystem::perms::owner_all);
    return p.string();
  };
  // The file left beside the target is the sign that the opener ran and got the right argument.
  const std::string ok = script("ok", "touch \"$1.opened\"; exit 0");
  // Done in a destructor because a failed ASSERT returns from the test at once, and the next test
  // must not inherit the program set here.
  struct restore {
    ~restore() { setDefaultAppProgram(""); }
  } restored;
  // Why, in English and in Swedish: the reason is put in a pane's note
  // as it comes.
  struct Case {
    std::string program, target, why, sv;
  } cases[] = {
      {(bin / "missing").string(), "/tmp/report.pdf",
       "no program that opens files and folders was found (xdg-open is missing)",
       "inget program som öppnar filer och mappar hittades (xdg-open saknas)"},
      {script("none", "exit 3"), "/tmp/report.pdf", "no application is set up to open it",
       "inget program är inställt för att öppna det"},
      {script("gone", "exit 2"), "/tmp/report.pdf", "the desktop's opener could not find it",
       "skrivbordets öppnare kunde inte hitta det"},
      {script("fails", "exit 4"), "/tmp/report.pdf", "the desktop's opener failed (exit status 4)",
       "skrivbordets öppnare misslyckades (slutstatus 4)"},
      {script("killed", "kill -9 $$"), "/tmp/report.pdf", "the desktop's opener stopped before it was done",
       "skrivbordets öppnare stannade innan den var klar"},
      {ok, "report.pdf", "it is neither a full path nor a web address",
       "det är varken en fullständig sökväg eller en webbadress"},
  };
  auto back = base::defer([] { uitext::Set("en"); });
  for (const char* lang : {"en", "sv"}) {
    uitext::Set(lang);
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(lang) + " " + c.program);
      setDefaultAppProgram(c.program);
      // The promise is shared with the callback, which may still come after a failed ASSERT has
      // left this function.
      auto said = std::make_shared<std::promise<std::string>>();
      // The return value is not looked at: even a target refused before any program starts, as in
      // the last case, gives its reason through the callback.
      openWithDefaultApp(c.target, [said](std::string why) { said->set_value(std::move(why)); });
      auto f = said->get_future();
      // get() alone would wait forever if the callback never came; the limit turns that into a
      // failure.
      ASSERT_EQ(f.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "nothing was said";
      EXPECT_EQ(f.get(), std::string_view(lang) == "sv" ? c.sv : c.why);
    }
  }
  // The reason checked at the end of this test is the English one, and the deferred reset would
  // come too late for it.
  uitext::Set("en");
  // An opener that does its job: the target reached it and nothing is said.
  setDefaultAppProgram(ok);
  const auto target = bin / "fine.txt";
  std::atomic<bool> said{false};
  openWithDefaultApp(target.string(), [&said](std::string) { said = true; });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Success is silent, so there is no callback to wait for; the file the script leaves is polled
  // instead.
  while (!std::filesystem::exists(bin / "fine.txt.opened") && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(std::filesystem::exists(bin / "fine.txt.opened"));
  EXPECT_FALSE(said.load());
  // A web address goes the same way, and its failure reaches the caller.
  setDefaultAppProgram(script("nobrowser", "exit 3"));
  auto why = std::make_shared<std::promise<std::string>>();
  // True only says that the address was accepted and handed on. The exit status of the program is
  // known later and arrives through the callback.
  EXPECT_TRUE(openURL("https://example.invalid/", [why](std::string w) { why->set_value(std::move(w)); }));
  auto f = why->get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(f.get(), "no application is set up to open it");
}

TEST(OpenedCopy, SafeNamesEachInAPrivateFolderOfItsOwn) {
  testhome::TempHome home;
  const std::filesystem::path dir = home.cache() / "VYR" / "opened";
  struct Case {
    // Only the last part of the name counts, split at both kinds of slash, whatever system it came
    // from. Names that leave no usable file name, such as "..", "" or a bare server and share,
    // become "download.bin".
    const char *name, *file;
  } cases[] = {
      {"report.pdf", "report.pdf"},   {"C:\\Users\\me\\report.pdf", "report.pdf"},
      {"a/b", "b"},                   {"..", "download.bin"},
      {".", "download.bin"},          {"", "download.bin"},
      {"-x", "-x"},                   {"\\\\srv\\share", "download.bin"},
      {"../../.bashrc", ".bashrc"},   {"dir/", "dir"},
  };
  std::set<std::string> folders;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto p = openedCopyPath(c.name);
    ASSERT_TRUE(p) << p.error().message();
    const std::filesystem::path path(*p);
    EXPECT_EQ(path.filename(), c.file);
    // The file sits two levels down, in a "copy-" folder of its own inside the shared one.
    EXPECT_EQ(path.parent_path().parent_path(), dir);
    EXPECT_TRUE(path.parent_path().filename().string().starts_with("copy-"));
    EXPECT_TRUE(p->starts_with('/')) << "the opener only ever sees absolute paths";
    // Only the owner may enter the folder, so other users of the machine cannot read the copy
    // whatever the file's own permissions are.
    EXPECT_EQ(std::filesystem::status(path.parent_path()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
    EXPECT_TRUE(folders.insert(path.parent_path().string()).second) << "a folder given twice";
  }
  EXPECT_EQ(std::filesystem::status(dir).permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_all);
  // Two files of one name, from one folder or from two, never share a copy.
  EXPECT_NE(*openedCopyPath("C:\\a\\same.txt"), *openedCopyPath("/srv/b/same.txt"));
  EXPECT_NE(*openedCopyPath("same.txt"), *openedCopyPath("same.txt"));
}

// Copies nobody changed for a week go as new ones come; one that was
// changed (or saved anew beside itself) lately stays, and so does anything
// in the folder that is not a copy's folder.
TEST(OpenedCopy, OnlyCopiesNobodyChangedGoAWeekAfterTheyCame) {
  testhome::TempHome home;
  namespace fs = std::filesystem;
  const auto dir = openedCopiesDir();
  ASSERT_TRUE(dir);
  const auto now = std::chrono::system_clock::now();
  // Sets both access and modification time to h ago, in whole seconds, and acts on a link itself
  // rather than on what it points to.
  auto age = [](const fs::path& p, std::chrono::hours h) {
    const auto t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() - h);
    const struct timespec ts[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), ts, AT_SYMLINK_NOFOLLOW), 0) << p;
  };
  const auto week = std::chrono::hours(24 * 7);
  // A copy as the download leaves it: written, then marked made; the times
  // are then moved back as the days would.
  struct copyCase {
    const char* name;
    // How long ago the mark, the file and the folder were last changed. A larger number is older,
    // so a file or folder with a smaller one than made was changed after the copy was finished.
    std::chrono::hours made, file, folder;
    bool marked, dropped;
  };
  // A copy goes only if its mark is over a week old and neither file nor folder is newer than the
  // mark. "stale.txt" has a mark of a week and 2 hours and contents an hour older, so it goes.
  // "resaved.txt" has a folder one week old against a mark of two, so it stays.
  const copyCase cases[] = {
      {"stale.txt", week + std::chrono::hours(2), week + std::chrono::hours(3), week + std::chrono::hours(3), true, true},
      {"fresh.txt", std::chrono::hours(1), std::chrono::hours(2), std::chrono::hours(2), true, false},
      // Edited in place a day after it came, a week ago: the user's work.
      {"edited-long-ago.txt", week * 3, week + std::chrono::hours(1), week * 3, true, false},
      // Saved anew beside itself (the folder changed after the mark).
      {"resaved.txt", week * 2, week * 2, week, true, false},
      // Never marked (its download never told it was done): kept.
      {"unmarked.txt", week * 4, week * 4, week * 4, false, false},
  };
  std::vector<fs::path> folders;
  for (const copyCase& c : cases) {
    const fs::path p(*openedCopyPath(c.name));
    std::ofstream(p) << c.name;
    // The mark comes after the writing, since a file written later than its mark would count as
    // changed by the user.
    if (c.marked) markOpenedCopyMade(p.string());
    // The mark lies beside the copy's folder and not in it, so making it leaves the folder's own
    // time alone.
    const fs::path mark = p.parent_path().string() + ".made";
    ASSERT_EQ(fs::exists(mark), c.marked) << c.name;
    age(p, c.file);
    // The folder is aged after the file has been created in it, because creating an entry renews
    // the folder's modification time.
    age(p.parent_path(), c.folder);
    if (c.marked) age(mark, c.made);
    folders.push_back(p.parent_path());
  }
  const fs::path other = fs::path(*dir) / "notes-of-mine";
  fs::create_directories(other);
  age(other, week * 4);
  const fs::path loose = fs::path(*dir) / "old.txt";  // a copy as earlier versions saved them
  std::ofstream(loose) << "x";
  age(loose, week * 4);

  // The current time is passed in, so the week is counted from a moment the test has chosen.
  dropStaleOpenedCopies(*dir, now);
  for (size_t i = 0; i < folders.size(); ++i) {
    EXPECT_EQ(fs::exists(folders[i]), !cases[i].dropped) << cases[i].name;
    // The mark has to go with its folder, or marks without a copy would pile up.
    if (cases[i].dropped) {
      EXPECT_FALSE(fs::exists(folders[i].string() + ".made")) << cases[i].name;
    }
  }
  EXPECT_TRUE(fs::exists(other));
  EXPECT_TRUE(fs::exists(loose));
}

// The desktop's opener, and what it starts, get none of this process's
// descriptors beyond the standard three, not even one without close-on-exec.
TEST(OpenerFailures, TheOpenerGetsNoDescriptorOfOurs) {
  testhome::TempHome home;
  namespace fs = std::filesystem;
  const fs::path bin = home.root() / "bin";
  fs::create_directories(bin);
  const fs::path marker = home.root() / "open-here";
  std::ofstream(marker) << "a file this process has open";
  const int leak = ::open(marker.c_str(), O_RDONLY);  // no O_CLOEXEC
  // Numbers 0 to 2 are the standard streams, which the opener does get, so a lower number would
  // make the check below meaningless.
  ASSERT_GE(leak, 3);
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);  // no SOCK_CLOEXEC
  const fs::path opener = bin / "opener";
  // The list is written under another name and then renamed. The rename happens in one step, so
  // the loop waiting for the final name cannot read a half-written list.
  std::ofstream(opener) << "#!/bin/sh\nls /proc/$$/fd > \"$1.fds.tmp\"\nmv \"$1.fds.tmp\" \"$1.fds\"\n";
  fs::permissions(opener, fs::perms::owner_all);
  setDefaultAppProgram(opener.string());
  struct restore {
    ~restore() { setDefaultAppProgram(""); }
  } restored;
  const fs::path target = home.root() / "report.pdf";
  ASSERT_TRUE(openWithDefaultApp(target.string()));
  const fs::path fds = home.root() / "report.pdf.fds";
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!fs::exists(fds) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ::close(leak);
  ::close(pair[0]);
  ::close(pair[1]);
  // Checked only after the descriptors are closed, because a failed ASSERT returns at once and
  // would leave them open for the tests that follow.
  ASSERT_TRUE(fs::exists(fds));
  // An inherited descriptor keeps its number in the new program, so comparing plain numbers is
  // enough to find one of ours.
  std::set<int> open;
  std::ifstream in(fds);
  for (int fd; in >> fd;) open.insert(fd);
  // The shell's list holds its standard three and the one it reads its
  // script from; none of ours.
  for (const int fd : {leak, pair[0], pair[1]}) EXPECT_FALSE(open.contains(fd)) << "descriptor " << fd << " came along";
}

}  // namespace
}  // namespace viewerapp
