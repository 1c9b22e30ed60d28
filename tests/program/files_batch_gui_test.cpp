// What a batch says of its end in the program, against the demo host, as a
// user works it: a big folder's download stopped with STOP ALL after some of
// it arrived never reads "verified" (nor shows the full bar in the ok
// colour), and a folder upload that meets a folder this user may not read
// leaves it out with a failed row on the shelf, and no empty folder on the
// host. Screenshots: files-stopall-*.png, files-unreadable-*.png.
#include <sys/stat.h>

#include "tests/program/files_run.hpp"

using namespace filesrun;

namespace {

// The files below dir whose names start with prefix.
int filesIn(const fs::path& dir, std::string_view prefix) {
  int n = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (e.path().filename().string().starts_with(prefix)) ++n;
  return n;
}

class BatchRun : public FilesRun {
 protected:
  // The Files section shown, with `remote` and `local` rows in the panes
  // (any number of remote rows above 0 when remote is 0); strip is the
  // section tiles' band, the rows are found below it.
  void filesSection(std::size_t remote, std::size_t local) {
    ASSERT_TRUE(waitFor([&] {
      shot = programtest::grabWindow(win);
      strip = shot.empty() ? box{} : largestBand(shot, theme::vyrGold, 0, 0, shot.width / 3, shot.height / 4);
      return strip.n >= 400;
    }, 60s)) << "no section tiles on the window";
    click(nextButtonRight(shot, strip.x1, strip.cy()), strip.cy());
    const gui::Color surface = theme::homePalette().homeSurface;
    ASSERT_TRUE(waitFor([&] {
      shot = programtest::grabWindow(win);
      if (shot.empty()) return false;
      remoteRows = paneRows(shot, shot.width / 2, shot.width, strip.y1);
      localRows = paneRows(shot, 0, shot.width / 2, strip.y1);
      return programtest::countNear(shot, surface.r, surface.g, surface.b, 6) > shot.width * shot.height / 10 &&
             (remote == 0 ? !remoteRows.empty() : remoteRows.size() == remote) && localRows.size() == local;
    }, 60s)) << "the panes do not list their files: " << remoteRows.size() << " and " << localRows.size()
             << (shoot("batch-fail"), "");
  }
  // The pixels of colour c in the shelf's column (left of the local pane,
  // below the section tiles).
  int shelfPx(const img& s, gui::Color c) const {
    int n = 0;
    const int right = localRows.empty() ? s.width / 3 : localRows[0].first - 40;
    for (int y = strip.y1; y < s.height; ++y)
      for (int x = 0; x < right; ++x) n += near(s, x, y, c, 12) ? 1 : 0;
    return n;
  }

  img shot;
  box strip;
  std::vector<std::pair<int, int>> remoteRows, localRows;
};

}  // namespace

// STOP ALL on a big batch: a folder of 6,000 files downloaded over a slowed
// link, stopped once some arrived. The batch's line then says how many were
// done and how many canceled, in the muted colour; nothing of it is drawn
// in the ok colour of a verified batch.
TEST_F(BatchRun, AStoppedBigBatchNeverReadsVerified) {
  theme::setVYRHomeTheme(theme::Nightshine);
  const gui::Color danger = theme::viewerPalette().danger, ok = theme::viewerPalette().ok;
  const fs::path local = home / "local", remote = home / "remote";
  fs::remove_all(remote);
  fs::create_directories(remote);
  constexpr int kFiles = 6000;
  for (int i = 0; i < kFiles; ++i) writeRandom(remote / fmt::format("f{:05}.bin", i), 1500, unsigned(i));
  start();
  ASSERT_NO_FATAL_FAILURE(connectedWindow());
  ASSERT_NO_FATAL_FAILURE(filesSection(0, 2));
  const img idle = shot;
  const int W = shot.width;
  // The link slowed (where the namespace lets this user do it), so that the
  // batch takes far longer than the clicks.
  (void)capture(fmt::format("nsenter -t {} -n tc qdisc add dev lo root tbf rate 2mbit burst 64kb latency 1s", pid));
  // Every remote row, copied for transfer, pasted into the local pane.
  click(remoteRows[0].first + 120, remoteRows[0].second);
  (void)capture("xdotool key --delay 120 ctrl+a");
  std::this_thread::sleep_for(500ms);
  (void)capture("xdotool key --delay 120 ctrl+c");
  std::this_thread::sleep_for(500ms);
  click(localRows[0].first + 120, localRows[0].second);
  (void)capture("xdotool key --delay 120 ctrl+v");
  ASSERT_TRUE(waitFor([&] { return filesIn(local, "f") >= 20; }, 120s))
      << "the batch did not begin; viewer:\n" << slurp(home / "viewer.log") << (shoot("stopall-fail"), "");
  // STOP ALL: the danger-filled button that came with the transfers.
  (void)capture(fmt::format("xdotool mousemove --window {} 5 5", win));
  box stop;
  ASSERT_TRUE(waitFor([&] {
    shot = programtest::grabWindow(win);
    stop = shot.empty() ? box{} : largestBand(shot, danger, W / 3, strip.y1, W, shot.height, &idle);
    return !stop.empty() && stop.x1 - stop.x0 >= 12 && stop.y1 - stop.y0 >= 12;
  }, 30s)) << "no STOP ALL" << (shoot("stopall-fail"), "");
  shoot("stopall-running");
  click(stop.cx(), stop.cy());
  (void)capture(fmt::format("xdotool mousemove --window {} 5 5", win));
  // STOP ALL goes once nothing is left to stop.
  ASSERT_TRUE(waitFor([&] {
    shot = programtest::grabWindow(win);
    return !shot.empty() && largestBand(shot, danger, W / 3, strip.y1, W, shot.height, &idle).empty();
  }, 60s)) << "the batch did not stop" << (shoot("stopall-fail"), "");
  std::this_thread::sleep_for(1500ms);
  shot = shoot("stopall-stopped");
  const int arrived = filesIn(local, "f");
  EXPECT_GT(arrived, 0);
  EXPECT_LT(arrived, kFiles) << "the whole batch arrived before the stop";
  EXPECT_LT(shelfPx(shot, ok), 20) << "the stopped batch is drawn as verified (see files-stopall-stopped.png)";
}

// A folder upload by a normal user, whose folder holds a sub-folder that
// user may not read: withbad = {bad (no permissions), c-file.txt, good {g1,
// g2}}. Everything else arrives byte for byte, the host gets no folder
// "bad", and the shelf's batch line shows the failure in the danger colour.
TEST_F(BatchRun, AFolderUploadLeavesOutAFolderItCannotReadAndSaysSo) {
  theme::setVYRHomeTheme(theme::Nightshine);
  const gui::Color danger = theme::viewerPalette().danger;
  const fs::path local = home / "local", remote = home / "remote";
  const fs::path src = local / "withbad";
  fs::create_directories(src / "bad");
  fs::create_directories(src / "good");
  writeRandom(src / "bad" / "x.txt", 2000, 41);
  writeRandom(src / "good" / "g1", 3000, 42);
  writeRandom(src / "good" / "g2", 4000, 43);
  writeRandom(src / "c-file.txt", 5000, 44);
  ASSERT_NO_FATAL_FAILURE(asNormalUser());
  fs::permissions(src / "bad", fs::perms::none);
  start();
  ASSERT_NO_FATAL_FAILURE(connectedWindow());
  // withbad, up.bin and cutme.bin here; tree, rn.txt, del.txt and mv.bin there.
  ASSERT_NO_FATAL_FAILURE(filesSection(4, 3));
  const int dangerBefore = shelfPx(shot, danger);
  // withbad (the first local row: folders come first), copied for
  // transfer, pasted into the remote pane.
  click(localRows[0].first + 120, localRows[0].second);
  (void)capture("xdotool key --delay 120 ctrl+c");
  std::this_thread::sleep_for(500ms);
  click(remoteRows[0].first + 120, remoteRows[0].second);
  (void)capture("xdotool key --delay 120 ctrl+v");
  EXPECT_TRUE(waitFor([&] {
    return sameBytes(remote / "withbad" / "good" / "g1", src / "good" / "g1") &&
           sameBytes(remote / "withbad" / "good" / "g2", src / "good" / "g2") &&
           sameBytes(remote / "withbad" / "c-file.txt", src / "c-file.txt");
  }, 90s)) << "the rest of the folder did not go up; viewer:\n" << slurp(home / "viewer.log")
           << (shoot("unreadable-fail"), "");
  EXPECT_FALSE(fs::exists(remote / "withbad" / "bad")) << "the host got a folder for what was not sent";
  (void)capture(fmt::format("xdotool mousemove --window {} 5 5", win));
  EXPECT_TRUE(waitFor([&] { return shelfPx(programtest::grabWindow(win), danger) > dangerBefore + 100; }, 30s))
      << "the shelf shows no failure" << (shoot("unreadable-fail"), "");
  std::this_thread::sleep_for(1s);
  shoot("unreadable-batch");
  const std::string quiet = slurp(home / "state" / "VYR" / "quiet.log");
  EXPECT_NE(quiet.find("xfer: not brought:"), std::string::npos) << quiet;
  fs::permissions(src / "bad", fs::perms::owner_all);
}
