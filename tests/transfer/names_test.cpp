// Safe base names for names from the other machine, the local path rules
// and the top list built from a mount table.
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "transfer/localpath.hpp"
#include "transfer/transfer.hpp"

namespace transfer {
namespace {

// Slash and backslash both separate elements, whichever system the name came from, and the last
// element wins. A drive letter or a \\server\share prefix is no name: "C:notes.txt" loses its
// "C:", and a bare share leaves nothing. An empty result, "." , ".." or a name holding a zero byte
// gives the caller's fallback, while "..." is an ordinary name.
TEST(SafeBaseName, KeepsOnlyOneHarmlessElement) {
  // The last row gives the length 8, because a string made from the bare literal would end at the
  // zero byte and be just "bad".
  struct Case {
    std::string in, out;
  } cases[] = {
      {"report.pdf", "report.pdf"},
      {"..\\..\\Windows\\System32\\evil.dll", "evil.dll"},
      {"../../etc/passwd", "passwd"},
      {"a/b\\c/d.txt", "d.txt"},
      {"  spaced name.txt  ", "spaced name.txt"},
      {"folder\\", "folder"},
      {"C:\\Users\\ann\\notes.txt", "notes.txt"},
      {"C:notes.txt", "notes.txt"},
      {"\\\\server\\share\\dir\\x.bin", "x.bin"},
      {"/abs/path/y", "y"},
      {"...", "..."},
      {"", "download.bin"},
      {".", "download.bin"},
      {"..", "download.bin"},
      {" .. ", "download.bin"},
      {"/", "download.bin"},
      {"\\", "download.bin"},
      {"C:", "download.bin"},
      {"C:\\", "download.bin"},
      {"\\\\server\\share", "download.bin"},
      {"\\\\server\\share\\", "download.bin"},
      {"dir/..", "download.bin"},
      {std::string("bad\0name", 8), "download.bin"},
  };
  for (const auto& c : cases) EXPECT_EQ(SafeBaseName(c.in, "download.bin"), c.out) << "[" << c.in << "]";
}

// A ".." at the root is dropped, but one that climbs out of a relative path must stay: "a/../.."
// ends as "..". A path that cancels out becomes ".", not an empty string.
TEST(LocalPath, Clean) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"", "."},         {"/", "/"},          {"//", "/"},          {"/a/b/", "/a/b"},   {"/a//b", "/a/b"},
      {"/a/./b", "/a/b"}, {"/a/b/../c", "/a/c"}, {"/..", "/"},         {"/../a", "/a"},     {"a/../..", ".."},
      {"a/..", "."},     {"./a", "a"},         {"/home/me/.", "/home/me"},
  };
  for (const auto& c : cases) EXPECT_EQ(cleanPath(c.in), c.out) << c.in;
}

// Joining also cleans the result, so "/home/me/" with ".." is "/home". Two empty parts stay empty,
// where cleanPath would give ".".
TEST(LocalPath, JoinParentRoot) {
  EXPECT_EQ(joinPath("/home/me", "Docs"), "/home/me/Docs");
  EXPECT_EQ(joinPath("/home/me/", ".."), "/home");
  EXPECT_EQ(joinPath("/", "etc"), "/etc");
  EXPECT_EQ(joinPath("", "x"), "x");
  EXPECT_EQ(joinPath("/a", ""), "/a");
  EXPECT_EQ(joinPath("", ""), "");
  EXPECT_EQ(parentPath("/home/me"), "/home");
  EXPECT_EQ(parentPath("/home"), "/");
  EXPECT_EQ(parentPath("/"), "/");
  EXPECT_EQ(parentPath("/home/me/"), "/home");
  EXPECT_EQ(baseName("/home/me/"), "me");
  EXPECT_EQ(baseName("/"), "/");
  EXPECT_TRUE(isFSRoot("/"));
  EXPECT_TRUE(isFSRoot("//"));
  EXPECT_TRUE(isFSRoot("/.."));
  EXPECT_FALSE(isFSRoot("/home"));
  EXPECT_FALSE(isFSRoot("/mnt/usb"));
}

bool allExist(const std::string&) { return true; }
// Compares the whole path, so /run/media/ann/CARD still answers.
bool noEmptyReader(const std::string& p) { return p != "/media/ann/CARD"; }

// Rows in the Linux mountinfo format: the fifth field is the mount point, the file system type
// follows the lone dash, and a space in a path is written \040. /data appears twice to test
// duplicates, and the last row has too few fields to parse.
constexpr const char* kMountinfo =
    "21 27 0:20 / /proc rw,relatime - proc proc rw\n"
    "22 27 0:21 / /sys rw,relatime - sysfs sysfs rw\n"
    "23 27 0:6 / /dev rw,relatime - devtmpfs devtmpfs rw\n"
    "27 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
    "28 27 0:25 / /mnt/sandbox ro,nosuid - tmpfs something ro,size=4k\n"
    "31 22 0:28 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw\n"
    "40 27 8:1 / /boot/efi rw,relatime - vfat /dev/sda1 rw\n"
    "41 27 8:2 / /home rw,relatime - ext4 /dev/sda2 rw\n"
    "42 27 8:17 / /media/ann/USB\\040STICK rw,nosuid,nodev shared:5 - vfat /dev/sdb1 rw\n"
    "43 27 8:33 / /run/media/ann/CARD rw,nosuid - exfat /dev/sdc1 rw\n"
    "44 27 8:49 / /data rw,relatime - xfs /dev/nvme0n1p3 rw\n"
    "45 27 0:50 / /net/share rw,relatime - nfs4 nas:/export rw\n"
    "46 27 0:51 / /var/lib/docker/overlay2/x/merged rw - overlay overlay rw\n"
    "47 27 7:0 / /snap/core/1 ro - squashfs /dev/loop0 ro\n"
    "48 27 8:65 / /mnt/backup rw - ext4 /dev/sde1 rw\n"
    "49 27 8:66 / /var rw - ext4 /dev/sde2 rw\n"
    "50 27 0:52 / /media/ann/CARD rw - vfat /dev/sdf1 rw\n"
    "51 44 8:3 / /data rw,relatime - xfs /dev/nvme0n1p3 rw\n"
    "broken line\n";

TEST(Roots, HomeRootAndBrowsableMounts) {
  // Home comes first, without its trailing slash, then the root, then the kept mounts in table
  // order. System mounts such as /proc, /boot/efi and /var are left out, as are the tmpfs, overlay
  // and squashfs rows.
  const auto r = rootsFrom(kMountinfo, std::string("/home/ann/"), allExist);
  std::vector<std::string> got;
  for (const auto& e : r) {
    EXPECT_TRUE(e.IsDir);
    got.push_back(e.Name);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"/home/ann", "/", "/home", "/media/ann/USB STICK", "/run/media/ann/CARD",
                                           "/data", "/net/share", "/mnt/backup", "/media/ann/CARD"}));
}

TEST(Roots, PlacesThatDoNotAnswerAreLeftOut) {
  const auto r = rootsFrom(kMountinfo, std::nullopt, noEmptyReader);
  std::set<std::string> got;
  for (const auto& e : r) got.insert(e.Name);
  EXPECT_FALSE(got.count("/media/ann/CARD"));
  EXPECT_TRUE(got.count("/"));
  EXPECT_TRUE(got.count("/media/ann/USB STICK"));
}

TEST(Roots, TheMachineTopListHoldsHomeAndRoot) {
  const char* home = std::getenv("HOME");
  const auto r = roots();
  std::set<std::string> got;
  for (const auto& e : r) got.insert(e.Name);
  EXPECT_TRUE(got.count("/"));
  // HOME may be unset or relative, so it is checked just when it is absolute.
  if (home && *home == '/') {
    EXPECT_TRUE(got.count(cleanPath(home)));
  }
}

}  // namespace
}  // namespace transfer
