// The local pane against a temporary folder: listing off the caller's
// task, the newest listing winning, going up, the remembered folder, and
// creating, renaming and deleting with their notes and log lines.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "base/scope.hpp"
#include "tests/panes/fixture.hpp"
#include "transfer/transfer.hpp"
#include "uitext/uitext.hpp"
#include "viewerapp/files/move.hpp"
#include "viewerapp/files/open_guard.hpp"
#include "viewerapp/files/panes.hpp"

namespace panestest {
namespace {

class LocalPane : public PanesTest {};

TEST_F(LocalPane, ListingRunsOffTheCallersTask) {
  auto a = makeApp();
  writeFile(dir / "sub/a.txt", "abc");
  {
    HeldWork held;
    a->localBrowse(dir.string(), "sub");
    // Nothing was read on this task: the listing waits in the background.
    EXPECT_EQ(localOf(*a).ver, 0);
    EXPECT_EQ(localOf(*a).path, "");
    ASSERT_EQ(held.size(), 1u);
    held.run(0);
  }
  const auto p = localOf(*a);
  EXPECT_EQ(p.path, (dir / "sub").string());
  EXPECT_EQ(p.parent, dir.string());
  EXPECT_EQ(p.names(), std::vector<std::string>{"a.txt"});
  EXPECT_EQ(p.err, "");
  EXPECT_EQ(p.ver, 1);
}

TEST_F(LocalPane, TheNewestListingWins) {
  auto a = makeApp();
  fs::create_directories(dir / "first");
  fs::create_directories(dir / "second");
  HeldWork held;
  a->localBrowse(dir.string(), "first");
  a->localBrowse(dir.string(), "second");
  ASSERT_EQ(held.size(), 2u);
  held.run(1);  // the second request finishes first
  held.run(0);  // the slow first one must not replace it
  EXPECT_EQ(localOf(*a).path, (dir / "second").string());
  EXPECT_EQ(localOf(*a).ver, 1);
}

TEST_F(LocalPane, BrowseRemembersGoodFoldersAndShowsErrors) {
  auto a = makeApp();
  fs::create_directories(dir / "sub/inner");
  andListed(*a, [&] { a->localBrowse(dir.string(), "sub"); });
  {
    std::lock_guard lk(a->mu);
    EXPECT_EQ(a->prefs.LocalPath, (dir / "sub").string());
  }
  a->notePane(false, "an old note");
  andListed(*a, [&] { a->localBrowse((dir / "sub").string() + "/", "missing"); });
  const auto p = localOf(*a);
  // A failed listing still moves the pane, shows the error with no rows and
  // keeps the remembered folder.
  EXPECT_EQ(p.path, (dir / "sub/missing").string());
  EXPECT_EQ(p.parent, (dir / "sub").string());
  EXPECT_EQ(p.err, "open " + (dir / "sub/missing").string() + ": no such file or directory");
  EXPECT_TRUE(p.entries.empty());
  EXPECT_EQ(p.note, "");
  EXPECT_EQ(p.ver, 2);
  std::lock_guard lk(a->mu);
  EXPECT_EQ(a->prefs.LocalPath, (dir / "sub").string());
}

// A local path that is not a full one would be read relative to wherever
// the program started: it is not listed; the pane keeps its folder and
// says why. A full path is listed as before.
TEST_F(LocalPane, ARelativePathIsRefusedWithANote) {
  auto a = makeApp();
  fs::create_directories(dir / "docs");
  andListed(*a, [&] { a->localBrowse(dir.string(), ""); });
  const fs::path was = fs::current_path();
  fs::current_path(dir);  // where a relative "docs" would be found
  for (const char* typed : {"docs", "./docs", "../x", "~/docs", "docs/"}) {
    SCOPED_TRACE(typed);
    a->notePane(false, "");
    {
      HeldWork held;
      a->localBrowse(typed, "");
      a->localBrowseNow("", typed);
      EXPECT_EQ(held.size(), 0u) << "nothing is read";
    }
    const auto p = localOf(*a);
    EXPECT_EQ(p.path, dir.string());
    EXPECT_EQ(p.ver, 1);
    EXPECT_EQ(p.note, "Type a full path \u2014 one that starts with /.");
  }
  fs::current_path(was);
  andListed(*a, [&] { a->localBrowse((dir / "docs").string(), ""); });
  EXPECT_EQ(localOf(*a).path, (dir / "docs").string());
  EXPECT_EQ(localOf(*a).note, "");
}

TEST_F(LocalPane, TheRememberedFolderReachesThePreferencesFile) {
  auto a = makeApp();
  andListed(*a, [&] { a->localBrowse(dir.string(), ""); });
  ASSERT_TRUE(viewerapp::waitStateWorkIdle(std::chrono::milliseconds(kPatience)));
  EXPECT_EQ(viewerapp::loadPrefs().LocalPath, dir.string());
}

TEST_F(LocalPane, UpClimbsToTheTopListAndStopsThere) {
  auto a = makeApp();
  fs::create_directories(dir / "sub");
  andListed(*a, [&] { a->localBrowse(dir.string(), "sub"); });
  andListed(*a, [&] { a->localUp(); });
  EXPECT_EQ(localOf(*a).path, dir.string());

  andListed(*a, [&] { a->localBrowse("/", ""); });
  EXPECT_EQ(localOf(*a).parent, "");
  andListed(*a, [&] { a->localUp(); });
  auto top = localOf(*a);
  EXPECT_EQ(top.path, "");
  EXPECT_EQ(top.parent, "");
  EXPECT_EQ(top.err, "");
  EXPECT_EQ(top.entries, viewerapp::dirList::inNameOrder(transfer::roots()).entries()) << "the roots, in name order";

  // Up in the top list does nothing.
  HeldWork held;
  a->localUp();
  EXPECT_EQ(held.size(), 0u);
  EXPECT_EQ(localOf(*a).ver, top.ver);
}

TEST_F(LocalPane, OperationsInTheTopListAreRefusedWithANote) {
  auto a = makeApp();
  struct Case {
    const char* what;
    std::function<void()> op;
  } cases[] = {
      {"create", [&] { a->newLocalFolder("", "x"); }},
      {"rename", [&] { a->renameLocal("", "a", "b"); }},
      {"delete", [&] { a->deleteLocalItems("", {wire::DirEntry{.Name = "/"}}); }},
  };
  for (const auto& c : cases) {
    a->notePane(false, "");
    c.op();
    EXPECT_EQ(localOf(*a).note, viewerapp::kNoteDriveList) << c.what;
  }
  EXPECT_TRUE(a->logSnapshot().empty());
  EXPECT_TRUE(fs::exists("/"));
}

TEST_F(LocalPane, NewFolder) {
  auto a = makeApp();
  a->localBrowseNow(dir.string(), "");
  a->newLocalFolder(dir.string(), "made");
  EXPECT_TRUE(fs::is_directory(dir / "made"));
  struct stat st {};
  ASSERT_EQ(::stat((dir / "made").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755 & ~[] { mode_t m = ::umask(0); ::umask(m); return m; }());
  EXPECT_TRUE(logHas(*a, "created folder made"));
  EXPECT_EQ(localOf(*a).names(), std::vector<std::string>{"made"});

  // An existing name and a missing parent fail with a log line and no note.
  a->newLocalFolder(dir.string(), "made");
  a->newLocalFolder((dir / "nowhere").string(), "x");
  EXPECT_TRUE(logHas(*a, "new folder: mkdir " + (dir / "made").string() + ": file exists"));
  EXPECT_TRUE(logHas(*a, "new folder: mkdir " + (dir / "nowhere/x").string() + ": no such file or directory"));
  EXPECT_EQ(localOf(*a).note, "");
}

TEST_F(LocalPane, RenameNeverReplacesAnExistingItem) {
  auto a = makeApp();
  writeFile(dir / "a.txt", "A");
  writeFile(dir / "b.txt", "B");
  a->renameLocal(dir.string(), "a.txt", "c.txt");
  EXPECT_TRUE(logHas(*a, "renamed a.txt \u2192 c.txt"));
  EXPECT_EQ(localOf(*a).names(), (std::vector<std::string>{"b.txt", "c.txt"}));

  a->renameLocal(dir.string(), "c.txt", "b.txt");
  EXPECT_TRUE(logHas(*a, "rename: rename " + (dir / "c.txt").string() + " " + (dir / "b.txt").string() +
                             ": file exists"));
  EXPECT_EQ(readAll(dir / "b.txt"), "B");
  EXPECT_EQ(readAll(dir / "c.txt"), "A");
  // The pane says so, not only the session log.
  EXPECT_EQ(localOf(*a).note, "b.txt already exists here \u2014 c.txt was not renamed.");
  // Any other failure is said on the pane too.
  a->renameLocal(dir.string(), "gone.txt", "d.txt");
  EXPECT_EQ(localOf(*a).note, "gone.txt: rename failed \u2014 no such file or directory");
}

TEST_F(LocalPane, DeleteGoesOnPastAFailureAndShowsTheFirstProblem) {
  auto a = makeApp();
  writeFile(dir / "one.txt");
  writeFile(dir / "three/inside/deep.txt");
  const std::string tooLong(300, 'x');  // no file system takes such a name, not even for root
  a->notePane(false, "");
  a->deleteLocalItems(dir.string(), {{.Name = "one.txt"}, {.Name = tooLong}, {.Name = "three", .IsDir = true}});
  EXPECT_FALSE(fs::exists(dir / "one.txt"));
  EXPECT_FALSE(fs::exists(dir / "three"));
  const std::string why = "remove " + (dir / tooLong).string() + ": file name too long";
  EXPECT_EQ(countLines(*a, "delete "), 1);
  EXPECT_TRUE(logHas(*a, "delete " + tooLong + " failed: " + why));
  EXPECT_TRUE(logHas(*a, "deleted 2 item(s)"));
  // The listing came first, so its clearing of the note did not hide it.
  EXPECT_EQ(localOf(*a).note, tooLong + ": " + why);
  EXPECT_EQ(localOf(*a).path, dir.string());
  EXPECT_TRUE(localOf(*a).entries.empty());
}

TEST_F(LocalPane, DeleteRefusesRootsTheFolderItselfAndWhatLiesOutside) {
  auto a = makeApp();
  writeFile(dir / "here/keep.txt");
  writeFile(dir / "outside/precious.txt", "P");
  fs::create_symlink(dir / "outside", dir / "here/link");
  const auto here = (dir / "here").string();
  a->deleteLocalItems(here, {{.Name = "."}, {.Name = ".."}, {.Name = "../outside"}, {.Name = "link"}});
  EXPECT_EQ(localOf(*a).note, ".: refusing to delete a drive root");
  EXPECT_TRUE(fs::exists(dir / "here/keep.txt"));
  // The link goes, never what it points to.
  EXPECT_FALSE(fs::is_symlink(dir / "here/link"));
  EXPECT_EQ(readAll(dir / "outside/precious.txt"), "P");
  EXPECT_TRUE(logHas(*a, "deleted 1 item(s)"));

  a->deleteLocalItems(here, {{.Name = ".."}});
  EXPECT_EQ(localOf(*a).note, "..: refusing to delete outside this folder");
  a->deleteLocalItems("/", {{.Name = ""}});
  EXPECT_EQ(localOf(*a).note, ": refusing to delete a drive root");
  EXPECT_TRUE(fs::exists(dir / "here"));
}

TEST_F(LocalPane, CompletionsOfTypedPaths) {
  for (int i = 0; i < 10; ++i) fs::create_directories(dir / ("Folder" + std::to_string(i)));
  fs::create_directories(dir / "other");
  fs::create_directories(dir / "single");
  writeFile(dir / "folder-file.txt");
  fs::create_symlink(dir / "other", dir / "folder-link");
  const std::string d = dir.string();

  // A trailing separator offers the first 8 sub-folders in name order.
  auto all = viewerapp::computeLocalSuggest(d + "/");
  ASSERT_EQ(all.size(), 8u);
  EXPECT_EQ(all[0], d + "/Folder0");
  EXPECT_EQ(all[7], d + "/Folder7");
  EXPECT_EQ(viewerapp::computeLocalSuggest("  " + d + "//  ").size(), 8u);

  // A prefix matches ignoring case; files and links are not offered.
  EXPECT_EQ(viewerapp::computeLocalSuggest(d + "/OTH"), std::vector<std::string>{d + "/other"});
  EXPECT_EQ(viewerapp::computeLocalSuggest(d + "/fOLDER").size(), 8u);
  EXPECT_TRUE(viewerapp::computeLocalSuggest(d + "/folder-").empty());
  // The full name of the only match offers nothing; nor do an empty text and
  // a folder that cannot be read.
  EXPECT_TRUE(viewerapp::computeLocalSuggest(d + "/SINGLE").empty());
  EXPECT_TRUE(viewerapp::computeLocalSuggest(d + "/fOLDER1").empty());
  EXPECT_TRUE(viewerapp::computeLocalSuggest("   ").empty());
  EXPECT_TRUE(viewerapp::computeLocalSuggest(d + "/missing/x").empty());
  EXPECT_FALSE(viewerapp::computeLocalSuggest("/").empty());
  // A path that is not a full one offers nothing, wherever the program runs.
  const fs::path was = fs::current_path();
  fs::current_path(dir);
  for (const char* typed : {"./", "Fold", "other/", "../"})
    EXPECT_TRUE(viewerapp::computeLocalSuggest(typed).empty()) << typed;
  fs::current_path(was);
}

TEST_F(LocalPane, SuggestLocalStoresOnlyTheNewestAnswer) {
  auto a = makeApp();
  fs::create_directories(dir / "alpha");
  fs::create_directories(dir / "beta");
  HeldWork held;
  a->suggestLocal(dir.string() + "/al");
  a->suggestLocal(dir.string() + "/be");
  ASSERT_EQ(held.size(), 2u);
  held.run(1);
  held.run(0);
  std::lock_guard lk(a->mu);
  EXPECT_EQ(a->files.localSug, std::vector<std::string>{(dir / "beta").string()});
}

}  // namespace
}  // namespace panestest

namespace panestest {
namespace {

// The pane's notes are put together in the user's language: each reads in
// Danish here, the names and the system's own reason in them as they are.
TEST_F(LocalPane, NotesReadInTheUsersLanguage) {
  uitext::Set("da");
  auto back = base::defer([] { uitext::Set("en"); });
  auto a = makeApp();
  writeFile(dir / "here/a.txt", "A");
  writeFile(dir / "here/b.txt", "B");
  const auto here = (dir / "here").string();
  struct Case {
    const char* what;
    std::function<std::string()> act;  // the note it leaves
    std::string note;
  };
  const std::vector<Case> cases = {
      {"a rename onto a name that is there",
       [&] {
         a->renameLocal(here, "a.txt", "b.txt");
         return localOf(*a).note;
       },
       "b.txt findes allerede her \u2014 a.txt blev ikke omdøbt."},
      {"a rename that fails",
       [&] {
         a->renameLocal(here, "gone.txt", "d.txt");
         return localOf(*a).note;
       },
       "gone.txt: omdøbningen mislykkedes \u2014 no such file or directory"},
      {"a delete reaching outside the folder",
       [&] {
         a->deleteLocalItems(here, {{.Name = ".."}});
         return localOf(*a).note;
       },
       "..: intet slettes uden for denne mappe"},
      {"a delete of the folder itself",
       [&] {
         a->deleteLocalItems(here, {{.Name = "."}});
         return localOf(*a).note;
       },
       ".: roden af et drev slettes ikke"},
      {"a new folder on the remote machine without a connection",
       [&] {
         a->newRemoteFolder("/", "made");
         std::lock_guard lk(a->mu);
         return a->files.remoteNote;
       },
       "made: mappen kunne ikke oprettes \u2014 not connected"},
      {"a file that could run a program", [] { return viewerapp::notOpenedNote("run.sh"); },
       "run.sh blev ikke åbnet \u2014 filer, der kan køre programmer, hentes kun og åbnes aldrig herfra."},
      {"a file of a type not told", [] { return viewerapp::unknownTypeNote("blob"); },
       "blob blev ikke åbnet \u2014 filtypen kunne ikke afgøres, så den hentes kun."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.act(), c.note);
  }
  // The move's refusals, put together where the move is refused.
  for (auto form : {viewerapp::kNoteMoveExistsLocal, viewerapp::kNoteMoveExistsRemote, viewerapp::kNoteMoveBadName})
    EXPECT_NE(uitext::T(form), form) << form;
}

}  // namespace
}  // namespace panestest
