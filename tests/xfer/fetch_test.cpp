// What a download fetches and leaves behind, against the host double: the
// host is asked for each file by the name it listed, and names that come
// out as one local name are saved apart; the size the host announces
// binds what is written; the local pane lists its folder again whenever a
// download in it ends; and every opened copy lives in a folder of its own.
#include <sys/stat.h>

#include <algorithm>
#include <mutex>

#include <fmt/format.h>

#include "fixture.hpp"
#include "viewerapp/files/opener.hpp"
#include "viewerapp/views/files/shelf.hpp"

namespace xfertest {
namespace {

using FetchTest = XferTest;

std::string contentOf(std::string_view hostName) {
  return "the host's file named [" + std::string(hostName) + "]\n";
}

void hostFile(const fs::path& dir, std::string_view name) {
  std::ofstream(dir / std::string(name), std::ios::binary) << contentOf(name);
}

std::string textOf(const fs::path& p) {
  const auto b = readBytes(p);
  return std::string(b.begin(), b.end());
}

std::vector<xferPtr> rowsOf(App& a, std::int64_t batch = -1) {
  std::lock_guard lk(a.mu);
  std::vector<xferPtr> out;
  for (const auto& r : a.files.xfers)
    if (batch < 0 || r->batch == batch) out.push_back(r);
  return out;
}

std::vector<std::string> namesIn(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// The note a shelf row shows.
std::string rowNote(App& a, const xferPtr& r) {
  std::lock_guard lk(a.mu);
  return viewerapp::xferRowLines(viewerapp::xferViewOf(r), a.clock().now()).note;
}

std::string clashNote(std::string_view savedAs, std::string_view name) {
  return fmt::format("Saved as {} \u2014 another file of this download also comes out as {} on this computer.",
                     savedAs, name);
}

// A host folder whose names differ only where this disk cannot keep them
// apart (a blank at an end, a backslash, a name of blanks), each file with
// contents of its own, and where each is saved: a name that already is a
// good local name keeps it, the other of its pair takes a free one.
struct lookAlike {
  const char* host;
  const char* local;
  const char* clash;  // the local name it comes out as, taken by its pair
};
constexpr lookAlike kLookAlikes[] = {
    {"trail.txt ", "trail (1).txt", "trail.txt"},
    {"trail.txt", "trail.txt", nullptr},
    {" lead.txt", "lead (1).txt", "lead.txt"},
    {"lead.txt", "lead.txt", nullptr},
    {"a\\b.txt", "b (1).txt", "b.txt"},
    {"b.txt", "b.txt", nullptr},
    {"   ", "download.bin", nullptr},
};

TEST_F(FetchTest, EachListedFileIsAskedForByItsOwnNameAndSavedApart) {
  auto& fh = serveFiles();
  fh.setSlashOnly(true);  // a Linux host, where "a\b.txt" is a name
  for (const auto& l : kLookAlikes) hostFile(hostDir(), l.host);
  auto a = connectedApp();
  auto listed = a->fsxReaddir("/");
  ASSERT_TRUE(listed) << listed.error().message();
  ASSERT_EQ(listed->size(), std::size(kLookAlikes));

  // Select all, download.
  a->armDownloadBatchFrom("/", localDir().string(), *listed);
  const auto rows = rowsOf(*a);
  ASSERT_EQ(rows.size(), std::size(kLookAlikes));
  for (const auto& r : rows) EXPECT_TRUE(waitState(*a, r, "done"));

  // The host was asked for each file once, by the name it listed.
  std::vector<std::string> asked = fh.stats().getNames, want;
  for (const auto& l : kLookAlikes) want.push_back(l.host);
  std::sort(asked.begin(), asked.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(asked, want);

  // Each file is saved apart, with its own bytes, checked by its sum.
  for (const auto& l : kLookAlikes) {
    SCOPED_TRACE(std::string("[") + l.host + "]");
    EXPECT_EQ(textOf(localDir() / l.local), contentOf(l.host));
    const auto row = std::find_if(rows.begin(), rows.end(), [&](const xferPtr& r) { return rowOf(*a, r).name == l.host; });
    ASSERT_NE(row, rows.end());
    const auto x = rowOf(*a, *row);
    EXPECT_EQ(x.localPath, (localDir() / l.local).string());
    EXPECT_TRUE(x.verified);
    // A file saved under a free name says so on its row, and so does one
    // saved under another name than the host's ("   " as download.bin).
    const std::string other = std::string_view(l.local) != l.host
                                  ? "Saved as " + std::string(l.local) + " on this computer."
                                  : std::string();
    EXPECT_EQ(rowNote(*a, *row), l.clash ? clashNote(l.local, l.clash) : other);
  }
  std::vector<std::string> saved;
  for (const auto& l : kLookAlikes) saved.push_back(l.local);
  std::sort(saved.begin(), saved.end());
  EXPECT_EQ(namesIn(localDir()), saved) << "one file for each, and no part left";
}

// Only the item that would replace a local file is a conflict; whatever
// the answer, its look-alike lands on a free name, never on that file.
TEST_F(FetchTest, AnAnswerToTheOverwritePromptNeverLandsOneFileOnAnother) {
  serveFiles();
  hostFile(hostDir(), "trail.txt ");
  hostFile(hostDir(), "trail.txt");
  auto a = connectedApp();
  auto listed = a->fsxReaddir("/");
  ASSERT_TRUE(listed);
  const std::string mine = "the local file\n";
  // Which free name goes to which item may follow the host's order; that
  // each file holds its own bytes, and the local file only what the
  // answer allows, may not.
  struct Case {
    const char* dir;
    int answer;
    std::vector<std::string> names;  // what the folder holds after
    std::string local;               // what trail.txt holds after
  } cases[] = {
      {"overwrite", viewerapp::answerOverwrite, {"trail (1).txt", "trail.txt"}, contentOf("trail.txt")},
      {"keepboth", viewerapp::answerKeepBoth, {"trail (1).txt", "trail (2).txt", "trail.txt"}, mine},
      {"skip", viewerapp::answerSkip, {"trail (1).txt", "trail.txt"}, mine},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.dir);
    const fs::path dest = localDir() / c.dir;
    fs::create_directories(dest);
    std::ofstream(dest / "trail.txt") << mine;
    a->armDownloadBatchFrom("/", dest.string(), *listed);
    auto prompt = a->takeOverPrompt();
    ASSERT_TRUE(prompt);
    ASSERT_EQ(prompt->conflicts.size(), 1u);
    EXPECT_EQ(prompt->conflicts[0].Name, "trail.txt");
    a->resolveOverwrite(*prompt, c.answer);
    const auto rows = rowsOf(*a, prompt->bt.id);
    EXPECT_EQ(rows.size(), c.answer == viewerapp::answerSkip ? 1u : 2u);
    for (const auto& r : rows) {
      ASSERT_TRUE(waitState(*a, r, "done"));
      const auto x = rowOf(*a, r);
      EXPECT_EQ(textOf(x.localPath), contentOf(x.name)) << x.localPath;
    }
    EXPECT_EQ(textOf(dest / "trail.txt"), c.local);
    EXPECT_EQ(namesIn(dest), c.names);
  }
}

// Folders too: two that come out as one local name are saved apart, each
// listed and fetched by its own name; a folder the host lists as itself or
// as the one above it is not gone into, and its failed row says so.
TEST_F(FetchTest, FoldersOfLookAlikeNamesComeDownApart) {
  auto& fh = serveFiles();
  fs::create_directories(hostDir() / "dirA ");
  fs::create_directories(hostDir() / "dirA");
  std::ofstream(hostDir() / "dirA " / "f.txt") << "in [dirA ]\n";
  std::ofstream(hostDir() / "dirA" / "f.txt") << "in [dirA]\n";
  testkit::FileFaults f;
  for (const char* n : {".", ".."}) {
    wire::DirEntry e;
    e.Name = n;
    e.IsDir = true;
    f.extraEntries.push_back(e);
  }
  fh.setFaults(f);
  auto a = connectedApp();
  auto listed = a->fsxReaddir("/");
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 4u);
  a->armDownloadBatchFrom("/", localDir().string(), *listed);
  std::vector<xferPtr> rows;
  std::vector<std::string> refused;
  for (const auto& r : rowsOf(*a)) {
    if (stateOfRow(*a, r) == "error")
      refused.push_back(rowOf(*a, r).name);
    else
      rows.push_back(r);
  }
  ASSERT_EQ(rows.size(), 2u);
  for (const auto& r : rows) ASSERT_TRUE(waitState(*a, r, "done"));
  // "." and ".." in the top folder and in each of the two.
  std::sort(refused.begin(), refused.end());
  EXPECT_EQ(refused, (std::vector<std::string>{".", ".", ".", "..", "..", ".."}));
  EXPECT_EQ(textOf(localDir() / "dirA" / "f.txt"), "in [dirA]\n");
  EXPECT_EQ(textOf(localDir() / "dirA (1)" / "f.txt"), "in [dirA ]\n");
  EXPECT_EQ(namesIn(localDir()), (std::vector<std::string>{"dirA", "dirA (1)"}));
  {
    std::lock_guard lk(a->mu);
    EXPECT_EQ(a->files.localNote,
              "dirA\u2423 is saved as dirA (1) \u2014 another item of this download also comes out as dirA on this "
              "computer.");
  }
  EXPECT_TRUE(logHas(*a, "download: the host listed \"..\" in / \u2014 the remote machine listed \"..\", which "
                        "names the folder above it, not an item in it"));
  EXPECT_TRUE(logHas(*a, "download: the host listed \".\" in /dirA \u2014 the remote machine listed \".\", which "
                        "names the folder itself, not an item in it"));
}

// "download-begin" gives the size of the whole file; a file listed as
// 100 KB that the host announces otherwise: 0 is an empty file, so any byte
// is past it; no size at all (below 0) is refused before anything is
// written; a stream that ends short of it is not the file. Nothing is left
// at the destination unless the file arrived as announced.
TEST_F(FetchTest, TheAnnouncedSizeBindsTheDownload) {
  auto& fh = serveFiles();
  constexpr std::int64_t kListed = 100 * 1024;
  writePattern(hostDir() / "file.bin", kListed, 7);
  writePattern(hostDir() / "empty.bin", 0, 7);
  auto a = connectedApp();
  const std::string past0 =
      "the remote machine sent more than the 0 bytes it announced for this file \u2014 the download was stopped";
  struct Case {
    const char* file;
    std::int64_t understate;  // the announced size is the file's less this
    bool sums;
    std::string err;  // empty: done and verified
  } cases[] = {
      {"file.bin", kListed, true, past0},
      {"file.bin", kListed, false, past0},
      {"file.bin", kListed + 1, true,
       "the remote machine announced a size of -1 bytes for this file, which no file has \u2014 nothing was "
       "downloaded"},
      {"file.bin", -1000, true, "incomplete download: received 102400 bytes, the host announced 103400"},
      {"file.bin", -1000, false, "incomplete download: received 102400 bytes, the host announced 103400"},
      {"empty.bin", 0, true, ""},
      {"file.bin", 0, false, ""},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} announced as its size less {}, sums {}", c.file, c.understate, c.sums));
    testkit::FileFaults f;
    f.understateDownloadSize = c.understate;
    f.noDownloadSums = !c.sums;
    fh.setFaults(f);
    const fs::path dest = localDir() / std::to_string(++n);
    fs::create_directories(dest);
    auto down = a->enqueueDownloadTo("/", c.file, (dest / c.file).string(), kListed, 0, "");
    ASSERT_TRUE(eventually([&] {
      const auto st = stateOfRow(*a, down);
      return st == "error" || st == "done";
    }));
    const auto row = rowOf(*a, down);
    if (c.err.empty()) {
      EXPECT_EQ(row.state, "done") << row.err;
      EXPECT_EQ(row.verified, c.sums);
      EXPECT_TRUE(sameFiles(hostDir() / c.file, dest / c.file));
      EXPECT_EQ(namesIn(dest), std::vector<std::string>{c.file});
      continue;
    }
    EXPECT_EQ(row.state, "error");
    EXPECT_EQ(row.err, c.err);
    EXPECT_FALSE(row.verified);
    EXPECT_LE(row.done, std::max<std::int64_t>(row.size, 0)) << "counted past the announced size";
    EXPECT_EQ(namesIn(dest), std::vector<std::string>{}) << "nothing is left at the destination";
  }
}

// A download ends, whatever else the queue still holds, and however it ends
// (done, cancelled, failed): a pane showing its folder lists it again, with
// the finished file and without the part that went.
TEST_F(FetchTest, TheLocalPaneShowsWhatEachDownloadLeft) {
  auto& fh = serveFiles();
  writePattern(hostDir() / "a.bin", 5000, 1);
  writePattern(hostDir() / "b.bin", 5000, 2);
  writePattern(hostDir() / "long.bin", kLong, 3);
  const fs::path other = home_.root() / "elsewhere";
  fs::create_directories(other);
  auto a = connectedApp();
  a->localBrowseNow(localDir().string(), "");
  auto listedHere = [&](auto pred) {
    std::lock_guard lk(a->mu);
    if (a->files.localPath != localDir().string()) return false;
    return std::any_of(a->files.localEntries.begin(), a->files.localEntries.end(),
                       [&](const wire::DirEntry& e) { return pred(e.Name); });
  };
  auto isPart = [](const std::string& n) { return n.ends_with(".part"); };

  // Into the open folder, with another download (elsewhere) still queued
  // when it ends. A first one, slowed down, holds the worker until both are
  // queued, then is sped up.
  testkit::FileFaults slow;
  slow.downloadPace = 100ms;
  fh.setFaults(slow);
  auto gate = a->enqueueDownloadTo("/", "long.bin", (other / "long.bin").string(), kLong, 0, "");
  ASSERT_TRUE(eventually([&] { return rowOf(*a, gate).done > 0; }));
  auto here = a->enqueueDownloadTo("/", "a.bin", (localDir() / "a.bin").string(), 5000, 0, "");
  auto there = a->enqueueDownloadTo("/", "b.bin", (other / "b.bin").string(), 5000, 0, "");
  fh.setFaults({});
  ASSERT_TRUE(waitState(*a, gate, "done"));
  ASSERT_TRUE(waitState(*a, here, "done"));
  ASSERT_TRUE(waitState(*a, there, "done"));
  EXPECT_TRUE(eventually([&] { return listedHere([](const std::string& n) { return n == "a.bin"; }); }))
      << "the finished file is not in the pane";
  {
    // Listed again in the panes' name order, as every listing of the pane
    // is: the window never sorts a folder's names itself.
    std::lock_guard lk(a->mu);
    EXPECT_TRUE(a->files.localEntries.nameOrdered());
  }

  // A running download whose part the pane shows: cancelled, then failed.
  for (const bool cancel : {true, false}) {
    SCOPED_TRACE(cancel ? "cancelled" : "failed");
    testkit::FileFaults f;
    f.downloadPace = 20ms;
    f.wrongDownloadSums = cancel ? 0 : 1;
    fh.setFaults(f);
    auto down = a->enqueueDownloadTo("/", "long.bin", (localDir() / "long.bin").string(), kLong, 0, "");
    ASSERT_TRUE(eventually([&] { return rowOf(*a, down).done >= kArrived; }));
    a->localBrowseNow(localDir().string(), "");
    ASSERT_TRUE(listedHere(isPart)) << "the part is not in the pane while it arrives";
    if (cancel) {
      a->cancelXfer(down);
    } else {
      f.downloadPace = {};
      fh.setFaults(f);
      ASSERT_TRUE(waitState(*a, down, "error"));
    }
    EXPECT_TRUE(eventually([&] { return !listedHere(isPart); })) << "the pane still shows the part that went";
    for (const auto& e : fs::directory_iterator(localDir())) EXPECT_FALSE(isPart(e.path().filename().string()));
  }
}

// Each open saves its copy in a folder made for it alone: a copy opened
// before (here one the user edited) is never replaced by the next file of
// that name, and an open that fails leaves no folder behind.
TEST_F(FetchTest, EveryOpenedCopyHasAFolderOfItsOwn) {
  serveFiles();
  std::ofstream(hostDir() / "notes.txt") << "first\n";
  std::mutex mu;
  std::vector<std::string> opened;
  viewerapp::setDefaultAppOpener([&](const std::string& target) {
    std::lock_guard lk(mu);
    opened.push_back(target);
  });
  struct restore {
    ~restore() { viewerapp::setDefaultAppOpener({}); }
  } restored;
  auto openedSoFar = [&] {
    std::lock_guard lk(mu);
    return opened;
  };
  const fs::path copies = home_.cache() / "VYR" / "opened";
  auto a = connectedApp();
  a->openRemoteCopy("/", "notes.txt");
  ASSERT_TRUE(eventually([&] { return openedSoFar().size() == 1; }));
  const fs::path first = openedSoFar()[0];
  std::ofstream(first) << "my edits\n";
  std::ofstream(hostDir() / "notes.txt") << "second\n";
  a->openRemoteCopy("/", "notes.txt");
  ASSERT_TRUE(eventually([&] { return openedSoFar().size() == 2; }));
  const fs::path second = openedSoFar()[1];

  EXPECT_NE(first, second);
  EXPECT_EQ(textOf(first), "my edits\n");
  EXPECT_EQ(textOf(second), "second\n");
  for (const fs::path& p : {first, second}) {
    SCOPED_TRACE(p.string());
    EXPECT_EQ(p.filename(), "notes.txt");
    EXPECT_EQ(p.parent_path().parent_path(), copies);
    struct stat st {};
    ASSERT_EQ(::lstat(p.parent_path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    // Marked made beside its folder once it arrived, before it was opened.
    EXPECT_TRUE(fs::is_regular_file(p.parent_path().string() + ".made"));
  }

  // A file the host does not have: nothing is opened, and its folder goes.
  a->openRemoteCopy("/", "missing.txt");
  ASSERT_TRUE(logSoon(*a, "opening a copy of missing.txt"));
  const auto rows = rowsOf(*a);
  ASSERT_FALSE(rows.empty());
  ASSERT_TRUE(waitState(*a, rows.back(), "error"));
  EXPECT_TRUE(eventually([&] { return namesIn(copies).size() == 4; })) << "the failed open's folder stayed";
  EXPECT_EQ(openedSoFar().size(), 2u);
}

// A copy that arrived just before its session model went (the tab closed,
// the program ended) still gets its mark, so that it goes a week later as
// the others do.
TEST_F(FetchTest, ACopyThatArrivedJustBeforeTheModelWentIsMarked) {
  serveFiles();
  std::ofstream(hostDir() / "late.txt") << "late\n";
  // Nothing is handed to the desktop here.
  viewerapp::setDefaultAppOpener([](const std::string&) {});
  struct restore {
    ~restore() { viewerapp::setDefaultAppOpener({}); }
  } restored;
  const fs::path copies = home_.cache() / "VYR" / "opened";
  auto a = connectedApp();
  a->openRemoteCopy("/", "late.txt");
  xferPtr row;
  ASSERT_TRUE(eventually([&] {
    const auto rows = rowsOf(*a);
    if (rows.empty()) return false;
    row = rows.back();
    return true;
  }));
  // The model ends as soon as the row is done, before its watcher looks
  // again (its watchers are told as the model's end tells them).
  ASSERT_TRUE(eventually([&] { return stateOfRow(*a, row) == "done"; }, 20s));
  a->files.gone.fire();
  std::vector<std::string> folders;
  for (const auto& e : fs::directory_iterator(copies))
    if (e.is_directory()) folders.push_back(e.path().string());
  ASSERT_EQ(folders.size(), 1u);
  EXPECT_TRUE(eventually([&] { return fs::is_regular_file(folders[0] + ".made"); }, 2s))
      << "the copy was left without its mark";
  EXPECT_EQ(textOf(fs::path(folders[0]) / "late.txt"), "late\n");
}

}  // namespace
}  // namespace xfertest
