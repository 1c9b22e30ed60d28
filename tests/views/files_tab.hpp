#pragma once
// A session tab showing its Files section over a fake of the file
// operations, for the file views' headless tests: the frame's steps that
// the file views take part in, with the session model idle. Clicks are
// made as a mouse makes them: press and release in different frames.
#include <algorithm>
#include <set>

#include "gui/headless.hpp"
#include "gui/input.hpp"
#include "tests/fileviews/fake_fileops.hpp"
#include "tests/views/fixture.hpp"
#include "viewerapp/views/files/pane_view.hpp"

namespace viewtest {

using namespace viewerapp;
using fileviewtest::fakeFileOps;
using gui::Key;

inline wire::DirEntry ent(std::string name, bool dir = false, std::int64_t size = 0, bool hidden = false) {
  wire::DirEntry e;
  e.Name = std::move(name);
  e.IsDir = dir;
  e.Size = size;
  e.Hidden = hidden;
  e.Mtime = 1700000000;
  return e;
}

// One tab showing its Files section: the frame's steps that the file views
// take part in, over the fake, with the session model idle.
struct FilesTab {
  using ui = viewerapp::ui;
  AppPtr app;
  std::unique_ptr<ui> u;
  gui::test::Frame fr;
  std::shared_ptr<fakeFileOps> ops;
  bool drive = false;  // draw the Drive section instead
  bool shelf = false;  // handle the transfer shelf's controls too (the frame's step 9)
  int windowShortcuts = 0;  // Ctrl+Shift+0 presses the window saw

  explicit FilesTab(AppPtr a, gui::Size px = {1400, 900}) : app(std::move(a)), fr(px) {
    u = newUI("127.0.0.1", 9150);
    ops = std::make_shared<fakeFileOps>(*app);
    u->fileSeam = ops;
    u->tab = secFiles;
    u->menuDocks[secFiles] = dockSide;  // side by side, the shelf in the side column
    ops->local["/home/me"] = {ent("Docs", true), ent("alpha.txt", false, 10), ent("beta.txt", false, 20),
                              ent("gamma.md", false, 30), ent(".secret", false, 5)};
    ops->local["/home/me/Docs"] = {ent("inner.txt", false, 7)};
    ops->local["/home"] = {ent("me", true)};
    ops->remote["/srv"] = {ent("reports", true), ent("r1.txt", false, 100), ent("r2.txt", false, 200),
                           ent("zeta.bin", false, 300)};
    ops->show(false, "/home/me");
    ops->show(true, "/srv");
    frame();
    frame();
  }

  gui::Dimensions frame() {
    return fr.layout([&](gui::Context& c) {
      // The window's own shortcut, read before the tab as the window does.
      for (const auto& k : c.keyEvents(gui::KeyFilter{nullptr, Key::D0, gui::ModCtrl | gui::ModShift}))
        windowShortcuts += k.press ? 1 : 0;
      frameSnap f = steps::snapshot(*u, *app);
      steps::transfers(*u, f, c);
      steps::paneFolders(*u, f);
      if (shelf) steps::shelf(*u, *app, f, c);
      steps::drive(*u, *app, f, c);
      steps::files(*u, *app, f, c);
      steps::nameFocus(*u, c);
      steps::colours(*u, c);
      const gui::Dimensions d = drive ? vyrDriveWorkspace(*u, *app, f, c) : vyrFileWorkspace(*u, *app, f, c);
      steps::writeBack(*u, *app);
      resolveDrop(*u, *app);  // the frame's deferred step
      return d;
    });
  }
  void clickTag(const void* tag, gui::Mods m = gui::ModNone, gui::Buttons b = gui::button::Primary) {
    // Apart in time from the click before: not a double click.
    fr.now += std::chrono::seconds(1);
    frame();
    ASSERT_TRUE(fr.rectOf(tag)) << "not drawn";
    const gui::PointF p = fr.centreOf(tag);
    fr.move(p, m);
    fr.press(p, b, m);
    frame();
    fr.release(p, b, m);
    frame();
  }
  void doubleClickTag(const void* tag) {
    fr.now += std::chrono::seconds(1);
    frame();
    const gui::PointF p = fr.centreOf(tag);
    fr.move(p);
    for (int i = 0; i < 2; ++i) {
      fr.press(p);
      frame();
      fr.release(p);
      frame();
    }
  }
  // A drag begun the way a hand does it, apart in time from any click
  // before: the pointer over the row, the press, then a move past the 6 dp
  // slop (by step).
  void dragStart(gui::PointF from, gui::PointF step = {12, 0}) {
    fr.now += std::chrono::seconds(1);
    frame();
    fr.move(from);
    frame();
    fr.press(from);
    frame();
    fr.move({from.x + step.x, from.y + step.y});
    frame();
  }
  // The pointer on to the target, and a pause over it.
  void dragOver(gui::PointF to) {
    fr.move(to);
    frame();
    frame();
  }
  // The release, then the frames that carry the request, the offer and the
  // drop.
  void drop(gui::PointF to) {
    fr.release(to);
    for (int i = 0; i < 4; ++i) frame();
  }
  // A key press and release, both in one frame as they come when the
  // machine is busy; later frames only as a window draws them, when a
  // frame asks for the next one. The buttons a key presses are handled in
  // the frame after, so the key's frame must ask for it: an idle window
  // draws nothing else.
  void key(Key k, gui::Mods m = gui::ModNone, char32_t ch = 0) {
    fr.key(k, m, ch);
    frame();
    settle();
  }
  // The frames an idle window draws next: while the last one asked for
  // another (a few at most).
  void settle() {
    for (int i = 0; i < 8 && fr.state().redraw; ++i) frame();
  }
  gui::Clickable& row(bool remote, const std::string& name) {
    const auto& vis = (remote ? u->remoteVis : u->localVis).out;
    const auto it = std::find_if(vis.begin(), vis.end(), [&](const auto& e) { return e.Name == name; });
    EXPECT_NE(it, vis.end()) << name << " is not a visible row";
    return (remote ? u->remoteRows : u->localRows)[std::size_t(it - vis.begin())];
  }
  std::vector<std::string> visible(bool remote) const {
    std::vector<std::string> out;
    for (const auto& e : (remote ? u->remoteVis : u->localVis).out) out.push_back(e.Name);
    return out;
  }
  bool shows(std::string_view text) const {
    for (const auto& t : fr.texts())
      if (t.find(text) != std::string::npos) return true;
    return false;
  }
};

}  // namespace viewtest
