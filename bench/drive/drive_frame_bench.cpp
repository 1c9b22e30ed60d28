// The window's frame while Mount looks at another viewer's stalled drive. A
// copy of this program mounts, in the first mount folder, a file system
// that takes every question and answers none (a viewer whose host stopped
// answering, or one that is stopped itself). A session tab showing its
// Drive section, its real per-frame cycle run headless, has "Mount as
// drive" clicked (press and release in two frames) and goes on with a
// frame every 16 ms, as a window does, until the drive stands in the next
// folder. The figure is the longest frame cycle from the click until then
// (the snapshot of the model, the controls and the layout: what runs on
// the window's thread before it draws; drawing is gui_frame_bench's),
// beside the longest of the frames before the click; the goal line at the
// end: under 16 ms.
#define FUSE_USE_VERSION 31
#include <fcntl.h>
#include <fuse.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/ending.hpp"
#include "base/tasks.hpp"
#include "bench/common/file_rig.hpp"
#include "gui/headless.hpp"
#include "viewerapp/drive/drive.hpp"
#include "viewerapp/views/frame.hpp"
#include "viewerapp/views/ui.hpp"
#include "viewerapp/views/views.hpp"

extern char** environ;

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

constexpr const char* kStallVar = "VYR_DRIVE_BENCH_STALL_MOUNT";

int stallGetattr(const char*, struct stat*, fuse_file_info*) {
  static const char line[] = "asked\n";
  (void)!::write(1, line, sizeof line - 1);
  for (;;) ::pause();
}

// The stalled drive's process: mounts and never answers.
[[noreturn]] void stallAsChild(const char* folder) {
  static fuse_operations ops{};
  ops.getattr = stallGetattr;
  std::string name = "vyr-drive-stall";
  char* argv[] = {name.data(), nullptr};
  fuse_args args = FUSE_ARGS_INIT(1, argv);
  struct fuse* f = fuse_new(&args, &ops, sizeof ops, nullptr);
  if (!f || fuse_mount(f, folder) != 0) ::_exit(4);
  static const char line[] = "mounted\n";
  (void)!::write(1, line, sizeof line - 1);
  (void)fuse_loop_mt(f, 0);
  ::_exit(3);
}

std::string readAll(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

pid_t startStall(const std::string& folder, const std::string& out) {
  std::vector<std::string> env;
  for (char** e = environ; *e; e++) env.emplace_back(*e);
  env.push_back(std::string(kStallVar) + "=" + folder);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string self = fs::read_symlink("/proc/self/exe").string();
  char* argv[] = {self.data(), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, self.c_str(), &fa, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0 ? pid : -1;
}

using ms = std::chrono::duration<double, std::milli>;

struct Figures {
  double before = 0, during = 0;
  int framesDuring = 0;
  double waited = 0;  // from the click until the drive stood
  std::string mountedAt, error;
};

Figures measure() {
  Figures out;
  if (!viewerapp::fuseInstalled()) {
    out.error = "FUSE is not usable here";
    return out;
  }
  benchrig::FileRig rig;
  if (!rig.start()) {
    out.error = "the session did not connect";
    return out;
  }
  const std::string stalled = viewerapp::driveFolderRoot() + "/Z";
  fs::create_directories(stalled);
  const std::string stallOut = (rig.home.root() / "stall.out").string();
  const pid_t stall = startStall(stalled, stallOut);
  auto endStall = [&] {
    if (stall <= 0) return;
    ::kill(stall, SIGKILL);
    (void)::waitpid(stall, nullptr, 0);
  };
  if (stall <= 0 || !benchrig::waitFor([&] { return readAll(stallOut).find("mounted") != std::string::npos; }, 30s)) {
    endStall();
    out.error = "the stalled drive did not mount";
    return out;
  }

  auto seams = viewerapp::defaultDriveSeams();
  seams.openFolder = [](const std::string&, std::function<void(std::string)>) {};
  viewerapp::setDriveSeams(*rig.app, std::move(seams));
  {
    std::lock_guard lk(rig.app->mu);
    rig.app->files.remotePath = "/";
  }
  std::string host;
  int port = 0;
  {
    std::lock_guard lk(rig.app->mu);
    host = rig.app->host;
    port = rig.app->port;
  }
  auto u = viewerapp::newUI(host, port);
  u->tab = viewerapp::secDrive;
  gui::test::Frame fr({1280, 860});
  // One frame's cycle, timed: the snapshot of the model, the controls'
  // handling and the layout, where a wait on the drive would show.
  auto frame = [&] {
    const auto t0 = std::chrono::steady_clock::now();
    fr.layout([&](gui::Context& c) { return viewerapp::layout(*u, *rig.app, c); });
    return ms(std::chrono::steady_clock::now() - t0).count();
  };
  // A frame every 16 ms, as a window draws them.
  auto nextTick = std::chrono::steady_clock::now();
  auto tick = [&] {
    nextTick += 16ms;
    std::this_thread::sleep_until(nextTick);
    fr.now += 16ms;
  };
  constexpr int kIdle = 60;
  for (int i = 0; i < kIdle; i++) {
    const double t = frame();
    if (i >= 5) out.before = std::max(out.before, t);
    tick();
  }
  if (!fr.rectOf(&u->mountBtn)) {
    endStall();
    out.error = "no Mount button drawn";
    return out;
  }
  const gui::PointF p = fr.centreOf(&u->mountBtn);
  const auto clicked = std::chrono::steady_clock::now();
  fr.move(p);
  fr.press(p);
  out.during = std::max(out.during, frame());
  tick();
  fr.release(p);
  out.during = std::max(out.during, frame());
  tick();
  const auto limit = clicked + 60s;
  while (rig.app->driveMount().empty() && std::chrono::steady_clock::now() < limit) {
    out.during = std::max(out.during, frame());
    out.framesDuring++;
    tick();
  }
  out.waited = ms(std::chrono::steady_clock::now() - clicked).count();
  out.mountedAt = rig.app->driveMount();
  if (readAll(stallOut).find("asked") == std::string::npos) out.error = "Mount never looked at the stalled drive";
  if (out.mountedAt.empty()) out.error = "the drive did not mount within a minute";

  endStall();
  rig.app->stopDrive();
  (void)benchrig::waitFor([] { return viewerapp::driveTasksRunning() == 0; }, 30s);
  (void)benchrig::waitFor([&] {
    (void)viewerapp::clearDeadDrives();
    return !viewerapp::isMountPoint(stalled);
  }, 30s);
  return out;
}

}  // namespace

int main() {
  if (const char* f = std::getenv(kStallVar)) stallAsChild(f);
  // A mount namespace of its own, when the process may make one, so that
  // the drives are not seen outside.
  if (::geteuid() == 0 && ::unshare(CLONE_NEWNS) == 0)
    (void)::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr);
  const Figures f = measure();
  if (!f.error.empty()) {
    std::printf("the frame while Mount looks at another viewer's stalled drive: not measured (%s): NOT met\n",
                f.error.c_str());
  } else {
    std::printf("the frames before the click: longest %.2f ms\n", f.before);
    std::printf("Mount with another viewer's stalled drive in the first folder: mounted at %s after %.0f ms\n",
                f.mountedAt.c_str(), f.waited);
    std::printf("the frame while Mount looks at another viewer's stalled drive: longest of %d frames %.2f ms "
                "(goal: under 16 ms): %s\n",
                f.framesDuring + 2, f.during, f.during < 16 ? "met" : "NOT met");
  }
  return base::endOfMain(0, std::chrono::seconds(5));
}
