// The remote drive mounted for real: a session on the loopback to the host
// double, which serves a temporary folder, and ordinary tools run on the
// mounted folder as child processes (never through a shell). The tests run
// in a mount namespace of their own when the process may make one, and are
// skipped, with the reason, where FUSE cannot mount.
#define FUSE_USE_VERSION 31
#include <dirent.h>
#include <fuse.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "base/subprocess.hpp"
#include "base/ending.hpp"
#include "base/tasks.hpp"
#include "dbg/quiet.hpp"
#include "testkit/host/files_host.hpp"
#include "testkit/host/host_double.hpp"
#include "testkit/media/fake_clipboard.hpp"
#include "testkit/media/fake_player.hpp"
#include "tests/base/temp_home.hpp"
#include "tests/drive/memhost.hpp"
#include "tests/views/fixture.hpp"
#include "uitext/uitext.hpp"
#include "viewerapp/drive/drive.hpp"
#include "viewerapp/drive/drivefuse.hpp"
#include "viewerapp/session/e2e_viewer.hpp"
#include "viewerapp/session/model.hpp"
#include "viewerapp/session/prefs.hpp"
#include "viewerapp/session/registry.hpp"
#include "viewerapp/session/state_work.hpp"

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define DRIVE_TESTS_LSAN 1
#endif
#elif defined(__SANITIZE_ADDRESS__)
#define DRIVE_TESTS_LSAN 1
#endif
#ifdef DRIVE_TESTS_LSAN
#include <sanitizer/lsan_interface.h>
#endif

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

constexpr const char* kStallVar = "VYR_DRIVE_TEST_STALL_MOUNT";

// The stalled drive's child: a file system that takes every question and
// never answers it, as another viewer's drive does while its host no
// longer answers. Each question is said on its standard output.
int stallGetattr(const char*, struct stat*, fuse_file_info*) {
  static const char line[] = "drive-stall: asked\n";
  (void)!::write(1, line, sizeof line - 1);
  for (;;) ::pause();
}

[[noreturn]] void stallAsChild(const char* folder) {
  static fuse_operations ops{};
  ops.getattr = stallGetattr;
  std::string name = "vyr-drive-stall";
  char* argv[] = {name.data(), nullptr};
  fuse_args args = FUSE_ARGS_INIT(1, argv);
  struct fuse* f = fuse_new(&args, &ops, sizeof ops, nullptr);
  if (!f || fuse_mount(f, folder) != 0) ::_exit(4);
  static const char line[] = "drive-stall: mounted\n";
  (void)!::write(1, line, sizeof line - 1);
  (void)fuse_loop_mt(f, 0);
  ::_exit(3);
}

// Whether this program made a mount namespace of its own at its start.
bool ownNamespace = false;

// This test program's own file, for the killed-viewer test to start a copy
// of itself. The build names it; when the program was moved, /proc/self/exe
// is read here, before the mount namespace below changes: from inside a new
// namespace under chroot the kernel reports a path outside the root.
std::string selfPath;

// Before main and before any thread: the child's own work, else a private
// mount namespace, so that no mount of these tests is seen outside.
const bool earlySetup = [] {
  if (const char* f = std::getenv(kChildVar)) serveAsChild(f);
  if (const char* f = std::getenv(kStallVar)) stallAsChild(f);
  std::error_code ec;
  if (fs::is_regular_file(DRIVE_TESTS_EXE, ec)) {
    selfPath = DRIVE_TESTS_EXE;
  } else {
    selfPath = fs::read_symlink("/proc/self/exe", ec).string();
  }
  if (::geteuid() == 0 && ::unshare(CLONE_NEWNS) == 0) {
    ownNamespace = true;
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

// The time a look at a mount folder is given where a test counts on a dead
// drive being found: a dead drive answers at once, so the limit only
// bounds a look that never comes back, and a loaded machine (a sanitizer
// build beside busy loops) has taken over the program's 3 s to start the
// look's process and collect it.
constexpr auto kDeadLook = 60s;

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

// Runs a tool without a shell; its exit code and standard output. The
// limit only bounds a tool that never comes back: every call it makes into
// the drive is served by this process, which a sanitizer build beside a
// full machine slows many times over (a copy of a megabyte once took over
// a minute).
base::RunResult run(std::vector<std::string> argv) {
  base::RunOptions opts;
  opts.timeout = 300s;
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

// The kernel's FUSE control folder, which a desktop system mounts and a
// container often lacks. Put in place or hidden for one test, in this
// program's own mount namespace, and put back as it was afterwards; why
// not, when it cannot be.
constexpr const char* kControlFolder = "/sys/fs/fuse/connections";

class controlFolderAs {
 public:
  explicit controlFolderAs(bool present) : was_(viewerapp::isMountPoint(kControlFolder)) {
    if (was_ == present) return;
    if (!ownNamespace) {
      why = std::string("the FUSE control folder is ") + (was_ ? "mounted" : "not mounted") +
            " here and can be changed only in a mount namespace of this program's own, which needs root";
      return;
    }
    if (!change(present)) why = std::string("the FUSE control folder could not be changed: ") + std::strerror(errno);
  }
  ~controlFolderAs() {
    if (viewerapp::isMountPoint(kControlFolder) != was_) (void)change(was_);
  }
  controlFolderAs(const controlFolderAs&) = delete;
  controlFolderAs& operator=(const controlFolderAs&) = delete;

  std::string why;

 private:
  static bool change(bool present) {
    if (present) return ::mount("fusectl", kControlFolder, "fusectl", 0, nullptr) == 0;
    return ::umount2(kControlFolder, MNT_DETACH) == 0;
  }
  bool was_;
};

std::string controlName(bool present) { return present ? "WithControlFolder" : "WithoutControlFolder"; }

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

  // The log says so once, when asked. Not necessarily as its last line: the
  // dropped session's own lines ("session ended", the reconnect loop's) go
  // on in its tasks meanwhile.
  auto unmountedLines = [&] {
    const auto lines = app->logSnapshot();
    return std::count(lines.begin(), lines.end(), "network drive unmounted");
  };
  EXPECT_EQ(unmountedLines(), 0);
  app->unmountDrive();
  EXPECT_EQ(unmountedLines(), 1);
  EXPECT_TRUE(app->driveMount().empty());
  EXPECT_FALSE(viewerapp::isMountPoint(mp));
  EXPECT_TRUE(eventually([] { return viewerapp::driveTasksRunning() == 0; }));
  EXPECT_TRUE(eventually([&] { return !fs::exists(mp); }));  // the empty folder goes too
  EXPECT_EQ(driveMsg(), "");
  EXPECT_EQ(unmountedLines(), 1);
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

// A process's descriptors as "number what", in the order of their numbers;
// a socket is "socket", whichever.
std::vector<std::string> descriptorsOf(const std::string& pid) {
  std::vector<std::pair<int, std::string>> fds;
  std::error_code ec;
  for (fs::directory_iterator it("/proc/" + pid + "/fd", ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code lec;
    std::string target = fs::read_symlink(it->path(), lec).string();
    if (target.starts_with("socket:")) target = "socket";
    fds.emplace_back(std::stoi(it->path().filename().string()), target);
  }
  std::sort(fds.begin(), fds.end());
  std::vector<std::string> out;
  for (const auto& [fd, what] : fds) out.push_back(std::to_string(fd) + " " + what);
  return out;
}

// Each mount has a helper that would take the drive down if the viewer
// died; an unmount ends it, so helpers do not pile up with every mount.
// The helper holds its socket and nothing else of this program (a
// descriptor it kept, such as another drive's socket or device, would
// keep that drive up after its viewer died), and once the drive's task
// has ended this program holds nothing of the drive either.
TEST_F(DriveMount, AnUnmountEndsTheMountsHelper) {
  writeFile(hostDir() / "a.txt", "a");
  connect();
  ASSERT_TRUE(mountHelpers().empty());
  auto fuseDevices = [] {
    int n = 0;
    for (const auto& d : descriptorsOf("self")) n += d.ends_with(" /dev/fuse") ? 1 : 0;
    return n;
  };
  const int devicesBefore = fuseDevices();
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    const std::string mp = mount("/");
    const auto helpers = mountHelpers();
    ASSERT_EQ(helpers.size(), 1u);
    EXPECT_EQ(descriptorsOf(std::to_string(helpers[0])),
              (std::vector<std::string>{"0 /dev/null", "1 /dev/null", "2 /dev/null", "3 socket"}));
    app->unmountDrive();
    EXPECT_FALSE(viewerapp::isMountPoint(mp));
    EXPECT_TRUE(eventually([] { return mountHelpers().empty(); }))
        << mountHelpers().size() << " helper(s) still there";
    EXPECT_TRUE(eventually([] { return viewerapp::driveTasksRunning() == 0; }));
    EXPECT_EQ(fuseDevices(), devicesBefore) << "a drive's device is still open";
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

// libfuse keeps a handle, with a 32 KiB buffer of the listing, for every
// open folder of the drive and frees it only when it handles the kernel's
// release. A mount that ends while folders are open (a file manager showing
// the drive, a shell inside it) or just after one was closed (its release
// still on its way) leaves none of them behind, and its task ends although
// the folders still held keep the kernel's side of the mount alive.
class DriveMountEnds : public DriveMount, public ::testing::WithParamInterface<bool> {
 protected:
  void SetUp() override {
    DriveMount::SetUp();
    if (IsSkipped()) return;
    control_ = std::make_unique<controlFolderAs>(GetParam());
    if (!control_->why.empty()) GTEST_SKIP() << control_->why;
  }
  void TearDown() override {
    DriveMount::TearDown();
    control_.reset();
  }
  std::unique_ptr<controlFolderAs> control_;
};

TEST_P(DriveMountEnds, WithFoldersOpenLeavesNoneOfTheirHandles) {
  writeFile(hostDir() / "one" / "1.txt", "1");
  writeFile(hostDir() / "two" / "2.txt", "2");
  connect();
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const std::string mp = mount("/");
    ASSERT_FALSE(mp.empty());
    DIR* top = ::opendir(mp.c_str());
    ASSERT_NE(top, nullptr) << std::strerror(errno);
    std::vector<std::string> names;
    while (auto* e = ::readdir(top)) names.emplace_back(e->d_name);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", "one", "two"}));
    DIR* sub = ::opendir((mp + "/one").c_str());
    ASSERT_NE(sub, nullptr) << std::strerror(errno);
    EXPECT_NE(::readdir(sub), nullptr);
    EXPECT_EQ(run({"ls", mp + "/two"}).out, "2.txt\n");

    app->unmountDrive();
    EXPECT_TRUE(app->driveMount().empty());
    EXPECT_FALSE(viewerapp::isMountPoint(mp));
    EXPECT_TRUE(eventually([] { return viewerapp::driveTasksRunning() == 0; }, 20s))
        << "the drive's task did not end while this process held two of its folders";
    EXPECT_TRUE(eventually([] { return mountHelpers().empty(); }, 20s));
    // This process held two of its folders: the drive was in use, and the
    // card says so.
    EXPECT_EQ(driveMsg(), viewerapp::kDriveDetachedInUse) << "the mount did not end as an unmount of a drive in use";
    // What the folders held open see once their drive has ended.
    ::rewinddir(sub);
    errno = 0;
    EXPECT_EQ(::readdir(sub), nullptr);
    EXPECT_NE(errno, 0);
    ::closedir(sub);
    ::closedir(top);
  }
#ifdef DRIVE_TESTS_LSAN
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "LeakSanitizer found memory left behind (its report is above)";
#else
  GTEST_SKIP() << "the mounts ended as they should; whether libfuse's folder handles were freed is checked by "
                  "LeakSanitizer, in the ASan build only";
#endif
}

INSTANTIATE_TEST_SUITE_P(ControlFolder, DriveMountEnds, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) { return controlName(i.param); });

// A copy of this program that does the work the variable names at the
// folder, its standard output in the file given (else this program's).
pid_t startSelf(const char* var, const std::string& folder, const std::string& outPath = {}) {
  std::vector<std::string> env;
  for (char** e = environ; *e; e++) env.emplace_back(*e);
  env.push_back(std::string(var) + "=" + folder);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string self = selfPath;
  char* argv[] = {self.data(), nullptr};
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (!outPath.empty()) posix_spawn_file_actions_addopen(&fa, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, self.c_str(), &fa, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0 ? pid : -1;
}

// A viewer started as a copy of this program that mounts an in-memory host
// at the folder and serves it until it is killed.
pid_t startChildViewer(const std::string& folder) { return startSelf(kChildVar, folder); }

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
    viewerapp::clearDeadDrives(kDeadLook);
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

  EXPECT_EQ(viewerapp::clearDeadDrives(kDeadLook), 1);
  EXPECT_FALSE(viewerapp::isMountPoint(dead));
  EXPECT_EQ(run({"ls", "-a1", dead}).out, ".\n..\n");
  EXPECT_TRUE(viewerapp::isMountPoint(live));
  EXPECT_EQ(run({"cat", live + "/inside.txt"}).out, "served by a process that will be killed");
  EXPECT_EQ(viewerapp::clearDeadDrives(kDeadLook), 0);

  killAndReap(running);
  EXPECT_TRUE(eventually([&] {
    if (viewerapp::isMountPoint(live) && deadMount(live)) viewerapp::clearDeadDrives(kDeadLook);
    return !viewerapp::isMountPoint(live);
  }, std::chrono::minutes(4)));
}

// ---- Another viewer's drive that never answers.
//
// A copy of this program mounts a file system in the first mount folder
// ("Z") that takes every question and answers none, as the drive of a
// viewer whose host stopped answering does, or of a viewer that is itself
// stopped. Mount must look at that folder (a dead drive there would be
// detached and the folder used), and may never let the window wait for it.
class DriveStalled : public DriveMount {
 protected:
  void SetUp() override {
    DriveMount::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_FALSE(selfPath.empty()) << "cannot find this test program's own file";
    stalled_ = viewerapp::driveFolderRoot() + "/Z";
    fs::create_directories(stalled_);
    out_ = (home.root() / "stall.out").string();
    pid_ = startSelf(kStallVar, stalled_, out_);
    ASSERT_GT(pid_, 0);
    ASSERT_TRUE(eventually([&] { return readAll(out_).find("drive-stall: mounted") != std::string::npos; }))
        << "the stalled drive did not mount:\n" << readAll(out_);
    ASSERT_TRUE(viewerapp::isMountPoint(stalled_));
  }

  void TearDown() override {
    // Its end answers every question still waiting on it (with an error).
    endStall();
    DriveMount::TearDown();
    if (!stalled_.empty() && viewerapp::isMountPoint(stalled_)) (void)viewerapp::detachMount(stalled_);
  }

  void endStall() {
    if (pid_ <= 0) return;
    killAndReap(std::exchange(pid_, -1));
  }

  // How many questions the stalled drive was asked.
  int asked() const {
    const std::string out = readAll(out_);
    int n = 0;
    for (auto at = out.find("drive-stall: asked"); at != std::string::npos; at = out.find("drive-stall: asked", at + 1))
      n++;
    return n;
  }

  // A connected model whose mount folders are looked at with the time
  // limit given.
  void connectLooking(base::Duration limit) {
    connect();
    auto s = viewerapp::defaultDriveSeams();
    s.openFolder = [](const std::string&, std::function<void(std::string)>) {};
    s.mountpoint = [limit] { return viewerapp::driveMountpoint(limit); };
    viewerapp::setDriveSeams(*app, std::move(s));
  }

  // Runs work on a thread of its own and waits for it; where it does not
  // come back (it waits on the stalled drive), the stalled drive is ended
  // so that it can, and false is returned.
  bool doneWhileStalled(std::function<void()> work) {
    std::atomic<bool> done{false};
    std::thread t([&] {
      work();
      done = true;
    });
    const bool ok = eventually([&] { return done.load(); }, 60s);
    if (!ok) endStall();
    t.join();
    return ok;
  }

  std::string stalled_, out_;
  pid_t pid_ = -1;
};

// The window goes on drawing while Mount waits on the stalled drive: the
// look at that folder is given ten minutes here, so a frame that came back
// at all did not wait on it; the card shows the mount under way. Once the
// stalled viewer ends, its drive is dead, is detached, and the Mount goes
// on in its folder.
TEST_F(DriveStalled, TheWindowDrawsWhileMountLooksAtAnotherViewersStalledDrive) {
  connectLooking(std::chrono::minutes(10));
  {
    std::lock_guard lk(app->mu);
    app->files.remotePath = "/";
  }
  viewtest::Tab tab(app);
  tab.u->tab = viewerapp::secDrive;
  tab.frames(2);
  ASSERT_TRUE(tab.click(&tab.u->mountBtn)) << "no Mount button drawn";
  ASSERT_TRUE(eventually([&] { return asked() > 0; })) << "Mount did not look at the stalled drive's folder";

  ASSERT_TRUE(doneWhileStalled([&] { tab.frames(3); }))
      << "the window's frame waited on the look at another viewer's stalled drive";
  EXPECT_EQ(asked(), 1);
  EXPECT_TRUE(app->driveMount().empty()) << "mounted before the look at the stalled drive came back";
  // The card shows the mount under way, and offers to call it off rather
  // than to mount again.
  EXPECT_TRUE(viewtest::shows(tab, viewerapp::kDriveMounting)) << viewtest::allText(tab);
  EXPECT_FALSE(viewtest::shows(tab, "Mount as drive")) << viewtest::allText(tab);
  EXPECT_FALSE(tab.drawn(&tab.u->mountBtn));
  EXPECT_TRUE(tab.drawn(&tab.u->unmountBtn));

  endStall();
  ASSERT_TRUE(eventually([&] { return app->driveMount() == stalled_; })) << app->driveMount() << " " << driveMsg();
  EXPECT_TRUE(eventually([&] { return viewerapp::isMountPoint(stalled_) && run({"ls", "-a1", stalled_}).exitCode == 0; }));
  tab.frames(2);
  EXPECT_TRUE(viewtest::shows(tab, stalled_));
  EXPECT_EQ(driveMsg(), "");
}

// Unmount while Mount still looks at the stalled drive returns at once and
// calls the Mount off: once the look comes back, nothing is mounted and
// nothing is said.
TEST_F(DriveStalled, AnUnmountWhileMountLooksCallsTheMountOff) {
  connectLooking(std::chrono::minutes(10));
  std::thread mounting([&] { app->mountDrive("/"); });
  ASSERT_TRUE(eventually([&] { return asked() > 0; })) << "Mount did not look at the stalled drive's folder";
  const bool unmounted = doneWhileStalled([&] { app->unmountDrive(); });
  endStall();
  mounting.join();
  EXPECT_TRUE(unmounted) << "Unmount waited on the look at another viewer's stalled drive";
  EXPECT_TRUE(app->driveMount().empty());
  EXPECT_EQ(viewerapp::driveTasksRunning(), 0);
  EXPECT_EQ(driveMsg(), "");
  for (const auto& m : viewerapp::mountTable()) EXPECT_FALSE(m.path.starts_with(viewerapp::driveFolderRoot())) << m.path;
}

// Mount passes the stalled drive's folder over once its look runs out of
// time, and asks that drive nothing more while the first question still
// waits there: no process piles up behind a drive that never answers.
// The next start's clean-up leaves it alone too, and detaches it once its
// viewer has gone.
TEST_F(DriveStalled, AStalledDriveIsPassedOverAndAskedOnlyOnce) {
  connectLooking(300ms);
  const std::string next = viewerapp::driveFolderRoot() + "/Y";
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    std::string mp;
    ASSERT_TRUE(doneWhileStalled([&] { mp = mount("/"); })) << "Mount waited on the stalled drive";
    EXPECT_EQ(mp, next);
    EXPECT_EQ(run({"ls", "-a1", mp}).exitCode, 0);
    app->unmountDrive();
    EXPECT_TRUE(eventually([] { return viewerapp::driveTasksRunning() == 0; }));
  }
  int cleared = -1;
  ASSERT_TRUE(doneWhileStalled([&] { cleared = viewerapp::clearDeadDrives(300ms); }))
      << "the clean-up waited on the stalled drive";
  EXPECT_EQ(cleared, 0);
  EXPECT_TRUE(viewerapp::isMountPoint(stalled_));
  EXPECT_EQ(asked(), 1) << "the stalled drive was asked again while its first question still waited";

  endStall();
  EXPECT_TRUE(eventually([&] {
    (void)viewerapp::clearDeadDrives(kDeadLook);
    return !viewerapp::isMountPoint(stalled_);
  }));
}

// ---- The ways a mount made by a normal user ends.
//
// A copy of this program, run as a normal user (this machine's own user
// when it is not root), mounts a drive through the session model's
// startDrive over an in-memory host, maybe starts a process that holds a
// folder of the drive (as "cd" into it and a listing left open would), and
// ends the drive one way:
// - "unmount": Unmount on the drive card, which waits for nothing;
// - "close": the window's close, which disconnects its sessions and then
//   ends the process through the orderly end within the exit timer's 3 s;
// - "end": the orderly end alone, asked of every task (a signal, the X
//   server gone), within a second and a half.
// This program then checks what is left: no mount, no helper program, no
// task named at the end; the copy's own tests and its LeakSanitizer (in the
// ASan build, after an unmount) must pass too.

constexpr const char* kEndVar = "VYR_DRIVE_TEST_END";
constexpr uid_t kNobody = 65534;

// A process that holds a folder: its working folder, and the folder open
// as its descriptor 3.
pid_t holdFolder(const std::string& folder) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addchdir_np(&fa, folder.c_str());
  posix_spawn_file_actions_addopen(&fa, 3, folder.c_str(), O_RDONLY | O_DIRECTORY, 0);
  std::string prog = "/bin/sleep", arg = "600";
  char* argv[] = {prog.data(), arg.data(), nullptr};
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, prog.c_str(), &fa, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0 ? pid : -1;
}

// A normal user opens /dev/fuse through fusermount3, which opens it with
// the user's rights: where the node is root's only (a container; Debian
// makes it everyone's), this program's own mount namespace gets a node of
// the same device that everyone may open. Empty when users can open it,
// else why not.
std::string fuseDeviceForUsers() {
  static const std::string why = []() -> std::string {
    struct stat st {};
    if (::stat("/dev/fuse", &st) != 0) return "there is no /dev/fuse";
    if ((st.st_mode & 0006) == 0006) return {};
    if (!ownNamespace) return "/dev/fuse is not open to normal users here";
    std::string tmpl = (fs::temp_directory_path() / "vyr-fuse-node-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) return std::string("mkdtemp: ") + std::strerror(errno);
    const std::string node = tmpl + "/fuse";
    std::string err;
    if (::mount("none", tmpl.c_str(), "tmpfs", 0, "mode=0755") != 0) {
      err = std::string("a tmpfs for a /dev/fuse node could not be mounted: ") + std::strerror(errno);
    } else {
      if (::mknod(node.c_str(), S_IFCHR | 0666, st.st_rdev) != 0 || ::chmod(node.c_str(), 0666) != 0)
        err = std::string("a /dev/fuse node could not be made: ") + std::strerror(errno);
      else if (::mount(node.c_str(), "/dev/fuse", nullptr, MS_BIND, nullptr) != 0)
        err = std::string("a /dev/fuse node could not be put in place: ") + std::strerror(errno);
      (void)::umount2(tmpl.c_str(), MNT_DETACH);
    }
    (void)::rmdir(tmpl.c_str());
    return err;
  }();
  return why;
}

// The child's side.
TEST(DriveEndChild, DISABLED_Run) {
  const char* spec = std::getenv(kEndVar);
  if (!spec) GTEST_SKIP() << "runs only as the child of the DriveEnd tests";
  const std::string way = std::string(spec).substr(0, std::string(spec).find(':'));
  const bool hold = std::string(spec).ends_with(":hold");
  if (way == "clear") {
    // The next start of a viewer of the same user.
    std::cout << "drive-end: cleared " << viewerapp::clearDeadDrives(kDeadLook) << std::endl;
    return;
  }
  auto mem = std::make_shared<drivetest::MemHost>();
  mem->addFile("inside.txt", "served");
  mem->addDir("sub");
  viewerapp::appOptions o;
  o.clipboard = std::make_shared<testkit::media::FakeClipboard>();
  testkit::media::FakeOpener opener;
  o.openPlayer = opener.opener();
  o.listLocalFolder = false;
  AppPtr app = viewerapp::newApp("127.0.0.1", 9, "viewer-00112233aabbccdd", true, std::move(o));
  auto seams = viewerapp::defaultDriveSeams();
  seams.makeHost = [mem](std::shared_ptr<viewerapp::driveFS>) -> std::shared_ptr<viewerapp::driveHost> {
    return std::make_shared<viewerapp::fuseHost>(std::make_shared<viewerapp::driveFS>(mem, "/"));
  };
  seams.openFolder = [](const std::string&, std::function<void(std::string)>) {};
  // As a system where nothing is known to stand in the way of the unmount
  // beforehand, which fusermount3 then refuses.
  if (way == "refused") seams.unmountBlocker = [] { return std::string(); };
  viewerapp::setDriveSeams(*app, std::move(seams));
  if (way == "blocked") {
    // Mount on a system whose unmount is known to be refused.
    app->mountDrive("/");
    std::cout << "drive-end: mount point " << app->driveMount() << std::endl;
    for (const auto& m : viewerapp::mountTable())
      if (m.path.starts_with(viewerapp::driveFolderRoot())) std::cout << "drive-end: mounted " << m.path << std::endl;
    std::cout << "drive-end: folder " << (fs::exists(viewerapp::driveFolderRoot() + "/Z") ? "made" : "none")
              << std::endl;
    EXPECT_EQ(viewerapp::driveTasksRunning(), 0);
    std::lock_guard lk(app->mu);
    std::cout << "drive-end: message " << app->files.driveMsg << std::endl;
    return;
  }
  auto mp = app->startDrive("/");
  ASSERT_TRUE(mp) << mp.error().message();
  ASSERT_TRUE(eventually([&] { return viewerapp::isMountPoint(*mp); }, 30s)) << "no mount at " << *mp;
  EXPECT_EQ(run({"cat", *mp + "/inside.txt"}).out, "served");
  std::cout << "drive-end: mounted " << *mp << std::endl;
  for (pid_t h : childrenNamed(::getpid(), "fusermount3")) std::cout << "drive-end: helper " << h << std::endl;
  if (hold) {
    const pid_t holder = holdFolder(*mp + "/sub");
    ASSERT_GT(holder, 0);
    std::cout << "drive-end: holder " << holder << std::endl;
    const std::string cwd = "/proc/" + std::to_string(holder) + "/cwd";
    std::error_code ec;
    ASSERT_TRUE(eventually([&] { return fs::read_symlink(cwd, ec) == *mp + "/sub"; }));
  }
  // A folder listed just before the end.
  EXPECT_EQ(run({"ls", *mp}).out, "inside.txt\nsub\n");
  if (way == "refused") {
    // Where the folder cannot be unmounted: the card says so.
    app->unmountDrive();
    EXPECT_TRUE(eventually([] { return viewerapp::driveTasksRunning() == 0; }, 10s)) << "the drive's task did not end";
    std::lock_guard lk(app->mu);
    std::cout << "drive-end: message " << app->files.driveMsg << std::endl;
    return;
  }
  if (way == "unmount") {
    app->unmountDrive();
    EXPECT_TRUE(eventually([] { return viewerapp::driveTasksRunning() == 0; }, 10s)) << "the drive's task did not end";
    EXPECT_TRUE(eventually([] { return mountHelpers().empty(); }, 10s)) << "the mount's helper did not end";
    std::lock_guard lk(app->mu);
    // A program inside the drive is said on the card: its folder is gone.
    if (hold)
      EXPECT_EQ(app->files.driveMsg, viewerapp::kDriveDetachedInUse) << "the drive in use was not said";
    else
      EXPECT_EQ(app->files.driveMsg, "") << "the mount did not end as an unmount";
    return;
  }
  if (way == "kill") {
    std::cout << "drive-end: killed" << std::endl;
    ::raise(SIGKILL);
  }
  const auto deadline = std::chrono::steady_clock::now() + (way == "close" ? 3000ms : 1500ms);
  if (way == "close") app->disconnect();
  std::cout << "drive-end: ending" << std::endl;
  base::endProcess(0, deadline);
}

enum class endWay { unmount, close, end, kill, refused, blocked };

std::string wayName(endWay w) {
  switch (w) {
    case endWay::unmount: return "unmount";
    case endWay::close: return "close";
    case endWay::end: return "end";
    case endWay::kill: return "kill";
    case endWay::refused: return "refused";
    case endWay::blocked: return "blocked";
  }
  return "?";
}

void PrintTo(endWay w, std::ostream* os) { *os << wayName(w); }

using endCase = std::tuple<endWay, bool /*a folder held*/, bool /*the control folder*/>;

// Whether the process is gone, or ended and waits only to be reaped by
// whoever adopted it.
bool processEnded(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(in, line)) return true;
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// Whether the process is gone altogether: reaped by its parent.
bool processGone(pid_t pid) { return !fs::exists("/proc/" + std::to_string(pid)); }

class DriveEnd : public ::testing::TestWithParam<endCase> {
 protected:
  void SetUp() override {
    if (auto why = fuseUnavailable(); !why.empty()) GTEST_SKIP() << why;
    if (selfPath.empty()) GTEST_SKIP() << "cannot find this test program's own file to run it as a normal user";
    if (::geteuid() == 0) {
      const auto prog = base::findProgram("fusermount3");
      struct stat st {};
      if (!prog || ::stat(prog->c_str(), &st) != 0 || st.st_uid != 0 || !(st.st_mode & S_ISUID))
        GTEST_SKIP() << "fusermount3 is not setuid root here: a normal user cannot mount";
      if (auto why = fuseDeviceForUsers(); !why.empty()) GTEST_SKIP() << "a normal user cannot mount: " << why;
    }
    if (const auto why = viewerapp::userUnmountBlocker(); !why.empty())
      GTEST_SKIP() << "a normal user's drive cannot be unmounted on this system: " << why;
    control_ = std::make_unique<controlFolderAs>(std::get<2>(GetParam()));
    if (!control_->why.empty()) GTEST_SKIP() << control_->why;
    // The user's own folders, which only it may enter, where any user can
    // reach them (the temporary folder of this program may be its own).
    std::string tmpl = "/tmp/vyr-drive-end-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    for (const char* d : {"home", "home/.config", "home/.cache", "home/.local/state", "run", "tmp"})
      fs::create_directories(dir_ / d);
    if (::geteuid() == 0) {
      for (const auto& p : {dir_, dir_ / "home", dir_ / "home/.config", dir_ / "home/.cache", dir_ / "home/.local",
                            dir_ / "home/.local/state", dir_ / "run", dir_ / "tmp"})
        ASSERT_EQ(::chown(p.c_str(), kNobody, kNobody), 0) << std::strerror(errno);
    }
    fs::permissions(dir_, fs::perms::owner_all);
    fs::permissions(dir_ / "run", fs::perms::owner_all);
  }

  void TearDown() override {
    if (holder_ > 0) {
      (void)::kill(holder_, SIGKILL);
      EXPECT_TRUE(eventually([&] { return processEnded(holder_); }, 10s));
    }
    if (!mountpoint_.empty() && viewerapp::isMountPoint(mountpoint_)) viewerapp::detachMount(mountpoint_);
    if (!dir_.empty() && !(!mountpoint_.empty() && viewerapp::isMountPoint(mountpoint_))) {
      std::error_code ec;
      fs::remove_all(dir_, ec);
    }
    control_.reset();
  }

  // Runs the child as the normal user; its exit status and what it wrote.
  std::pair<int, std::string> runChild(const std::string& spec) {
    std::vector<std::string> env;
    for (char** e = environ; *e; e++) {
      const std::string_view v = *e;
      // The shard this program runs as (GTEST_SHARD_INDEX) is not the
      // child's, whose one test would be left out of every shard but one.
      const bool own = v.starts_with("HOME=") || v.starts_with("XDG_") || v.starts_with("TMPDIR=") ||
                       v.starts_with("GTEST_SHARD_INDEX=") || v.starts_with("GTEST_TOTAL_SHARDS=");
      if (!own && !v.starts_with(kEndVar)) env.emplace_back(v);
    }
    env.push_back("HOME=" + (dir_ / "home").string());
    env.push_back("XDG_CONFIG_HOME=" + (dir_ / "home/.config").string());
    env.push_back("XDG_CACHE_HOME=" + (dir_ / "home/.cache").string());
    env.push_back("XDG_STATE_HOME=" + (dir_ / "home/.local/state").string());
    env.push_back("XDG_RUNTIME_DIR=" + (dir_ / "run").string());
    env.push_back("TMPDIR=" + (dir_ / "tmp").string());
    env.push_back(std::string(kEndVar) + "=" + spec);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string name = "drive_tests", filter = "--gtest_filter=DriveEndChild.DISABLED_Run",
                disabled = "--gtest_also_run_disabled_tests";
    std::vector<char*> argv{name.data(), filter.data(), disabled.data(), nullptr};
    const std::string outPath = (dir_ / "child.out").string();
    // Everything is made before the fork; after it the child only changes
    // its user and folder and runs this program again.
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int self = ::open(selfPath.c_str(), O_RDONLY | O_CLOEXEC);
    const std::string home = (dir_ / "home").string();
    const bool drop = ::geteuid() == 0;
    if (out < 0 || self < 0) {
      ADD_FAILURE() << "cannot start the child: " << std::strerror(errno);
      return {-1, {}};
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (::dup2(out, 1) < 0 || ::dup2(out, 2) < 0) ::_exit(125);
      if (drop && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) ::_exit(126);
      if (::chdir(home.c_str()) != 0) ::_exit(126);
      ::fexecve(self, argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(out);
    ::close(self);
    if (pid < 0) {
      ADD_FAILURE() << "fork: " << std::strerror(errno);
      return {-1, {}};
    }
    int status = 0;
    const bool ended = eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 120s);
    if (!ended) {
      (void)::kill(pid, SIGKILL);
      (void)::waitpid(pid, &status, 0);
      ADD_FAILURE() << "the child did not end within two minutes";
    }
    return {status, readAll(outPath)};
  }

  fs::path dir_;
  std::unique_ptr<controlFolderAs> control_;
  std::string mountpoint_;
  pid_t holder_ = -1;
};

TEST_P(DriveEnd, LeavesNoMountNoHelperAndNoTask) {
  const auto [way, hold, control] = GetParam();
  const auto [status, out] = runChild(wayName(way) + (hold ? ":hold" : ":free"));
  std::vector<pid_t> helpers;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("drive-end: mounted ")) mountpoint_ = line.substr(19);
    if (line.starts_with("drive-end: helper ")) helpers.push_back(std::stoi(line.substr(18)));
    if (line.starts_with("drive-end: holder ")) holder_ = std::stoi(line.substr(18));
  }
  ASSERT_FALSE(mountpoint_.empty()) << "the child did not mount:\n" << out;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "\n" << out;
  EXPECT_EQ(out.find("tasks still run"), std::string::npos) << out;
  if (way != endWay::unmount) {
    EXPECT_NE(out.find("drive-end: ending"), std::string::npos) << out;
  }
  EXPECT_FALSE(viewerapp::isMountPoint(mountpoint_)) << mountpoint_ << " is still mounted";
  EXPECT_EQ(helpers.size(), 1u) << out;
  // Reaped by the viewer itself: whoever adopts an orphan may never reap it.
  for (pid_t h : helpers) {
    EXPECT_TRUE(processGone(h)) << "helper " << h << " is left" << (processEnded(h) ? " unreaped" : ", running");
  }
  if (hold) {
    EXPECT_GT(holder_, 0) << out;
    // The holder outlived the drive; only its folder is gone.
    if (holder_ > 0) {
      EXPECT_FALSE(processEnded(holder_));
    }
  }
}

// A viewer killed outright (SIGKILL, a crash) runs no end of its own: the
// mount's fusermount3 helper takes the drive down where it can, and where
// it cannot (fusermount3 3.14 for a normal user looks at the folder with
// root's rights, which the drive refuses) the dead mount stays until the
// next start of a viewer of the same user detaches it.
class DriveKilled : public DriveEnd {};

TEST_P(DriveKilled, LeavesADeadMountAtMostUntilTheNextStart) {
  const bool hold = std::get<1>(GetParam());
  const auto [status, out] = runChild(hold ? "kill:hold" : "kill:free");
  std::vector<pid_t> helpers;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("drive-end: mounted ")) mountpoint_ = line.substr(19);
    if (line.starts_with("drive-end: helper ")) helpers.push_back(std::stoi(line.substr(18)));
    if (line.starts_with("drive-end: holder ")) holder_ = std::stoi(line.substr(18));
  }
  ASSERT_FALSE(mountpoint_.empty()) << "the child did not mount:\n" << out;
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status << "\n" << out;
  for (pid_t h : helpers) {
    EXPECT_TRUE(eventually([&] { return processEnded(h); }, 20s)) << "helper " << h << " still runs";
  }
  const bool left = viewerapp::isMountPoint(mountpoint_);
  const auto [clearStatus, cleared] = runChild("clear:free");
  EXPECT_TRUE(WIFEXITED(clearStatus) && WEXITSTATUS(clearStatus) == 0) << cleared;
  EXPECT_NE(cleared.find(left ? "drive-end: cleared 1" : "drive-end: cleared 0"), std::string::npos)
      << "a dead mount was " << (left ? "" : "not ") << "left:\n" << cleared;
  EXPECT_FALSE(viewerapp::isMountPoint(mountpoint_)) << mountpoint_ << " is still mounted";
}

// /etc as it is but without mtab, for one test, in this program's own
// mount namespace: an overlay whose upper layer hides the one file, put
// over /etc and taken away afterwards. Why not, when it cannot be.
class etcWithoutMtab {
 public:
  etcWithoutMtab() {
    if (!ownNamespace) {
      why = "hiding /etc/mtab needs a mount namespace of this program's own, which needs root";
      return;
    }
    std::string tmpl = "/tmp/vyr-etc-XXXXXX";
    if (!::mkdtemp(tmpl.data())) {
      why = std::string("mkdtemp: ") + std::strerror(errno);
      return;
    }
    dir_ = tmpl;
    // Readable by everyone, as /etc is: the merged folder takes the upper
    // folder's mode.
    (void)::chmod(dir_.c_str(), 0755);
    for (const char* d : {"upper", "work", "merged"}) (void)::mkdir((dir_ + "/" + d).c_str(), 0755);
    const std::string merged = dir_ + "/merged";
    const std::string opts = "lowerdir=/etc,upperdir=" + dir_ + "/upper,workdir=" + dir_ + "/work";
    if (::mount("overlay", merged.c_str(), "overlay", 0, opts.c_str()) != 0) {
      why = std::string("an overlay of /etc could not be mounted: ") + std::strerror(errno);
      return;
    }
    merged_ = true;
    if (::unlink((merged + "/mtab").c_str()) != 0 && errno != ENOENT) {
      why = std::string("mtab could not be hidden: ") + std::strerror(errno);
      return;
    }
    if (::mount(merged.c_str(), "/etc", nullptr, MS_BIND, nullptr) != 0) {
      why = std::string("the overlay could not be put over /etc: ") + std::strerror(errno);
      return;
    }
    bound_ = true;
  }
  ~etcWithoutMtab() {
    if (bound_) (void)::umount2("/etc", MNT_DETACH);
    if (merged_) (void)::umount2((dir_ + "/merged").c_str(), MNT_DETACH);
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }
  etcWithoutMtab(const etcWithoutMtab&) = delete;
  etcWithoutMtab& operator=(const etcWithoutMtab&) = delete;

  std::string why;

 private:
  std::string dir_;
  bool merged_ = false, bound_ = false;
};

// Where fusermount3 refuses a normal user's unmount (a system without
// /etc/mtab), Unmount leaves the folder mounted, dead: the card says so,
// with why and where, instead of showing the drive as gone.
class DriveUnmountRefused : public DriveEnd {};

TEST_P(DriveUnmountRefused, TheCardSaysWhyAndWhere) {
  etcWithoutMtab etc;
  if (!etc.why.empty()) GTEST_SKIP() << etc.why;
  ASSERT_EQ(viewerapp::userUnmountBlocker(), viewerapp::kDriveNoMtab);
  const auto [status, out] = runChild("refused:free");
  std::istringstream lines(out);
  std::string message;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("drive-end: mounted ")) mountpoint_ = line.substr(19);
    if (line.starts_with("drive-end: message ")) message = line.substr(19);
  }
  ASSERT_FALSE(mountpoint_.empty()) << "the child did not mount:\n" << out;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "\n" << out;
  EXPECT_EQ(message, uitext::FillTexts(viewerapp::kDriveLeftMounted, {viewerapp::kDriveNoMtab, mountpoint_})) << out;
  EXPECT_TRUE(viewerapp::isMountPoint(mountpoint_)) << "the drive was unmounted after all";
}

// Where the unmount is known beforehand to be refused (no /etc/mtab),
// Mount asks first: nothing is mounted, no folder is made, and the card
// says why.
TEST_P(DriveUnmountRefused, MountAsksFirstAndMountsNothing) {
  etcWithoutMtab etc;
  if (!etc.why.empty()) GTEST_SKIP() << etc.why;
  ASSERT_EQ(viewerapp::userUnmountBlocker(), viewerapp::kDriveNoMtab);
  const auto [status, out] = runChild("blocked:free");
  std::istringstream lines(out);
  std::string message, point, folder;
  std::vector<std::string> mounted;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("drive-end: message ")) message = line.substr(19);
    if (line.starts_with("drive-end: mount point ")) point = line.substr(23);
    if (line.starts_with("drive-end: folder ")) folder = line.substr(18);
    if (line.starts_with("drive-end: mounted ")) mounted.push_back(mountpoint_ = line.substr(19));
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status << "\n" << out;
  EXPECT_EQ(message, uitext::FillTexts(viewerapp::kDriveWouldStick, {viewerapp::kDriveNoMtab})) << out;
  EXPECT_EQ(point, "") << out;
  EXPECT_TRUE(mounted.empty()) << "mounted where it could not be unmounted:\n" << out;
  EXPECT_EQ(folder, "none") << out;
}

INSTANTIATE_TEST_SUITE_P(AsANormalUser, DriveUnmountRefused,
                         ::testing::Values(endCase{endWay::refused, false, false}),
                         [](const ::testing::TestParamInfo<endCase>&) { return std::string("NothingHeld"); });

INSTANTIATE_TEST_SUITE_P(AsANormalUser, DriveKilled,
                         ::testing::Combine(::testing::Values(endWay::kill), ::testing::Bool(), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<endCase>& i) {
                           return std::string(std::get<1>(i.param) ? "AFolderHeld_" : "NothingHeld_") +
                                  controlName(std::get<2>(i.param));
                         });

INSTANTIATE_TEST_SUITE_P(
    AsANormalUser, DriveEnd,
    ::testing::Combine(::testing::Values(endWay::unmount, endWay::close, endWay::end), ::testing::Bool(),
                       ::testing::Bool()),
    [](const ::testing::TestParamInfo<endCase>& i) {
      return wayName(std::get<0>(i.param)) + (std::get<1>(i.param) ? "_AFolderHeld_" : "_NothingHeld_") +
             controlName(std::get<2>(i.param));
    });

}  // namespace
