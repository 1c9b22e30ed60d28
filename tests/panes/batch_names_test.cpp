// The rules of a batch that need no host: free "name (n)" names on both
// sides, the prompt's lines with their verdicts, the skip set and the names
// of a remote folder that ignore case on a host with "\" paths, and the
// paths left out because they are already on their way.
#include <gtest/gtest.h>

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
