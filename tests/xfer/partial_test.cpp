// The part of a download that has arrived so far: it never sits under the
// file's real name unless the whole file arrived and checked out, it goes
// when the download is cancelled or fails for good, and a later run
// continues from it only when it was written for the same remote file,
// whose size and time still match.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "fixture.hpp"

namespace xfertest {
namespace {

using PartialTest = XferTest;

constexpr std::int64_t kSize = 6 * 131072;  // 786,432 bytes
constexpr std::int64_t kCut = 2 * 131072;   // where the host's first stream stops

// The files of a local folder other than those named, by name.
std::vector<std::string> othersIn(const fs::path& dir, const std::vector<std::string>& known) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string n = e.path().filename().string();
    if (std::find(known.begin(), known.end(), n) == known.end()) out.push_back(n);
  }
  std::sort(out.begin(), out.end());
  return out;
}

void setMtime(const fs::path& p, std::int64_t unixSeconds) {
  const timespec times[2] = {{unixSeconds, 0}, {unixSeconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

// A download cut off by the link: until it finished, nothing is at the
// destination's name; the part waits under a name that says so, and the
// resumed run continues from it.
TEST_F(PartialTest, AnInterruptedDownloadWaitsUnderAPartialNameAndContinuesFromIt) {
  serveFiles();
  writePattern(hostDir() / "movie.bin", kLong, 1);
  auto a = connectedApp();
  auto s = hostSession();
  const fs::path dst = localDir() / "movie.bin";
  auto down = a->enqueueDownloadTo("/", "movie.bin", dst.string(), kLong, 0, "");
  cutOff(*a, down, s);
  EXPECT_FALSE(fs::exists(dst)) << "a partial file sits under the real name";
  const auto parts = othersIn(localDir(), {});
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_TRUE(parts[0].starts_with("movie.bin.") && parts[0].ends_with(".part")) << parts[0];
  const auto kept = std::int64_t(fs::file_size(localDir() / parts[0]));
  EXPECT_GE(kept, kArrived);

  ASSERT_TRUE(reconnect(*a));
  ASSERT_TRUE(waitState(*a, down, "done"));
  EXPECT_EQ(rowOf(*a, down).resumedFrom, kept) << "it continued from the part";
  EXPECT_TRUE(rowOf(*a, down).verified);
  EXPECT_TRUE(sameFiles(hostDir() / "movie.bin", dst));
  EXPECT_TRUE(othersIn(localDir(), {"movie.bin"}).empty()) << "the part became the file";
}

// A download stopped by the user waits with every byte that arrived in its
// part, and nothing of that stream is written once a later run opened the
// part again: a second run, which the host makes start over and which is cut
// off early, leaves a part that is only the file's first bytes, and the third
// run continues from those into the whole file.
TEST_F(PartialTest, AStoppedStreamIsAllInThePartBeforeItWaitsAndNothingOfItFollows) {
  auto& fh = serveFiles();
  const fs::path remote = hostDir() / "movie.bin";
  writePattern(remote, kLong, 1);
  // The host paces its streams, and stops sending when told to, so that
  // neither stream can finish before the test cuts it.
  auto pace = [&](base::Duration d) {
    testkit::FileFaults f;
    f.neverContinue = true;
    f.downloadPace = d;
    fh.setFaults(f);
  };
  pace(5ms);
  auto a = connectedApp();
  {
    // Buffers no run of the host's whole frames fills up: the stream stops
    // with one of them partly filled.
    std::lock_guard lk(a->mu);
    a->files.feedSlotBytes = 300000;
  }
  const fs::path dst = localDir() / "movie.bin";
  auto down = a->enqueueDownloadTo("/", "movie.bin", dst.string(), kLong, 0, "");
  ASSERT_TRUE(eventually([&] { return rowOf(*a, down).done >= 8 * kArrived; }));
  pace(1h);
  a->disconnect();
  ASSERT_TRUE(eventually([&] { return stateOfRow(*a, down) == "queued"; }));
  const auto parts = othersIn(localDir(), {});
  ASSERT_EQ(parts.size(), 1u);
  const fs::path part = localDir() / parts[0];
  auto partSize = [&] { return std::int64_t(fs::file_size(part)); };
  EXPECT_TRUE(eventually([&] { return partSize() == rowOf(*a, down).done; }))
      << "of " << rowOf(*a, down).done << " bytes that arrived, " << partSize() << " are in the part";
  const std::int64_t kept = partSize();

  // The next run asks to continue; the host starts over from byte 0, slowly
  // enough that the cut comes long before it passes what the first brought.
  pace(20ms);
  a->connect();
  // Once the host began, the row's count starts from 0 again.
  ASSERT_TRUE(fh.waitStats([](const testkit::FileStats& st) { return st.downloadOffsets.size() == 2; }, kPatience));
  ASSERT_TRUE(eventually([&] {
    auto r = rowOf(*a, down);
    return r.resumedFrom == 0 && r.done >= kArrived;
  }));
  pace(1h);
  host.sessions().back()->abort();
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lk(a->mu);
    return a->cli == nullptr && down->state == "queued";
  }));
  EXPECT_EQ(fh.stats().askedOffsets, (std::vector<std::int64_t>{0, kept}));
  EXPECT_EQ(fh.stats().downloadOffsets, (std::vector<std::int64_t>{0, 0}));
  const std::int64_t second = rowOf(*a, down).done;
  EXPECT_LT(second, kept);
  EXPECT_EQ(partSize(), second) << "bytes of the stopped stream came after the one that started over";

  fh.setFaults({});
  ASSERT_TRUE(reconnect(*a));
  ASSERT_TRUE(waitState(*a, down, "done"));
  EXPECT_TRUE(rowOf(*a, down).verified);
  EXPECT_EQ(rowOf(*a, down).resumedFrom, second);
  EXPECT_TRUE(sameFiles(remote, dst)) << "the file has a gap where the stopped stream's bytes went";
}

// A download that stops without success, by a cancel or by an error the
// host gives in the middle of the stream, leaves nothing behind: neither a
// truncated file under the real name nor a part.
TEST_F(PartialTest, AStoppedDownloadLeavesNothingUnderItsRealName) {
  auto& fh = serveFiles();
  writePattern(hostDir() / "movie.bin", kSize, 1);
  struct Case {
    std::string what;
    bool cancelAfterDrop;  // else: the host fails the file in the middle
  } cases[] = {{"cancelled after the link dropped", true}, {"the host failed in the middle", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testkit::FileFaults f;
    (c.cancelAfterDrop ? f.dropDownloadAfter : f.errorDownloadAfter) = kCut + 131072 / 2;
    f.errorDownloadText = "the disk went away";
    fh.setFaults(f);
    auto a = connectedApp();
    const fs::path dst = localDir() / "movie.bin";
    auto down = a->enqueueDownloadTo("/", "movie.bin", dst.string(), kSize, 0, "");
    if (c.cancelAfterDrop) {
      ASSERT_TRUE(eventually([&] {
        std::lock_guard lk(a->mu);
        return a->cli == nullptr && down->state == "queued" && down->resumable;
      }));
      a->cancelXfer(down);
      EXPECT_EQ(stateOfRow(*a, down), "canceled");
    } else {
      ASSERT_TRUE(waitState(*a, down, "error"));
      EXPECT_EQ(rowOf(*a, down).err, "the disk went away");
    }
    EXPECT_TRUE(eventually([&] { return othersIn(localDir(), {}).empty(); }))
        << "left behind: " << (othersIn(localDir(), {}).empty() ? "" : othersIn(localDir(), {})[0]);
    a->disconnect();
  }
}

// A partial copy of /a/r.bin is no start for /b/r.bin, however alike their
// names, sizes and times are: the second download starts from byte 0 and
// arrives whole.
TEST_F(PartialTest, APartOfAnotherRemoteFileIsNeverContinued) {
  auto& fh = serveFiles();
  fs::create_directories(hostDir() / "a");
  fs::create_directories(hostDir() / "b");
  writePattern(hostDir() / "a" / "r.bin", kLong, 1);
  writePattern(hostDir() / "b" / "r.bin", kLong, 2);
  const std::int64_t second = 1'700'000'000;
  setMtime(hostDir() / "a" / "r.bin", second);
  setMtime(hostDir() / "b" / "r.bin", second);
  auto a = connectedApp();
  auto s = hostSession();
  const fs::path dst = localDir() / "r.bin";

  // The download of /a/r.bin is cut off, then fails for good while it waits
  // for an answer that never comes: a failed row ready to be continued.
  auto first = a->enqueueDownloadTo("/a", "r.bin", dst.string(), kLong, 0, "");
  cutOff(*a, first, s);
  testkit::FileFaults f;
  f.silentGet = true;
  fh.setFaults(f);
  ASSERT_TRUE(reconnect(*a));
  ASSERT_TRUE(fh.waitStats([](const testkit::FileStats& st) { return st.getNames.size() == 2; }, kPatience));
  std::this_thread::sleep_for(50ms);
  clock.advance(30s);
  ASSERT_TRUE(waitState(*a, first, "error"));
  ASSERT_TRUE(rowOf(*a, first).resumable);

  fh.setFaults({});
  auto other = a->enqueueDownloadTo("/b", "r.bin", dst.string(), kLong, 0, "");
  ASSERT_TRUE(waitState(*a, other, "done"));
  EXPECT_EQ(fh.stats().askedOffsets.back(), 0);
  EXPECT_EQ(rowOf(*a, other).resumedFrom, 0);
  EXPECT_TRUE(sameFiles(hostDir() / "b" / "r.bin", dst)) << "spliced from two files";
}

// The same remote file replaced by another of a different size within the
// same second: the host would continue, but the part is no start for it.
TEST_F(PartialTest, APartOfAFileWhoseSizeChangedIsNotContinued) {
  serveFiles();
  const fs::path remote = hostDir() / "r.bin";
  writePattern(remote, kLong, 1);
  const std::int64_t second = 1'700'000'000;
  setMtime(remote, second);
  auto a = connectedApp();
  auto s = hostSession();
  const fs::path dst = localDir() / "r.bin";
  auto down = a->enqueueDownloadTo("/", "r.bin", dst.string(), kLong, 0, "");
  cutOff(*a, down, s);
  writePattern(remote, kLong + 100000, 2);
  setMtime(remote, second);
  ASSERT_TRUE(reconnect(*a));
  ASSERT_TRUE(waitState(*a, down, "done"));
  auto r = rowOf(*a, down);
  EXPECT_EQ(r.resumedFrom, 0);
  EXPECT_EQ(r.resumeNote,
            "the file changed on the remote machine, so the part already here is stale — downloading it again from "
            "the beginning");
  EXPECT_TRUE(sameFiles(remote, dst)) << "spliced from two versions";
  EXPECT_TRUE(othersIn(localDir(), {"r.bin"}).empty()) << "the stale part is gone";
}

std::string contentOf(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// In a folder others can write to, a file another user made under the name
// of a download's part never receives the download: the part is made anew
// or the download fails, and that file keeps what it held.
TEST_F(PartialTest, AFileAnotherUserPutUnderThePartsNameIsNeverWrittenInto) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a file of another user";
  serveFiles();
  const fs::path remote = hostDir() / "r.bin";
  writePattern(remote, 300000, 1);
  const std::int64_t second = 1'700'000'000;
  setMtime(remote, second);
  const fs::path dst = localDir() / "r.bin";
  const fs::path part = viewerapp::partialPathFor(dst.string(), "/r.bin", 300000, second);
  std::ofstream(part) << "planted by another user";
  ASSERT_EQ(::chown(part.c_str(), 65534, 65534), 0);
  auto a = connectedApp();
  auto down = a->enqueueDownloadTo("/", "r.bin", dst.string(), 300000, 0, "");
  ASSERT_TRUE(waitState(*a, down, "error"));
  EXPECT_NE(rowOf(*a, down).err.find("file exists"), std::string::npos) << rowOf(*a, down).err;
  EXPECT_EQ(contentOf(part), "planted by another user");
  EXPECT_FALSE(fs::exists(dst));
}

// A part is continued only when it is this user's own file with no other
// name: one with a second name (a link to another file of the user's) is
// left alone and the download starts again from byte 0; one of another
// owner is not written into at all, and the download fails.
struct ForeignPart : PartialTest {
  void cutThenChangeThePart(bool otherOwner) {
    serveFiles();
    const fs::path remote = hostDir() / "movie.bin";
    writePattern(remote, kLong, 1);
    auto a = connectedApp();
    auto s = hostSession();
    const fs::path dst = localDir() / "movie.bin";
    auto down = a->enqueueDownloadTo("/", "movie.bin", dst.string(), kLong, 0, "");
    cutOff(*a, down, s);
    const auto parts = othersIn(localDir(), {});
    ASSERT_EQ(parts.size(), 1u);
    const fs::path part = localDir() / parts[0];
    const fs::path other = localDir().parent_path() / "precious.bin";
    std::string before;
    if (otherOwner) {
      ASSERT_EQ(::chown(part.c_str(), 65534, 65534), 0);
      before = contentOf(part);
    } else {
      fs::create_hard_link(part, other);
      before = contentOf(other);
    }
    ASSERT_TRUE(reconnect(*a));
    ASSERT_TRUE(waitState(*a, down, otherOwner ? "error" : "done"));
    EXPECT_EQ(rowOf(*a, down).resumedFrom, 0);
    if (otherOwner) {
      EXPECT_FALSE(fs::exists(dst));
      EXPECT_EQ(contentOf(part), before) << "another user's file changed";
    } else {
      EXPECT_TRUE(sameFiles(remote, dst));
      EXPECT_EQ(contentOf(other), before) << "the file of the other name changed";
    }
  }
};

TEST_F(ForeignPart, APartWithASecondNameIsNotContinued) { cutThenChangeThePart(false); }

TEST_F(ForeignPart, APartOfAnotherOwnerIsNotContinued) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to make a file of another user";
  cutThenChangeThePart(true);
}

// The folders a download makes are made as any program makes them: the
// user's umask says who else may look in.
TEST_F(PartialTest, DownloadedFoldersFollowTheUmask) {
  serveFiles();
  fs::create_directories(hostDir() / "tree" / "sub");
  writePattern(hostDir() / "tree" / "sub" / "f.bin", 1000, 1);
  auto a = connectedApp();
  const mode_t old = ::umask(027);
  wire::DirEntry e;
  e.Name = "tree";
  e.IsDir = true;
  const fs::path into = localDir() / "back" / "deeper";
  auto st = a->downloadTreeDepth("/", into.string(), true, 0, e, 0, "");
  ::umask(old);
  ASSERT_TRUE(st) << st.error().message();
  for (const fs::path& d : {localDir() / "back", into, into / "tree", into / "tree" / "sub"}) {
    struct stat info {};
    ASSERT_EQ(::stat(d.c_str(), &info), 0) << d;
    EXPECT_EQ(info.st_mode & 0777, 0750u) << d;
  }
}

}  // namespace
}  // namespace xfertest
