// A folder tree of some two thousand files in nested folders goes up to the
// host double and comes back down through a real loopback session, every
// file byte-exact and verified, each folder made on the far side.
#include <sys/stat.h>

#include <cstring>

#include "tests/panes/fixture.hpp"
#include "testkit/sanitizers.hpp"
#include "viewerapp/files/remotepath.hpp"
#include "viewerapp/views/files/shelf.hpp"

namespace panestest {
namespace {

// Folders of the first and second level, and files in each second-level
// folder: 20 × 10 × 10 files (fewer under the sanitizers, which are slower
// by an order of magnitude).
#if defined(VYR_UNDER_ASAN) || defined(VYR_UNDER_TSAN)
constexpr int kTop = 5, kMid = 5, kFiles = 10;
#else
constexpr int kTop = 20, kMid = 10, kFiles = 10;
#endif

// Every file below root, relative, with its content.
std::map<std::string, std::string> treeOf(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) out[fs::relative(e.path(), root).string()] = readAll(e.path());
  return out;
}

class Trees : public HostPanesTest {
 protected:
  // The status of the queue's one batch line, as the shelf says it.
  static std::string onlyBatchStatus(App& a) {
    std::lock_guard lk(a.mu);
    const auto views = viewerapp::xferViewsOf(a.files.xfers);
    const auto tallies = a.batchTalliesLocked();
    const auto groups = viewerapp::groupXfers(views, tallies);
    if (groups.size() != 1) return std::to_string(groups.size()) + " batch lines";
    return viewerapp::xferBatchStatus(groups[0]).status;
  }
  // Every row in the queue done and verified.
  static bool allDone(App& a) {
    std::lock_guard lk(a.mu);
    for (const auto& r : a.files.xfers)
      if (r->state != "done" || !r->verified) return false;
    return true;
  }
};

TEST_F(Trees, AFolderTreeGoesUpAndComesBackByteExact) {
  const fs::path src = localDir() / "big";
  int n = 0;
  for (int t = 0; t < kTop; ++t)
    for (int m = 0; m < kMid; ++m)
      for (int f = 0; f < kFiles; ++f, ++n)
        writeFile(src / ("t" + std::to_string(t)) / ("m" + std::to_string(m)) / ("f" + std::to_string(f) + ".dat"),
                  std::string(static_cast<std::size_t>(n % 257), char('a' + n % 26)) + std::to_string(n));
  fs::create_directories(src / "empty/inside");
  const auto want = treeOf(src);
  ASSERT_EQ(want.size(), static_cast<std::size_t>(n));

  // On the real clock: every sent file leaves a verification wait behind,
  // and thousands of them would poll the fake one. Nothing here waits for
  // a time limit.
  auto a = connectedApp(nullptr, &base::systemClock());
  ASSERT_TRUE(eventually([&] { return remoteOf(*a).path == "/"; }));
  a->armUploadBatch({src.string()});
  // The queue keeps the last 200 finished rows; the host counts them all.
  ASSERT_TRUE(files->waitStats([&](const testkit::FileStats& s) { return s.uploadsConfirmed >= n; },
                               std::chrono::minutes(3)));
  ASSERT_TRUE(eventually([&] { return allDone(*a); }));
  EXPECT_EQ(countLines(*a, "transfer failed"), 0);
  EXPECT_EQ(treeOf(hostDir() / "big"), want);
  EXPECT_TRUE(fs::is_directory(hostDir() / "big/empty/inside"));

  a->clearFinishedXfers();
  wire::DirEntry big;
  big.Name = "big";
  big.IsDir = true;
  a->armDownloadBatchInto((localDir() / "back").string(), {big});
  ASSERT_TRUE(files->waitStats([&](const testkit::FileStats& s) { return s.downloadsCompleted >= n; },
                               std::chrono::minutes(3)));
  ASSERT_TRUE(eventually([&] { return allDone(*a); }));
  EXPECT_EQ(countLines(*a, "transfer failed"), 0);
  EXPECT_EQ(treeOf(localDir() / "back/big"), want);
  EXPECT_TRUE(fs::is_directory(localDir() / "back/big/empty/inside"));
}

TEST_F(Trees, ATreeDownloadedIntoTheOpenFolderShowsThere) {
  writeFile(hostDir() / "tree" / "sub" / "b.bin", "bbb");
  writeFile(hostDir() / "tree" / "a.txt", "aaa");
  auto a = connectedApp(nullptr, &base::systemClock());
  ASSERT_TRUE(eventually([&] { return remoteOf(*a).path == "/"; }));
  andListed(*a, [&] { a->localBrowse(localDir().string(), ""); });
  ASSERT_TRUE(localOf(*a).names().empty());
  wire::DirEntry tree;
  tree.Name = "tree";
  tree.IsDir = true;
  a->armDownloadBatch({tree});
  ASSERT_TRUE(eventually([&] { return readAll(localDir() / "tree" / "sub" / "b.bin") == "bbb"; }));
  // The files landed below the open folder: its listing shows the new folder.
  EXPECT_TRUE(eventually([&] { return localOf(*a).names() == std::vector<std::string>{"tree"}; }));
}


// A folder whose listing the host refuses comes down as nothing: no empty
// folder is left where its contents would have gone, and the pane says so.
TEST_F(Trees, AFolderThatCannotBeListedLeavesNothingBehind) {
  writeFile(hostDir() / "tree" / "a.txt", "aaa");
  auto a = connectedApp(nullptr, &base::systemClock());
  ASSERT_TRUE(eventually([&] { return remoteOf(*a).path == "/"; }));
  testkit::FileFaults f;
  f.fsxErrors["fsx-readdir"] = "permission denied";
  files->setFaults(f);
  wire::DirEntry tree;
  tree.Name = "tree";
  tree.IsDir = true;
  a->armDownloadBatchInto(localDir().string(), {tree});
  ASSERT_TRUE(eventually([&] { return logHas(*a, "download folder tree: permission denied"); }));
  EXPECT_EQ(localOf(*a).note, "tree: could not list this remote folder \u2014 its contents were not downloaded.");
  EXPECT_FALSE(fs::exists(localDir() / "tree")) << "an empty folder was left behind";
}

// The pane shows at most its cap of a folder's entries and says how many
// more there are; a download of that folder as a whole reads the host's
// whole answer and so brings every entry, none left unsaid.
TEST_F(Trees, AFolderOfMoreEntriesThanThePaneShowsComesDownWhole) {
  constexpr int kFiles = 25;
  for (int i = 0; i < kFiles; ++i) writeFile(hostDir() / "big" / ("f" + std::to_string(i)), std::to_string(i));
  auto a = connectedApp(nullptr, &base::systemClock());
  ASSERT_TRUE(eventually([&] { return remoteOf(*a).path == "/"; }));
  {
    std::lock_guard lk(a->mu);
    a->files.maxListed = 10;
  }
  a->remoteBrowse("/", "big");
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lk(a->mu);
    return a->files.remotePath == "/big" && !a->files.remotePending;
  }));
  {
    std::lock_guard lk(a->mu);
    ASSERT_EQ(a->files.remoteEntries.size(), 10u);
    ASSERT_EQ(a->files.remoteEntries.notShown(), std::size_t(kFiles - 10));
  }
  wire::DirEntry big;
  big.Name = "big";
  big.IsDir = true;
  a->armDownloadBatchFrom("/", localDir().string(), {big});
  ASSERT_TRUE(eventually([&] { return allFinished(*a, kFiles); })) << rowsOf(*a).size() << " rows";
  for (const auto& r : rowsOf(*a)) EXPECT_TRUE(r.state == viewerapp::xsDone && r.verified) << r.name << ": " << r.err;
  for (int i = 0; i < kFiles; ++i)
    EXPECT_EQ(readAll(localDir() / "big" / ("f" + std::to_string(i))), std::to_string(i)) << i;
}

// A folder download walks the whole tree. A folder that fails (the host
// will not list it, or its local folder cannot be made) leaves a failed row
// for each item it could not bring, saying why, and the walk goes on with
// the rest; the batch's line counts them.
TEST_F(Trees, AFolderThatFailsLeavesFailedRowsAndTheWalkGoesOn) {
  struct Case {
    const char* what;
    std::map<std::string, std::string> listErrors;  // host folders the host will not list
    bool fileInTheWay;                              // a local file where b-good goes
    std::vector<std::pair<std::string, std::string>> failed;  // rows not brought: name, why
    std::vector<std::string> arrived;                         // files below the local tree
    std::vector<std::string> listed;                          // the host's folders listed, in order
  } cases[] = {
      {"a sub-folder the host cannot list",
       {{"/tree/a-bad", "permission denied"}},
       false,
       {{"a-bad", "this folder could not be listed on the remote machine (permission denied) \u2014 nothing in it "
                  "was downloaded"}},
       {"b-good/g1", "b-good/g2", "c-file.txt"},
       {"/tree", "/tree/a-bad", "/tree/b-good"}},
      {"a local sub-folder that cannot be made",
       {},
       true,
       {{"g1", "the folder b-good could not be made on this computer: a file of that name is in the way \u2014 not "
               "downloaded"},
        {"g2", "the folder b-good could not be made on this computer: a file of that name is in the way \u2014 not "
               "downloaded"}},
       {"a-bad/x.txt", "c-file.txt"},
       {"/tree", "/tree/a-bad", "/tree/b-good"}},
  };
  writeFile(hostDir() / "tree" / "a-bad" / "x.txt", "x");
  writeFile(hostDir() / "tree" / "b-good" / "g1", "g1");
  writeFile(hostDir() / "tree" / "b-good" / "g2", "g2");
  writeFile(hostDir() / "tree" / "c-file.txt", "c");
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path dest = localDir() / ("case" + std::to_string(++n));
    fs::create_directories(dest);
    if (c.fileInTheWay) writeFile(dest / "tree" / "b-good", "mine");
    testkit::FileFaults f;
    f.listErrors = c.listErrors;
    files->setFaults(f);
    auto a = connectedApp(nullptr, &base::systemClock());
    ASSERT_TRUE(eventually([&] { return remoteOf(*a).path == "/"; }));
    wire::DirEntry tree;
    tree.Name = "tree";
    tree.IsDir = true;
    const std::size_t listedBefore = files->stats().listedFolders.size();
    a->armDownloadBatchInto(dest.string(), {tree});
    // The local tree exists already: the answer is Overwrite (merge).
    if (auto p = a->takeOverPrompt()) a->resolveOverwrite(*p, viewerapp::answerOverwrite);
    const std::size_t rows = c.failed.size() + c.arrived.size();
    ASSERT_TRUE(eventually([&] { return allFinished(*a, rows); })) << rowsOf(*a).size() << " rows";

    std::vector<std::pair<std::string, std::string>> failed;
    std::vector<std::string> arrived;
    for (const auto& r : rowsOf(*a)) {
      if (r.state == viewerapp::xsError)
        failed.emplace_back(r.name, r.err);
      else if (r.state == viewerapp::xsDone && r.verified)
        arrived.push_back(fs::relative(r.localPath, dest / "tree").string());
    }
    std::sort(arrived.begin(), arrived.end());
    std::sort(failed.begin(), failed.end());
    EXPECT_EQ(failed, c.failed);
    // Every folder of the tree was asked for, the failed one too.
    auto listed = files->stats().listedFolders;
    listed.erase(listed.begin(), listed.begin() + std::ptrdiff_t(listedBefore));
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, c.listed);
    EXPECT_EQ(arrived, c.arrived);
    for (const auto& rel : c.arrived)
      EXPECT_EQ(readAll(dest / "tree" / rel), readAll(hostDir() / "tree" / rel)) << rel;
    // Nothing is left where a failed folder would have gone, and what was
    // in the way is as it was.
    if (!c.listErrors.empty()) {
      EXPECT_FALSE(fs::exists(dest / "tree" / "a-bad"));
    }
    if (c.fileInTheWay) {
      EXPECT_EQ(readAll(dest / "tree" / "b-good"), "mine");
    }

    // The batch's line counts the items not brought.
    EXPECT_EQ(onlyBatchStatus(*a), std::to_string(c.failed.size()) + " failed");
  }
}

// A folder upload goes on past what it cannot send, as a folder download
// does: withbad = {bad (its contents cannot be read), c-file.txt, good {g1,
// g2}, link-to-file (a link), pipe}. Each item not sent has a failed row
// naming it and saying why, the batch's line counts them, the pane's note
// names the first, and the host gets no empty folder for the one that could
// not be read. The folder is unreadable for real where this runs as a
// normal user, and through the model's reading of local folders as well
// (the only way as root, who may read any folder).
TEST_F(Trees, AFolderUploadLeavesAFailedRowForEveryItemNotSent) {
  const fs::path src = localDir() / "withbad";
  writeFile(src / "bad" / "x.txt", "x");
  writeFile(src / "good" / "g1", "g1");
  writeFile(src / "good" / "g2", "g2");
  writeFile(src / "c-file.txt", "c");
  fs::create_symlink(src / "c-file.txt", src / "link-to-file");
  ASSERT_EQ(::mkfifo((src / "pipe").c_str(), 0600), 0);
  struct Case {
    const char* what;
    bool seam;  // else the folder's permissions
  };
  std::vector<Case> cases = {{"unreadable to the model", true}};
  if (::geteuid() != 0) cases.push_back({"unreadable to this user", false});
  const std::string permission = std::strerror(EACCES);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(hostDir() / "withbad");
    auto a = connectedApp(nullptr, &base::systemClock());
    ASSERT_TRUE(eventually([&] { return remoteOf(*a).path == "/"; }));
    if (c.seam) {
      std::lock_guard lk(a->mu);
      a->files.readLocalFolder = [bad = (src / "bad").string()](const std::string& dir) {
        if (dir == bad) return base::Result<std::vector<std::string>>(std::unexpected(base::Error(std::strerror(EACCES))));
        return viewerapp::readLocalFolder(dir);
      };
    } else {
      fs::permissions(src / "bad", fs::perms::none);
    }
    a->armUploadBatch({src.string()});
    ASSERT_TRUE(eventually([&] { return allFinished(*a, 6); })) << rowsOf(*a).size() << " rows";
    if (!c.seam) fs::permissions(src / "bad", fs::perms::owner_all);

    std::vector<std::tuple<std::string, std::string, std::string>> failed;  // name, remote folder, why
    for (const auto& r : rowsOf(*a))
      if (r.state == viewerapp::xsError) {
        EXPECT_EQ(r.dir, viewerapp::xferUp);
        EXPECT_EQ(r.localPath, (src / r.name).string());
        failed.emplace_back(r.name, r.remoteDir, r.err);
      } else {
        EXPECT_TRUE(r.state == viewerapp::xsDone && r.verified) << r.name << ": " << r.err;
      }
    std::sort(failed.begin(), failed.end());
    using row = std::tuple<std::string, std::string, std::string>;
    EXPECT_EQ(failed,
              (std::vector<row>{
                  {"bad", "/withbad",
                   "this folder could not be read on this computer (" + permission +
                       ") \u2014 nothing in it was uploaded"},
                  {"link-to-file", "/withbad", "a link \u2014 links are not followed, so it was not uploaded"},
                  {"pipe", "/withbad", "not a file or a folder (a pipe, a device or a socket) \u2014 not uploaded"},
              }));
    for (const char* rel : {"c-file.txt", "good/g1", "good/g2"})
      EXPECT_EQ(readAll(hostDir() / "withbad" / rel), readAll(src / rel)) << rel;
    EXPECT_FALSE(fs::exists(hostDir() / "withbad" / "bad")) << "an empty folder stands for what was not sent";
    EXPECT_FALSE(fs::exists(hostDir() / "withbad" / "link-to-file"));
    EXPECT_FALSE(fs::exists(hostDir() / "withbad" / "pipe"));
    EXPECT_EQ(localOf(*a).note, "withbad: bad and 2 more items were not uploaded \u2014 their rows say why.");

    EXPECT_EQ(onlyBatchStatus(*a), "3 failed");
    a->disconnect();
  }
}

// Names a host lists that name no item of the folder: "" names nothing,
// "." the folder itself, ".." the one above, and a name with a separator
// in it ("x/..", "in/../a.txt", "a/b") another place. None is asked for or
// walked into, files and folders alike; each has a failed row that says
// why, and the folder's own files come down as usual.
TEST_F(Trees, NamesThatNameNoItemAreNeverFetchedAndEachHasAFailedRow) {
  const std::string nameless = "the remote machine listed an item without a name \u2014 not downloaded";
  const std::string itself =
      "the remote machine listed \".\", which names the folder itself, not an item in it \u2014 not downloaded";
  const std::string above =
      "the remote machine listed \"..\", which names the folder above it, not an item in it \u2014 not downloaded";
  const std::string separator =
      "the remote machine listed a name with a path separator in it, which no file or folder name can hold \u2014 "
      "not downloaded";
  struct Case {
    wire::DirEntry entry;
    std::string why;
  } cases[] = {
      {{.Name = "", .Size = 3}, nameless},           {{.Name = "", .IsDir = true}, nameless},
      {{.Name = ".", .Size = 3}, itself},            {{.Name = ".", .IsDir = true}, itself},
      {{.Name = "..", .Size = 3}, above},            {{.Name = "..", .IsDir = true}, above},
      {{.Name = "in/../a.txt", .Size = 3}, separator}, {{.Name = "x/..", .IsDir = true}, separator},
      {{.Name = "a/b", .Size = 3}, separator},
  };
  writeFile(hostDir() / "tree" / "a.txt", "aaa");
  auto a = connectedApp(nullptr, &base::systemClock());
  ASSERT_TRUE(eventually([&] { return remoteOf(*a).path == "/"; }));
  testkit::FileFaults f;
  std::vector<std::pair<std::string, std::string>> want;
  for (const auto& c : cases) {
    f.extraEntries.push_back(c.entry);
    want.emplace_back(c.entry.Name, c.why);
  }
  files->setFaults(f);
  const int callsBefore = files->stats().fsxCalls;
  wire::DirEntry tree;
  tree.Name = "tree";
  tree.IsDir = true;
  a->armDownloadBatchInto(localDir().string(), {tree});
  ASSERT_TRUE(eventually([&] { return allFinished(*a, want.size() + 1); })) << rowsOf(*a).size() << " rows";
  EXPECT_EQ(readAll(localDir() / "tree" / "a.txt"), "aaa");
  std::vector<std::pair<std::string, std::string>> failed;
  for (const auto& r : rowsOf(*a))
    if (r.state == viewerapp::xsError) failed.emplace_back(r.name, r.err);
  std::sort(failed.begin(), failed.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(failed, want);
  EXPECT_EQ(files->stats().getNames, std::vector<std::string>{"a.txt"}) << "a name that names no file was asked for";
  // One listing, of the folder itself: none of the folders was gone into.
  EXPECT_EQ(files->stats().fsxCalls - callsBefore, 1);
  EXPECT_EQ(countLines(*a, "nesting too deep"), 0);
  EXPECT_FALSE(fs::exists(localDir() / "tree" / "x"));
  EXPECT_FALSE(fs::exists(localDir() / "tree" / "download.bin"));
}

}  // namespace
}  // namespace panestest
