// The rules of a batch that need no host: free "name (n)" names on both
// sides, the prompt's lines with their verdicts, the skip set and the names
// of a remote folder that ignore case on a host with "\" paths, and the
// paths left out because they are already on their way.
#include <gtest/gtest.h>

#include <set>

#include "tests/panes/fixture.hpp"
#include "viewerapp/files/batch.hpp"
#include "vyrkit/human_text.hpp"

namespace panestest {
namespace {

using viewerapp::xferConflict;

std::vector<wire::DirEntry> named(std::initializer_list<const char*> names) {
  std::vector<wire::DirEntry> out;
  for (const char* n : names) out.push_back({.Name = n});
  return out;
}

TEST(BatchNames, StemAndExtension) {
  struct Case {
    const char* name;
    const char* stem;
    const char* ext;
  } cases[] = {
      {"archive.tar.gz", "archive.tar", ".gz"}, {".profile", "", ".profile"}, {"README", "README", ""},
      {"photos.2020", "photos", ".2020"},       {"a.b/c", "a.b/c", ""},       {"a.b\\c", "a.b\\c", ""},
      {"trailing.", "trailing", "."},
  };
  for (const auto& c : cases) {
    auto [stem, ext] = viewerapp::splitExt(c.name);
    EXPECT_EQ(stem, c.stem) << c.name;
    EXPECT_EQ(ext, c.ext) << c.name;
  }
}

TEST(BatchNames, UniqueRemoteNamesAreReservedForTheRestOfTheBatch) {
  auto names = viewerapp::newRemoteNames("/", named({"a.txt", "a (1).txt", "archive.tar.gz", ".profile", "photos.2020"}));
  EXPECT_EQ(viewerapp::uniqueRemoteName(&names, "a.txt"), "a (2).txt");
  EXPECT_EQ(viewerapp::uniqueRemoteName(&names, "a.txt"), "a (3).txt");  // the first was taken
  EXPECT_EQ(viewerapp::uniqueRemoteName(&names, "b.txt"), "b.txt");
  EXPECT_EQ(viewerapp::uniqueRemoteName(&names, "b.txt"), "b (1).txt");
  EXPECT_EQ(viewerapp::uniqueRemoteName(&names, "archive.tar.gz"), "archive.tar (1).gz");
  EXPECT_EQ(viewerapp::uniqueRemoteName(&names, ".profile"), " (1).profile");
  EXPECT_EQ(viewerapp::uniqueRemoteName(&names, "photos.2020"), "photos (1).2020");
  EXPECT_EQ(viewerapp::uniqueRemoteName(nullptr, "a.txt"), "a.txt");

  // All 999 taken: the name itself.
  std::vector<wire::DirEntry> full = named({"x"});
  for (int n = 1; n <= 999; ++n) full.push_back({.Name = "x (" + std::to_string(n) + ")"});
  auto crowded = viewerapp::newRemoteNames("/", full);
  EXPECT_EQ(viewerapp::uniqueRemoteName(&crowded, "x"), "x");
}

TEST(BatchNames, BackslashHostsCompareNamesIgnoringCase) {
  auto win = viewerapp::newRemoteNames("\\", named({"report.pdf"}));
  EXPECT_TRUE(win.fold());
  EXPECT_TRUE(win.has("Report.PDF"));
  EXPECT_EQ(viewerapp::uniqueRemoteName(&win, "REPORT.pdf"), "REPORT (1).pdf");
  auto nix = viewerapp::newRemoteNames("/", named({"report.pdf"}));
  EXPECT_FALSE(nix.has("Report.PDF"));

  std::vector<xferConflict> cs{{.Name = "Report.PDF"}, {.Name = "b"}};
  EXPECT_EQ(viewerapp::conflictSkipSet(cs, true), (std::set<std::string>{"report.pdf", "b"}));
  EXPECT_EQ(viewerapp::conflictSkipSet(cs, false), (std::set<std::string>{"Report.PDF", "b"}));

  // Letters of every script fold, not only A to Z: an upload of ÉTÉ.txt
  // into a folder that holds été.txt would replace it.
  auto accents = viewerapp::newRemoteNames("\\", named({"\u00e9t\u00e9.txt", "\u0434\u043e\u043c"}));
  EXPECT_TRUE(accents.has("\u00c9T\u00c9.txt"));
  EXPECT_TRUE(accents.has("\u0414\u041e\u041c"));
  EXPECT_EQ(viewerapp::uniqueRemoteName(&accents, "\u00c9T\u00c9.txt"), "\u00c9T\u00c9 (1).txt");
  std::vector<xferConflict> wide{{.Name = "\u00c9T\u00c9.txt"}};
  EXPECT_EQ(viewerapp::conflictSkipSet(wide, true), (std::set<std::string>{"\u00e9t\u00e9.txt"}));
}

class LocalNames : public PanesTest {};

TEST_F(LocalNames, UniqueLocalPathsAskTheDisk) {
  const std::string d = dir.string();
  EXPECT_EQ(viewerapp::uniqueLocalPath(d, "c.txt"), d + "/c.txt");
  writeFile(dir / "c.txt");
  writeFile(dir / "c (1).txt");
  EXPECT_EQ(viewerapp::uniqueLocalPath(d, "c.txt"), d + "/c (2).txt");
  fs::create_directories(dir / "photos.2020");
  EXPECT_EQ(viewerapp::uniqueLocalDir(d, "photos.2020"), d + "/photos.2020 (1)");
  EXPECT_EQ(viewerapp::uniqueLocalDir(d, "new"), d + "/new");
  // A dangling link occupies its name too: nothing is written through it.
  fs::create_symlink(dir / "nowhere", dir / "link.txt");
  EXPECT_EQ(viewerapp::uniqueLocalPath(d, "link.txt"), d + "/link (1).txt");
}

// Where the files of one folder of a download land when their names
// clash: with one another, with names the host lists as they are, and with
// what the disk already holds.
TEST_F(LocalNames, ClashingNamesTakeTheNextFreeNumber) {
  auto file = [](std::string n) { return wire::DirEntry{.Name = std::move(n)}; };
  auto folder = [](std::string n) { return wire::DirEntry{.Name = std::move(n), .IsDir = true}; };
  struct Case {
    const char* what;
    std::vector<std::string> disk;  // files there before ("x/" a folder)
    std::vector<wire::DirEntry> host;
    bool overwrite;  // false: keep both
    std::vector<std::string> want;  // where each lands, in the host's order
  };
  std::vector<Case> cases = {
      {"one name four times", {}, {file("same.txt"), file("same.txt"), file("same.txt"), file("same.txt")}, true,
       {"same.txt", "same (1).txt", "same (2).txt", "same (3).txt"}},
      {"keep both beside files on the disk, one number free between them",
       {"same.txt", "same (1).txt", "same (3).txt"},
       {file("same.txt"), file("same.txt"), file("same.txt")},
       false,
       {"same (2).txt", "same (4).txt", "same (5).txt"}},
      {"a name the host lists as it is stays its own", {}, {file("a.txt"), file("a.txt"), file("a (1).txt")}, true,
       {"a.txt", "a (2).txt", "a (1).txt"}},
      {"look-alikes that come out as one name", {}, {file("a.txt "), file("a.txt"), file("a (1).txt")}, true,
       {"a (2).txt", "a.txt", "a (1).txt"}},
      {"folders keep their dots", {"photos.2020/"},
       {folder("photos.2020"), folder("photos.2020"), folder("photos.2020")}, false,
       {"photos.2020 (1)", "photos.2020 (2)", "photos.2020 (3)"}},
      {"a folder and a file of one name", {}, {folder("x"), file("x"), file("x")}, true, {"x", "x (1)", "x (2)"}},
      {"names that begin with their only dot", {}, {file(".profile"), file(".profile")}, true,
       {".profile", " (1).profile"}},
  };
  Case many{"one name 3000 times", {}, {}, true, {}};
  for (int n = 0; n < 3000; ++n) {
    many.host.push_back(file("same.txt"));
    many.want.push_back(n == 0 ? "same.txt" : "same (" + std::to_string(n) + ").txt");
  }
  cases.push_back(std::move(many));
  int k = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path d = dir / ("case" + std::to_string(++k));
    fs::create_directories(d);
    for (const auto& n : c.disk) {
      if (n.ends_with('/'))
        fs::create_directories(d / n.substr(0, n.size() - 1));
      else
        writeFile(d / n);
    }
    viewerapp::localNames names(c.host);
    std::vector<std::string> got;
    for (const auto& e : c.host) got.push_back(fs::path(viewerapp::localPlaceFor(d.string(), e, c.overwrite, &names).path).filename());
    EXPECT_EQ(got, c.want);
  }
}

// A name that clashes many times looks at a few names each time, not at
// every name given before it: the search goes on where the last one ended.
TEST_F(LocalNames, EachClashLooksAtAFewNames) {
  const std::string d = dir.string();
  writeFile(dir / "same (2).txt");  // taken on the disk: passed over
  constexpr int kTimes = 3000;
  std::set<std::string> given;
  int looked = 0;
  std::int64_t from = 1;
  auto usable = [&](const std::string& n) {
    ++looked;
    return !given.contains(n);
  };
  for (int i = 0; i < kTimes; ++i) given.insert(fs::path(viewerapp::uniqueLocalPath(d, "same.txt", usable, &from)).filename());
  EXPECT_EQ(given.size(), std::size_t(kTimes));
  EXPECT_TRUE(given.contains("same (3000).txt"));
  EXPECT_FALSE(given.contains("same (2).txt"));
  EXPECT_LE(looked, 2 * kTimes + 1);
}

TEST(BatchNames, ConflictLines) {
  const std::int64_t t0 = 1700000000, t1 = t0 + 3600;
  struct Case {
    xferConflict c;
    const char* verdict;
  } cases[] = {
      {{.Name = "a", .OldSize = 5, .NewSize = 5, .OldMtime = t0, .NewMtime = t1}, "newer"},
      {{.Name = "a", .OldSize = 5, .NewSize = 6, .OldMtime = t1, .NewMtime = t0}, "older"},
      {{.Name = "a", .OldSize = 5, .NewSize = 5, .OldMtime = t0, .NewMtime = t0}, "same size"},
      {{.Name = "a", .OldSize = 5, .NewSize = 6, .OldMtime = t0, .NewMtime = 0}, "different size"},
      {{.Name = "a", .OldSize = 5, .NewSize = 6, .OldMtime = 0, .NewMtime = t0}, "different size"},
  };
  for (const auto& c : cases) {
    const std::string line = viewerapp::conflictLine(c.c);
    EXPECT_TRUE(line.ends_with(std::string("  (") + c.verdict + ")")) << line;
  }
  const xferConflict file{.Name = "r.txt", .OldSize = 2048, .NewSize = 10, .OldMtime = 0, .NewMtime = t0};
  EXPECT_EQ(viewerapp::conflictLine(file), "r.txt \u2014 2 KB \u00b7 \u2014  \u2192  10 B \u00b7 " +
                                               vyrkit::vyrFileDate(t0) + "  (different size)");
  EXPECT_EQ(viewerapp::conflictLine({.Name = "docs", .IsDir = true}),
            "docs \u2014 folder (contents merge, or both are kept)");
  EXPECT_EQ(vyrkit::vyrFileDate(0), "\u2014");
  EXPECT_EQ(vyrkit::vyrFileDate(t0).size(), std::string("14 Nov 22:13").size());

  std::vector<xferConflict> eight(8, xferConflict{.Name = "x", .IsDir = true});
  auto lines = viewerapp::conflictLines(eight);
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[6], "\u2026 (+2 more)");
  EXPECT_EQ(viewerapp::conflictLines(std::vector<xferConflict>(6, eight[0])).size(), 6u);
}

// The overwrite prompt names the files as the panes show names: a name
// with a space at its end, a line break or a character that draws nothing
// never reads as the name of another file.
TEST(BatchNames, ConflictLinesShowNamesAsThePanesDo) {
  const std::int64_t t0 = 1700000000;
  struct Case {
    const char* name;
    const char* shown;
  } cases[] = {
      {"a ", "a\u2423"},
      {"new\nline.txt", "new\\nline.txt"},
      {"x\u200b.txt", "x\\u{200B}.txt"},
      {"v\uFE0F.txt", "v\\u{FE0F}.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string line =
        viewerapp::conflictLine({.Name = c.name, .OldSize = 1, .NewSize = 2, .OldMtime = t0, .NewMtime = t0});
    EXPECT_TRUE(line.starts_with(std::string(c.shown) + " \u2014 ")) << line;
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    EXPECT_TRUE(viewerapp::conflictLine({.Name = c.name, .IsDir = true}).starts_with(std::string(c.shown) + " \u2014 "));
  }
}

TEST(BatchNames, PathsAlreadyOnTheirWayAreLeftOut) {
  const std::set<std::string> live{"C:\\Data\\a.txt", "/srv/b.txt"};
  EXPECT_EQ(viewerapp::dropAlreadyUploading({"/l/a.txt", "/l/b.txt"}, "C:\\Data", "\\", live),
            std::vector<std::string>{"/l/b.txt"});
  EXPECT_EQ(viewerapp::dropAlreadyUploading({"/l/a.txt", "/l/b.txt"}, "/srv/", "/", live),
            std::vector<std::string>{"/l/a.txt"});
  EXPECT_EQ(viewerapp::remoteJoinSep("C:\\Data", "a", "/"), "C:\\Data/a");
  EXPECT_EQ(viewerapp::remoteJoinSep("", "a", "/"), "a");
}

}  // namespace
}  // namespace panestest
