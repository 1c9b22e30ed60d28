// The viewer's session model against the real demo host program, both in a
// network namespace of their own (loopback only): a folder tree moves each
// way while files are added to it, a download is cancelled, another is cut
// off by closing the program's session and resumed by a new one, and the
// files on both sides are compared byte for byte afterwards.
//
// The test runs itself again inside "unshare -n"; the inner run (marked by
// VYR_XFER_DEMO_INSIDE) does the work. Where network namespaces cannot be
// made, the test is skipped and says why.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "fixture.hpp"

namespace xfertest {
namespace {

constexpr std::int64_t kBig = std::int64_t(48) << 20;   // keeps a move's copy busy for a while
constexpr std::int64_t kHuge = std::int64_t(192) << 20;  // a download long enough to stop in the middle

std::string slurp(const fs::path& p) {
  auto t = base::readFile(p, 1 << 24);
  return t ? *t : std::string();
}

std::map<std::string, base::Bytes> treeOf(const fs::path& root) {
  std::map<std::string, base::Bytes> out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) out[e.path().lexically_relative(root).string()] = readBytes(e.path());
  return out;
}

// The names under a folder, relative to it. A part removed while the folder
// is read makes the reading start over, never a half listing.
std::vector<std::string> namesIn(const fs::path& root) {
  for (;;) {
    if (!fs::is_directory(root)) return {};
    std::vector<std::string> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
      out.push_back(it->path().lexically_relative(root).string());
    if (ec) continue;
    std::sort(out.begin(), out.end());
    return out;
  }
}

void writeText(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// A folder tree with one big file first in name order, so its copy is
// still running when the test adds files.
void makeTree(const fs::path& root, std::uint64_t seed) {
  fs::create_directories(root / "sub");
  fs::create_directories(root / "empty");
  writePattern(root / "0-big.bin", kBig, seed);
  writeText(root / "a.txt", "alpha\n");
  writePattern(root / "sub" / "b.bin", 300000, seed + 1);
}

void addDuringMove(const fs::path& root) {
  writeText(root / "new.txt", "added while the move ran\n");
  writeText(root / "sub" / "late.txt", "added too\n");
  writeText(root / "fresh" / "c.txt", "in a folder made while the move ran\n");
}

class DemoHostFiles : public ::testing::Test {
 protected:
  void TearDown() override {
    for (auto& a : apps_) a->disconnect();
    apps_.clear();
    EXPECT_TRUE(viewerapp::waitStateWorkIdle(std::chrono::milliseconds(kPatience)));
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // Starts the demo host on any free loopback port over the test's folder.
  int startHost() {
    const fs::path log = home_.root() / "demo.log";
    pid_ = ::fork();
    if (pid_ == 0) {
      const int fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      ::dup2(fd, 1);
      ::dup2(fd, 2);
      ::execl(DEMO_HOST, DEMO_HOST, "-port", "0", "-folder", hostDir().c_str(), "-size", "64x64", nullptr);
      ::_exit(127);
    }
    int port = 0;
    eventually([&] {
      const std::string text = slurp(log);
      const auto at = text.find("listening on 127.0.0.1:");
      if (at == std::string::npos) return false;
      port = std::atoi(text.c_str() + at + std::strlen("listening on 127.0.0.1:"));
      return port > 0;
    }, 30s);
    return port;
  }

  AppPtr connectTo(int port) {
    viewerapp::appOptions o;
    o.clipboard = std::make_shared<testkit::media::FakeClipboard>();
    o.openPlayer = opener_.opener();
    o.listLocalFolder = false;
    auto a = viewerapp::newApp("127.0.0.1", port, kDevice, true, std::move(o));
    apps_.push_back(a);
    a->connect();
    EXPECT_TRUE(eventually([&] {
      std::lock_guard lk(a->mu);
      return a->cli && a->state == viewerapp::stConnected;
    })) << a->errMsg;
    return a;
  }

  // Ends a model as closing its tab does: the session ends, its tasks end,
  // and the model goes.
  void closeModel(AppPtr& a) {
    a->disconnect();
    std::erase(apps_, a);
    EXPECT_TRUE(eventually([&] { return a.use_count() == 1; }));
    a.reset();
  }

  bool moveEnded(App& a) {
    return eventually([&] {
      std::lock_guard lk(a.mu);
      return a.files.moves.empty();
    });
  }

  fs::path hostDir() const { return home_.root() / "host"; }
  fs::path localDir() const { return home_.root() / "local"; }

  testhome::TempHome home_;
  testkit::media::FakeOpener opener_;
  std::vector<AppPtr> apps_;
  pid_t pid_ = -1;
};

TEST_F(DemoHostFiles, MovesCancelsAndResumesWithTheDemoHost) {
  if (!std::getenv("VYR_XFER_DEMO_INSIDE")) {
    if (std::system("unshare -n true >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "network namespaces cannot be made here (unshare -n failed), and the demo host runs only "
                      "inside one";
    const std::string out = (home_.root() / "inside.log").string();
    const std::string cmd = fmt::format(
        "unshare -n sh -c 'ip link set lo up && VYR_XFER_DEMO_INSIDE=1 exec /proc/{}/exe "
        "--gtest_filter=DemoHostFiles.MovesCancelsAndResumesWithTheDemoHost' > {} 2>&1",
        ::getpid(), out);
    const int rc = std::system(cmd.c_str());
    EXPECT_EQ(rc, 0) << "the run inside the namespace failed:\n" << slurp(out);
    return;
  }

  fs::create_directories(hostDir());
  fs::create_directories(localDir());
  const int port = startHost();
  ASSERT_GT(port, 0) << slurp(home_.root() / "demo.log");
  auto a = connectTo(port);

  // A local tree moves up while files are added to it.
  makeTree(localDir() / "up", 1);
  const auto upCopied = treeOf(localDir() / "up");
  a->setCut(false, localDir().string(), {[] {
              wire::DirEntry e;
              e.Name = "up";
              e.IsDir = true;
              return e;
            }()});
  a->startMove(true, "/");
  addDuringMove(localDir() / "up");
  {
    std::lock_guard lk(a->mu);
    ASSERT_EQ(a->files.moves.size(), 1u) << "the move ended before files could be added to it";
  }
  ASSERT_TRUE(moveEnded(*a));
  EXPECT_EQ(treeOf(hostDir() / "up"), upCopied);
  EXPECT_TRUE(fs::is_directory(hostDir() / "up" / "empty"));
  EXPECT_EQ(namesIn(localDir() / "up"),
            (std::vector<std::string>{"fresh", "fresh/c.txt", "new.txt", "sub", "sub/late.txt"}));

  // A remote tree moves down while files are added to it on the host.
  makeTree(hostDir() / "down", 7);
  const auto downCopied = treeOf(hostDir() / "down");
  a->setCut(true, "/", {[] {
              wire::DirEntry e;
              e.Name = "down";
              e.IsDir = true;
              return e;
            }()});
  a->startMove(false, localDir().string());
  addDuringMove(hostDir() / "down");
  {
    std::lock_guard lk(a->mu);
    ASSERT_EQ(a->files.moves.size(), 1u) << "the move ended before files could be added to it";
  }
  ASSERT_TRUE(moveEnded(*a));
  EXPECT_EQ(treeOf(localDir() / "down"), downCopied);
  EXPECT_TRUE(fs::is_directory(localDir() / "down" / "empty"));
  EXPECT_EQ(namesIn(hostDir() / "down"),
            (std::vector<std::string>{"fresh", "fresh/c.txt", "new.txt", "sub", "sub/late.txt"}));

  // A download cancelled in the middle leaves nothing behind.
  fs::create_directories(localDir() / "dl");
  writePattern(hostDir() / "cancel.bin", kHuge, 3);
  auto canceled = a->enqueueDownloadTo("/", "cancel.bin", (localDir() / "dl" / "cancel.bin").string(), kHuge, 0, "");
  ASSERT_TRUE(eventually([&] { return rowOf(*a, canceled).done > 0; }));
  a->cancelXfer(canceled);
  EXPECT_EQ(stateOfRow(*a, canceled), "canceled");
  EXPECT_TRUE(eventually([&] { return namesIn(localDir() / "dl").empty(); }));

  // A download cut off by closing the session is offered by the next one
  // and continues where it stopped.
  writePattern(hostDir() / "resume.bin", kHuge, 4);
  const fs::path resumed = localDir() / "dl" / "resume.bin";
  auto cut = a->enqueueDownloadTo("/", "resume.bin", resumed.string(), kHuge, 0, "");
  ASSERT_TRUE(eventually([&] { return rowOf(*a, cut).done >= (8 << 20); }));
  closeModel(a);
  EXPECT_FALSE(fs::exists(resumed)) << "a partial file sits under the real name";
  auto again = connectTo(port);
  ASSERT_TRUE(eventually([&] { return again->hasResumePrompt(); }));
  again->resumeFromPrompt();
  xferPtr row;
  {
    std::lock_guard lk(again->mu);
    ASSERT_EQ(again->files.xfers.size(), 1u);
    row = again->files.xfers.back();
  }
  ASSERT_TRUE(eventually([&] { return stateOfRow(*again, row) == "done"; })) << rowOf(*again, row).err;
  EXPECT_GT(rowOf(*again, row).resumedFrom, 0);
  EXPECT_TRUE(rowOf(*again, row).verified);
  EXPECT_TRUE(sameFiles(hostDir() / "resume.bin", resumed));
  EXPECT_EQ(namesIn(localDir() / "dl"), std::vector<std::string>{"resume.bin"});
}

}  // namespace
}  // namespace xfertest
