// The remote drive mounted for real: a session on the loopback to the host
// double, which serves a temporary folder, and ordinary tools run on the
// mounted folder as child processes (never through a shell). The tests run
// in a mount namespace of their own when the process may make one, and are
// skipped, with the reason, where FUSE cannot mount.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/subprocess.hpp"
#include "dbg/quiet.hpp"
#include "testkit/host/files_host.hpp"
#include "testkit/host/host_double.hpp"
#include "testkit/media/fake_clipboard.hpp"
#include "testkit/media/fake_player.hpp"
#include "tests/base/temp_home.hpp"
#include "tests/drive/memhost.hpp"
#include "viewerapp/drive/drive.hpp"
#include "viewerapp/drive/drivefuse.hpp"
#include "viewerapp/session/e2e_viewer.hpp"
#include "viewerapp/session/model.hpp"
#include "viewerapp/session/prefs.hpp"
#include "viewerapp/session/registry.hpp"
#include "viewerapp/session/state_work.hpp"

extern char** environ;

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using viewerapp::App;
using viewerapp::AppPtr;

constexpr const char* kChildVar = "VYR_DRIVE_TEST_CHILD_MOUNT";

// The child of the killed-viewer test: mounts an in-memory host at the
// folder it is given and serves it until it is killed.
[[noreturn]] void serveAsChild(const char* folder) {
  auto host = std::make_shared<drivetest::MemHost>();
  host->addFile("inside.txt", "served by a process that will be killed");
  auto fsys = std::make_shared<viewerapp::driveFS>(host, "/");
  viewerapp::fuseHost h(fsys);
  (void)h.mount(folder);
  ::_exit(3);
}

// This test program's own file, for the killed-viewer test to start a copy
// of itself. The build names it; when the program was moved, /proc/self/exe
// is read here, before the mount namespace below changes: from inside a new
// namespace under chroot the kernel reports a path outside the root.
std::string selfPath;

// Before main and before any thread: the child's own work, else a private
// mount namespace, so that no mount of these tests is seen outside.
const bool earlySetup = [] {
  if (const char* f = std::getenv(kChildVar)) serveAsChild(f);
  std::error_code ec;
  if (fs::is_regular_file(DRIVE_TESTS_EXE, ec)) {
    selfPath = DRIVE_TESTS_EXE;
  } else {
    selfPath = fs::read_symlink("/proc/self/exe", ec).string();
  }
  if (::geteuid() == 0 && ::unshare(CLONE_NEWNS) == 0) {
    // Under a chroot whose root is not a mount point "/" cannot be marked;
    // every mount this namespace sees is marked on its own then.
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      for (const auto& m : viewerapp::mountTable()) (void)::mount("none", m.path.c_str(), nullptr, MS_PRIVATE, nullptr);
    }
  }
  return true;
}();

// fusermount3 takes down the drive of a killed viewer only where the root
// is a mount point: its check runs in a namespace of its own and must mark
// "/" private first, which fails under a chroot of a plain folder.
bool rootIsAMountPoint() { return viewerapp::isMountPoint("/"); }

bool deadMount(const std::string& folder) {
  struct stat st {};
  return ::lstat(folder.c_str(), &st) != 0 && errno == ENOTCONN;
}

// The processes whose parent is the given one and whose name is the given
// one, from /proc.
std::vector<pid_t> childrenNamed(pid_t parent, const std::string& name) {
  std::vector<pid_t> out;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string n = e.path().filename().string();
    if (n.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(e.path() / "stat");
    std::string line;
    if (!std::getline(in, line)) continue;
    // "pid (comm) state ppid ...": the name may hold blanks and brackets.
    const auto open = line.find('('), close = line.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    std::istringstream rest(line.substr(close + 1));
    std::string state;
    long ppid = 0;
    if (line.substr(open + 1, close - open - 1) == name && (rest >> state >> ppid) && ppid == parent)
      out.push_back(static_cast<pid_t>(std::stol(n)));
  }
  return out;
}

template <class Pred>
bool eventually(Pred pred, std::chrono::milliseconds limit = 60s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Runs a tool without a shell; its exit code and standard output.
base::RunResult run(std::vector<std::string> argv) {
  base::RunOptions opts;
  opts.timeout = 60s;
  opts.maxOutput = 1 << 20;
  auto r = base::runProgram(argv, opts);
  if (!r) {
    ADD_FAILURE() << argv[0] << ": " << r.error().message();
    return {};
  }
  return *r;
}

std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeFile(const fs::path& p, const std::string& data) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << data;
}

std::string randomBytes(std::size_t n, unsigned seed) {
  std::mt19937 g(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(g());
  return s;
}

// Two folder trees hold the same names and bytes.
void expectSameTree(const fs::path& a, const fs::path& b) {
  std::vector<std::string> na, nb;
  for (auto& e : fs::recursive_directory_iterator(a)) na.push_back(fs::relative(e.path(), a).string());
  for (auto& e : fs::recursive_directory_iterator(b)) nb.push_back(fs::relative(e.path(), b).string());
  std::sort(na.begin(), na.end());
  std::sort(nb.begin(), nb.end());
  ASSERT_EQ(na, nb);
  for (const auto& n : na) {
    if (fs::is_regular_file(a / n)) {
      EXPECT_TRUE(readAll(a / n) == readAll(b / n)) << n;
    }
  }
}

// Why mounts cannot be tested here; empty when they can. Found once by a
// real mount of an in-memory host.
std::string fuseUnavailable() {
  static const std::string reason = [] () -> std::string {
    if (!viewerapp::fuseInstalled())
      return "FUSE is not usable here (libfuse3, fusermount3 or /dev/fuse missing)";
    testhome::TempHome home;
    const std::string dir = (home.root() / "probe").string();
    fs::create_directories(dir);
    auto fsys = std::make_shared<viewerapp::driveFS>(std::make_shared<drivetest::MemHost>(), "/");
    viewerapp::fuseHost h(fsys);
    base::Status st;
    std::atomic<bool> done{false};
    std::thread t([&] {
      st = h.mount(dir);
      done = true;
    });
    const bool mounted = eventually([&] { return done || viewerapp::isMountPoint(dir); }, 20s) && !done;
    h.unmount();
    t.join();
    if (!mounted) return "FUSE cannot mount here: " + (st ? std::string("no mount appeared") : st.error().message());
    return {};
  }();
  return reason;
}

class DriveMount : public ::testing::Test {
 protected:
  void SetUp() override {
    if (auto why = fuseUnavailable(); !why.empty()) GTEST_SKIP() << why;
    forgetProcessState();
    fs::create_directories(hostDir());
    fs::create_directories(localDir());
    files = std::make_unique<testkit::FileHost>(hostDir());
    files->serve(host);
  }

  void TearDown() override {
    if (app) {
      app->stopDrive();
      app->disconnect();
    }
    EXPECT_TRUE(eventually([] { return viewerapp::driveTasksRunning() == 0; }));
    host.stop();
    if (files) files->stop();
    app.reset();
    EXPECT_TRUE(viewerapp::waitStateWorkIdle(60s));
    forgetProcessState();
  }

  static void forgetProcessState() {
    viewerapp::testing::resetPrefsProcessState();
    viewerapp::testing::forgetE2EKeyStore();
    viewerapp::testing::resetSessionRegistries();
  }

  fs::path hostDir() const { return home.root() / "host"; }
  fs::path localDir() const { return home.root() / "local"; }

  // A model connected to the host double, its drive shown to a recorder
  // instead of the desktop's file manager.
  void connect() {
    viewerapp::appOptions o;
    o.clipboard = clip;
    o.openPlayer = opener.opener();
    o.listLocalFolder = false;
    app = viewerapp::newApp(host.ip(), host.port(), "viewer-00112233aabbccdd", true, std::move(o));
    auto s = viewerapp::defaultDriveSeams();
    s.openFolder = [this](const std::string& f, std::function<void(std::string)>) {
      std::lock_guard lk(openedMu);
      opened.push_back(f);
    };
    viewerapp::setDriveSeams(*app, std::move(s));
    app->connect();
    ASSERT_TRUE(eventually([&] {
      std::lock_guard lk(app->mu);
      return app->cli && app->state == viewerapp::stConnected;
    }));
  }

  // Mounts the remote folder and waits until the system shows the mount.
  std::string mount(const std::string& folder) {
    app->mountDrive(folder);
    const std::string mp = app->driveMount();
    EXPECT_FALSE(mp.empty()) << driveMsg();
    EXPECT_TRUE(eventually([&] { return viewerapp::isMountPoint(mp); }));
    return mp;
  }

  std::string driveMsg() {
    std::lock_guard lk(app->mu);
    return app->files.driveMsg;
  }

  testhome::TempHome home;  // first: the rest may use its folders
  testkit::HostDouble host;
  std::unique_ptr<testkit::FileHost> files;
  std::shared_ptr<testkit::media::FakeClipboard> clip = std::make_shared<testkit::media::FakeClipboard>();
  testkit::media::FakeOpener opener;
  AppPtr app;
  std::mutex openedMu;
  std::vector<std::string> opened;
};

TEST_F(DriveMount, OrdinaryToolsWorkAndTheHostSeesTheirWork) {
  writeFile(hostDir() / "top.txt", "top of the share\n");
  writeFile(hostDir() / "docs" / "a.txt", "hello");
  writeFile(hostDir() / "docs" / "sub" / "b.bin", randomBytes(300000, 1));
  connect();
  const std::string mp = mount("/");
  ASSERT_FALSE(mp.empty());
  EXPECT_TRUE(mp.starts_with((home.runtime() / "VYR" / "drives").string())) << mp;
  {
    std::lock_guard lk(openedMu);
    EXPECT_EQ(opened, std::vector<std::string>{mp});
  }
  EXPECT_EQ(driveMsg(), "");

  auto ls = run({"ls", "-la", mp});
  EXPECT_EQ(ls.exitCode, 0);
  EXPECT_NE(ls.out.find(" docs\n"), std::string::npos) << ls.out;
  EXPECT_NE(ls.out.find(" top.txt\n"), std::string::npos) << ls.out;
  EXPECT_NE(ls.out.find("drwxr-xr-x"), std::string::npos) << ls.out;
  EXPECT_NE(ls.out.find("-rw-r--r--"), std::string::npos) << ls.out;

  auto cat = run({"cat", mp + "/docs/a.txt"});
  EXPECT_EQ(cat.exitCode, 0);
  EXPECT_EQ(cat.out, "hello");

  // Files belong to the user who mounted.
  auto st = run({"stat", "-c", "%s %u %g %a %F", mp + "/top.txt"});
  EXPECT_EQ(st.out, fmt::format("17 {} {} 644 regular file\n", ::getuid(), ::getgid()));
  st = run({"stat", "-c", "%u %g %a %F", mp + "/docs"});
  EXPECT_EQ(st.out, fmt::format("{} {} 755 directory\n", ::getuid(), ::getgid()));

  // Out of the drive, and into it.
  EXPECT_EQ(run({"cp", "-r", mp + "/docs", (localDir() / "out").string()}).exitCode, 0);
  expectSameTree(hostDir() / "docs", localDir() / "out");
  writeFile(localDir() / "up" / "one.txt", "one");
  writeFile(localDir() / "up" / "deep" / "two.bin", randomBytes(1 << 20, 2));
  writeFile(localDir() / "up" / "deep" / "empty", "");
  EXPECT_EQ(run({"cp", "-r", (localDir() / "up").string(), mp + "/up"}).exitCode, 0);
  expectSameTree(localDir() / "up", hostDir() / "up");
  // Replacing a file cuts it first.
  writeFile(localDir() / "short.txt", "new");
  EXPECT_EQ(run({"cp", (localDir() / "short.txt").string(), mp + "/top.txt"}).exitCode, 0);
  EXPECT_EQ(readAll(hostDir() / "top.txt"), "new");

  EXPECT_EQ(run({"mkdir", mp + "/made"}).exitCode, 0);
  EXPECT_TRUE(fs::is_directory(hostDir() / "made"));
  EXPECT_EQ(run({"mv", mp + "/up", mp + "/made/moved"}).exitCode, 0);
  EXPECT_FALSE(fs::exists(hostDir() / "up"));
  expectSameTree(localDir() / "up", hostDir() / "made" / "moved");
  EXPECT_EQ(run({"mv", mp + "/made/moved/one.txt", mp + "/renamed.txt"}).exitCode, 0);
  EXPECT_EQ(readAll(hostDir() / "renamed.txt"), "one");
  EXPECT_EQ(run({"rm", "-r", mp + "/made"}).exitCode, 0);
  EXPECT_FALSE(fs::exists(hostDir() / "made"));
  EXPECT_EQ(run({"rm", mp + "/renamed.txt"}).exitCode, 0);
  EXPECT_FALSE(fs::exists(hostDir() / "renamed.txt"));
  // Nothing was left behind on the host under another name.
  std::vector<std::string> left;
  for (auto& e : fs::directory_iterator(hostDir())) left.push_back(e.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"docs", "top.txt"}));

  // df shows the host's volume as the host reports it.
  auto df = run({"df", "-B1", "--output=size,avail", mp});
  EXPECT_EQ(df.exitCode, 0) << df.out;
  struct statvfs v {};
  ASSERT_EQ(::statvfs(hostDir().c_str(), &v), 0);
  const std::uint64_t total = std::uint64_t(v.f_blocks) * v.f_frsize / 4096 * 4096;
  std::istringstream lines(df.out);
  std::string header;
  std::getline(lines, header);
  std::uint64_t size = 0, avail = 0;
  lines >> size >> avail;
  EXPECT_EQ(size, total) << df.out;
  EXPECT_GT(avail, 0u);
  EXPECT_LE(avail, size);
}

// A file opened only for writing is written past the page cache, each call
// straight to the host; one opened for reading keeps the cache. Writes of
// odd sizes from an unaligned buffer, at offsets out of order and over each
// other, land on the host byte for byte (none lost, doubled or moved); the
// file then reads back the same through the drive with odd read sizes and
// through a shared mapping.
TEST_F(DriveMount, WriteOnlyAndReadingOpensKeepEveryByteInPlace) {
  connect();
  const std::string mp = mount("/");
  ASSERT_FALSE(mp.empty());
  const std::string pattern = randomBytes((3 << 20) + 1, 7);
  const std::string other = randomBytes(pattern.size(), 8);
  // (offset, length) pieces covering the file; the last two rewrite parts
  // of earlier ones with other bytes.
  const std::pair<std::size_t, std::size_t> pieces[] = {
      {1 << 20, (1 << 20) + 3}, {0, 1}, {1, 4095}, {4096, 4097}, {8193, 300000},
      {308193, (1 << 20) - 308193}, {(2 << 20) + 3, (1 << 20) - 2}, {5000, 70000}, {(1 << 20) - 7, 20}};
  std::string model(pattern.size(), '\0');
  const std::string path = mp + "/written.bin";
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  std::vector<char> buf((3 << 20) + 64);
  for (std::size_t i = 0; i < std::size(pieces); i++) {
    const auto [off, len] = pieces[i];
    const std::string& src = i < 7 ? pattern : other;
    char* at = buf.data() + 1 + off % 61;  // never page-aligned the same way twice
    std::memcpy(at, src.data() + off, len);
    ASSERT_EQ(::pwrite(fd, at, len, off_t(off)), ssize_t(len)) << off << ": " << std::strerror(errno);
    model.replace(off, len, src, off, len);
  }
  ASSERT_EQ(::close(fd), 0);
  EXPECT_TRUE(readAll(hostDir() / "written.bin") == model);

  const int rd = ::open(path.c_str(), O_RDONLY);
  ASSERT_GE(rd, 0) << std::strerror(errno);
  std::string back;
  for (std::size_t step = 1; back.size() < model.size(); step = step * 3 + 5) {
    std::vector<char> chunk(std::min<std::size_t>(step, 1 << 20));
    const ssize_t n = ::read(rd, chunk.data(), chunk.size());
    ASSERT_GT(n, 0) << back.size();
    back.append(chunk.data(), std::size_t(n));
  }
  std::vector<char> tail(16);
  EXPECT_EQ(::read(rd, tail.data(), tail.size()), 0);
  EXPECT_TRUE(back == model);
  void* map = ::mmap(nullptr, model.size(), PROT_READ, MAP_SHARED, rd, 0);
  ASSERT_NE(map, MAP_FAILED) << std::strerror(errno);
  EXPECT_EQ(std::memcmp(map, model.data(), model.size()), 0);
  ::munmap(map, model.size());
  ::close(rd);
}

TEST_F(DriveMount, BadNamesAreLeftOutAndNoSpaceIsInvented) {
  writeFile(hostDir() / "real.txt", "real");
  connect();
  testkit::FileFaults f;
  for (std::string bad : {std::string("a/b"), std::string("nul\0name", 8), std::string("."), std::string(".."),
                          std::string("back\\slash")})
    f.extraEntries.push_back(wire::DirEntry{.Name = bad, .Size = 1});
  f.fsxErrors["fsx-statfs"] = "not supported";
  files->setFaults(f);
  const std::string mp = mount("/");
  auto ls = run({"ls", "-a1", mp});
  EXPECT_EQ(ls.exitCode, 0);
  EXPECT_EQ(ls.out, ".\n..\nreal.txt\n");
  auto df = run({"df", "-B1", "--output=size,avail", mp});
  std::istringstream lines(df.out);
  std::string header;
  std::getline(lines, header);
  std::string size, avail;
  lines >> size >> avail;
  EXPECT_TRUE(size == "0" && (avail == "0" || avail == "-")) << df.out;
}

TEST_F(DriveMount, AKilledSessionFailsCallsAndUnmountIsClean) {
  writeFile(hostDir() / "a.txt", "a");
  connect();
  auto hs = host.nextSession(30s);
  ASSERT_TRUE(hs);
  const std::string mp = mount("/");
  EXPECT_EQ(run({"cat", mp + "/a.txt"}).out, "a");
  hs->abort();
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lk(app->mu);
    return app->cli == nullptr;
  }));
  // A dropped session does not unmount; the drive's calls fail meanwhile.
  EXPECT_TRUE(viewerapp::isMountPoint(mp));
  EXPECT_NE(run({"ls", mp + "/missing-dir"}).exitCode, 0);
  EXPECT_NE(run({"cat", mp + "/other.txt"}).exitCode, 0);

  app->unmountDrive();
  EXPECT_TRUE(app->driveMount().empty());
  EXPECT_FALSE(viewerapp::isMountPoint(mp));
  EXPECT_TRUE(eventually([] { return viewerapp::driveTasksRunning() == 0; }));
  EXPECT_TRUE(eventually([&] { return !fs::exists(mp); }));  // the empty folder goes too
  EXPECT_EQ(driveMsg(), "");
  EXPECT_EQ(app->logSnapshot().back(), "network drive unmounted");
  EXPECT_EQ(readAll(hostDir() / "a.txt"), "a");
}

// The "fusermount3" programs this process started (the mounts' helpers),
// zombies included.
std::vector<int> mountHelpers() {
  std::vector<int> out;
  const std::string self = std::to_string(::getpid());
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string pid = e.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(e.path() / "stat");
    std::string line;
    if (!std::getline(in, line)) continue;
    const auto close = line.rfind(')');
    if (close == std::string::npos || line.find("(fusermount3)") == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    std::string state, parent;
    if (rest >> state >> parent && parent == self) out.push_back(std::stoi(pid));
  }
  return out;
}

// Each mount has a helper that would take the drive down if the viewer
// died; an unmount ends it, so helpers do not pile up with every mount.
TEST_F(DriveMount, AnUnmountEndsTheMountsHelper) {
  writeFile(hostDir() / "a.txt", "a");
  connect();
  ASSERT_TRUE(mountHelpers().empty());
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const std::string mp = mount("/");
    EXPECT_EQ(mountHelpers().size(), 1u);
    app->unmountDrive();
    EXPECT_FALSE(viewerapp::isMountPoint(mp));
    EXPECT_TRUE(eventually([] { return mountHelpers().empty(); }))
        << mountHelpers().size() << " helper(s) still there";
  }
}

TEST_F(DriveMount, ASecondFolderReplacesTheFirstMount) {
  writeFile(hostDir() / "one" / "1.txt", "1");
  writeFile(hostDir() / "two" / "2.txt", "2");
  connect();
  const std::string first = mount("/one");
  EXPECT_EQ(run({"ls", first}).out, "1.txt\n");
  app->mountDrive("/two");
  const std::string second = app->driveMount();
  ASSERT_FALSE(second.empty());
  EXPECT_TRUE(eventually([&] { return viewerapp::isMountPoint(second); }));
  EXPECT_TRUE(eventually([] { return viewerapp::driveTasksRunning() == 1; }));
  EXPECT_EQ(run({"ls", second}).out, "2.txt\n");
  if (second != first) {
    EXPECT_FALSE(viewerapp::isMountPoint(first));
  }
  EXPECT_EQ(app->driveMount(), second);
}

// A viewer started as a copy of this program that mounts an in-memory host
// at the folder and serves it until it is killed.
pid_t startChildViewer(const std::string& folder) {
  std::vector<std::string> env;
  for (char** e = environ; *e; e++) env.emplace_back(*e);
  env.push_back(std::string(kChildVar) + "=" + folder);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string self = selfPath;
  char* argv[] = {self.data(), nullptr};
  pid_t pid = -1;
  if (::posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv, envp.data()) != 0) return -1;
  return pid;
}

void killAndReap(pid_t pid) {
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status));
}

TEST_F(DriveMount, AKilledViewerLeavesNoMountBehind) {
  ASSERT_FALSE(selfPath.empty()) << "cannot find this test program's own file";
  const std::string mp = viewerapp::driveFolderRoot() + "/Y";
  fs::create_directories(mp);
  const pid_t pid = startChildViewer(mp);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(eventually([&] { return viewerapp::isMountPoint(mp); }));
  EXPECT_EQ(run({"cat", mp + "/inside.txt"}).out, "served by a process that will be killed");
  killAndReap(pid);
  if (rootIsAMountPoint()) {
    // fusermount3 notices the dead viewer and unmounts on its own; on a
    // machine loaded with sanitizer builds that has taken over a minute.
    EXPECT_TRUE(eventually([&] { return !viewerapp::isMountPoint(mp); }, std::chrono::minutes(4)));
  } else {
    // It cannot here: the drive stays, dead, until the next viewer starts.
    EXPECT_TRUE(eventually([&] { return !viewerapp::isMountPoint(mp) || deadMount(mp); }));
    viewerapp::clearDeadDrives();
    EXPECT_FALSE(viewerapp::isMountPoint(mp));
  }
  auto ls = run({"ls", "-a1", mp});
  EXPECT_EQ(ls.exitCode, 0);
  EXPECT_EQ(ls.out, ".\n..\n");
}

// A viewer killed together with its fusermount3 (or where fusermount3
// cannot unmount) leaves a dead drive; the next viewer's start detaches it
// and leaves the live drive of another running viewer alone.
TEST_F(DriveMount, TheNextStartDetachesADeadDriveAndLeavesALiveOne) {
  ASSERT_FALSE(selfPath.empty()) << "cannot find this test program's own file";
  const std::string root = viewerapp::driveFolderRoot();
  const std::string dead = root + "/Y", live = root + "/X";
  fs::create_directories(dead);
  fs::create_directories(live);
  const pid_t killed = startChildViewer(dead);
  ASSERT_GT(killed, 0);
  const pid_t running = startChildViewer(live);
  ASSERT_GT(running, 0);
  ASSERT_TRUE(eventually([&] { return viewerapp::isMountPoint(dead) && viewerapp::isMountPoint(live); }));
  std::vector<pid_t> helpers;
  ASSERT_TRUE(eventually([&] { return !(helpers = childrenNamed(killed, "fusermount3")).empty(); }))
      << "the mount helper waiting to unmount the drive was not found";
  for (pid_t h : helpers) (void)::kill(h, SIGKILL);
  killAndReap(killed);
  ASSERT_TRUE(eventually([&] { return deadMount(dead); }));
  EXPECT_NE(run({"ls", dead}).exitCode, 0);

  EXPECT_EQ(viewerapp::clearDeadDrives(), 1);
  EXPECT_FALSE(viewerapp::isMountPoint(dead));
  EXPECT_EQ(run({"ls", "-a1", dead}).out, ".\n..\n");
  EXPECT_TRUE(viewerapp::isMountPoint(live));
  EXPECT_EQ(run({"cat", live + "/inside.txt"}).out, "served by a process that will be killed");
  EXPECT_EQ(viewerapp::clearDeadDrives(), 0);

  killAndReap(running);
  EXPECT_TRUE(eventually([&] {
    if (viewerapp::isMountPoint(live) && deadMount(live)) viewerapp::clearDeadDrives();
    return !viewerapp::isMountPoint(live);
  }, std::chrono::minutes(4)));
}

}  // namespace
