// What a batch says of its end in the program, against the demo host, as a
// user works it: a big folder's download stopped with STOP ALL after some of
// it arrived never reads "verified" (nor shows the full bar in the ok
// colour), and a folder upload that meets a folder this user may not read
// leaves it out with a failed row on the shelf, and no empty folder on the
// host. Screenshots: files-stopall-*.png, files-unreadable-*.png.
#include <sys/stat.h>

#include <algorithm>
#include <regex>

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

class BatchRun : public FilesRun {};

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
  const img idle = fv.shot;
  const int W = fv.shot.width;
  // The link slowed (where the namespace lets this user do it), so that the
  // batch takes far longer than the clicks. The bucket holds more than
  // loopback's largest packet (64 KiB and its header): one larger than the
  // bucket is never sent, and the link would stall.
  (void)capture(fmt::format("nsenter -t {} -n tc qdisc add dev lo root tbf rate 2mbit burst 256kb latency 1s", pid));
  // Every remote row, copied for transfer, pasted into the local pane.
  copyOnto(fv.remoteRows[0], fv.localRows[0], true);
  ASSERT_TRUE(waitFor([&] { return filesIn(local, "f") >= 20; }, 120s))
      << "the batch did not begin; viewer:\n" << slurp(home / "viewer.log") << (shoot("stopall-fail"), "");
  const box stop = stopAllButton(idle, fv.strip.y1, "stopall-fail");
  ASSERT_FALSE(stop.empty()) << "no STOP ALL";
  shoot("stopall-running");
  click(stop.cx(), stop.cy());
  (void)capture(fmt::format("xdotool mousemove --window {} 5 5", win));
  // STOP ALL goes once nothing is left to stop.
  ASSERT_TRUE(waitFor([&] {
    const img shot = programtest::grabWindow(win);
    return !shot.empty() && largestBand(shot, danger, W / 3, fv.strip.y1, W, shot.height, &idle).empty();
  }, 60s)) << "the batch did not stop" << (shoot("stopall-fail"), "");
  // The batch's line says how many were done and how many canceled, in the
  // muted colour.
  const std::regex stopped("^[0-9][0-9,]* done · [0-9][0-9,]* canceled");
  std::vector<programtest::shownRun> runs;
  ASSERT_TRUE(waitFor([&] {
    runs = programtest::shownRuns(home);
    return std::any_of(runs.begin(), runs.end(), [&](const auto& r) { return std::regex_search(r.text, stopped); });
  }, 60s)) << "the batch's line does not say it was stopped; the window shows: " << programtest::shownText(home)
           << "\nviewer:\n" << slurp(home / "viewer.log")
           << (shoot("stopall-fail"), "");
  const img shot = shoot("stopall-stopped");
  for (const auto& r : runs) {
    EXPECT_EQ(r.text.find("verified"), std::string::npos) << "the stopped batch reads verified: " << r.text;
    if (std::regex_search(r.text, stopped)) {
      EXPECT_EQ(r.color, theme::viewerPalette().muted) << r.text;
    }
  }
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
  const int dangerBefore = shelfPx(fv.shot, danger);
  // withbad (the first local row: folders come first), copied for
  // transfer, pasted into the remote pane.
  copyOnto(fv.localRows[0], fv.remoteRows[0]);
  EXPECT_TRUE(waitFor([&] {
    return sameBytes(remote / "withbad" / "good" / "g1", src / "good" / "g1") &&
           sameBytes(remote / "withbad" / "good" / "g2", src / "good" / "g2") &&
           sameBytes(remote / "withbad" / "c-file.txt", src / "c-file.txt");
  }, 90s)) << "the rest of the folder did not go up; viewer:\n" << slurp(home / "viewer.log")
           << (shoot("unreadable-fail"), "");
  EXPECT_FALSE(fs::exists(remote / "withbad" / "bad")) << "the host got a folder for what was not sent";
  (void)capture(fmt::format("xdotool mousemove --window {} 5 5", win));
  // The batch's line says that some failed, in the danger colour.
  const std::regex failed("^[0-9]+ failed");
  EXPECT_TRUE(waitFor([&] {
    const auto runs = programtest::shownRuns(home);
    return std::any_of(runs.begin(), runs.end(),
                       [&](const auto& r) { return std::regex_search(r.text, failed) && r.color == danger; });
  }, 30s)) << "the shelf shows no failure; the window shows: " << programtest::shownText(home)
           << (shoot("unreadable-fail"), "");
  EXPECT_GT(shelfPx(shoot("unreadable-batch"), danger), dangerBefore + 100) << "no failure drawn on the shelf";
  const std::string quiet = slurp(home / "state" / "VYR" / "quiet.log");
  EXPECT_NE(quiet.find("xfer: not brought:"), std::string::npos) << quiet;
  fs::permissions(src / "bad", fs::perms::owner_all);
}
