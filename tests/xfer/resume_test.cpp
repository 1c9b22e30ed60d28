// Interrupted transfers kept across sessions: the transfers file's form and
// rules (live rows only, 200 per host, seven days, hosts apart, two
// processes at once), and a restarted program offered the rows of the host
// it reaches again, resuming them where they stopped or discarding them.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <ctime>
#include <future>

#include "base/json.hpp"
#include "fixture.hpp"
#include "viewerapp/files/resumefile.hpp"
#include "testkit/sanitizers.hpp"

namespace xfertest {
namespace {

using viewerapp::persistedXfer;

std::int64_t now() { return std::int64_t(std::time(nullptr)); }

persistedXfer row(std::string host, std::string name, std::int64_t savedAt = 0) {
  return {.host = std::move(host),
          .dir = 0,
          .name = std::move(name),
          .localPath = "/l/x",
          .remoteDir = "/r",
          .size = 10,
          .savedAt = savedAt};
}

std::vector<std::string> namesOf(const std::vector<persistedXfer>& rows, std::string_view host) {
  std::vector<std::string> out;
  for (const auto& r : rows)
    if (r.host == host) out.push_back(r.name);
  return out;
}

void writeRaw(const std::string& text) {
  fs::create_directories(viewerapp::xferStatePath().parent_path());
  std::ofstream(viewerapp::xferStatePath(), std::ios::trunc) << text;
}

std::string fileText() {
  auto t = base::readFile(viewerapp::xferStatePath(), 1 << 24);
  return t ? *t : std::string();
}

void writeRows(const std::vector<persistedXfer>& rows) {
  auto j = base::JsonWriter::encodeValue("", rows);
  ASSERT_TRUE(j);
  writeRaw(base::dumpJson(*j, base::JsonStyle::Indented));
}

class ResumeFile : public ::testing::Test {
 protected:
  testhome::TempHome home_;
};

TEST_F(ResumeFile, RowsAreWrittenInTheirOrderWithEmptyFlagsLeftOutAndPrivate) {
  auto plain = row("h1", "a.bin", 1700000000);
  auto full = row("h1", "b.bin", 1700000001);
  full.dir = 1;
  full.overwrite = true;
  full.remoteMtime = 1234;
  viewerapp::saveXfersForHost("h1", {plain, full});

  const std::string text = fileText();
  auto doc = base::parseJson(text);
  ASSERT_TRUE(doc && doc->is_array() && doc->size() == 2) << text;
  // The members in the order written (the parsed form sorts them).
  EXPECT_NE(text.find("[\n  {\n    \"host\": \"h1\",\n    \"dir\": 0,\n    \"name\": \"a.bin\",\n    \"localPath\": "
                      "\"/l/x\",\n    \"remoteDir\": \"/r\",\n    \"size\": 10,\n    \"savedAt\": 1700000000\n  },"),
            std::string::npos)
      << text;
  EXPECT_FALSE((*doc)[0].contains("overwrite"));
  EXPECT_FALSE((*doc)[0].contains("remoteMtime"));
  EXPECT_EQ((*doc)[1]["overwrite"], true);
  EXPECT_EQ((*doc)[1]["remoteMtime"], 1234);
  EXPECT_EQ(viewerapp::loadAllPersistedXfers(), (std::vector<persistedXfer>{plain, full}));

  struct stat st {};
  ASSERT_EQ(::stat(viewerapp::xferStatePath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ResumeFile, EachHostReplacesOnlyItsOwnRowsAndRowsOlderThanAWeekGo) {
  const std::int64_t t = now();
  writeRows({row("old", "stale", t - 8 * 86400), row("undated", "kept"), row("recent", "fresh", t - 6 * 86400),
             row("h1", "mine-before")});
  viewerapp::saveXfersForHost("h1", {row("h1", "mine-now", t)});
  auto all = viewerapp::loadAllPersistedXfers();
  EXPECT_TRUE(namesOf(all, "old").empty());
  EXPECT_EQ(namesOf(all, "undated"), std::vector<std::string>{"kept"});
  EXPECT_EQ(namesOf(all, "recent"), std::vector<std::string>{"fresh"});
  EXPECT_EQ(namesOf(all, "h1"), std::vector<std::string>{"mine-now"});

  // An empty list removes the host; an empty host saves nothing.
  viewerapp::saveXfersForHost("h1", {});
  viewerapp::saveXfersForHost("", {row("", "nobody")});
  all = viewerapp::loadAllPersistedXfers();
  EXPECT_TRUE(namesOf(all, "h1").empty());
  EXPECT_TRUE(namesOf(all, "").empty());
  EXPECT_EQ(all.size(), 2u);

  // At most the first 200 rows of one save.
  std::vector<persistedXfer> many;
  for (int i = 0; i < 250; i++) many.push_back(row("h2", "f" + std::to_string(i), t));
  viewerapp::saveXfersForHost("h2", many);
  auto h2 = namesOf(viewerapp::loadAllPersistedXfers(), "h2");
  ASSERT_EQ(h2.size(), 200u);
  EXPECT_EQ(h2.front(), "f0");
  EXPECT_EQ(h2.back(), "f199");

  auto [kept, dropped] = viewerapp::prunePersisted({row("a", "x", t - 604801), row("b", "y", t - 604800)}, t);
  EXPECT_TRUE(dropped);
  EXPECT_EQ(namesOf(kept, "b"), std::vector<std::string>{"y"});
}

TEST_F(ResumeFile, DamagedFilesReadAsEmptyAndTheNextSaveWritesAFreshOne) {
  const std::vector<std::string> damaged = {"", "{}", "not json", "[1, 2", "\"text\"", "[{\"host\": 5}]",
                                             "[{\"host\": \"h\", \"size\": \"big\"}]"};
  for (const auto& text : damaged) {
    SCOPED_TRACE(text);
    writeRaw(text);
    EXPECT_TRUE(viewerapp::loadAllPersistedXfers().empty());
    viewerapp::saveXfersForHost("h", {row("h", "n")});
    EXPECT_EQ(namesOf(viewerapp::loadAllPersistedXfers(), "h"), std::vector<std::string>{"n"});
  }
  // Only the broken element of a list is passed over; keys of any case and
  // unknown keys are read as they come.
  writeRaw("[7, {\"HOST\": \"h\", \"Name\": \"ok\", \"extra\": [1]}, {\"host\": \"h\", \"dir\": \"up\"}]");
  EXPECT_EQ(namesOf(viewerapp::loadAllPersistedXfers(), "h"), std::vector<std::string>{"ok"});
}

// The saves of one of the two processes below: this program run again, so
// that the process that saves is a whole one. A child that only forked off
// the test's process keeps whatever lock another thread of it held at the
// fork (the sanitizer's allocator's, once in a loaded run), and waits on it
// for good while holding the file's lock.
constexpr int kSaves = 60;
constexpr const char* kSaverEnv = "VYR_RESUME_SAVER";

TEST(ResumeFileSaver, DISABLED_Saves) {
  const char* k = std::getenv(kSaverEnv);
  if (!k) GTEST_SKIP() << "only as a child of TwoProcessesSavingAtOnceLoseNothing";
  const std::string h = std::string("proc") + k;
  for (int i = 1; i <= kSaves; i++) {
    std::vector<persistedXfer> rows;
    for (int j = 0; j < i % 5 + 1; j++) rows.push_back(row(h, std::to_string(i) + "-" + std::to_string(j)));
    viewerapp::saveXfersForHost(h, rows);
  }
}

TEST_F(ResumeFile, TwoProcessesSavingAtOnceLoseNothing) {
  viewerapp::saveXfersForHost("seed", {row("seed", "s")});
  // Everything the children need is made before the forks; after each,
  // the child only runs this program again, in this home.
  const int self = ::open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(self, 0);
  std::string name = "xfer_tests", filter = "--gtest_filter=ResumeFileSaver.DISABLED_Saves",
              disabled = "--gtest_also_run_disabled_tests";
  std::vector<char*> argv{name.data(), filter.data(), disabled.data(), nullptr};
  std::vector<std::string> env[2];
  std::vector<char*> envp[2];
  for (int k = 0; k < 2; k++) {
    // The test runner's shard of this run is no shard of the child's: with
    // it, a child whose one test falls in another shard runs nothing.
    for (char** e = environ; *e; ++e)
      if (std::string_view(*e).rfind(std::string(kSaverEnv) + "=", 0) != 0 &&
          !std::string_view(*e).starts_with("GTEST_SHARD_INDEX=") &&
          !std::string_view(*e).starts_with("GTEST_TOTAL_SHARDS=") &&
          !std::string_view(*e).starts_with("GTEST_SHARD_STATUS_FILE="))
        env[k].emplace_back(*e);
    env[k].push_back(std::string(kSaverEnv) + "=" + std::to_string(k));
    for (auto& e : env[k]) envp[k].push_back(e.data());
    envp[k].push_back(nullptr);
  }
  std::vector<pid_t> kids;
  for (int k = 0; k < 2; k++) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::fexecve(self, argv.data(), envp[k].data());
      ::_exit(127);
    }
    ASSERT_GE(pid, 0);
    kids.push_back(pid);
  }
  ::close(self);
  // Meanwhile this process saves a third host from two threads.
  std::thread t1([] {
    for (int i = 0; i < kSaves; i++) viewerapp::saveXfersForHost("thread", {row("thread", std::to_string(i))});
  });
  for (int i = 0; i < kSaves; i++) (void)viewerapp::loadAllPersistedXfers();
  t1.join();
  for (pid_t pid : kids) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  auto all = viewerapp::loadAllPersistedXfers();
  EXPECT_EQ(namesOf(all, "seed"), std::vector<std::string>{"s"});
  const std::string last = std::to_string(kSaves);
  for (const char* h : {"proc0", "proc1"}) {
    auto n = namesOf(all, h);
    ASSERT_EQ(n.size(), std::size_t(kSaves % 5 + 1)) << h;
    EXPECT_EQ(n.front(), last + "-0") << h;
  }
  EXPECT_EQ(namesOf(all, "thread"), std::vector<std::string>{std::to_string(kSaves - 1)});
  // No temporary file is left beside it.
  int others = 0;
  for (const auto& e : fs::directory_iterator(viewerapp::xferStatePath().parent_path())) {
    const auto n = e.path().filename().string();
    if (n.rfind("qev-viewer-transfers.json", 0) == 0 && n != "qev-viewer-transfers.json" &&
        n != "qev-viewer-transfers.json.lock")
      others++;
  }
  EXPECT_EQ(others, 0);
}

using ResumeSession = XferTest;

std::vector<persistedXfer> savedFor(const std::string& host) {
  std::vector<persistedXfer> out;
  for (auto& r : viewerapp::loadAllPersistedXfers())
    if (r.host == host) out.push_back(r);
  return out;
}

xferPtr addRow(App& a, std::string name, std::string_view state) {
  auto r = std::make_shared<viewerapp::xfer>();
  r->name = std::move(name);
  r->localPath = "/nowhere/" + r->name;
  r->remoteDir = "/";
  r->state = std::string(state);
  std::lock_guard lk(a.mu);
  a.files.xfers.push_back(r);
  return r;
}

TEST_F(ResumeSession, OnlyLiveRowsAreSavedAndAtMost200) {
  auto a = makeApp();
  addRow(*a, "done", "done");
  addRow(*a, "error", "error");
  addRow(*a, "q1", "queued");
  addRow(*a, "canceled", "canceled");
  addRow(*a, "v", "verifying");
  addRow(*a, "act", "active");
  a->persistXfers();
  ASSERT_TRUE(eventually([&] { return savedFor(a->host).size() == 3; }));
  auto saved = savedFor(a->host);
  EXPECT_EQ(namesOf(saved, a->host), (std::vector<std::string>{"q1", "v", "act"}));
  for (const auto& r : saved) EXPECT_NEAR(double(r.savedAt), double(now()), 60.0);

  for (int i = 0; i < 250; i++) addRow(*a, "bulk" + std::to_string(i), "queued");
  a->persistXfers();
  EXPECT_TRUE(eventually([&] { return savedFor(a->host).size() == 200u; }));
}

// A transfer cut off by a dropped link, then the program closed: the next
// session with the same host (a new model, as after a restart) offers it,
// and resuming continues from what is already at the destination.
TEST_F(ResumeSession, ARestartedProgramOffersTheHostsRowsAndResumesThem) {
  auto& fh = serveFiles();
  const std::int64_t upSize = 6 * 131072 + 321;
  writePattern(hostDir() / "down.bin", kLong, 3);
  const fs::path src = localDir() / "up.bin";
  writePattern(src, upSize, 4);
  const fs::path dst = localDir() / "down.bin";

  for (int dir : {0, 1}) {
    SCOPED_TRACE(dir);
    // The upload's link dies once half of it is on the host. The download's
    // is cut here once part of it arrived (a link the host ends itself may
    // take all it sent with it on a loaded machine, leaving nothing to
    // continue); the host paces it, so it cannot finish first.
    testkit::FileFaults f;
    if (dir == 0)
      f.dropUploadAfter = upSize / 2;
    else
      f.downloadPace = 5ms;
    fh.setFaults(f);
    auto first = connectedApp();
    const std::string host = first->host;
    std::int64_t arrived = 0;
    xferPtr r;
    if (dir == 0) {
      first->enqueueUploadToOW(src.string(), "/", "up.bin", true, 0, "");
      {
        std::lock_guard lk(first->mu);
        r = first->files.xfers.back();
      }
      ASSERT_TRUE(eventually([&] {
        std::lock_guard lk(first->mu);
        return first->cli == nullptr && r->state != "active";
      }));
    } else {
      r = first->enqueueDownloadTo("/", "down.bin", dst.string(), kLong, 0, "");
      cutOff(*first, r, this->host.sessions().back());
      arrived = rowOf(*first, r).done;
    }
    first->disconnect();
    ASSERT_EQ(savedFor(host).size(), 1u);
    EXPECT_EQ(savedFor(host)[0].name, dir == 0 ? "up.bin" : "down.bin");
    fh.setFaults({});

    auto again = connectedApp();
    ASSERT_TRUE(eventually([&] { return again->hasResumePrompt(); }));
    EXPECT_TRUE(logSoon(*again, "1 interrupted transfer(s) from a previous session can be resumed"));
    again->resumeFromPrompt();
    EXPECT_FALSE(again->hasResumePrompt());
    EXPECT_TRUE(logSoon(*again, "resuming 1 interrupted transfer(s)"));
    xferPtr resumed;
    {
      std::lock_guard lk(again->mu);
      ASSERT_EQ(again->files.xfers.size(), 1u);
      resumed = again->files.xfers.back();
      EXPECT_EQ(resumed->batchName, "resumed");
    }
    ASSERT_TRUE(waitState(*again, resumed, "done"));
    auto done = rowOf(*again, resumed);
    EXPECT_TRUE(done.verified);
    EXPECT_GT(done.resumedFrom, 0) << "it continued instead of starting over";
    if (dir == 1) {
      EXPECT_EQ(done.resumedFrom, arrived) << "it continued from every byte that had arrived";
    }
    EXPECT_TRUE(dir == 0 ? sameFiles(src, hostDir() / "up.bin") : sameFiles(hostDir() / "down.bin", dst));
    EXPECT_TRUE(eventually([&] { return savedFor(host).empty(); }));
    // Offered once per model: another acceptance of the same tab offers nothing.
    again->offerResume();
    EXPECT_FALSE(again->hasResumePrompt());
    again->disconnect();
  }
}

// An upload cut off, the program closed, the source edited before the next
// session resumes it: the host's partial copy holds bytes of the old
// content, so the resumed row sends the new content from byte 0 at once
// instead of making a spliced attempt that the host refuses.
TEST_F(ResumeSession, AResumedUploadWhoseSourceWasEditedStartsOver) {
  auto& fh = serveFiles();
  const std::int64_t size = 6 * 131072 + 321;
  const fs::path src = localDir() / "up.bin";
  writePattern(src, size, 4);
  testkit::FileFaults f;
  f.dropUploadAfter = size / 2;
  fh.setFaults(f);
  auto first = connectedApp();
  const std::string host = first->host;
  first->enqueueUploadToOW(src.string(), "/", "up.bin", true, 0, "");
  // Queued again, or waiting for a confirmation that will not come.
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lk(first->mu);
    return first->cli == nullptr && first->files.xfers.back()->state != "active";
  }));
  first->disconnect();
  ASSERT_EQ(savedFor(host).size(), 1u);
  // The row keeps the source as the run read it, in keys after the others.
  EXPECT_EQ(savedFor(host)[0].sourceSize, size);
  EXPECT_GT(savedFor(host)[0].sourceMtimeNs, 0);
  EXPECT_LT(fileText().find("\"savedAt\""), fileText().find("\"sourceSize\""));
  ASSERT_TRUE(fs::exists(hostDir() / "up.bin.part"));
  fh.setFaults({});

  writePattern(src, size, 5);  // same size, other bytes, a later time
  fs::last_write_time(src, fs::last_write_time(src) + 1h);
  auto again = connectedApp();
  ASSERT_TRUE(eventually([&] { return again->hasResumePrompt(); }));
  again->resumeFromPrompt();
  xferPtr resumed;
  {
    std::lock_guard lk(again->mu);
    ASSERT_EQ(again->files.xfers.size(), 1u);
    resumed = again->files.xfers.back();
  }
  ASSERT_TRUE(waitState(*again, resumed, "done"));
  auto done = rowOf(*again, resumed);
  EXPECT_EQ(done.resumedFrom, 0);
  EXPECT_EQ(done.resumeNote, "this file changed since it was interrupted — sending it again from the beginning");
  EXPECT_EQ(fh.stats().uploadOffsets, (std::vector<std::int64_t>{0, 0})) << "no spliced attempt";
  EXPECT_EQ(fh.stats().uploadsRefused, 0);
  EXPECT_TRUE(sameFiles(src, hostDir() / "up.bin"));
}

// Counts the times the transfers file is replaced, from the folder's change
// notes.
class fileWrites {
 public:
  fileWrites() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    fs::create_directories(viewerapp::xferStatePath().parent_path());
    ::inotify_add_watch(fd_, viewerapp::xferStatePath().parent_path().c_str(), IN_MOVED_TO | IN_CLOSE_WRITE);
  }
  ~fileWrites() { ::close(fd_); }
  int count() {
    alignas(inotify_event) char buf[64 * 1024];
    for (;;) {
      const ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n <= 0) break;
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
        if (e->len && std::string_view(e->name) == viewerapp::kXferStateFile) ++n_;
        at += ssize_t(sizeof(inotify_event) + e->len);
      }
    }
    return n_;
  }

 private:
  int fd_;
  int n_ = 0;
};

// A tree of hundreds of files up and down changes the queue thousands of
// times; the file is written a few times a second at most, never by the
// task that changed the queue, and ends up holding exactly the live rows.
TEST_F(ResumeSession, ABusyQueueWritesTheFileAFewTimesASecondAndNeverWaitsForIt) {
  serveFiles();
  // Under a sanitizer each file's round costs ten times as much, and 300
  // files each way came close to the wait's limit; a third of them still
  // make a queue that changes far more often than the file may be written.
#if defined(VYR_UNDER_ASAN) || defined(VYR_UNDER_TSAN)
  constexpr int kFiles = 100;
#else
  constexpr int kFiles = 300;
#endif
  const fs::path tree = localDir() / "tree";
  for (int i = 0; i < kFiles; i++) {
    fs::create_directories(tree / std::to_string(i % 7));
    writePattern(tree / std::to_string(i % 7) / ("f" + std::to_string(i)), 100 + i, std::uint64_t(i));
  }
  auto a = connectedApp();
  const std::string host = a->host;
  fileWrites writes;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(a->uploadTree(tree.string(), "/", "tree", true, nullptr, 0, ""));
  auto allDone = [&] {
    std::lock_guard lk(a->mu);
    for (const auto& r : a->files.xfers)
      if (r->state != "done") return false;
    return true;
  };
  ASSERT_TRUE(eventually(allDone));
  wire::DirEntry e;
  e.Name = "tree";
  e.IsDir = true;
  ASSERT_TRUE(a->downloadTreeDepth("/", (localDir() / "back").string(), true, 0, e, 0, ""));
  ASSERT_TRUE(eventually(allDone));
  EXPECT_TRUE(eventually([&] { return savedFor(host).empty(); })) << "the finished rows left the file";
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::this_thread::sleep_for(500ms);
  const int n = writes.count();
  EXPECT_LE(n, int(4 * seconds) + 4) << n << " writes in " << seconds << " s";
  EXPECT_GT(n, 0);

  // While another program holds the file, a change to the queue does not
  // wait for it; the rows reach the file once it is free.
  const int lock = ::open((viewerapp::xferStatePath().string() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  a->disconnect();
  auto queued = std::async(std::launch::async, [&] {
    for (int i = 0; i < 3; i++)
      (void)a->enqueueDownloadTo("/", "f" + std::to_string(i), (localDir() / ("q" + std::to_string(i))).string(), 0, 0, "");
  });
  const bool quick = queued.wait_for(10s) == std::future_status::ready;
  ::close(lock);  // drops the lock
  EXPECT_TRUE(quick) << "queuing waited for the transfers file";
  queued.wait();
  EXPECT_TRUE(eventually([&] { return savedFor(host).size() == 3; }));
}

TEST_F(ResumeSession, DiscardingForgetsOnlyThisHostsRows) {
  serveFiles();
  auto probe = makeApp();
  const std::string host = probe->host;
  // A forgotten download's part goes with it; the file under its real name
  // and a part of another remote file stay.
  const fs::path dst = localDir() / "d.bin";
  const std::int64_t mtime = 1'700'000'000;
  const fs::path part = viewerapp::partialPathFor(dst.string(), "/r/d.bin", 5000, mtime);
  const fs::path otherPart = viewerapp::partialPathFor(dst.string(), "/other/d.bin", 5000, mtime);
  for (const auto& p : {dst, part, otherPart}) writePattern(p, 1000, 1);
  writeRows({row(host, "mine", now()),
             {.host = host,
              .dir = 1,
              .name = "d.bin",
              .localPath = dst.string(),
              .remoteDir = "/r",
              .size = 5000,
              .remoteMtime = mtime,
              .savedAt = now()},
             row("10.9.9.9", "theirs", now())});
  auto a = connectedApp();
  ASSERT_TRUE(eventually([&] { return a->hasResumePrompt(); }));
  {
    std::lock_guard lk(a->mu);
    ASSERT_EQ(a->files.resumePrompt.size(), 2u);
    EXPECT_EQ(a->files.resumePrompt[0].name, "mine");
  }
  a->discardResume();
  EXPECT_FALSE(a->hasResumePrompt());
  EXPECT_TRUE(logSoon(*a, "discarded the saved interrupted transfers"));
  EXPECT_TRUE(savedFor(host).empty());
  EXPECT_FALSE(fs::exists(part)) << "the part of a forgotten download stayed";
  EXPECT_TRUE(fs::exists(dst));
  EXPECT_TRUE(fs::exists(otherPart));
  EXPECT_EQ(namesOf(viewerapp::loadAllPersistedXfers(), "10.9.9.9"), std::vector<std::string>{"theirs"});
}

TEST_F(ResumeSession, LiveRowsHoldTheOfferBackAndGoneLocalSidesAreSkipped) {
  auto a = makeApp();
  const fs::path folder = localDir() / "afolder";
  fs::create_directories(folder);
  writeRows({
      {.host = a->host, .dir = 1, .name = "d.bin", .localPath = (localDir() / "gone" / "d.bin").string(), .remoteDir = "/"},
      {.host = a->host, .dir = 0, .name = "u.bin", .localPath = (localDir() / "missing.bin").string(), .remoteDir = "/"},
      {.host = a->host, .dir = 0, .name = "f", .localPath = folder.string(), .remoteDir = "/"},
  });
  // While the queue has a live row the offer waits and stays possible.
  auto live = addRow(*a, "running", "active");
  a->offerResume();
  EXPECT_FALSE(a->hasResumePrompt());
  {
    std::lock_guard lk(a->mu);
    EXPECT_FALSE(a->files.resumeAsked);
    live->state = "done";
  }
  a->offerResume();
  ASSERT_TRUE(a->hasResumePrompt());

  a->resumeFromPrompt();
  EXPECT_TRUE(logSoon(*a, "resume skipped d.bin — local folder is gone"));
  EXPECT_TRUE(logSoon(*a, "resume skipped u.bin — local source is gone"));
  EXPECT_TRUE(logSoon(*a, "resume skipped f — local source is gone"));
  EXPECT_TRUE(logSoon(*a, "resuming 0 interrupted transfer(s)"));
  std::lock_guard lk(a->mu);
  EXPECT_EQ(a->files.xfers.size(), 1u);
}

}  // namespace
}  // namespace xfertest
