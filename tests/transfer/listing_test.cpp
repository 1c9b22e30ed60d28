// Local listings: the top list, cleaning, order, hidden names, links,
// failures and the all-or-nothing child counts.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/clock.hpp"
#include "tests/transfer/tempdir.hpp"
#include "transfer/transfer.hpp"

namespace transfer {
namespace {

using transfertest::TempDir;

// Creates the file or empties an existing one, then writes the given number of bytes. The stream
// closes on return, so the size is final before a listing looks at it.
void touch(const std::string& path, std::size_t bytes = 0) {
  std::ofstream f(path, std::ios::binary);
  f << std::string(bytes, 'x');
}

// A failed assertion returns from this helper only; the calling test is marked as failed but
// carries on.
void mkdirOK(const std::string& path) { ASSERT_EQ(::mkdir(path.c_str(), 0755), 0) << path; }

// Keeps the order of the rows, so comparing the result also checks the sorting.
std::vector<std::string> names(const std::vector<wire::DirEntry>& es) {
  std::vector<std::string> out;
  for (const auto& e : es) out.push_back(e.Name);
  return out;
}

// The pointer refers into the given vector and holds only while that vector lives unchanged. It is
// null when no row has the name.
const wire::DirEntry* find(const std::vector<wire::DirEntry>& es, const std::string& name) {
  for (const auto& e : es)
    if (e.Name == name) return &e;
  return nullptr;
}

// A clock that stands still until its now() has been read a given number
// of times, then jumps past the counting budget: the counting of a large
// folder on a slow disk, without waiting for one.
class JumpingClock : public base::Clock {
 public:
  explicit JumpingClock(int jumpAtRead) : jumpAt_(jumpAtRead) {}
  base::TimePoint now() const override {
    // Reads are numbered from 0. With jumpAtRead 3, reads 0, 1 and 2 return the start and read 3
    // is the first to return 500 ms.
    const int n = reads_++;
    return base::TimePoint{} + (n >= jumpAt_ ? std::chrono::milliseconds(500) : std::chrono::milliseconds(0));
  }
  base::WallTime wallNow() const override { return base::WallTime{}; }
  // Returns at once and does not move the time, which depends on the number of reads alone.
  bool sleep(base::Duration, const base::Signal*) override { return true; }
  int reads() const { return reads_; }

 private:
  int jumpAt_;
  // Mutable because now() is const yet has to count.
  mutable std::atomic<int> reads_{0};
};

TEST(ListDir, EmptyPathGivesTheTopList) {
  const auto l = ListDir("");
  EXPECT_EQ(l.path, "");
  EXPECT_FALSE(l.err);
  ASSERT_FALSE(l.entries.empty());
  EXPECT_NE(find(l.entries, "/"), nullptr);
  for (const auto& e : l.entries) {
    EXPECT_TRUE(e.IsDir) << e.Name;
    EXPECT_EQ(e.Size, 0);
    EXPECT_EQ(e.Mtime, 0);
    // Top entries carry no child count, size or time, even when the folder behind them has some.
    EXPECT_EQ(e.Items, 0);
    EXPECT_FALSE(e.Hidden);
    // Every top entry is a complete path that a listing accepts.
    EXPECT_EQ(e.Name.front(), '/');
    EXPECT_FALSE(ListDir(e.Name).err) << e.Name;
  }
}

TEST(ListDir, CleansThePathItReturns) {
  TempDir t;
  mkdirOK(t / "sub");
  touch(t / "sub/f.txt", 3);
  // The doubled slash and "./" drop out, and "sub/.." cancels itself, which leaves the path of sub
  // without a trailing slash.
  const auto l = ListDir(t.path() + "//sub/./../sub/");
  EXPECT_FALSE(l.err);
  EXPECT_EQ(l.path, t / "sub");
  ASSERT_EQ(l.entries.size(), 1u);
  EXPECT_EQ(l.entries[0].Name, "f.txt");
  EXPECT_EQ(l.entries[0].Size, 3);
}

TEST(ListDir, FailuresKeepTheCleanedPathAndGiveNoRows) {
  TempDir t;
  touch(t / "file.txt");
  struct Case {
    std::string path, cleaned, text;
  } cases[] = {
      {t / "file.txt/", t / "file.txt", "open " + t / "file.txt" + ": not a directory"},
      {t / "gone/../gone", t / "gone", "open " + t / "gone" + ": no such file or directory"},
  };
  for (const auto& c : cases) {
    const auto l = ListDir(c.path);
    EXPECT_EQ(l.path, c.cleaned);
    EXPECT_TRUE(l.entries.empty());
    ASSERT_TRUE(l.err) << c.path;
    EXPECT_EQ(l.err->message(), c.text);
  }
}

TEST(ListDir, FoldersFirstThenByLowerCaseName) {
  TempDir t;
  mkdirOK(t / "b");
  mkdirOK(t / "A");
  touch(t / "a.txt");
  touch(t / "B.txt");
  touch(t / "_z");
  const auto l = ListDir(t.path());
  ASSERT_FALSE(l.err);
  // The underscore shows which case is compared: it sorts before lower-case "a" but after
  // upper-case "A", so "_z" comes first among the files only when names are lowered.
  EXPECT_EQ(names(l.entries), (std::vector<std::string>{"A", "b", "_z", "a.txt", "B.txt"}));
}

TEST(ListDir, RowsCarryTheirOwnAttributes) {
  TempDir t;
  mkdirOK(t / ".cache");
  touch(t / ".profile", 7);
  touch(t / "data.bin", 1234);
  mkdirOK(t / "real");
  ASSERT_EQ(::symlink((t / "real").c_str(), (t / "link-to-folder").c_str()), 0);
  ASSERT_EQ(::symlink((t / "nowhere").c_str(), (t / "dangling").c_str()), 0);
  struct timespec times[2] = {{1600000000, 0}, {1600000000, 0}};
  // Done after the file was written, since a later write would move the modification time again.
  // The second element of the array is the modification time, the first the access time.
  ASSERT_EQ(::utimensat(AT_FDCWD, (t / "data.bin").c_str(), times, 0), 0);

  const auto l = ListDir(t.path());
  ASSERT_FALSE(l.err);
  // Two folders, two files and the two links.
  ASSERT_EQ(l.entries.size(), 6u);
  const auto* hiddenDir = find(l.entries, ".cache");
  ASSERT_NE(hiddenDir, nullptr);
  EXPECT_TRUE(hiddenDir->Hidden);
  EXPECT_TRUE(hiddenDir->IsDir);
  // A folder's size is given as 0, not as the size the file system reports for it.
  EXPECT_EQ(hiddenDir->Size, 0);
  const auto* hiddenFile = find(l.entries, ".profile");
  ASSERT_NE(hiddenFile, nullptr);
  EXPECT_TRUE(hiddenFile->Hidden);
  EXPECT_EQ(hiddenFile->Size, 7);
  const auto* data = find(l.entries, "data.bin");
  ASSERT_NE(data, nullptr);
  EXPECT_FALSE(data->Hidden);
  EXPECT_EQ(data->Size, 1234);
  EXPECT_EQ(data->Mtime, 1600000000);
  EXPECT_EQ(data->Created, 0);
  // Links are judged by themselves: not folders, never followed, and a
  // dangling one is still listed.
  for (const char* n : {"link-to-folder", "dangling"}) {
    const auto* e = find(l.entries, n);
    ASSERT_NE(e, nullptr) << n;
    EXPECT_FALSE(e->IsDir) << n;
    EXPECT_EQ(e->Items, 0) << n;
  }
}

TEST(ListDir, CountsTheEntriesOfEverySubFolder) {
  TempDir t;
  mkdirOK(t / "three");
  touch(t / "three/a");
  touch(t / "three/.b");
  mkdirOK(t / "three/c");
  touch(t / "three/c/deeper");  // not counted: one level only
  mkdirOK(t / "empty");
  touch(t / "file", 10);
  const auto l = ListDir(t.path());
  ASSERT_FALSE(l.err);
  // The file, the hidden file and the sub-folder each count as one, so hidden names are included.
  EXPECT_EQ(find(l.entries, "three")->Items, 3);
  // An empty folder and a plain file both show 0, so Items alone does not tell them apart.
  EXPECT_EQ(find(l.entries, "empty")->Items, 0);
  EXPECT_EQ(find(l.entries, "file")->Items, 0);
}

TEST(CountChildren, AllOrNothingWhenTheBudgetRunsOut) {
  TempDir t;
  std::vector<wire::DirEntry> rows;
  for (int i = 0; i < 300; ++i) {
    const std::string n = "d" + std::to_string(1000 + i);
    mkdirOK(t / n);
    touch(t / (n + "/x"));
    // The rows are built by hand, so countChildren is tested without the listing. It joins each
    // name to the given folder, which is why the folders must exist on disk.
    rows.push_back(wire::DirEntry{.Name = n, .IsDir = true});
  }
  // A row that is not a folder uses no clock read and keeps its 0.
  rows.push_back(wire::DirEntry{.Name = "plain", .IsDir = false});

  // Read 0 sets the deadline; read k comes before folder k. The jump at
  // read 50 refuses the 50th folder.
  JumpingClock late(50);
  // Counting writes into the rows in place, so each run starts from a fresh copy with no counts.
  auto out = rows;
  countChildren(t.path(), out, late);
  // Counting stops at the refusal; the 250 folders after it do not even read the clock.
  EXPECT_EQ(late.reads(), 51);  // the deadline, 49 folders counted, the 50th refused
  // The 49 counts already made are dropped too, so a caller never gets a mix of real counts and
  // zeros that only mean "not reached".
  for (const auto& e : out) EXPECT_EQ(e.Items, 0) << e.Name;

  // Far more than the 301 reads this run needs, one for the deadline and one for each folder, so
  // the time never moves.
  JumpingClock never(1 << 30);
  out = rows;
  countChildren(t.path(), out, never);
  for (std::size_t i = 0; i < 300; ++i) EXPECT_EQ(out[i].Items, 1) << out[i].Name;
  EXPECT_EQ(out.back().Items, 0);
}

TEST(CountChildren, ListDirUsesTheGivenClock) {
  TempDir t;
  for (int i = 0; i < 5; ++i) {
    mkdirOK(t / ("d" + std::to_string(i)));
    touch(t / ("d" + std::to_string(i) + "/x"));
  }
  // The jump comes before all five folders can be counted, so the budget runs out partway.
  JumpingClock late(3);
  const auto l = ListDir(t.path(), &late);
  // Running out of budget costs only the counts; every row is still listed.
  ASSERT_EQ(l.entries.size(), 5u);
  for (const auto& e : l.entries) EXPECT_EQ(e.Items, 0);
  // Without a clock argument the same folders are counted, so the zeros above came from the clock
  // that was passed in.
  const auto counted = ListDir(t.path());
  for (const auto& e : counted.entries) EXPECT_EQ(e.Items, 1);
}

}  // namespace
}  // namespace transfer
