// A folder tree of some two thousand files in nested folders goes up to the
// host double and comes back down through a real loopback session, every
// file byte-exact and verified, each folder made on the far side.
#include "tests/panes/fixture.hpp"
#include "testkit/sanitizers.hpp"
#include "viewerapp/files/remotepath.hpp"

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

// Names a host lists with a separator in them are no items of that folder:
// "x/.." is the folder itself again and "in/../a.txt" another place. None
// is asked for or walked into; each has a failed row that says why, and
// the folder's own files come down as usual.
TEST_F(Trees, NamesWithASeparatorAreRefusedWithARow) {
  writeFile(hostDir() / "tree" / "a.txt", "aaa");
  auto a = connectedApp(nullptr, &base::systemClock());
  ASSERT_TRUE(eventually([&] { return remoteOf(*a).path == "/"; }));
  testkit::FileFaults f;
  f.extraEntries = {{.Name = "x/..", .IsDir = true}, {.Name = "in/../a.txt", .Size = 3}};
  files->setFaults(f);
  const int listedBefore = files->stats().fsxCalls;
  wire::DirEntry tree;
  tree.Name = "tree";
  tree.IsDir = true;
  a->armDownloadBatchInto(localDir().string(), {tree});
  ASSERT_TRUE(eventually([&] { return readAll(localDir() / "tree" / "a.txt") == "aaa"; }));
  auto failedRows = [&] {
    std::map<std::string, std::string> out;
    std::lock_guard lk(a->mu);
    for (const auto& r : a->files.xfers)
      if (r->state == viewerapp::xsError) out[r->name] = r->err;
    return out;
  };
  ASSERT_TRUE(eventually([&] { return failedRows().size() == 2; })) << failedRows().size();
  const std::string why(viewerapp::kErrNameWithSeparator);
  EXPECT_EQ(failedRows(), (std::map<std::string, std::string>{{"x/..", why}, {"in/../a.txt", why}}));
  for (const auto& n : files->stats().getNames) EXPECT_EQ(n.find('/'), std::string::npos) << n << " was asked for";
  // One listing of the folder itself: "x/.." was not walked into.
  EXPECT_LE(files->stats().fsxCalls - listedBefore, 2);
  EXPECT_EQ(countLines(*a, "nesting too deep"), 0);
  EXPECT_FALSE(fs::exists(localDir() / "tree" / "x"));
}

}  // namespace
}  // namespace panestest
