// The drive's file system over an in-memory host: path mapping, the
// attribute cache and its generations, the volume cache, reads and writes
// split by the host's answers, names that cannot stand locally, owners and
// modes, and failures.
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "tests/drive/memhost.hpp"
#include "viewerapp/drive/drivefs.hpp"

namespace {

using namespace std::chrono_literals;
using drivetest::MemHost;
using viewerapp::driveFS;

// Each test gets a fresh host, clock and file system. The file system holds a pointer to the
// clock, so it is declared last and destroyed first. Time moves only when a test advances the
// clock, which lets exact request counts tell a cached answer from a new one.
struct Fixture : ::testing::Test {
  std::shared_ptr<MemHost> host = std::make_shared<MemHost>();
  base::FakeClock clock;
  driveFS fs{host, "/share", &clock};

  // Collects the names in the order they are handed out. The callback returns false to ask for
  // more; returning true would end the listing.
  std::vector<std::string> list(std::string_view path, int* rc = nullptr) {
    std::vector<std::string> names;
    const int r = fs.Readdir(path, [&](const char* n, const struct stat*) {
      names.emplace_back(n);
      return false;
    });
    if (rc) *rc = r;
    return names;
  }
};

TEST(DrivePath, MapsDrivePathsBelowTheMountedFolder) {
  struct Case {
    std::string base, drive;
    std::optional<std::string> want;
  };
  // Parent steps stop at the mounted folder: "/a/../../.." enters a, leaves it, and stays at
  // "/share" for the rest. Backslashes in the base are kept as they are, but one in the drive path
  // gives no result at all. Splitting at slashes would see the last case as a single name, while a
  // host that splits at backslashes would climb out of the base.
  const std::vector<Case> cases = {
      {"/share", "/", "/share"},
      {"/share/", "/a/b.txt", "/share/a/b.txt"},
      {"/share", "", "/share"},
      {"/share", ".", "/share"},
      {"/share", "/a/../../..", "/share"},
      {"/share", "/../etc/passwd", "/share/etc/passwd"},
      {"/share", "//a//./b/", "/share/a/b"},
      {"/share", "/a/./../b", "/share/b"},
      {"C:\\Users\\me\\", "/Docs/x.txt", "C:\\Users\\me/Docs/x.txt"},
      {"C:\\Users\\me", "/", "C:\\Users\\me"},
      {"/", "/", "/"},
      {"/", "/etc", "/etc"},
      {"/share", "/a\\..\\..\\b", std::nullopt},
  };
  auto calls = std::make_shared<MemHost>();
  for (const auto& c : cases) {
    driveFS fs(calls, c.base);
    EXPECT_EQ(fs.host(c.drive), c.want) << c.base << " + " << c.drive;
  }
}

TEST_F(Fixture, AttributesOfFoldersAndFiles) {
  host->addDir("share/docs");
  host->addFile("share/a.txt", "hello", 1700000123);
  struct stat st {};
  ASSERT_EQ(fs.Getattr("/docs", &st), 0);
  EXPECT_EQ(st.st_mode, S_IFDIR | 0755);
  EXPECT_EQ(st.st_nlink, 2u);
  EXPECT_EQ(st.st_size, 0);
  EXPECT_EQ(st.st_uid, ::getuid());
  EXPECT_EQ(st.st_gid, ::getgid());
  ASSERT_EQ(fs.Getattr("/a.txt", &st), 0);
  EXPECT_EQ(st.st_mode, S_IFREG | 0644);
  EXPECT_EQ(st.st_nlink, 1u);
  EXPECT_EQ(st.st_size, 5);
  EXPECT_EQ(st.st_mtim.tv_sec, 1700000123);
  EXPECT_EQ(st.st_atim.tv_sec, 1700000123);
  EXPECT_EQ(st.st_ctim.tv_sec, 1700000123);
  EXPECT_EQ(st.st_mtim.tv_nsec, 0);
  EXPECT_EQ(fs.Getattr("/missing", &st), -ENOENT);
  // A path the host reports as absent gives ENOENT, while a request that fails gives EIO. The
  // check uses a path not asked for before, so no remembered answer can stand in for the failing
  // request.
  host->failKind("fsx-stat");
  EXPECT_EQ(fs.Getattr("/other", &st), -EIO);
}

TEST_F(Fixture, ListingFillsTheCacheForOneSecond) {
  host->addFile("share/a.txt", "x");
  host->addDir("share/sub");
  EXPECT_EQ(list("/"), (std::vector<std::string>{".", "..", "sub", "a.txt"}));
  struct stat st {};
  // Half a second after the listing both entries are still fresh, so the attributes come from what
  // the listing stored and no stat request is sent.
  clock.advance(500ms);
  ASSERT_EQ(fs.Getattr("/a.txt", &st), 0);
  ASSERT_EQ(fs.Getattr("/sub", &st), 0);
  EXPECT_EQ(host->count("fsx-stat"), 0);
  clock.advance(1000ms);  // 1.5 s after the listing
  ASSERT_EQ(fs.Getattr("/a.txt", &st), 0);
  EXPECT_EQ(host->count("fsx-stat"), 1);
  // The listing itself is never remembered.
  list("/");
  list("/");
  EXPECT_EQ(host->count("fsx-readdir"), 3);
}

TEST_F(Fixture, MissingPathsAreRememberedUntilCreatedThroughTheDrive) {
  struct stat st {};
  EXPECT_EQ(fs.Getattr("/new.txt", &st), -ENOENT);
  host->addFile("share/new.txt", "made on the host");
  // The absence was remembered at time zero. At 900 ms it still hides the file that now exists on
  // the host, and at 1100 ms it has expired, so the second stat request finds the file.
  clock.advance(900ms);
  EXPECT_EQ(fs.Getattr("/new.txt", &st), -ENOENT);
  EXPECT_EQ(host->count("fsx-stat"), 1);
  clock.advance(200ms);
  EXPECT_EQ(fs.Getattr("/new.txt", &st), 0);
  EXPECT_EQ(host->count("fsx-stat"), 2);

  // The clock stands still here, so only Create can end the remembered absence. One request before
  // it and one after it raise the count from 2 to 4.
  EXPECT_EQ(fs.Getattr("/other.txt", &st), -ENOENT);
  ASSERT_EQ(fs.Create("/other.txt"), 0);
  EXPECT_EQ(fs.Getattr("/other.txt", &st), 0);
  EXPECT_EQ(host->count("fsx-stat"), 4);
}

TEST_F(Fixture, TheCacheKeepsTwoGenerations) {
  viewerapp::attrCacheEntry e;
  e.exists = true;
  fs.acPut("/share/first", e);
  // Starts at 1 because "/share/first" already takes one place, so the current generation ends up
  // exactly full and the old one is still empty.
  for (std::size_t i = 1; i < viewerapp::kAttrGeneration; i++) fs.acPut("/share/p" + std::to_string(i), e);
  std::size_t old = 0;
  EXPECT_EQ(fs.acSizes(&old), viewerapp::kAttrGeneration);
  EXPECT_EQ(old, 0u);
  // A put into a full generation turns that generation into the old one and starts a new one
  // holding just this entry. Lookups search both, so "/share/first" is still found until its age,
  // not the turnover, ends it.
  fs.acPut("/share/one-more", e);  // the 4097th
  EXPECT_EQ(fs.acSizes(&old), 1u);
  EXPECT_EQ(old, viewerapp::kAttrGeneration);
  EXPECT_TRUE(fs.acGet("/share/first"));
  EXPECT_TRUE(fs.acGet("/share/one-more"));
  clock.advance(1100ms);
  EXPECT_FALSE(fs.acGet("/share/first"));
  // Another full generation drops the oldest one.
  for (std::size_t i = 0; i < 2 * viewerapp::kAttrGeneration; i++) fs.acPut("/share/q" + std::to_string(i), e);
  EXPECT_LE(fs.acSizes(&old) + old, 2 * viewerapp::kAttrGeneration);
  EXPECT_FALSE(fs.acGet("/share/p1"));
}

TEST_F(Fixture, ChangesForgetTheirPaths) {
  host->addFile("share/a.txt", "abc");
  host->addDir("share/d");
  struct stat st {};
  auto warm = [&](const char* p) { (void)fs.Getattr(p, &st); };
  // Two of these paths exist and two do not, so both kinds of answer are in the cache before the
  // changes. The clock never moves in this test, so each later stat request means that a change
  // dropped the entry.
  for (const char* p : {"/a.txt", "/b.txt", "/d", "/e"}) warm(p);
  const int before = host->count("fsx-stat");

  ASSERT_EQ(fs.Rename("/a.txt", "/b.txt"), 0);
  EXPECT_EQ(fs.Getattr("/a.txt", &st), -ENOENT);
  EXPECT_EQ(fs.Getattr("/b.txt", &st), 0);
  EXPECT_EQ(st.st_size, 3);
  // Rename has to forget both ends: the source would otherwise still seem to exist, and the target
  // would still seem absent. That costs one request for each.
  EXPECT_EQ(host->count("fsx-stat"), before + 2);

  ASSERT_EQ(fs.Mkdir("/e"), 0);
  EXPECT_EQ(fs.Getattr("/e", &st), 0);
  ASSERT_EQ(fs.Rmdir("/d"), 0);
  EXPECT_EQ(fs.Getattr("/d", &st), -ENOENT);
  ASSERT_EQ(fs.Truncate("/b.txt", 1), 0);
  EXPECT_EQ(fs.Getattr("/b.txt", &st), 0);
  EXPECT_EQ(st.st_size, 1);
  ASSERT_EQ(fs.Unlink("/b.txt"), 0);
  EXPECT_EQ(fs.Getattr("/b.txt", &st), -ENOENT);
  // Two requests after the rename, then one each after Mkdir, Rmdir, Truncate and Unlink, make
  // six.
  EXPECT_EQ(host->count("fsx-stat"), before + 6);

  // The requests carry the remote paths and the fields of their kind.
  const auto reqs = host->requests();
  auto find = [&](std::string_view kind) {
    for (const auto& r : reqs)
      if (r.Kind == kind) return r;
    // An empty message stands for a kind that was not sent, so the comparisons below fail instead
    // of reading something invalid.
    return wire::Msg{};
  };
  EXPECT_EQ(find("fsx-rename").Path, "/share/a.txt");
  EXPECT_EQ(find("fsx-rename").To, "/share/b.txt");
  EXPECT_EQ(find("fsx-truncate").Size, 1);
  EXPECT_EQ(find("fsx-mkdir").Path, "/share/e");
}

TEST_F(Fixture, RenameFlags) {
  host->addFile("share/a", "1");
  host->addFile("share/b", "2");
  EXPECT_EQ(fs.Rename("/a", "/b", RENAME_NOREPLACE), -EEXIST);
  EXPECT_EQ(host->file("share/b"), "2");
  // An exchange is refused outright. Carrying it out as a plain rename would lose the content of
  // the target.
  EXPECT_EQ(fs.Rename("/a", "/b", RENAME_EXCHANGE), -EINVAL);
  EXPECT_EQ(fs.Rename("/a", "/c", RENAME_NOREPLACE), 0);
  EXPECT_EQ(host->file("share/c"), "1");
}

TEST_F(Fixture, FailedChangesAnswerEIOAndKeepTheCache) {
  host->addFile("share/a", "1");
  struct stat st {};
  ASSERT_EQ(fs.Getattr("/a", &st), 0);
  // Stat requests are left working on purpose. The last Getattr could therefore reach the host,
  // and an unchanged count shows that the entry for "/a" outlived all the failed changes.
  for (const char* k : {"fsx-create", "fsx-truncate", "fsx-unlink", "fsx-mkdir", "fsx-rmdir", "fsx-rename",
                        "fsx-write", "fsx-read", "fsx-readdir"})
    host->failKind(k);
  EXPECT_EQ(fs.Create("/n"), -EIO);
  EXPECT_EQ(fs.Truncate("/a", 0), -EIO);
  EXPECT_EQ(fs.Unlink("/a"), -EIO);
  EXPECT_EQ(fs.Mkdir("/m"), -EIO);
  EXPECT_EQ(fs.Rmdir("/m"), -EIO);
  EXPECT_EQ(fs.Rename("/a", "/b"), -EIO);
  std::uint8_t buf[4];
  EXPECT_EQ(fs.Write("/a", base::ByteView(buf, 4), 0), -EIO);
  EXPECT_EQ(fs.Read("/a", std::span<std::uint8_t>(buf, 4), 0), -EIO);
  int rc = 0;
  // A failed listing hands out nothing, not even "." and "..", so it can't be taken for an empty
  // folder.
  EXPECT_TRUE(list("/", &rc).empty());
  EXPECT_EQ(rc, -EIO);
  const int stats = host->count("fsx-stat");
  ASSERT_EQ(fs.Getattr("/a", &st), 0);
  EXPECT_EQ(host->count("fsx-stat"), stats);
}

TEST_F(Fixture, ReadsRepeatUntilTheBufferIsFullOrTheFileEnds) {
  std::string data(100000, '\0');
  for (std::size_t i = 0; i < data.size(); i++) data[i] = char(i * 7);
  host->addFile("share/big", data);
  // The host gives at most 16384 bytes per answer, so filling 65536 bytes takes four requests. A
  // short answer alone doesn't mean the end of the file.
  host->setReadCap(16384);
  std::vector<std::uint8_t> buf(65536);
  ASSERT_EQ(fs.Read("/big", buf, 0), 65536);
  EXPECT_EQ(host->count("fsx-read"), 4);
  EXPECT_EQ(std::memcmp(buf.data(), data.data(), buf.size()), 0);
  // At the end of the file: the bytes that exist, then the empty answer.
  ASSERT_EQ(fs.Read("/big", buf, 90000), 10000);
  EXPECT_EQ(std::memcmp(buf.data(), data.data() + 90000, 10000), 0);
  // The first request brings the last 10000 bytes and the second gets an empty answer, which is
  // what marks the end. A read that starts past the end returns 0 and is no error.
  EXPECT_EQ(host->count("fsx-read"), 4 + 2);
  EXPECT_EQ(fs.Read("/big", buf, 200000), 0);
}

TEST_F(Fixture, WritesRepeatAndAZeroCountFails) {
  host->addFile("share/w", "");
  struct stat st {};
  ASSERT_EQ(fs.Getattr("/w", &st), 0);
  const std::string text = "written through the drive";
  const base::ByteView bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  ASSERT_EQ(fs.Write("/w", bytes, 0), int(text.size()));
  EXPECT_EQ(host->file("share/w"), text);
  ASSERT_EQ(fs.Getattr("/w", &st), 0);
  EXPECT_EQ(st.st_size, std::int64_t(text.size()));  // forgotten, asked again

  // An answer of zero bytes makes no progress, so repeating the request could go on forever. It
  // becomes EIO after a single request.
  host->setWriteAnswer(0);
  EXPECT_EQ(fs.Write("/w", bytes, 0), -EIO);
  host->setWriteAnswer(4);  // a host that takes four bytes at a time
  ASSERT_EQ(fs.Write("/w", bytes, 0), int(text.size()));
  // One request for the first write, one for the zero answer, and for 25 bytes taken four at a
  // time (25 + 3) / 4 = 7, nine in all.
  EXPECT_EQ(host->count("fsx-write"), 1 + 1 + int((text.size() + 3) / 4));
  host->setWriteAnswer(1 << 20);  // claims more than it was sent
  // The count is held to the bytes that were passed in, so the caller sees 25 and not 1048576.
  EXPECT_EQ(fs.Write("/w", bytes, 0), int(text.size()));
}

TEST_F(Fixture, NamesThatCannotStandLocallyAreLeftOut) {
  host->addFile("share/good.txt", "x");
  // The explicit length of 3 keeps the zero byte inside the name; without it the string would end
  // after "x". The name of 256 bytes is one over the limit.
  for (std::string bad : {std::string("a/b"), std::string("x\0y", 3), std::string("."), std::string(".."),
                          std::string(""), std::string("c\\d"), std::string(256, 'n')})
    host->addExtraEntry(wire::DirEntry{.Name = bad});
  host->addExtraEntry(wire::DirEntry{.Name = ".hidden"});
  // The longest name the volume promises (statfs: 255 bytes) is kept.
  host->addExtraEntry(wire::DirEntry{.Name = std::string(255, 'k')});
  EXPECT_EQ(list("/"), (std::vector<std::string>{".", "..", "good.txt", ".hidden", std::string(255, 'k')}));
  // A name that is left out must not enter the attribute cache either, or a lookup could find an
  // entry that the listing never showed.
  EXPECT_FALSE(fs.acGet("/share/a/b"));
  EXPECT_FALSE(fs.acGet("/share/."));
  EXPECT_TRUE(fs.acGet("/share/.hidden"));
}

TEST_F(Fixture, ListingStopsWhenTheBufferIsFull) {
  for (int i = 0; i < 10; i++) host->addFile("share/f" + std::to_string(i), "");
  int filled = 0;
  // Returning true on the fifth call means that the buffer is full. This is a normal end, so the
  // result is 0, and a sixth call would show as a count of 6.
  EXPECT_EQ(fs.Readdir("/", [&](const char*, const struct stat*) { return ++filled == 5; }), 0);
  EXPECT_EQ(filled, 5);
}

TEST_F(Fixture, VolumeSizesAreCachedAndNeverInvented) {
  struct statvfs sv {};
  ASSERT_EQ(fs.Statfs("/", &sv), 0);
  EXPECT_EQ(sv.f_bsize, 4096u);
  EXPECT_EQ(sv.f_frsize, 4096u);
  // Sizes are given in blocks of 4096 bytes: 8 GiB are 2097152 blocks and 3 GiB free are 786432.
  EXPECT_EQ(sv.f_blocks, (std::uint64_t(8) << 30) / 4096);
  EXPECT_EQ(sv.f_bfree, (std::uint64_t(3) << 30) / 4096);
  EXPECT_EQ(sv.f_bavail, sv.f_bfree);
  EXPECT_EQ(sv.f_files, 1048576u);
  EXPECT_EQ(sv.f_ffree, 1048576u);
  EXPECT_EQ(sv.f_namemax, 255u);
  // The new answer stays hidden at 4 s, even for another path, because one cached answer serves
  // the whole volume. At 6 s it has expired and the host is asked again.
  host->setStatfs(0, 5 << 20);
  clock.advance(4s);
  ASSERT_EQ(fs.Statfs("/sub", &sv), 0);  // any path within five seconds
  EXPECT_EQ(host->count("fsx-statfs"), 1);
  clock.advance(2s);
  ASSERT_EQ(fs.Statfs("/", &sv), 0);
  EXPECT_EQ(host->count("fsx-statfs"), 2);
  // A host that reports no total shows an empty volume, not an invented one.
  EXPECT_EQ(sv.f_blocks, 0u);
  EXPECT_EQ(sv.f_bfree, 0u);

  // A negative free size counts as zero, while the total of 1 MiB still gives 256 blocks.
  host->setStatfs(1 << 20, -5);
  clock.advance(6s);
  ASSERT_EQ(fs.Statfs("/", &sv), 0);
  EXPECT_EQ(sv.f_blocks, 256u);
  EXPECT_EQ(sv.f_bfree, 0u);
  // 4 MiB free would be 1024 blocks, which is cut to the total of 256.
  host->setStatfs(1 << 20, 4 << 20);
  clock.advance(6s);
  ASSERT_EQ(fs.Statfs("/", &sv), 0);
  EXPECT_EQ(sv.f_bfree, 256u);  // never more free than there is

  // When the request fails the call still succeeds, but with zero sizes; the expired 256 blocks
  // are not shown again.
  host->failKind("fsx-statfs");
  clock.advance(6s);
  ASSERT_EQ(fs.Statfs("/", &sv), 0);
  EXPECT_EQ(sv.f_blocks, 0u);
  const int n = host->count("fsx-statfs");
  ASSERT_EQ(fs.Statfs("/", &sv), 0);
  EXPECT_EQ(host->count("fsx-statfs"), n + 1);  // a failure is not remembered
}

}  // namespace
