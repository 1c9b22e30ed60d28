// An upload canceled while it waits in "verifying…", the whole program
// against the demo host in a network namespace of the test's own, driven by
// xdotool: the host reads the upload behind a stalled and slowed link, so
// every byte has left the viewer long before the host has it. STOP ALL then
// can no longer stop the file, and the row says what happened once the host
// answered: the file arrived ("files-late-*.png").
#include <signal.h>

#include "tests/program/files_run.hpp"

namespace filesrun {
namespace {

class CancelRun : public FilesRun {};

}  // namespace

TEST_F(CancelRun, AnUploadStoppedWhileVerifyingSaysItArrived) {
  theme::setVYRHomeTheme(theme::Nightshine);
  const fs::path local = home / "local", remote = home / "remote";
  // One data frame and a little more: the host stops reading at the first,
  // and the rest with the file's end waits in the link's buffers. The
  // viewer has sent everything: the row waits in "verifying…".
  writeRandom(local / "late.bin", 150000, 51);
  demoArgs = "-upload-stall 1";
  ASSERT_NO_FATAL_FAILURE(asNormalUser());
  start();
  ASSERT_NO_FATAL_FAILURE(connectedWindow());
  // cutme.bin, late.bin and up.bin here.
  ASSERT_NO_FATAL_FAILURE(filesSection(0, 3));
  const img idle = fv.shot;
  const int goldBefore = shelfPx(idle, theme::vyrGold);
  // The link slowed as well (where the namespace lets the test do it): what
  // waits on it drains slowly once the host reads again.
  (void)capture(fmt::format("nsenter -t {} -n tc qdisc add dev lo root tbf rate 2mbit burst 64kb latency 1s", pid));
  copyOnto(fv.localRows[1], fv.remoteRows[0]);
  const fs::path quiet = home / "state" / "VYR" / "quiet.log";
  ASSERT_TRUE(waitFor([&] { return slurp(home / "demo.log").find("upload of late.bin stalled") != std::string::npos; },
                      60s))
      << "the upload never reached the stall; demo host:\n" << slurp(home / "demo.log") << (shoot("late-fail"), "");
  ASSERT_TRUE(waitFor([&] { return slurp(quiet).find("xfer: up sent \u2014 verifying") != std::string::npos; }, 60s))
      << "the upload never waited in verifying:\n" << slurp(quiet) << (shoot("late-fail"), "");
  const box stop = stopAllButton(idle, fv.strip.y1, "late-fail");
  ASSERT_FALSE(stop.empty()) << "no STOP ALL";
  click(stop.cx(), stop.cy());
  ASSERT_TRUE(waitFor([&] {
    return slurp(quiet).find("xfer: canceled after all 150000 bytes were sent") != std::string::npos;
  }, 30s)) << "STOP ALL did not reach the row:\n" << slurp(quiet) << (shoot("late-fail"), "");
  (void)capture(fmt::format("xdotool mousemove --window {} 5 5", win));
  shoot("late-waiting");
  EXPECT_FALSE(fs::exists(remote / "late.bin")) << "the host had the file before it read it";

  // The host reads on: the file arrives whole, as it was always going to.
  const std::string demo = demoPid();
  ASSERT_FALSE(demo.empty()) << "the demo host's process is not found";
  ASSERT_EQ(::kill(std::stoi(demo), SIGUSR2), 0);
  ASSERT_TRUE(waitFor([&] { return sameBytes(remote / "late.bin", local / "late.bin"); }, 90s))
      << "the file did not arrive; demo host:\n" << slurp(home / "demo.log") << (shoot("late-fail"), "");
  ASSERT_TRUE(waitFor([&] {
    return slurp(quiet).find("xfer: the host kept an upload canceled after its last byte went") != std::string::npos;
  }, 60s)) << "the row did not take the host's answer:\n" << slurp(quiet) << (shoot("late-fail"), "");
  // Nothing claims it was stopped: no cancel of a running upload, no
  // "file-cancel" that would have stopped whatever came next.
  EXPECT_EQ(slurp(quiet).find("xfer: canceled at"), std::string::npos) << slurp(quiet);
  // The row's end, "arrived", in gold with its bar.
  EXPECT_TRUE(waitFor([&] { return shelfPx(programtest::grabWindow(win), theme::vyrGold) > goldBefore + 100; }, 30s))
      << "the shelf does not show the row's end in gold" << (shoot("late-fail"), "");
  ASSERT_FALSE(steadyPicture().empty()) << "the window never held still";
  shoot("late-arrived");
}

}  // namespace filesrun
