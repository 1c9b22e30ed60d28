// The view state of a session tab and its per-frame cycle, over a real
// session model and the host double: the starting values of a new tab, the
// frame snapshot's rules, the key field that follows the host field, the
// body chosen for full screen, the toolbar kept inside the area, a view
// that fails half-way through a frame, and the preferences written back
// once a column drag ends.
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "base/file.hpp"
#include "viewerapp/session/e2e_viewer.hpp"
#include "viewerapp/session/prefs.hpp"
#include "tests/views/fixture.hpp"

using namespace viewtest;
using namespace viewerapp;

namespace {

// Sets an environment variable for one scope.
struct EnvScope {
  std::string name;
  explicit EnvScope(std::string n, const char* value) : name(std::move(n)) {
    if (value)
      ::setenv(name.c_str(), value, 1);
    else
      ::unsetenv(name.c_str());
  }
  ~EnvScope() { ::unsetenv(name.c_str()); }
};

}  // namespace

TEST(NewUI, HostFieldTextForEachTarget) {
  struct Case {
    const char* host;
    int port;
    const char* want;
  } cases[] = {{"10.0.0.5", 9150, "10.0.0.5"},      {"10.0.0.5", 0, "10.0.0.5"},
               {"10.0.0.5", -3, "10.0.0.5"},        {"10.0.0.5", 5000, "10.0.0.5:5000"},
               {"fe80::1", 5000, "[fe80::1]:5000"}, {"1234567890", 9150, "1234567890"}};
  for (const auto& c : cases) EXPECT_EQ(hostFieldText(c.host, c.port), c.want) << c.host << " " << c.port;
}

class NewUITest : public ViewTest {};

TEST_F(NewUITest, StartsWithTheDefaultsOfATab) {
  EnvScope zoom("QEV_ZOOM", nullptr);
  ASSERT_TRUE(setMenuDock(secFiles, dockSide));
  ASSERT_TRUE(setRailFolded(true));
  auto u = newUI("fe80::1", 5000);
  EXPECT_EQ(u->hostEd.text(), "[fe80::1]:5000");
  EXPECT_EQ(u->hostEd.kind, vyrkit::InputHostAddress);
  EXPECT_TRUE(u->hostEd.submit);
  EXPECT_EQ(u->e2eKeyEd.mask, vyrkit::kSecretMask);
  EXPECT_FALSE(u->e2eKeyEd.submit);
  EXPECT_EQ(u->pinEd.mask, vyrkit::kSecretMask);
  EXPECT_TRUE(u->pinEd.submit);
  for (auto* f : {&u->nickEd, &u->hoMsgEd, &u->textEd, &u->chatEd}) EXPECT_TRUE(f->submit && f->kind == vyrkit::InputFreeText);
  for (auto* f : {&u->localPathEd, &u->remotePathEd, &u->tunLocalEd, &u->tunTargetEd}) EXPECT_FALSE(f->submit);
  EXPECT_EQ(u->localFilterEd.kind, vyrkit::InputFilter);
  EXPECT_TRUE(u->receipt.top);
  EXPECT_TRUE(u->chatList.scrollToEnd);
  EXPECT_TRUE(u->localCrumbs.list.scrollToEnd);
  EXPECT_EQ(u->localCrumbs.list.axis, gui::Axis::Horizontal);
  EXPECT_EQ(u->localAnchor, -1);
  EXPECT_EQ(u->remoteAnchor, -1);
  EXPECT_EQ(storedWidths(u->localCols), (std::vector<int>{72, 124, 88}));
  EXPECT_EQ(u->remoteCols.held, -1);
  EXPECT_EQ(u->localSort, (paneSort{0, true}));
  EXPECT_TRUE(u->zoomFit);
  EXPECT_EQ(u->zoomScale, 1);
  EXPECT_EQ(u->qualityVal, 80);
  EXPECT_FLOAT_EQ(u->qualitySlider.value, 0.8f);
  EXPECT_EQ(u->colorsVal, 32);
  EXPECT_TRUE(u->qualityAuto && u->colorsAuto);
  EXPECT_EQ(u->tab, secScreen);
  // The stored dock modes and rail state, read afresh.
  EXPECT_EQ(u->menuDocks[secFiles], dockSide);
  EXPECT_EQ(u->menuDocks[secScreen], dockAuto);
  EXPECT_TRUE(u->railFolded);
  // Distinct input tags.
  std::set<const void*> tags{u->screenTag.get(), u->vbarTag.get(), u->hbarTag.get(), u->qualityTag.get(),
                             &u->localKeys.tag, &u->remoteKeys.tag};
  EXPECT_EQ(tags.size(), 6u);
}

TEST_F(NewUITest, ZoomFromTheEnvironment) {
  struct Case {
    const char* value;
    bool fit;
    double scale;
  } cases[] = {{"0.05", false, 0.1}, {"12", false, 8}, {"2.5", false, 2.5}, {"0", true, 1},
               {"-1", true, 1},      {"abc", true, 1}, {"1.5x", true, 1},   {"", true, 1}};
  for (const auto& c : cases) {
    EnvScope zoom("QEV_ZOOM", c.value);
    auto u = newUI("h", 0);
    EXPECT_EQ(u->zoomFit, c.fit) << c.value;
    EXPECT_DOUBLE_EQ(u->zoomScale, c.scale) << c.value;
  }
}

TEST(NewUI, StoredColumnWidthsOnlyFromThreeValuesInRange) {
  struct Case {
    std::vector<int> stored;
    std::vector<int> want;
  } cases[] = {{{40, 130, 300}, {72, 130, 88}},
               {{46, 280, 100}, {46, 280, 100}},
               {{100, 100}, {72, 124, 88}},
               {{}, {72, 124, 88}},
               {{90, 90, 90, 90}, {72, 124, 88}}};
  for (const auto& c : cases) {
    fileColumns cols;
    cols.W = columnWidthsFrom(c.stored);
    EXPECT_EQ(storedWidths(cols), c.want);
  }
}

TEST_F(NewUITest, EffectiveScaleOfAFrame) {
  ASSERT_TRUE(setUIScale(0));
  viewerapp::testing::resetPrefsProcessState();
  struct Case {
    float pxPerDp;
    gui::Size max;
    double want;
  } cases[] = {{1, {1920, 1080}, 1.15}, {1.5, {3840, 2160}, 1.3}, {1, {3000, 1000}, 1.45},
               {1, {1799, 1000}, 1},    {0, {3840, 2160}, 1},     {1, {1000, 2300}, 1.3}};
  gui::Ops ops;
  for (const auto& c : cases) {
    gui::Context ctx(ops, gui::Constraints::exact(c.max), gui::Metric{c.pxPerDp, c.pxPerDp}, gui::Time{});
    EXPECT_DOUBLE_EQ(effectiveUIScale(ctx), c.want) << c.max.w << "x" << c.max.h << " at " << c.pxPerDp;
  }
  // A chosen scale wins over the size.
  ASSERT_TRUE(setUIScale(1.3));
  gui::Context ctx(ops, gui::Constraints::exact({800, 600}), gui::Metric{1, 1}, gui::Time{});
  EXPECT_DOUBLE_EQ(effectiveUIScale(ctx), 1.3);
  ASSERT_TRUE(setUIScale(0));
}

TEST(Cycle, PortraitWithAFivePercentMargin) {
  struct Case {
    bool was;
    int w, h;
    bool want;
  } cases[] = {{false, 1000, 1040, false}, {false, 1000, 1060, true}, {true, 1000, 953, true},
               {true, 1000, 952, false},   {false, 1000, 1000, false}, {true, 1000, 1000, true}};
  for (const auto& c : cases) EXPECT_EQ(portraitOf(c.was, c.w, c.h), c.want) << c.w << "x" << c.h;
}

TEST(Cycle, HostValuesAreCheckedBeforeTheySteer) {
  EXPECT_EQ(hostQuality(-1), -1);
  EXPECT_EQ(hostQuality(0), 20);
  EXPECT_EQ(hostQuality(55), 55);
  EXPECT_EQ(hostQuality(1000), 95);
  for (int c : {1, 8, 16, 32, 0}) EXPECT_EQ(hostColours(c), c);
  for (int c : {-1, 2, 24, 64, 255}) EXPECT_EQ(hostColours(c), -1);
  EXPECT_EQ(hostMonitorCount(-5), 0);
  EXPECT_EQ(hostMonitorCount(3), 3);
  EXPECT_EQ(hostMonitorCount(1 << 30), 16);
}

class CycleTest : public ViewTest {};

TEST_F(CycleTest, KeyFieldFollowsTheHostText) {
  (void)saveE2EKeyForHost("", "DEFAULT-KEY");
  (void)saveE2EKeyForHost("10.1.1.1", "KEY-ONE");
  Tab t(makeApp("", 0));
  {
    std::lock_guard lk(t.app->mu);
    t.app->prefs.E2EPin = "DEFAULT-KEY";
  }
  t.u->hostEd.setText("");
  t.frame();
  EXPECT_EQ(t.u->e2eKeyEd.text(), "DEFAULT-KEY");  // empty host: the default key, on the first frame
  t.u->hostEd.setText("10.1.1.2");
  t.frame();
  EXPECT_EQ(t.u->e2eKeyEd.text(), "");  // a host without a key of its own
  t.u->e2eKeyEd.setText("typed");
  t.frame();
  EXPECT_EQ(t.u->e2eKeyEd.text(), "typed");  // typing survives while the host text stays
  t.u->hostEd.setText("10.1.1.1:7000");
  t.frame();
  EXPECT_EQ(t.u->e2eKeyEd.text(), "KEY-ONE");  // the port is not part of the key's name
}

TEST_F(CycleTest, SnapshotRulesForFilesAndALostClient) {
  testkit::HostSessionPtr hs;
  auto t = liveTab(hs);
  t->u->tab = secDrive;
  t->u->pendKey = true;
  t->frame();
  EXPECT_EQ(t->u->tab, secDrive);
  EXPECT_TRUE(t->u->pendKey);
  // The host takes the files away: the next frame shows Screen.
  {
    std::lock_guard lk(t->app->mu);
    t->app->hostNoFiles = true;
  }
  t->frame();
  EXPECT_EQ(t->u->tab, secScreen);
  EXPECT_TRUE(t->u->hostNoFiles);
  EXPECT_FALSE(t->drawn(&t->u->fileTabBtn));
  EXPECT_TRUE(t->drawn(&t->u->chatTabBtn));
  // The connection drops: the key dialog and the full-screen request go.
  t->u->wantFullscreen = true;
  hs->abort();
  ASSERT_TRUE(eventually([&] { return !modeltest::hasClient(*t->app); }));
  t->frame();
  EXPECT_FALSE(t->u->pendKey);
  EXPECT_FALSE(t->u->wantFullscreen);
}

TEST_F(CycleTest, FullScreenStackOnlyForTheConnectedScreenSection) {
  testkit::HostSessionPtr hs;
  auto t = liveTab(hs);
  t->u->isFullscreen = true;
  t->frame();
  EXPECT_TRUE(t->drawn(&t->u->fsExitBtn));
  EXPECT_FALSE(t->drawn(&t->u->logBtn));  // no page, no header
  // Files: the page with its header, not the stack.
  t->u->tab = secFiles;
  t->frame();
  EXPECT_FALSE(t->drawn(&t->u->fsExitBtn));
  EXPECT_TRUE(t->drawn(&t->u->logBtn));
  EXPECT_TRUE(t->drawn(&t->u->uploadBtn));
  // A PIN asked for in full screen: the page with the PIN card.
  t->u->tab = secScreen;
  {
    std::lock_guard lk(t->app->mu);
    t->app->needPin = true;
  }
  t->frame();
  EXPECT_TRUE(t->drawn(&t->u->pinBtn));
  EXPECT_FALSE(t->drawn(&t->u->fsExitBtn));
}

// Full screen is the picture with its toolbar, whatever section was shown:
// Ctrl+Alt+F in the Files section shows the Screen section, and a section
// chosen in full screen (the transfers' pill opens Files) brings the window
// back.
TEST_F(CycleTest, FullScreenIsThePictureWhateverSectionWasShown) {
  testkit::HostSessionPtr hs;
  auto t = liveTab(hs);
  ui& u = *t->u;
  u.tab = secFiles;
  t->frame();
  t->fr.key(gui::Key::F, gui::ModCtrl | gui::ModAlt);
  t->frame();
  EXPECT_TRUE(u.wantFullscreen);
  EXPECT_EQ(u.tab, secScreen);
  u.isFullscreen = true;  // as the window does once it is full screen
  t->frames(2);
  EXPECT_TRUE(u.wantFullscreen);
  EXPECT_TRUE(t->drawn(&u.fsMarkBtn)) << "no toolbar";
  EXPECT_FALSE(t->drawn(&u.fileTabBtn)) << "the menu is drawn in full screen";
  u.tab = secFiles;
  t->frame();
  EXPECT_FALSE(u.wantFullscreen);
}

TEST_F(CycleTest, TheToolbarStaysInsideTheArea) {
  testkit::HostSessionPtr hs;
  auto t = liveTab(hs);
  t->u->isFullscreen = true;
  t->frame();
  ASSERT_TRUE(t->u->fsBarPlaced);
  const gui::Size sz = t->u->fsBarSize;
  ASSERT_GT(sz.w, 0);
  // Placed 14 dp inside the bottom-right corner.
  EXPECT_FLOAT_EQ(t->u->fsBarPos.x, float(1280 - sz.w - 14));
  EXPECT_FLOAT_EQ(t->u->fsBarPos.y, float(860 - sz.h - 14));
  EXPECT_FALSE(t->u->fsBarOnLeft);
  // Dragged far past the right and bottom edges: pulled back in.
  t->u->fsBarPos = {5000, 5000};
  t->frame();
  EXPECT_FLOAT_EQ(t->u->fsBarPos.x, float(1280 - sz.w));
  EXPECT_FLOAT_EQ(t->u->fsBarPos.y, float(860 - sz.h));
  t->u->fsBarPos = {-40, -40};
  t->frame();
  EXPECT_FLOAT_EQ(t->u->fsBarPos.x, 0);
  EXPECT_TRUE(t->u->fsBarOnLeft);
  // Drawn where it was placed: its Exit button lies within it.
  auto r = t->fr.rectOf(&t->u->fsExitBtn);
  ASSERT_TRUE(r);
  EXPECT_LT(r->min.x, float(sz.w));
  EXPECT_LT(r->min.y, float(sz.h));
}

TEST_F(CycleTest, AViewThatFailsMidFrameUnwindsAndTheDropIsRoutedOnce) {
  testkit::HostSessionPtr hs;
  auto t = liveTab(hs);
  const std::string file = (home_.root() / "dropped.txt").string();
  std::ofstream(file) << "dropped\n";
  t->u->pendingDrop = osDrop{{file}, {20, 20}};
  int probes = 0;
  t->u->stageProbe = [&](gui::Context& c) {
    ++probes;
    // Half-way into the page, under a scope of its own.
    gui::ScopedOffset off(c.ops, {5, 5});
    throw std::runtime_error("a view failed");
  };
  EXPECT_THROW(t->frame(), std::runtime_error);
  EXPECT_EQ(probes, 1);
  // Unwound: no scope left open, the model's lock free, the drop taken.
  EXPECT_EQ(t->fr.ops().depth(), 0);
  ASSERT_TRUE(t->app->mu.try_lock());
  t->app->mu.unlock();
  EXPECT_FALSE(t->u->pendingDrop.has_value());
  auto dropLines = [&] {
    int n = 0;
    for (const auto& l : t->app->logSnapshot())
      if (l.find("file(s) dropped") != std::string::npos) ++n;
    return n;
  };
  EXPECT_EQ(dropLines(), 1);
  // The next frame is normal, and the drop is not routed again.
  t->u->stageProbe = nullptr;
  t->frame();
  EXPECT_TRUE(t->drawn(&t->u->logBtn));
  EXPECT_GT(t->fr.texts().size(), 3u);
  EXPECT_EQ(dropLines(), 1);
  // The drop was handed to the upload, once (the host double lists no
  // folder, so the upload asks for one).
  EXPECT_TRUE(eventually([&] { return modeltest::logContains(*t->app, "open a remote folder first"); }));
  int asks = 0;
  for (const auto& l : t->app->logSnapshot()) asks += l.find("open a remote folder first") != std::string::npos;
  EXPECT_EQ(asks, 1);
}

TEST_F(CycleTest, PreferencesWrittenOnceAfterAColumnDragEnds) {
  auto t = idleTab();
  t->frame();
  settle(*t->app);
  const auto path = prefsPath();
  auto inode = [&]() -> ino_t {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
  };
  auto stored = [&] { return readPrefsRaw().LocalCols; };
  const ino_t before = inode();
  // A divider held over several frames while the width changes: nothing written.
  t->u->localCols.held = 1;
  for (int w = 130; w < 200; w += 10) {
    t->u->localCols.W[colDate] = w;
    t->frame();
  }
  settle(*t->app);
  EXPECT_EQ(inode(), before);
  EXPECT_NE(stored(), (std::vector<int>{72, 190, 88}));
  // Released: one save with the new widths, and no other after it.
  t->u->localCols.held = -1;
  t->frame();
  settle(*t->app);
  EXPECT_EQ(stored(), (std::vector<int>{72, 190, 88}));
  const ino_t after = inode();
  EXPECT_NE(after, before);
  t->frames(5);
  settle(*t->app);
  EXPECT_EQ(inode(), after);
  {
    std::lock_guard lk(t->app->mu);
    EXPECT_EQ(t->app->prefs.LocalCols, (std::vector<int>{72, 190, 88}));
    EXPECT_EQ(t->app->prefs.RemoteCols, (std::vector<int>{72, 124, 88}));
  }
  // A sort change is written back the same way.
  t->u->remoteSort = {3, false};
  t->frame();
  settle(*t->app);
  auto p = readPrefsRaw();
  EXPECT_EQ(p.RemoteSortKey, 3);
  EXPECT_FALSE(p.RemoteSortAsc);
}
