// The file manager of the program as a user works it: the demo host and the
// viewer in a network namespace of their own (loopback only) on the test's X
// display, each with a folder of the test's own, driven by xdotool. The test
// browses both panes, downloads a folder tree and uploads a file, renames
// and deletes on the remote side, cuts on one machine and pastes on the
// other, mounts the remote folder as a drive, lists it with ls and
// unmounts it; afterwards it compares the files on both sides byte for byte.
// Screenshots of the steps are kept in the build folder ("files-*.png").
#include "tests/gui/x11_util.hpp"
#include "tests/program/files_run.hpp"

using namespace filesrun;

TEST_F(FilesRun, BrowseTransferRenameDeleteMoveAndMount) {
  theme::setVYRHomeTheme(theme::Nightshine);
  // A dialog's answer buttons: the primary one in the accent, the destructive one in the danger colour.
  const gui::Color danger = theme::viewerPalette().danger;
  const gui::Color surface = theme::homePalette().homeSurface;
  const gui::Color accent = theme::viewerPalette().accent;
  const fs::path local = home / "local", remote = home / "remote";
  const std::string rnBytes = slurp(remote / "rn.txt"), cutBytes = slurp(local / "cutme.bin");

  start();
  ASSERT_NO_FATAL_FAILURE(connectedWindow());
  // A click on a row, then a wait until the row is drawn selected (its
  // fill changes under the pointer), so the keys that follow reach its pane.
  auto clickRow = [&](int x, int y) {
    (void)capture(fmt::format("xdotool mousemove --window {0} {1} {2}", win, x, y));
    std::this_thread::sleep_for(500ms);
    const img hover = programtest::grabWindow(win);
    const int px = std::max(0, x - 100);  // between the glyph's tile and the name: the row's own fill
    const gui::Color was{hover.row(y)[std::size_t(px) * 4], hover.row(y)[std::size_t(px) * 4 + 1],
                         hover.row(y)[std::size_t(px) * 4 + 2], 255};
    (void)capture(fmt::format("xdotool mousedown 1 sleep 0.15 mouseup 1"));
    (void)waitFor([&] {
      const img now = programtest::grabWindow(win);
      return !now.empty() && !near(now, px, y, was, 2);
    }, 10s);
    std::this_thread::sleep_for(500ms);
  };
  auto keys = [&](const std::string& k) {
    (void)capture(fmt::format("xdotool key --delay 120 {}", k));
    std::this_thread::sleep_for(400ms);
  };
  auto typeText = [&](const std::string& t) {
    (void)capture(fmt::format("xdotool type --delay 60 '{}'", t));
    std::this_thread::sleep_for(300ms);
  };
  auto pause = [] { std::this_thread::sleep_for(1300ms); };  // type-ahead starts a new prefix

  // 1. The section tiles: the shown section is the gold tile; Files is the next one.
  img shot;
  box strip;
  ASSERT_TRUE(waitFor([&] {
    shot = programtest::grabWindow(win);
    strip = shot.empty() ? box{} : largestBand(shot, theme::vyrGold, 0, 0, shot.width / 3, shot.height / 4);
    return strip.n >= 400;  // a whole tile, not the gold of the product mark alone
  }, 60s)) << "no section strip on the window";
  ASSERT_NO_FATAL_FAILURE(showNextSection(strip));
  ASSERT_TRUE(waitFor([&] {
    shot = programtest::grabWindow(win);
    return programtest::countNear(shot, surface.r, surface.g, surface.b, 6) > shot.width * shot.height / 10 &&
           paneRows(shot, shot.width / 2, shot.width, strip.y1).size() == 4 &&
           paneRows(shot, 0, shot.width / 2, strip.y1).size() == 2;
  }, 60s)) << "the Files section does not show both listings: surface "
             << programtest::countNear(shot, surface.r, surface.g, surface.b, 6) << " px, rows "
             << paneRows(shot, 0, shot.width / 2, strip.y1).size() << " and "
             << paneRows(shot, shot.width / 2, shot.width, strip.y1).size() << " (strip " << strip.x0 << "," << strip.y0
             << " " << strip.x1 << "," << strip.y1 << ")" << (shoot("fail"), "");
  shoot("1-panes");
  const int W = shot.width;
  auto firstRow = [&](bool remotePane) {
    shot = programtest::grabWindow(win);
    auto rows = paneRows(shot, remotePane ? W / 2 : 0, remotePane ? W : W / 2, strip.y1);
    EXPECT_FALSE(rows.empty());
    return rows.empty() ? std::pair{0, 0} : std::pair{rows[0].first + 120, rows[0].second};
  };

  // 2. Download the remote folder tree: select it, Ctrl+C, Ctrl+V in the local pane.
  auto [rx, ry] = firstRow(true);
  clickRow(rx, ry);
  keys("ctrl+c");
  auto [lx, ly] = firstRow(false);
  clickRow(lx, ly);
  keys("ctrl+v");
  EXPECT_TRUE(waitFor([&] {
    return sameBytes(local / "tree" / "a.txt", remote / "tree" / "a.txt") &&
           sameBytes(local / "tree" / "sub" / "b.bin", remote / "tree" / "sub" / "b.bin");
  }, 90s)) << "the folder tree was not downloaded; viewer:\n" << slurp(home / "viewer.log");
  shoot("2-downloaded");

  // 3. Upload up.bin: type-ahead in the local pane, Ctrl+C, Ctrl+V in the remote pane.
  std::tie(lx, ly) = firstRow(false);
  clickRow(lx, ly);
  pause();
  typeText("u");
  keys("ctrl+c");
  std::tie(rx, ry) = firstRow(true);
  clickRow(rx, ry);
  keys("ctrl+v");
  EXPECT_TRUE(waitFor([&] { return sameBytes(remote / "up.bin", local / "up.bin"); }, 90s))
      << "up.bin was not uploaded; viewer:\n" << slurp(home / "viewer.log");
  shoot("3-uploaded");

  // 4. Rename rn.txt on the remote side: F2, a new name, OK.
  std::tie(rx, ry) = firstRow(true);
  clickRow(rx, ry);
  pause();
  typeText("rn");
  img before = programtest::grabWindow(win);
  keys("F2");
  keys("End");
  keys("--repeat 12 BackSpace");
  typeText("renamed.txt");
  box ok;
  ASSERT_TRUE(waitFor([&] {
    shot = programtest::grabWindow(win);
    ok = largestBand(shot, accent, 0, 0, W, shot.height, &before);
    return !ok.empty();
  }, 30s)) << "no rename dialog";
  shoot("4-rename");
  click(ok.cx(), ok.cy());
  EXPECT_TRUE(waitFor([&] { return slurp(remote / "renamed.txt") == rnBytes && !fs::exists(remote / "rn.txt"); }, 60s))
      << "rn.txt was not renamed";

  // 5. Delete del.txt on the remote side: Delete, then the dialog's Delete.
  std::tie(rx, ry) = firstRow(true);
  clickRow(rx, ry);
  pause();
  typeText("del");
  before = programtest::grabWindow(win);
  keys("Delete");
  box del;
  ASSERT_TRUE(waitFor([&] {
    shot = programtest::grabWindow(win);
    del = largestBand(shot, danger, 0, 0, W, shot.height, &before);
    return !del.empty();
  }, 30s)) << "no delete confirmation";
  shoot("5-delete");
  click(del.cx(), del.cy());
  EXPECT_TRUE(waitFor([&] { return !fs::exists(remote / "del.txt"); }, 60s)) << "del.txt was not deleted";

  // 6. Cut cutme.bin on this computer, paste it on the remote one: a move.
  std::tie(lx, ly) = firstRow(false);
  clickRow(lx, ly);
  pause();
  typeText("cut");
  keys("ctrl+x");
  std::tie(rx, ry) = firstRow(true);
  clickRow(rx, ry);
  before = programtest::grabWindow(win);
  keys("ctrl+v");
  box mv;
  ASSERT_TRUE(waitFor([&] {
    shot = programtest::grabWindow(win);
    mv = largestBand(shot, accent, 0, 0, W, shot.height, &before);
    return !mv.empty();
  }, 30s)) << "no move confirmation";
  shoot("6-move");
  click(mv.cx(), mv.cy());
  EXPECT_TRUE(waitFor([&] { return slurp(remote / "cutme.bin") == cutBytes && !fs::exists(local / "cutme.bin"); }, 90s))
      << "cutme.bin was not moved; viewer:\n" << slurp(home / "viewer.log");
  std::this_thread::sleep_for(1s);
  shoot("7-after-move");

  // The files on both sides, byte for byte.
  EXPECT_TRUE(sameBytes(local / "tree" / "a.txt", remote / "tree" / "a.txt"));
  EXPECT_TRUE(sameBytes(local / "tree" / "sub" / "b.bin", remote / "tree" / "sub" / "b.bin"));
  EXPECT_TRUE(sameBytes(remote / "up.bin", local / "up.bin"));
  EXPECT_EQ(slurp(remote / "renamed.txt"), rnBytes);
  EXPECT_FALSE(fs::exists(remote / "del.txt"));
  EXPECT_EQ(slurp(remote / "cutme.bin"), cutBytes);

  // 8. The drive: the Drive section is two buttons right of Files; each
  // step clicks the button right of the one shown (Tunnel, then Drive).
  box mount;
  auto driveCard = [&] {
    shot = programtest::grabWindow(win);
    mount = largestBand(shot, accent, 0, strip.y1 + 10, W * 3 / 4, shot.height);  // beside the picture or in its place
    return !mount.empty() && mount.y1 - mount.y0 > 15;
  };
  for (int step = 0; step < 2; ++step) {
    shot = programtest::grabWindow(win);
    strip = largestBand(shot, theme::vyrGold, 0, 0, W / 3, shot.height / 4);
    ASSERT_FALSE(strip.empty());
    ASSERT_NO_FATAL_FAILURE(showNextSection(strip));
  }
  if (!fs::exists("/dev/fuse") || capture("command -v fusermount3").empty()) {
    std::this_thread::sleep_for(2s);
    shoot("8-drive");
    GTEST_SKIP() << "FUSE (/dev/fuse, fusermount3) is not available on this machine: the mount step is skipped";
  }
  ASSERT_TRUE(waitFor(driveCard, 30s)) << "no drive card" << (shoot("fail-drive"), "");
  shoot("8-drive");
  click(mount.cx(), mount.cy());
  const fs::path point = home / "runtime" / "VYR" / "drives" / "Z";
  std::string listing;
  EXPECT_TRUE(waitFor([&] {
    listing = capture("ls " + point.string() + " 2>/dev/null");
    return listing.find("renamed.txt") != std::string::npos;
  }, 60s)) << "the drive was not mounted; viewer:\n" << slurp(home / "viewer.log");
  EXPECT_EQ(listing, capture("ls " + remote.string())) << "ls of the drive lists the remote folder";
  EXPECT_EQ(slurp(point / "tree" / "sub" / "b.bin"), slurp(remote / "tree" / "sub" / "b.bin"));
  std::this_thread::sleep_for(1s);
  shoot("9-mounted");
  // Unmount: the button right of "Open folder" (the accent-filled one).
  shot = programtest::grabWindow(win);
  box open = largestBand(shot, accent, 0, strip.y1 + 10, W * 3 / 4, shot.height);
  ASSERT_FALSE(open.empty());
  click(nextButtonRight(shot, open.x1, open.cy()), open.cy());
  EXPECT_TRUE(waitFor([&] { return capture("ls " + point.string() + " 2>/dev/null").find("renamed.txt") == std::string::npos; },
                      60s))
      << "the drive was not unmounted";
  shoot("10-unmounted");
}

// Files moved by the pointer: a local row dragged onto a remote folder row
// with xdotool, files dropped from the desktop (pushed as a file manager
// does: it holds the pointer and moves it to the drop point, so the window
// sees no motion on the way) onto a remote folder row and onto the remote
// picture, where the demo host names the folder under the point. Every
// file is compared byte for byte where it must have arrived. Screenshots of
// the shelf with the finished transfers and of the pill over the picture
// ("files-dnd-*.png").
TEST_F(FilesRun, DragRowsBetweenThePanesAndDropDesktopFiles) {
  theme::setVYRHomeTheme(theme::Nightshine);
  const gui::Color surface = theme::homePalette().homeSurface;
  const fs::path local = home / "local", remote = home / "remote", desk = home / "desk";
  fs::create_directories(desk);
  writeRandom(desk / "onrow.bin", 120000, 11);
  // Large enough that the pill over the picture is seen while it moves.
  writeRandom(desk / "onpicture.bin", 40'000'000, 12);
  demoArgs = "-drop-folder /tree/sub";
  start();
  ASSERT_NO_FATAL_FAILURE(connectedWindow());
  auto rootOf = [&] {
    // The window's place on the screen, for the desktop drop's root point:
    // where a point of the window lies as the pointer reports it.
    (void)capture(fmt::format("xdotool mousemove --window {} 100 100", win));
    std::this_thread::sleep_for(300ms);
    const std::string g = capture("xdotool getmouselocation --shell");
    int x = 0, y = 0;
    for (const auto& [key, out] : {std::pair{"X=", &x}, std::pair{"Y=", &y}}) {
      const auto at = g.find(key);
      if (at != std::string::npos && (at == 0 || g[at - 1] == '\n')) *out = std::atoi(g.c_str() + at + 2);
    }
    return std::pair{x - 100, y - 100};
  };


  // The Files section: the tile right of the shown section's (Screen),
  // which is filled in gold.
  img shot;
  box strip;
  ASSERT_TRUE(waitFor([&] {
    shot = programtest::grabWindow(win);
    strip = shot.empty() ? box{} : largestBand(shot, theme::vyrGold, 0, 0, shot.width / 3, shot.height / 4);
    return strip.n >= 400;  // a whole tile, not the gold of the product mark alone
  }, 60s)) << "no section tiles on the window" << (shoot("dnd-fail"), "");
  const box screenBtn = strip;
  ASSERT_NO_FATAL_FAILURE(showNextSection(strip));
  ASSERT_TRUE(waitFor([&] {
    shot = programtest::grabWindow(win);
    return programtest::countNear(shot, surface.r, surface.g, surface.b, 6) > shot.width * shot.height / 10 &&
           paneRows(shot, shot.width / 2, shot.width, strip.y1).size() == 4 &&
           paneRows(shot, 0, shot.width / 2, strip.y1).size() == 2;
  }, 60s)) << "the Files section does not show both listings" << (shoot("dnd-fail"), "");
  const int W = shot.width;
  auto rowsOf = [&](bool remotePane) {
    shot = programtest::grabWindow(win);
    return paneRows(shot, remotePane ? W / 2 : 0, remotePane ? W : W / 2, strip.y1);
  };

  // 1. Drag the first local row (cutme.bin) onto the remote folder "tree".
  auto lrows = rowsOf(false), rrows = rowsOf(true);
  ASSERT_FALSE(lrows.empty());
  ASSERT_FALSE(rrows.empty());
  const int lx = lrows[0].first + 120, ly = lrows[0].second;
  const int tx = rrows[0].first + 120, ty = rrows[0].second;
  (void)capture(fmt::format("xdotool mousemove --window {0} {1} {2} sleep 0.3 mousedown 1 sleep 0.2", win, lx, ly));
  for (int i = 1; i <= 8; ++i) {
    (void)capture(fmt::format("xdotool mousemove --window {0} {1} {2} sleep 0.12", win, lx + (tx - lx) * i / 8,
                              ly + (ty - ly) * i / 8));
  }
  std::this_thread::sleep_for(600ms);
  shoot("dnd-1-dragging");
  (void)capture("xdotool mouseup 1");
  EXPECT_TRUE(waitFor([&] { return sameBytes(remote / "tree" / "cutme.bin", local / "cutme.bin"); }, 90s))
      << "the dragged row was not uploaded into the folder it was dropped on; viewer:\n" << slurp(home / "viewer.log");
  EXPECT_FALSE(fs::exists(remote / "cutme.bin")) << "not into the open folder";

  // 2. A desktop drop onto the remote folder row "tree", with the pointer
  // last seen by the window over the local pane (which refuses drops).
  auto [wx, wy] = rootOf();
  (void)capture(fmt::format("xdotool mousemove --window {0} {1} {2}", win, lx, ly + 40));
  std::this_thread::sleep_for(800ms);
  std::string why;
  ASSERT_TRUE(guitest::xdndDragHeld(win, wx + tx, wy + ty, {"file://" + (desk / "onrow.bin").string()}, &why)) << why;
  EXPECT_TRUE(waitFor([&] { return sameBytes(remote / "tree" / "onrow.bin", desk / "onrow.bin"); }, 90s))
      << "the desktop file did not arrive in the folder row it was dropped on; viewer:\n" << slurp(home / "viewer.log")
      << capture("grep -h 'drop' " + home.string() + "/state/VYR/quiet.log " + home.string() + "/viewer.log");
  EXPECT_FALSE(fs::exists(remote / "onrow.bin"));
  std::this_thread::sleep_for(1500ms);
  // The shelf beside the panes lists both finished uploads with full bars
  // in the ok colour.
  shot = shoot("dnd-2-shelf");
  const gui::Color ok = theme::viewerPalette().ok;
  EXPECT_GT(programtest::countNear(shot, ok.r, ok.g, ok.b, 12), 100) << "no finished bars on the shelf";

  // 3. The Screen section, and a desktop drop onto the remote picture: the
  // host names /tree/sub under every point.
  click(screenBtn.cx(), screenBtn.cy());
  std::this_thread::sleep_for(1500ms);
  shot = programtest::grabWindow(win);
  const int px = W / 2, py = shot.height * 3 / 5;
  (void)capture(fmt::format("xdotool mousemove --window {0} {1} {2}", win, screenBtn.cx(), screenBtn.cy()));
  std::this_thread::sleep_for(800ms);
  ASSERT_TRUE(guitest::xdndDragHeld(win, wx + px, wy + py, {"file://" + (desk / "onpicture.bin").string()}, &why))
      << why;
  // The pill over the picture: its finished fill (the ok colour over the
  // dark plate) shows until 2.5 s after the upload ends.
  const gui::Color plate = gui::Color::rgb(0x14161D);
  auto mix = [](int over, int under, int alpha) { return (over * alpha + under * (255 - alpha)) / 255; };
  const int er = mix(ok.r, mix(plate.r, 128, 216), 112), eg = mix(ok.g, mix(plate.g, 128, 216), 112),
            eb = mix(ok.b, mix(plate.b, 128, 216), 112);
  bool pill = false;
  for (int i = 0; i < 200 && !pill; ++i) {
    shot = programtest::grabWindow(win);
    pill = !shot.empty() && programtest::countNear(shot, er, eg, eb, 40) > 300;
    if (pill) shoot("dnd-3-pill");
    else std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(pill) << "no transfer pill over the picture" << (shoot("dnd-3-nopill"), "");
  EXPECT_TRUE(waitFor([&] { return sameBytes(remote / "tree" / "sub" / "onpicture.bin", desk / "onpicture.bin"); }, 90s))
      << "the file dropped on the picture did not arrive in the folder the host named; viewer:\n"
      << slurp(home / "viewer.log");
  EXPECT_FALSE(fs::exists(remote / "onpicture.bin"));
}

// Names that differ only in what does not show: the host's folder holds
// "new<line break>line.txt" and "new line.txt" (and a name with a trailing
// space beside its plain twin). In the real window, each row draws its own
// name: no two rows look alike.
TEST_F(FilesRun, NamesThatDifferOnlyInWhatDoesNotShowAreToldApart) {
  theme::setVYRHomeTheme(theme::Nightshine);
  const gui::Color surface = theme::homePalette().homeSurface;
  const fs::path remote = home / "remote";
  fs::remove_all(remote);
  fs::create_directories(remote);
  // The same size and time for all: only the names tell the rows apart.
  const auto when = fs::file_time_type::clock::now() - std::chrono::hours(1);
  for (const char* n : {"new\nline.txt", "new line.txt", "tool.jar ", "tool.jar"}) {
    std::ofstream(remote / n) << "same";
    fs::last_write_time(remote / n, when);
  }
  start();
  ASSERT_NO_FATAL_FAILURE(connectedWindow());
  img shot;
  box strip;
  ASSERT_TRUE(waitFor([&] {
    shot = programtest::grabWindow(win);
    strip = shot.empty() ? box{} : largestBand(shot, theme::vyrGold, 0, 0, shot.width / 3, shot.height / 4);
    return strip.n >= 400;
  }, 60s)) << "no section tiles on the window";
  ASSERT_NO_FATAL_FAILURE(showNextSection(strip));
  std::vector<std::pair<int, int>> rows;
  ASSERT_TRUE(waitFor([&] {
    shot = programtest::grabWindow(win);
    rows = shot.empty() ? decltype(rows){} : paneRows(shot, shot.width / 2, shot.width, strip.y1);
    return programtest::countNear(shot, surface.r, surface.g, surface.b, 6) > shot.width * shot.height / 10 &&
           rows.size() == 4;
  }, 60s)) << "the remote pane does not list the four files" << (shoot("names-fail"), "");
  (void)capture(fmt::format("xdotool mousemove --window {} 5 5", win));  // no row under the pointer
  std::this_thread::sleep_for(800ms);
  shot = shoot("names");
  // Each row's name from its glyph to the pane's right edge, compared with
  // every other row's pixel by pixel: two rows that drew the same name
  // would differ in no pixel.
  const int W = shot.width, h = 9;
  auto differing = [&](int ya, int yb) {
    int n = 0;
    for (int dy = -h; dy <= h; ++dy)
      for (int x = rows[0].first + 16; x < W - 12; ++x) {
        const std::uint8_t* a = shot.row(ya + dy) + std::size_t(x) * 4;
        const std::uint8_t* b = shot.row(yb + dy) + std::size_t(x) * 4;
        n += std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]) > 60;
      }
    return n;
  };
  for (std::size_t i = 0; i < rows.size(); ++i)
    for (std::size_t j = i + 1; j < rows.size(); ++j)
      EXPECT_GT(differing(rows[i].second, rows[j].second), 20)
          << "rows " << i << " and " << j << " look alike (see files-names.png)";
}

// Names the local disk cannot keep apart: the host's folder holds
// "trail.txt " beside "trail.txt", " lead.txt" beside "lead.txt" and
// "a\b.txt" beside "b.txt", each with contents of its own. Select all in
// the remote pane, copy, paste into the local one: each file comes down as
// a file of its own holding its own bytes (one of each pair under a free
// name), and the local pane lists them all once they arrived
// ("files-lookalike.png" shows the pane and the shelf).
TEST_F(FilesRun, LookAlikeNamesComeDownAsFilesOfTheirOwn) {
  theme::setVYRHomeTheme(theme::Nightshine);
  const gui::Color surface = theme::homePalette().homeSurface;
  const fs::path local = home / "local", remote = home / "remote";
  fs::remove_all(remote);
  fs::create_directories(remote);
  const std::pair<const char*, const char*> files[] = {
      {"trail.txt ", "trail (1).txt"}, {"trail.txt", "trail.txt"}, {" lead.txt", "lead (1).txt"},
      {"lead.txt", "lead.txt"},       {"a\\b.txt", "b (1).txt"},   {"b.txt", "b.txt"},
  };
  for (const auto& [host, saved] : files) std::ofstream(remote / host) << "the host's [" << host << "]\n";
  start();
  ASSERT_NO_FATAL_FAILURE(connectedWindow());
  img shot;
  box strip;
  ASSERT_TRUE(waitFor([&] {
    shot = programtest::grabWindow(win);
    strip = shot.empty() ? box{} : largestBand(shot, theme::vyrGold, 0, 0, shot.width / 3, shot.height / 4);
    return strip.n >= 400;
  }, 60s)) << "no section tiles on the window";
  ASSERT_NO_FATAL_FAILURE(showNextSection(strip));
  std::vector<std::pair<int, int>> rrows, lrows;
  ASSERT_TRUE(waitFor([&] {
    shot = programtest::grabWindow(win);
    if (shot.empty()) return false;
    rrows = paneRows(shot, shot.width / 2, shot.width, strip.y1);
    lrows = paneRows(shot, 0, shot.width / 2, strip.y1);
    return programtest::countNear(shot, surface.r, surface.g, surface.b, 6) > shot.width * shot.height / 10 &&
           rrows.size() == 6 && lrows.size() == 2;
  }, 60s)) << "the panes do not list the six remote and two local files" << (shoot("lookalike-fail"), "");
  // A click on a row, then a wait until it is drawn selected, so the keys
  // that follow reach its pane.
  auto clickRow = [&](int x, int y) {
    (void)capture(fmt::format("xdotool mousemove --window {0} {1} {2}", win, x, y));
    std::this_thread::sleep_for(500ms);
    const img hover = programtest::grabWindow(win);
    const int px = std::max(0, x - 100);
    const gui::Color was{hover.row(y)[std::size_t(px) * 4], hover.row(y)[std::size_t(px) * 4 + 1],
                         hover.row(y)[std::size_t(px) * 4 + 2], 255};
    (void)capture("xdotool mousedown 1 sleep 0.15 mouseup 1");
    (void)waitFor([&] {
      const img now = programtest::grabWindow(win);
      return !now.empty() && !near(now, px, y, was, 2);
    }, 10s);
    std::this_thread::sleep_for(500ms);
  };
  auto keys = [&](const std::string& k) {
    (void)capture(fmt::format("xdotool key --delay 120 {}", k));
    std::this_thread::sleep_for(400ms);
  };
  clickRow(rrows[0].first + 120, rrows[0].second);
  keys("ctrl+a");
  keys("ctrl+c");
  clickRow(lrows[0].first + 120, lrows[0].second);
  keys("ctrl+v");
  auto arrived = [&] {
    for (const auto& [host, saved] : files)
      if (slurp(local / saved) != "the host's [" + std::string(host) + "]\n") return false;
    return true;
  };
  EXPECT_TRUE(waitFor(arrived, 90s)) << "the look-alike files did not come down apart; viewer:\n"
                                     << slurp(home / "viewer.log");
  for (const auto& [host, saved] : files)
    EXPECT_EQ(slurp(local / saved), "the host's [" + std::string(host) + "]\n") << saved;
  // The local pane lists the two files it had and the six that came.
  (void)capture(fmt::format("xdotool mousemove --window {} 5 5", win));
  EXPECT_TRUE(waitFor([&] {
    shot = programtest::grabWindow(win);
    return !shot.empty() && paneRows(shot, 0, shot.width / 2, strip.y1).size() == 8;
  }, 60s)) << "the local pane does not list all eight files" << (shoot("lookalike-fail"), "");
  std::this_thread::sleep_for(1s);
  shoot("lookalike");
  // The batch on the shelf, opened: a row for each file, all verified (a
  // full bar in the ok colour each), those saved under a free name saying so.
  const gui::Color ok = theme::viewerPalette().ok;
  shot = programtest::grabWindow(win);
  const box bar = largestBand(shot, ok, 0, strip.y1, shot.width / 4, shot.height);
  ASSERT_FALSE(bar.empty()) << "no finished batch on the shelf";
  const int bars = programtest::countNear(shot, ok.r, ok.g, ok.b, 12);
  click(bar.x0 + 30, bar.y0 - 10);
  EXPECT_TRUE(waitFor([&] {
    shot = programtest::grabWindow(win);
    return !shot.empty() && programtest::countNear(shot, ok.r, ok.g, ok.b, 12) > bars * 4;
  }, 30s)) << "the batch did not open into its six verified rows" << (shoot("lookalike-fail"), "");
  (void)capture(fmt::format("xdotool mousemove --window {} 5 5", win));
  std::this_thread::sleep_for(800ms);
  shoot("lookalike-shelf");
}

// Two downloads that fail (the files went from the host between the listing
// and the download): each shelf row keeps its name readable beside the
// failure, and the whole reason is under it. The window is kept as
// "files-failed-rows.png"; the rows' names are checked by their pixels.
TEST_F(FilesRun, FailedDownloadsKeepTheirNamesOnTheShelf) {
  theme::setVYRHomeTheme(theme::Nightshine);
  const gui::Color surface = theme::homePalette().homeSurface;
  const gui::Color danger = theme::viewerPalette().danger, text = theme::viewerPalette().text;
  const fs::path remote = home / "remote";
  fs::remove_all(remote);
  fs::create_directories(remote);
  const std::string names[] = {"quarterly-report-2026.xlsx", "summer-holiday-photo.jpg"};
  for (const auto& n : names) writeRandom(remote / n, 4000, 9);
  start();
  ASSERT_NO_FATAL_FAILURE(connectedWindow());
  img shot;
  box strip;
  ASSERT_TRUE(waitFor([&] {
    shot = programtest::grabWindow(win);
    strip = shot.empty() ? box{} : largestBand(shot, theme::vyrGold, 0, 0, shot.width / 3, shot.height / 4);
    return strip.n >= 400;
  }, 60s)) << "no section tiles on the window";
  ASSERT_NO_FATAL_FAILURE(showNextSection(strip));
  std::vector<std::pair<int, int>> remoteRows, localRows;
  ASSERT_TRUE(waitFor([&] {
    shot = programtest::grabWindow(win);
    if (shot.empty()) return false;
    remoteRows = paneRows(shot, shot.width / 2, shot.width, strip.y1);
    localRows = paneRows(shot, 0, shot.width / 2, strip.y1);
    return programtest::countNear(shot, surface.r, surface.g, surface.b, 6) > shot.width * shot.height / 10 &&
           remoteRows.size() == 2 && localRows.size() == 2;
  }, 60s)) << "the panes do not list their files" << (shoot("failed-rows-fail"), "");
  // The files go from the host after they were listed.
  for (const auto& n : names) fs::remove(remote / n);
  auto clickAt = [&](int x, int y) {
    (void)capture(fmt::format("xdotool mousemove --window {0} {1} {2} sleep 0.3 mousedown 1 sleep 0.15 mouseup 1", win,
                              x, y));
    std::this_thread::sleep_for(800ms);
  };
  auto keys = [&](const std::string& k) {
    (void)capture(fmt::format("xdotool key --delay 120 {}", k));
    std::this_thread::sleep_for(600ms);
  };
  // Both remote files, copied for transfer, pasted into the local pane.
  clickAt(remoteRows[0].first + 120, remoteRows[0].second);
  keys("ctrl+a");
  keys("ctrl+c");
  clickAt(localRows[0].first + 120, localRows[0].second);
  keys("ctrl+v");
  // The shelf's failed rows: each has "failed" at the right of its text
  // line and its reason on the line under it, both in the danger colour.
  // The lines of danger pixels in the shelf's column (the window's left
  // third), top to bottom.
  struct line {
    int y0, y1, x0, x1;
  };
  auto dangerLines = [&](const img& s) {
    std::vector<line> out;
    for (int y = strip.y1; y < s.height; ++y) {
      int x0 = 1 << 30, x1 = -1;
      for (int x = 0; x < s.width / 3; ++x)
        if (near(s, x, y, danger, 24)) x0 = std::min(x0, x), x1 = std::max(x1, x);
      if (x1 < 0) continue;
      // A gap of a few rows is within a line (a descender that stands apart).
      if (!out.empty() && y - out.back().y1 <= 4) {
        auto& l = out.back();
        l.y1 = y, l.x0 = std::min(l.x0, x0), l.x1 = std::max(l.x1, x1);
      } else {
        out.push_back({y, y, x0, x1});
      }
    }
    return out;
  };
  // The two rows are one batch: its line says "2 failed"; a click on it
  // shows its rows.
  std::vector<line> lines;
  ASSERT_TRUE(waitFor([&] {
    shot = programtest::grabWindow(win);
    lines = shot.empty() ? std::vector<line>{} : dangerLines(shot);
    return !lines.empty();
  }, 60s)) << "no failed batch on the shelf; viewer:\n" << slurp(home / "viewer.log") << (shoot("failed-rows-fail"), "");
  clickAt(std::max(20, lines.front().x0 - 150), (lines.front().y0 + lines.front().y1) / 2);
  ASSERT_TRUE(waitFor([&] {
    shot = programtest::grabWindow(win);
    lines = shot.empty() ? std::vector<line>{} : dangerLines(shot);
    return lines.size() >= 5;
  }, 30s)) << "the batch's failed rows are not shown" << (shoot("failed-rows-fail"), "");
  (void)capture(fmt::format("xdotool mousemove --window {} 5 5", win));
  std::this_thread::sleep_for(1500ms);
  shot = shoot("failed-rows");
  lines = dangerLines(shot);
  // A status line is a short run at the right ("failed"); left of it on
  // the same line stands the name, which must hold a name's worth of text
  // pixels (a name squeezed to "…" draws a few).
  int left = 1 << 30;
  for (const auto& l : lines) left = std::min(left, l.x0);
  int statusLines = 0;
  for (const auto& l : lines) {
    if (l.x0 - left < 100) continue;  // a reason line, which starts at the left
    if (++statusLines == 1) continue;  // the batch's own line, "2 files"
    int namePx = 0;
    for (int y = std::max(0, l.y0 - 3); y <= l.y1 + 3; ++y)
      for (int x = std::max(0, left - 40); x < l.x0 - 6; ++x) namePx += near(shot, x, y, text, 48) ? 1 : 0;
    EXPECT_GT(namePx, 120) << "the failed row at y " << l.y0 << " shows no readable name (see files-failed-rows.png)";
  }
  EXPECT_EQ(statusLines, 3) << "see files-failed-rows.png";
}

// A rename onto a name the host's folder already has: x.txt renamed to
// v.txt with F2 is refused, both files keep their bytes, and the remote
// pane says so in its note ("files-rename-taken.png").
TEST_F(FilesRun, ARenameOntoAnExistingNameIsRefusedAndSaid) {
  theme::setVYRHomeTheme(theme::Nightshine);
  const gui::Color surface = theme::homePalette().homeSurface;
  const gui::Color accent = theme::viewerPalette().accent, danger = theme::viewerPalette().danger;
  const fs::path remote = home / "remote";
  fs::remove_all(remote);
  fs::create_directories(remote);
  writeRandom(remote / "x.txt", 3000, 11);
  writeRandom(remote / "v.txt", 5000, 12);
  const std::string xBytes = slurp(remote / "x.txt"), vBytes = slurp(remote / "v.txt");
  start();
  ASSERT_NO_FATAL_FAILURE(connectedWindow());
  img shot;
  box strip;
  ASSERT_TRUE(waitFor([&] {
    shot = programtest::grabWindow(win);
    strip = shot.empty() ? box{} : largestBand(shot, theme::vyrGold, 0, 0, shot.width / 3, shot.height / 4);
    return strip.n >= 400;
  }, 60s)) << "no section tiles on the window";
  ASSERT_NO_FATAL_FAILURE(showNextSection(strip));
  std::vector<std::pair<int, int>> rows;
  ASSERT_TRUE(waitFor([&] {
    shot = programtest::grabWindow(win);
    rows = shot.empty() ? decltype(rows){} : paneRows(shot, shot.width / 2, shot.width, strip.y1);
    return programtest::countNear(shot, surface.r, surface.g, surface.b, 6) > shot.width * shot.height / 10 &&
           rows.size() == 2;
  }, 60s)) << "the remote pane does not list its two files" << (shoot("rename-taken-fail"), "");
  const int W = shot.width;
  // The danger-coloured pixels of the remote pane (its right half).
  auto dangerPx = [&](const img& s) {
    int n = 0;
    for (int y = strip.y1; y < s.height; ++y)
      for (int x = W / 2; x < W; ++x) n += near(s, x, y, danger, 24) ? 1 : 0;
    return n;
  };
  const int dangerBefore = dangerPx(shot);
  // x.txt is the second row (v.txt, x.txt in name order). The hand waits
  // for the row to show it is selected before it presses F2, and for the
  // dialog before it types: on a busy machine the window takes a while to
  // show either, and the picture the dialog is told apart from must already
  // show the selection (or the selection itself is taken for the dialog).
  {
    const int x = rows[1].first + 120, y = rows[1].second;
    const int px = std::max(0, x - 100);  // between the glyph's tile and the name: the row's own fill
    click(x, y);
    // Off the rows, x.txt's fill differs from v.txt's only when selected.
    (void)capture(fmt::format("xdotool mousemove --window {} 5 5", win));
    ASSERT_TRUE(waitFor([&] {
      const img now = programtest::grabWindow(win);
      if (now.empty()) return false;
      const auto o = now.row(rows[0].second);
      const std::size_t i = std::size_t(px) * 4;
      return !near(now, px, y, gui::Color{o[i], o[i + 1], o[i + 2], 255}, 4);
    }, 30s)) << "x.txt does not show it is selected" << (shoot("rename-taken-fail"), "");
  }
  img before = steadyPicture();
  ASSERT_FALSE(before.empty()) << "the window never held still";
  (void)capture("xdotool key --delay 120 F2");
  box ok;
  ASSERT_TRUE(waitFor([&] {
    shot = programtest::grabWindow(win);
    ok = largestBand(shot, accent, 0, 0, W, shot.height, &before);
    return !ok.empty();
  }, 30s)) << "no rename dialog" << (shoot("rename-taken-fail"), "");
  // The keys reach the window in order, after the F2 that opened the
  // dialog; the click waits until the dialog shows the name typed.
  const img opened = steadyPicture();
  ASSERT_FALSE(opened.empty()) << "the dialog never held still";
  (void)capture("xdotool key --delay 120 End");
  (void)capture("xdotool key --delay 80 --repeat 8 BackSpace");
  (void)capture("xdotool type --delay 60 'v.txt'");
  ASSERT_TRUE(waitFor([&] {
    const img now = steadyPicture();
    return !now.empty() && now.pix != opened.pix;
  }, 30s)) << "the dialog does not show the name typed" << (shoot("rename-taken-fail"), "");
  click(ok.cx(), ok.cy());
  (void)capture(fmt::format("xdotool mousemove --window {} 5 5", win));
  EXPECT_TRUE(waitFor([&] { return dangerPx(programtest::grabWindow(win)) > dangerBefore + 150; }, 30s))
      << "the remote pane shows no note (see files-rename-taken.png); viewer:\n" << slurp(home / "viewer.log")
      << (shoot("rename-taken"), "");
  shoot("rename-taken");
  EXPECT_EQ(slurp(remote / "v.txt"), vBytes) << "v.txt was replaced";
  EXPECT_EQ(slurp(remote / "x.txt"), xBytes) << "x.txt is gone";
}

// A folder download in the program goes on past a sub-folder the host will
// not list: tree = {a-bad (refused), b-good {g1, g2}, c-file.txt}. Every
// file of b-good and c-file.txt arrives byte for byte, nothing is made for
// a-bad, and the shelf's batch line says the failure in the danger colour;
// opened, its failed row stands among the rows ("files-walk-*.png").
TEST_F(FilesRun, AFolderDownloadGoesOnPastAFolderTheHostCannotList) {
  theme::setVYRHomeTheme(theme::Nightshine);
  const gui::Color surface = theme::homePalette().homeSurface;
  const gui::Color danger = theme::viewerPalette().danger;
  const fs::path local = home / "local", remote = home / "remote";
  fs::remove_all(remote);
  fs::create_directories(remote / "tree" / "a-bad");
  fs::create_directories(remote / "tree" / "b-good");
  writeRandom(remote / "tree" / "a-bad" / "x.txt", 2000, 21);
  writeRandom(remote / "tree" / "b-good" / "g1", 3000, 22);
  writeRandom(remote / "tree" / "b-good" / "g2", 4000, 23);
  writeRandom(remote / "tree" / "c-file.txt", 5000, 24);
  demoArgs = "-unlistable /tree/a-bad";
  start();
  ASSERT_NO_FATAL_FAILURE(connectedWindow());
  img shot;
  box strip;
  ASSERT_TRUE(waitFor([&] {
    shot = programtest::grabWindow(win);
    strip = shot.empty() ? box{} : largestBand(shot, theme::vyrGold, 0, 0, shot.width / 3, shot.height / 4);
    return strip.n >= 400;
  }, 60s)) << "no section tiles on the window";
  ASSERT_NO_FATAL_FAILURE(showNextSection(strip));
  std::vector<std::pair<int, int>> remoteRows, localRows;
  ASSERT_TRUE(waitFor([&] {
    shot = programtest::grabWindow(win);
    if (shot.empty()) return false;
    remoteRows = paneRows(shot, shot.width / 2, shot.width, strip.y1);
    localRows = paneRows(shot, 0, shot.width / 2, strip.y1);
    return programtest::countNear(shot, surface.r, surface.g, surface.b, 6) > shot.width * shot.height / 10 &&
           remoteRows.size() == 1 && localRows.size() == 2;
  }, 60s)) << "the panes do not list their files" << (shoot("walk-fail"), "");
  // The shelf's column: left of the local pane, whose note may be in the
  // danger colour too.
  const int shelfRight = localRows[0].first - 40;
  // The danger pixels of the shelf's column.
  auto dangerPx = [&](const img& s) {
    int n = 0;
    for (int y = strip.y1; y < s.height; ++y)
      for (int x = 0; x < shelfRight; ++x) n += near(s, x, y, danger, 24) ? 1 : 0;
    return n;
  };
  const int dangerBefore = dangerPx(shot);
  // The folder, copied for transfer, pasted into the local pane.
  click(remoteRows[0].first + 120, remoteRows[0].second);
  (void)capture("xdotool key --delay 120 ctrl+c");
  std::this_thread::sleep_for(500ms);
  click(localRows[0].first + 120, localRows[0].second);
  (void)capture("xdotool key --delay 120 ctrl+v");
  EXPECT_TRUE(waitFor([&] {
    return sameBytes(local / "tree" / "b-good" / "g1", remote / "tree" / "b-good" / "g1") &&
           sameBytes(local / "tree" / "b-good" / "g2", remote / "tree" / "b-good" / "g2") &&
           sameBytes(local / "tree" / "c-file.txt", remote / "tree" / "c-file.txt");
  }, 90s)) << "the rest of the tree did not come down; viewer:\n" << slurp(home / "viewer.log")
           << (shoot("walk-fail"), "");
  EXPECT_NE(slurp(home / "demo.log").find("listing of /tree/a-bad refused: permission denied"), std::string::npos)
      << slurp(home / "demo.log");
  EXPECT_FALSE(fs::exists(local / "tree" / "a-bad"));
  // The batch's line says it failed, in the danger colour.
  (void)capture(fmt::format("xdotool mousemove --window {} 5 5", win));
  ASSERT_TRUE(waitFor([&] { return dangerPx(programtest::grabWindow(win)) > dangerBefore + 100; }, 30s))
      << "the shelf shows no failure" << (shoot("walk-fail"), "");
  std::this_thread::sleep_for(1s);
  shoot("walk-batch");
  EXPECT_NE(slurp(home / "state" / "VYR" / "quiet.log").find("xfer: not brought:"), std::string::npos);
  // Opened (a click on its name at the line's left), the batch shows its
  // rows: the failed one with its reason.
  shot = programtest::grabWindow(win);
  int y0 = -1;
  for (int y = strip.y1; y < shot.height && y0 < 0; ++y)
    for (int x = 0; x < shelfRight && y0 < 0; ++x)
      if (near(shot, x, y, danger, 24)) y0 = y;
  ASSERT_GE(y0, 0);
  const int before = dangerPx(shot);
  click(40, y0 + 5);
  (void)capture(fmt::format("xdotool mousemove --window {} 5 5", win));
  EXPECT_TRUE(waitFor([&] { return dangerPx(programtest::grabWindow(win)) > before + 100; }, 30s))
      << "the batch's failed row is not shown" << (shoot("walk-fail"), "");
  std::this_thread::sleep_for(1s);
  shoot("walk-rows");
}

// An upload stopped with STOP ALL while its link stalls, and then the link
// drops: the row stays stopped. Nothing of it is saved for a later session,
// the viewer's log never calls it interrupted, and after the reconnect the
// host is not sent it again ("files-stall-*.png").
TEST_F(FilesRun, AnUploadStoppedOnAStalledLinkStaysStoppedWhenTheLinkDrops) {
  theme::setVYRHomeTheme(theme::Nightshine);
  const fs::path local = home / "local", remote = home / "remote";
  // Far more than the link's buffers hold: the viewer's sending waits once
  // the host stops reading.
  writeRandom(local / "big.bin", std::size_t(64) << 20, 31);
  demoArgs = "-upload-stall 4000000";
  start();
  ASSERT_NO_FATAL_FAILURE(connectedWindow());
  ASSERT_NO_FATAL_FAILURE(filesSection(0, 3));
  const img idle = fv.shot;
  // big.bin is the first local row; copied, pasted into the remote pane.
  copyOnto(fv.localRows[0], fv.remoteRows[0]);
  ASSERT_TRUE(waitFor([&] { return slurp(home / "demo.log").find("upload of big.bin stalled") != std::string::npos; },
                      60s))
      << "the upload never reached the stall; demo host:\n" << slurp(home / "demo.log") << (shoot("stall-fail"), "");
  const box stop = stopAllButton(idle, fv.strip.y1, "stall-fail");
  ASSERT_FALSE(stop.empty()) << "no STOP ALL";
  shoot("stall-running");
  const fs::path quiet = home / "state" / "VYR" / "quiet.log";
  click(stop.cx(), stop.cy());
  ASSERT_TRUE(waitFor([&] { return slurp(quiet).find("xfer: canceled at") != std::string::npos; }, 30s))
      << "STOP ALL did not stop the upload" << (shoot("stall-fail"), "");
  // What the stopped row holds is what the host said it holds (nothing of
  // it was asked yet), not the megabytes that went into the stalled link.
  EXPECT_NE(slurp(quiet).find("xfer: canceled at 0 of " + std::to_string(std::size_t(64) << 20) + " bytes"),
            std::string::npos)
      << slurp(quiet);
  // The link drops under the waiting send.
  const std::string demoPid = capture(fmt::format("pgrep -g {} -x vyr-demo-host", pid));
  ASSERT_FALSE(demoPid.empty()) << "the demo host's process is not found";
  ASSERT_EQ(::kill(std::stoi(demoPid), SIGUSR1), 0);
  ASSERT_TRUE(waitFor([&] { return slurp(home / "demo.log").find("every session's link dropped") != std::string::npos; },
                      30s));
  // What the host keeps of the stopped upload now that no link is left to
  // bring more: its part file, if any, as it stands.
  const fs::path part = remote / "big.bin.part";
  auto partNow = [&] {
    std::error_code ec;
    const bool there = fs::exists(part, ec);
    return there ? fmt::format("{} bytes, written {}", fs::file_size(part, ec),
                               fs::last_write_time(part, ec).time_since_epoch().count())
                 : std::string("none");
  };
  const std::string partBefore = partNow();
  // The failed send is answered one way or the other; then the viewer
  // reconnects on its own.
  ASSERT_TRUE(waitFor([&] {
    const std::string q = slurp(quiet);
    return q.find("xfer: interrupted at") != std::string::npos || q.find("xfer: the link failed at") != std::string::npos;
  }, 60s)) << "the dropped link was not noticed; viewer:\n" << slurp(home / "viewer.log");
  EXPECT_EQ(slurp(quiet).find("xfer: interrupted at"), std::string::npos) << "the stopped upload came back";
  auto connections = [&] {
    const std::string d = slurp(home / "demo.log");
    int n = 0;
    for (auto i = d.find("a viewer connected"); i != std::string::npos; i = d.find("a viewer connected", i + 1)) ++n;
    return n;
  };
  ASSERT_TRUE(waitFor([&] { return connections() >= 2; }, 60s)) << "the viewer did not reconnect";
  // A file copied now queues behind whatever the queue still holds: once it
  // has arrived, the stopped upload would have been sent again before it,
  // had it come back.
  std::vector<std::pair<int, int>> remoteRows, localRows;
  ASSERT_TRUE(waitFor([&] {
    const img shot = programtest::grabWindow(win);
    if (shot.empty()) return false;
    remoteRows = paneRows(shot, shot.width / 2, shot.width, fv.strip.y1);
    localRows = paneRows(shot, 0, shot.width / 2, fv.strip.y1);
    return !remoteRows.empty() && localRows.size() == 3;
  }, 60s)) << "the panes do not list their files after the reconnect" << (shoot("stall-fail"), "");
  copyOnto(localRows[2], remoteRows[0]);  // up.bin
  EXPECT_TRUE(waitFor([&] { return sameBytes(remote / "up.bin", home / "local" / "up.bin"); }, 90s))
      << "a file copied after the reconnect did not arrive; viewer:\n" << slurp(home / "viewer.log")
      << (shoot("stall-fail"), "");
  EXPECT_FALSE(fs::exists(remote / "big.bin")) << "the stopped upload arrived";
  EXPECT_EQ(partNow(), partBefore) << "the stopped upload was sent again";
  (void)capture(fmt::format("xdotool mousemove --window {} 5 5", win));
  ASSERT_FALSE(steadyPicture().empty()) << "the window never held still";
  shoot("stall-stopped");
  // The host was never heard saying what it holds of it: the row keeps
  // saying that this is not known.
  EXPECT_EQ(slurp(quiet).find("xfer: after its cancel the host holds"), std::string::npos) << slurp(quiet);
  // The viewer ended in order writes its queue as it stands (its sessions
  // say goodbye and save what is left): by then every save it would make
  // is made.
  const std::string viewer = capture(fmt::format("pgrep -g {} -x vyr-viewer", pid));
  ASSERT_FALSE(viewer.empty()) << "the viewer's process is not found";
  ASSERT_EQ(::kill(std::stoi(viewer), SIGTERM), 0);
  ASSERT_TRUE(waitFor([&] { return !fs::exists("/proc/" + viewer + "/cmdline") ||
                                   slurp("/proc/" + viewer + "/cmdline").empty(); }, 60s))
      << "the viewer did not end";
  EXPECT_EQ(slurp(home / "config" / "qev-viewer-transfers.json").find("big.bin"), std::string::npos)
      << "the stopped upload was saved for a later session:\n"
      << slurp(home / "config" / "qev-viewer-transfers.json");
}

// The demo host goes away in the middle of a download and comes back: the
// window says so in its own words with the status dot in the warn colour
// (never the link's "eof"), the Files section keeps both listings and the
// download stays on the shelf, interrupted, where the connect form used to
// take their place; once the host is back the session returns by itself and
// the download ends with the host's bytes. The loopback of the test's own
// namespace is slowed so that the download still runs when the host is
// killed. Screenshots: files-link-*.png.
TEST_F(FilesRun, AHostThatGoesAwayIsSaidAndTheWorkWaitsForIt) {
  theme::setVYRHomeTheme(theme::Nightshine);
  const gui::Color surface = theme::homePalette().homeSurface;
  const gui::Color warn = theme::viewerPalette().warn, ok = theme::viewerPalette().ok;
  const fs::path local = home / "local", remote = home / "remote";
  writeRandom(remote / "big.bin", 6 << 20, 8);

  start();
  ASSERT_NO_FATAL_FAILURE(connectedWindow());
  img shot;
  box strip;
  ASSERT_TRUE(waitFor([&] {
    shot = programtest::grabWindow(win);
    strip = shot.empty() ? box{} : largestBand(shot, theme::vyrGold, 0, 0, shot.width / 3, shot.height / 4);
    return strip.n >= 400;
  }, 60s)) << "no section strip on the window";
  ASSERT_NO_FATAL_FAILURE(showNextSection(strip));
  auto rows = [&](bool remotePane) {
    return paneRows(shot, remotePane ? shot.width / 2 : 0, remotePane ? shot.width : shot.width / 2, strip.y1).size();
  };
  ASSERT_TRUE(waitFor([&] {
    shot = programtest::grabWindow(win);
    return programtest::countNear(shot, surface.r, surface.g, surface.b, 6) > shot.width * shot.height / 10 &&
           rows(true) == 5 && rows(false) == 2;
  }, 60s)) << "the Files section does not show both listings: rows " << rows(false) << " and " << rows(true)
           << (shoot("link-fail"), "");
  // The status dot, left of the title in the header: how many of its
  // pixels have the colour.
  auto dot = [&](gui::Color c) {
    int n = 0;
    for (int y = 0; y < std::min(shot.height, strip.y0); ++y)
      for (int x = 0; x < std::min(shot.width, strip.x0 + 20); ++x) n += near(shot, x, y, c, 24) ? 1 : 0;
    return n;
  };
  ASSERT_TRUE(waitFor([&] {
    shot = programtest::grabWindow(win);
    return dot(ok) >= 12;
  }, 30s)) << "no status dot in the ok colour" << (shoot("link-fail"), "");
  shoot("link-1-live");

  // The download of big.bin over a slow link: a row of the remote pane,
  // "big" typed to reach it, copied, and pasted into the local pane.
  (void)capture(fmt::format("nsenter -t {} -n tc qdisc add dev lo root tbf rate 4mbit burst 256kb latency 1s", pid));
  auto firstRow = [&](bool remotePane) {
    shot = programtest::grabWindow(win);
    auto r = paneRows(shot, remotePane ? shot.width / 2 : 0, remotePane ? shot.width : shot.width / 2, strip.y1);
    EXPECT_FALSE(r.empty());
    return r.empty() ? std::pair{0, 0} : std::pair{r[0].first + 120, r[0].second};
  };
  auto [rx, ry] = firstRow(true);
  click(rx, ry);
  std::this_thread::sleep_for(1300ms);  // type-ahead starts a new prefix
  (void)capture("xdotool type --delay 60 big");
  (void)capture("xdotool key --delay 120 ctrl+c");
  auto [lx, ly] = firstRow(false);
  click(lx, ly);
  (void)capture("xdotool key --delay 120 ctrl+v");
  auto partSize = [&]() -> std::uintmax_t {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(local, ec))
      if (e.path().filename().string().starts_with("big.bin.")) return e.file_size(ec);
    return 0;
  };
  ASSERT_TRUE(waitFor([&] { return partSize() > 0; }, 60s)) << "the download did not begin; viewer:\n"
                                                           << slurp(home / "viewer.log") << (shoot("link-fail"), "");

  // The host is killed while the download runs.
  const std::string host = demoPid();
  ASSERT_FALSE(host.empty()) << "no demo host in the run's group";
  ASSERT_LT(partSize(), std::uintmax_t(6 << 20)) << "the download ended before the host went away";
  (void)capture("kill -9 " + host);
  ASSERT_TRUE(waitFor([&] {
    shot = programtest::grabWindow(win);
    return dot(warn) >= 12 && dot(ok) < 6;
  }, 30s)) << "the status dot does not turn to the warn colour" << (shoot("link-fail"), "");
  // The remote listing is what a dropped link could take away (the left
  // half holds the shelf beside the local pane, whose glyphs would count).
  EXPECT_TRUE(waitFor([&] {
    shot = programtest::grabWindow(win);
    return rows(true) == 5;
  }, 10s)) << "the remote listing went with the link: rows " << rows(true);
  shoot("link-2-dropped");

  // Back: the session returns by itself and the download ends whole.
  restartDemo("demo2.log");
  ASSERT_FALSE(restarted.empty());
  ASSERT_TRUE(waitFor([&] { return slurp(home / "demo2.log").find("a viewer connected") != std::string::npos; }, 90s))
      << "the viewer did not come back; demo host:\n" << slurp(home / "demo2.log") << (shoot("link-fail"), "");
  ASSERT_TRUE(waitFor([&] {
    shot = programtest::grabWindow(win);
    return dot(ok) >= 12 && dot(warn) < 6;
  }, 30s)) << "the status dot does not turn back" << (shoot("link-fail"), "");
  EXPECT_TRUE(waitFor([&] { return sameBytes(local / "big.bin", remote / "big.bin"); }, 120s))
      << "the download did not end after the host came back; viewer:\n" << slurp(home / "viewer.log");
  shot = programtest::grabWindow(win);
  shoot("link-3-back");
  EXPECT_EQ(rows(true), 5u);
}
