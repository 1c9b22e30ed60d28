// Batches against the host double over a real loopback session: conflicts
// wait in the prompt and are answered with overwrite, keep both or skip on
// both sides; the name tested for a conflict is the safe name that is
// written; names from the host never leave the chosen folder nor pass
// through a link there; links in an uploaded tree are skipped; the
// nesting limit; the refusals with their notes; and the opened copy.
#include <sys/stat.h>

#include "tests/panes/fixture.hpp"
#include "transfer/localpath.hpp"
#include "viewerapp/views/files/shelf.hpp"

namespace panestest {
namespace {

using viewerapp::answerKeepBoth;
using viewerapp::answerOverwrite;
using viewerapp::answerSkip;

wire::DirEntry fileEntry(std::string name, std::int64_t size) {
  wire::DirEntry e;
  e.Name = std::move(name);
  e.Size = size;
  return e;
}
wire::DirEntry dirEntry(std::string name) {
  wire::DirEntry e;
  e.Name = std::move(name);
  e.IsDir = true;
  return e;
}

class Batches : public HostPanesTest {
 protected:
  AppPtr readyApp() {
    auto a = connectedApp();
    EXPECT_TRUE(eventually([&] {
      std::lock_guard lk(a->mu);
      return a->files.remotePath == "/" && !a->files.remotePending;
    }));
    a->localBrowseNow(localDir().string(), "");
    return a;
  }
  // Waits until the queue holds n rows, all finished, and reports failures.
  void settle(App& a, std::size_t n) {
    ASSERT_TRUE(eventually([&] { return allFinished(a, n); })) << rowsOf(a).size() << " rows";
  }
  static std::vector<std::string> rowNames(App& a) {
    std::vector<std::string> out;
    for (const auto& r : rowsOf(a)) out.push_back(r.name);
    return out;
  }
};

TEST_F(Batches, UploadConflictsWaitForTheAnswer) {
  writeFile(hostDir() / "a.txt", "host a");
  writeFile(hostDir() / "a (1).txt", "host a1");
  writeFile(localDir() / "a.txt", "local a");
  writeFile(localDir() / "b.txt", "local b");
  auto a = readyApp();
  const std::vector<std::string> both{(localDir() / "a.txt").string(), (localDir() / "b.txt").string()};

  a->armUploadBatch(both);
  ASSERT_EQ(promptCount(*a), 1u);
  EXPECT_TRUE(rowsOf(*a).empty());  // nothing is queued before the answer
  auto p = a->takeOverPrompt();
  ASSERT_TRUE(p);
  EXPECT_FALSE(a->takeOverPrompt());
  EXPECT_TRUE(p->isUpload);
  EXPECT_EQ(p->remoteDir, "/");
  ASSERT_EQ(p->conflicts.size(), 1u);
  EXPECT_EQ(p->conflicts[0].Name, "a.txt");
  EXPECT_EQ(p->conflicts[0].OldSize, 6);
  EXPECT_EQ(p->conflicts[0].NewSize, 7);
  EXPECT_EQ(p->bt.name, "");

  // Keep both: every item passes the free-name rule; b.txt keeps its name.
  a->resolveOverwrite(*p, answerKeepBoth);
  settle(*a, 2);
  EXPECT_EQ(rowNames(*a), (std::vector<std::string>{"a (2).txt", "b.txt"}));
  EXPECT_EQ(readAll(hostDir() / "a.txt"), "host a");
  EXPECT_EQ(readAll(hostDir() / "a (2).txt"), "local a");
  EXPECT_EQ(readAll(hostDir() / "b.txt"), "local b");
  for (const auto& r : rowsOf(*a)) EXPECT_TRUE(r.overwrite && r.verified && r.state == "done") << r.name;

  // Skip: only the conflicting names are left out (here: all of them).
  a->armUploadBatch(both);
  p = a->takeOverPrompt();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->conflicts.size(), 2u);
  a->resolveOverwrite(*p, answerSkip);
  EXPECT_EQ(rowsOf(*a).size(), 2u);
  EXPECT_EQ(promptCount(*a), 0u);

  // Overwrite replaces the host's file.
  writeFile(localDir() / "a.txt", "local a, second");
  a->armUploadBatch({(localDir() / "a.txt").string()});
  p = a->takeOverPrompt();
  ASSERT_TRUE(p);
  EXPECT_EQ(p->bt.name, "a.txt");
  a->resolveOverwrite(*p, answerOverwrite);
  settle(*a, 3);
  EXPECT_EQ(readAll(hostDir() / "a.txt"), "local a, second");
}

// Items the user skips in the prompt stay part of the batch: once the rest
// is verified, its line says what was done and what was skipped, never
// "verified". Uploads and downloads alike.
TEST_F(Batches, ABatchLineCountsTheItemsSkippedInItsPrompt) {
  for (const char* n : {"s1.txt", "s2.txt", "s3.txt"}) {
    writeFile(localDir() / n, std::string("local ") + n);
    writeFile(hostDir() / ("d" + std::string(n)), std::string("host ") + n);
  }
  writeFile(hostDir() / "s2.txt", "host s2");
  writeFile(localDir() / "ds3.txt", "local ds3");
  auto a = readyApp();
  auto lineOf = [&](std::int64_t batch) {
    std::vector<viewerapp::xferView> views;
    std::vector<viewerapp::batchTally> tallies;
    {
      std::lock_guard lk(a->mu);
      views = viewerapp::xferViewsOf(a->files.xfers);
      tallies = a->batchTalliesLocked();
    }
    for (const auto& g : viewerapp::groupXfers(views, tallies))
      if (g.batch == batch) return viewerapp::xferBatchStatus(g).status;
    return std::string("no line");
  };
  struct Case {
    const char* what;
    std::function<void()> arm;
    std::size_t rows;  // in the queue once it settled
  } cases[] = {
      {"an upload",
       [&] {
         std::vector<std::string> paths;
         for (const char* n : {"s1.txt", "s2.txt", "s3.txt"}) paths.push_back((localDir() / n).string());
         a->armUploadBatch(paths);
       },
       2},
      {"a download",
       [&] { a->armDownloadBatch({fileEntry("ds1.txt", 12), fileEntry("ds2.txt", 12), fileEntry("ds3.txt", 12)}); },
       4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.arm();
    auto p = a->takeOverPrompt();
    ASSERT_TRUE(p);
    ASSERT_EQ(p->conflicts.size(), 1u);
    a->resolveOverwrite(*p, answerSkip);
    settle(*a, c.rows);
    for (const auto& r : rowsOf(*a)) EXPECT_TRUE(r.verified) << r.name;
    EXPECT_EQ(lineOf(p->bt.id), "2 done \u00b7 1 skipped");
  }
  EXPECT_EQ(readAll(hostDir() / "s2.txt"), "host s2");
  EXPECT_EQ(readAll(localDir() / "ds3.txt"), "local ds3");
}

TEST_F(Batches, DownloadConflictsAreTestedWithTheSafeNameThatIsWritten) {
  writeFile(hostDir() / "x.txt", "host x");
  writeFile(hostDir() / "c.txt", "host c");
  writeFile(localDir() / "x.txt", "local x");
  auto a = readyApp();
  // The host names one item with a blank after its name: its safe name is
  // x.txt, which exists here.
  const std::vector<wire::DirEntry> picked{fileEntry("x.txt ", 6), fileEntry("c.txt", 6)};
  a->armDownloadBatch(picked);
  auto p = a->takeOverPrompt();
  ASSERT_TRUE(p);
  EXPECT_FALSE(p->isUpload);
  EXPECT_EQ(p->localDir, localDir().string());
  ASSERT_EQ(p->conflicts.size(), 1u);
  EXPECT_EQ(p->conflicts[0].Name, "x.txt");
  EXPECT_EQ(p->conflicts[0].OldSize, 7);

  a->resolveOverwrite(*p, answerKeepBoth);
  settle(*a, 2);
  // The host is asked for the item by the name it gave, which it has not
  // (its own x.txt is another file): nothing comes down for it, and the
  // free name it was to be saved under stays free.
  const auto rows = rowsOf(*a);
  EXPECT_EQ(rows[0].name, "x.txt ");
  EXPECT_EQ(rows[0].localPath, (localDir() / "x (1).txt").string());
  EXPECT_EQ(rows[0].state, "error");
  EXPECT_EQ(readAll(localDir() / "x.txt"), "local x");
  EXPECT_FALSE(fs::exists(localDir() / "x (1).txt"));
  EXPECT_EQ(readAll(localDir() / "c.txt"), "host c");  // free, so it keeps its name
  EXPECT_FALSE(fs::exists(home_.root() / "x.txt"));
  EXPECT_FALSE(fs::exists(localDir().parent_path().parent_path() / "x.txt"));

  // Skip leaves out the same safe name.
  a->armDownloadBatch(picked);
  p = a->takeOverPrompt();
  ASSERT_TRUE(p);
  a->resolveOverwrite(*p, answerSkip);
  EXPECT_EQ(rowsOf(*a).size(), 2u);
}

TEST_F(Batches, HostNamesNeverLeaveTheDestinationOrPassThroughALink) {
  writeFile(hostDir() / "tree/one.txt", "1");
  writeFile(hostDir() / "tree/sub/two.txt", "22");
  writeFile(hostDir() / "f.txt", "host f");
  const fs::path trap = home_.root() / "trap";
  fs::create_directories(trap);
  auto a = readyApp();

  // Hostile names in every folder listing of the host.
  testkit::FileFaults f;
  f.extraEntries = {fileEntry("../escape.txt", 1), fileEntry("..", 1),           fileEntry("", 1),
                    fileEntry("a/b", 1),           fileEntry("C:\\evil.txt", 1), fileEntry("ctl\x01.txt", 1)};
  files->setFaults(f);
  a->armDownloadBatch({dirEntry("tree")});
  ASSERT_EQ(promptCount(*a), 0u);
  ASSERT_TRUE(eventually([&] { return allFinished(*a, rowsOf(*a).size()) && rowsOf(*a).size() >= 4; }));
  for (const auto& r : rowsOf(*a)) {
    // Saved under a safe name inside the folder chosen, whatever name the
    // host is asked for (the one it listed, which it may refuse).
    const auto rel = fs::path(r.localPath).lexically_relative(localDir() / "tree");
    EXPECT_FALSE(rel.empty() || *rel.begin() == "..") << r.localPath;
    if (r.state != "done") {
      EXPECT_FALSE(fs::exists(r.localPath)) << r.localPath;
    }
  }
  EXPECT_EQ(readAll(localDir() / "tree/one.txt"), "1");
  EXPECT_EQ(readAll(localDir() / "tree/sub/two.txt"), "22");
  for (const char* outside : {"escape.txt", "evil.txt", "b", "download.bin"}) {
    EXPECT_FALSE(fs::exists(localDir() / outside)) << outside;
    EXPECT_FALSE(fs::exists(home_.root() / outside)) << outside;
  }
  files->setFaults({});

  // A link in the destination with the incoming folder's name is not
  // followed: "overwrite" refuses it, "keep both" takes a free name.
  fs::create_directory_symlink(trap, localDir() / "tree2");
  fs::rename(hostDir() / "tree", hostDir() / "tree2");
  a->armDownloadBatch({dirEntry("tree2")});
  auto p = a->takeOverPrompt();
  ASSERT_TRUE(p);
  const auto before = rowsOf(*a).size();
  a->resolveOverwrite(*p, answerOverwrite);
  // Nothing goes through the link: each of the folder's two items has a
  // failed row that says why.
  settle(*a, before + 2);
  for (std::size_t i = before; i < before + 2; ++i)
    EXPECT_EQ(rowsOf(*a)[i].err,
              "the folder tree2 could not be made on this computer: a link is in the way and is not followed \u2014 "
              "not downloaded");
  EXPECT_EQ(countLines(*a, "download: create folder"), 1);
  EXPECT_TRUE(logHas(*a, "download: create folder " + (localDir() / "tree2").string() +
                             ": a link is in the way and is not followed"));
  a->resolveOverwrite(*p, answerKeepBoth);
  settle(*a, before + 4);
  EXPECT_EQ(readAll(localDir() / "tree2 (1)/one.txt"), "1");
  EXPECT_TRUE(fs::is_empty(trap));

  // A link with the incoming file's name is neither written through nor
  // replaced.
  fs::create_symlink(trap / "f.txt", localDir() / "f.txt");
  a->armDownloadBatch({fileEntry("f.txt", 6)});
  p = a->takeOverPrompt();
  ASSERT_TRUE(p);
  a->resolveOverwrite(*p, answerOverwrite);
  settle(*a, before + 5);
  EXPECT_EQ(rowsOf(*a).back().state, "error");
  EXPECT_FALSE(fs::exists(trap / "f.txt"));
  EXPECT_TRUE(fs::is_symlink(localDir() / "f.txt"));
}

TEST_F(Batches, UploadedTreesSendNoLinksOrOddFilesAndSayWhy) {
  const fs::path src = localDir() / "src";
  writeFile(src / "a.txt", "a");
  writeFile(src / "deep/b.txt", "bb");
  fs::create_directories(src / "empty");
  const fs::path secret = home_.root() / "secret";
  writeFile(secret / "s.txt", "secret");
  fs::create_symlink(secret / "s.txt", src / "link-to-file");
  fs::create_directory_symlink(secret, src / "link-to-folder");
  ASSERT_EQ(::mkfifo((src / "pipe").c_str(), 0600), 0);
  auto a = readyApp();

  a->armUploadBatch({src.string()});
  settle(*a, 5);
  EXPECT_EQ(readAll(hostDir() / "src/a.txt"), "a");
  EXPECT_EQ(readAll(hostDir() / "src/deep/b.txt"), "bb");
  EXPECT_TRUE(fs::is_directory(hostDir() / "src/empty"));
  EXPECT_FALSE(fs::exists(hostDir() / "src/link-to-file"));
  EXPECT_FALSE(fs::exists(hostDir() / "src/link-to-folder"));
  EXPECT_FALSE(fs::exists(hostDir() / "src/pipe"));
  EXPECT_TRUE(logHas(*a, "uploading folder src (2 file(s))\u2026"));
  EXPECT_EQ(localOf(*a).note, "src: link-to-file and 2 more items were not uploaded \u2014 their rows say why.");
  std::vector<std::pair<std::string, std::string>> failed;
  for (const auto& r : rowsOf(*a)) {
    EXPECT_EQ(r.batchName, "src");
    if (r.state == "error") failed.emplace_back(r.name, r.err);
  }
  const std::string link = "a link \u2014 links are not followed, so it was not uploaded";
  EXPECT_EQ(failed, (std::vector<std::pair<std::string, std::string>>{
                        {"link-to-file", link},
                        {"link-to-folder", link},
                        {"pipe", "not a file or a folder (a pipe, a device or a socket) \u2014 not uploaded"}}));

  // Keep both makes a second copy of the folder beside the first.
  a->armUploadBatch({src.string()});
  auto p = a->takeOverPrompt();
  ASSERT_TRUE(p);
  ASSERT_EQ(p->conflicts.size(), 1u);
  EXPECT_TRUE(p->conflicts[0].IsDir);
  a->resolveOverwrite(*p, answerKeepBoth);
  settle(*a, 10);
  EXPECT_EQ(readAll(hostDir() / "src (1)/deep/b.txt"), "bb");
}

TEST_F(Batches, RefusalsAndTheirNotes) {
  writeFile(localDir() / "a.txt", "a");
  const std::string a_txt = (localDir() / "a.txt").string();
  {
    auto idle = makeApp();  // neither pane has a folder open
    idle->armUploadBatch({a_txt});
    EXPECT_EQ(remoteOf(*idle).note, "Open a remote folder first \u2014 This PC lists the drives.");
    EXPECT_TRUE(logHas(*idle, "open a remote folder first (can't upload into This PC)"));
    idle->armDownloadBatch({fileEntry("x", 1)});
    EXPECT_EQ(localOf(*idle).note, "Open a local folder first \u2014 This PC lists the drives.");
    EXPECT_TRUE(logHas(*idle, "choose a local folder first (can't save into This PC)"));
  }
  auto a = readyApp();
  a->armUploadBatchInto("/missing", {a_txt});
  EXPECT_EQ(remoteOf(*a).note, "Could not check the destination \u2014 nothing was sent. Try again.");
  EXPECT_TRUE(logHas(*a, "upload readdir failed, batch refused: no such file or directory"));

  // A drive root is left out with a note, and a failed row that says why.
  a->armUploadBatch({"/", a_txt});
  EXPECT_EQ(localOf(*a).note, "Refusing to upload a whole drive \u2014 open it and pick what to send.");
  ASSERT_NO_FATAL_FAILURE(settle(*a, 2));
  ASSERT_EQ(rowsOf(*a).size(), 2u);
  EXPECT_EQ(rowsOf(*a)[0].err, "a whole drive is not uploaded \u2014 open it and pick what to send");
  EXPECT_EQ(rowsOf(*a)[1].name, "a.txt");

  // The same file dropped twice while the first copy is on its way is
  // queued once: the host holds its confirmation back.
  testkit::FileFaults slow;
  slow.silentResult = true;
  files->setFaults(slow);
  writeFile(localDir() / "b.txt", "b");
  const std::string b_txt = (localDir() / "b.txt").string();
  a->armUploadBatch({b_txt});
  a->armUploadBatch({b_txt});
  ASSERT_EQ(rowsOf(*a).size(), 4u);
  EXPECT_EQ(rowsOf(*a)[3].name, "b.txt");
  EXPECT_EQ(rowsOf(*a)[3].state, "error");
  EXPECT_EQ(rowsOf(*a)[3].err, "already on its way to this folder on the remote machine \u2014 not sent a second time");
  EXPECT_EQ(promptCount(*a), 0u);

  // A remote folder that cannot be made stops that item with a note.
  testkit::FileFaults mkdirFails;
  mkdirFails.fsxErrors = {{"fsx-mkdir", "disk full"}};
  files->setFaults(mkdirFails);
  fs::create_directories(localDir() / "dir");
  a->armUploadBatch({(localDir() / "dir").string()});
  EXPECT_EQ(remoteOf(*a).note, "dir: could not create the folder \u2014 disk full");
  EXPECT_TRUE(logHas(*a, "upload folder dir: mkdir: disk full"));
}

// Every item an upload picked and does not send has a failed row naming it
// and saying why, in the batch, and the local pane's note names the first:
// a link to nothing, a path gone since it was listed, one already on its
// way to that folder, a whole drive. What can go, goes.
TEST_F(Batches, EveryItemAnUploadLeavesOutHasARowSayingWhy) {
  writeFile(localDir() / "ok.txt", "ok");
  fs::create_symlink(localDir() / "nowhere.txt", localDir() / "dangling");
  testkit::FileFaults slow;
  slow.silentResult = true;  // a first upload stays on its way
  files->setFaults(slow);
  auto a = readyApp();
  writeFile(localDir() / "busy.txt", "busy");
  a->armUploadBatch({(localDir() / "busy.txt").string()});
  ASSERT_TRUE(eventually([&] { return rowsOf(*a).size() == 1 && rowsOf(*a)[0].state == "verifying"; }));

  a->armUploadBatch({(localDir() / "dangling").string(), (localDir() / "gone.txt").string(),
                     (localDir() / "busy.txt").string(), "/", (localDir() / "ok.txt").string()});
  ASSERT_TRUE(eventually([&] { return rowsOf(*a).size() == 6 && readAll(hostDir() / "ok.txt") == "ok"; }));
  std::vector<std::pair<std::string, std::string>> failed;
  std::int64_t batch = -1;
  for (const auto& r : rowsOf(*a)) {
    if (r.name == "busy.txt" && r.state != "error") continue;  // the first upload
    if (batch < 0) batch = r.batch;
    EXPECT_EQ(r.batch, batch) << r.name << ": every item of the batch is in it";
    if (r.state == "error") failed.emplace_back(r.name, r.err);
  }
  EXPECT_NE(batch, 0);
  EXPECT_EQ(failed, (std::vector<std::pair<std::string, std::string>>{
                        {"dangling", "a link to something that is not there \u2014 not uploaded"},
                        {"gone.txt",
                         "could not be read on this computer (No such file or directory) \u2014 not uploaded"},
                        {"/", "a whole drive is not uploaded \u2014 open it and pick what to send"},
                        {"busy.txt",
                         "already on its way to this folder on the remote machine \u2014 not sent a second time"},
                    }));
  EXPECT_EQ(localOf(*a).note, "dangling and 3 more items were not uploaded \u2014 their rows say why.");

  // One item alone, left out: its batch is its one failed row, named by it.
  a->armUploadBatch({(localDir() / "gone.txt").string()});
  ASSERT_TRUE(eventually([&] { return rowsOf(*a).size() == 7; })) << rowsOf(*a).size() << " rows";
  EXPECT_EQ(rowsOf(*a)[6].name, "gone.txt");
  EXPECT_EQ(rowsOf(*a)[6].batchName, "gone.txt");
  EXPECT_EQ(localOf(*a).note, "gone.txt was not uploaded \u2014 its row says why.");
}

// A batch's book is held while its files are queued and closes however
// the queuing ends: at the end of its task, through an exception, when the
// task never ran, and while the batch waits for the user's answer to its
// conflicts. A book left open would keep its batch "being queued" for good,
// with STOP ALL shown over nothing.
TEST_F(Batches, ABatchsBookClosesHoweverItsQueuingEnds) {
  writeFile(localDir() / "taken.txt", "here before");
  auto a = makeApp();
  auto queuingBooks = [&] {
    std::lock_guard lk(a->mu);
    return std::count_if(a->files.books.begin(), a->files.books.end(),
                         [](const auto& b) { return b.second.queuing > 0; });
  };
  struct holdCase {
    const char* what;
    std::function<void()> run;
  };
  const std::vector<holdCase> cases = {
      {"its task ends", [&] { const viewerapp::bookHold h = a->holdNewBatch("x", viewerapp::xferDown, 1); }},
      {"an exception while queuing",
       [&] {
         try {
           const viewerapp::bookHold h = a->holdNewBatch("", viewerapp::xferDown, 3);
           EXPECT_EQ(queuingBooks(), 1);
           throw std::runtime_error("the disk went away");
         } catch (const std::runtime_error&) {
         }
       }},
      {"a task that never ran",
       [&] {
         auto h = std::make_shared<viewerapp::bookHold>(a->holdNewBatch("", viewerapp::xferUp, 2));
         std::function<void()> task = [h] { (void)h; };
         h.reset();
         EXPECT_EQ(queuingBooks(), 1);
         task = nullptr;
       }},
      {"a batch that waits for the answer to its conflicts",
       [&] {
         a->armDownloadBatchFrom("/docs", localDir().string(), {fileEntry("taken.txt", 3)}, -1,
                                 a->holdNewBatch("taken.txt", viewerapp::xferDown, 1));
         EXPECT_EQ(promptCount(*a), 1u);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    c.run();
    EXPECT_EQ(queuingBooks(), 0) << "a book was left open";
    std::lock_guard lk(a->mu);
    EXPECT_TRUE(a->batchTalliesLocked().empty());
  }
  // A hold of a session model that went closes nothing, and does not fail.
  viewerapp::bookHold late = a->holdNewBatch("", viewerapp::xferDown, 1);
  a.reset();
  late.close();
}

// A file that a big upload batch still keeps waiting (not made a row yet)
// is on its way as much as a row is: uploading it into the same folder
// again queues nothing, while another folder or another name is free. The
// session model is not connected, so nothing runs and the rows stay.
TEST_F(Batches, AFileStillWaitingInABigUploadIsNotUploadedTwice) {
  auto a = makeApp();
  const viewerapp::bookHold h = a->holdNewBatch("", viewerapp::xferUp, 150);
  const auto at = std::make_shared<const viewerapp::xferFolders>(viewerapp::xferFolders{"/big", "/l/big"});
  for (int i = 0; i < 150; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "f%03d.txt", i);
    viewerapp::waitingFile f;
    f.at = at;
    f.name = name;
    f.size = 1;
    ASSERT_TRUE(a->queueFile(h.batch(), "", viewerapp::xferUp, std::move(f)));
  }
  // Another batch's folder is written with its separator at the end.
  const viewerapp::bookHold h2 = a->holdNewBatch("", viewerapp::xferUp, 150);
  const auto at2 = std::make_shared<const viewerapp::xferFolders>(viewerapp::xferFolders{"/two/", "/l/two"});
  for (int i = 0; i < 150; ++i) {
    viewerapp::waitingFile f;
    f.at = at2;
    f.name = "t" + std::to_string(i) + ".txt";
    ASSERT_TRUE(a->queueFile(h2.batch(), "", viewerapp::xferUp, std::move(f)));
  }
  {
    std::lock_guard lk(a->mu);
    ASSERT_LT(a->files.xfers.size(), 300u) << "every file became a row: none waits";
    ASSERT_FALSE(a->files.books.at(h.batch()).waiting.empty());
    ASSERT_FALSE(a->files.books.at(h2.batch()).waiting.empty());
  }
  const std::set<std::string> names{"f005.txt", "f149.txt", "other.txt", "t3.txt", "t140.txt"};
  struct destCase {
    const char* dest;
    const char* sep;
    std::set<std::string> want;
  };
  const std::vector<destCase> cases = {
      {"/big", "/", {"f005.txt", "f149.txt"}},   // a row and a waiting file
      {"/big/", "/", {"f005.txt", "f149.txt"}},  // the same folder written with its separator
      {"/elsewhere", "/", {}},
      {"", "/", {}},
      {"/two", "/", {"t3.txt", "t140.txt"}},
      {"/two/", "/", {"t3.txt", "t140.txt"}},
      {"/two//", "/", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(a->uploadingInto(c.dest, c.sep, names), c.want) << c.dest;
  // A stopped batch's waiting files are on their way no more.
  a->cancelBatch(h.batch());
  EXPECT_TRUE(eventually([&] { return a->uploadingInto("/big", "/", {"f149.txt"}).empty(); }));
}

TEST_F(Batches, NestingDeeperThan64LevelsEndsThatItem) {
  fs::path deep = hostDir() / "deep";
  for (int i = 0; i < 70; ++i) deep /= "d";
  writeFile(deep / "bottom.txt", "x");
  writeFile(hostDir() / "other.txt", "o");
  auto a = readyApp();
  a->armDownloadBatch({dirEntry("deep"), fileEntry("other.txt", 1)});
  settle(*a, 2);
  EXPECT_TRUE(logHas(*a, "download: folder nesting too deep at d \u2014 stopping"));
  // The folder not gone into has a failed row that says why.
  const auto rows = rowsOf(*a);
  EXPECT_EQ(rows[0].name, "d");
  EXPECT_EQ(rows[0].err, "this folder lies more than 64 folders deep \u2014 nothing in it was downloaded");
  // The next item of the batch goes on.
  EXPECT_EQ(readAll(localDir() / "other.txt"), "o");
  fs::path made = localDir() / "deep";
  int levels = 0;
  while (fs::is_directory(made / "d")) {
    made /= "d";
    ++levels;
  }
  EXPECT_EQ(levels, 64);
}

TEST_F(Batches, TheFoldersAFrameShowedAreTakenAsTheyAre) {
  writeFile(hostDir() / "docs/report.txt", "remote report");
  writeFile(localDir() / "up.txt", "local up");
  fs::create_directories(localDir() / "saved");
  auto a = readyApp();
  // The remote pane shows the top folder; the frame that took the click
  // showed /docs and the local folder "saved".
  a->armDownloadBatchFrom("/docs", (localDir() / "saved").string(), {fileEntry("report.txt", 13)});
  settle(*a, 1);
  EXPECT_EQ(readAll(localDir() / "saved/report.txt"), "remote report");
  const std::int64_t listedBefore = [&] {
    std::lock_guard lk(a->mu);
    return a->files.remoteSeq;
  }();
  a->armUploadBatchTo("/docs", {(localDir() / "up.txt").string()});
  settle(*a, 2);
  EXPECT_EQ(readAll(hostDir() / "docs/up.txt"), "local up");
  // The open folder is listed again once the upload ended, and a new
  // listing clears the pane's note: the note below is looked at after it.
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lk(a->mu);
    return a->files.remoteSeq > listedBefore && !a->files.remotePending;
  })) << "the open folder was not listed again after the upload";
  // A frame that showed the top list gave no folder: nothing is sent, even
  // though a folder is open now.
  a->armUploadBatchTo("", {(localDir() / "up.txt").string()});
  EXPECT_EQ(remoteOf(*a).note, "Open a remote folder first \u2014 This PC lists the drives.");
  a->armDownloadBatchFrom("/docs", "", {fileEntry("report.txt", 13)});
  {
    std::lock_guard lk(a->mu);
    EXPECT_EQ(a->files.localNote, "Open a local folder first \u2014 This PC lists the drives.");
  }
  EXPECT_EQ(rowsOf(*a).size(), 2u);
}

TEST_F(Batches, AnOpenedCopyOpensOnlyWhenItArrived) {
  writeFile(hostDir() / "notes.txt", "remote notes");
  auto a = readyApp();
  a->openRemoteCopy("/", "notes.txt");
  ASSERT_TRUE(eventually([&] { return openedCopies().size() == 1; }));
  const fs::path copy = openedCopies()[0];
  EXPECT_EQ(copy.filename(), "notes.txt");
  EXPECT_EQ(copy.parent_path().parent_path(), home_.cache() / "VYR/opened");
  EXPECT_EQ(readAll(copy), "remote notes");
  EXPECT_EQ(fs::status(copy.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_TRUE(logHas(*a, "opening a copy of notes.txt \u2014 changes do not travel back to the host"));
  EXPECT_EQ(rowsOf(*a).back().batchName, "notes.txt");

  // A copy whose download is cancelled never reaches the application.
  testkit::FileFaults silent;
  silent.silentGet = true;
  files->setFaults(silent);
  a->openRemoteCopy("/", "notes.txt");
  ASSERT_TRUE(eventually([&] { return rowsOf(*a).size() == 2 && rowsOf(*a).back().state == "active"; }));
  viewerapp::xferPtr row;
  {
    std::lock_guard lk(a->mu);
    row = a->files.xfers.back();
  }
  a->cancelXfer(row);
  // Give the watcher a few of its looks at the row.
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  EXPECT_EQ(openedCopies().size(), 1u);
}

}  // namespace
}  // namespace panestest
