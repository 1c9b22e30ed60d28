// Batches bigger than the queue's list, in a tab over a real session model
// and the host double serving a folder of its own: STOP ALL and a batch's
// cancel stop the batch's queuing at once, so that no request of it
// reaches the host after them (not even of a batch whose task had not
// begun yet); and the shelf's counts are those of the whole batch at every
// frame, checked against what the host got.
#include <algorithm>
#include <filesystem>
#include <atomic>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <thread>

#include "testkit/host/files_host.hpp"
#include "tests/views/fixture.hpp"
#include "viewerapp/session/state_work.hpp"

namespace batchtest {

using namespace viewtest;
using namespace viewerapp;
namespace fs = std::filesystem;

void writeFile(const fs::path& p, std::string_view content = "x") {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << content;
}

// What the shelf says of the one batch on it and of the queue, as drawn.
struct shelfSays {
  std::int64_t files = -1;                // "N files"
  std::int64_t failed = -1;               // "N failed"
  std::int64_t doneOf = -1, ofAll = -1;   // "D / N"
  std::int64_t done = -1, left = -1;      // the header's "D done · L left"
  bool canceled = false;                  // the batch reads "canceled"
};
shelfSays readShelf(const Tab& t) {
  static const std::regex files(R"(^(\d+) files$)"), failed(R"(^(\d+) failed$)"), progress(R"(^(\d+) / (\d+)(  ·  .*)?$)"),
      header(R"(^(\d+) done · (\d+) left.*)");
  shelfSays s;
  std::smatch m;
  for (const auto& text : t.fr.texts()) {
    if (std::regex_match(text, m, files)) s.files = std::stoll(m[1]);
    else if (std::regex_match(text, m, failed)) s.failed = std::stoll(m[1]);
    else if (std::regex_match(text, m, progress)) s.doneOf = std::stoll(m[1]), s.ofAll = std::stoll(m[2]);
    else if (std::regex_match(text, m, header)) s.done = std::stoll(m[1]), s.left = std::stoll(m[2]);
    else if (text == "canceled") s.canceled = true;
  }
  return s;
}

// State work of the session held until the test runs it: the task a
// DOWNLOAD click starts waits until then.
class HeldSessionWork {
 public:
  HeldSessionWork() {
    setStateWorkRunner(
        [this](StateWork w) {
          std::lock_guard lk(mu_);
          held_.push_back(std::move(w));
        },
        [](std::string_view name) { return name == "session work"; });
  }
  ~HeldSessionWork() { runAll(); }
  std::size_t size() {
    std::lock_guard lk(mu_);
    return held_.size();
  }
  void runAll() {
    setStateWorkRunner({});
    for (;;) {
      std::vector<StateWork> take;
      {
        std::lock_guard lk(mu_);
        take.swap(held_);
      }
      if (take.empty()) return;
      for (auto& w : take) w();
    }
  }

 private:
  std::mutex mu_;
  std::vector<StateWork> held_;
};

class FileBatchTest : public ViewTest {
 protected:
  void SetUp() override {
    ViewTest::SetUp();
    fs::create_directories(hostDir());
    fs::create_directories(localDir());
  }
  void TearDown() override {
    if (files) {
      files->releaseFsx();
      files->stop();
    }
    ViewTest::TearDown();
  }
  fs::path hostDir() const { return home_.root() / "host"; }
  fs::path localDir() const {
    return localCase_.empty() ? home_.root() / "local" : home_.root() / "local" / localCase_;
  }
  // A case of a table downloads into a folder of its own: a batch an
  // earlier case stopped may still be ending on a busy machine, and its
  // folder would stand in the next case's way.
  std::string localCase_;

  // A host serving hostDir() with these faults, and a tab connected to it
  // showing its Files section, the shelf beside the panes, the local pane
  // open on localDir().
  std::unique_ptr<Tab> filesTab(testkit::FileFaults faults, testkit::HostSessionPtr& hs) {
    files = std::make_unique<testkit::FileHost>(hostDir());
    files->setFaults(std::move(faults));
    files->serve(host);
    auto t = liveTab(hs, true, {1400, 1000});
    t->u->tab = secFiles;
    t->u->menuDocks[secFiles] = dockSide;
    t->app->localBrowse(localDir().string(), "");
    EXPECT_TRUE(eventually([&] {
      std::lock_guard lk(t->app->mu);
      return t->app->files.localPath == localDir().string() && t->app->files.remotePath == "/" &&
             !t->app->files.remotePending && !t->app->files.remoteEntries.empty();
    }));
    t->frames(2);
    return t;
  }
  // Select all in the remote pane, then DOWNLOAD, as a mouse does them.
  static void downloadAll(Tab& t) {
    t.press(t.u->remoteAllBtn);
    ASSERT_TRUE(t.click(&t.u->downloadBtn));
  }
  std::vector<std::string> asked() const { return files->stats().getNames; }
  // The folders the viewer asked the host to list.
  static std::vector<std::string> listed(const testkit::HostSessionPtr& hs) {
    std::vector<std::string> out;
    for (const auto& m : hs->ctrlSeen())
      if (m.Kind == "fsx-readdir") out.push_back(m.Path);
    return out;
  }

  std::unique_ptr<testkit::FileHost> files;
};

// A folder "tree" of three folders of 150 files each, more than a batch
// keeps as rows at once. The host answers no "fs-get" (the first file runs
// as long as the test likes), and holds the second of its listings of the
// three until the test releases it: the batch is still being queued when
// it is stopped. However it is stopped, the host then gets no request of
// it any more: no listing, no file, and the shelf counts what was queued
// before the stop, cancelled. A batch asked for just before STOP ALL,
// whose task had not begun, asks nothing at all.
TEST_F(FileBatchTest, StoppingABatchThatIsStillBeingQueuedEndsItsRequests) {
  for (const char* sub : {"p", "q", "r"})
    for (int i = 0; i < 150; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "%s%03d.txt", sub, i);
      writeFile(hostDir() / "tree" / sub / name);
    }
  writeFile(hostDir() / "first.txt");
  writeFile(hostDir() / "marker.txt");

  enum class Stop { all, batchCross, allBeforeItsTask };
  struct Case {
    const char* what;
    Stop how;
  } cases[] = {
      {"STOP ALL", Stop::all},
      {"the batch line's cancel cross", Stop::batchCross},
      {"STOP ALL before the batch's task began", Stop::allBeforeItsTask},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    localCase_ = std::to_string(&c - cases);
    fs::remove_all(localDir());
    fs::create_directories(localDir());
    testkit::FileFaults f;
    f.silentGet = true;
    if (c.how != Stop::allBeforeItsTask) {
      auto subListings = std::make_shared<std::atomic<int>>(0);
      f.holdFsx = [subListings](const wire::Msg& m) {
        return m.Kind == "fsx-readdir" && m.Path.starts_with("/tree/") && ++*subListings == 2;
      };
    }
    testkit::HostSessionPtr hs;
    auto t = filesTab(f, hs);
    ASSERT_TRUE(t);
    std::vector<std::string> before, listedBefore;
    if (c.how == Stop::allBeforeItsTask) {
      // Something runs, so STOP ALL shows: first.txt, whose fetch the
      // host never answers.
      t->u->remoteSel = {"first.txt"};
      ASSERT_TRUE(t->click(&t->u->downloadBtn));
      ASSERT_TRUE(eventually([&] { return asked().size() == 1; }));
      t->frame();
      HeldSessionWork held;
      t->u->remoteSel = {"tree"};
      ASSERT_TRUE(t->click(&t->u->downloadBtn));
      ASSERT_GE(held.size(), 1u);
      ASSERT_TRUE(t->click(&t->u->xferCancelAllBtn));
      before = asked();
      listedBefore = listed(hs);
      held.runAll();
    } else {
      t->u->remoteSel = {"tree"};
      ASSERT_TRUE(t->click(&t->u->downloadBtn));
      // The first folder's files are queued before the second is listed:
      // that listing waits at the host, the fetch of the first file too.
      ASSERT_TRUE(eventually([&] { return files->stats().heldFsx == 1 && asked().size() == 1; }))
          << files->stats().heldFsx << " held, asked " << ::testing::PrintToString(asked()) << ", listed "
          << ::testing::PrintToString(listed(hs)) << "; the session log: " << ::testing::PrintToString(t->app->logSnapshot());
      t->frame();
      EXPECT_EQ(readShelf(*t).ofAll, 150);
      if (c.how == Stop::all) {
        ASSERT_TRUE(t->click(&t->u->xferCancelAllBtn));
      } else {
        std::int64_t batch;
        {
          std::lock_guard lk(t->app->mu);
          batch = t->app->files.xfers.front()->batch;
        }
        ASSERT_TRUE(t->click(&(*t->u->xferCtlOf)[{batch, nullptr}].cancel));
      }
      before = asked();
      listedBefore = listed(hs);
      files->releaseFsx();
    }
    // A file asked for after the stop is fetched next: anything of the
    // stopped batch still queued would have gone first, and the host,
    // which never answers a fetch, would never see this one.
    t->u->remoteSel = {"marker.txt"};
    t->frame();
    ASSERT_TRUE(t->click(&t->u->downloadBtn));
    ASSERT_TRUE(eventually([&] { return asked().size() > before.size(); })) << "the marker was never fetched";
    auto want = before;
    want.push_back("marker.txt");
    EXPECT_EQ(asked(), want);
    // No folder of the batch was listed after the stop (the pane may list
    // its own folder again).
    auto ofTheBatch = [](std::vector<std::string> paths) {
      std::erase_if(paths, [](const std::string& p) { return !p.starts_with("/tree"); });
      return paths;
    };
    EXPECT_EQ(ofTheBatch(listed(hs)), ofTheBatch(listedBefore));
    if (c.how == Stop::allBeforeItsTask) {
      EXPECT_EQ(std::count(listedBefore.begin(), listedBefore.end(), "/tree"), 0);
    } else {
      // The batch's line says so.
      t->frames(2);
      EXPECT_TRUE(readShelf(*t).canceled);
    }
    // Once the batch's queuing has ended, the folders made locally are
    // those it had reached before the stop: the listing the host held
    // until after it makes none.
    ASSERT_TRUE(eventually([&] {
      std::lock_guard lk(t->app->mu);
      return std::none_of(t->app->files.books.begin(), t->app->files.books.end(),
                          [](const auto& b) { return b.second.queuing > 0; });
    }));
    std::vector<std::string> folders;
    for (const auto& e : fs::recursive_directory_iterator(localDir()))
      if (e.is_directory()) folders.push_back(fs::relative(e.path(), localDir()).string());
    std::sort(folders.begin(), folders.end());
    if (c.how == Stop::allBeforeItsTask) {
      EXPECT_TRUE(folders.empty()) << ::testing::PrintToString(folders);
    } else {
      // The host lists a folder in its file system's order, not by name:
      // the folder made is the one it listed first, whose listing it
      // answered (the second one it held).
      auto first = std::find_if(listedBefore.begin(), listedBefore.end(),
                                [](const std::string& p) { return p.starts_with("/tree/"); });
      ASSERT_NE(first, listedBefore.end()) << ::testing::PrintToString(listedBefore);
      EXPECT_EQ(folders, (std::vector<std::string>{"tree", first->substr(1)}));
    }
    // No file was written: the host sent none.
    std::vector<std::string> written;
    for (const auto& e : fs::recursive_directory_iterator(localDir()))
      if (e.is_regular_file()) written.push_back(fs::relative(e.path(), localDir()).string());
    EXPECT_TRUE(written.empty()) << ::testing::PrintToString(written);
    // The marker goes too, and with it what the next case's session would
    // be offered to resume.
    ASSERT_TRUE(t->click(&t->u->xferCancelAllBtn));
    ASSERT_TRUE(eventually([&] {
      std::lock_guard lk(t->app->mu);
      return std::all_of(t->app->files.xfers.begin(), t->app->files.xfers.end(),
                         [](const xferPtr& r) { return r->finished(); });
    }));
    t->app->discardResume();
    files->releaseFsx();
    files->stop();
  }
}

// 600 rows named "same.txt" (the host lists its one file of that name 600
// times), the first 40 fetches refused: far more than the queue keeps as
// rows. At every frame the shelf's counts add up (the header's done and
// left with the batch's failed make the batch's files) and never claim
// more than the host did, nor count fewer files than the host was asked
// for; at the end they are the batch's, and every fetched file has a
// name of its own.
TEST_F(FileBatchTest, TheShelfCountsTheWholeBatchAtEveryFrame) {
  constexpr int kRows = 600, kRefused = 40;
  writeFile(hostDir() / "same.txt", "the one same.txt\n");
  testkit::FileFaults f;
  wire::DirEntry same;
  same.Name = "same.txt";
  same.Size = 17;
  f.extraEntries.assign(kRows - 1, same);
  f.refuseDownloads = kRefused;
  f.refuseDownloadText = "not now";
  testkit::HostSessionPtr hs;
  auto t = filesTab(f, hs);
  ASSERT_TRUE(t);
  downloadAll(*t);

  // Every file asked for, and every row ended.
  auto finished = [&] {
    if (files->stats().getNames.size() < std::size_t(kRows)) return false;
    std::lock_guard lk(t->app->mu);
    for (const auto& r : t->app->files.xfers)
      if (!r->finished()) return false;
    return true;
  };
  int frames = 0, withHeader = 0;
  const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  while (!finished()) {
    ASSERT_LT(std::chrono::steady_clock::now(), limit) << "the batch never ended";
    // Frames as a window draws them, apart: drawn back to back they would
    // take the core the transfer's own work needs on a busy machine.
    std::this_thread::sleep_for(std::chrono::milliseconds(4));
    const testkit::FileStats hostBefore = files->stats();
    t->frame();
    const testkit::FileStats hostAfter = files->stats();
    const shelfSays s = readShelf(*t);
    ++frames;
    if (s.files < 0) continue;  // the batch's line is not drawn yet
    SCOPED_TRACE("frame " + std::to_string(frames));
    // Every file the host had been asked for is one the batch counts.
    EXPECT_LE(std::int64_t(hostBefore.getNames.size()), s.files);
    EXPECT_LE(s.files, kRows);
    const std::int64_t failed = s.failed >= 0 ? s.failed : 0;
    EXPECT_LE(failed, kRefused);
    if (s.doneOf >= 0) {
      EXPECT_EQ(s.ofAll, s.files);
    }
    if (s.done >= 0) {
      ++withHeader;
      EXPECT_EQ(s.done + failed + s.left, s.files) << s.done << " done, " << failed << " failed, " << s.left << " left";
      // The host counts a file once its end went out, which the viewer
      // may read first: a count it has not made yet is waited for.
      if (s.done > hostAfter.downloadsCompleted) {
        EXPECT_TRUE(eventually([&] { return files->stats().downloadsCompleted >= s.done; }))
            << s.done << " done, the host sent " << files->stats().downloadsCompleted;
      }
      if (s.doneOf >= 0) {
        EXPECT_EQ(s.doneOf, s.done);
      }
    }
    if (::testing::Test::HasFailure()) break;
  }
  EXPECT_GT(withHeader, 10);
  t->frames(2);
  const shelfSays end = readShelf(*t);
  EXPECT_EQ(end.files, kRows);
  EXPECT_EQ(end.failed, kRefused);
  EXPECT_EQ(files->stats().getNames.size(), std::size_t(kRows));
  EXPECT_EQ(files->stats().downloadsCompleted, kRows - kRefused);
  // The refused ones were the first 40 in the batch's order.
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(localDir())) names.insert(e.path().filename().string());
  std::set<std::string> want;
  for (int n = kRefused; n < kRows; ++n) want.insert(n == 0 ? "same.txt" : "same (" + std::to_string(n) + ").txt");
  EXPECT_EQ(names, want);
}

// The DOWNLOAD click is answered in the very next frame, whatever the
// batch's size and however long its checks take: the shelf shows the
// batch's line (the items picked, being checked) and STOP ALL, while the
// batch's task has not even begun. STOP ALL from there stops it before it
// asks the host anything, and its line goes.
TEST_F(FileBatchTest, ADownloadShowsItsLineAndStopAllInTheFrameAfterTheClick) {
  for (int i = 0; i < 300; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "f%03d.txt", i);
    writeFile(hostDir() / name);
  }
  testkit::FileFaults f;
  f.silentGet = true;
  testkit::HostSessionPtr hs;
  auto t = filesTab(f, hs);
  ASSERT_TRUE(t);
  t->press(t->u->remoteAllBtn);
  t->frame();
  ASSERT_EQ(t->u->remoteSel.size(), 300u);
  EXPECT_FALSE(t->drawn(&t->u->xferCancelAllBtn));
  HeldSessionWork held;  // the batch's task waits until the test runs it
  ASSERT_TRUE(t->click(&t->u->downloadBtn));
  t->frame();  // the frame after the click
  EXPECT_GE(held.size(), 1u) << "no task was started for the batch";
  EXPECT_TRUE(t->drawn(&t->u->xferCancelAllBtn)) << "STOP ALL is not shown";
  EXPECT_TRUE(shows(*t, "300 selected")) << allText(*t);
  EXPECT_TRUE(shows(*t, "checking\u2026")) << allText(*t);
  // Stopped before its task ran: it asks nothing, and its line goes.
  ASSERT_TRUE(t->click(&t->u->xferCancelAllBtn));
  held.runAll();
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lk(t->app->mu);
    return t->app->files.books.empty() && t->app->files.xfers.empty();
  }));
  t->frames(2);
  EXPECT_FALSE(shows(*t, "300 selected"));
  EXPECT_FALSE(t->drawn(&t->u->xferCancelAllBtn));
  EXPECT_TRUE(asked().empty()) << ::testing::PrintToString(asked());
}

// A folder that holds more entries than a listing keeps (the cap, made
// small here) says so where the user looks: the chip says how many entries
// were not listed whatever is selected, the batch of a DOWNLOAD of every
// listed row says that it does not hold them, and so does the session log.
TEST_F(FileBatchTest, AFolderBiggerThanItsListingSaysWhatItLeftOut) {
  for (int i = 0; i < 8; ++i) writeFile(hostDir() / ("f" + std::to_string(i) + ".txt"), "0123456789");
  testkit::FileFaults f;
  f.silentGet = true;
  testkit::HostSessionPtr hs;
  auto t = filesTab(f, hs);
  ASSERT_TRUE(t);
  {
    std::lock_guard lk(t->app->mu);
    t->app->files.maxListed = 5;
  }
  t->app->remoteBrowse("/", "");
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lk(t->app->mu);
    return !t->app->files.remotePending && t->app->files.remoteEntries.size() == 5;
  }));
  t->frames(2);
  EXPECT_TRUE(shows(*t, "5 ITEMS \u00b7 3 not listed")) << allText(*t);
  t->press(t->u->remoteAllBtn);
  t->frame();
  EXPECT_TRUE(shows(*t, "5 / 5 \u00b7 50 B \u00b7 3 not listed")) << allText(*t);
  ASSERT_TRUE(t->click(&t->u->downloadBtn));
  const std::string note = "The folder holds 3 more items that were not listed \u2014 they are not in this batch.";
  ASSERT_TRUE(eventually([&] {
    t->frame();
    return shows(*t, note);
  })) << allText(*t);
  EXPECT_TRUE(eventually([&] {
    return modeltest::logContains(*t->app, "the folder holds 3 more items than its listing showed");
  }));
  // With some of the listed rows selected the chip still says it.
  t->u->remoteSel = {"f1.txt"};
  t->frame();
  EXPECT_TRUE(shows(*t, "1 / 5 \u00b7 10 B \u00b7 3 not listed")) << allText(*t);
  ASSERT_TRUE(t->click(&t->u->xferCancelAllBtn));
}

// A priority given to a batch's queued rows (its line's menu) holds for its
// files not made rows yet: the rows made of them later take it too. The
// host answers no "fs-get", so rows are made only as queued ones go.
TEST_F(FileBatchTest, ABatchsPriorityHoldsForItsFilesNotMadeRowsYet) {
  for (int i = 0; i < 250; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "f%03d.txt", i);
    writeFile(hostDir() / "tree" / name);
  }
  testkit::FileFaults f;
  f.silentGet = true;
  testkit::HostSessionPtr hs;
  auto t = filesTab(f, hs);
  ASSERT_TRUE(t);
  t->u->remoteSel = {"tree"};
  ASSERT_TRUE(t->click(&t->u->downloadBtn));
  auto rowsOf = [&] {
    std::lock_guard lk(t->app->mu);
    return std::vector<xferPtr>(t->app->files.xfers.begin(), t->app->files.xfers.end());
  };
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lk(t->app->mu);
    const auto b = t->app->files.books.begin();
    return b != t->app->files.books.end() && b->second.queuing == 0 && b->second.added == 250 && !asked().empty();
  }));
  const std::vector<xferPtr> first = rowsOf();
  ASSERT_LT(first.size(), 250u) << "the batch was made rows whole: nothing is left to take the priority";
  t->app->setXferPrio(first, 2);
  // The rows cancelled one by one (the running one too) make room: the
  // worker makes the next files rows.
  for (const auto& r : first) t->app->cancelXfer(r);
  ASSERT_TRUE(eventually([&] { return rowsOf().size() > first.size(); }))
      << "no row was made after the cancels";
  std::set<const xfer*> old;
  for (const auto& r : first) old.insert(r.get());
  int fresh = 0;
  for (const auto& r : rowsOf()) {
    if (old.contains(r.get())) continue;
    ++fresh;
    std::lock_guard lk(t->app->mu);
    EXPECT_EQ(r->prio, 2) << r->name;
  }
  EXPECT_GT(fresh, 0);
  ASSERT_TRUE(t->click(&t->u->xferCancelAllBtn));
}

}  // namespace batchtest
