// Big answers in the whole program, against the demo host, as users work
// it: the remote folder mounted as a drive, a 5 MB file copied onto it and
// off it through the mount, and a folder of 250,000 items listed there with
// ls; a folder holding a subfolder of 250,000 items downloaded whole through
// the Files section, and a folder of 500,001 items refused with its reason.
// Every answer of these is far longer than one read of the link: they reach
// the viewer in the host's own member order, their ids last. The drive runs
// as the user nobody (as users run the program) and as root (as CI runs it).
// Screenshots: files-big-*.png.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <initializer_list>
#include <string_view>

#include "tests/program/files_run.hpp"

using namespace filesrun;

namespace {

constexpr int kBigFolder = 250000;
constexpr int kOverCap = 500001;
constexpr std::size_t kCopyBytes = std::size_t(5) << 20;

// count empty files named f000000, f000001, … in dir.
void emptyFiles(const fs::path& dir, int count) {
  fs::create_directories(dir);
  for (int i = 0; i < count; ++i) {
    const int fd = ::open((dir / fmt::format("f{:06}", i)).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << std::strerror(errno);
    ::close(fd);
  }
}

// How many items a folder holds.
std::size_t countIn(const fs::path& dir) {
  std::size_t n = 0;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) ++n;
  return n;
}

// The names in a folder, sorted.
std::vector<std::string> namesIn(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
    out.push_back(it->path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// The lines of text that hold any of the parts.
std::string linesWith(const std::string& text, std::initializer_list<std::string_view> parts) {
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string_view line(text.data() + at, end - at);
    for (auto p : parts)
      if (line.find(p) != std::string_view::npos) {
        out.append(line).push_back('\n');
        break;
      }
    at = end + 1;
  }
  return out;
}

double secondsSince(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

class BigRun : public FilesRun {
 protected:
  // The viewer runs as the user nobody. Where /dev/fuse is root's alone (a
  // container; Debian makes it everyone's), it runs in a mount namespace of
  // its own, in which a node of the same device is open to everyone, as a
  // user's system would have it; its drive is mounted there.
  void asNobody() {
    ASSERT_NO_FATAL_FAILURE(asNormalUser());
    if (viewerAs.empty()) return;  // not root: the test's own user is a normal one
    user = viewerAs;
    struct stat st {};
    ASSERT_EQ(::stat("/dev/fuse", &st), 0);
    if ((st.st_mode & 0006) == 0006) return;
    // The namespace's shell execs the viewer in the end: the run's leader
    // is the viewer, whose namespace the test's commands then enter.
    viewerAs = fmt::format(
        "unshare -m sh -c 'd=$(mktemp -d) && mount -t tmpfs -o mode=0755 none $d && mknod -m 0666 $d/fuse c {} {} && "
        "mount --bind $d/fuse /dev/fuse && umount -l $d && rmdir $d && exec {}\"$@\"' sh ",
        major(st.st_rdev), minor(st.st_rdev), user);
    ownMountNamespace = true;
  }
  // A shell command run where the viewer runs and as its user: a drive
  // mounted by one user is that user's alone (root included).
  std::string asViewer(const std::string& cmd) const {
    return (ownMountNamespace ? fmt::format("nsenter -t {} -m ", pid) : std::string()) + user + "sh -c '" + cmd + "'";
  }
  std::string user;  // what a command as the viewer's user starts with
  bool ownMountNamespace = false;


  // Shows the Drive section (three tiles right of the first one shown:
  // Files, Tunnel, Drive), clicks its mount button and waits until the
  // remote folder is mounted; the mount point then lists `expect`.
  fs::path mountDrive(const std::string& expect) {
    for (int step = 0; step < 3; ++step) {
      box strip;
      EXPECT_TRUE(waitFor([&] {
        const img shot = programtest::grabWindow(win);
        strip = shot.empty() ? box{} : largestBand(shot, theme::vyrGold, 0, 0, shot.width / 3, shot.height / 4);
        return strip.n >= 400;
      }, 60s)) << "no section tiles on the window";
      showNextSection(strip);
      if (::testing::Test::HasFatalFailure()) return {};
      fv.strip = strip;
    }
    const gui::Color accent = theme::viewerPalette().accent;
    box mount;
    EXPECT_TRUE(waitFor([&] {
      const img shot = programtest::grabWindow(win);
      mount = shot.empty() ? box{} : largestBand(shot, accent, 0, fv.strip.y1 + 10, shot.width * 3 / 4, shot.height);
      return !mount.empty() && mount.y1 - mount.y0 > 15;
    }, 30s)) << "no drive card" << (shoot("big-fail"), "");
    if (mount.empty()) return {};
    shoot("big-drive");
    click(mount.cx(), mount.cy());
    const fs::path point = home / "runtime" / "VYR" / "drives" / "Z";
    EXPECT_TRUE(waitFor([&] {
      return capture(asViewer("ls " + point.string() + " 2>/dev/null")).find(expect) != std::string::npos;
    }, 60s)) << "the drive was not mounted; viewer:\n" << slurp(home / "viewer.log") << (shoot("big-fail"), "");
    return point;
  }

  // The drive, as the user the viewer runs as: a 5 MB file copied onto it
  // and one copied off it, byte for byte, in seconds (the time is printed;
  // the limit is only there to end a stalled copy), and a folder of 250,000
  // items listed with ls.
  void driveTest(bool normalUser) {
    if (!fs::exists("/dev/fuse") || capture("command -v fusermount3").empty())
      GTEST_SKIP() << "FUSE (/dev/fuse, fusermount3) is not available on this machine";
    const fs::path local = home / "local", remote = home / "remote";
    writeRandom(local / "onto.bin", kCopyBytes, 11);
    writeRandom(remote / "off.bin", kCopyBytes, 12);
    ASSERT_NO_FATAL_FAILURE(emptyFiles(remote / "big", kBigFolder));
    if (normalUser) {
      ASSERT_NO_FATAL_FAILURE(asNobody());
    }
    start();
    ASSERT_NO_FATAL_FAILURE(connectedWindow());
    const fs::path point = mountDrive("off.bin");
    ASSERT_FALSE(point.empty());
    shoot("big-mounted");

    auto t0 = std::chrono::steady_clock::now();
    const std::string onto =
        capture(asViewer(fmt::format("timeout -k 5 120 cp {} {}/onto.bin && echo copied", (local / "onto.bin").string(),
                                     point.string())));
    std::printf("a 5 MB file onto the drive: %.2f s\n", secondsSince(t0));
    EXPECT_EQ(onto, "copied") << "viewer:\n" << slurp(home / "viewer.log");
    EXPECT_TRUE(sameBytes(remote / "onto.bin", local / "onto.bin"));

    t0 = std::chrono::steady_clock::now();
    const std::string off = capture(asViewer(
        fmt::format("timeout -k 5 120 cp {}/off.bin {} && echo copied", point.string(), (local / "off.bin").string())));
    std::printf("a 5 MB file off the drive: %.2f s\n", secondsSince(t0));
    EXPECT_EQ(off, "copied") << linesWith(slurp(home / "state" / "VYR" / "quiet.log"), {"drive", "fsx"});
    EXPECT_TRUE(sameBytes(remote / "off.bin", local / "off.bin"));

    t0 = std::chrono::steady_clock::now();
    const fs::path listed = home / "local" / "listed.txt", said = home / "local" / "ls-said.txt";
    (void)capture(asViewer(fmt::format("timeout -k 5 120 ls {}/big > {} 2> {}", point.string(), listed.string(),
                                       said.string())));
    std::printf("ls of a folder of %d items on the drive: %.2f s\n", kBigFolder, secondsSince(t0));
    const std::string names = slurp(listed);
    EXPECT_EQ(std::count(names.begin(), names.end(), '\n'), kBigFolder) << "ls said: " << slurp(said);
    EXPECT_TRUE(names == capture(fmt::format("ls {}/big", remote.string())) + "\n") << "the drive lists other names";
    std::fflush(stdout);
  }
};

TEST_F(BigRun, TheDriveCopiesBothWaysAndListsABigFolderAsANormalUser) {
  theme::setVYRHomeTheme(theme::Nightshine);
  driveTest(true);
}

TEST_F(BigRun, TheDriveCopiesBothWaysAndListsABigFolderAsRoot) {
  theme::setVYRHomeTheme(theme::Nightshine);
  if (::geteuid() != 0) GTEST_SKIP() << "not run as root";
  driveTest(false);
}

// Files, by a normal user: a folder of 500,001 items is refused whole, its
// row saying why (more than one answer may bring), and nothing is made for
// it here; a folder holding a subfolder of 250,000 items comes down whole.
TEST_F(BigRun, AFolderOf250000ItemsComesDownAndOneOfMoreThan500000IsRefused) {
  theme::setVYRHomeTheme(theme::Nightshine);
  const fs::path local = home / "local", remote = home / "remote";
  fs::remove_all(remote);
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_NO_FATAL_FAILURE(emptyFiles(remote / "a-huge", kOverCap));
  ASSERT_NO_FATAL_FAILURE(emptyFiles(remote / "b-outer" / "big", kBigFolder));
  std::printf("the host's folders made in %.2f s\n", secondsSince(t0));
  std::fflush(stdout);
  writeRandom(remote / "b-outer" / "big" / "f000000", 300000, 13);  // one of them not empty
  writeRandom(remote / "b-outer" / "c.bin", 200000, 14);
  ASSERT_NO_FATAL_FAILURE(asNormalUser());
  start();
  ASSERT_NO_FATAL_FAILURE(connectedWindow());
  // a-huge and b-outer there; up.bin and cutme.bin here.
  ASSERT_NO_FATAL_FAILURE(filesSection(2, 2));
  // The quiet log, its older part first (a download of many files turns
  // it over more than once: what a test looks for early is looked for at
  // once).
  const fs::path quietDir = home / "state" / "VYR";
  auto quietText = [&] { return slurp(quietDir / "quiet.log.old") + slurp(quietDir / "quiet.log"); };

  t0 = std::chrono::steady_clock::now();
  copyOnto(fv.remoteRows[0], fv.localRows[0]);
  EXPECT_TRUE(waitFor([&] { return quietText().find("xfer: not brought:") != std::string::npos; }, 180s))
      << "the folder of 500,001 items was not refused; viewer:\n" << slurp(home / "viewer.log")
      << (shoot("big-fail"), "");
  std::printf("a folder of %d items refused after %.2f s\n", kOverCap, secondsSince(t0));
  std::fflush(stdout);
  const std::string said = quietText();
  EXPECT_NE(said.find("more than 500,000 items, more than one answer may bring"), std::string::npos)
      << linesWith(said, {"not brought", "timed out", "fsx:"});
  EXPECT_EQ(said.find("fsx timeout"), std::string::npos);
  EXPECT_FALSE(fs::exists(local / "a-huge"));
  shoot("big-refused");

  t0 = std::chrono::steady_clock::now();
  copyOnto(fv.remoteRows[1], fv.localRows[0]);
  const fs::path big = local / "b-outer" / "big";
  // Until all of it came, or something of it is said not to come.
  auto notBrought = [&] {
    const std::string q = quietText();
    int n = 0;
    const std::string_view said = "xfer: not brought:";
    for (auto at = q.find(said); at != std::string::npos; at = q.find(said, at + 1)) ++n;
    return n;
  };
  // Looked at every few seconds: a look reads a folder of up to 250,000
  // items, which the machine is busy enough with already.
  auto lastLook = std::chrono::steady_clock::now();
  EXPECT_TRUE(waitFor([&] {
    if (std::chrono::steady_clock::now() - lastLook < 3s) return false;
    lastLook = std::chrono::steady_clock::now();
    return countIn(big) >= std::size_t(kBigFolder) || notBrought() > 1;
  }, 1500s));
  ASSERT_EQ(namesIn(big).size(), std::size_t(kBigFolder))
      << linesWith(quietText(), {"not brought", "timed out", "fsx:"}) << (shoot("big-fail"), "");
  std::printf("a folder of %d items downloaded in %.2f s\n", kBigFolder, secondsSince(t0));
  EXPECT_TRUE(namesIn(big) == namesIn(remote / "b-outer" / "big")) << "other names came down";
  EXPECT_TRUE(waitFor([&] { return sameBytes(big / "f000000", remote / "b-outer" / "big" / "f000000"); }, 60s));
  EXPECT_TRUE(waitFor([&] { return sameBytes(local / "b-outer" / "c.bin", remote / "b-outer" / "c.bin"); }, 60s));
  shoot("big-downloaded");
}

}  // namespace
