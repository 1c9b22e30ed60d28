// Files going up and down through a real loopback session to the host
// double, which keeps them in a folder of its own: byte-exact round trips
// from 0 B to hundreds of MiB, resume after a link killed at a random
// point, a source that changed between attempts, refusals and bad sums,
// and the order of the queue.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <mutex>
#include <random>

#include "fixture.hpp"
#include "tests/panes/sample_files.hpp"
#include "viewerapp/files/opener.hpp"
#include "testkit/sanitizers.hpp"

namespace xfertest {
namespace {

using TransferTest = XferTest;

std::mt19937_64& rng() {
  static std::mt19937_64 r([] {
    const auto seed = std::random_device{}();
    std::printf("transfer tests: random seed %u\n", seed);
    return seed;
  }());
  return r;
}

std::int64_t randomBetween(std::int64_t lo, std::int64_t hi) {
  return std::uniform_int_distribution<std::int64_t>(lo, hi)(rng());
}

xferPtr lastRow(App& a) {
  std::lock_guard lk(a.mu);
  return a.files.xfers.empty() ? nullptr : a.files.xfers.back();
}

xferPtr upload(App& a, const fs::path& local, const std::string& name, const std::string& dir = "/") {
  a.enqueueUploadToOW(local.string(), dir, name, true, 0, "");
  return lastRow(a);
}

// 300 MiB each way takes seconds in an optimised build and minutes under a
// sanitizer, which the smaller sizes cover for memory and races.
#if defined(VYR_UNDER_ASAN) || defined(VYR_UNDER_TSAN)
constexpr std::int64_t kHugeFile = 0;
#else
constexpr std::int64_t kHugeFile = std::int64_t(300) << 20;
#endif

TEST_F(TransferTest, FilesGoUpAndDownByteExactAndVerified) {
  serveFiles();
  auto a = connectedApp();
  std::vector<std::int64_t> sizes = {0, 1, 131072, 131073, kLargestFile};
  if (kHugeFile > 0) sizes.push_back(kHugeFile);
  int i = 0;
  for (const std::int64_t size : sizes) {
    SCOPED_TRACE(size);
    const std::string name = "file" + std::to_string(i++) + ".bin";
    const fs::path src = localDir() / name;
    writePattern(src, size, std::uint64_t(size) + 1);

    auto up = upload(*a, src, name);
    ASSERT_TRUE(up);
    ASSERT_TRUE(waitState(*a, up, "done"));
    auto u = rowOf(*a, up);
    EXPECT_TRUE(u.verified);
    EXPECT_EQ(u.size, size);
    EXPECT_EQ(u.done, size);
    EXPECT_TRUE(sameFiles(src, hostDir() / name));
    EXPECT_FALSE(fs::exists(hostDir() / (name + ".part")));

    const fs::path back = localDir() / ("back-" + name);
    auto down = a->enqueueDownloadTo("/", name, back.string(), size, 0, "");
    ASSERT_TRUE(waitState(*a, down, "done"));
    auto d = rowOf(*a, down);
    EXPECT_TRUE(d.verified);
    EXPECT_EQ(d.size, size);
    EXPECT_TRUE(sameFiles(src, back));
    EXPECT_TRUE(logSoon(*a, "downloaded " + name + " → " + back.string() + " verified"));
    EXPECT_TRUE(logSoon(*a, "uploaded " + name + " → / verified"));
    fs::remove(src);
    fs::remove(back);
    fs::remove(hostDir() / name);
  }
  std::lock_guard lk(a->mu);
  EXPECT_FALSE(a->files.active);
  EXPECT_FALSE(a->files.dlFile);
}

TEST_F(TransferTest, UploadResumesAfterTheLinkDiesAtARandomPoint) {
  auto& fh = serveFiles();
  const std::int64_t size = 6 * 131072 + 777;
  const std::int64_t drop = randomBetween(1, size - 1);
  SCOPED_TRACE(drop);
  testkit::FileFaults f;
  f.dropUploadAfter = drop;
  fh.setFaults(f);
  auto a = connectedApp();
  const fs::path src = localDir() / "resume.bin";
  writePattern(src, size, 7);
  auto up = upload(*a, src, "resume.bin");
  ASSERT_TRUE(resumeAfterDrop(*a, up));
  ASSERT_TRUE(waitState(*a, up, "done"));
  auto r = rowOf(*a, up);
  EXPECT_TRUE(r.verified);
  EXPECT_EQ(r.resumedFrom, drop);
  EXPECT_TRUE(r.resumeNote.empty());
  EXPECT_EQ(fh.stats().uploadOffsets, (std::vector<std::int64_t>{0, drop}));
  EXPECT_TRUE(sameFiles(src, hostDir() / "resume.bin"));
  EXPECT_TRUE(logSoon(*a, "transfer resume.bin interrupted — will resume on reconnect"));
}

TEST_F(TransferTest, DownloadResumesAfterTheLinkDiesAtARandomPoint) {
  auto& fh = serveFiles();
  const std::int64_t size = 6 * 131072 + 555;
  writePattern(hostDir() / "remote.bin", size, 9);
  const std::int64_t drop = randomBetween(1, size - 1);
  SCOPED_TRACE(drop);
  testkit::FileFaults f;
  f.dropDownloadAfter = drop;
  fh.setFaults(f);
  auto a = connectedApp();
  const fs::path dst = localDir() / "remote.bin";
  auto down = a->enqueueDownloadTo("/", "remote.bin", dst.string(), size, 0, "");
  ASSERT_TRUE(resumeAfterDrop(*a, down));
  ASSERT_TRUE(waitState(*a, down, "done"));
  auto r = rowOf(*a, down);
  EXPECT_TRUE(r.verified);
  // It continues at what arrived here: the bytes the host wrote last may
  // have been lost with the link, never more than were sent.
  const auto asked = fh.stats().askedOffsets;
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0], 0);
  EXPECT_LE(asked[1], drop);
  EXPECT_EQ(fh.stats().downloadOffsets, (std::vector<std::int64_t>{0, asked[1]}));
  EXPECT_EQ(r.resumedFrom, asked[1]);
  EXPECT_TRUE(sameFiles(hostDir() / "remote.bin", dst));
}

// A download goes to the disk while it arrives, step by step, with syncs
// on a thread of their own and the steps behind leaving the page cache;
// here in steps small enough for a file of a few megabytes to pass through
// all of that many times, from byte 0 and continued after a dropped link.
TEST_F(TransferTest, ADownloadWrittenBehindInStepsArrivesByteExact) {
  auto& fh = serveFiles();
  auto a = connectedApp();
  {
    std::lock_guard lk(a->mu);
    a->files.writeBehindStep = 64 << 10;
  }
  const std::int64_t size = kLargestFile;
  std::vector<std::string> names;
  for (const bool dropped : {false, true}) {
    SCOPED_TRACE(dropped ? "continued after a drop" : "in one go");
    // The link's abrupt end takes with it what it still held for the
    // viewer; on a busy machine that can be every byte sent, and the
    // download then rightly starts again at 0. The continuation is then
    // tried again with another file, until one continues.
    bool continued = false;
    for (int attempt = 0; attempt < 5 && !continued; ++attempt) {
      const std::string name = dropped ? "behind-2-" + std::to_string(attempt) + ".bin" : "behind-1.bin";
      names.push_back(name);
      writePattern(hostDir() / name, size, dropped ? 21 + attempt : 20);
      const std::int64_t drop = randomBetween(size / 4, size - 1);
      testkit::FileFaults f;
      if (dropped) f.dropDownloadAfter = drop;
      fh.setFaults(f);
      const fs::path dst = localDir() / name;
      auto down = a->enqueueDownloadTo("/", name, dst.string(), size, 0, "");
      if (dropped) {
        ASSERT_TRUE(resumeAfterDrop(*a, down)) << drop;
      }
      ASSERT_TRUE(waitState(*a, down, "done"));
      auto r = rowOf(*a, down);
      EXPECT_TRUE(r.verified);
      EXPECT_TRUE(sameFiles(hostDir() / name, dst));
      continued = !dropped || r.resumedFrom > 0;
    }
    EXPECT_TRUE(continued) << "no download continued after its link dropped";
  }
  // The files, and no part beside them.
  std::vector<std::string> here;
  for (const auto& e : fs::directory_iterator(localDir())) here.push_back(e.path().filename().string());
  std::sort(here.begin(), here.end());
  EXPECT_EQ(here, names);
}

TEST_F(TransferTest, AnUploadWhoseSourceChangedRestartsInsteadOfSplicing) {
  auto& fh = serveFiles();
  const std::int64_t size = 5 * 131072;
  const std::int64_t drop = randomBetween(131072, size - 131072);
  SCOPED_TRACE(drop);
  testkit::FileFaults f;
  f.dropUploadAfter = drop;
  fh.setFaults(f);
  auto a = connectedApp();
  const fs::path src = localDir() / "changing.bin";
  writePattern(src, size, 1);
  auto up = upload(*a, src, "changing.bin");
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lk(a->mu);
    return a->cli == nullptr && up->state != "active";
  }));
  writePattern(src, size, 2);  // same size, other bytes
  ASSERT_TRUE(resumeAfterDrop(*a, up));
  ASSERT_TRUE(waitState(*a, up, "done"));
  // The host holds the first bytes of the old content: the run does not
  // continue after them but sends the new content from byte 0.
  auto r = rowOf(*a, up);
  EXPECT_EQ(fh.stats().uploadOffsets, (std::vector<std::int64_t>{0, 0}));
  EXPECT_EQ(r.resumedFrom, 0);
  EXPECT_EQ(r.resumeNote, "this file changed since it was interrupted — sending it again from the beginning");
  EXPECT_TRUE(r.verified);
  EXPECT_TRUE(sameFiles(src, hostDir() / "changing.bin"));
  EXPECT_FALSE(fs::exists(hostDir() / "changing.bin.part"));
}

TEST_F(TransferTest, ADownloadWhoseSourceChangedRestartsInsteadOfSplicing) {
  auto& fh = serveFiles();
  const fs::path remote = hostDir() / "changing.bin";
  writePattern(remote, kLong, 1);
  auto a = connectedApp();
  auto s = hostSession();
  const fs::path dst = localDir() / "changing.bin";
  auto down = a->enqueueDownloadTo("/", "changing.bin", dst.string(), kLong, 0, "");
  cutOff(*a, down, s);
  // What arrived waits in the one part beside the destination.
  std::int64_t kept = 0;
  for (const auto& e : fs::directory_iterator(localDir())) kept += std::int64_t(e.file_size());
  ASSERT_GE(kept, kArrived);
  writePattern(remote, kLong, 2);
  fs::last_write_time(remote, fs::last_write_time(remote) + 1h);
  ASSERT_TRUE(reconnect(*a));
  ASSERT_TRUE(waitState(*a, down, "done"));
  auto r = rowOf(*a, down);
  EXPECT_TRUE(r.verified);
  EXPECT_EQ(r.resumedFrom, 0);
  EXPECT_EQ(r.resumeNote,
            "the file changed on the remote machine, so the part already here is stale — downloading it again from "
            "the beginning");
  EXPECT_EQ(fh.stats().askedOffsets, (std::vector<std::int64_t>{0, kept}));
  EXPECT_EQ(fh.stats().downloadOffsets, (std::vector<std::int64_t>{0, 0}));
  EXPECT_TRUE(sameFiles(remote, dst));
}

TEST_F(TransferTest, AResumeOffsetOtherThanTheOneAskedForIsRefused) {
  auto& fh = serveFiles();
  const fs::path remote = hostDir() / "r.bin";
  writePattern(remote, 20000, 3);
  const auto mtime =
      std::chrono::duration_cast<std::chrono::seconds>(
          std::chrono::file_clock::to_sys(fs::last_write_time(remote)).time_since_epoch())
          .count();
  const fs::path dst = localDir() / "r.bin";
  // The part of r.bin that is already here: its first 4096 bytes.
  const fs::path part = viewerapp::partialPathFor(dst.string(), "/r.bin", 20000, mtime);
  struct Case {
    bool resumable;
    std::int64_t claimed;
  } cases[] = {{true, 8192}, {true, 2048}, {false, 4096}};
  auto a = connectedApp();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.claimed);
    auto all = readBytes(remote);
    std::ofstream(part, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(all.data()), 4096);
    const auto before = readBytes(part);
    testkit::FileFaults f;
    f.beginOffset = c.claimed;
    fh.setFaults(f);
    // Queued while the worker waits; marked to continue before it is picked.
    xferPtr row;
    {
      std::lock_guard lk(a->mu);
      row = std::make_shared<viewerapp::xfer>();
      row->dir = viewerapp::xferDown;
      row->name = "r.bin";
      row->remoteDir = "/";
      row->localPath = dst.string();
      row->resumable = c.resumable;
      row->remoteMtime = mtime;
      row->partPath = part.string();
      row->partSize = 20000;
      row->partMtime = mtime;
      a->files.xfers.push_back(row);
    }
    (void)a->files.xferWake->trySend(true);
    ASSERT_TRUE(waitState(*a, row, "error"));
    const std::int64_t asked = c.resumable ? 4096 : 0;
    EXPECT_EQ(rowOf(*a, row).err, fmt::format("the remote machine offered to continue at byte {}, but {} bytes are "
                                              "here — start the transfer again",
                                              c.claimed, asked));
    EXPECT_FALSE(fs::exists(dst)) << "nothing was spliced";
    EXPECT_TRUE(!fs::exists(part) || readBytes(part) == before) << "nothing was spliced";
  }
  EXPECT_EQ(quietCount("xfer: down begin at offset=8192 refused — asked offset=4096"), 1);
}

TEST_F(TransferTest, BadSumsFailTheDownloadAndLeaveNoFile) {
  auto& fh = serveFiles();
  writePattern(hostDir() / "s.bin", 300000, 4);
  auto a = connectedApp();
  struct Case {
    bool wrongSum, corrupt;
  } cases[] = {{true, false}, {false, true}};
  for (const auto& c : cases) {
    testkit::FileFaults f;
    f.wrongDownloadSums = c.wrongSum;
    f.corruptDownloads = c.corrupt;
    fh.setFaults(f);
    const fs::path dst = localDir() / "s.bin";
    auto down = a->enqueueDownloadTo("/", "s.bin", dst.string(), 0, 0, "");
    ASSERT_TRUE(waitState(*a, down, "error"));
    const std::string err = rowOf(*a, down).err;
    EXPECT_TRUE(err.starts_with("checksum mismatch: the file arrived corrupted (sha256 ")) << err;
    if (c.wrongSum) {
      EXPECT_TRUE(err.ends_with(", host 000000000000…)")) << err;
    }
    EXPECT_FALSE(fs::exists(dst));
  }
}

// "download-begin" gives the size of the whole file: a host that sends more
// (here with a count and a sum that match what it sent) has broken the
// exchange; the row fails with a clear reason, its count never passes the
// size it shows, and nothing is left at the destination.
TEST_F(TransferTest, AHostThatSendsMoreThanItAnnouncedFailsTheDownload) {
  auto& fh = serveFiles();
  writePattern(hostDir() / "big.bin", 300000, 5);
  auto a = connectedApp();
  testkit::FileFaults f;
  f.understateDownloadSize = 100000;
  fh.setFaults(f);
  const fs::path dst = localDir() / "big.bin";
  auto down = a->enqueueDownloadTo("/", "big.bin", dst.string(), 0, 0, "");
  ASSERT_TRUE(eventually([&] {
    const auto st = stateOfRow(*a, down);
    return st == "error" || st == "done";
  }));
  const auto row = rowOf(*a, down);
  EXPECT_EQ(row.state, "error");
  EXPECT_EQ(row.err, "the remote machine sent more than the 200000 bytes it announced for this file — the download "
                     "was stopped");
  EXPECT_LE(row.done, row.size);
  EXPECT_FALSE(row.verified);
  EXPECT_FALSE(fs::exists(dst));
  for (const auto& e : fs::directory_iterator(localDir())) ADD_FAILURE() << "left behind: " << e.path();
  EXPECT_EQ(quietCount("xfer: down stream ran past its announced size of 200000 bytes — stopped"), 1);
}

// The file is written behind the read loop: a write that fails there still
// fails the download (never "done"), whether it is found while data
// arrives or only at the end.
TEST_F(TransferTest, ALocalWriteThatFailsFailsTheDownload) {
  serveFiles();
  auto a = connectedApp();
  const struct {
    std::int64_t size, limit;  // the file, and the most any file here may hold
  } cases[] = {{3 << 20, 1 << 20}, {300000, 200000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    writePattern(hostDir() / "w.bin", c.size, 9);
    const fs::path dst = localDir() / "w.bin";
    // Past the limit a write fails with EFBIG instead of stopping the process.
    struct sigaction ign {}, old {};
    ign.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGXFSZ, &ign, &old), 0);
    rlimit was{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &was), 0);
    rlimit lim = was;
    lim.rlim_cur = rlim_t(c.limit);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &lim), 0);
    auto down = a->enqueueDownloadTo("/", "w.bin", dst.string(), c.size, 0, "");
    const bool ended = eventually([&] {
      const auto st = stateOfRow(*a, down);
      return st == "error" || st == "done";
    });
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &was), 0);
    ASSERT_EQ(::sigaction(SIGXFSZ, &old, nullptr), 0);
    ASSERT_TRUE(ended);
    const auto row = rowOf(*a, down);
    EXPECT_EQ(row.state, "error");
    EXPECT_FALSE(row.verified);
    EXPECT_TRUE(row.err.find("write " + dst.string()) != std::string::npos) << row.err;
    EXPECT_FALSE(fs::exists(dst));
    fs::remove(hostDir() / "w.bin");
  }
}

TEST_F(TransferTest, TheQueueRunsByPriorityThenAge) {
  auto& fh = serveFiles();
  for (const char* n : {"A", "B", "C", "D"}) writePattern(hostDir() / n, 1000, 1);
  auto a = connectedApp();
  // Queued at once, as the worker sees them at its next pick.
  std::vector<xferPtr> rows;
  {
    std::lock_guard lk(a->mu);
    int prio[] = {0, 0, 1, 1};
    int i = 0;
    for (const char* n : {"A", "B", "C", "D"}) {
      auto r = std::make_shared<viewerapp::xfer>();
      r->dir = viewerapp::xferDown;
      r->name = n;
      r->remoteDir = "/";
      r->localPath = (localDir() / n).string();
      r->prio = prio[i++];
      a->files.xfers.push_back(r);
      rows.push_back(r);
    }
  }
  (void)a->files.xferWake->trySend(true);
  for (auto& r : rows) ASSERT_TRUE(waitState(*a, r, "done"));
  EXPECT_EQ(fh.stats().getNames, (std::vector<std::string>{"C", "D", "A", "B"}));
}

// When the uploads end, the open remote folder is listed again: after the
// last one finished, when the last unfinished one is cancelled (STOP ALL
// after one file arrived and the next was still on its way), and when the
// last one failed, at the host or here.
TEST_F(TransferTest, TheRemoteFolderIsListedAgainWhenTheUploadsEnd) {
  auto& fh = serveFiles();
  auto a = connectedApp();
  auto lists = [&](const char* name) {
    std::lock_guard lk(a->mu);
    if (a->files.remotePath != "/" || a->files.remotePending) return false;
    for (const auto& e : a->files.remoteEntries)
      if (e.Name == name) return true;
    return false;
  };
  auto seq = [&] {
    std::lock_guard lk(a->mu);
    return a->files.remoteSeq;
  };
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lk(a->mu);
    return a->files.remotePath == "/" && !a->files.remotePending;
  }));
  const fs::path first = localDir() / "first.bin", second = localDir() / "second.bin";
  writePattern(first, 200000, 1);
  writePattern(second, 200000, 2);
  auto r1 = upload(*a, first, "first.bin");
  ASSERT_TRUE(waitState(*a, r1, "done"));
  EXPECT_TRUE(eventually([&] { return lists("first.bin"); })) << "not listed after the last upload finished";

  // The next one is sent but never confirmed (the fake clock holds its
  // size check): it stays unfinished, also once cancelled (every byte had
  // gone), until its size check finds it arrived.
  testkit::FileFaults f;
  f.silentResult = true;
  fh.setFaults(f);
  auto r2 = upload(*a, second, "second.bin");
  ASSERT_TRUE(waitState(*a, r2, "verifying"));
  writePattern(hostDir() / "meanwhile.txt", 10, 3);  // a change the pane can only learn from a listing
  const std::int64_t before = seq();
  a->cancelXfer(r2);
  EXPECT_EQ(stateOfRow(*a, r2), "verifying");
  ASSERT_TRUE(fh.waitStats([](const testkit::FileStats& s) { return s.uploadsConfirmed == 2; }, kPatience));
  ASSERT_TRUE(awaitRequestedSleeps(30s, 2));
  clock.advance(30s);
  ASSERT_TRUE(waitState(*a, r2, "done"));
  EXPECT_TRUE(eventually([&] { return seq() > before; })) << "the folder was not asked for again";
  EXPECT_TRUE(eventually([&] { return lists("meanwhile.txt") && lists("second.bin"); }));

  // The last one is refused by the host each time it arrived: the queue ends
  // with a failure, and the folder is listed again as well.
  f.silentResult = false;
  f.refuseUploads = 10;  // every resend too
  fh.setFaults(f);
  const fs::path third = localDir() / "third.bin";
  writePattern(third, 200000, 3);
  writePattern(hostDir() / "later.txt", 10, 4);
  auto r3 = upload(*a, third, "third.bin");
  ASSERT_TRUE(waitState(*a, r3, "error"));
  EXPECT_TRUE(eventually([&] { return lists("later.txt"); })) << "not listed after the last upload failed";

  // And one that fails here, before anything was sent (a FIFO in the
  // file's place is not sent).
  f.refuseUploads = 0;
  fh.setFaults(f);
  const fs::path fifo = localDir() / "pipe";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  writePattern(hostDir() / "last.txt", 10, 5);
  auto r4 = upload(*a, fifo, "pipe");
  ASSERT_TRUE(waitState(*a, r4, "error"));
  EXPECT_TRUE(eventually([&] { return lists("last.txt"); })) << "not listed after an upload failed here";
}

TEST_F(TransferTest, UploadRefusals) {
  auto& fh = serveFiles();
  auto a = connectedApp();
  const fs::path src = localDir() / "u.bin";
  writePattern(src, 200000, 5);

  // Refused after it was sent: sent again twice, the third refusal fails it.
  testkit::FileFaults f;
  f.refuseUploads = 3;
  fh.setFaults(f);
  auto r1 = upload(*a, src, "u.bin");
  ASSERT_TRUE(waitState(*a, r1, "error"));
  EXPECT_EQ(rowOf(*a, r1).err, "refused by policy");
  EXPECT_EQ(rowOf(*a, r1).retries, 3);
  EXPECT_TRUE(logSoon(*a, "u.bin verify FAILED (refused by policy) — resending (attempt 1/3)"));
  EXPECT_TRUE(logSoon(*a, "u.bin verify FAILED (refused by policy) — resending (attempt 2/3)"));
  EXPECT_TRUE(logSoon(*a, "u.bin FAILED after 3 attempts: refused by policy"));
  EXPECT_EQ(fh.stats().uploadOffsets, (std::vector<std::int64_t>{0, 0, 0}));

  // A host that may not receive files is not asked again.
  f = {};
  f.refuseUploads = 10;  // every resend too
  f.refuseUploadText = "file transfer is not allowed";
  f.refuseUploadReason = "no-files";
  fh.setFaults(f);
  auto r2 = upload(*a, src, "u.bin");
  ASSERT_TRUE(waitState(*a, r2, "error"));
  EXPECT_EQ(rowOf(*a, r2).err, "file transfer is not allowed");
  EXPECT_TRUE(logSoon(*a, "u.bin FAILED after 1 attempts: file transfer is not allowed"));

  // Refused while it is being sent: sending stops and the row fails at once.
  f = {};
  f.refuseUploadsAtBegin = 1;
  f.refuseUploadText = "disk full";
  fh.setFaults(f);
  const fs::path big = localDir() / "big.bin";
  writePattern(big, 64 << 20, 6);
  auto r3 = upload(*a, big, "big.bin");
  ASSERT_TRUE(waitState(*a, r3, "error"));
  EXPECT_EQ(rowOf(*a, r3).err, "the host refused this file: disk full");
  EXPECT_TRUE(rowOf(*a, r3).canceled);
  EXPECT_TRUE(logSoon(*a, "big.bin refused by the host: disk full"));
  EXPECT_FALSE(fs::exists(hostDir() / "big.bin"));

  // The queue goes on afterwards.
  fh.setFaults({});
  auto r4 = upload(*a, src, "after.bin");
  ASSERT_TRUE(waitState(*a, r4, "done"));
  EXPECT_TRUE(sameFiles(src, hostDir() / "after.bin"));
}

TEST_F(TransferTest, DownloadRefusalsAndSilence) {
  auto& fh = serveFiles();
  writePattern(hostDir() / "d.bin", 1000, 1);
  auto a = connectedApp();

  // A host error for this file.
  testkit::FileFaults f;
  f.refuseDownloads = 1;
  f.refuseDownloadText = "access denied";
  fh.setFaults(f);
  auto r1 = a->enqueueDownloadTo("/", "d.bin", (localDir() / "1").string(), 0, 0, "");
  ASSERT_TRUE(waitState(*a, r1, "error"));
  EXPECT_EQ(rowOf(*a, r1).err, "access denied");

  // An error without name or reason concerns the running download too.
  f.refuseDownloadUnnamed = true;
  f.refuseDownloadText = "the host is busy";
  fh.setFaults(f);
  auto r2 = a->enqueueDownloadTo("/", "d.bin", (localDir() / "2").string(), 0, 0, "");
  ASSERT_TRUE(waitState(*a, r2, "error"));
  EXPECT_EQ(rowOf(*a, r2).err, "the host is busy");

  // Not accepted yet: asked again after 500 ms and after 1 s, then failed.
  f = {};
  f.refuseDownloads = 3;
  f.refuseDownloadText = "not yet";
  f.refuseDownloadReason = "not-accepted";
  fh.setFaults(f);
  auto r3 = a->enqueueDownloadTo("/", "d.bin", (localDir() / "3").string(), 0, 0, "");
  ASSERT_TRUE(eventually([&] {
    clock.advance(100ms);
    return stateOfRow(*a, r3) == "error";
  }));
  EXPECT_EQ(rowOf(*a, r3).err, "the remote machine has not accepted the session yet");
  EXPECT_EQ(fh.stats().getNames.size(), 5u);
  const auto slept = clock.requested();
  EXPECT_NE(std::find(slept.begin(), slept.end(), base::Duration(500ms)), slept.end());
  EXPECT_NE(std::find(slept.begin(), slept.end(), base::Duration(1s)), slept.end());

  // No answer at all: failed after 30 s, ready to continue later.
  f = {};
  f.silentGet = true;
  fh.setFaults(f);
  auto r4 = a->enqueueDownloadTo("/", "d.bin", (localDir() / "4").string(), 0, 0, "");
  ASSERT_TRUE(fh.waitStats([](const testkit::FileStats& s) { return s.getNames.size() == 6; }, kPatience));
  std::this_thread::sleep_for(50ms);
  clock.advance(29s);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(stateOfRow(*a, r4), "active");
  clock.advance(1s);
  ASSERT_TRUE(waitState(*a, r4, "error"));
  EXPECT_EQ(rowOf(*a, r4).err,
            "the remote machine never answered the request for this file — start the transfer again");
  EXPECT_TRUE(rowOf(*a, r4).resumable);

  // A cancel during that wait ends the run at once.
  auto r5 = a->enqueueDownloadTo("/", "d.bin", (localDir() / "5").string(), 0, 0, "");
  ASSERT_TRUE(fh.waitStats([](const testkit::FileStats& s) { return s.getNames.size() == 7; }, kPatience));
  a->cancelXfer(r5);
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lk(a->mu);
    return a->files.active != r5;
  }));
  EXPECT_EQ(stateOfRow(*a, r5), "canceled");
  EXPECT_EQ(logCount(*a, "never answered"), 1);
}

TEST_F(TransferTest, UnconfirmedUploadsAreCheckedBySizeAfter30Seconds) {
  auto& fh = serveFiles();
  testkit::FileFaults f;
  f.silentResult = true;
  fh.setFaults(f);
  auto a = connectedApp();
  const fs::path src = localDir() / "v.bin";
  writePattern(src, 150000, 8);
  auto up = upload(*a, src, "v.bin");
  ASSERT_TRUE(waitState(*a, up, "verifying"));
  EXPECT_TRUE(logSoon(*a, "sent v.bin — verifying…"));
  ASSERT_TRUE(fh.waitStats([](const testkit::FileStats& s) { return s.uploadsConfirmed == 1; }, kPatience));
  ASSERT_TRUE(awaitRequestedSleeps(30s, 1));
  clock.advance(29s);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(stateOfRow(*a, up), "verifying");
  clock.advance(1s);
  ASSERT_TRUE(waitState(*a, up, "done"));
  EXPECT_TRUE(rowOf(*a, up).verified);
  // The log line follows the row's state.
  EXPECT_TRUE(eventually([&] { return logHas(*a, "uploaded v.bin → / verified (stat)"); }));

  // A confirmation that comes after that changes nothing.
  a->onFileResult("v.bin", "/", "", "");
  a->onFileResult("v.bin", "/", "late refusal", "");
  EXPECT_EQ(stateOfRow(*a, up), "done");
  EXPECT_EQ(rowOf(*a, up).retries, 0);
  EXPECT_EQ(logCount(*a, "uploaded v.bin"), 1);

  // Cancelled while verifying, once every byte had gone: the host's answer
  // says what became of it, and nothing comes after it (HeldTest has the
  // other ends).
  auto up2 = upload(*a, src, "w.bin");
  ASSERT_TRUE(waitState(*a, up2, "verifying"));
  a->cancelXfer(up2);
  EXPECT_EQ(stateOfRow(*a, up2), "verifying");
  a->onFileResult("w.bin", "/", "", "");
  EXPECT_EQ(stateOfRow(*a, up2), "done");
  EXPECT_TRUE(rowOf(*a, up2).cancelLate);
  a->onFileResult("w.bin", "/", "late refusal", "");
  clock.advance(30s);
  EXPECT_EQ(stateOfRow(*a, up2), "done");
  EXPECT_EQ(rowOf(*a, up2).retries, 0);
}

TEST_F(TransferTest, AnUploadNeverConfirmedFailsAfterThreeAttempts) {
  auto& fh = serveFiles();
  testkit::FileFaults f;
  f.silentResult = true;
  f.fsxErrors["fsx-stat"] = "stat is broken";
  fh.setFaults(f);
  auto a = connectedApp();
  const fs::path src = localDir() / "n.bin";
  writePattern(src, 1000, 8);
  auto up = upload(*a, src, "n.bin");
  for (int attempt = 1; attempt <= 3; attempt++) {
    SCOPED_TRACE(attempt);
    ASSERT_TRUE(waitState(*a, up, "verifying"));
    ASSERT_TRUE(awaitRequestedSleeps(30s, attempt));
    clock.advance(30s);
    if (attempt < 3) {
      // Counted, back to the queue, and sent again at once.
      ASSERT_TRUE(eventually([&] { return rowOf(*a, up).retries == attempt; }));
    }
  }
  ASSERT_TRUE(waitState(*a, up, "error"));
  EXPECT_EQ(rowOf(*a, up).err,
            "the remote machine never confirmed this file after 3 attempts — it may not be allowed to receive files. "
            "Start the transfer again once that is sorted out");
  // Each new run asked for the partial copy and could not get an answer.
  EXPECT_EQ(rowOf(*a, up).resumeNote,
            "the remote machine could not be asked what it already has — sending this file again from the beginning");
  EXPECT_EQ(fh.stats().uploadsBegun, 3);
}

TEST_F(TransferTest, CancellingARunningDownloadStopsTheHostAndRemovesThePart) {
  auto& fh = serveFiles();
  const std::int64_t size = 64 << 20;
  writePattern(hostDir() / "c.bin", size, 2);
  auto a = connectedApp();
  const fs::path dst = localDir() / "c.bin";
  auto down = a->enqueueDownloadTo("/", "c.bin", dst.string(), size, 0, "");
  ASSERT_TRUE(eventually([&] { return rowOf(*a, down).done > 0; }));
  a->cancelXfer(down);
  EXPECT_EQ(stateOfRow(*a, down), "canceled");
  ASSERT_TRUE(fh.waitStats([](const testkit::FileStats& s) { return s.downloadsCanceled + s.downloadsCompleted == 1; },
                           kPatience));
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lk(a->mu);
    return a->files.active != down && !a->files.dlFile;
  }));
  EXPECT_TRUE(eventually([&] { return !fs::exists(dst); }));
  // The next row runs normally.
  writePattern(hostDir() / "next.bin", 5000, 3);
  auto next = a->enqueueDownloadTo("/", "next.bin", (localDir() / "next.bin").string(), 5000, 0, "");
  ASSERT_TRUE(waitState(*a, next, "done"));
  EXPECT_TRUE(sameFiles(hostDir() / "next.bin", localDir() / "next.bin"));
}

// An opened copy that the desktop cannot open is said on the remote pane,
// with the reason and where the copy is (the opener here: a script that
// ends as the desktop's does when no application is set up for a file).
TEST_F(TransferTest, AnOpenedCopyTheDesktopCannotOpenIsSaidOnThePane) {
  serveFiles();
  std::ofstream(hostDir() / "notes.txt") << "just words\n";
  const fs::path bin = home_.root() / "bin";
  fs::create_directories(bin);
  std::ofstream(bin / "opener") << "#!/bin/sh\nexit 3\n";
  fs::permissions(bin / "opener", fs::perms::owner_all);
  viewerapp::setDefaultAppProgram((bin / "opener").string());
  struct restore {
    ~restore() { viewerapp::setDefaultAppProgram(""); }
  } restored;
  auto a = connectedApp();
  auto remoteNote = [&] {
    std::lock_guard lk(a->mu);
    return a->files.remoteNote;
  };
  a->openRemoteCopy("/", "notes.txt");
  const std::string said = "notes.txt could not be opened — no application is set up to open it. The copy is at ";
  EXPECT_TRUE(eventually([&] { return remoteNote().starts_with(said); })) << remoteNote();
  // Where the copy is: in the folder of its own it was saved in.
  const std::string note = remoteNote();
  ASSERT_TRUE(note.ends_with("."));
  const fs::path copy = note.substr(said.size(), note.size() - said.size() - 1);
  EXPECT_EQ(copy.filename(), "notes.txt");
  EXPECT_EQ(copy.parent_path().parent_path(), home_.cache() / "VYR" / "opened");
  EXPECT_TRUE(sameFiles(hostDir() / "notes.txt", copy));
}

TEST_F(TransferTest, ADownloadNeverWritesThroughALinkAtItsDestination) {
  serveFiles();
  writePattern(hostDir() / "x.bin", 5000, 2);
  const fs::path outside = home_.root() / "outside.txt";
  writePattern(outside, 100, 1);
  const auto before = readBytes(outside);
  const fs::path dst = localDir() / "x.bin";
  fs::create_symlink(outside, dst);
  auto a = connectedApp();
  auto down = a->enqueueDownloadTo("/", "x.bin", dst.string(), 5000, 0, "");
  ASSERT_TRUE(waitState(*a, down, "error"));
  EXPECT_TRUE(rowOf(*a, down).err.starts_with("open " + dst.string())) << rowOf(*a, down).err;
  EXPECT_EQ(readBytes(outside), before);
  EXPECT_TRUE(fs::is_symlink(dst));
}

TEST_F(TransferTest, NoDownloadedFileIsRunnable) {
  serveFiles();
  writePattern(hostDir() / "run.sh", 3000, 4);
  auto a = connectedApp();
  // Written afresh, and over a local file that could be run.
  const fs::path fresh = localDir() / "fresh.sh";
  const fs::path over = localDir() / "over.sh";
  writePattern(over, 10, 1);
  fs::permissions(over, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  for (const fs::path& dst : {fresh, over}) {
    SCOPED_TRACE(dst.string());
    auto down = a->enqueueDownloadTo("/", "run.sh", dst.string(), 3000, 0, "");
    ASSERT_TRUE(waitState(*a, down, "done"));
    EXPECT_TRUE(sameFiles(hostDir() / "run.sh", dst));
    const auto p = fs::status(dst).permissions();
    EXPECT_EQ(p & (fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec), fs::perms::none);
    EXPECT_NE(p & fs::perms::owner_read, fs::perms::none);
  }
}

TEST_F(TransferTest, AnOpenedCopyThatCouldRunIsNeverHandedToTheOpener) {
  serveFiles();
  // A script under a harmless name, and a plain text.
  std::ofstream(hostDir() / "readme.txt") << "#!/bin/sh\necho hello\n";
  std::ofstream(hostDir() / "plain.txt") << "just words\n";
  std::mutex mu;
  std::vector<std::string> opened;
  viewerapp::setDefaultAppOpener([&](const std::string& target) {
    std::lock_guard lk(mu);
    opened.push_back(target);
  });
  auto a = connectedApp();
  auto remoteNote = [&] {
    std::lock_guard lk(a->mu);
    return a->files.remoteNote;
  };
  a->openRemoteCopy("/", "readme.txt");
  ASSERT_TRUE(eventually([&] { return remoteNote().starts_with("readme.txt was not opened"); })) << remoteNote();
  a->openRemoteCopy("/", "plain.txt");
  // What the note said was of the last open: the next open takes it away.
  EXPECT_EQ(remoteNote(), "");
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lk(mu);
    return !opened.empty();
  }));
  std::vector<std::string> got;
  {
    std::lock_guard lk(mu);
    got = opened;
  }
  viewerapp::setDefaultAppOpener({});
  // Only the plain file, by its absolute path in a folder of the opened
  // copies.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(fs::path(got[0]).filename(), "plain.txt");
  EXPECT_EQ(fs::path(got[0]).parent_path().parent_path(), home_.cache() / "VYR" / "opened");
  EXPECT_TRUE(sameFiles(hostDir() / "plain.txt", got[0]));
}

TEST_F(TransferTest, AnOpenedCopyIsJudgedUnderItsSavedNameAndByAllItHolds) {
  serveFiles();
  // A real JAR whose name ends in a blank (saved as "tool.jar"), a desktop
  // entry behind a long comment header, and a plain text.
  std::ofstream(hostDir() / "tool.jar ", std::ios::binary) << samplefiles::realJar();
  std::ofstream(hostDir() / "notes.desktop", std::ios::binary) << samplefiles::desktopAfterComments();
  std::ofstream(hostDir() / "plain.txt") << "just words\n";
  std::mutex mu;
  std::vector<std::string> opened;
  viewerapp::setDefaultAppOpener([&](const std::string& target) {
    std::lock_guard lk(mu);
    opened.push_back(target);
  });
  auto a = connectedApp();
  auto remoteNote = [&] {
    std::lock_guard lk(a->mu);
    return a->files.remoteNote;
  };
  const std::string refusal = " was not opened \u2014 files that can run programs are only downloaded, never opened from here.";
  a->openRemoteCopy("/", "tool.jar ");
  EXPECT_TRUE(eventually([&] { return remoteNote() == "tool.jar" + refusal; })) << remoteNote();
  a->openRemoteCopy("/", "notes.desktop");
  EXPECT_TRUE(eventually([&] { return remoteNote() == "notes.desktop" + refusal; })) << remoteNote();
  a->openRemoteCopy("/", "plain.txt");
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lk(mu);
    return !opened.empty();
  }));
  std::vector<std::string> got;
  {
    std::lock_guard lk(mu);
    got = opened;
  }
  viewerapp::setDefaultAppOpener({});
  // Only the plain text reached the opener; the others stay downloaded.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(fs::path(got[0]).filename(), "plain.txt");
  std::vector<fs::path> jars;
  for (const auto& e : fs::recursive_directory_iterator(home_.cache() / "VYR" / "opened"))
    if (e.path().filename() == "tool.jar") jars.push_back(e.path());
  ASSERT_EQ(jars.size(), 1u);
  EXPECT_TRUE(sameFiles(hostDir() / "tool.jar ", jars[0]));
}

}  // namespace
}  // namespace xfertest
