// The mount flow of a session's drive over doubles of the system (no FUSE
// needed): the drive card's messages, the order of mount, open and unmount,
// a second mount replacing the first, and the choice of mount folders.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include "base/signal.hpp"
#include "tests/base/temp_home.hpp"
#include "uitext/uitext.hpp"
#include "viewerapp/drive/drive.hpp"
#include "viewerapp/files/opener.hpp"
#include "viewerapp/session/model.hpp"
#include "viewerapp/session/registry.hpp"
#include "viewerapp/session/state_work.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using viewerapp::App;
using viewerapp::AppPtr;

template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = 30s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

// A mount that stands until unmounted, or fails at once.
class FakeHost : public viewerapp::driveHost {
 public:
  explicit FakeHost(bool failAtOnce, bool inUse = false) : fail_(failAtOnce), inUse_(inUse) {}
  base::Status mount(const std::string& mp) override {
    {
      std::lock_guard lk(mu_);
      mounted_ = mp;
    }
    if (fail_) return base::fail("mount refused");
    stop_.wait();
    return {};
  }
  void unmount() override {
    unmounts++;
    stop_.fire();
  }
  bool detachedInUse() const override { return inUse_; }
  std::string mounted() {
    std::lock_guard lk(mu_);
    return mounted_;
  }
  std::atomic<int> unmounts{0};

 private:
  std::mutex mu_;
  std::string mounted_;
  bool fail_, inUse_;
  base::Signal stop_;
};

struct Flow : ::testing::Test {
  testhome::TempHome home;
  AppPtr app;
  std::mutex mu;
  std::vector<std::string> opened;
  std::vector<std::shared_ptr<FakeHost>> hosts;
  std::vector<std::string> points = {"/mnt/vyr/Z", "/mnt/vyr/Y"};
  std::atomic<viewerapp::fuseFinding> fuse{viewerapp::fuseFinding::usable};
  std::string blocker;  // why a drive could not be unmounted again
  bool failMounts = false, inUse = false;
  // While set, finding a mount folder waits for it to fire.
  std::optional<base::Signal> folderHeld;
  int pointCalls = 0;

  void SetUp() override {
    viewerapp::appOptions o;
    o.listLocalFolder = false;
    app = viewerapp::newApp("127.0.0.1", 9, "viewer-00112233aabbccdd", true, std::move(o));
    installSeams(20ms);
  }
  // openDelay: how long a mount must stand before its folder is shown.
  // realOpener: the folder goes to the desktop's opener as in the program.
  void installSeams(base::Duration openDelay, bool realOpener = false) {
    viewerapp::driveSeams s;
    s.fuse = [this] { return fuse.load(); };
    s.unmountBlocker = [this] {
      std::lock_guard lk(mu);
      return blocker;
    };
    s.mountpoint = [this]() -> base::Result<std::string> {
      std::optional<base::Signal> held;
      {
        std::lock_guard lk(mu);
        held = folderHeld;
      }
      if (held) held->wait();
      std::lock_guard lk(mu);
      if (pointCalls >= int(points.size())) return base::fail("no free mount folder");
      return points[std::size_t(pointCalls++)];
    };
    s.makeHost = [this](std::shared_ptr<viewerapp::driveFS>) -> std::shared_ptr<viewerapp::driveHost> {
      std::lock_guard lk(mu);
      hosts.push_back(std::make_shared<FakeHost>(failMounts, inUse));
      return hosts.back();
    };
    s.openFolder = [this](const std::string& f, std::function<void(std::string)>) {
      std::lock_guard lk(mu);
      opened.push_back(f);
    };
    if (realOpener) s.openFolder = viewerapp::defaultDriveSeams().openFolder;
    s.openDelay = openDelay;
    viewerapp::setDriveSeams(*app, std::move(s));
  }
  void TearDown() override {
    viewerapp::setDefaultAppProgram("");
    app->stopDrive();
    EXPECT_TRUE(eventually([] { return viewerapp::driveTasksRunning() == 0; }));
    app.reset();
    EXPECT_TRUE(viewerapp::waitStateWorkIdle(30s));
  }

  std::string msg() {
    std::lock_guard lk(app->mu);
    return app->files.driveMsg;
  }
  std::vector<std::string> openedNow() {
    std::lock_guard lk(mu);
    return opened;
  }
};

TEST_F(Flow, NoFolderStartsNothing) {
  app->mountDrive("");
  EXPECT_EQ(msg(), "Open a remote folder first, then mount it as a drive.");
  EXPECT_EQ(pointCalls, 0);
  EXPECT_TRUE(hosts.empty());
}

// FUSE that is missing, and FUSE that is there but closed to this user,
// are each said with what helps: installing the package (and a reboot for
// a driver just installed), or an administrator's leave to open /dev/fuse,
// where neither installing nor a reboot would change anything.
TEST_F(Flow, MissingFuseIsExplainedWithItsCauseAndLogged) {
  struct Case {
    viewerapp::fuseFinding found;
    std::vector<std::string> says, never;
  } const cases[] = {
      {viewerapp::fuseFinding::missing, {"fuse3 package", "sudo apt install fuse3", "reboot once"}, {"administrator"}},
      {viewerapp::fuseFinding::notPermitted,
       {"may not open /dev/fuse", "permission denied", "administrator"},
       {"reboot", "Install", "not available"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says.front());
    fuse = c.found;
    app->mountDrive("/share");
    const std::string text = viewerapp::driveMissingText(c.found, "fuse3");
    EXPECT_EQ(msg(), text);
    for (const auto& s : c.says) EXPECT_NE(text.find(s), std::string::npos) << s << " in: " << text;
    for (const auto& s : c.never) EXPECT_EQ(text.find(s), std::string::npos) << s << " in: " << text;
    const std::string logged = app->logSnapshot().back();
    EXPECT_TRUE(logged.starts_with("network drive: driver missing \u2014")) << logged;
    EXPECT_NE(logged.find(c.says.back()), std::string::npos) << logged;
    EXPECT_TRUE(hosts.empty());
    EXPECT_TRUE(app->driveMount().empty());
    // The mount that fails later says the same.
    EXPECT_EQ(viewerapp::driveMountFailedText(c.found, "fuse3"), text);
  }
  EXPECT_EQ(viewerapp::driveMissingText(viewerapp::fuseFinding::usable), "");
}

// What an open of /dev/fuse that failed says: refused to this user
// (permissions, or a container's list of devices), or not there at all.
TEST(FuseCheck, TheDevicesRefusalIsToldFromItsAbsence) {
  EXPECT_EQ(viewerapp::fuseDeviceFinding(EACCES), viewerapp::fuseFinding::notPermitted);
  EXPECT_EQ(viewerapp::fuseDeviceFinding(EPERM), viewerapp::fuseFinding::notPermitted);
  for (const int err : {ENOENT, ENODEV, ENXIO, EIO})
    EXPECT_EQ(viewerapp::fuseDeviceFinding(err), viewerapp::fuseFinding::missing) << err;
}

// The same with this machine's /dev/fuse where it is closed to normal
// users (a container's, root's alone): opened by one, it is refused, and
// that is told as such, not as FUSE missing.
TEST(FuseCheck, ADeviceClosedToThisUserIsNotPermittedNotMissing) {
  struct stat st {};
  if (::stat("/dev/fuse", &st) != 0) GTEST_SKIP() << "there is no /dev/fuse here";
  if ((st.st_mode & 0006) == 0006) GTEST_SKIP() << "/dev/fuse is open to every user here";
  if (::geteuid() != 0) {
    const int fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fd >= 0) {
      ::close(fd);
      GTEST_SKIP() << "this user may open /dev/fuse";
    }
    EXPECT_EQ(viewerapp::fuseDeviceFinding(errno), viewerapp::fuseFinding::notPermitted) << std::strerror(errno);
    return;
  }
  // As a normal user, in a child (only system calls after the fork).
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(10);
    const int fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
    if (fd >= 0) ::_exit(11);
    ::_exit(static_cast<int>(viewerapp::fuseDeviceFinding(errno)));
  }
  ASSERT_GT(pid, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_NE(WEXITSTATUS(status), 10) << "the child could not become a normal user";
  ASSERT_NE(WEXITSTATUS(status), 11) << "a normal user opened /dev/fuse";
  EXPECT_EQ(WEXITSTATUS(status), static_cast<int>(viewerapp::fuseFinding::notPermitted));
}

// Where a drive could not be unmounted again (fusermount3 refuses a normal
// user's unmount without /etc/mtab), Mount asks first: nothing is mounted,
// no folder is taken, and the card says why.
TEST_F(Flow, AMountThatCouldNotBeUnmountedAgainIsNotMade) {
  blocker = std::string(viewerapp::kDriveNoMtab);
  app->setDriveMsg("old text");
  app->mountDrive("/share");
  EXPECT_EQ(msg(), uitext::FillTexts(viewerapp::kDriveWouldStick, {viewerapp::kDriveNoMtab}));
  EXPECT_EQ(pointCalls, 0) << "a mount folder was taken";
  EXPECT_TRUE(hosts.empty());
  EXPECT_TRUE(app->driveMount().empty());
  EXPECT_FALSE(app->startDrive("/share"));
  EXPECT_TRUE(hosts.empty());
  // Once nothing stands in the way, Mount mounts.
  blocker.clear();
  app->mountDrive("/share");
  EXPECT_EQ(app->driveMount(), "/mnt/vyr/Z");
  EXPECT_EQ(msg(), "");
}

// While a mount starts (finding its folder may wait on other viewers'
// drives), the card shows it; the start's end, or an unmount meanwhile,
// ends that.
TEST_F(Flow, AMountShowsWhileItStartsUntilItStandsOrIsCalledOff) {
  for (const bool calledOff : {false, true}) {
    SCOPED_TRACE(calledOff ? "called off" : "mounted");
    base::Signal release;
    {
      std::lock_guard lk(mu);
      folderHeld = release;
    }
    EXPECT_FALSE(app->driveMounting());
    std::thread mounting([&] { app->mountDrive("/share"); });
    EXPECT_TRUE(eventually([&] { return app->driveMounting(); }));
    EXPECT_TRUE(app->driveMount().empty());
    if (calledOff) {
      app->unmountDrive();
      EXPECT_FALSE(app->driveMounting()) << "still shown as mounting after the unmount";
    }
    {
      std::lock_guard lk(mu);
      folderHeld.reset();
    }
    release.fire();
    mounting.join();
    EXPECT_FALSE(app->driveMounting());
    EXPECT_EQ(app->driveMount().empty(), calledOff);
    EXPECT_EQ(msg(), "");
    app->stopDrive();
    EXPECT_TRUE(eventually([] { return viewerapp::driveTasksRunning() == 0; }));
  }
}

// An unmount that found a program still inside the drive (it could only
// detach it) says so on the card: that program's folder is gone for it.
TEST_F(Flow, AnUnmountThatFoundTheDriveInUseSaysSo) {
  inUse = true;
  app->mountDrive("/share");
  ASSERT_EQ(app->driveMount(), "/mnt/vyr/Z");
  app->unmountDrive();
  EXPECT_TRUE(eventually([] { return viewerapp::driveTasksRunning() == 0; }));
  EXPECT_EQ(msg(), viewerapp::kDriveDetachedInUse);
}

// Every text the drive card may show has its row in the tables.
TEST(DriveTexts, EveryOneIsInTheTables) {
  uitext::Set("sv");
  for (const std::string_view k :
       {viewerapp::kDriveNoFolder, viewerapp::kDriveStartFailed, viewerapp::kDriveMountFailed,
        viewerapp::kDriveOpenFailed, viewerapp::kDriveLeftMounted, viewerapp::kDriveWouldStick,
        viewerapp::kDriveDetachedInUse, viewerapp::kDriveMounting, viewerapp::kDriveMountingNote,
        viewerapp::kFuseMissing, viewerapp::kFuseNotPermitted, viewerapp::kDriveNoMtab,
        viewerapp::kDriveUnmountRefused, std::string_view("no free mount folder")})
    EXPECT_NE(uitext::T(k), k) << "no row for: " << k;
  uitext::Set("en");
}

TEST_F(Flow, NoFreeFolder) {
  points.clear();
  app->mountDrive("/share");
  EXPECT_EQ(msg(), "Could not start the drive: no free mount folder");
  EXPECT_TRUE(hosts.empty());
}

TEST_F(Flow, MountOpensTheFolderAndUnmountClearsIt) {
  app->setDriveMsg("old text");
  app->mountDrive("/share");
  EXPECT_EQ(app->driveMount(), "/mnt/vyr/Z");
  EXPECT_EQ(openedNow(), (std::vector<std::string>{"/mnt/vyr/Z"}));
  EXPECT_EQ(msg(), "");
  ASSERT_TRUE(eventually([&] { return !hosts.empty() && hosts[0]->mounted() == "/mnt/vyr/Z"; }));
  EXPECT_EQ(viewerapp::driveTasksRunning(), 1);

  app->setDriveMsg("still here");
  app->unmountDrive();
  EXPECT_TRUE(app->driveMount().empty());  // at once
  EXPECT_EQ(hosts[0]->unmounts.load(), 1);
  EXPECT_TRUE(eventually([&] { return msg().empty(); }));  // when the task returns
  EXPECT_TRUE(eventually([] { return viewerapp::driveTasksRunning() == 0; }));
  EXPECT_EQ(app->logSnapshot().back(), "network drive unmounted");
  app->openDrive();  // nothing mounted: nothing opened
  EXPECT_EQ(openedNow().size(), 1u);
}

// "Open folder" that cannot show the folder says so on the card, with the
// reason and where the folder is: no opener on this machine, or one that
// fails (a script in its place).
TEST_F(Flow, AFolderThatCannotBeShownIsSaidOnTheCard) {
  const std::filesystem::path bin = home.root() / "bin";
  std::filesystem::create_directories(bin);
  std::ofstream(bin / "none") << "#!/bin/sh\nexit 3\n";
  std::filesystem::permissions(bin / "none", std::filesystem::perms::owner_all);
  installSeams(20ms, true);
  struct Case {
    std::string program, why;
  } cases[] = {
      {(bin / "missing").string(), "no program that opens files and folders was found (xdg-open is missing)"},
      {(bin / "none").string(), "no application is set up to open it"},
  };
  viewerapp::setDefaultAppProgram(cases[0].program);  // the mount shows its folder too
  app->mountDrive("/share");
  ASSERT_EQ(app->driveMount(), "/mnt/vyr/Z");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    app->setDriveMsg("");
    viewerapp::setDefaultAppProgram(c.program);
    app->openDrive();
    EXPECT_TRUE(eventually([&] {
      return msg() == "Could not open the drive's folder \u2014 " + c.why + ". Open /mnt/vyr/Z in your file manager.";
    })) << msg();
  }
}

TEST_F(Flow, AFailedMountLeavesItsMessage) {
  // The failing mount's task must get to run within the wait before the
  // folder would be shown, also on a loaded machine.
  installSeams(5s);
  failMounts = true;
  app->mountDrive("/share");
  EXPECT_TRUE(eventually([&] { return msg() == viewerapp::kDriveMountFailed; }));
  EXPECT_TRUE(app->driveMount().empty());
  EXPECT_TRUE(openedNow().empty());
  EXPECT_EQ(std::string(viewerapp::kDriveMountFailed).find("\n\n"), std::string::npos);

  // When the check fails after the mount did, the message says what is missing.
  fuse = viewerapp::fuseFinding::missing;
  ASSERT_TRUE(app->startDrive("/share"));
  EXPECT_TRUE(eventually([&] { return msg() == viewerapp::driveMissingText(viewerapp::fuseFinding::missing); }));
}

TEST_F(Flow, ASecondMountReplacesTheFirst) {
  ASSERT_EQ(app->startDrive("/a").value(), "/mnt/vyr/Z");
  ASSERT_TRUE(eventually([&] { return hosts.size() == 1 && !hosts[0]->mounted().empty(); }));
  ASSERT_EQ(app->startDrive("/b").value(), "/mnt/vyr/Y");
  EXPECT_EQ(hosts[0]->unmounts.load(), 1);
  // The first task ends and leaves the second mount's record alone.
  EXPECT_TRUE(eventually([] { return viewerapp::driveTasksRunning() == 1; }));
  EXPECT_EQ(app->driveMount(), "/mnt/vyr/Y");
  {
    std::lock_guard lk(app->files.drive->mu);
    EXPECT_EQ(app->files.drive->base, "/b");
    EXPECT_EQ(app->files.drive->host, hosts[1]);
  }
  app->stopDrive();
  EXPECT_EQ(hosts[1]->unmounts.load(), 1);
}

TEST_F(Flow, AModelThatGoesAwayUnmountsItsDrive) {
  ASSERT_TRUE(app->startDrive("/a"));
  auto first = hosts.at(0);
  app.reset();
  EXPECT_EQ(first->unmounts.load(), 1);
  EXPECT_TRUE(eventually([] { return viewerapp::driveTasksRunning() == 0; }));
  // TearDown needs a model.
  viewerapp::appOptions o;
  o.listLocalFolder = false;
  app = viewerapp::newApp("127.0.0.1", 9, "viewer-00112233aabbccdd", true, std::move(o));
}

TEST(MountFolders, FirstFreeFromZDown) {
  testhome::TempHome home;
  const std::string root = viewerapp::driveFolderRoot();
  EXPECT_EQ(root, (home.runtime() / "VYR" / "drives").string());
  // Z holds a file (in use), Y is not a folder: X is the first free one.
  fs::create_directories(root + "/Z");
  std::ofstream(root + "/Z/busy") << "x";
  std::ofstream(root + "/Y") << "not a folder";
  auto x = viewerapp::driveMountpoint();
  ASSERT_TRUE(x) << x.error().message();
  EXPECT_EQ(*x, root + "/X");
  EXPECT_TRUE(fs::is_directory(*x));
  struct stat st {};
  ASSERT_EQ(::stat(x->c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // Reserved while its drive lives: the next one is W.
  auto w = viewerapp::driveMountpoint();
  ASSERT_TRUE(w);
  EXPECT_EQ(*w, root + "/W");
  viewerapp::releaseMountpoint(*x);
  EXPECT_FALSE(fs::exists(*x));  // the empty folder goes with its drive
  std::vector<std::string> taken;
  for (;;) {
    auto p = viewerapp::driveMountpoint();
    if (!p) {
      EXPECT_EQ(p.error().message(), "no free mount folder");
      break;
    }
    taken.push_back(*p);
    ASSERT_LE(taken.size(), 20u);
  }
  EXPECT_EQ(taken.size(), 20u - 2 - 1);  // Z, Y and W stay taken
  EXPECT_EQ(taken.back(), root + "/G");
  for (const auto& p : taken) viewerapp::releaseMountpoint(p);
  viewerapp::releaseMountpoint(*w);

  // Without a runtime folder the cache folder holds them.
  home.set("XDG_RUNTIME_DIR", std::nullopt);
  EXPECT_EQ(viewerapp::driveFolderRoot(), (home.cache() / "VYR" / "drives").string());
}

// Without a runtime or a cache folder the mount folders live in the shared
// temporary folder, inside a folder of this user's own that nobody else can
// enter; one that another user made first, or that others may enter, is
// refused.
TEST(MountFolders, TheTemporaryFallbackIsPrivateToThisUser) {
  testhome::TempHome home;
  home.set("XDG_RUNTIME_DIR", std::nullopt);
  home.set("XDG_CACHE_HOME", std::nullopt);
  home.set("HOME", std::nullopt);
  const fs::path own = home.tmp() / ("vyr-" + std::to_string(::getuid()));
  EXPECT_EQ(viewerapp::driveFolderRoot(), (own / "drives").string());
  auto first = viewerapp::driveMountpoint();
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(*first, (own / "drives" / "Z").string());
  struct stat st {};
  ASSERT_EQ(::lstat(own.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  viewerapp::releaseMountpoint(*first);

  // What another user may have left in the shared folder, under both the
  // private folder's name and the name of a shared one.
  struct Case {
    const char* what;
    bool otherOwner;
    mode_t mode;
  } cases[] = {{"made by another user", true, 0777}, {"open to others", false, 0755}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.otherOwner && ::geteuid() != 0) continue;  // only root can give a folder away
    fs::remove_all(own);
    for (const fs::path& d : {own, home.tmp() / "VYR"}) {
      fs::create_directories(d / "drives");
      ASSERT_EQ(::chmod(d.c_str(), c.mode), 0);
      if (c.otherOwner) {
        ASSERT_EQ(::chown(d.c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chown((d / "drives").c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chmod((d / "drives").c_str(), 0777), 0);
      }
    }
    auto p = viewerapp::driveMountpoint();
    if (p) viewerapp::releaseMountpoint(*p);
    ASSERT_FALSE(p) << "mount folder accepted: " << *p;
    EXPECT_EQ(p.error().message(), "folder " + own.string() + " is not private to this user");
    fs::remove_all(home.tmp() / "VYR");
  }
}

}  // namespace
